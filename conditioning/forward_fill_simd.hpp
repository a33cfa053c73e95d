#pragma once

// The forward fill of doubles two at a time, beside the plain rule in series.hpp that it speeds
// up; the tests hold the two to the same bits.

#include <cstddef>

namespace mirl::conditioning {

/// Fills out[i] for i < count, an even number, by the forward-fill rule from `in`, starting from
/// `carried`, and answers the value carried past the end. `out` may be `in` (filling in place).
/// Where the platform has no two-lane doubles, it runs the plain rule.
double fillForwardPairs(const double* in, double* out, std::size_t count, double carried) noexcept;

}  // namespace mirl::conditioning
