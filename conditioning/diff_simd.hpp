#pragma once

// First differences of doubles compiled for several instruction sets and chosen at load time,
// beside the plain loop in diff.cpp that it speeds up; the tests hold the two to the same bits
// (each difference is one rounded subtraction, whatever the vector width).

#include <cstddef>

namespace mirl::conditioning {

/// out[i] = in[i + 1] − in[i] for i < count; `in` holds count + 1 doubles. `out` may be `in`.
void subtractNeighbours(const double* in, double* out, std::size_t count) noexcept;

}  // namespace mirl::conditioning
