/*
 * Exercises the generator of synthetic battery logs by calling it in-process. A run yields two
 * things that belong together: the event log as CSV text, and a truth table with the kind and
 * rates of the devices in it. The tests check the truth for plausible ranges, then parse the log
 * and match its rows back to the truth through the number in the device name. Seeds are fixed and
 * devices number in the hundreds, so that the mix of kinds is repeatable and broad enough to
 * count. Repeated runs change one option, such as the job count, and compare the results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "errors.hpp"
#include "sample.hpp"

namespace {

using mirl::tool::SampleKind;

TEST(ToolSample, RefusesDaysThatWouldNeverEnd) {
  // NaN needs a case of its own: an ordered comparison with it is false, so a test for negative
  // values alone would let it through. The failure line is reached only when nothing was thrown,
  // and it is non-fatal, so the remaining values are still tried.
  for (const double days :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1.0}) {
    mirl::tool::SampleOptions options;
    options.days = days;
    try {
      mirl::tool::generateSample(options);
      ADD_FAILURE() << "days " << days << " accepted";
    } catch (const mirl::tool::ToolError& error) {
      EXPECT_EQ(error.status(), mirl::tool::ExitStatus::kUsage);
      EXPECT_THAT(error.what(), testing::HasSubstr("--days to be a finite number of days"));
    }
  }
}

TEST(ToolSample, TruthNamesEveryDeviceAndMixesEveryKind) {
  mirl::tool::SampleOptions options;
  options.devices = 400;
  options.days = 10;
  options.seed = 7;
  const mirl::tool::Sample sample = mirl::tool::generateSampleWithTruth(options);
  ASSERT_EQ(sample.truth.size(), 400U);
  std::set<SampleKind> kinds;
  for (const auto& t : sample.truth) {
    kinds.insert(t.kind);
    if (t.kind == SampleKind::kStuck) {
      // A stuck device has no rate, which the truth marks with NaN. The loop moves on because NaN
      // would fail the greater-than checks below.
      EXPECT_TRUE(std::isnan(t.dischargeRatePerHour)) << t.device;
      continue;
    }
    EXPECT_GT(t.dischargeRatePerHour, 0.0) << t.device;
    EXPECT_GT(t.chargeRatePerHour, 0.0) << t.device;
    // Two booleans are compared, so the rule holds both ways: a worn device must show wear, and a
    // device of another kind must not.
    EXPECT_EQ(t.wearPer30Days > 0.0, t.kind == SampleKind::kWorn) << t.device;
    if (t.kind == SampleKind::kDefective) {
      EXPECT_GT(t.dischargeRatePerHour, 10.0) << t.device;
    }
    if (t.kind == SampleKind::kSlow) {
      EXPECT_LT(t.dischargeRatePerHour, 2.0) << t.device;
    }
  }
  EXPECT_EQ(kinds.size(), 5U) << "normal, worn, defective, stuck and slow devices";
  EXPECT_EQ(sample.events, mirl::tool::generateSample(options)) << "the events alone, the same";

  const std::string csv = mirl::tool::truthCsv(sample.truth);
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "device,kind,dischargeRatePerHour,chargeRatePerHour,wearPer30Days");
  std::size_t rows = 0;
  while (std::getline(in, line)) {
    EXPECT_THAT(line, testing::StartsWith(sample.truth[rows].device + ","));
    if (sample.truth[rows].kind == SampleKind::kStuck) {
      // After the kind come both rates and the wear, all three left empty for a stuck device.
      EXPECT_THAT(line, testing::EndsWith(",stuck,,,"));
    }
    ++rows;
  }
  EXPECT_EQ(rows, 400U);

  // The seed stays the same, so only the job count differs; events and truth must not depend on
  // how the work is shared out.
  options.jobs = 4;
  const mirl::tool::Sample threaded = mirl::tool::generateSampleWithTruth(options);
  EXPECT_EQ(threaded.events, sample.events);
  EXPECT_EQ(mirl::tool::truthCsv(threaded.truth), csv);
}

}  // namespace

namespace {

struct Row {
  std::string device;
  std::string date;
  double level = 0.0;
  std::string state;
};

// Skips the header, then splits at plain commas, so quoted fields are not understood. A level that
// is no number makes std::stod throw, which fails the calling test.
std::vector<Row> rowsOf(const std::string& csv) {
  std::vector<Row> rows;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    Row row;
    std::istringstream fields(line);
    std::string level;
    std::getline(fields, row.device, ',');
    std::getline(fields, row.date, ',');
    std::getline(fields, level, ',');
    std::getline(fields, row.state, ',');
    row.level = std::stod(level);
    rows.push_back(row);
  }
  return rows;
}

TEST(ToolSample, RealisticKindsBehaveAsTheirTruthSays) {
  mirl::tool::SampleOptions options;
  options.devices = 300;
  options.days = 10;
  options.seed = 3;
  options.kinds = mirl::tool::realisticKinds();
  options.stateColumn = true;
  const mirl::tool::Sample sample = mirl::tool::generateSampleWithTruth(options);
  EXPECT_THAT(sample.events, testing::StartsWith("device,creationDate,batteryLevel,state\n"));
  const std::vector<Row> rows = rowsOf(sample.events);
  std::set<SampleKind> kinds;
  std::size_t rebounds = 0;
  for (std::size_t d = 0; d < sample.truth.size(); ++d) {
    const auto& t = sample.truth[d];
    kinds.insert(t.kind);
    if (t.kind == SampleKind::kFailing) {
      EXPECT_GT(t.dischargeRatePerHour, 100.0) << t.device;
      EXPECT_EQ(t.wearPer30Days, 0.0) << t.device;
    }
  }
  EXPECT_EQ(kinds.size(), 8U) << "every kind in the realistic mix";
  std::size_t perDevice[300] = {};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    EXPECT_THAT(row.state, testing::AnyOf("discharging", "charging", "full")) << row.device;
    // For device-12 the text after seven characters is 12, giving index 11. A number of 0 would
    // wrap to a huge unsigned value, which the next check stops before it indexes the array.
    const std::size_t d = std::stoul(row.device.substr(7)) - 1;
    ASSERT_LT(d, 300U);
    ++perDevice[d];
    if (i == 0 || rows[i - 1].device != row.device) continue;
    const Row& before = rows[i - 1];
    // A rise between two readings on battery is a rebound; only the rebounding kind has them.
    if (before.state == "discharging" && row.state == "discharging" && row.level > before.level) {
      EXPECT_EQ(sample.truth[d].kind, SampleKind::kRebounding) << row.device << " " << row.date;
      EXPECT_LE(row.level - before.level, 3.0) << row.device << " " << row.date;
      ++rebounds;
    }
  }
  EXPECT_GT(rebounds, 10U);
  // On-change logs hold far fewer rows than the devices that read every few minutes.
  std::size_t onChange = 0, normal = 0, onChangeDevices = 0, normalDevices = 0;
  for (std::size_t d = 0; d < 300; ++d) {
    // The comma operator keeps both updates under the one condition, so rows and devices are
    // counted together.
    if (sample.truth[d].kind == SampleKind::kOnChange) onChange += perDevice[d], ++onChangeDevices;
    if (sample.truth[d].kind == SampleKind::kNormal) normal += perDevice[d], ++normalDevices;
  }
  ASSERT_GT(onChangeDevices, 0U);
  ASSERT_GT(normalDevices, 0U);
  // Compares mean rows per device in whole numbers: if on-change devices average 40 rows, the
  // normal ones must average more than 200.
  EXPECT_LT(onChange * 5 / onChangeDevices, normal / normalDevices);

  options.stateColumn = false;
  const mirl::tool::Sample plain = mirl::tool::generateSampleWithTruth(options);
  EXPECT_EQ(mirl::tool::truthCsv(plain.truth), mirl::tool::truthCsv(sample.truth))
      << "the state column changes no reading";
  options.kinds = mirl::tool::parseSampleKinds("failing");
  for (const auto& t : mirl::tool::generateSampleWithTruth(options).truth) {
    EXPECT_EQ(t.kind, SampleKind::kFailing) << t.device;
  }
}

TEST(ToolSample, KindsListsRefuseWordsThatAreNoKind) {
  EXPECT_EQ(mirl::tool::parseSampleKinds("all").size(), 8U);
  // A repeated word counts once, so three words give two kinds.
  EXPECT_EQ(mirl::tool::parseSampleKinds("on-change,slow,slow").size(), 2U);
  for (const char* text : {"", "normal,", "failed", "normal,,worn"}) {
    try {
      mirl::tool::parseSampleKinds(text);
      ADD_FAILURE() << "'" << text << "' accepted";
    } catch (const mirl::tool::ToolError& error) {
      EXPECT_EQ(error.status(), mirl::tool::ExitStatus::kUsage);
      EXPECT_THAT(error.what(), testing::HasSubstr("is no kind")) << text;
    }
  }
}

}  // namespace
