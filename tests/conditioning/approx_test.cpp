/*
 * Checks that gaps in a series, marked by NaN, take the last number before them, while gaps ahead
 * of the first number take the single-precision NaN. The same rule is run through arrays of
 * values, spans of doubles, the in-place and copying kernels and a table column, and the forms are
 * compared with each other. Refused input must throw with the offending position and leave the
 * table as it was. The last two tests use long or oddly shaped series aimed at the kernels' chunk
 * edges and vector loops. A short test pins the smoother as passing its argument through.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mirl/collections/table.hpp"
#include "mirl/conditioning/approx.hpp"
#include "mirl/conditioning/smoother.hpp"
#include "mirl/core/failure.hpp"
#include "support/matchers.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Single-precision NaN, so that a test can tell by the number's kind whether a gap was rewritten
// as a double.
constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();

TEST(MIRLApprox, FillsGapsFromTheLeft) {
  struct Case {
    const char* what;
    std::vector<double> series;
    std::vector<double> expected;
  };
  // Infinity counts as a present number and is carried like one; only NaN makes a gap. In the
  // first case position 0 has nothing to its left and stays NaN, 3 runs over positions 2 and 3,
  // and 5 over the last.
  const Case cases[] = {
      {"gaps in the middle and at the end", {kNaN, 3, kNaN, kNaN, 5, kNaN}, {kNaN, 3, 3, 3, 5, 5}},
      {"nothing present", {kNaN, kNaN}, {kNaN, kNaN}},
      {"empty", {}, {}},
      {"nothing missing", {1, 2, 3}, {1, 2, 3}},
      {"infinity is present", {kInf, kNaN}, {kInf, kInf}},
      {"negative infinity too", {kNaN, -kInf, kNaN}, {kNaN, -kInf, -kInf}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> copied =
        MIRLApprox::approximateMissingValuesInVector(std::span<const double>(c.series));
    std::vector<double> inPlace = c.series;
    mirl::kernel::forwardFill(inPlace);
    Array values(c.series.begin(), c.series.end());
    const Array filled = MIRLApprox::approximateMissingValuesInVector(values);
    // The vectors are turned into arrays before comparing because array equality takes two NaNs as
    // equal, whereas comparing vectors of doubles would fail on the leading gaps.
    const Array expected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(filled, expected) << testing::PrintToString(filled);
    EXPECT_EQ(Array(copied.begin(), copied.end()), expected);
    EXPECT_EQ(Array(inPlace.begin(), inPlace.end()), expected);
  }
}

TEST(MIRLApprox, CarriesTheVeryNumberAndLeavesTheInputAlone) {
  // Mixes number kinds: float gap, integer, float gap, float, double gap. Equality ignores the
  // kind, so the checks after it ask for the kind to show that the very neighbour was copied:
  // position 4 was a double NaN and must come out as the float 35.5.
  const Array series{kMissing, 40, kMissing, 35.5F, kNaN};
  const Array copy = series;
  const Array filled = MIRLApprox::approximateMissingValuesInVector(series);
  ASSERT_EQ(filled, (Array{kNaN, 40, 40, 35.5, 35.5}));
  EXPECT_TRUE(filled[0].number().isFloat32()) << "leading gaps hold the single-precision marker";
  EXPECT_TRUE(filled[2].number().isInt64());
  EXPECT_TRUE(filled[4].number().isFloat32());
  EXPECT_EQ(series, copy);
  EXPECT_TRUE(series[4].number().isDouble());
}

TEST(MIRLApprox, LeadingGapsOfTheKernelHoldTheWidenedMarker) {
  // The sign bit makes this NaN differ from the marker, so the bit comparison passes only if the
  // leading gap is overwritten rather than skipped.
  std::vector<double> series{-kNaN, 1};
  mirl::kernel::forwardFill(series);
  const double marker = static_cast<double>(kMissing);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(series[0]), std::bit_cast<std::uint64_t>(marker));
}

TEST(MIRLApprox, RefusesElementsThatAreNotNumbers) {
  for (const Value& odd : {Value("40"), Value::null(), Value(mirl::Date(0.0))}) {
    SCOPED_TRACE(testing::PrintToString(odd));
    EXPECT_THAT(
        [&] {
          MIRLApprox::approximateMissingValuesInVector(Array{kNaN, 1, odd});
        },
        mirl_test::failsMentioning<mirl::InvalidArgument>(
            "approximateMissingValuesInVector: position 2 holds a "));
  }
}

// Builds one row per level with exactly two cells, the dates spaced 900 apart.
mirl::Table levelTable(const Array& levels) {
  Array dates;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    dates.emplace_back(mirl::Date(900.0 * static_cast<double>(i)));
  }
  return MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", dates}, {"batteryLevel", levels}});
}

TEST(MIRLApprox, FillsATableColumnInPlace) {
  const mirl::Table table = levelTable({kMissing, 40, kMissing, 35});
  // Row pointers taken before the fill, so that comparing them afterwards shows the rows were
  // written to and not replaced.
  const std::vector<mirl::RowPointer> rows = table.rows();
  table[1]->set("note", "kept");
  const Array datesBefore = MIRLTable::getTableColumn(table, "creationDate");

  MIRLApprox::approximateMissingValuesByRightFlowInTableForField(table, "batteryLevel");

  EXPECT_EQ(MIRLTable::getTableColumn(table, "batteryLevel"), (Array{kNaN, 40, 40, 35}));
  EXPECT_TRUE(table[2]->get("batteryLevel")->number().isInt64());
  EXPECT_EQ(MIRLTable::getTableColumn(table, "creationDate"), datesBefore);
  EXPECT_EQ(table[1]->get("note"), Value("kept"));
  EXPECT_EQ(table[0]->size(), 2U);
  EXPECT_EQ(table.rows(), rows) << "the very rows, written in place";
}

TEST(MIRLApprox, EmptyTableIsFine) {
  EXPECT_NO_THROW(MIRLApprox::approximateMissingValuesByRightFlowInTableForField(mirl::Table(),
                                                                                 "batteryLevel"));
}

TEST(MIRLApprox, RefusedTablesAreLeftUntouched) {
  struct Case {
    const char* what = nullptr;
    mirl::Table table;
    const char* reason = nullptr;
  };
  mirl::Table lacking = levelTable({kMissing, 40, kMissing, 35});
  // The fifth row is empty, so the faulty position is 4 and the four rows ahead of it are good. A
  // fill that wrote while checking would already have turned row 2 into 40 before reaching it.
  lacking = mirl::Table({lacking[0], lacking[1], lacking[2], lacking[3], mirl::Row::make()});
  std::vector<mirl::RowPointer> fixedRows = levelTable({kMissing, 40, kMissing}).rows();
  fixedRows.push_back(mirl::Row::makeFixed({{"batteryLevel", 30}}));
  const Case cases[] = {
      {"a text level", levelTable({kMissing, 40, kMissing, "35"}), "position 3 holds a text"},
      {"a null level", levelTable({kMissing, 40, kMissing, Value::null()}),
       "position 3 holds a null"},
      {"a row lacking the cell", lacking, "row 4 lacks the cell"},
      {"a fixed row", mirl::Table(fixedRows), "row 3 is fixed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Array before = MIRLTable::getTableColumn(c.table, "batteryLevel");
    EXPECT_THAT(
        [&] {
          MIRLApprox::approximateMissingValuesByRightFlowInTableForField(c.table, "batteryLevel");
        },
        mirl_test::failsMentioning<mirl::InvalidArgument>(c.reason));
    EXPECT_EQ(MIRLTable::getTableColumn(c.table, "batteryLevel"), before);
    // The column comparison cannot tell a float NaN from a double one, so the kind in row 0 is
    // looked at as well.
    EXPECT_FALSE(c.table[0]->get("batteryLevel")->number().isDouble());
  }
}

TEST(MIRLSmoother, BothOperationsAnswerTheirArgumentItself) {
  const Array series{1, kNaN, 3};
  // Addresses are compared, as equal contents could also come from a copy. The NaN at position 1
  // stays unfilled.
  EXPECT_EQ(&MIRLSmoother::smoothData(series), &series);
  EXPECT_EQ(&MIRLSmoother::chargeData(series), &series);
  const auto shared = std::make_shared<Array>(series);
  EXPECT_EQ(MIRLSmoother::smoothData(shared), shared);
  EXPECT_EQ(MIRLSmoother::chargeData(shared), shared);
  EXPECT_EQ(*shared, series);
}

}  // namespace

namespace {

// Long enough to cross the chunks the copying kernel writes in, with gaps at chunk edges.
TEST(MIRLApprox, KernelFormsAgreeWithTheValueFormOnALongSeries) {
  std::vector<double> series(10'001);
  for (std::size_t i = 0; i < series.size(); ++i) {
    // 7919 ends in 9, so the first condition picks positions ending in 8, 9 or 0, which gives runs
    // of three gaps. The second joins its neighbours into one gap from 2038 to 2060, so position
    // 2048 must hold 2037.
    series[i] = (i * 7919 % 10 < 3 || (i >= 2040 && i < 2060)) ? kNaN : static_cast<double>(i);
  }
  series[0] = -kNaN;
  const std::vector<double> copied = mirl::kernel::forwardFillCopy(series);
  std::vector<double> inPlace = series;
  mirl::kernel::forwardFill(inPlace);
  const Array filled =
      MIRLApprox::approximateMissingValuesInVector(Array(series.begin(), series.end()));
  ASSERT_EQ(copied.size(), series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    ASSERT_EQ(Value(copied[i]), filled[i]) << i;
    ASSERT_EQ(Value(inPlace[i]), filled[i]) << i;
  }
  EXPECT_FALSE(std::isnan(copied[2048])) << "a gap across a chunk edge is filled";
}

// The vector loops read back across the lanes of several elements at once: every length and
// gap pattern near their width must give the plain rule's very bits, NaN payloads included.
TEST(MIRLApprox, KernelFormsKeepThePlainRulesBitsAtEveryLength) {
  const double marker = static_cast<double>(kMissing);
  const double oddNaN = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'1234});
  for (std::size_t length = 0; length < 40; ++length) {
    for (std::uint32_t pattern = 0; pattern < 64; ++pattern) {
      std::vector<double> series(length);
      std::vector<std::uint64_t> expected(length);
      // Plain reference rule: the carried value starts as the marker and is replaced at each
      // number, so gaps before the first number expect the marker's bits and not those of the NaN
      // in the input.
      double carried = marker;
      for (std::size_t i = 0; i < length; ++i) {
        // Runs of gaps of every length up to six, from a pattern of six bits turned along.
        const bool gap = ((pattern >> (i % 6)) & 1U) != 0 || (pattern % 5 == 0 && i < 13);
        // Gaps alternate between two NaNs whose bits differ from the marker, so one left in place
        // is noticed. The numbers are distinct, for example -20.5 at 0 and -0.5 at 20, so a value
        // carried from the wrong neighbour shows too.
        series[i] = gap ? (i % 2 == 0 ? oddNaN : -kNaN) : static_cast<double>(i) - 20.5;
        if (!gap) carried = series[i];
        expected[i] = std::bit_cast<std::uint64_t>(carried);
      }
      std::vector<double> inPlace = series;
      mirl::kernel::forwardFill(inPlace);
      const std::vector<double> copied = mirl::kernel::forwardFillCopy(series);
      for (std::size_t i = 0; i < length; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(inPlace[i]), expected[i])
            << "in place, length " << length << ", pattern " << pattern << ", at " << i;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(copied[i]), expected[i])
            << "copied, length " << length << ", pattern " << pattern << ", at " << i;
      }
    }
  }
}

}  // namespace
