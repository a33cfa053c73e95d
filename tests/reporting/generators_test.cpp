/*
 * Checks the sample tables of MIRLBatteryLevelGenerators: one row every 900 seconds from a start
 * date, with levels that either count up as integers or come from a caller's function. Columns are
 * read back through MIRLTable and compared with dates built from the same start. The remaining
 * tests cover the edges: a count of zero, starts where the dates cannot advance, failures thrown
 * by the caller's function, and counts or levels too large to represent. A call counter shows when
 * the caller's function runs and when it must not.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "mirl/collections/table.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/reporting/generators.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Date;
using mirl::Table;

// Not a multiple of 900, so a generator that aligned its dates to quarter hours instead of
// starting at the given instant would fail.
const Date kFrom(1000.0);

// Offsets are seconds after kFrom, so {0, 900} stands for the first two rows of a sample table.
Array dates(std::initializer_list<double> offsets) {
  Array result;
  for (const double offset : offsets) result.emplace_back(kFrom + offset);
  return result;
}

TEST(MIRLBatteryLevelGenerators, IncreasingLevels) {
  const Table four =
      MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCount(kFrom, 4);
  EXPECT_EQ(MIRLTable::getTableColumn(four, "creationDate"), dates({0, 900, 1800, 2700}));
  EXPECT_EQ(MIRLTable::getTableColumn(four, "batteryLevel"), (Array{0, 1, 2, 3}));
  // Levels must stay integers, not doubles of equal value, and the date column must come before
  // the level.
  for (const auto& row : four) {
    EXPECT_TRUE(row->isFixed());
    EXPECT_TRUE(row->find("batteryLevel")->number().isInt64());
    EXPECT_THAT(row->names(), testing::ElementsAre("creationDate", "batteryLevel"));
  }

  const Table negative =
      MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCountStartsWith(
          kFrom, 3, -1);
  EXPECT_EQ(MIRLTable::getTableColumn(negative, "batteryLevel"), (Array{-1, 0, 1}));

  const Table one =
      MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCount(kFrom, 1);
  EXPECT_EQ(MIRLTable::getTableColumn(one, "creationDate"), dates({0}));

  // The last level may equal the largest integer exactly: two rows from largest - 1 end on it. One
  // more row is refused, as RefusesCountsAndLevelsBeyondReach checks.
  const auto largest = std::numeric_limits<std::int64_t>::max();
  const Table top =
      MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCountStartsWith(
          kFrom, 2, largest - 1);
  EXPECT_EQ(MIRLTable::getTableColumn(top, "batteryLevel"), (Array{largest - 1, largest}));
}

TEST(MIRLBatteryLevelGenerators, LevelsFromTheCallersGenerator) {
  double next = 50.0;
  int calls = 0;
  const Table table =
      MIRLBatteryLevelGenerators::generateSampleBucketedDataFromWithCountUsingBlock(kFrom, 4, [&] {
        // Called once per row in row order, giving 50, 49.5 and 49. The fourth answer is NaN,
        // which must be stored as a level like the others. Comparing the column then relies on two
        // NaN values counting as equal.
        ++calls;
        const double level = calls == 4 ? std::nan("") : next;
        next -= 0.5;
        return level;
      });
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(MIRLTable::getTableColumn(table, "batteryLevel"),
            (Array{50.0, 49.5, 49.0, std::nan("")}));
  EXPECT_EQ(MIRLTable::getTableColumn(table, "creationDate"), dates({0, 900, 1800, 2700}));
  // 50.0 is a whole number, yet it keeps the kind the function returned.
  EXPECT_TRUE(table[0]->find("batteryLevel")->number().isDouble());
}

TEST(MIRLBatteryLevelGenerators, ExactlyCountRowsFromAnyStart) {
  // Far from the reference instant, from + 900 rounds back to from; a NaN start has no span at
  // all. Either way the table holds count rows, row i dated from + i × 900.
  for (const double start : {1e20, std::nan("")}) {
    // Near 1e20 neighbouring doubles lie 16384 apart, so adding 900 or 1800 gives 1e20 again and
    // all three rows share one date. The number of rows must therefore come from the count, not
    // from dividing a time span.
    const Table table =
        MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCount(Date(start),
                                                                                      3);
    ASSERT_EQ(table.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(table[i]->find("creationDate")->date(),
                Date(start + 900.0 * static_cast<double>(i)));
    }
  }
}

TEST(MIRLBatteryLevelGenerators, RowsAreFixed) {
  const Table table =
      MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCount(kFrom, 2);
  EXPECT_THROW(MIRLTable::setTableColumnWithValues(table, "batteryLevel", {7, 8}),
               mirl::InvalidArgument);
  // The refused assignment must leave the old levels in place in both rows.
  EXPECT_EQ(MIRLTable::getTableColumn(table, "batteryLevel"), (Array{0, 1}));
}

TEST(MIRLBatteryLevelGenerators, CountZeroGivesEmptyTablesWithoutCalls) {
  int calls = 0;
  EXPECT_TRUE(
      MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCount(kFrom, 0)
          .empty());
  // The largest possible start is accepted here: with no rows there is no last level that could
  // overflow.
  EXPECT_TRUE(
      MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCountStartsWith(
          kFrom, 0, std::numeric_limits<std::int64_t>::max())
          .empty());
  EXPECT_TRUE(
      MIRLBatteryLevelGenerators::generateSampleBucketedDataFromWithCountUsingBlock(kFrom, 0, [&] {
        return static_cast<double>(++calls);
      }).empty());
  EXPECT_EQ(calls, 0);
}

TEST(MIRLBatteryLevelGenerators, GeneratorFailuresPassThrough) {
  int calls = 0;
  try {
    MIRLBatteryLevelGenerators::generateSampleBucketedDataFromWithCountUsingBlock(kFrom, 5, [&] {
      // The failure comes in the middle of the table, after two good levels. The final count of 3
      // shows that the function is neither retried nor called for the remaining rows.
      if (++calls == 3) throw mirl::Failure("SensorGone", "no reading");
      return 1.0;
    });
    ADD_FAILURE() << "no failure";
  } catch (const mirl::Failure& failure) {
    EXPECT_EQ(failure.name(), "SensorGone");
    EXPECT_EQ(failure.reason(), "no reading");
  }
  EXPECT_EQ(calls, 3);
  // Not even memory exhaustion inside the generator is dressed up as anything else.
  EXPECT_THROW(MIRLBatteryLevelGenerators::generateSampleBucketedDataFromWithCountUsingBlock(
                   kFrom, 2, []() -> double { throw std::bad_alloc(); }),
               std::bad_alloc);
}

TEST(MIRLBatteryLevelGenerators, RefusesCountsAndLevelsBeyondReach) {
  const auto huge = std::numeric_limits<std::uint64_t>::max();
  int calls = 0;
  // huge / 900 + 1 is the smallest count whose product with 900 no longer fits in 64 unsigned
  // bits. 2^50 rows pass that arithmetic, at about 1.0e18 seconds, and must be refused for their
  // size alone.
  for (const std::uint64_t count : {huge, huge / 900 + 1, std::uint64_t{1} << 50}) {
    try {
      MIRLBatteryLevelGenerators::generateSampleBucketedDataFromWithCountUsingBlock(
          kFrom, count, [&] { return static_cast<double>(++calls); });
      ADD_FAILURE() << "no failure for " << count;
    } catch (const mirl::InvalidArgument& failure) {
      EXPECT_EQ(failure.reason(),
                "cannot hold " + std::to_string(count) + " sample rows in memory");
    }
  }
  // The refusal has to come before the first level is asked for, since the caller's function may
  // have effects of its own.
  EXPECT_EQ(calls, 0);
  try {
    // The levels would be largest - 1, largest and then one past it, so only the third row is out
    // of range.
    MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCountStartsWith(
        kFrom, 3, std::numeric_limits<std::int64_t>::max() - 1);
    ADD_FAILURE() << "no failure";
  } catch (const mirl::InvalidArgument& failure) {
    EXPECT_EQ(failure.reason(),
              "the levels from 9223372036854775806 over 3 rows pass the largest signed 64-bit "
              "integer");
  }
}

}  // namespace
