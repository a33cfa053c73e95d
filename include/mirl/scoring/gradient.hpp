#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "mirl/core/table.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"
#include "mirl/scoring/bon_curves.hpp"

namespace mirl::kernel {

/// The hourly rate between the first and last of `count` levels a quarter-hour apart, each
/// read as a 32-bit float: ((last − first) × 4) / (count − 1) in 32-bit float arithmetic.
/// NaN for fewer than 2 levels.
MIRL_EXPORT float hourlyDecayRateFromEnds(double first, double last, std::size_t count) noexcept;

/// `hourlyDecayRateFromEnds` over a level series; the levels between the ends are not read.
///
/// **Example**: levels 100, 99, 98, 97, 96 give −4.
MIRL_EXPORT float hourlyDecayRate(std::span<const double> levels) noexcept;

/// The hourly rate between two dated levels (dates in seconds):
/// (lastLevel − firstLevel) / ((lastDate − firstDate) / 3600) in double, narrowed to a 32-bit
/// float. NaN for equal dates or any NaN. The order of the two points does not matter.
MIRL_EXPORT float hourlyDecayRateBetween(double firstDate, double firstLevel, double lastDate,
                                         double lastLevel) noexcept;

/// The linear score of `rate` between `maxDecay` (fast drain, 1) and `minDecay` (slow drain):
/// 101 above `minDecay`, 1 at or below `maxDecay`, otherwise t × 99 + 1 for
/// t = (rate − maxDecay) / (minDecay − maxDecay) in 32-bit float arithmetic, rounded halves away
/// from zero. A NaN rate or bound (or any other NaN step) answers `mirl::kInvalidBONScore`.
///
/// **Example**: minDecay −1, maxDecay −21: rate −11 scores 51, −1 scores 100, −0.5 scores 101.
MIRL_EXPORT std::uint64_t linearBONFromDrainRate(float rate, float minDecay,
                                                 float maxDecay) noexcept;

/// The score for a drain curve's output: clamped to 1 … 101 in 32-bit float (NaN counts as 1),
/// widened and rounded halves away from zero.
MIRL_EXPORT std::uint64_t bonFromCurveOutput(float value) noexcept;

/// The score of `rate`: `mirl::kInvalidBONScore` for a NaN rate or bound or for
/// `maxDecay` ≥ `minDecay`; otherwise `bonFromCurveOutput` of the drain curve's lookup, or the
/// linear score when `drain` is null.
MIRL_EXPORT std::uint64_t bonFromDrainRate(float rate, float minDecay, float maxDecay,
                                           const MIRLBONDrain* drain) noexcept;

}  // namespace mirl::kernel

/// The decay gradient: reduces a battery-level history to one hourly drain rate (level points
/// per hour, negative while draining) and scores it from 1 (at or beyond `maxDecay`, the fast
/// drain) to 101, or `mirl::kInvalidBONScore` when no score can be computed. A usable gradient
/// has `maxDecay` < `minDecay`; the pair is checked only when a score is asked for.
///
/// The gradient never changes; its drain curve (if any) is an ordinary shared `MIRLBONDrain`
/// whose later map and bound changes the scores follow. Its own operations raise nothing.
///
/// **Example**:
/// `MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(-1.0f, -21.0f)->calculateBONfromTable(t)`
class MIRL_EXPORT MIRLGradient {
  struct Private {};

 public:
  /// A gradient whose drain curve holds `curve` over `maxDecay` … `minDecay`, range 1 … 101.
  /// Raises `mirl::InvalidArgument` for an entry that is not a number.
  static std::shared_ptr<MIRLGradient> initWithCurveMinDecayMaxDecay(mirl::Array curve,
                                                                     float minDecay,
                                                                     float maxDecay);
  /// A gradient whose drain curve is the library's default drain resource, read now; raises
  /// `mirl::ResourceFailure` when it cannot be found or read.
  static std::shared_ptr<MIRLGradient> initWithCurveAndMinDecayAndMaxDecay(float minDecay,
                                                                           float maxDecay);
  /// A linear gradient, without a drain curve.
  static std::shared_ptr<MIRLGradient> initWithMinDecayAndMaxDecay(float minDecay, float maxDecay);

  MIRLGradient(Private, float minDecay, float maxDecay, std::shared_ptr<MIRLBONDrain> drainMap);

  /// The hourly rate from the first and last levels (`mirl::kernel::hourlyDecayRateFromEnds`);
  /// NaN for no array, fewer than 2 entries, or an end entry that is not a number.
  float calculateHourlyDecayRate(const mirl::Array& levels) const noexcept;
  float calculateHourlyDecayRate(const mirl::Array* levels) const noexcept;

  /// The hourly rate between the first and last rows' "creationDate" (a date) and
  /// "batteryLevel" (a number), by `mirl::kernel::hourlyDecayRateBetween`; only those two rows
  /// are read. NaN for no table, fewer than 2 rows, a zero date span, a NaN level, or an end row
  /// lacking either cell or holding a value of another type there.
  float calculateHourlyDecayRateFromTable(const mirl::Table& table) const noexcept;
  float calculateHourlyDecayRateFromTable(const mirl::Table* table) const noexcept;

  /// `calculateBONfromDrainRate` of `calculateHourlyDecayRate`.
  std::uint64_t calculateBON(const mirl::Array& levels) const noexcept;
  std::uint64_t calculateBON(const mirl::Array* levels) const noexcept;
  /// `calculateBONfromDrainRate` of `calculateHourlyDecayRateFromTable`.
  std::uint64_t calculateBONfromTable(const mirl::Table& table) const noexcept;
  std::uint64_t calculateBONfromTable(const mirl::Table* table) const noexcept;

  /// The score of `rate` (`mirl::kernel::bonFromDrainRate` with this gradient's bounds and
  /// drain curve).
  std::uint64_t calculateBONfromDrainRate(float rate) const noexcept;
  /// The linear score of `rate` (`mirl::kernel::linearBONFromDrainRate`), with or without a
  /// drain curve.
  std::uint64_t calculateLinearBONfromDrainRate(float rate) const noexcept;

  float minDecay() const noexcept { return minDecay_; }
  float maxDecay() const noexcept { return maxDecay_; }
  /// The drain curve, or null for a linear gradient.
  const std::shared_ptr<MIRLBONDrain>& drainMap() const noexcept { return drainMap_; }

 private:
  float minDecay_;
  float maxDecay_;
  std::shared_ptr<MIRLBONDrain> drainMap_;
};
