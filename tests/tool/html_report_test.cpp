/*
 * Checks the HTML report from two sides: pages rendered from reports filled by hand, and reports
 * that htmlReportFor derives from small modelled fleets. A rendered page is read back by cutting
 * the JSON out of its script element and parsing it, so the assertions look at data instead of
 * markup. The fleet tests build a fleet, run modelFleet, then pass the same fleet, results and
 * model to htmlReportFor and compare its columns, order and device details with what the model
 * returned.
 */
#include "html_report.hpp"
#include "mirl/modelling/fleet_model.hpp"
#include "mirl/modelling/result_schema.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using mirl::tool::HtmlColumn;
using mirl::tool::HtmlColumnKind;
using mirl::tool::HtmlReport;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The JSON text the page carries, between its script tags.
std::string embeddedData(const std::string& page) {
  // The cut ends at the first closing script tag after this one, just as a browser's would, so a
  // name that got such a tag through unescaped would leave broken JSON for the parser. The tag is
  // matched character for character, so a change to its attributes must be made here too.
  const std::string open = "<script type=\"application/json\" id=\"mirl-data\">";
  const std::size_t start = page.find(open);
  EXPECT_NE(start, std::string::npos);
  const std::size_t from = start + open.size();
  return page.substr(from, page.find("</script>", from) - from);
}

// The smallest report the tests need: the device column sits at index 0, so columns a test appends
// start at index 1. In a column, number cells come third and text cells fourth; the kind tells
// which of the two is filled.
HtmlReport namedDevices(const std::vector<std::string>& names) {
  HtmlReport report;
  report.title = "fleet";
  report.devices = names;
  report.columns.push_back({"device", HtmlColumnKind::kText, {}, names, {}});
  return report;
}

TEST(HtmlReport, NamesTravelAsTextThatCannotEndTheScriptAndIsValidUtf8) {
  // Bad UTF-8 is replaced byte by byte, not sequence by sequence: each offending byte becomes one
  // U+FFFD (EF BF BD), so the surrogate's three bytes give three of them and the cut sequence's
  // two bytes give two. Valid text, control characters included, must come back unchanged.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"<script>alert(1)</script>", "<script>alert(1)</script>"},
      {"</script><img src=x onerror=alert(1)>", "</script><img src=x onerror=alert(1)>"},
      {"<!-- a comment", "<!-- a comment"},
      {"\"quoted\" & 'single' \\ back", "\"quoted\" & 'single' \\ back"},
      {"tab\tnew\nline\x01", "tab\tnew\nline\x01"},
      {"€ 電池 🔋", "€ 電池 🔋"},
      {"bad\xff", "bad\xEF\xBF\xBD"},                                            // not a UTF-8 byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // an overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},  // a sequence cut short
  };
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  HtmlReport report = namedDevices(names);
  report.title = "</title><script>alert(1)</script>";
  const std::string page = mirl::tool::renderHtmlReport(report);
  const std::string data = embeddedData(page);
  // Without angle brackets in the data no name can close the script element or open a comment in
  // it. The comparisons below still expect the brackets after parsing, so they have to travel as
  // JSON escapes, not be dropped.
  EXPECT_EQ(data.find('<'), std::string::npos);
  EXPECT_EQ(data.find('>'), std::string::npos);
  const auto json = nlohmann::json::parse(data);  // throws on anything but valid UTF-8 JSON
  // Stops the test here on a wrong count, since the loop indexes both arrays.
  ASSERT_EQ(json["devices"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(json["devices"][i], cases[i].shown) << i;
    EXPECT_EQ(json["columns"][0]["cells"][i], cases[i].shown) << i;
  }
  // The title goes to two places with different escaping: the JSON gives it back as it was, while
  // the title element holds it with HTML entities.
  EXPECT_EQ(json["title"], report.title);
  EXPECT_NE(page.find("<title>&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;</title>"),
            std::string::npos);
}

