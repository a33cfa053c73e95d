#include "large_vector.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace mirl::forecasting::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// 16 KiB: a chunk stays in the first-level cache between its zeroing and its writing.
constexpr std::size_t kChunk = 2048;

void offerHugePages([[maybe_unused]] const std::vector<double>& values) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (values.capacity() * sizeof(double) < 4 * kHugePage) return;
  // Only advice, given before any page is touched; if the kernel declines, the block is served
  // in ordinary pages.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(values.data());
  const std::uintptr_t end = begin + values.capacity() * sizeof(double);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = end / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

std::vector<double> filledByChunks(
    std::size_t count, mirl::FunctionRef<void(std::span<double> chunk, std::size_t offset)> fill) {
  std::vector<double> values;
  values.reserve(count);
  offerHugePages(values);
  while (values.size() < count) {
    const std::size_t offset = values.size();
    values.resize(offset + std::min(kChunk, count - offset));
    fill(std::span(values).subspan(offset), offset);
  }
  return values;
}

}  // namespace mirl::forecasting::detail
