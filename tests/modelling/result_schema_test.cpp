/*
 * Checks the tables that describe each result column and the text they produce for CSV and JSON.
 * Small helpers look a score column up by name and append one cell, so a test can set fields on a
 * result and compare the exact text. Later tests walk every table's metadata, feed values that
 * cannot be written as numbers, and compare two documentation pages with the schema. The page
 * tests read files under MIRL_SOURCE_DIR, and one of them can rewrite its page first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mirl/modelling/result_schema.hpp"

namespace {

// A linear search by name. An unknown name records a failure and falls back to the first column,
// so the returned reference stays valid and the test goes on to its other checks.
const mirl::ResultColumn& column(std::string_view name) {
  for (const mirl::ResultColumn& c : mirl::scoreColumns()) {
    if (c.name == name) return c;
  }
  ADD_FAILURE() << "no column " << name;
  return mirl::scoreColumns().front();
}

// Formats one cell into an empty string, so the result is the cell alone without separators.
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
    // Comparing the two conditions checks both directions: a device column has no value reader,
    // and every other column has one.
    EXPECT_EQ(c.value == nullptr, c.cell == mirl::ResultCell::kDevice) << c.name;
  }
  // A fleet owner's questions first: how fast, how long.
  ASSERT_GE(mirl::scoreColumns().size(), 4U);
  EXPECT_EQ(mirl::scoreColumns()[1].name, "dischargeRatePerHour");
  EXPECT_EQ(mirl::scoreColumns()[3].name, "hoursToEmpty");
  // The column stays out of the CSV listing, yet the table below still formats it, because the csv
  // helper calls the cell writer directly without looking at inCsv.
  EXPECT_FALSE(column("drainRatePerHour").inCsv) << "it repeats the discharge rate";

  mirl::DeviceResult r;
  r.dischargeRatePerHour = 3.25;
  r.recentDischargeRatePerHour = 4.5;
  r.drainRate = -3.25f;
  r.hoursToEmpty = 12.345;
  r.fleetPercentile = 100.0 * 2.0 / 3.0;
  // 1.005 has no exact binary form, so it may round to either hundredth. The check after the loop
  // therefore pins the first three characters only, which suit 1.00 and 1.01 alike.
  r.cycles = 1.005;
  r.wearPer30Days = 0.75;
  r.chargeRatePerHour = 30.0;
  r.spanRatePerHour = -0.5f;
  r.spanScore = 101;
  r.drainScore = 93;
  r.events = 7;
  // 900 seconds are 15 minutes, and the expected text is 00:15 on 2001-01-01, so dates count from
  // the start of 2001 in UTC.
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
      {"firstDate", "2001-01-01 00:15:00 +0000", "\"2001-01-01T00:15:00Z\""},
      {"lastDate", "NA", "null"},  // no event (in the window): no date, not 2001-01-01
      {"lastLevel", "NA", "null"},
  };
  // The cases hold expected text only, so this may follow the table, but it must come before the
  // loop reads the result.
  r.lastDate = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : cases) {
    EXPECT_EQ(csv(c.name, r), c.csv) << c.name;
    EXPECT_EQ(json(c.name, r), c.json) << c.name;
  }
  EXPECT_EQ(csv("cycles", r).substr(0, 3), "1.0") << "a hundredth";
}

TEST(ResultSchema, EveryTableNamesEachColumnOnceWithADtypeAndOnePlainSentence) {
  for (const mirl::ResultTable table : mirl::allTables()) {
    const auto columns = mirl::tableColumns(table);
    ASSERT_FALSE(columns.empty()) << mirl::tableName(table);
    std::set<std::string_view> names;
    for (const mirl::ColumnInfo& c : columns) {
      const std::string where = std::string(mirl::tableName(table)) + "." + std::string(c.name);
      EXPECT_TRUE(names.insert(c.name).second) << where << " twice";
      EXPECT_FALSE(c.pythonDtype.empty()) << where;
      // One line, a sentence: it is also a metrics exporter's help text.
      ASSERT_FALSE(c.meaning.empty()) << where;
      EXPECT_EQ(c.meaning.find('\n'), std::string_view::npos) << where;
      EXPECT_TRUE(c.meaning.front() >= 'A' && c.meaning.front() <= 'Z') << where;
      EXPECT_EQ(c.meaning.back(), '.') << where;
      // Again both directions: a word cell must list its words, and any other cell must list none.
      EXPECT_EQ(c.cell == mirl::ResultCell::kWord, !c.words.empty()) << where;
    }
  }
  // The words of a session's kind are those `mirl sessions` writes, charge second.
  const auto sessions = mirl::sessionColumns();
  // Stops the test if the order changed, since the same position is used below to write the kind.
  ASSERT_EQ(sessions[1].name, "kind");
  mirl::Session charge;
  charge.kind = mirl::SessionKind::kCharge;
  std::string out;
  mirl::appendCsvCell(out, sessions[1], charge);
  EXPECT_EQ(out, "charge");
}

// A number that is not finite is missing in every form and every table: "NA" in CSV where the
// JSON says null, never "inf".
TEST(ResultSchema, ANonFiniteNumberIsMissingInCsvAndJsonAlike) {
  const double kInf = std::numeric_limits<double>::infinity();
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    mirl::ResultCell cell;
    double number;
  };
  // 1.7e308 is finite as a double but far beyond the range of a float; as a rate it must count as
  // missing too.
  const Case cases[] = {
      {mirl::ResultCell::kDate, kInf},       {mirl::ResultCell::kNumber, kInf},
      {mirl::ResultCell::kNumber, -kInf},    {mirl::ResultCell::kNumber, kNaN},
      {mirl::ResultCell::kRate, kInf},       {mirl::ResultCell::kRate, 1.7e308},
      {mirl::ResultCell::kHours, kInf},      {mirl::ResultCell::kHundredths, -kInf},
      {mirl::ResultCell::kScore, kNaN},
  };
  for (const Case& c : cases) {
    std::string csv;
    std::string json;
    // The low-level writer reports a missing value by returning false and leaves the string
    // untouched. Putting NA or null there is up to the column writers, which are checked further
    // down.
    EXPECT_FALSE(mirl::appendCell(csv, c.cell, c.number, {}, {}, false))
        << mirl::cellName(c.cell) << " " << c.number;
    EXPECT_FALSE(mirl::appendCell(json, c.cell, c.number, {}, {}, true))
        << mirl::cellName(c.cell) << " " << c.number;
    EXPECT_EQ(csv, "");
    EXPECT_EQ(json, "");
  }
  mirl::DeviceResult r;
  // The product overflows a double and becomes infinity, so this covers a value that overflowed in
  // arithmetic.
  r.lastLevel = 1.7e308 * 10.0;
  r.cycles = kInf;
  EXPECT_EQ(csv("lastLevel", r), "NA");
  EXPECT_EQ(json("lastLevel", r), "null");
  EXPECT_EQ(csv("cycles", r), "NA");
  mirl::Session s;
  s.startLevel = kInf;
  std::string cell;
  // The column is taken by position, so reordering the session columns would point this check at
  // another field.
  mirl::appendCsvCell(cell, mirl::sessionColumns()[4], s);
  EXPECT_EQ(cell, "NA");
}

// docs/columns.md is the schema's column reference; MIRL_UPDATE_DOCS=1 writes it anew.
TEST(ResultSchema, TheColumnReferenceIsTheSchemas) {
  const std::string path = std::string(MIRL_SOURCE_DIR "/docs/columns.md");
  const std::string want = mirl::columnReference();
  // The temporary stream closes at the end of this statement, so the new text is on disk before
  // the file is read back below. Binary mode on both sides keeps line endings from being
  // translated.
  if (const char* update = std::getenv("MIRL_UPDATE_DOCS"); update && std::string(update) == "1")
    std::ofstream(path, std::ios::binary) << want;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), want) << path
                              << " differs from the schema; run the modelling tests with "
                                 "MIRL_UPDATE_DOCS=1 to write it anew";
}

// docs/numbers.md explains the score columns in a table of its own words; it names the CSV's
// columns, in their order, the device's aside.
TEST(ResultSchema, TheNumbersPagesScoreTableNamesTheScoreColumnsInOrder) {
  std::ifstream in(std::string(MIRL_SOURCE_DIR "/docs/numbers.md"), std::ios::binary);
  ASSERT_TRUE(in) << "docs/numbers.md is missing";
  std::vector<std::string> named;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("**`score` columns**")) inTable = true;
    if (!inTable) continue;
    // The table ends at the first line without a bar, but only once a name was collected, so a
    // blank line between the heading and the table does not end it.
    if (!named.empty() && !line.starts_with("|")) break;
    // Heading and rule rows do not open with a backtick and are skipped here.
    if (!line.starts_with("| `")) continue;
    // The first cell: one or more `names`, comma-separated.
    const std::string first = line.substr(2, line.find(" |", 2) - 2);
    // Steps from one quoted name to the next. For `a`, `b` the first pair sits at 0 and 2 and
    // gives a, and the search from 3 finds the second pair at 5 and 7.
    for (std::size_t at = first.find('`'); at != std::string::npos;) {
      const std::size_t end = first.find('`', at + 1);
      named.push_back(first.substr(at + 1, end - at - 1));
      at = first.find('`', end + 1);
    }
  }
  std::vector<std::string> want;
  for (const mirl::ResultColumn& c : mirl::scoreColumns())
    if (c.inCsv && c.cell != mirl::ResultCell::kDevice) want.emplace_back(c.name);
  // Comparing whole lists catches a wrong order, an extra name and a repeated one, not just an
  // absent name.
  EXPECT_EQ(named, want);
}

}  // namespace
