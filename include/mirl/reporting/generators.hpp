#pragma once

#include <cstdint>

#include "mirl/core/date.hpp"
#include "mirl/core/function_ref.hpp"
#include "mirl/core/table.hpp"
#include "mirl/export.hpp"

/// Synthetic bucketed tables: one fixed row every 900 seconds with the columns "creationDate"
/// and "batteryLevel", the shape the bucketer produces. Class-level operations only.
///
/// Row i is dated `from` + i × 900 seconds. The rows are fixed (they refuse later writes, so
/// in-place column writes do not apply to these tables) and share one key set.
///
/// A count whose rows cannot be held in memory is refused with `mirl::InvalidArgument` before
/// anything is allocated (and so is a count that memory refuses while the rows are built).
class MIRL_EXPORT MIRLBatteryLevelGenerators {
 public:
  MIRLBatteryLevelGenerators() = delete;

  /// A table of `count` rows with the integer levels 0, 1, 2, …
  ///
  /// **Example**: count 4 gives rows at from, +900, +1800 and +2700 s with levels 0, 1, 2, 3.
  static mirl::Table generateSampleBucketedIncreasingDataFromWithCount(mirl::Date from,
                                                                       std::uint64_t count);

  /// A table of `count` rows with the integer levels start, start + 1, … (signed 64-bit integer
  /// numbers, not limited to 0 … 100). Raises `mirl::InvalidArgument` when the last level would
  /// pass the largest signed 64-bit integer.
  static mirl::Table generateSampleBucketedIncreasingDataFromWithCountStartsWith(
      mirl::Date from, std::uint64_t count, std::int64_t start);

  /// A table of `count` rows whose levels are the doubles that `generator` returns: it is called
  /// exactly `count` times, in row order, and the i-th result goes to row i (NaN included). A
  /// failure raised by the generator reaches the caller unchanged, and no table is returned. A
  /// count of 0 gives an empty table without calling it.
  static mirl::Table generateSampleBucketedDataFromWithCountUsingBlock(
      mirl::Date from, std::uint64_t count, mirl::FunctionRef<double()> generator);
};
