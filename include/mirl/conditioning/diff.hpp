#pragma once

#include <span>
#include <vector>

#include "mirl/conditioning/kernels.hpp"
#include "mirl/core/date.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

/// First differences, later minus earlier, of numbers or of dates.
///
/// Every operation raises `mirl::Failure` "DiffArrayTooShort" / "Cannot diff an array of
/// length 0" for an empty array; one entry gives an empty result. A NaN entry makes the
/// differences on either side of it NaN.
class MIRL_EXPORT MIRLDiff {
 public:
  MIRLDiff() = delete;

  /// The name of the failure for an empty array.
  static constexpr const char* kTooShortName = "DiffArrayTooShort";
  /// Its reason.
  static constexpr const char* kTooShortReason = "Cannot diff an array of length 0";

  /// n − 1 double numbers, entry i being series[i + 1] − series[i]. Raises
  /// `mirl::InvalidArgument` naming the first position that holds no number.
  ///
  /// **Example**: (1, 4, 9, 16) gives (3, 5, 7).
  static mirl::Array diffDoubles(const mirl::Array& series);
  /// The same over plain doubles (`mirl::kernel::diff`).
  static std::vector<double> diffDoubles(std::span<const double> series) {
    return mirl::kernel::diff(series);
  }

  /// n − 1 double numbers, entry i being the seconds from dates[i] to dates[i + 1] (positive
  /// when the dates ascend). Raises `mirl::InvalidArgument` naming the first position that
  /// holds no date.
  ///
  /// **Example**: T, T + 60 s, T + 180 s give (60, 120).
  static mirl::Array diffDates(const mirl::Array& dates);
  /// The same over plain dates.
  static std::vector<double> diffDates(std::span<const mirl::Date> dates);
};
