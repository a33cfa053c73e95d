#include "room.hpp"

#include <unistd.h>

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
  if (count > limit / each) {
    throw InvalidArgument(std::string(what) + " of " + std::to_string(count) +
                          " elements cannot be held in memory (" + std::to_string(limit) +
                          " bytes)");
  }
}

std::string numberText(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace mirl::detail
