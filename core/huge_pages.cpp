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
#include <unistd.h>
#endif

namespace mirl::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the rounding up to whole huge pages would waste more than a quarter of the block.
constexpr std::size_t kHugeThreshold = 4 * kHugePage;

// Freed large blocks kept for the next large allocation: a fresh block costs a page fault and a
// zeroed page per 4 KiB or 2 MiB of it, which for a table of millions of rows is more than the
// work of filling it. Enough blocks for a few threads each building a fleet or a table beside
// its work buffers (four threads scoring frames of millions of events use four blocks each);
// and no more bytes than a small share of the machine's memory, so that what lies idle
// between calls stays bounded whatever sizes come and go.
constexpr std::size_t kKeptBlocks = 32;
constexpr std::size_t kMostKeptBytes = std::size_t{512} << 20;
// Below this a block costs little to make afresh, and is not kept.
constexpr std::size_t kKeptFrom = std::size_t{1} << 20;

struct KeptBlock {
  void* memory = nullptr;
  std::size_t bytes = 0;
};

std::size_t keptBytesCap() noexcept {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) {
    const auto physical = static_cast<std::size_t>(pages) / 16 * static_cast<std::size_t>(pageSize);
    return std::min(kMostKeptBytes, physical);
  }
#endif
  return kMostKeptBytes;
}

class Keeper {
 public:
  // A block of at least `bytes`, and not so much larger that it would hold memory idle; null
  // when none is kept.
  void* take(std::size_t bytes) noexcept {
    if (!keeping_.load(std::memory_order_relaxed)) return nullptr;
    const std::lock_guard lock(mutex_);
    std::size_t best = count_;
    for (std::size_t k = 0; k < count_; ++k) {
      const KeptBlock& block = blocks_[k];
      if (block.bytes >= bytes && block.bytes / 2 <= bytes &&
          (best == count_ || block.bytes < blocks_[best].bytes)) {
        best = k;
      }
    }
    if (best == count_) return nullptr;
    void* memory = blocks_[best].memory;
    keptBytes_ -= blocks_[best].bytes;
    std::move(blocks_ + best + 1, blocks_ + count_, blocks_ + best);
    blocks_[--count_] = KeptBlock{};
    return memory;
  }

  // Keeps `memory` for reuse, or frees it when keeping is off or it alone is over the cap; the
  // blocks it displaces are freed outside the lock.
  void keep(void* memory, std::size_t bytes) noexcept {
    KeptBlock displaced[kKeptBlocks + 1];
    std::size_t dropped = 0;
    {
      const std::lock_guard lock(mutex_);
      // Checked under the lock: reuse may have been turned off (and the kept blocks freed) by
      // another thread a moment ago.
      if (!keeping_.load(std::memory_order_relaxed) || bytes > cap_) {
        displaced[dropped++] = KeptBlock{memory, bytes};
      } else {
        // The oldest make room, so what is kept follows what the program uses now.
        std::size_t oldest = 0;
        while (count_ - oldest == kKeptBlocks || keptBytes_ + bytes > cap_) {
          displaced[dropped++] = blocks_[oldest];
          keptBytes_ -= blocks_[oldest].bytes;
          ++oldest;
        }
        std::move(blocks_ + oldest, blocks_ + count_, blocks_);
        count_ -= oldest;
        std::fill(blocks_ + count_, blocks_ + kKeptBlocks, KeptBlock{});
        blocks_[count_++] = KeptBlock{memory, bytes};
        keptBytes_ += bytes;
      }
    }
    for (std::size_t k = 0; k < dropped; ++k) std::free(displaced[k].memory);
  }

  void setKeeping(bool keeping) noexcept {
    KeptBlock released[kKeptBlocks];
    std::size_t count = 0;
    {
      const std::lock_guard lock(mutex_);
      keeping_.store(keeping, std::memory_order_relaxed);
      if (!keeping) {
        count = count_;
        std::copy(blocks_, blocks_ + count_, released);
        std::fill(blocks_, blocks_ + kKeptBlocks, KeptBlock{});
        count_ = 0;
        keptBytes_ = 0;
      }
    }
    for (std::size_t k = 0; k < count; ++k) std::free(released[k].memory);
  }

  std::size_t keptBytes() noexcept {
    const std::lock_guard lock(mutex_);
    return keptBytes_;
  }

  std::size_t cap() const noexcept { return cap_; }

 private:
  std::mutex mutex_;
  KeptBlock blocks_[kKeptBlocks];  // the first count_, oldest first
  std::size_t count_ = 0;
  std::size_t keptBytes_ = 0;
  const std::size_t cap_ = keptBytesCap();
  std::atomic<bool> keeping_{true};
};

// Never destroyed, so that a table freed during the program's exit can still hand its block
// back; the blocks it keeps then stay reachable until the process ends.
Keeper& keeper() {
  static Keeper* const instance = new Keeper;
  return *instance;
}

bool isLarge(std::size_t bytes) noexcept { return bytes >= kHugeThreshold; }

constexpr std::size_t kPage = 4096;
constexpr std::size_t kCacheLine = 64;

// The size a block of `bytes` is made with and kept under: whole huge pages for a large one,
// whole pages for one worth keeping, so that any request of up to that size fits it.
std::size_t blockSizeFor(std::size_t bytes) noexcept {
  const std::size_t unit = isLarge(bytes) ? kHugePage : kPage;
  return (bytes + unit - 1) / unit * unit;
}

// Offers the whole pages inside [memory, memory + bytes) back to the kernel, which may take
// them under memory pressure (the next user then finds zeroed pages); until it does, reusing
// them costs no page fault.
void offerBack(void* memory, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_FREE)
  const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(memory) % kPage;
  const std::size_t skip = misalignment == 0 ? 0 : kPage - misalignment;
  if (bytes <= skip) return;
  const std::size_t whole = (bytes - skip) / kPage * kPage;
  if (whole > 0) madvise(static_cast<char*>(memory) + skip, whole, MADV_FREE);
#else
  (void)memory;
  (void)bytes;
#endif
}

}  // namespace

void* allocateLarge(std::size_t bytes) {
  if (bytes < kKeptFrom) {
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
  }
  if (bytes > static_cast<std::size_t>(-1) - kHugePage) throw std::bad_alloc();
  const std::size_t size = blockSizeFor(bytes);
  void* memory = keeper().take(size);
  if (memory != nullptr) return memory;
  if (isLarge(size)) {
    memory = std::aligned_alloc(kHugePage, size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: if the kernel declines, the block is served in ordinary pages.
    if (memory != nullptr) madvise(memory, size, MADV_HUGEPAGE);
#endif
  }
  // On a cache line at least, so that a column of the block starts on one.
  if (memory == nullptr) memory = std::aligned_alloc(kCacheLine, size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void freeLarge(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  if (bytes < kKeptFrom) {
    std::free(memory);
    return;
  }
  const std::size_t size = blockSizeFor(bytes);
  offerBack(memory, size);
  keeper().keep(memory, size);
}

std::size_t keptLargeBytes() noexcept { return keeper().keptBytes(); }

std::size_t mostKeptLargeBytes() noexcept { return keeper().cap(); }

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
