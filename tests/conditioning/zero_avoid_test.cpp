/*
 * Checks a ramp that replaces readings below a minimum level. From the last entry of a low stretch
 * it writes the minimum and runs back towards the start, adding the decay rate at each step. It
 * goes on while the next entry lies below the value just written and the next value is below the
 * maximum; a NaN is passed over but still uses up a step. The span, array and in-place kernel
 * forms share this rule, and the array form also keeps the number kind of entries it does not
 * touch.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mirl/conditioning/zero_avoid.hpp"
#include "mirl/core/failure.hpp"
#include "support/matchers.hpp"
#include "support/printers.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
  const char* what;
  std::vector<double> series;
  std::vector<double> expected;
  // Defaults for cases that name only the two series; the order in the initialisers is rate,
  // minimum, maximum.
  double decayRate = 10;
  double minimumLevel = 5;
  double maximumLevel = 100;
};

// Equal bit for bit up to NaN: the ramp values are the accumulated sums, not lo + j × d.
bool sameSeries(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A NaN in the first series needs one in the second. The other way round the plain comparison
    // already fails, as NaN differs from every number.
    if (std::isnan(a[i]) ? !std::isnan(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

TEST(MIRLZeroAvoid, RampsFollowTheRules) {
  // In the second case 5 and 15 fill the zeros, 12 lies below 15 and becomes 25, and 50 is not
  // below 25, so the ramp ends. With a maximum of 20 the step to 25 is not taken, and the 1 stays
  // although it is under the minimum. With a NaN maximum the comparison fails at once, leaving a
  // single 5.
  const Case cases[] = {
      {"ramp from the floor back to the data", {50, 40, 30, 0, 0, 0}, {50, 40, 30, 25, 15, 5}},
      {"ramp passes the stretch start and replaces 12", {50, 12, 0, 0}, {50, 25, 15, 5}},
      {"10 is not below the 5 just written", {50, 40, 10, 0}, {50, 40, 10, 5}},
      {"ramp ends at position 0", {1, 2, 3}, {25, 15, 5}},
      {"the next value 25 would reach the maximum 20", {1, 2, 3}, {1, 15, 5}, 10, 5, 20},
      {"a NaN keeps its value and uses up a step", {50, kNaN, 2, 1}, {50, kNaN, 15, 5}},
      {"two stretches, each ending on the floor", {80, 3, 60, 0, 1}, {80, 5, 60, 15, 5}},
      {"a later ramp runs back over an earlier stretch",
       {0, 0, 6, 0, 0, 0},
       {10, 9, 8, 7, 6, 5},
       1},
      {"a zero rate raises the stretch to the floor", {9, 2, 9}, {9, 5, 9}, 0},
      {"a maximum equal to the minimum stops after the last entry", {0.1, 0.2}, {0.1, 1}, 0, 1, 1},
      {"a NaN maximum stops every ramp on its first entry", {1, 2, 3}, {1, 2, 5}, 10, 5, kNaN},
      {"the floor itself is not below the floor", {5, 6, 7}, {5, 6, 7}},
      {"an empty series", {}, {}},
      {"a NaN minimum finds nothing below it", {0, -1, 3}, {0, -1, 3}, 10, kNaN, 100},
      {"NaN entries are never below the floor", {kNaN, kNaN}, {kNaN, kNaN}},
      {"negative infinity is below the floor", {50, -kInf}, {50, 5}},
      {"a leading NaN run is crossed but kept", {kNaN, kNaN, 0}, {kNaN, kNaN, 5}},
      {"an unbounded maximum climbs to position 0", {0, 0, 0}, {25, 15, 5}, 10, 5, kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto avoid = MIRLZeroAvoid::initWithDecayRatePerEntryMinimumLevelMaximumLevel(
        c.decayRate, c.minimumLevel, c.maximumLevel);
    const std::vector<double> result = avoid->zeroAvoid(std::span<const double>(c.series));
    EXPECT_TRUE(sameSeries(result, c.expected)) << testing::PrintToString(result);

    std::vector<double> inPlace = c.series;
    mirl::kernel::zeroAvoid(inPlace, c.decayRate, c.minimumLevel, c.maximumLevel);
    EXPECT_TRUE(sameSeries(inPlace, c.expected)) << testing::PrintToString(inPlace);
  }
}

TEST(MIRLZeroAvoid, RampValuesAreAccumulatedSums) {
  // 0.1 added seven times differs from 0.1 × 7 in the last bit.
  const auto avoid =
      MIRLZeroAvoid::initWithDecayRatePerEntryMinimumLevelMaximumLevel(0.1, 0.0, 100.0);
  // Eight entries below the floor of 0 make one ramp over the whole series, just long enough to
  // reach the seventh addition at position 0.
  const std::vector<double> series(8, -1.0);
  const std::vector<double> result = avoid->zeroAvoid(std::span<const double>(series));
  double level = 0.0;
  for (std::size_t j = 0; j < series.size(); ++j) {
    EXPECT_EQ(result[series.size() - 1 - j], level) << j;
    level += 0.1;
  }
  // Guards the premise: were the two equal here, the loop could not tell adding from multiplying.
  ASSERT_NE(0.1 * 7, 0.1 + 0.1 + 0.1 + 0.1 + 0.1 + 0.1 + 0.1);
}

TEST(MIRLZeroAvoid, KeepsItsParametersUnchecked) {
  const auto avoid =
      MIRLZeroAvoid::initWithDecayRatePerEntryMinimumLevelMaximumLevel(-2.0, kNaN, 1.5);
  // A negative rate and a NaN minimum are handed back as given; construction does not refuse them.
  EXPECT_EQ(avoid->decayRate(), -2.0);
  EXPECT_TRUE(std::isnan(avoid->minimumLevel()));
  EXPECT_EQ(avoid->maximumLevel(), 1.5);
}

TEST(MIRLZeroAvoid, ArrayFormKeepsUntouchedNumbersAndLeavesItsInputAlone) {
  const auto avoid =
      MIRLZeroAvoid::initWithDecayRatePerEntryMinimumLevelMaximumLevel(10.0, 5.0, 100.0);
  // The zeros become 25, 15 and 5 as doubles, while 50 stays an integer and 40 a float. Array
  // equality ignores kinds, so they are asked for one by one.
  const mirl::Array series{50, 40.0F, 30, 0, 0, 0};
  const mirl::Array copy = series;
  const mirl::Array result = avoid->zeroAvoid(series);
  EXPECT_EQ(result, (mirl::Array{50, 40, 30, 25, 15, 5}));
  EXPECT_TRUE(result[0].number().isInt64());
  EXPECT_TRUE(result[1].number().isFloat32());
  EXPECT_TRUE(result[3].number().isDouble());
  EXPECT_EQ(series, copy);
  EXPECT_TRUE(series[3].number().isInt64());
}

TEST(MIRLZeroAvoid, ArrayFormRefusesElementsThatAreNotNumbers) {
  const auto avoid =
      MIRLZeroAvoid::initWithDecayRatePerEntryMinimumLevelMaximumLevel(10.0, 5.0, 100.0);
  for (const mirl::Value& odd :
       {mirl::Value("50"), mirl::Value::null(), mirl::Value(mirl::Date(0.0))}) {
    SCOPED_TRACE(testing::PrintToString(odd));
    // The odd element sits between two low entries, so a ramp from the end would have to cross it.
    const mirl::Array series{50, 0, odd, 0};
    EXPECT_THAT(
        [&] { avoid->zeroAvoid(series); },
        mirl_test::failsMentioning<mirl::InvalidArgument>("zeroAvoid: position 2 holds a "));
  }
}

}  // namespace
