#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "mirl/modelling/result_schema.hpp"

namespace {

const mirl::ResultColumn& column(std::string_view name) {
  for (const mirl::ResultColumn& c : mirl::scoreColumns()) {
    if (c.name == name) return c;
  }
  ADD_FAILURE() << "no column " << name;
  return mirl::scoreColumns().front();
}

std::string csv(std::string_view name, const mirl::DeviceResult& r) {
  std::string out;
  mirl::appendCsvCell(out, column(name), r);
  return out;
}

std::string json(std::string_view name, const mirl::DeviceResult& r) {
  std::string out;
  mirl::appendJsonValue(out, column(name), r);
  return out;
}

TEST(ResultSchema, EveryColumnIsNamedOnceAndReadsItsOwnField) {
  std::set<std::string_view> names;
  for (const mirl::ResultColumn& c : mirl::scoreColumns()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
    EXPECT_EQ(c.value == nullptr, c.cell == mirl::ResultCell::kDevice) << c.name;
  }
  // A fleet owner's questions first: how fast, how long.
  ASSERT_GE(mirl::scoreColumns().size(), 4U);
  EXPECT_EQ(mirl::scoreColumns()[1].name, "dischargeRatePerHour");
  EXPECT_EQ(mirl::scoreColumns()[3].name, "hoursToEmpty");
  EXPECT_FALSE(column("drainRatePerHour").inCsv) << "it repeats the discharge rate";

  mirl::DeviceResult r;
  r.dischargeRatePerHour = 3.25;
  r.recentDischargeRatePerHour = 4.5;
  r.drainRate = -3.25f;
  r.hoursToEmpty = 12.345;
  r.fleetPercentile = 100.0 * 2.0 / 3.0;
  r.cycles = 1.005;
  r.wearPer30Days = 0.75;
  r.chargeRatePerHour = 30.0;
  r.spanRatePerHour = -0.5f;
  r.spanScore = 101;
  r.drainScore = 93;
  r.events = 7;
  r.firstDate = 900.0;
  struct Case {
    const char* name;
    const char* csv;
    const char* json;
  };
  const Case cases[] = {
      {"dischargeRatePerHour", "3.25", "3.25"},
      {"recentDischargeRatePerHour", "4.5", "4.5"},
      {"drainRatePerHour", "-3.25", "-3.25"},
      {"hoursToEmpty", "12.35", "12.35"},
      {"fleetPercentile", "66.67", "66.67"},
      {"wearPer30Days", "0.75", "0.75"},
      {"chargeRatePerHour", "30", "30"},
      {"spanRatePerHour", "-0.5", "-0.5"},
      {"spanBON", "101", "101"},
      {"drainBON", "93", "93"},
      {"adjustedBON", "NA", "null"},
      {"events", "7", "7"},
      {"firstDate", "2001-01-01 00:15:00 +0000", "\"2001-01-01 00:15:00 +0000\""},
      {"lastDate", "NA", "null"},  // no event (in the window): no date, not 2001-01-01
      {"lastLevel", "NA", "null"},
  };
  r.lastDate = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : cases) {
    EXPECT_EQ(csv(c.name, r), c.csv) << c.name;
    EXPECT_EQ(json(c.name, r), c.json) << c.name;
  }
  EXPECT_EQ(csv("cycles", r).substr(0, 3), "1.0") << "a hundredth";
}

}  // namespace
