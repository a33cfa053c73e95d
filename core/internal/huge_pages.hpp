#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "mirl/core/function_ref.hpp"
#include "mirl/export.hpp"

namespace mirl::detail {

/// Offers the whole huge pages inside [memory, memory + bytes) to the kernel, where the platform
/// has them: a large result then costs a few dozen page faults instead of thousands. Only
/// advice; call it before the memory is first touched.
void adviseHugePages(void* memory, std::size_t bytes) noexcept;

/// An empty vector with room for `count` elements, that room offered for huge pages before
/// anything is written into it.
template <class T>
std::vector<T> reservedLarge(std::size_t count) {
  std::vector<T> result;
  result.reserve(count);
  adviseHugePages(result.data(), result.capacity() * sizeof(T));
  return result;
}

/// A new vector of `count` copies of `fill`, its memory offered for huge pages before it is
/// written.
template <class T>
std::vector<T> largeVector(std::size_t count, const T& fill) {
  std::vector<T> result = reservedLarge<T>(count);
  result.assign(count, fill);
  return result;
}

/// Memory for a large block of rows. Blocks of several megabytes are aligned to huge pages and
/// offered to the kernel for them, where the platform has them: a table of a million rows then
/// costs a few dozen page faults instead of tens of thousands. A block of a megabyte or more
/// starts on a cache line (64 bytes) at least. Raises `std::bad_alloc`.
MIRL_EXPORT void* allocateLarge(std::size_t bytes);

/// Frees memory from `allocateLarge(bytes)`, given the same `bytes`. A block of a megabyte or
/// more is kept for reuse by the next `allocateLarge` of about its size, by any thread (see
/// `mirl::setLargeBlockReuse`), its pages offered back to the kernel, which may take them under
/// memory pressure. At most `mostKeptLargeBytes()` are kept: the oldest kept blocks are freed
/// to make room.
MIRL_EXPORT void freeLarge(void* memory, std::size_t bytes) noexcept;

/// The bytes of the freed blocks kept for reuse now.
MIRL_EXPORT std::size_t keptLargeBytes() noexcept;

/// The most bytes of freed blocks ever kept for reuse: 512 MiB, or a sixteenth of the
/// machine's memory where that is less.
MIRL_EXPORT std::size_t mostKeptLargeBytes() noexcept;

/// `count` elements of a trivial type in memory from `allocateLarge`, uninitialised: a work
/// buffer that reuses a freed block's pages instead of faulting in fresh ones.
template <class T>
class LargeBuffer {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  /// Raises `std::bad_alloc`.
  explicit LargeBuffer(std::size_t count)
      : data_(static_cast<T*>(allocateLarge(bytesFor(count)))), size_(count) {}
  ~LargeBuffer() { freeLarge(data_, size_ * sizeof(T)); }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  std::span<T> span() noexcept { return {data_, size_}; }
  std::span<const T> span() const noexcept { return {data_, size_}; }

 private:
  static std::size_t bytesFor(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return count * sizeof(T);
  }

  T* data_;
  std::size_t size_;
};

/// A new vector of `count` doubles, each chunk of it written by `fill(chunk, offset)` right after
/// the chunk is added (zeroed) at `offset`, while it is still in cache: a large result then costs
/// one pass through memory rather than a zeroing pass and a writing pass.
std::vector<double> filledInChunks(
    std::size_t count, FunctionRef<void(std::span<double> chunk, std::size_t offset)> fill);

}  // namespace mirl::detail
