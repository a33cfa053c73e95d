#pragma once

#include <memory>
#include <span>
#include <vector>

#include "mirl/conditioning/kernels.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

/// Keeps a series of levels off the floor: every stretch of values below the minimum level
/// becomes a ramp that ends at the minimum level on the stretch's last entry and, towards the
/// past, climbs by the decay rate per entry until it meets the existing data, the start of the
/// series or the maximum level (see `mirl::kernel::zeroAvoid` for the rules).
///
/// Immutable once made; any number of threads may use one object at once.
///
/// **Example**: with rate 10, minimum 5 and maximum 100, (50, 40, 30, 0, 0, 0) becomes
/// (50, 40, 30, 25, 15, 5).
class MIRL_EXPORT MIRLZeroAvoid {
  struct Private {};

 public:
  /// A new object holding the three values as given; none is checked.
  static std::shared_ptr<MIRLZeroAvoid> initWithDecayRatePerEntryMinimumLevelMaximumLevel(
      double decayRate, double minimumLevel, double maximumLevel);

  /// The series with its stretches below the floor replaced by ramps, as a new array; an
  /// empty series, or one without entries below the floor, comes back as an equal copy.
  std::vector<double> zeroAvoid(std::span<const double> series) const {
    return mirl::kernel::zeroAvoidCopy(series, decayRate_, minimumLevel_, maximumLevel_);
  }
  /// The same over a number array. Entries the ramps leave alone keep their value and numeric
  /// kind; entries they write are doubles. Raises `mirl::InvalidArgument` naming the first
  /// position that holds no number.
  mirl::Array zeroAvoid(const mirl::Array& series) const;

  /// Level units per entry by which a ramp rises towards the past.
  double decayRate() const noexcept { return decayRate_; }
  /// The floor: values strictly below it start a ramp, and every ramp ends on it.
  double minimumLevel() const noexcept { return minimumLevel_; }
  /// The ceiling: no ramp value but its first reaches it.
  double maximumLevel() const noexcept { return maximumLevel_; }

  MIRLZeroAvoid(Private, double decayRate, double minimumLevel, double maximumLevel) noexcept
      : decayRate_(decayRate), minimumLevel_(minimumLevel), maximumLevel_(maximumLevel) {}

 private:
  double decayRate_;
  double minimumLevel_;
  double maximumLevel_;
};
