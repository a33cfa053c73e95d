#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "mirl/core/function_ref.hpp"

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
/// costs a few dozen page faults instead of tens of thousands. Raises `std::bad_alloc`.
void* allocateLarge(std::size_t bytes);

/// Frees memory from `allocateLarge`.
void freeLarge(void* memory) noexcept;

/// A new vector of `count` doubles, each chunk of it written by `fill(chunk, offset)` right after
/// the chunk is added (zeroed) at `offset`, while it is still in cache: a large result then costs
/// one pass through memory rather than a zeroing pass and a writing pass.
std::vector<double> filledInChunks(
    std::size_t count, FunctionRef<void(std::span<double> chunk, std::size_t offset)> fill);

}  // namespace mirl::detail
