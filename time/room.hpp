#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::detail {

/// Raises `mirl::InvalidArgument` when `count` items of `bytesEach` bytes would not fit in this
/// machine's physical memory, naming `what`; called before anything is allocated, so that an
/// absurd count is a clear failure rather than an allocation of terabytes.
void requireRoomFor(std::uint64_t count, std::size_t bytesEach, std::string_view what);

/// Offers the whole pages inside [memory, memory + bytes) to the kernel for huge pages, when the
/// platform has them and the range spans several: a large result then costs a few dozen page
/// faults instead of thousands. Only advice; call it before the memory is first touched.
void adviseHugePages(void* memory, std::size_t bytes) noexcept;

/// A new vector of `count` copies of `fill`, its memory offered for huge pages before it is
/// written.
template <class T>
std::vector<T> largeVector(std::size_t count, const T& fill) {
  std::vector<T> result;
  result.reserve(count);
  adviseHugePages(result.data(), count * sizeof(T));
  result.assign(count, fill);
  return result;
}

/// The shortest text that reads back as `value` ("900", "0.1", "nan", "inf"), for messages.
std::string numberText(double value);

}  // namespace mirl::detail
