/*
 * Weighs a requested element count against physical memory before it is allocated, and offers
 * large blocks to the Linux kernel for huge pages. The memory size is read on first use and kept
 * for later calls.
 */
#include "room.hpp"

#include <unistd.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <charconv>
#include <limits>
#include <string>

#include "mirl/core/failure.hpp"

namespace mirl::detail {
namespace {

std::uint64_t physicalMemoryBytes() noexcept {
  static const std::uint64_t bytes = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 when it cannot tell; the maximum then leaves only counts whose bytes
    // overflow 64 bits to be refused.
    if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::uint64_t>::max();
    const auto p = static_cast<std::uint64_t>(pages);
    const auto s = static_cast<std::uint64_t>(pageSize);
    return p > std::numeric_limits<std::uint64_t>::max() / s
               ? std::numeric_limits<std::uint64_t>::max()
               : p * s;
  }();
  return bytes;
}

}  // namespace

void requireRoomFor(std::uint64_t count, std::size_t bytesEach, std::string_view what) {
  const std::uint64_t limit = physicalMemoryBytes();
  const std::uint64_t each = bytesEach == 0 ? 1 : bytesEach;
  // Dividing avoids a product that could wrap: 2^61 elements of 8 bytes would multiply to 0 and
  // pass.
  if (count > limit / each) {
    throw InvalidArgument(std::string(what) + " of " + std::to_string(count) +
                          " elements cannot be held in memory (" + std::to_string(limit) +
                          " bytes)");
  }
}

void adviseHugePages(void* memory, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (memory == nullptr || bytes < 4 * kHugePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  // Start rounds up and end rounds down to 2 MiB: a block from 3 to 13 MiB offers 4 to 12.
  const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (start + bytes) / kHugePage * kHugePage;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

std::string numberText(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace mirl::detail
