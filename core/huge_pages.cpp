#include "huge_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace mirl::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the rounding up to whole huge pages would waste more than a quarter of the block.
constexpr std::size_t kHugeThreshold = 4 * kHugePage;

}  // namespace

void* allocateLarge(std::size_t bytes) {
  void* memory = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugeThreshold) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    memory = std::aligned_alloc(kHugePage, rounded);
    // Only advice: if the kernel declines, the block is served in ordinary pages.
    if (memory != nullptr) madvise(memory, rounded, MADV_HUGEPAGE);
  }
#endif
  if (memory == nullptr) memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void freeLarge(void* memory) noexcept { std::free(memory); }

void adviseHugePages(void* memory, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (memory == nullptr) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = (begin + bytes) / kHugePage * kHugePage;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)memory;
  (void)bytes;
#endif
}

std::vector<double> filledInChunks(
    std::size_t count, FunctionRef<void(std::span<double> chunk, std::size_t offset)> fill) {
  // 16 KiB: a chunk stays in the first-level cache between its zeroing and its writing.
  constexpr std::size_t kChunk = 2048;
  std::vector<double> values = reservedLarge<double>(count);
  while (values.size() < count) {
    const std::size_t offset = values.size();
    values.resize(offset + std::min(kChunk, count - offset));
    fill(std::span(values).subspan(offset), offset);
  }
  return values;
}

}  // namespace mirl::detail
