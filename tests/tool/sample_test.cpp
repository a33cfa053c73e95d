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
      EXPECT_TRUE(std::isnan(t.dischargeRatePerHour)) << t.device;
      continue;
    }
    EXPECT_GT(t.dischargeRatePerHour, 0.0) << t.device;
    EXPECT_GT(t.chargeRatePerHour, 0.0) << t.device;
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
      EXPECT_THAT(line, testing::EndsWith(",stuck,,,"));
    }
    ++rows;
  }
  EXPECT_EQ(rows, 400U);

  options.jobs = 4;
  const mirl::tool::Sample threaded = mirl::tool::generateSampleWithTruth(options);
  EXPECT_EQ(threaded.events, sample.events);
  EXPECT_EQ(mirl::tool::truthCsv(threaded.truth), csv);
}

}  // namespace
