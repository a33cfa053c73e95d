#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "mirl/core/function_ref.hpp"

namespace mirl::forecasting::detail {

/// A new vector of `count` doubles, each chunk of it written by `fill(chunk, offset)` right after
/// the chunk is added (zeroed) at `offset`, while it is still in cache: a large result then costs
/// one pass through memory rather than a zeroing pass and a writing pass. A vector of several
/// megabytes is first offered to the kernel for huge pages, where the platform has them, so that
/// it costs a few dozen page faults instead of tens of thousands.
std::vector<double> filledByChunks(
    std::size_t count, mirl::FunctionRef<void(std::span<double> chunk, std::size_t offset)> fill);

}  // namespace mirl::forecasting::detail
