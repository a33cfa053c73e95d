/*
 * Checks that storage carried from one device to the next changes no figure. A table of awkward
 * devices goes through the model with shared buffers, once bare and once keeping the series and
 * the sessions, and each answer is compared bit for bit with that of a call that shares nothing.
 * The second test does the same for the kernel that sums session figures into an object handed to
 * it. The order of the table matters: each device runs on whatever the one before it left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "mirl/modelling/device_model.hpp"
#include "mirl/modelling/sessions.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// `dates` and `levels` run in parallel: levels[i] was read at dates[i], in seconds, so both need
// the same length. A missing level is a NaN in its place, never a shorter vector. `what` only
// labels failures.
struct Device {
  const char* what;
  std::vector<double> dates;
  std::vector<double> levels;
};

// Whole-percent drain with a charge, as a fleet has it: `events` events `step` seconds apart.
Device cycling(const char* what, std::size_t events, double step) {
  Device d{what, {}, {}};
  // The running level keeps its fraction and only the stored copy is rounded, so the first drops
  // of 1.3 come out as 95, 94, 92, 91 and no rounding error builds up.
  double level = 95.0;
  for (std::size_t i = 0; i < events; ++i) {
    d.dates.push_back(1000.0 + step * static_cast<double>(i));
    d.levels.push_back(std::round(level));
    // Forty events make a cycle: thirty drops take 39 points and ten rises give 40 back, so each
    // cycle starts one point above the one before it.
    level = i % 40 < 30 ? level - 1.3 : level + 4.0;
  }
  return d;
}

// Shapes that take each of the model's paths, in an order where every device follows one that
// left the workspace holding more, or other, data than it needs.
std::vector<Device> devices() {
  std::vector<Device> out;
  out.push_back(cycling("a long cycling device", 3000, 420.0));
  out.push_back({"out of order, a repeat and a missing level",
                 {7200, 0, 1000, 1000, 3000, 5000},
                 {70, 80, kNaN, 79, 77, 75}});
  out.push_back({"no events", {}, {}});
  out.push_back({"only missing levels", {0, 900}, {kNaN, kNaN}});
  out.push_back({"one event", {50}, {40}});
  // The forecast reads the last buckets, all empty here: the level before them is carried.
  out.push_back({"a long silence before the newest reading",
                 {0, 600, 1200, 1800, 90000},
                 {90, 88, 87, 85, 30}});
  out.push_back({"the newest reading ends a whole bucket", {0, 900, 1800}, {80, 78, 76}});
  // At 0 the lower level comes first and at 3600 the higher one, so whichever way a tie is ordered
  // by level, one of the two pairs has to be swapped.
  out.push_back({"ties taken in level order", {0, 0, 3600, 3600, 7200}, {50, 60, 45, 44, 40}});
  out.push_back({"levels out of range and a missing first level",
                 {0, 1800, 3600, 5400, 7200},
                 {kNaN, 120, 90, -5, 80}});
  Device reversed = cycling("newest first", 500, 300.0);
  // Only the dates are turned round; the levels stay where they are. The first event now carries
  // the newest date, 1000 + 300 * 499 = 150700, and sorting by date has to move the levels along.
  std::reverse(reversed.dates.begin(), reversed.dates.end());
  out.push_back(reversed);
  out.push_back(cycling("a short device after them", 7, 900.0));
  return out;
}

// Comparing bits lets a NaN equal itself, which == never does, and tells 0.0 from -0.0. The two
// overloads compare a figure at its own width, without a conversion in between.
bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Every figure of two results, bit for bit (a NaN as the same NaN).
void expectSameResult(const mirl::DeviceResult& a, const mirl::DeviceResult& b,
                      const std::string& what) {
  // These are EXPECTs, so one run reports all the figures that differ. A field added to the result
  // goes unchecked until it gets a line here.
  EXPECT_EQ(a.events, b.events) << what;
  EXPECT_EQ(a.measuredEvents, b.measuredEvents) << what;
  EXPECT_TRUE(same(a.firstDate, b.firstDate)) << what;
  EXPECT_TRUE(same(a.lastDate, b.lastDate)) << what;
  EXPECT_EQ(a.buckets, b.buckets) << what;
  EXPECT_EQ(a.measuredBuckets, b.measuredBuckets) << what;
  EXPECT_TRUE(same(a.lastLevel, b.lastLevel)) << what;
  EXPECT_TRUE(same(a.drainRate, b.drainRate)) << what;
  EXPECT_TRUE(same(a.hoursToEmpty, b.hoursToEmpty)) << what;
  EXPECT_EQ(a.drainScore, b.drainScore) << what;
  EXPECT_TRUE(same(a.dischargeRatePerHour, b.dischargeRatePerHour)) << what;
  EXPECT_TRUE(same(a.recentDischargeRatePerHour, b.recentDischargeRatePerHour)) << what;
  EXPECT_TRUE(same(a.chargeRatePerHour, b.chargeRatePerHour)) << what;
  EXPECT_TRUE(same(a.cycles, b.cycles)) << what;
  EXPECT_EQ(a.dischargeSessions, b.dischargeSessions) << what;
  EXPECT_TRUE(same(a.dischargeHours, b.dischargeHours)) << what;
  EXPECT_TRUE(same(a.wearPer30Days, b.wearPer30Days)) << what;
  EXPECT_TRUE(same(a.spanRatePerHour, b.spanRatePerHour)) << what;
  EXPECT_EQ(a.spanScore, b.spanScore) << what;
  EXPECT_TRUE(same(a.levelScore, b.levelScore)) << what;
  EXPECT_EQ(a.adjustedScore, b.adjustedScore) << what;
  EXPECT_EQ(a.hasForecast, b.hasForecast) << what;
  EXPECT_TRUE(same(a.forecastDate, b.forecastDate)) << what;
  EXPECT_TRUE(same(a.forecastLevel, b.forecastLevel)) << what;
  EXPECT_TRUE(same(a.predictionScore, b.predictionScore)) << what;
  EXPECT_EQ(a.flagMask(), b.flagMask()) << what;
  EXPECT_EQ(a.outOfOrder, b.outOfOrder) << what;
  EXPECT_EQ(a.duplicates, b.duplicates) << what;
  EXPECT_EQ(a.outOfRange, b.outOfRange) << what;
  EXPECT_EQ(a.missingLevels, b.missingLevels) << what;
}

void expectSameSessions(const std::vector<mirl::Session>& a, const std::vector<mirl::Session>& b,
                        const std::string& what) {
  // The loop indexes both vectors by the size of `a`, so unequal sizes must stop here. The ASSERT
  // leaves only this helper; the calling test goes on to its next device.
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].kind, b[i].kind) << what << " session " << i;
    EXPECT_TRUE(same(a[i].startDate, b[i].startDate)) << what << " session " << i;
    EXPECT_TRUE(same(a[i].endDate, b[i].endDate)) << what << " session " << i;
    EXPECT_TRUE(same(a[i].ratePerHour, b[i].ratePerHour)) << what << " session " << i;
    EXPECT_EQ(a[i].events, b[i].events) << what << " session " << i;
    EXPECT_EQ(a[i].bon, b[i].bon) << what << " session " << i;
    EXPECT_EQ(a[i].qualifies, b[i].qualifies) << what << " session " << i;
  }
}

// One workspace through all devices, with and without the series and the sessions, answers what
// a fresh model call answers; the result never depends on whether the series is kept, and its
// forecast is the last of every window's over the kept series.
TEST(DeviceModelWorkspace, ReusedAcrossDevicesAnswersAsAFreshCall) {
  for (const std::vector<double>& filter :
       {std::vector<double>{1.5, 0.0, -0.5}, std::vector<double>{1.0}}) {
    mirl::DeviceModelOptions options;
    options.filter = filter;
    const auto model = mirl::DeviceModel::initWithOptions(options);
    // Declared outside the device loop on purpose: moved inside, each device would get empty
    // buffers and the test would no longer exercise reuse. Each filter starts with new ones.
    mirl::DeviceModelWorkspace workspace;
    mirl::BucketSeries reusedSeries;
    std::vector<mirl::Session> reusedSessions;
    for (const Device& d : devices()) {
      const std::string what = std::string(d.what) + ", filter of " + std::to_string(filter.size());
      // The model orders its input in place, so each of the three calls gets its own copy; sharing
      // one would hand the later calls data that is already sorted.
      Device fresh = d;
      mirl::BucketSeries series;
      std::vector<mirl::Session> sessions;
      const mirl::DeviceResult expected = model->model(fresh.dates, fresh.levels, &series, &sessions);

      Device bare = d;
      expectSameResult(model->model(bare.dates, bare.levels, workspace), expected, what + ", bare");
      // The levels are not compared this way because some are NaN, and vector equality fails on a
      // NaN even when both sides hold the same one.
      EXPECT_EQ(bare.dates, fresh.dates) << what << ": ordered in place alike";

      Device kept = d;
      expectSameResult(
          model->model(kept.dates, kept.levels, workspace, &reusedSeries, &reusedSessions),
          expected, what + ", series kept");
      // A result without buckets makes no demand on what the reused series holds, so the series is
      // compared only when there is something in it.
      if (expected.buckets > 0) {
        EXPECT_TRUE(same(reusedSeries.from, series.from)) << what;
        EXPECT_EQ(reusedSeries.filled, series.filled) << what;
        EXPECT_EQ(reusedSeries.measured.size(), series.measured.size()) << what;
        const auto all = model->forecastAll(series);
        if (expected.hasForecast) {
          // Guards the calls to back() below, which are undefined on an empty vector.
          ASSERT_FALSE(all.empty()) << what;
          EXPECT_TRUE(same(all.back().first, expected.forecastDate)) << what;
          EXPECT_TRUE(same(all.back().second, expected.forecastLevel)) << what;
        }
      }
      // Outside the bucket check, so a device without events must also clear the sessions that the
      // previous device left.
      expectSameSessions(reusedSessions, sessions, what);
    }
  }
}

// Figures summed into one object device after device equal those of a fresh call, sessions
// included: nothing of the previous device stays behind.
TEST(SessionFiguresInto, ReusedAcrossDevicesAnswersAsAFreshCall) {
  const mirl::SessionOptions options;
  // Shared by all devices, like the workspace above; `expected` is built anew for each.
  mirl::SessionFigures reused;
  for (const Device& d : devices()) {
    std::vector<double> dates;
    std::vector<double> levels;
    for (std::size_t i = 0; i < d.dates.size(); ++i) {
      // The kernel takes measured events in date order: the others are left out.
      if (std::isnan(d.levels[i]) || (!dates.empty() && d.dates[i] < dates.back())) continue;
      dates.push_back(d.dates[i]);
      levels.push_back(d.levels[i]);
    }
    const mirl::SessionFigures expected = mirl::kernel::sessionFigures(dates, levels, options);
    mirl::kernel::sessionFigures(dates, levels, options, nullptr, reused);
    EXPECT_EQ(reused.dischargeSessions, expected.dischargeSessions) << d.what;
    EXPECT_TRUE(same(reused.dischargeRatePerHour, expected.dischargeRatePerHour)) << d.what;
    EXPECT_TRUE(same(reused.recentDischargeRatePerHour, expected.recentDischargeRatePerHour))
        << d.what;
    EXPECT_TRUE(same(reused.chargeRatePerHour, expected.chargeRatePerHour)) << d.what;
    EXPECT_TRUE(same(reused.cycles, expected.cycles)) << d.what;
    EXPECT_TRUE(same(reused.lastLevel, expected.lastLevel)) << d.what;
    EXPECT_TRUE(same(reused.hoursToEmpty, expected.hoursToEmpty)) << d.what;
    EXPECT_TRUE(same(reused.wearPer30Days, expected.wearPer30Days)) << d.what;
    EXPECT_EQ(reused.worsening, expected.worsening) << d.what;
    expectSameSessions(reused.sessions, expected.sessions, d.what);
  }
}

}  // namespace
