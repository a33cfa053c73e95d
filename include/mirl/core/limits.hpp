#pragma once

#include <cstdint>
#include <string_view>

#include "mirl/export.hpp"

namespace mirl {

/// The most bytes that one request for a table, an array or a sequence may need: the memory
/// this machine has (its physical memory and swap), or less where the process's address-space
/// limit is lower. Read from the system once per process; never 0.
MIRL_EXPORT std::uint64_t memoryLimit() noexcept;

/// Refuses a request for `count` elements of `elementBytes` bytes each that this machine cannot
/// hold, before anything is allocated: raises `mirl::InvalidArgument` naming the count and
/// `what` they are ("rows", "dates") when count × elementBytes exceeds `memoryLimit()` (the
/// product is never formed where it would overflow). Requests within the limit pass; they may
/// still fail as `std::bad_alloc` when the memory is in use elsewhere.
///
/// **Example**: `mirl::requireHoldable(n, sizeof(double), "dates")` before a vector of n dates.
MIRL_EXPORT void requireHoldable(std::uint64_t count, std::uint64_t elementBytes,
                                 std::string_view what);

}  // namespace mirl
