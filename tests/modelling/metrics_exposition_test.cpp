/*
 * Tests writing model results as metrics text in the Prometheus and OpenMetrics formats. Column
 * names become metric families, device names become escaped label values, and each figure becomes
 * a sample line unless it is missing. The tests take these steps one by one, then check a whole
 * text for two devices, one with figures and one without, and finally the refusal of columns whose
 * length does not match the devices.
 */
#include "mirl/modelling/metrics_exposition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "mirl/core/failure.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sample lines of `text` that start with `name` followed by its labels.
std::vector<std::string> samples(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    // Each line, the last included, is expected to end in a newline; the next search starts one
    // past it.
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // The brace ends the name, so asking for one family does not also return a longer name that
    // starts the same way. It also passes over the # lines.
    if (line.starts_with(name + "{")) out.push_back(line);
    start = end + 1;
  }
  return out;
}

TEST(MetricsExposition, FamilyNamesFollowTheColumnsAndTheFormatsUnits) {
  using mirl::ResultCell;
  // The cell type decides as much as the name: hours turn into a time in seconds, a date into a
  // timestamp, and device and text cells have no family at all. Capitals in a row stay one word,
  // so drainBON gives drain_bon, and a digit starts no new word, so Per30Days gives per30days.
  struct Case {
    const char* column;
    ResultCell cell;
    const char* family;
  };
  const Case cases[] = {
      {"dischargeRatePerHour", ResultCell::kRate, "mirl_discharge_rate_per_hour"},
      {"drainBON", ResultCell::kScore, "mirl_drain_bon"},
      {"fleetPercentile", ResultCell::kHundredths, "mirl_fleet_percentile"},
      {"hoursToEmpty", ResultCell::kHours, "mirl_time_to_empty_seconds"},
      {"hoursToFull", ResultCell::kHours, "mirl_time_to_full_seconds"},
      {"wearPer30Days", ResultCell::kRate, "mirl_wear_per30days"},
      {"lastDate", ResultCell::kDate, "mirl_last_event_timestamp_seconds"},
      {"events", ResultCell::kCount, "mirl_events"},
      {"BONScore", ResultCell::kScore, "mirl_bon_score"},
      {"flags", ResultCell::kFlags, "mirl_flag"},
      {"device", ResultCell::kDevice, ""},
      {"curve", ResultCell::kText, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mirl::metricFamilyName(c.column, c.cell), c.family);

  // Every family of the score table is a valid metric name, once, and none takes a suffix the
  // formats keep for other types.
  std::set<std::string> names;
  for (const mirl::ResultColumn& c : mirl::scoreColumns()) {
    const std::string name = mirl::metricFamilyName(c.name, c.cell);
    // An empty name means the column is not exported, and several columns may share it, so it must
    // not reach the uniqueness check.
    if (name.empty()) continue;
    EXPECT_TRUE(names.insert(name).second) << name << " twice";
    // Narrower than the formats, which also allow capitals and colons.
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos)
        << name;
    for (const char* reserved : {"_total", "_created", "_count", "_sum", "_bucket", "_info"})
      EXPECT_FALSE(name.ends_with(reserved)) << name;
  }
}

