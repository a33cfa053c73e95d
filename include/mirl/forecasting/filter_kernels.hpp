#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mirl/core/index_set.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

namespace mirl::kernel {

/// The dense filter of a sparse one: `offsets.back() + 1` coefficients, `coefficients[i]` at
/// position `offsets[i]` and 0.0 everywhere else, so the last entry is always the coefficient of
/// the largest offset. Empty offsets answer an empty filter whatever the coefficients are.
///
/// Raises `mirl::InvalidArgument`, before allocating anything, when the offsets are not strictly
/// ascending, when there are not exactly as many coefficients as offsets, or when the largest
/// offset asks for more coefficients than a vector can hold; a filter too large for memory
/// raises `std::bad_alloc`.
///
/// **Example**: offsets (0, 2, 5) with coefficients (a, b, c) answer (a, 0, b, 0, 0, c).
MIRL_EXPORT std::vector<double> denseFilterFromSparseFilter(std::span<const std::uint64_t> offsets,
                                                            std::span<const double> coefficients);

/// Where the lagged vectors of a series lie: all have `length` entries, and the vector for the
/// i-th lag is series[starts[i]] … series[starts[i] + length − 1].
struct LaggedSlices {
  std::size_t length = 0;
  std::vector<std::size_t> starts;
};

/// The slices of `extractLaggedVectors`: with M the largest lag (0 for no lags), each vector holds
/// the n − M entries starting at M − lag, or none when M ≥ n. Duplicated lags give one slice each;
/// no lags give no slices. Never fails.
MIRL_EXPORT LaggedSlices laggedSlices(std::size_t seriesLength,
                                      std::span<const std::uint64_t> lags);

/// One vector per lag, in the order of the lags: the series shifted back by that lag and cut to
/// the common length n − M, so that position t of every vector refers to moment M + t. Weighting
/// the vectors of lags 0 … k − 1 by a dense filter gives exactly `predictAll` with that filter.
///
/// **Example**: lags (0, 1, 3) over (x0 … x5) answer ((x3, x4, x5), (x2, x3, x4), (x0, x1, x2)).
MIRL_EXPORT std::vector<std::vector<double>> extractLaggedVectors(
    std::span<const double> series, std::span<const std::uint64_t> lags);

}  // namespace mirl::kernel

/// Expands sparse filters (a few lags, each with a coefficient) into the dense filters the vector
/// model takes.
class MIRL_EXPORT MIRLFilterKernelGenerator {
 public:
  /// `mirl::kernel::denseFilterFromSparseFilter` as an array of double numbers: the i-th
  /// coefficient goes to the i-th smallest offset. Raises `mirl::InvalidArgument` when the
  /// offsets are not empty and the counts differ, at a coefficient that is not a number, or for
  /// a largest offset no array can reach.
  ///
  /// **Example**: offsets {3} with coefficients (c) answer (0, 0, 0, c).
  static mirl::Array createDenseFilterFromSparseFilterWithOffsetsAndCoefficients(
      const mirl::IndexSet& offsets, const mirl::Array& coefficients);
};

/// Cuts a series into lagged vectors.
class MIRL_EXPORT MIRLLagExtractor {
 public:
  /// The lagged vectors of `series` (any values; they are sliced, not read) for `lags`, as an
  /// array of arrays that share the series' values; see `mirl::kernel::laggedSlices`.
  ///
  /// Each lag must be a number holding a whole value from 0 to 2^64 − 1; anything else (a
  /// negative, fractional, NaN or infinite number, or a value that is not a number) raises
  /// `mirl::InvalidArgument` naming the lag's position, before anything is sliced.
  ///
  /// **Example**: lags (3, 0) over (x0 … x5) answer ((x0, x1, x2), (x3, x4, x5)).
  static mirl::Array extractLaggedVectorsFromForLags(const mirl::Array& series,
                                                     const mirl::Array& lags);
};
