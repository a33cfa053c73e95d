#include "huge_pages.hpp"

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

}  // namespace mirl::detail
