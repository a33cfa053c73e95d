/*
 * Runs the device model on small hand-made reading series and holds each number it derives to one
 * worked out by hand. A model is built from options, then its model call takes dates and levels
 * paired by index and gives back a result, filling a bucket series and a session list when
 * pointers to them are passed. That call reorders the caller's own vectors, so inputs are mutable
 * and shared case tables are copied first. Refusals are checked both when a model is built and
 * when it is run. The last test checks how flag bits become words, without running a model.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/scoring/gradient.hpp"
#include "support/matchers.hpp"

namespace {

using mirl_test::failsMentioning;

// Marks an event without a level. NaN compares unequal to itself, even inside a vector comparison,
// so expected gaps have to be tested with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The decay ends lie 20 per hour apart, so a drain of −5 sits at (−5 + 21) / 20 = 0.8 of the
// scale. The one-coefficient filter makes the forecast equal the newest level, which keeps the
// expected values easy to work out.
std::shared_ptr<mirl::DeviceModel> linearModel() {
  mirl::DeviceModelOptions options;
  options.linear = true;
  options.minDecay = -1.0f;
  options.maxDecay = -21.0f;
  options.filter = {1.0};
  return mirl::DeviceModel::initWithOptions(options);
}

TEST(DeviceModel, OrdersSetsAsideMissingLevelsBucketsFillsAndScores) {
  // Out of order, one repeat, one event without a level; one discharge session of two hours
  // from 80 to 70 is −5 per hour, which the linear scale from −1 to −21 scores as 80
  // (t = 0.8, s = 80.2).
  std::vector<double> dates{7200, 0, 1000, 1000, 3000, 5000};
  std::vector<double> levels{70, 80, kNaN, 79, 77, 75};
  mirl::BucketSeries series;
  std::vector<mirl::Session> sessions;
  const mirl::DeviceResult r = linearModel()->model(dates, levels, &series, &sessions);

  EXPECT_EQ(r.events, 6U);
  // Counts steps back from the event just before: only 0 after 7200. Counting against the latest
  // date so far would give 5.
  EXPECT_EQ(r.outOfOrder, 1U);
  // The two events at 1000 count as a repeat although one of them has no level; the other, 79, is
  // still measured.
  EXPECT_EQ(r.duplicates, 1U);
  EXPECT_EQ(r.missingLevels, 1U);
  EXPECT_EQ(r.measuredEvents, 5U);
  EXPECT_EQ(dates, (std::vector<double>{0, 1000, 3000, 5000, 7200, 1000}))
      << "measured events in date order, the one without a level behind them";
  EXPECT_EQ(r.firstDate, 0.0);
  EXPECT_EQ(r.lastDate, 7200.0);
  // Buckets [0, 900) … [6300, 7200): the last event lies in none.
  ASSERT_EQ(r.buckets, 8U);
  // A date's bucket is its whole number of 900 s periods: 1000 falls in bucket 1, 3000 in 3 and
  // 5000 in 5, while 7200 would need a bucket 8.
  const std::vector<double> measured{80, 79, kNaN, 77, kNaN, 75, kNaN, kNaN};
  ASSERT_EQ(series.measured.size(), measured.size());
  for (std::size_t i = 0; i < measured.size(); ++i) {
    if (std::isnan(measured[i])) {
      EXPECT_TRUE(std::isnan(series.measured[i])) << "bucket " << i;
    } else {
      EXPECT_EQ(series.measured[i], measured[i]) << "bucket " << i;
    }
  }
  // An empty bucket takes the level of the nearest measured bucket before it, so bucket 2 repeats
  // 79 and the last two repeat 75.
  EXPECT_EQ(series.filled, (std::vector<double>{80, 79, 79, 77, 77, 75, 75, 75}));
  EXPECT_EQ(r.measuredBuckets, 4U);
  EXPECT_EQ(r.lastLevel, 70.0) << "the newest reading, after the last whole bucket";
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_EQ(sessions[0].kind, mirl::SessionKind::kDischarge);
  EXPECT_EQ(sessions[0].events, 5U);
  EXPECT_EQ(sessions[0].ratePerHour, -5.0f);
  EXPECT_EQ(sessions[0].bon, 80U);
  // The device's discharge rate is a positive magnitude, whereas the session's ratePerHour and
  // drainRate keep the minus sign.
  EXPECT_EQ(r.dischargeRatePerHour, 5.0);
  EXPECT_EQ(r.recentDischargeRatePerHour, 5.0);
  EXPECT_EQ(r.dischargeSessions, 1U);
  EXPECT_EQ(r.dischargeHours, 2.0);
  // Ten points of discharge out of 100 make a tenth of a cycle.
  EXPECT_DOUBLE_EQ(r.cycles, 0.1);
  EXPECT_EQ(r.drainRate, -5.0f);
  EXPECT_EQ(r.drainScore, 80U);
  // The newest level over the discharge rate: 70 / 5 = 14.
  EXPECT_EQ(r.hoursToEmpty, 14.0);
  // The old slope between the first and the last whole bucket stays, scored on its own.
  EXPECT_FLOAT_EQ(r.spanRatePerHour, -5.0f / (6300.0f / 3600.0f));
  // The gradient gets the same ends as linearModel(); changing them there means changing them
  // here.
  EXPECT_EQ(r.spanScore, MIRLGradient::initWithMinDecayAndMaxDecay(-1.0f, -21.0f)
                             ->calculateBONfromDrainRate(r.spanRatePerHour));
  EXPECT_TRUE(r.hasForecast);
  EXPECT_EQ(r.forecastLevel, 70.0) << "the filter {1} repeats the newest level";
  // 7200 opens its own bucket, so the forecast falls at 7200 + 900.
  EXPECT_EQ(r.forecastDate, 8100.0) << "a period after the newest reading's bucket";
  EXPECT_FALSE(r.worsening);
  EXPECT_FALSE(r.insufficient());
  EXPECT_EQ(r.flags(), "");
}

TEST(DeviceModel, TooLittleDataIsInsufficientNotAGuess) {
  struct Case {
    const char* what;
    std::vector<double> dates;
    std::vector<double> levels;
  };
  const std::vector<Case> cases{
      {"no events", {}, {}},
      {"one event", {0}, {50}},
      {"only missing levels", {0, 900}, {kNaN, kNaN}},
      {"one date shared", {60, 60, 60}, {50, 49, 48}},
  };
  // Copied on purpose: the table is const, and the model reorders the vectors it is given.
  for (Case c : cases) {
    const mirl::DeviceResult r = linearModel()->model(c.dates, c.levels);
    EXPECT_TRUE(r.insufficient()) << c.what;
    EXPECT_EQ(r.adjustedScore, mirl::kInvalidBONScore) << c.what << ": never post-adjusted";
    EXPECT_THAT(r.flags(), testing::HasSubstr("insufficient-data")) << c.what;
  }
}

TEST(DeviceModel, FlagsFlatFastAndOutOfRangeDevices) {
  // Shared by three calls, which works because the dates already ascend and no level is missing,
  // so reordering leaves them as they are.
  std::vector<double> dates{0, 1800, 3600, 5400};
  std::vector<double> flat{60, 60, 60, 60};
  EXPECT_EQ(linearModel()->model(dates, flat).flags(), "insufficient-data flat")
      << "a level that never moves has no discharge session";
  // 60 points in 5400 s, or 1.5 hours, is 40 per hour, beyond the scale's fast end of −21.
  std::vector<double> fast{100, 80, 60, 40};  // −40 per hour
  EXPECT_EQ(linearModel()->model(dates, fast).flags(), "fast-drain");
  std::vector<double> outside{101, 100, 99, -1};
  const mirl::DeviceResult r = linearModel()->model(dates, outside);
  // Only 101 and −1 count; a level of exactly 100 is in range.
  EXPECT_EQ(r.outOfRange, 2U);
  EXPECT_THAT(r.flags(), testing::HasSubstr("level-out-of-range"));
}

TEST(DeviceModel, RefusesWhatItCannotModel) {
  for (const double period : {0.0, -900.0, kNaN, std::numeric_limits<double>::infinity()}) {
    mirl::DeviceModelOptions options;
    options.period = period;
    EXPECT_THAT([&] { mirl::DeviceModel::initWithOptions(options); },
                failsMentioning<mirl::InvalidArgument>(
                    "period: must be a positive number of seconds"));
  }
  mirl::DeviceModelOptions noFilter;
  noFilter.filter.clear();
  EXPECT_THAT([&] { mirl::DeviceModel::initWithOptions(noFilter); },
              failsMentioning<mirl::InvalidArgument>("filter: no coefficients"));
  mirl::DeviceModelOptions infiniteFilter;
  infiniteFilter.filter.push_back(std::numeric_limits<double>::infinity());
  EXPECT_THAT([&] { mirl::DeviceModel::initWithOptions(infiniteFilter); },
              failsMentioning<mirl::InvalidArgument>("filter: 'inf' is not a number"));
  // The decay order, checked once here for every host; equal ends are no scale either.
  for (const float maxDecay : {-1.0f, 5.0f, std::numeric_limits<float>::quiet_NaN()}) {
    mirl::DeviceModelOptions options;
    options.maxDecay = maxDecay;
    EXPECT_THAT([&] { mirl::DeviceModel::initWithOptions(options); },
                failsMentioning<mirl::InvalidArgument>(
                    "maxDecay must be below minDecay (the faster drain is more negative)"));
  }
  // A host names the options as its users know them.
  mirl::DeviceModelOptions swapped;
  swapped.minDecay = -20.0f;
  swapped.maxDecay = -1.0f;
  EXPECT_THAT([&] { mirl::DeviceModel::initWithOptions(swapped, mirl::OptionHost::kTool); },
              failsMentioning<mirl::InvalidArgument>("--max-decay must be below --min-decay"));
  EXPECT_THAT([&] { mirl::DeviceModel::initWithOptions(swapped, mirl::OptionHost::kPython); },
              failsMentioning<mirl::InvalidArgument>("max_decay must be below min_decay"));
  const auto model = linearModel();
  // 1e12 s in periods of 900 s would need about 1.1 billion buckets, far over the limit.
  std::vector<double> farApart{0, 1e12};
  std::vector<double> twoLevels{50, 40};
  EXPECT_THAT([&] { model->model(farApart, twoLevels); },
              failsMentioning<mirl::InvalidArgument>("span more than 20000000 buckets of 900 s"));
  std::vector<double> twoDates{0, 900};
  std::vector<double> oneLevel{50};
  EXPECT_THAT([&] { model->model(twoDates, oneLevel); },
              failsMentioning<mirl::InvalidArgument>("as many levels as dates"));
}

TEST(DeviceModel, ForecastsEveryWindowOfTheFilledSeries) {
  mirl::DeviceModelOptions options;
  options.filter = {0.5, 0.5};
  const auto model = mirl::DeviceModel::initWithOptions(options);
  std::vector<double> dates{0, 900, 1800, 2700};
  std::vector<double> levels{80, 78, 76, 74};
  mirl::BucketSeries series;
  const mirl::DeviceResult r = model->model(dates, levels, &series);
  // The reading at 2700 falls just past the third whole bucket, so size() leaves it out.
  ASSERT_EQ(series.size(), 3U);
  const auto all = model->forecastAll(series);
  // The three buckets and the newest reading, after the last of them.
  ASSERT_EQ(all.size(), 3U);
  // Each forecast is the mean of two neighbouring values: (80 + 78) / 2, (78 + 76) / 2, then (76 +
  // 74) / 2, where 74 is the newest reading rather than a bucket.
  EXPECT_EQ(all[0].second, 79.0);
  EXPECT_EQ(all[1].second, 77.0);
  EXPECT_EQ(all[2].second, 75.0);
  EXPECT_LT(all[0].first, all[1].first);
  EXPECT_EQ(all[2].first, 3600.0);
  EXPECT_EQ(all[2], std::make_pair(r.forecastDate, r.forecastLevel)) << "the model's forecast";
}

}  // namespace

TEST(DeviceFlags, WordsFollowTheOneTableInItsOrder) {
  EXPECT_EQ(mirl::deviceFlagWords(0), "");
  EXPECT_EQ(mirl::deviceFlagWords(15), "insufficient-data flat fast-drain level-out-of-range");
  // Fast-drain is passed first yet printed second: the table sets the word order, not the caller.
  EXPECT_EQ(mirl::deviceFlagWords(static_cast<std::uint8_t>(mirl::DeviceFlag::kFastDrain) |
                                  static_cast<std::uint8_t>(mirl::DeviceFlag::kFlat)),
            "flat fast-drain");
  mirl::DeviceResult r;  // no drain score, out-of-range levels
  r.outOfRange = 1;
  // 9 is 8 + 1, one bit for each of the two words expected below.
  EXPECT_EQ(r.flagMask(), 9);
  EXPECT_EQ(r.flags(), "insufficient-data level-out-of-range");
}
