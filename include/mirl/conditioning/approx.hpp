#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "mirl/conditioning/kernels.hpp"
#include "mirl/core/table.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

/// Gap filling: missing values (NaN) take the last present value before them, so values flow
/// to the right. Only NaN is missing; infinities are present values.
class MIRL_EXPORT MIRLApprox {
 public:
  MIRLApprox() = delete;

  /// A new array of the same length in which each NaN entry holds the nearest present number
  /// before it, as that very number (same value and numeric kind); NaN entries before the first
  /// present one hold the single-precision NaN marker. `series` is not changed. Raises
  /// `mirl::InvalidArgument` naming the first position that holds no number.
  ///
  /// **Example**: (NaN, 3, NaN, NaN, 5, NaN) gives (NaN, 3, 3, 3, 5, 5).
  static mirl::Array approximateMissingValuesInVector(const mirl::Array& series);
  /// The same over plain doubles (`mirl::kernel::forwardFillCopy`).
  static std::vector<double> approximateMissingValuesInVector(std::span<const double> series) {
    return mirl::kernel::forwardFillCopy(series);
  }

  /// Fills the column `field` of `table` in place: row i's cell receives entry i of the filled
  /// column; no other cell is touched. Raises `mirl::InvalidArgument`, before any row is
  /// written, when a row lacks the cell, holds no number in it, or is fixed while it has a gap
  /// to fill.
  ///
  /// **Example**: "batteryLevel" cells NaN, 40, NaN, 35 become NaN, 40, 40, 35.
  static void approximateMissingValuesByRightFlowInTableForField(const mirl::Table& table,
                                                                 std::string_view field);
};
