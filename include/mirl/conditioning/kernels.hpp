#pragma once

#include <span>
#include <vector>

#include "mirl/export.hpp"

/// The typed kernels of series conditioning: forward fill, zero avoidance and differencing over
/// plain doubles. The `MIRLApprox`, `MIRLZeroAvoid` and `MIRLDiff` operations on value arrays and
/// row tables convert their input and delegate here; the command-line tool and the Python
/// bindings call these directly.
namespace mirl::kernel {

/// Fills every NaN entry of `values`, in place, with the nearest present (non-NaN) entry before
/// it; infinities are present values. Entries before the first present one become NaN (the
/// missing marker widened from single precision).
///
/// **Example**: {NaN, 3, NaN, NaN, 5, NaN} becomes {NaN, 3, 3, 3, 5, 5}.
MIRL_EXPORT void forwardFill(std::span<double> values) noexcept;

/// `forwardFill` into a new array; `values` is not changed.
MIRL_EXPORT std::vector<double> forwardFillCopy(std::span<const double> values);

/// Keeps `series` off the floor, in place: each stretch of entries below `minimumLevel` is
/// replaced by a ramp that ends at `minimumLevel` on the stretch's last entry and climbs by
/// `decayRate` per entry towards the past (accumulated by repeated addition), for as long as the
/// earlier entry is NaN or below the value just written, until position 0 or until the next
/// ramp value would reach `maximumLevel`. Stretches are taken in ascending order, so a later
/// ramp may run back over an earlier one. NaN entries are never overwritten but use up a step.
/// NaN parameters act through the comparisons: a NaN minimum changes nothing, a NaN maximum ends
/// every ramp on its first entry.
///
/// Cost: one pass, plus the entries each ramp covers. A ramp is bounded by the steps from the
/// minimum to the maximum level; with an unbounded maximum and ramps that keep running over
/// earlier ramps, the work grows with the square of the length.
///
/// **Example**: {50, 12, 0, 0} with rate 10, minimum 5, maximum 100 becomes {50, 25, 15, 5}.
MIRL_EXPORT void zeroAvoid(std::span<double> series, double decayRate, double minimumLevel,
                           double maximumLevel) noexcept;

/// `zeroAvoid` into a new array; `series` is not changed.
MIRL_EXPORT std::vector<double> zeroAvoidCopy(std::span<const double> series, double decayRate,
                                              double minimumLevel, double maximumLevel);

/// The first differences of `values`: n − 1 entries, entry i being values[i + 1] − values[i].
/// Dates held as seconds since the reference instant difference the same way, into seconds.
/// Raises `mirl::Failure` "DiffArrayTooShort" / "Cannot diff an array of length 0" for an empty
/// array; one entry gives an empty result.
///
/// **Example**: for `std::vector<double> x{1, 4, 9, 16}`, `diff(x)` is {3, 5, 7}.
MIRL_EXPORT std::vector<double> diff(std::span<const double> values);

/// `diff` into `out`, which must hold exactly values.size() − 1 entries (else
/// `mirl::InvalidArgument`). `out` may start at the same place as `values` (differencing in
/// place); any other overlap gives unspecified results.
MIRL_EXPORT void diff(std::span<const double> values, std::span<double> out);

}  // namespace mirl::kernel
