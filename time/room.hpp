#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirl::detail {

/// Raises `mirl::InvalidArgument` when `count` items of `bytesEach` bytes would not fit in this
/// machine's physical memory, naming `what`; called before anything is allocated, so that an
/// absurd count is a clear failure rather than an allocation of terabytes.
void requireRoomFor(std::uint64_t count, std::size_t bytesEach, std::string_view what);

/// The shortest text that reads back as `value` ("900", "0.1", "nan", "inf"), for messages.
std::string numberText(double value);

}  // namespace mirl::detail