TEST(HtmlReport, OneSelfContainedPageThatFetchesNothing) {
  const std::string page = mirl::tool::renderHtmlReport(namedDevices({"a", "b"}));
  // rfind from position 0 can match only at the start, so this asks whether the page begins with
  // the doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0U);
  for (const char* placeholder : {"@TITLE@", "@STYLE@", "@DATA@", "@SCRIPT@"})
    EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
  EXPECT_NE(page.find("JSON.parse(document.getElementById('mirl-data').textContent)"),
            std::string::npos);
  EXPECT_NE(page.find("--discharge:"), std::string::npos);
  // The only URL is the SVG namespace, which names and never fetches.
  std::size_t at = 0;
  while ((at = page.find("://", at)) != std::string::npos) {
    // Steps back 4 to take in the scheme; the 27 characters include the closing quote, so a longer
    // address with the same beginning would fail.
    EXPECT_EQ(page.substr(at - 4, 27), "http://www.w3.org/2000/svg'") << at;
    at += 3;
  }
  // The device names are just "a" and "b", so a hit here comes from the page's own markup, style
  // or script.
  for (const char* fetching : {" src=", "@import", "url(", "fetch(", "XMLHttpRequest"})
    EXPECT_EQ(page.find(fetching), std::string::npos) << fetching;
  // The content policy has the browser itself refuse loads that no other directive allows, beyond
  // the text search above.
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
}

TEST(HtmlReport, NumbersAndDetailsAreCompactAndExact) {
  HtmlReport report = namedDevices({"a"});
  // JSON has no NaN, so a missing date, cell or forecast level has to arrive as null.
  report.firstDate = kNaN;
  // Compared for equality after parsing, so the number must be written with enough digits to read
  // back as the same double.
  report.columns.push_back({"rate", HtmlColumnKind::kNumber, {-0.1538462}, {}, {}});
  report.columns.push_back({"missing", HtmlColumnKind::kNumber, {kNaN}, {}, {}});
  mirl::tool::HtmlDeviceDetail detail;
  detail.seriesFrom = 1000.0;
  detail.seriesPeriod = 900.0;
  // Written as steps from the date before: 1600 - 1000 = 600, then 2650.5 - 1600 = 1050.5, with 0
  // for the first. Offsets from the start would give 1650.5 for the last.
  detail.eventDates = {1000.0, 1600.0, 2650.5};
  detail.eventLevels = {80.0, 79.0, 77.25};
  detail.seriesLevels = {80.0, 80.0};
  // Becomes a string with one character per entry, 1 for measured and 0 for not: "10".
  detail.seriesMeasured = {true, false};
  // -5.5 is exact in binary, so the float rate equals the double read from the JSON.
  detail.sessions.push_back({.kind = mirl::SessionKind::kDischarge, .startDate = 1000.0,
                             .endDate = 2650.5, .startLevel = 80.0, .endLevel = 77.25,
                             .hours = 0.5, .events = 3, .ratePerHour = -5.5f, .bon = 42,
                             .offline = false, .qualifies = true});
  // The opposite of the session above in each flag: offline, not qualifying (so "counted" is
  // false), and with the invalid score, which must arrive as null and not as a number.
  detail.sessions.push_back({.kind = mirl::SessionKind::kCharge, .startDate = 2650.5,
                             .endDate = 2800.0, .startLevel = 77.25, .endLevel = 90.0,
                             .hours = 0.04, .events = 2, .ratePerHour = 300.0f,
                             .bon = mirl::kInvalidBONScore, .offline = true, .qualifies = false});
  detail.forecastDates = {2800.0};
  detail.forecastLevels = {kNaN};
  report.details.push_back(detail);
  const auto json = nlohmann::json::parse(embeddedData(mirl::tool::renderHtmlReport(report)));
  EXPECT_TRUE(json["firstDate"].is_null());
  EXPECT_EQ(json["columns"][1]["cells"][0], -0.1538462);
  EXPECT_TRUE(json["columns"][2]["cells"][0].is_null());
  const auto& d = json["details"][0];
  EXPECT_EQ(d["events"][0], nlohmann::json::array({0, 600, 1050.5}));  // steps
  EXPECT_EQ(d["events"][1], nlohmann::json::array({80, 79, 77.25}));
  EXPECT_EQ(d["measured"], "10");
  EXPECT_EQ(d["sessions"][0]["kind"], "discharge");
  EXPECT_EQ(d["sessions"][0]["ratePerHour"], -5.5);
  EXPECT_EQ(d["sessions"][0]["events"], 3);
  EXPECT_EQ(d["sessions"][0]["bon"], 42);
  EXPECT_EQ(d["sessions"][0]["counted"], true);
  EXPECT_EQ(d["sessions"][1]["counted"], false);
  EXPECT_EQ(d["sessions"][1]["kind"], "charge");
  // The sessions table's columns are the schema's, the device's aside.
  std::vector<std::string> names;
  for (const auto& c : json["sessionColumns"]) names.push_back(c["name"]);
  // front() and back() below need at least one name.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "kind");
  EXPECT_EQ(names.back(), "decidedBy");
  EXPECT_EQ(names.size() + 1, mirl::sessionColumns().size());
  EXPECT_EQ(d["sessions"][1]["offline"], true);
  EXPECT_TRUE(d["sessions"][1]["bon"].is_null());
  EXPECT_TRUE(d["forecast"][1][0].is_null());
}

