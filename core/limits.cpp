/*
 * Estimates once per process how many bytes it could hold at most, and turns away larger requests
 * with `InvalidArgument` before their memory is asked for.
 */
#include "mirl/core/limits.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "mirl/core/failure.hpp"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/sysinfo.h>
#endif

namespace mirl {
namespace {

// The user address space of today's 64-bit machines: no request beyond it can be held anywhere.
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 47;

// Starts at the address space and only ever lowers the limit, so a failed system query leaves the
// earlier bound standing.
std::uint64_t readMemoryLimit() noexcept {
  std::uint64_t limit = kAddressSpace;
#if defined(__linux__)
  struct sysinfo info {};
  if (sysinfo(&info) == 0 && info.mem_unit != 0) {
    const std::uint64_t units = std::uint64_t{info.totalram} + std::uint64_t{info.totalswap};
    const std::uint64_t unit = info.mem_unit;
    // Dividing first keeps `units * unit` from overflowing; a product beyond the address space
    // could not lower the limit anyway.
    if (units <= kAddressSpace / unit) limit = std::min(limit, units * unit);
  }
  struct rlimit addressSpace {};
  if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY) {
    limit = std::min<std::uint64_t>(limit, addressSpace.rlim_cur);
  }
#endif
  return std::max<std::uint64_t>(limit, 1);
}

}  // namespace

std::uint64_t memoryLimit() noexcept {
  static const std::uint64_t limit = readMemoryLimit();
  return limit;
}

void requireHoldable(std::uint64_t count, std::uint64_t elementBytes, std::string_view what) {
  const std::uint64_t limit = memoryLimit();
  // Division avoids overflowing `count * elementBytes`: with a limit of 1000 and 48-byte elements,
  // 20 pass and 21 throw.
  if (elementBytes == 0 || count <= limit / elementBytes) return;
  throw InvalidArgument(std::to_string(count) + " " + std::string(what) +
                        " cannot be held in memory: they need more than the " +
                        std::to_string(limit) + " bytes this machine has");
}

}  // namespace mirl
