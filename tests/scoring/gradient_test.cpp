/*
 * Checks how battery levels, a table of dated levels or a ready hourly rate become a BON score.
 * Data takes two steps: levels or rows give a drain rate in points per hour, negative while the
 * battery empties, and the rate gives an integer from 1 to 101, on a linear scale or through a
 * drain curve. Input without a usable rate travels on as NaN and ends as kInvalid rather than as
 * an exception. Several cases run both the mirl::kernel function on plain numbers and the
 * MIRLGradient method on mirl values, and hold them to the same answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mirl/collections/table.hpp"
#include "mirl/scoring/gradient.hpp"

namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kInvalid = mirl::kInvalidBONScore;

// The columns may differ in length; a case below relies on this to build a last row that has a
// date but no level.
mirl::Table dated(const mirl::Array& dates, const mirl::Array& levels) {
  return MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", dates}, {"batteryLevel", levels}});
}

// Neighbouring levels count as 15 minutes apart, so the rate is (last − first) × 4 / (count − 1).
// For {100, 0, 0, 90} that is −10 × 4 / 3, about −13.3 points per hour, whatever the zeros between
// say. With fewer than two levels there is no interval to divide by, and the rate is NaN.
TEST(GradientRate, FromLevelsTakesTheEndsAQuarterHourApart) {
  const auto gradient = MIRLGradient::initWithMinDecayAndMaxDecay(-1, -21);
  struct Case {
    std::vector<double> levels;
    float expected;  // NaN for a NaN rate
  };
  for (const Case& c : std::vector<Case>{
           {{100, 99, 98, 97, 96}, -4.0f},
           {{80, 80}, 0.0f},
           {{100, 0, 0, 90}, -40.0f / 3.0f},
           {{50, kNaN, 60}, 20.0f},             // the middle is never read
           {{0.1, 0.2}, (0.2f - 0.1f) * 4.0f},  // ends narrowed to floats first
           {{50}, kNaNf},
           {{}, kNaNf},
           {{kNaN, 50}, kNaNf},
       }) {
    mirl::Array levels(c.levels.begin(), c.levels.end());
    const float kernel = mirl::kernel::hourlyDecayRate(c.levels);
    const float shell = gradient->calculateHourlyDecayRate(levels);
    // NaN compares unequal to itself, so these cases need isnan; EXPECT_EQ would fail even on the
    // right answer.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(kernel));
      EXPECT_TRUE(std::isnan(shell));
    } else {
      EXPECT_EQ(kernel, c.expected);
      EXPECT_EQ(shell, c.expected);
    }
  }
  // Integer and float entries may be mixed: −10 points over two quarter hours is −20 per hour.
  EXPECT_EQ(gradient->calculateHourlyDecayRate(mirl::Array{100, 96.0f, 90}), -20.0f);
  EXPECT_TRUE(std::isnan(gradient->calculateHourlyDecayRate(nullptr)));
  // A text at either end is not parsed as a number, even when it spells one; the rate is NaN.
  EXPECT_TRUE(std::isnan(gradient->calculateHourlyDecayRate(mirl::Array{"80", 70})));
}

// Here the time span comes from the dates instead of an assumed spacing: 10 points lost between
// 36000 s and 43200 s, two hours, is −5 per hour.
TEST(GradientRate, FromATableTakesTheSlopeBetweenTheFirstAndLastRows) {
  const auto gradient = MIRLGradient::initWithMinDecayAndMaxDecay(-1, -21);
  const mirl::Date ten(36000.0);
  const mirl::Date noon(43200.0);
  EXPECT_EQ(gradient->calculateHourlyDecayRateFromTable(dated({ten, noon}, {80, 70})), -5.0f);
  // With the later row first both differences change sign, +10 points over −2 hours, so the rate
  // stays −5 and the rows need no sorting.
  EXPECT_EQ(gradient->calculateHourlyDecayRateFromTable(dated({noon, ten}, {70, 80})), -5.0f);
  // Rows between are not read, NaN levels included.
  EXPECT_EQ(gradient->calculateHourlyDecayRateFromTable(
                dated({ten, mirl::Date(0.0), noon}, {80, kNaN, 70})),
            -5.0f);
  EXPECT_EQ(mirl::kernel::hourlyDecayRateBetween(36000, 80, 43200, 70), -5.0f);

  // Each table lacks something the slope needs: two rows, a nonzero span, or a real date and a
  // real level at both ends. The rate must then be NaN, and the score built on it kInvalid.
  const std::vector<mirl::Table> nanRates = {
      dated({ten, ten}, {80, 70}),                   // zero span
      dated({ten, noon}, {80, kNaN}),                // NaN level
      dated({ten, noon}, {80, mirl::Value(kNaNf)}),  // the bucketer's missing marker
      dated({ten, noon}, {80}),                      // last row lacks a level
      dated({ten, 43200.0}, {80, 70}),               // a number where a date belongs
      dated({ten, noon}, {80, "70"}),                // a text where a level belongs
      dated({ten}, {80}),                            // one row
      mirl::Table(),                                 // no rows
  };
  for (const mirl::Table& table : nanRates) {
    EXPECT_TRUE(std::isnan(gradient->calculateHourlyDecayRateFromTable(table)));
    EXPECT_EQ(gradient->calculateBONfromTable(table), kInvalid);
  }
  EXPECT_TRUE(std::isnan(gradient->calculateHourlyDecayRateFromTable(nullptr)));
  EXPECT_EQ(gradient->calculateBONfromTable(nullptr), kInvalid);
}

// With t = (rate − maxDecay) / (minDecay − maxDecay), the scores follow 1 + 99t, rounded. A rate
// of −11 gives t = 0.5 and 50.5, so 51; −16 gives 25.75, so 26. The factor 99 makes minDecay
// itself score 100, while rates above it score 101 and rates below maxDecay stay at 1.
TEST(GradientScore, LinearScaleUsesTheFactor99) {
  const auto gradient = MIRLGradient::initWithMinDecayAndMaxDecay(-1, -21);
  struct Case {
    float rate;
    std::uint64_t expected;
  };
  for (const Case& c : std::vector<Case>{{-11, 51},
                                         {-1, 100},
                                         {-0.5f, 101},
                                         {3, 101},
                                         {-21, 1},
                                         {-40, 1},
                                         {-20.9f, 1},
                                         {-16, 26},
                                         {std::numeric_limits<float>::infinity(), 101},
                                         {-std::numeric_limits<float>::infinity(), 1}}) {
    EXPECT_EQ(gradient->calculateBONfromDrainRate(c.rate), c.expected) << "rate " << c.rate;
    EXPECT_EQ(gradient->calculateLinearBONfromDrainRate(c.rate), c.expected) << "rate " << c.rate;
  }
}

TEST(GradientScore, UnusableRatesAndBoundsGiveTheInvalidScore) {
  struct Bounds {
    float minDecay;
    float maxDecay;
  };
  // The scale needs minDecay strictly above maxDecay. Equal, reversed or NaN bounds are accepted
  // at construction and show up only as an invalid score, with a curve as well as without one.
  for (const Bounds& b : std::vector<Bounds>{{-1, -1}, {-21, -1}, {kNaNf, -21}, {-1, kNaNf}}) {
    for (const auto& gradient :
         {MIRLGradient::initWithMinDecayAndMaxDecay(b.minDecay, b.maxDecay),
          MIRLGradient::initWithCurveMinDecayMaxDecay(mirl::Array{0, 1}, b.minDecay, b.maxDecay)}) {
      EXPECT_EQ(gradient->calculateBONfromDrainRate(-10), kInvalid);
      EXPECT_EQ(gradient->calculateBON(mirl::Array{100, 90}), kInvalid);
    }
  }
  for (const auto& gradient :
       {MIRLGradient::initWithMinDecayAndMaxDecay(-1, -21),
        MIRLGradient::initWithCurveMinDecayMaxDecay(mirl::Array{0, 1}, -1, -21)}) {
    EXPECT_EQ(gradient->calculateBONfromDrainRate(kNaNf), kInvalid);
    // One level, no levels and a null array all give a NaN rate, which must not be rounded into a
    // score.
    EXPECT_EQ(gradient->calculateBON(mirl::Array{100}), kInvalid);
    EXPECT_EQ(gradient->calculateBON(mirl::Array{}), kInvalid);
    EXPECT_EQ(gradient->calculateBON(nullptr), kInvalid);
  }
  // Called directly, the linear scale also refuses NaN instead of rounding it.
  EXPECT_EQ(
      MIRLGradient::initWithMinDecayAndMaxDecay(-1, -21)->calculateLinearBONfromDrainRate(kNaNf),
      kInvalid);
  EXPECT_EQ(mirl::kernel::linearBONFromDrainRate(-10, kNaNf, -21), kInvalid);
  EXPECT_EQ(mirl::kernel::linearBONFromDrainRate(-10, -1, kNaNf), kInvalid);
  // Infinite bounds make t NaN: no score rather than a rounded NaN.
  const float inf = std::numeric_limits<float>::infinity();
  // Here t is infinity / infinity, which is NaN. In the next case only the span is infinite, so t
  // is 1 / infinity = 0 and the score is a genuine 1.
  EXPECT_EQ(mirl::kernel::linearBONFromDrainRate(0, inf, -inf), kInvalid);
  EXPECT_EQ(mirl::kernel::linearBONFromDrainRate(0, inf, -1), 1u);
}

TEST(GradientScore, ADrainCurveShapesTheScaleWithinTheClamp) {
  // The drain curve lies over maxDecay … minDecay with range 1 … 101.
  const auto gradient =
      MIRLGradient::initWithCurveMinDecayMaxDecay(mirl::Array{0, 0.25, 1}, -1, -21);
  // This is the gradient's own curve object, not a copy, which is why the setters further down
  // change later scores.
  const std::shared_ptr<MIRLBONDrain>& drain = gradient->drainMap();
  ASSERT_NE(drain, nullptr);
  EXPECT_EQ(drain->domainMin(), -21.0f);
  EXPECT_EQ(drain->domainMax(), -1.0f);
  EXPECT_EQ(drain->rangeMin(), 1.0f);
  EXPECT_EQ(drain->rangeMax(), 101.0f);
  EXPECT_EQ(gradient->calculateBONfromDrainRate(-30), 1u);
  // −11 is the middle of −21 … −1 and picks the middle sample, 0.25, which the range turns into 1
  // + 0.25 × 100 = 26.
  EXPECT_EQ(gradient->calculateBONfromDrainRate(-11), 26u);
  EXPECT_EQ(gradient->calculateBONfromDrainRate(-1), 101u);
  EXPECT_EQ(gradient->calculateBONfromDrainRate(5), 101u);
  // The linear scale stays available beside the curve.
  EXPECT_EQ(gradient->calculateLinearBONfromDrainRate(-11), 51u);
  // A rate of −4 lies 17/20 along the domain, index 1.7 of 0 … 2, so the nearest sample is the
  // last one and the score 101.
  EXPECT_EQ(gradient->calculateBON(mirl::Array{100, 99, 98, 97, 96}), 101u);  // −4 per hour

  // Changes to the shared drain curve show in later scores, clamped to 1 … 101.
  drain->setRangeMax(1001.0f);
  EXPECT_EQ(gradient->calculateBONfromDrainRate(-1), 101u);
  // The middle sample now gives 1 + 0.25 × 1000 = 251, which the clamp brings down to 101.
  EXPECT_EQ(gradient->calculateBONfromDrainRate(-11), 101u);
  drain->setRangeMin(-500.0f);
  EXPECT_EQ(gradient->calculateBONfromDrainRate(-30), 1u);
}

TEST(GradientScore, ConstantAndEmptyCurves) {
  const auto half =
      MIRLGradient::initWithCurveMinDecayMaxDecay(mirl::Array{0.5, 0.5, 0.5}, -1, -21);
  const auto empty = MIRLGradient::initWithCurveMinDecayMaxDecay(mirl::Array{}, -1, -21);
  for (float rate : {-100.0f, -21.0f, -11.0f, -1.0f, 0.0f, 50.0f}) {
    // A constant sample of 0.5 gives 1 + 0.5 × 100 = 51 at any rate, inside the domain or beyond
    // it.
    EXPECT_EQ(half->calculateBONfromDrainRate(rate), 51u) << "rate " << rate;
    // A curve without samples has no value to give, and the score falls to 1, not to kInvalid: the
    // rate and the bounds are usable, only the curve is empty.
    EXPECT_EQ(empty->calculateBONfromDrainRate(rate), 1u) << "rate " << rate;
  }
}

TEST(GradientScore, CurveOutputsClampAndRound) {
  struct Case {
    float value;
    std::uint64_t expected;
  };
  // Unlike the linear scale, a NaN curve output becomes the lowest score. Other values round to
  // the nearest integer with halves going up, 50.5 to 51, and stay within 1 … 101, so even 1e30 or
  // infinity gives a valid score.
  for (const Case& c : std::vector<Case>{{kNaNf, 1},
                                         {-5, 1},
                                         {0.5f, 1},
                                         {1.5f, 2},
                                         {50.49f, 50},
                                         {50.5f, 51},
                                         {101, 101},
                                         {1e30f, 101},
                                         {std::numeric_limits<float>::infinity(), 101}}) {
    EXPECT_EQ(mirl::kernel::bonFromCurveOutput(c.value), c.expected) << "value " << c.value;
  }
}

// Reversed bounds are stored as given, with no swap and no failure; without a curve drainMap is
// null, so callers must test it before use.
TEST(Gradient, KeepsItsBoundsUnchecked) {
  const auto linear = MIRLGradient::initWithMinDecayAndMaxDecay(-21, -1);
  EXPECT_EQ(linear->minDecay(), -21.0f);
  EXPECT_EQ(linear->maxDecay(), -1.0f);
  EXPECT_EQ(linear->drainMap(), nullptr);
}

TEST(Gradient, ScoresThroughTheDefaultDrainCurve) {
  const auto gradient = MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(-1, -21);
  ASSERT_NE(gradient->drainMap(), nullptr);
  EXPECT_EQ(gradient->calculateBONfromDrainRate(-21), 1u);
  EXPECT_EQ(gradient->calculateBONfromDrainRate(-11), 51u);
  EXPECT_EQ(gradient->calculateBONfromDrainRate(-1), 101u);
  std::uint64_t previous = 1;
  // The sweep passes both ends of the domain, so it covers the clamped parts too. A step of 0.25
  // is exact in binary, so the rate gathers no rounding error.
  for (float rate = -25.0f; rate <= 2.0f; rate += 0.25f) {
    const std::uint64_t score = gradient->calculateBONfromDrainRate(rate);
    EXPECT_GE(score, previous) << "rate " << rate;  // slower drain never scores lower
    previous = score;
  }
  // A bucketed day draining 12 points over 3 hours scores between the ends.
  const mirl::Table table =
      dated({mirl::Date(0.0), mirl::Date(5400.0), mirl::Date(10800.0)}, {90, 84, 78});
  const std::uint64_t score = gradient->calculateBONfromTable(table);
  EXPECT_GT(score, 1u);
  EXPECT_LT(score, 101u);
  // The table path must agree with the rate path: (78 − 90) points over 10800 s is −4 per hour.
  EXPECT_EQ(score, gradient->calculateBONfromDrainRate(-4));
}

}  // namespace
