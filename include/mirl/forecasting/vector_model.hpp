#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

/// The typed kernels of the vector model: a dense filter applied to a series of doubles.
///
/// Orientation: with a filter f of k coefficients and a window of the series ending at position
/// e, f[0] weighs the newest value x[e], f[1] the one before it, f[i] the value x[e − i]. Every
/// forecast is summed in one fixed order, starting from 0.0 and adding f[0] × x[e],
/// f[1] × x[e − 1], … f[k − 1] × x[e − k + 1] in turn, each product rounded before it is added
/// (never a fused multiply-add), so every forecast of `predictAll` equals the matching
/// `predictSingleForOffset` bit for bit. NaN and infinities follow floating-point rules.
///
/// The not-enough-data failure is a `mirl::DateRangeFailure`, named "DATERANGENEGPERIOD" like the
/// date sequences' failures, with the reason "not enough data provided to apply model - check
/// window sizes and source data".
namespace mirl::kernel {

/// The number of forecasts `predictAll` makes: seriesLength + 1 − filterLength, or 0 when the
/// series is shorter than the filter.
constexpr std::size_t predictAllCount(std::size_t seriesLength, std::size_t filterLength) noexcept {
  return seriesLength >= filterLength ? seriesLength - filterLength + 1 : 0;
}

/// The forecast of the entry that would follow the series: the filter applied to its newest
/// `filter.size()` entries. An empty filter answers 0.0 for every series, an empty one included.
/// Raises the not-enough-data failure when the series is shorter than the filter.
///
/// **Example**: filter (0.5, 0.25, 0.25) over (10, 20, 30, 40) answers 32.5.
MIRL_EXPORT double predictSingle(std::span<const double> filter, std::span<const double> series);

/// The forecast from an earlier end: the window ends at position n − 1 + offset instead of
/// n − 1, so offset 0 is `predictSingle` and offset −j leaves out the last j entries. An empty
/// filter answers 0.0 whatever the series and offset. Raises the not-enough-data failure when
/// fewer than `filter.size()` entries lie at or before the end of the window, and also for a
/// positive offset (a window ending past the last entry) with a non-empty filter.
///
/// **Example**: filter (0.5, 0.25, 0.25) over (10, 20, 30, 40) with offset −1 answers 22.5.
MIRL_EXPORT double predictSingleForOffset(std::span<const double> filter,
                                          std::span<const double> series, std::int64_t offset);

/// One forecast per window, in the windows' order: entry j is the filter applied to
/// series[j] … series[j + k − 1] and forecasts series[j + k]; the last entry equals
/// `predictSingle`. A series shorter than the filter answers an empty vector (no failure); an
/// empty filter answers n + 1 zeros.
///
/// Windows are independent, so this runs several windows per pass with the widest vector
/// instructions the processor offers (chosen at run time); the result does not depend on which.
///
/// **Example**: filter (0.5, 0.25, 0.25) over (10, 20, 30, 40) answers (22.5, 32.5).
MIRL_EXPORT std::vector<double> predictAll(std::span<const double> filter,
                                           std::span<const double> series);

/// `predictAll` into a caller's buffer of exactly `predictAllCount(series.size(),
/// filter.size())` entries, which must not overlap the series or the filter. Raises
/// `mirl::InvalidArgument`, before writing anything, for a buffer of another length or one that
/// overlaps an input.
MIRL_EXPORT void predictAll(std::span<const double> filter, std::span<const double> series,
                            std::span<double> forecasts);

}  // namespace mirl::kernel

/// A model that applies one fixed dense filter to series of numbers (see `mirl::kernel` above
/// for the orientation, the order of summation and the not-enough-data failure).
///
/// Immutable: one model may serve any number of threads at once. Series are number arrays;
/// an entry that is not a number (a text, a date, the null placeholder…) raises
/// `mirl::InvalidArgument` naming its position. NaN entries are numbers and make the forecasts
/// whose window holds them NaN.
class MIRL_EXPORT MIRLVectorModel {
  struct Private {};

 public:
  /// A model holding `filter` (a number array, newest value's coefficient first). Raises
  /// `mirl::InvalidArgument` at an entry that is not a number.
  static std::shared_ptr<MIRLVectorModel> initWithFilter(const mirl::Array& filter);
  /// The same for a filter of doubles; `filter()` then holds them as double numbers.
  static std::shared_ptr<MIRLVectorModel> initWithFilter(std::span<const double> filter);
  /// The same model `initWithFilter` makes.
  static std::shared_ptr<MIRLVectorModel> modelWithFilter(const mirl::Array& filter);
  static std::shared_ptr<MIRLVectorModel> modelWithFilter(std::span<const double> filter);

  /// `mirl::kernel::predictSingle` over the series read as doubles.
  double predictSingle(const mirl::Array& series) const;
  double predictSingle(std::span<const double> series) const;

  /// `mirl::kernel::predictSingleForOffset` over the series read as doubles.
  double predictSingleForOffset(const mirl::Array& series, std::int64_t offset) const;
  double predictSingleForOffset(std::span<const double> series, std::int64_t offset) const;

  /// `mirl::kernel::predictAll` over the series read as doubles, as double numbers.
  mirl::Array predictAll(const mirl::Array& series) const;
  std::vector<double> predictAll(std::span<const double> series) const;

  /// Always an empty array; neither argument is read.
  mirl::Array predictSequenceForTimes(const mirl::Array& series, const mirl::Array& times) const;

  /// The filter as given at construction.
  const mirl::Array& filter() const noexcept { return filter_; }
  /// The filter read as doubles.
  std::span<const double> filterValues() const noexcept { return coefficients_; }

  /// The reason of the not-enough-data failure (a `mirl::DateRangeFailure`).
  static constexpr const char* kNotEnoughDataReason =
      "not enough data provided to apply model - check window sizes and source data";

  MIRLVectorModel(Private, mirl::Array filter, std::vector<double> coefficients);

 private:
  mirl::Array filter_;
  std::vector<double> coefficients_;
};
