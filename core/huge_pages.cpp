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
  // Whole huge pages only: the distance from `memory` to the first boundary, then whole pages.
  const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(memory) % kHugePage;
  const std::size_t skip = misalignment == 0 ? 0 : kHugePage - misalignment;
  if (bytes <= skip) return;
  const std::size_t whole = (bytes - skip) / kHugePage * kHugePage;
  if (whole > 0) madvise(static_cast<char*>(memory) + skip, whole, MADV_HUGEPAGE);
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