TEST(HtmlReport, WorstOrderPutsMissingLastEitherWayAndKeepsTiesInDeviceOrder) {
  HtmlReport report = namedDevices({"a", "b", "c", "d", "e"});
  report.columns.push_back(
      {"rate", HtmlColumnKind::kNumber, {-1.0, kNaN, -3.0, -1.0, -1.0}, {}, {}});
  report.columns.push_back({"hours", HtmlColumnKind::kNumber, {5.0, 1.0, 9.0, 2.0, 5.0}, {}, {}});
  // In the first case device 2 leads with -3; the three at -1 are split by hours, so 3 (2 hours)
  // precedes 0 and 4, which tie at 5 and keep device order. Device 1 has no rate and stays last in
  // both directions, although its hours are the fewest. A key naming no column leaves the device
  // order as it is.
  const struct {
    std::vector<mirl::tool::HtmlSortKey> keys;
    std::vector<std::size_t> order;
  } cases[] = {
      {{{"rate", true}, {"hours", true}}, {2, 3, 0, 4, 1}},
      {{{"rate", false}, {"hours", true}}, {3, 0, 4, 2, 1}},
      {{{"hours", false}}, {2, 0, 4, 3, 1}},
      {{{"device", false}}, {4, 3, 2, 1, 0}},
      {{{"no such column", true}}, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    report.worstFirst = c.keys;
    EXPECT_EQ(mirl::tool::worstOrder(report), c.order) << c.keys.front().column;
  }
}

TEST(HtmlReport, ForAFleetCarriesScoresColumnsAndTheWorstDevicesDetail) {
  // Three devices: a slow drain, a fast drain, one event only.
  const std::vector<std::vector<std::pair<double, double>>> events = {
      {{0, 90}, {3600, 89}, {7200, 88}, {10800, 87}},
      {{0, 90}, {3600, 80}, {5400, 76}, {7200, 70}, {10800, 60}},
      {{0, 50}},
  };
  mirl::FleetBuilder builder;
  const char* const names3[] = {"slow", "fast", "lonely"};
  // Devices are numbered in this order, so index 0 is slow, 1 is fast and 2 is lonely in the
  // results, the column cells and the flags below.
  for (std::size_t d = 0; d < events.size(); ++d) {
    for (const auto& [date, level] : events[d]) builder.append(names3[d], date, level);
  }
  mirl::Fleet fleet = builder.build();
  const auto model = mirl::DeviceModel::initWithOptions({});
  const auto results = mirl::modelFleet(fleet, *model, {.jobs = 1});
  // Asks for the details of two devices out of three, so one must be left out.
  const HtmlReport report = mirl::tool::htmlReportFor(fleet, results, *model, "t", 2);

  // The columns are the ones `mirl score` writes, in its order, each cell what its CSV cell
  // reads back as.
  std::vector<std::string> names;
  for (const HtmlColumn& column : report.columns) names.push_back(column.name);
  std::vector<std::string> csv;
  for (const mirl::ResultColumn& column : mirl::scoreColumns())
    if (column.inCsv) csv.emplace_back(column.name);
  EXPECT_EQ(names, csv);
  // The name must be one of the report's columns, since the iterator is dereferenced directly.
  const auto named = [&](const std::string& name) -> const HtmlColumn& {
    return *std::find_if(report.columns.begin(), report.columns.end(),
                         [&](const HtmlColumn& c) { return c.name == name; });
  };
  const HtmlColumn& hours = named("hoursToEmpty");
  // The CSV holds hours to two decimals, so the cell equals the model's figure rounded to
  // hundredths, not the full value.
  EXPECT_DOUBLE_EQ(hours.numbers[1], std::round(results[1].hoursToEmpty * 100) / 100);
  EXPECT_TRUE(std::isnan(hours.numbers[2]));  // "NA"
  EXPECT_EQ(named("device").texts, fleet.deviceNames());
  EXPECT_EQ(named("events").numbers, (std::vector<double>{4, 5, 1}));
  // Dates count seconds from the start of 2001 in UTC, so an event at 0 prints as that instant.
  EXPECT_EQ(named("firstDate").texts[1], "2001-01-01 00:00:00 +0000");
  EXPECT_EQ(named("flags").texts[2], "insufficient-data");
  // Each column says what its cells hold, so the page rounds rates and hours for reading only.
  EXPECT_EQ(named("dischargeRatePerHour").cell, "rate");
  EXPECT_EQ(hours.cell, "hours");
  EXPECT_EQ(named("device").cell, "device");
  // The page counts the devices by what they do now, and takes each median over those it
  // applies to: the state, time to full and health columns by name.
  EXPECT_EQ(report.stateColumn, "state");
  // One event is too few to tell a direction, so the third device's state is unknown.
  EXPECT_EQ(named(report.stateColumn).texts,
            (std::vector<std::string>{"discharging", "discharging", "unknown"}));
  EXPECT_EQ(report.hoursToFullColumn, "hoursToFull");
  EXPECT_EQ(report.healthColumn, "healthPercent");
  const nlohmann::json page =
      nlohmann::json::parse(embeddedData(mirl::tool::renderHtmlReport(report)));
  EXPECT_EQ(page["stateColumn"], "state");
  EXPECT_EQ(page["columns"][1]["cell"], "rate");

  // The sum over the devices: 4 + 5 + 1.
  EXPECT_EQ(report.events, 10U);
  EXPECT_EQ(report.firstDate, 0.0);
  EXPECT_EQ(report.lastDate, 10800.0);
  // Worst first: the fastest discharge, then the least time to empty.
  ASSERT_EQ(report.worstFirst.size(), 2U);
  EXPECT_EQ(report.worstFirst[0].column, "dischargeRatePerHour");
  EXPECT_FALSE(report.worstFirst[0].ascending);
  EXPECT_EQ(report.worstFirst[1].column, "hoursToEmpty");
  EXPECT_TRUE(report.worstFirst[1].ascending);
  EXPECT_EQ(report.rateColumn, "dischargeRatePerHour");
  // Fast loses 30 points in three hours, slow only 3, so device 1 leads device 0. Lonely, flagged
  // for insufficient data, comes last.
  EXPECT_EQ(mirl::tool::worstOrder(report), (std::vector<std::size_t>{1, 0, 2}));
  EXPECT_EQ(report.flags[2], std::vector<std::string>{"insufficient-data"});
  // Every flag is named, so the page counts the ones no device has too.
  EXPECT_NE(std::find(report.flagNames.begin(), report.flagNames.end(), "worsening"),
            report.flagNames.end());
  EXPECT_EQ(report.flagNames.size(), std::size(mirl::kDeviceFlagNames));

  ASSERT_EQ(report.details.size(), 2U);
  // Details follow the worst-first order, while `device` holds the index in the fleet: the first
  // entry is device 1.
  EXPECT_EQ(report.details[0].device, 1U);
  EXPECT_EQ(report.details[1].device, 0U);
  const auto& fast = report.details[0];
  EXPECT_EQ(fast.eventDates, (std::vector<double>{0, 3600, 5400, 7200, 10800}));
  EXPECT_EQ(fast.eventLevels, (std::vector<double>{90, 80, 76, 70, 60}));
  // Levels and measured marks run in parallel, one pair for each bucket of the model's series.
  EXPECT_EQ(fast.seriesLevels.size(), fast.seriesMeasured.size());
  EXPECT_EQ(fast.seriesLevels.size(), results[1].buckets);
  // One forecast point if the model has a forecast, otherwise none.
  EXPECT_EQ(fast.forecastDates.size(), results[1].hasForecast ? 1U : 0U);
  // Its one discharge, as the model hands it out.
  ASSERT_EQ(fast.sessions.size(), 1U);
  const mirl::Session& s = fast.sessions[0];
  EXPECT_EQ(s.kind, mirl::SessionKind::kDischarge);
  EXPECT_EQ(s.startDate, 0.0);
  EXPECT_EQ(s.endDate, 10800.0);
  EXPECT_EQ(s.startLevel, 90.0);
  EXPECT_EQ(s.endLevel, 60.0);
  EXPECT_DOUBLE_EQ(s.hours, 3.0);
  // 90 to 60 over 10800 seconds is 30 points in 3 hours. A session's rate carries its sign, -10
  // for a drain, while the device's dischargeRatePerHour, checked last, gives the same drain as a
  // positive 10.
  EXPECT_NEAR(s.ratePerHour, -10.0, 1e-4);
  EXPECT_EQ(s.events, 5U);
  EXPECT_TRUE(s.qualifies);
  EXPECT_FALSE(s.offline);
  EXPECT_NE(s.bon, mirl::kInvalidBONScore);
  EXPECT_NEAR(results[1].dischargeRatePerHour, 10.0, 1e-4);
}

// A window that leaves out the first events: the detail charts the events the model read, no
// earlier ones. With a level missing inside the window too, those events are the window's
// measured ones, in date order.
TEST(HtmlReport, DetailChartsOnlyTheEventsInTheWindow) {
  mirl::FleetBuilder builder;
  const double day = 86400.0;
  // Two events lie before the window, one inside it has no level, and day + 3600 is added ahead of
  // day, so the three events left must also be put into date order.
  const std::vector<std::pair<double, double>> events = {
      {0, 95}, {3600, 94}, {day + 3600, 80}, {day, 82}, {day + 7200, kNaN}, {day + 10800, 70}};
  for (const auto& [date, level] : events) builder.append("a", date, level);
  mirl::Fleet fleet = builder.build();
  mirl::DeviceModelOptions options;
  // The bound is inclusive: the event at exactly `day` is among those expected.
  options.sessions.since = day;
  const auto model = mirl::DeviceModel::initWithOptions(options);
  const auto results = mirl::modelFleet(fleet, *model, {.jobs = 1});
  const HtmlReport report = mirl::tool::htmlReportFor(fleet, results, *model, "t", 1);
  ASSERT_EQ(report.details.size(), 1U);
  EXPECT_EQ(report.details[0].eventDates, (std::vector<double>{day, day + 3600, day + 10800}));
  EXPECT_EQ(report.details[0].eventLevels, (std::vector<double>{82, 80, 70}));
}

}  // namespace

