/*
 * Pins down how four curve classes turn battery levels or drain rates into results by a lookup in
 * a sampled map. The map spreads its samples evenly over a closed domain, clamps an input outside
 * it and answers the nearest sample, the higher one on a tie. Direct lookup returns the sample,
 * prediction looks up a clamped level difference, post-adjustment adds the scaled sample to a
 * score, and drain scales it into a range. A curve holds its map by pointer, so maps can be shared
 * and replaced, but a null one is rejected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mirl/scoring/bon_curves.hpp"
#include "support/matchers.hpp"

namespace {

using Map = MIRLStaticMapInclusiveDomainVectorRange;

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();

// A map answering `value` for every x but NaN.
mirl::CurveMapPointer constant(double value) {
  return Map::initWithSamplesDomainMinDomainMax({value}, 0.0, 100.0);
}

// Samples i − 100 for i = 0 … 200: over −100 … 100 each integral x answers itself.
mirl::Array identityOverPlusMinus100() {
  // 201 samples over a domain 200 wide lie one unit apart: -100 is index 0 and 37 is index 137.
  mirl::Array samples;
  for (int i = -100; i <= 100; ++i) samples.emplace_back(i);
  return samples;
}

TEST(BONDirect, LooksUpTheLevelOverZeroTo100) {
  // Five samples over 0 to 100 lie 25 apart. 37.5 is position 1.5 and goes up to index 2, answer
  // 30; 37.4 is position 1.496 and goes to index 1, answer 20.
  const auto curve = MIRLBONDirect::bonDirectWithArray(mirl::Array{10, 20, 30, 40, 50});
  EXPECT_EQ(curve->lookupForBatteryLevel(-5.0f), 10.0f);
  EXPECT_EQ(curve->lookupForBatteryLevel(150.0f), 50.0f);
  EXPECT_EQ(curve->lookupForBatteryLevel(37.5f), 30.0f);
  EXPECT_EQ(curve->lookupForBatteryLevel(37.4f), 20.0f);
  EXPECT_TRUE(std::isnan(curve->lookupForBatteryLevel(kNaNf)));
  EXPECT_EQ(curve->bonDoubleMap()->domainMin(), 0.0);
  EXPECT_EQ(curve->bonDoubleMap()->domainMax(), 100.0);
}

TEST(BONDirect, NarrowsTheMapsAnswerToAFloat) {
  const auto curve = MIRLBONDirect::initBonDirectWithArray(mirl::Array{0.1});
  // The double 0.1 is rounded to the nearest float, and widening that back does not restore 0.1.
  const float answer = curve->lookupForBatteryLevel(50.0f);
  EXPECT_EQ(answer, 0.1f);
  EXPECT_NE(static_cast<double>(answer), 0.1);
}

TEST(BONPrediction, LooksUpTheClampedDifference) {
  const auto curve = MIRLBONPrediction::bonPredictWithArray(identityOverPlusMinus100());
  struct Case {
    float predicted;
    float level;
    float expected;
  };
  // The difference is level minus predicted, with NaN counted as 0 and the result kept within -100
  // to 100: 30 and 80 give 50, while -20 and 150 give 100 instead of 170. The identity samples
  // return the difference itself, so each expected value serves for both the lookup and
  // predictionDifference.
  for (const Case& c : std::vector<Case>{{30, 80, 50},
                                         {80, 30, -50},
                                         {kNaNf, 40, 40},
                                         {40, kNaNf, -40},
                                         {-20, 150, 100},
                                         {150, -20, -100},
                                         {kNaNf, kNaNf, 0}}) {
    EXPECT_EQ(curve->lookupForPredictedAndBatteryLevel(c.predicted, c.level), c.expected)
        << "predicted " << c.predicted << ", level " << c.level;
    EXPECT_EQ(mirl::kernel::predictionDifference(c.predicted, c.level), c.expected);
  }
  const auto empty = MIRLBONPrediction::initWithArray(mirl::Array{});
  EXPECT_TRUE(std::isnan(empty->lookupForPredictedAndBatteryLevel(30, 80)));
}

TEST(BONPrediction, AnArrayLiesOverTheDomainExactlyAsTheResourceDoes) {
  // mirl-test.five holds the same five samples.
  const auto fromArray = MIRLBONPrediction::initWithArray(mirl::Array{0, 25, 50.5, 75, 100});
  const auto fromResource = MIRLBONPrediction::initWithJsonResource("mirl-test.five");
  EXPECT_EQ(*fromResource->bonDoubleMap()->domainVector(), (mirl::Array{0, 25, 50.5, 75, 100}));
  for (float level : {0.0f, 10.0f, 24.9f, 25.0f, 50.0f, 74.9f, 75.0f, 100.0f}) {
    // Predicted 0 makes the difference the level itself: samples sit at −100, −50, 0, 50, 100.
    EXPECT_EQ(fromArray->lookupForPredictedAndBatteryLevel(0, level),
              fromResource->lookupForPredictedAndBatteryLevel(0, level));
  }
  EXPECT_EQ(fromArray->lookupForPredictedAndBatteryLevel(0, 50), 75.0f);
  EXPECT_EQ(fromArray->lookupForPredictedAndBatteryLevel(75, 0), 25.0f);  // d = −75 → −50
}

TEST(BONPostAdjust, AddsTheSampleTimes100RoundsAndClamps) {
  struct Case {
    std::uint64_t score;
    double sample;
    std::uint64_t expected;
  };
  // The result is score + 100 × sample, rounded and clamped to 1 through 101: 50 + 12.5 = 62.5
  // gives 63, and 100 + 50 gives 101. For kInvalidBONScore and the largest uint64_t even sample -1
  // leaves the answer at 101, and no sum wraps around. The infinities have to be clamped before
  // any conversion to an integer, which C++ leaves undefined for them.
  for (const Case& c : std::vector<Case>{{50, 0.125, 63},
                                         {50, -0.125, 38},  // 37.5 rounds away from zero
                                         {50, -1, 1},
                                         {100, 0.5, 101},
                                         {1, 0, 1},
                                         {101, 0, 101},
                                         {0, 0, 1},
                                         {50, 0.004, 50},
                                         {mirl::kInvalidBONScore, -1, 101},
                                         {mirl::kInvalidBONScore, 0, 101},
                                         {mirl::kInvalidBONScore, 1, 101},
                                         {kUint64Max, -1, 101},
                                         {50, std::numeric_limits<double>::infinity(), 101},
                                         {50, -std::numeric_limits<double>::infinity(), 1}}) {
    const auto curve = MIRLBONPostAdjust::initBonPostAdjustWithDoubleMap(constant(c.sample));
    EXPECT_EQ(curve->adjustBONForLevel(c.score, 50.0f), c.expected)
        << "score " << c.score << ", sample " << c.sample;
  }
}

TEST(BONPostAdjust, ANaNSumAnswers1) {
  const auto curve = MIRLBONPostAdjust::bonPostAdjustWithArray(mirl::Array{0.1, 0.2});
  // A NaN level makes the lookup and then the sum NaN, as does a map without samples. The answer
  // is the lower limit even for kInvalidBONScore, which gives 101 with the numeric samples tested
  // above.
  EXPECT_EQ(curve->adjustBONForLevel(50, kNaNf), 1u);
  const auto empty = MIRLBONPostAdjust::initBonPostAdjustWithArray(mirl::Array{});
  EXPECT_EQ(empty->adjustBONForLevel(50, 50.0f), 1u);
  EXPECT_EQ(mirl::kernel::bonPostAdjust(mirl::kInvalidBONScore, kNaNf), 1u);
}

TEST(BONPostAdjust, LooksUpTheLevelOverZeroTo100AndSharesAGivenMap) {
  const auto curve = MIRLBONPostAdjust::initBonPostAdjustWithArray(mirl::Array{-0.5, 0, 0.25});
  EXPECT_EQ(curve->adjustBONForLevel(60, 10.0f), 10u);
  EXPECT_EQ(curve->adjustBONForLevel(60, 50.0f), 60u);
  EXPECT_EQ(curve->adjustBONForLevel(60, 90.0f), 85u);

  const mirl::CurveMapPointer map = constant(0.25);
  const auto a = MIRLBONPostAdjust::initBonPostAdjustWithDoubleMap(map);
  const auto b = MIRLBONPostAdjust::initBonPostAdjustWithDoubleMap(map);
  // These compare pointers, not contents: both curves hold the given map itself, not a copy.
  EXPECT_EQ(a->bonPostAdjustDoubleMap(), map);
  EXPECT_EQ(b->bonPostAdjustDoubleMap(), map);
}

TEST(BONDrain, ScalesTheSampleIntoTheRangeReadAtEveryLookup) {
  struct Case {
    double sample;
    float expected;
  };
  // The result is rangeMin + sample × (rangeMax - rangeMin), so 0.5 gives 1 + 50 = 51. It is not
  // clamped to the range: 1.5 gives 151 and -0.5 gives -49.
  for (const Case& c : std::vector<Case>{{0, 1}, {0.5, 51}, {1, 101}, {1.5, 151}, {-0.5, -49}}) {
    const auto curve = MIRLBONDrain::bonDrainWithArrayDomainMinDomainMaxRangeMinRangeMax(
        mirl::Array{c.sample}, -21.0f, -1.0f, 1.0f, 101.0f);
    EXPECT_EQ(curve->lookupForDrainRate(-10.0f), c.expected) << "sample " << c.sample;
  }
  const auto curve = MIRLBONDrain::initWithArrayDomainMinDomainMaxRangeMinRangeMax(
      mirl::Array{0.5}, -21.0f, -1.0f, 1.0f, 101.0f);
  // The range is not baked into the samples, so a new bound counts from the next lookup: 1 + 0.5 ×
  // 200 = 101, then with rangeMin 0, 0.5 × 201 = 100.5.
  curve->setRangeMax(201.0f);
  EXPECT_EQ(curve->rangeMax(), 201.0f);
  EXPECT_EQ(curve->lookupForDrainRate(-10.0f), 101.0f);
  curve->setRangeMin(0.0f);
  EXPECT_EQ(curve->lookupForDrainRate(-10.0f), 100.5f);
  EXPECT_TRUE(std::isnan(curve->lookupForDrainRate(kNaNf)));
  EXPECT_EQ(mirl::kernel::drainScale(0.5f, 1.0f, 101.0f), 51.0f);
}

TEST(BONDrain, KeepsTheDomainItsMapWasBuiltWith) {
  const auto curve = MIRLBONDrain::bonDrainWithArrayDomainMinDomainMaxRangeMinRangeMax(
      mirl::Array{0, 0.5, 1}, 0.1f, 10.0f, 1.0f, 101.0f);
  // The map's domain is the floats widened, not their decimal spellings.
  EXPECT_EQ(curve->bonDoubleMap()->domainMin(), static_cast<double>(0.1f));
  EXPECT_NE(curve->bonDoubleMap()->domainMin(), 0.1);
  EXPECT_EQ(curve->domainMin(), 0.1f);
  EXPECT_EQ(curve->domainMax(), 10.0f);
  EXPECT_EQ(curve->rangeMin(), 1.0f);
  // The ties lie at 2.575 and 7.525, halfway between the samples at 0.1, 5.05 and 10, so 2.0 takes
  // the first sample and 7.0 the second.
  const std::vector<float> rates = {-5.0f, 0.1f, 2.0f, 5.1f, 7.0f, 10.0f, 20.0f};
  std::vector<float> before;
  for (float rate : rates) before.push_back(curve->lookupForDrainRate(rate));
  // The setters change only the reported bounds. Were lookups to use them, rate 10 would be at
  // position 1.1 of the new domain and give 51, not the 101 recorded before.
  curve->setDomainMin(-100.0f);
  curve->setDomainMax(100.0f);
  EXPECT_EQ(curve->domainMin(), -100.0f);
  EXPECT_EQ(curve->domainMax(), 100.0f);
  for (std::size_t i = 0; i < rates.size(); ++i) {
    EXPECT_EQ(curve->lookupForDrainRate(rates[i]), before[i]) << "rate " << rates[i];
  }
  EXPECT_EQ(before, (std::vector<float>{1, 1, 1, 51, 51, 101, 101}));
}

TEST(BONCurves, TheNextLookupUsesAReplacedMap) {
  const auto direct = MIRLBONDirect::bonDirectWithArray(mirl::Array{1});
  const auto prediction = MIRLBONPrediction::bonPredictWithArray(mirl::Array{1});
  const auto post = MIRLBONPostAdjust::bonPostAdjustWithArray(mirl::Array{0});
  const auto drain = MIRLBONDrain::bonDrainWithArrayDomainMinDomainMaxRangeMinRangeMax(
      mirl::Array{0}, 0, 1, 1, 101);
  // Looking up once with the old map first makes any result kept from it show after the
  // replacement.
  EXPECT_EQ(direct->lookupForBatteryLevel(50), 1.0f);
  EXPECT_EQ(prediction->lookupForPredictedAndBatteryLevel(50, 50), 1.0f);
  EXPECT_EQ(post->adjustBONForLevel(50, 50), 50u);
  EXPECT_EQ(drain->lookupForDrainRate(0.5f), 1.0f);

  const mirl::CurveMapPointer quarter = constant(0.25);
  direct->setBonDoubleMap(quarter);
  prediction->setBonDoubleMap(quarter);
  post->setBonPostAdjustDoubleMap(quarter);
  drain->setBonDoubleMap(quarter);
  EXPECT_EQ(direct->bonDoubleMap(), quarter);
  EXPECT_EQ(direct->lookupForBatteryLevel(50), 0.25f);
  EXPECT_EQ(prediction->lookupForPredictedAndBatteryLevel(50, 50), 0.25f);
  EXPECT_EQ(post->adjustBONForLevel(50, 50), 75u);
  EXPECT_EQ(drain->lookupForDrainRate(0.5f), 26.0f);
}

TEST(BONCurves, ANullMapIsRefusedAndChangesNothing) {
  const auto direct = MIRLBONDirect::bonDirectWithArray(mirl::Array{1});
  const mirl::CurveMapPointer before = direct->bonDoubleMap();
  const auto fails = mirl_test::failsMentioning<mirl::InvalidArgument>("not a null one");
  EXPECT_THAT([&] { direct->setBonDoubleMap(nullptr); }, fails);
  EXPECT_EQ(direct->bonDoubleMap(), before);
  EXPECT_THAT([] { MIRLBONPostAdjust::initBonPostAdjustWithDoubleMap(nullptr); }, fails);
}

TEST(BONCurves, ArrayInitialisersRefuseEntriesThatAreNotNumbers) {
  const auto fails = mirl_test::failsMentioning<mirl::InvalidArgument>(
      "the curve sample at position 0 is a null, not a number");
  // A default Value is a null, and the message names its zero-based position in the array.
  EXPECT_THAT([] { MIRLBONDirect::bonDirectWithArray(mirl::Array{mirl::Value()}); }, fails);
  EXPECT_THAT(
      [] {
        MIRLBONDrain::bonDrainWithArrayDomainMinDomainMaxRangeMinRangeMax(
            mirl::Array{mirl::Value()}, 0, 1, 1, 101);
      },
      fails);
}

}  // namespace