TEST(MetricsExposition, LabelValuesSurviveAnyName) {
  // Only the backslash, the double quote and the newline are escaped. Bytes that are not valid
  // UTF-8 become one replacement character each, so a surrogate of three bytes gives three. The
  // case with a NUL passes its length, since a string built from a bare literal would end at the
  // NUL.
  struct Case {
    std::string name;
    std::string label;
  };
  const Case cases[] = {
      {"plain-1", "plain-1"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dev\\", "C:\\\\dev\\\\"},
      {"two\nlines", "two\\nlines"},
      {"tab\tand\rcr", "tab\tand\rcr"},  // the formats have no escapes for these: kept as they are
      {"電池 🔋", "電池 🔋"},
      {"bad\xff!", "bad\xEF\xBF\xBD!"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},                // a truncated sequence
      {"over\xC0\xAF", "over\xEF\xBF\xBD\xEF\xBF\xBD"},                // an overlong slash
      {"sur\xED\xA0\x80", "sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {std::string("nul\0x", 5), std::string("nul\0x", 5)},
  };
  for (const Case& c : cases) {
    std::string out;
    mirl::appendLabelValue(out, c.name);
    EXPECT_EQ(out, c.label) << c.name;
  }
}

TEST(MetricsExposition, WritesEveryFigureAndLeavesOutTheMissing) {
  mirl::DeviceResult full;
  full.events = 5;
  full.dischargeRatePerHour = 2.5f;
  // Written in seconds: 12.345 * 3600 = 44442.
  full.hoursToEmpty = 12.345;
  full.drainScore = 93;
  // Written as Unix time: the reference date is 978307200 s after the Unix epoch, and a day more
  // gives 978393600.
  full.lastDate = 86400.0;  // 2001-01-02 00:00:00 UTC
  full.firstDate = 0.0;
  full.fastDrain = true;
  mirl::DeviceResult none;  // no events: no dates, no rates, the invalid score
  none.dischargeRatePerHour = kNaN;
  none.hoursToEmpty = kNaN;
  none.drainScore = mirl::kInvalidBONScore;
  // Results and devices are paired by position, so `full` belongs to the first name, whose quote
  // also tests the escaping.
  const std::vector<mirl::DeviceResult> results = {full, none};
  const std::vector<std::string_view> devices = {"a\"1", "b"};

  const std::string text =
      mirl::scoreExposition(mirl::ExpositionFormat::kPrometheus, results, devices);
  // Searches the whole text, help lines included, so a missing figure must drop its line rather
  // than print as NaN.
  EXPECT_EQ(text.find("NaN"), std::string::npos);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(text.find("# EOF"), std::string::npos);
  EXPECT_EQ(text.find("# UNIT"), std::string::npos) << "0.0.4 has no UNIT line";
  EXPECT_NE(text.find("# HELP mirl_discharge_rate_per_hour Level points lost per hour"),
            std::string::npos);
  EXPECT_NE(text.find("# TYPE mirl_discharge_rate_per_hour gauge\n"), std::string::npos);
  // Comparing the whole list also proves that device b has no line in this family.
  EXPECT_EQ(samples(text, "mirl_discharge_rate_per_hour"),
            std::vector<std::string>{"mirl_discharge_rate_per_hour{device=\"a\\\"1\"} 2.5"});
  EXPECT_EQ(samples(text, "mirl_time_to_empty_seconds"),
            std::vector<std::string>{"mirl_time_to_empty_seconds{device=\"a\\\"1\"} 44442"});
  EXPECT_EQ(samples(text, "mirl_drain_bon"),
            std::vector<std::string>{"mirl_drain_bon{device=\"a\\\"1\"} 93"});
  EXPECT_EQ(
      samples(text, "mirl_last_event_timestamp_seconds"),
      std::vector<std::string>{"mirl_last_event_timestamp_seconds{device=\"a\\\"1\"} 978393600"});
  // Counts are never missing: the device without events has its 0.
  EXPECT_EQ(samples(text, "mirl_events").size(), 2U);
  // Every flag word of every device, 0 or 1, the device first.
  const std::vector<std::string> flags = samples(text, "mirl_flag");
  // The count proves that flags which are off are written too, for the device without events as
  // well.
  ASSERT_EQ(flags.size(), 2 * std::size(mirl::kDeviceFlagNames));
  EXPECT_NE(
      std::find(flags.begin(), flags.end(), "mirl_flag{device=\"a\\\"1\",flag=\"fast-drain\"} 1"),
      flags.end());
  EXPECT_NE(std::find(flags.begin(), flags.end(), "mirl_flag{device=\"b\",flag=\"fast-drain\"} 0"),
            flags.end());
  // The JSON-only columns stay out, as from every form a fleet owner reads.
  EXPECT_EQ(text.find("mirl_drain_rate_per_hour"), std::string::npos);

  const std::string open =
      mirl::scoreExposition(mirl::ExpositionFormat::kOpenMetrics, results, devices);
  // OpenMetrics requires this closing line, and nothing may follow it.
  EXPECT_TRUE(open.ends_with("\n# EOF\n"));
  EXPECT_NE(open.find("# TYPE mirl_last_event_timestamp_seconds gauge\n"
                      "# UNIT mirl_last_event_timestamp_seconds seconds\n"),
            std::string::npos);
  EXPECT_NE(open.find("# UNIT mirl_time_to_empty_seconds seconds\n"), std::string::npos);
}

TEST(MetricsExposition, RefusesColumnsOfTheWrongLength) {
  const std::vector<std::string_view> devices = {"a", "b"};
  const double values[] = {1.0};
  const mirl::ExpositionColumn columns[] = {
      {{"events", mirl::ResultCell::kCount, true, "int64", "Events.", {}}, values}};
  std::string out;
  try {
    mirl::appendExposition(out, mirl::ExpositionFormat::kPrometheus, devices, columns);
    ADD_FAILURE() << "no failure";
  } catch (const mirl::InvalidArgument& f) {
    // Caught by hand rather than with EXPECT_THROW so that the full reason can be compared, with
    // the column and both counts in it.
    EXPECT_EQ(std::string(f.reason()),
              "the exposition needs one value per device in the column events, not 1 for 2 "
              "devices");
  }
  // The same mismatch through the score table: one result for two devices.
  const std::vector<mirl::DeviceResult> one(1);
  EXPECT_THROW(mirl::scoreExposition(mirl::ExpositionFormat::kPrometheus, one, devices),
               mirl::InvalidArgument);
}

}  // namespace
