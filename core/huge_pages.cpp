#include "core/internal/huge_pages.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "mirl/core/row.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace mirl::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the rounding up to whole huge pages would waste more than a quarter of the block.
constexpr std::size_t kHugeThreshold = 4 * kHugePage;

// Freed large blocks kept for the next large allocation: a fresh block costs a page fault and a
// zeroed page per 4 KiB or 2 MiB of it, which for a table of millions of rows is more than the
// work of filling it. Two blocks: a call that builds one table usually frees one work buffer
// and, once its result replaces an older one, that older table's block.
constexpr std::size_t kKeptBlocks = 2;

struct KeptBlock {
  void* memory = nullptr;
  std::size_t bytes = 0;
};

class Keeper {
 public:
  // A block of at least `bytes`, and not so much larger that it would hold memory idle; null
  // when none is kept.
  void* take(std::size_t bytes) noexcept {
    if (!keeping_.load(std::memory_order_relaxed)) return nullptr;
    const std::lock_guard lock(mutex_);
    KeptBlock* best = nullptr;
    for (KeptBlock& block : blocks_) {
      if (block.memory != nullptr && block.bytes >= bytes && block.bytes / 2 <= bytes &&
          (best == nullptr || block.bytes < best->bytes)) {
        best = &block;
      }
    }
    if (best == nullptr) return nullptr;
    return std::exchange(*best, KeptBlock{}).memory;
  }

  // Keeps `memory` for reuse, returning the block it displaces (or `memory` itself when keeping
  // is off) for the caller to free outside the lock.
  void* keep(void* memory, std::size_t bytes) noexcept {
    if (!keeping_.load(std::memory_order_relaxed)) return memory;
    const std::lock_guard lock(mutex_);
    // Checked again under the lock: reuse may have been turned off (and the kept blocks freed)
    // since the check above.
    if (!keeping_.load(std::memory_order_relaxed)) return memory;
    KeptBlock* slot = std::find_if(std::begin(blocks_), std::end(blocks_),
                                   [](const KeptBlock& block) { return block.memory == nullptr; });
    // All taken: the oldest makes room, so what is kept follows what the program uses now.
    void* displaced = nullptr;
    if (slot == std::end(blocks_)) {
      displaced = blocks_[0].memory;
      std::move(std::begin(blocks_) + 1, std::end(blocks_), std::begin(blocks_));
      slot = std::end(blocks_) - 1;
    }
    *slot = KeptBlock{memory, bytes};
    return displaced;
  }

  void setKeeping(bool keeping) noexcept {
    {
      const std::lock_guard lock(mutex_);
      keeping_.store(keeping, std::memory_order_relaxed);
    }
    if (!keeping) releaseAll();
  }

 private:
  void releaseAll() noexcept {
    KeptBlock released[kKeptBlocks];
    {
      const std::lock_guard lock(mutex_);
      std::copy(std::begin(blocks_), std::end(blocks_), std::begin(released));
      std::fill(std::begin(blocks_), std::end(blocks_), KeptBlock{});
    }
    for (const KeptBlock& block : released) std::free(block.memory);
  }

  std::mutex mutex_;
  KeptBlock blocks_[kKeptBlocks];
  std::atomic<bool> keeping_{true};
};

// Never destroyed, so that a table freed during the program's exit can still hand its block
// back; the blocks it keeps then stay reachable until the process ends.
Keeper& keeper() {
  static Keeper* const instance = new Keeper;
  return *instance;
}

bool isLarge(std::size_t bytes) noexcept { return bytes >= kHugeThreshold; }

std::size_t roundedToHugePages(std::size_t bytes) noexcept {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* allocateLarge(std::size_t bytes) {
  void* memory = nullptr;
  if (isLarge(bytes)) {
    if (bytes > static_cast<std::size_t>(-1) - kHugePage) throw std::bad_alloc();
    const std::size_t rounded = roundedToHugePages(bytes);
    memory = keeper().take(rounded);
    if (memory != nullptr) return memory;
    memory = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: if the kernel declines, the block is served in ordinary pages.
    if (memory != nullptr) madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  }
  if (memory == nullptr) memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void freeLarge(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  if (!isLarge(bytes)) {
    std::free(memory);
    return;
  }
  const std::size_t rounded = roundedToHugePages(bytes);
#if defined(__linux__) && defined(MADV_FREE)
  // The kernel may take the pages back under memory pressure (the next user then finds zeroed
  // pages); until it does, reusing them costs no page fault.
  madvise(memory, rounded, MADV_FREE);
#endif
  std::free(keeper().keep(memory, rounded));
}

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

namespace mirl {

void setLargeBlockReuse(bool reuse) noexcept { detail::keeper().setKeeping(reuse); }

}  // namespace mirl
