#pragma once

// First differences of doubles compiled for several instruction sets and chosen at the first call,
// beside the plain loop in diff.cpp that it speeds up; the tests hold the two to the same bits
// (each difference is one rounded subtraction, whatever the vector width).

#include <cstddef>
#include <vector>

namespace mirl::conditioning {

/// out[i] = in[i + 1] − in[i] for i < count; `in` holds count + 1 doubles. `out` may be `in`.
void subtractNeighbours(const double* in, double* out, std::size_t count) noexcept;

/// Appends in[i + 1] − in[i] for i < count to `out`, whose room must already hold them: written
/// once, without first zeroing the room.
void appendNeighbourDifferences(std::vector<double>& out, const double* in, std::size_t count);

}  // namespace mirl::conditioning
