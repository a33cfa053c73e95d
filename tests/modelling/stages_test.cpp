#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/scoring/gradient.hpp"
#include "modelling/internal/stages.hpp"
#include "support/matchers.hpp"

namespace {

using mirl::PlugState;
using mirl_test::failsMentioning;
namespace stage = mirl::stage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr auto kOff = PlugState::kDischarging;
constexpr auto kOn = PlugState::kCharging;
constexpr auto kFull = PlugState::kFull;

// The curves a model over `gradient` takes, as `DeviceModel` takes them.
stage::Curves curvesOf(const MIRLGradient& gradient) {
  stage::Curves curves;
  curves.direct = MIRLBONDirect::bonDirect()->bonDoubleMap();
  curves.prediction = MIRLBONPrediction::bonPredict()->bonDoubleMap();
  curves.postAdjust = MIRLBONPostAdjust::bonPostAdjust()->bonPostAdjustDoubleMap();
  curves.minDecay = gradient.minDecay();
  curves.maxDecay = gradient.maxDecay();
  if (const auto& drain = gradient.drainMap()) {
    curves.drain = drain->bonDoubleMap();
    curves.drainRangeMin = drain->rangeMin();
    curves.drainRangeMax = drain->rangeMax();
  }
  return curves;
}

// The order stage moves each event's level and plug state with its date, stably, and counts
// the events out of order as given and the dates shared in the final order; without states it
// orders the other two alike.
TEST(OrderStage, OrdersDatesLevelsAndStatesTogetherStably) {
  std::vector<double> dates{30, 10, 20, 10, 40};
  std::vector<double> levels{3, 1, 2, 11, 4};
  std::vector<PlugState> states{kFull, kOff, kOn, kOn, kOff};
  std::vector<double> scratch;
  std::vector<PlugState> stateScratch;
  mirl::DeviceResult result;
  const stage::EventScan scan =
      stage::order({dates, levels, states}, result, scratch, stateScratch);
  EXPECT_EQ(dates, (std::vector<double>{10, 10, 20, 30, 40}));
  EXPECT_EQ(levels, (std::vector<double>{1, 11, 2, 3, 4}));
  EXPECT_EQ(states, (std::vector<PlugState>{kOff, kOn, kOn, kFull, kOff}));
  EXPECT_EQ(scan.outOfOrder, 2U);
  EXPECT_EQ(result.outOfOrder, 2U);
  EXPECT_EQ(result.duplicates, 1U);

  std::vector<double> noStateDates{2, 1};
  std::vector<double> noStateLevels{20, 10};
  stage::order({noStateDates, noStateLevels, {}}, result, scratch, stateScratch);
  EXPECT_EQ(noStateDates, (std::vector<double>{1, 2}));
  EXPECT_EQ(noStateLevels, (std::vector<double>{10, 20}));
  EXPECT_EQ(result.duplicates, 0U);
}

// The window stage answers the measured events inside the window and says where they lie among
// the ordered events; the window's events without a level go behind, states with them.
TEST(WindowStage, AnswersTheMeasuredEventsOfTheWindowAndWhereTheyLie) {
  const struct {
    double since;
    double until;
    std::size_t first;
    std::size_t measured;
    std::size_t events;
    double firstDate;
    double lastDate;
  } cases[] = {
      {-kInf, kInf, 0, 4, 5, 10, 50},
      {20, 40, 1, 2, 3, 20, 40},
      {30, 30, 2, 0, 1, 30, 30},  // the one event in it has no level
      {60, 70, 5, 0, 0, kNaN, kNaN},
  };
  for (const auto& c : cases) {
    std::vector<double> dates{10, 20, 30, 40, 50};
    std::vector<double> levels{90, 80, kNaN, 70, 60};
    std::vector<PlugState> states{kOff, kOff, kOn, kFull, kOff};
    std::vector<double> scratch;
    std::vector<PlugState> stateScratch;
    mirl::SessionOptions window;
    window.since = c.since;
    window.until = c.until;
    mirl::DeviceResult result;
    const stage::Events all{dates, levels, states};
    const stage::EventScan scan = stage::order(all, result, scratch, stateScratch);
    const stage::Events measured = stage::window(all, scan, window, result, scratch, stateScratch);
    SCOPED_TRACE(c.since);
    EXPECT_EQ(measured.size(), c.measured);
    EXPECT_EQ(result.modelled.first, c.first);
    EXPECT_EQ(result.modelled.last, c.first + c.measured);
    EXPECT_EQ(result.measuredEvents, c.measured);
    EXPECT_EQ(result.events, c.events);
    EXPECT_EQ(result.missingLevels, c.events - c.measured);
    if (std::isnan(c.firstDate)) {
      EXPECT_TRUE(std::isnan(result.firstDate));
    } else {
      EXPECT_EQ(result.firstDate, c.firstDate);
      EXPECT_EQ(result.lastDate, c.lastDate);
    }
    for (std::size_t i = 0; i < measured.size(); ++i) {
      EXPECT_EQ(measured.dates[i], dates[c.first + i]);
      EXPECT_FALSE(std::isnan(measured.levels[i]));
    }
  }
  // The whole window: the level-less event at 30 is set aside behind, with its state.
  std::vector<double> dates{10, 20, 30, 40};
  std::vector<double> levels{90, 80, kNaN, 70};
  std::vector<PlugState> states{kOff, kOff, kOn, kFull};
  std::vector<double> scratch;
  std::vector<PlugState> stateScratch;
  mirl::DeviceResult result;
  const stage::Events all{dates, levels, states};
  const stage::EventScan scan = stage::order(all, result, scratch, stateScratch);
  const stage::Events measured = stage::window(all, scan, {}, result, scratch, stateScratch);
  EXPECT_EQ(dates, (std::vector<double>{10, 20, 40, 30}));
  EXPECT_EQ(states, (std::vector<PlugState>{kOff, kOff, kFull, kOn}));
  EXPECT_EQ(measured.states.size(), 3U);
  EXPECT_EQ(result.lastLevel, 70.0);
}

// The buckets stage fills only the tail the forecast reads when no series is kept, and that tail
// is the end of the whole filled series; dates too far apart are refused, naming them.
TEST(BucketsStage, TheTailWithoutASeriesIsTheEndOfTheWholeOne) {
  std::vector<double> dates{0, 900, 4500, 9000};
  std::vector<double> levels{90, 88, 80, 70};
  mirl::DeviceModelOptions options;
  mirl::DeviceResult result;
  result.firstDate = 0;
  result.lastDate = 9000;
  const stage::Events measured{dates, levels, {}};
  mirl::BucketSeries series;
  std::vector<double> scratch;
  std::vector<double> tail;
  const stage::Buckets whole = stage::buckets(measured, options, result, &series, scratch, tail);
  EXPECT_EQ(whole.count, series.size());
  EXPECT_EQ(whole.offset, 0U);
  EXPECT_EQ(result.measuredBuckets, 3U) << "the newest event lies past the last whole bucket";
  const stage::Buckets part = stage::buckets(measured, options, result, nullptr, scratch, tail);
  ASSERT_EQ(part.count, whole.count);
  EXPECT_EQ(part.offset, part.count - options.filter.size());
  const std::vector<double> end(series.filled.end() - 3, series.filled.end());
  EXPECT_EQ(std::vector<double>(part.filled.begin(), part.filled.end()), end);
  EXPECT_EQ(part.firstMeasured, 90.0);

  std::vector<double> far{0, 1e12};
  std::vector<double> farLevels{50, 40};
  result.lastDate = 1e12;
  EXPECT_THAT([&] { stage::buckets({far, farLevels, {}}, options, result, nullptr, scratch, tail); },
              failsMentioning<mirl::InvalidArgument>("span more than 20000000 buckets of 900 s"));
}

// The scores stage reads the curves' maps directly; its drain score is the gradient's, on the
// curve and on the linear scale, invalid rates included.
TEST(ScoresStage, DrainScoresAreTheGradientsOnBothScales) {
  const float rates[] = {0.5f, -0.5f, -1.0f, -3.25f, -10.0f, -19.9f, -20.0f, -35.0f,
                         std::numeric_limits<float>::quiet_NaN()};
  for (const bool linear : {false, true}) {
    const auto gradient = linear ? MIRLGradient::initWithMinDecayAndMaxDecay(-1.0f, -20.0f)
                                 : MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(-1.0f, -20.0f);
    const stage::Curves curves = curvesOf(*gradient);
    for (const float rate : rates)
      EXPECT_EQ(curves.drainScore(rate), gradient->calculateBONfromDrainRate(rate))
          << rate << (linear ? " linear" : " curve");
  }
  const auto gradient = MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(-1.0f, -20.0f);
  const stage::Curves curves = curvesOf(*gradient);
  mirl::DeviceResult result;
  result.lastLevel = 40.0;
  result.dischargeRatePerHour = 25.0;  // faster than maxDecay
  stage::scores(curves, {}, result);
  EXPECT_TRUE(result.fastDrain);
  EXPECT_EQ(result.levelScore, MIRLBONDirect::bonDirect()->lookupForBatteryLevel(40.0f));
  EXPECT_EQ(result.adjustedScore,
            MIRLBONPostAdjust::bonPostAdjust()->adjustBONForLevel(result.drainScore, 40.0f));
  EXPECT_TRUE(std::isnan(result.spanRatePerHour)) << "no buckets, no span";

  mirl::DeviceResult none;
  none.lastLevel = 40.0;
  stage::scores(curves, {}, none);
  EXPECT_EQ(none.drainScore, mirl::kInvalidBONScore);
  EXPECT_EQ(none.adjustedScore, mirl::kInvalidBONScore) << "an invalid score is not adjusted";
}

// The forecast stage needs as many rows as the filter; the newest reading ends the series it
// reads, in a bucket of its own when it lies past the last whole one.
TEST(ForecastStage, ReadsTheSeriesExtendedToTheNewestReading) {
  const auto gradient = MIRLGradient::initWithMinDecayAndMaxDecay(-1.0f, -20.0f);
  const stage::Curves curves = curvesOf(*gradient);
  const std::vector<double> filled{90, 85, 80};
  stage::Buckets buckets;
  buckets.from = 0;
  buckets.period = 900;
  buckets.count = 3;
  buckets.filled = filled;
  const std::vector<double> filter{1.0};
  std::vector<double> dates;
  std::vector<double> levels;
  mirl::DeviceResult result;
  result.lastLevel = 70;
  stage::forecast(curves, filter, buckets, 3000, 70, result, dates, levels);
  EXPECT_EQ(dates, (std::vector<double>{2700}));
  EXPECT_EQ(levels, (std::vector<double>{70}));
  EXPECT_TRUE(result.hasForecast);
  EXPECT_EQ(result.forecastDate, 3600.0);
  EXPECT_EQ(result.forecastLevel, 70.0);

  stage::extendToNewest(0, 900, 3, 0, filled, 2000, 75, 10, dates, levels);
  EXPECT_EQ(dates, (std::vector<double>{0, 900, 1800}));
  EXPECT_EQ(levels, (std::vector<double>{90, 85, 75})) << "the newest level ends the last bucket";

  mirl::DeviceResult short_;
  short_.lastLevel = 70;
  const std::vector<double> longFilter{1.5, 0.0, -0.5, 0.0, 0.0};
  stage::forecast(curves, longFilter, buckets, 2000, 70, short_, dates, levels);
  EXPECT_FALSE(short_.hasForecast);
}

}  // namespace