// A source that records the plug state: the charted devices are modelled again with it, so their
// sessions are the ones the fleet's figures came from (cut by the state, a rise on battery no
// charge), not the level rules' guess.
TEST(HtmlReport, DetailSessionsAreCutByTheRecordedState) {
  using mirl::PlugState;
  // Discharging throughout, with a gauge rebound 70 → 73 that the level rules alone would
  // take for a charge.
  const std::vector<double> dates = {0, 3600, 7200, 10800, 14400, 18000};
  const std::vector<double> levels = {90, 80, 70, 73, 60, 50};
  // The fleet takes its columns as owned arrays, so the values are copied out of the vectors first
  // and the arrays are then moved in; d, l and s must not be used after that.
  auto d = std::make_unique<double[]>(dates.size());
  auto l = std::make_unique<double[]>(dates.size());
  auto s = std::make_unique<PlugState[]>(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    d[i] = dates[i];
    l[i] = levels[i];
    s[i] = PlugState::kDischarging;
  }
  // The two offsets bound the one device's events, from 0 up to but not including 6. Another
  // device would need a further name and offset.
  mirl::Fleet fleet = mirl::Fleet::fromGroupedColumns({"a"}, {0, dates.size()}, std::move(d),
                                                      std::move(l), std::move(s), true);
  const auto model = mirl::DeviceModel::initWithOptions({});
  std::vector<std::vector<mirl::Session>> sessions;
  // Collects the sessions of this run, one list per device, as the reference for the ones the
  // report carries.
  const auto results = mirl::modelFleet(fleet, *model, {.jobs = 1, .sessions = &sessions});
  const HtmlReport report = mirl::tool::htmlReportFor(fleet, results, *model, "t", 1);
  ASSERT_EQ(report.details.size(), 1U);
  const auto& detail = report.details[0].sessions;
  ASSERT_EQ(sessions.size(), 1U);
  // Both lists are indexed together below, so the lengths must agree first.
  ASSERT_EQ(detail.size(), sessions[0].size());
  for (std::size_t k = 0; k < detail.size(); ++k) {
    // Shows that the recorded state made the cut, which matching dates alone would not prove.
    EXPECT_EQ(detail[k].decidedBy, mirl::SessionCut::kState) << k;
    EXPECT_EQ(detail[k].kind, sessions[0][k].kind) << k;
    EXPECT_EQ(detail[k].startDate, sessions[0][k].startDate) << k;
    EXPECT_EQ(detail[k].endDate, sessions[0][k].endDate) << k;
  }
}
