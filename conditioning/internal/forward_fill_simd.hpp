#pragma once

// The forward fill of doubles several lanes at a time (four with AVX2, else two), beside the plain
// rule in series.hpp that it speeds up; the tests hold them to the same bits.

#include <cstddef>

namespace mirl::conditioning {

/// Fills out[i] for i < count, an even number, by the forward-fill rule from `in`, starting from
/// `carried`, and answers the value carried past the end. `out` may be `in` (filling in place).
/// Runs four lanes at a time where the processor has AVX2, two where it has SSE2, else the plain
/// rule.
double fillForwardPairs(const double* in, double* out, std::size_t count, double carried) noexcept;

}  // namespace mirl::conditioning
