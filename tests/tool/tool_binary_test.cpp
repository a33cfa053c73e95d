// Runs the built `mirl` binary as a person would and checks what it prints and how it exits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>
#include <iterator>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::EndsWith;
using ::testing::Not;
using ::testing::StartsWith;

// Both paths come from macros set by the build. MIRL_SOURCE_DIR has to be a string literal,
// because the compiler joins it to the literal that follows it.
const std::string kTool = MIRL_TOOL_BINARY;
const std::string kSample = std::string(MIRL_SOURCE_DIR "/examples/events.csv");

// What one run of the tool left behind. The texts are copies, so an Outcome stays valid after a
// later run overwrites the capture files. A status of -1 stands for a run that did not exit
// normally.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary mode so that line ends and odd bytes reach the assertions unchanged. A file that
// cannot be opened gives an empty string, so tests that care whether a file exists ask the file
// system instead.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the whole text is on disk before
// a child process opens the file. Existing contents are replaced.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Inside single quotes the shell takes every character literally except the single quote itself.
// Such a quote therefore closes the quoting, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'. Arguments with spaces, line breaks or an empty text reach the tool as one
// argument each.
std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Gives each test a directory of its own, named after the process and the test, so that test
// processes running side by side do not share files. Inputs, outputs and the three redirected
// standard streams all live there, which is why tests that count the files in it must include the
// streams.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("mirl-tool-test-" + std::to_string(::getpid()) + "-" + info->name());
    // Clears what an earlier process with the same ID may have left, so the directory starts
    // empty; the tests that count files rely on this.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Writes the text and returns the full path, so that a test can create an input file in the
  // middle of an argument list.
  fs::path file(const std::string& name, const std::string& text) const {
    writeFile(path(name), text);
    return path(name);
  }

  // Runs the tool with `args` (each quoted for the shell); `input` feeds standard input.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") const {
    std::string command = shellQuote(kTool);
    for (const auto& arg : args) command += " " + shellQuote(arg);
    const fs::path in = path("stdin.txt");
    const fs::path out = path("stdout.txt");
    const fs::path err = path("stderr.txt");
    // Written even when there is no input: the tool then meets the end of input at once instead of
    // waiting on the terminal of whoever runs the tests.
    writeFile(in, input);
    command += " <" + shellQuote(in.string()) + " >" + shellQuote(out.string()) + " 2>" +
               shellQuote(err.string());
    // The command goes through the shell, which sets up the redirections and waits for the tool to
    // end, so the capture files are complete when they are read below.
    const int raw = std::system(command.c_str());
    Outcome result;
    // std::system returns a wait status, not the exit code; on Linux an exit code of 2 arrives as
    // 512, and WEXITSTATUS gets the 2 back. A tool killed by a signal shows as -1 or as the
    // shell's own 128 plus the signal number, so it cannot be mistaken for success.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
  }

  fs::path dir_;
};

// A final line feed does not add an empty last line, so a header and three rows count as 4. Empty
// lines in between are kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// std::getline yields nothing after a trailing comma, so the empty last cell is added by hand:
// "a,b," gives a, b and an empty cell. Without it a row with an empty last column would come out
// one cell short. An empty row gives no cells.
std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::istringstream in(row);
  for (std::string cell; std::getline(in, cell, ',');) out.push_back(cell);
  if (!row.empty() && row.back() == ',') out.emplace_back();
  return out;
}

// The cell of `row` under the column `name` of the CSV header `header` (rows without quotes).
std::string cellOf(const std::string& header, const std::string& row, const std::string& name) {
  // The search stops at the shorter of the two lists, so a row with too few cells is not read past
  // its end. The text returned when nothing is found differs from the values the tests expect, and
  // it names the column in the failure message.
  const std::vector<std::string> names = cells(header);
  const std::vector<std::string> values = cells(row);
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == name) return values[i];
  }
  return "<no column " + name + ">";
}

// --- every subcommand on the bundled sample ----------------------------------------------

TEST_F(ToolTest, BundledSampleIsWhatSampleMakes) {
  // Ties the bundled file to the generator byte for byte: a change to what these options produce
  // needs the example file regenerated as well. The second run sets one job explicitly, to show
  // that the default job count gives the same text.
  const Outcome made = run({"sample", "--devices", "3", "--days", "3", "--seed", "1"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, readFile(kSample));
  const Outcome again = run({"sample", "--devices", "3", "--days", "3", "--seed", "1", "-j", "1"});
  EXPECT_EQ(again.out, made.out);
}

TEST_F(ToolTest, ScoreGivesOneRowPerDeviceInOrderOfFirstAppearance) {
  const Outcome csv = run({"score", kSample, "--device-column", "device"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = lines(csv.out);
  ASSERT_EQ(rows.size(), 4u);
  // The rate and the time to empty first, the old drain rate (minus the discharge rate) only in
  // the JSON.
  EXPECT_EQ(rows[0],
            "device,dischargeRatePerHour,recentDischargeRatePerHour,hoursToEmpty,hoursToFull,state,"
            "lastLevel,fleetPercentile,wearPer30Days,healthPercent,chargeRatePerHour,cycles,"
            "drainBON,adjustedBON,levelBON,flags,firstDate,lastDate,events,buckets,"
            "spanRatePerHour,spanBON");
  EXPECT_THAT(rows[1], StartsWith("device-1,"));
  EXPECT_THAT(cellOf(rows[0], rows[1], "firstDate"), StartsWith("2026-03-01 "));
  EXPECT_THAT(rows[2], StartsWith("device-2,"));
  EXPECT_THAT(rows[3], StartsWith("device-3,"));

  const Outcome json = run({"score", kSample, "--device-column", "device", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_THAT(json.out,
              StartsWith("[\n  {\"device\": \"device-1\", \"dischargeRatePerHour\": "));
  EXPECT_THAT(json.out, HasSubstr("\"firstDate\": \"2026-03-01T"));
  EXPECT_THAT(json.out, HasSubstr("\"drainRatePerHour\": -"));
  EXPECT_THAT(json.out, HasSubstr("\"drainBON\": "));
  // The array is written with its brackets on lines of their own and one object per line: 1 + 3
  // devices + 1 = 5 lines.
  EXPECT_EQ(lines(json.out).size(), 5u);
}

TEST_F(ToolTest, BucketWritesTheLibrarysCsvTextAndFillMarksMeasuredRows) {
  const Outcome plain = run({"bucket", kSample, "--device-column", "device"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto rows = lines(plain.out);
  EXPECT_EQ(rows[0], "device,creationDate,batteryLevel");
  EXPECT_THAT(plain.out, HasSubstr(",NA\n"));  // periods without events, as score writes them

  // The two runs differ only in filling, so their rows pair up by index. The plain output tells
  // which periods were empty, and that decides what the filled row must look like.
  const Outcome filled = run({"bucket", kSample, "--device-column", "device", "--fill"});
  ASSERT_EQ(filled.status, 0) << filled.err;
  const auto filledRows = lines(filled.out);
  ASSERT_EQ(filledRows.size(), rows.size());
  EXPECT_EQ(filledRows[0], "device,creationDate,batteryLevel,measured");
  // In the filled output the level is followed by the measured column, so a missing level would
  // stand between two commas rather than at the end of the line.
  EXPECT_THAT(filled.out, Not(HasSubstr(",NA,")));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const bool missing = rows[i].ends_with(",NA");
    // A measured row keeps its level and says 1; an empty period is carried forward and says 0.
    EXPECT_EQ(filledRows[i].ends_with(",0"), missing) << filledRows[i];
    if (!missing) {
      EXPECT_EQ(filledRows[i], rows[i] + ",1");
    }
  }
}

TEST_F(ToolTest, ForecastGivesTheNextPeriodOrEveryWindow) {
  const Outcome next = run({"forecast", kSample, "--device-column", "device"});
  ASSERT_EQ(next.status, 0) << next.err;
  const auto rows = lines(next.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "device,creationDate,batteryLevel,lastLevel,predictionBON");

  const Outcome all = run({"forecast", kSample, "--device-column", "device", "--all"});
  ASSERT_EQ(all.status, 0) << all.err;
  const auto windows = lines(all.out);
  EXPECT_EQ(windows[0], "device,creationDate,batteryLevel");
  // The last window of each device is its next-period forecast.
  for (const std::string device : {"device-1", "device-2", "device-3"}) {
    // Each match overwrites the one before, so after the loop this holds the device's last window.
    // The prefix includes the comma so that a longer name beginning with the same characters would
    // not match.
    std::string last;
    for (const auto& row : windows)
      if (row.starts_with(device + ",")) last = row;
    // Drops the last two cells of the next-period row, because the output of all windows does not
    // have them. The inner search finds the last comma, the outer one the comma before it:
    // "d,t,50,52,80" becomes "d,t,50".
    std::string expected;
    for (const auto& row : rows)
      if (row.starts_with(device + ","))
        expected = row.substr(0, row.rfind(',', row.rfind(',') - 1));
    EXPECT_EQ(last, expected);
  }
  const Outcome json = run({"forecast", kSample, "--device-column", "device", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_THAT(json.out, HasSubstr("\"predictionBON\": "));
}

TEST_F(ToolTest, ReportSummarisesAndDrawsAChartThatParsesAndRenders) {
  const fs::path svg = path("report.svg");
  const Outcome report =
      run({"report", kSample, "--device-column", "device", "--svg", svg.string()});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_THAT(report.out, StartsWith("device-1: "));
  EXPECT_THAT(report.out, HasSubstr("device-1: discharges "));
  EXPECT_THAT(report.out, HasSubstr("next period ("));
  ASSERT_TRUE(fs::exists(svg));
  const std::string chart = readFile(svg);
  // Each panel leads with the summary's words for its device.
  const std::string lead = report.out.substr(report.out.find("device-3: "));
  // The lead is the first summary line of device-3, cut at its line feed. The angle bracket in
  // front demands that this text opens an element in the chart, rather than appearing somewhere
  // inside one.
  EXPECT_THAT(chart, HasSubstr(">" + lead.substr(0, lead.find('\n')) + "; score "));
  // Needs xmllint, and below rsvg-convert, on the search path: the shell reports a missing command
  // with a nonzero status, which fails the test rather than skipping it.
  ASSERT_EQ(std::system(("xmllint --noout " + shellQuote(svg.string())).c_str()), 0);
  const fs::path png = path("report.png");
  ASSERT_EQ(
      std::system(
          ("rsvg-convert " + shellQuote(svg.string()) + " -o " + shellQuote(png.string())).c_str()),
      0);
  // A floor on the size, since a successful conversion alone does not tell whether anything much
  // was drawn.
  EXPECT_GT(fs::file_size(png), 10000u);
}

// What each device does at its newest reading leads its summary: a time to empty only while it
// discharges, a time to full while it charges, "full" when held full; the health where the source
// records capacities. Rates and hours are rounded for reading (three significant digits).
TEST_F(ToolTest, ReportTellsChargingFromDischargingAndShowsTheHealth) {
  std::string csv = "device,creationDate,batteryLevel,state\n";
  // Appends one CSV row. Hours below 10 get a leading zero, so that hour 6 is written as 06:00:00.
  const auto add = [&](const std::string& device, int hour, int level, const char* state) {
    csv += device + ",2026-03-01 " + (hour < 10 ? "0" : "") + std::to_string(hour) + ":00:00," +
           std::to_string(level) + "," + state + "\n";
  };
  for (const std::string device : {"down", "up", "held"}) {
    // Every device falls 10 points an hour from 100. The first goes on to hour 6 and 40 %, while
    // the other two stop at hour 5 and 50 %, because their reading at hour 6 already belongs to a
    // charge.
    for (int hour = 0; hour <= (device == "down" ? 6 : 5); ++hour)
      add(device, hour, 100 - 10 * hour, "discharging");
  }
  for (const std::string device : {"up", "held"}) {
    add(device, 6, 60, "charging");
    add(device, 7, 80, "charging");
  }
  add("held", 8, 100, "charging");
  add("held", 9, 100, "full");
  const Outcome report = run({"report", file("states.csv", csv).string()});
  ASSERT_EQ(report.status, 0) << report.err;
  const auto summary = lines(report.out);
  const auto lead = [&](const std::string& device) {
    // Matches the name with its colon at the start of a line and takes the first hit. If no line
    // matches, an empty string is returned, so the comparison fails with a readable message and
    // the end iterator is never dereferenced.
    const auto at = std::find_if(summary.begin(), summary.end(),
                                 [&](const std::string& l) { return l.starts_with(device + ":"); });
    return at == summary.end() ? std::string() : *at;
  };
  // The first device lost 60 points in 6 h, which is 10 %/h, and the remaining 40 points last 4 h.
  // The second rose from 60 to 80 within an hour, so the missing 20 points take one more hour.
  EXPECT_EQ(lead("down"), "down: discharges 10.0 %/h, about 4.00 h to empty");
  EXPECT_EQ(lead("up"), "up: discharges 10.0 %/h; charging: about 1.00 h to full");
  EXPECT_EQ(lead("held"), "held: discharges 10.0 %/h; full");
  // The first device's 60 points are 0.60 of a full charge, hence 0.60 cycles.
  EXPECT_THAT(report.out, HasSubstr("1 discharge session over 6.00 h, 0.60 cycles"));
  EXPECT_THAT(report.out, HasSubstr("charges 20.0 %/h"));

  // A battery report with 6,000 of 50,000 mWh: 12 % of its design.
  const std::string html = R"(<!DOCTYPE html>
<html><head><meta name="ReportUtcOffset" content="+1:00"/></head><body>
<table><tr><td class="label">SYSTEM PRODUCT NAME</td><td>Acme Book 14 Pro, second generation, with the long-life battery</td></tr></table>
<h2>Installed batteries</h2><table><tr><td><span class="label">DESIGN CAPACITY</span></td><td>50,000 mWh</td></tr>
<tr><td><span class="label">FULL CHARGE CAPACITY</span></td><td>6,000 mWh</td></tr></table>
<h2>Recent usage</h2><table><thead><tr><td>START TIME</td><td>STATE</td><td>SOURCE</td><td colspan="2">CAPACITY REMAINING</td></tr></thead>
<tr><td class="dateTime"><span class="date">2025-03-16 </span><span class="time">10:00:00</span></td><td class="state">Active</td><td class="acdc">Battery</td><td class="percent">97 %</td><td class="mw">5,820 mWh</td></tr>
<tr><td class="dateTime"><span class="date"> </span><span class="time">10:19:00</span></td><td class="state">Active</td><td class="acdc">AC</td><td class="percent">32 %</td><td class="mw">1,920 mWh</td></tr>
</table></body></html>
)";
  const fs::path svg = path("worn.svg");
  const Outcome worn = run({"report", "--preset", "windows-battery-report",
                            file("battery-report.html", html).string(), "--svg", svg.string()});
  ASSERT_EQ(worn.status, 0) << worn.err;
  EXPECT_THAT(lines(worn.out).at(0), StartsWith("Acme Book 14 Pro, second generation, "));
  EXPECT_THAT(lines(worn.out).at(0), EndsWith("; battery health 12 % of design"));
  // So long a chart title is set smaller to fit its panel, never cut at the edge; a short one
  // keeps the titles' size.
  const std::string chart = readFile(svg);
  const std::size_t title = chart.find(">Acme Book 14 Pro");
  ASSERT_NE(title, std::string::npos);
  // The backward search finds where the text element holding the title begins, so the substring
  // covers just that element's attributes. A font size set on another element cannot satisfy the
  // check.
  EXPECT_THAT(chart.substr(chart.rfind("<text", title), title - chart.rfind("<text", title)),
              HasSubstr(" style=\"font-size:"));
  const fs::path shortSvg = path("states.svg");
  ASSERT_EQ(run({"report", path("states.csv").string(), "--svg", shortSvg.string()}).status, 0);
  // The class attribute is followed directly by the closing bracket and the title, which leaves no
  // room for a style attribute and so proves that the short title kept its size.
  EXPECT_THAT(readFile(shortSvg), HasSubstr("class=\"title\">down: discharges 10.0 %/h"));
}

TEST_F(ToolTest, CurvesAsCsvOrChart) {
  const Outcome csv = run({"curves"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_THAT(csv.out, StartsWith("curve,x,value\ndirect,0,"));
  // Each needle starts with a line feed, so it matches only at the beginning of a row and not
  // inside a longer curve name or value.
  for (const char* curve : {"\nprediction,-100,", "\npostAdjust,0,", "\ndrain,-20,"})
    EXPECT_THAT(csv.out, HasSubstr(curve));
  const fs::path svg = path("curves.svg");
  const Outcome chart = run({"curves", "--svg", svg.string()});
  ASSERT_EQ(chart.status, 0) << chart.err;
  // With a chart file named, the table is not printed as well.
  EXPECT_EQ(chart.out, "");
  EXPECT_EQ(std::system(("xmllint --noout " + shellQuote(svg.string())).c_str()), 0);
}

// A figure that overflows (a level near the largest double) is missing in every form: the CSV
// says NA exactly where the JSON says null, in every table.
TEST_F(ToolTest, ANonFiniteCellIsNaInCsvWhereJsonSaysNull) {
  const std::string events =
      "creationDate,batteryLevel\n"
      "2026-03-01 00:00:00 +0000,1.7e308\n"
      "2026-03-01 02:00:00 +0000,60\n"
      "2026-03-01 04:00:00 +0000,50\n";
  for (const char* command : {"score", "sessions", "forecast", "bucket"}) {
    // The dash makes the tool read standard input, which the fixture fills with the events. CSV
    // and JSON come from separate runs on the same input, so their rows can be compared one by
    // one.
    const Outcome csv = run({command, "-"}, events);
    ASSERT_EQ(csv.status, 0) << command << ": " << csv.err;
    EXPECT_THAT(csv.out, Not(HasSubstr("inf"))) << command;
    EXPECT_THAT(csv.out, Not(HasSubstr("nan"))) << command;
    const Outcome json = run({command, "-", "--format", "json"}, events);
    ASSERT_EQ(json.status, 0) << command << ": " << json.err;
    const auto rows = nlohmann::json::parse(json.out);
    // These streams hide the helper functions of the same names within this block. The header is
    // read first, and after that each JSON row takes the next CSV line.
    std::istringstream lines(csv.out);
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> names;
    std::stringstream header(line);
    for (std::string name; std::getline(header, name, ',');) names.push_back(name);
    for (const auto& row : rows) {
      ASSERT_TRUE(std::getline(lines, line)) << command;
      std::stringstream cells(line);
      std::size_t c = 0;
      for (std::string cell; std::getline(cells, cell, ','); ++c) {
        ASSERT_LT(c, names.size()) << command << ": " << line;
        // These two columns hold text rather than figures, so the rule about NA and null does not
        // concern them.
        if (names[c] == "device" || names[c] == "flags") continue;
        // Checks both directions at once: NA beside a JSON number fails, and so does a number
        // beside null.
        EXPECT_EQ(cell == "NA", row[names[c]].is_null())
            << command << " " << names[c] << ": CSV " << cell << ", JSON " << row[names[c]];
      }
    }
  }
}

TEST_F(ToolTest, JsonOutputParsesAndSaysNullWhereThereIsNothingToSay) {
  const std::string events =
      "device,creationDate,batteryLevel\n"
      "\"say \"\"hi\"\"\",2026-03-01 00:00:00 +0000,80\n"
      "\"say \"\"hi\"\"\",2026-03-01 02:00:00 +0000,70\n"
      "lonely,2026-03-01 00:00:00 +0000,50\n";
  const Outcome score = run({"score", "-", "--json"}, events);
  ASSERT_EQ(score.status, 0) << score.err;
  const auto scores = nlohmann::json::parse(score.out);
  ASSERT_EQ(scores.size(), 2u);
  // A doubled quote inside a quoted CSV field stands for one quote character, and the JSON writer
  // has to escape it again for the parse to give the name back.
  EXPECT_EQ(scores[0]["device"], "say \"hi\"");
  // The events span two hours, and periods of 15 minutes make 120 / 15 = 8 buckets.
  EXPECT_EQ(scores[0]["buckets"], 8);
  EXPECT_TRUE(scores[0]["drainBON"].is_number_integer());
  EXPECT_TRUE(scores[1]["drainRatePerHour"].is_null());
  EXPECT_TRUE(scores[1]["drainBON"].is_null());
  // In JSON the flags are an array of words, even when there is only one; the CSV joins them with
  // spaces.
  EXPECT_EQ(scores[1]["flags"], nlohmann::json::array({"insufficient-data"}));

  const Outcome next = run({"forecast", "-", "--json"}, events);
  ASSERT_EQ(next.status, 0) << next.err;
  const auto forecasts = nlohmann::json::parse(next.out);
  // The newest reading (02:00) lies after the last whole bucket: the forecast is dated after it.
  EXPECT_EQ(forecasts[0]["creationDate"], "2026-03-01T02:15:00Z");
  EXPECT_TRUE(forecasts[1]["batteryLevel"].is_null());
  const Outcome all = run({"forecast", "-", "--json", "--all"}, events);
  ASSERT_EQ(all.status, 0) << all.err;
  // 8 buckets and the newest reading's, 3 taps: one row per window, as in the CSV
  std::size_t windows = 0;
  // The comparison adds 1 for a row of the first device and 0 for the other device.
  for (const auto& row : nlohmann::json::parse(all.out)) windows += row["device"] == "say \"hi\"";
  // Eight buckets and the newest reading make 9 values, and windows of three over 9 values number
  // 9 - 3 + 1 = 7.
  EXPECT_EQ(windows, 7u);
}

TEST_F(ToolTest, TheProgressBarGoesToStderrOnlyWhenAsked) {
  const Outcome always = run({"score", kSample, "--progress", "always"});
  ASSERT_EQ(always.status, 0) << always.err;
  // The carriage return puts the bar back at the start of its line, so that each drawing covers
  // the one before. Standard output must be the same with and without the bar, or piped results
  // would change with the setting.
  EXPECT_THAT(always.err, HasSubstr("\rmirl: modelling ["));
  const Outcome quiet = run({"score", kSample});  // auto: stderr is a file here
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, always.out);
}

TEST_F(ToolTest, HelpAndVersion) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"score", "--help"}, {"bucket", "--help"}, {"sample", "--help"}}) {
    const Outcome help = run(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage:"));
  }
  const Outcome version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, StartsWith("mirl "));
}

// --- input forms ---------------------------------------------------------------------------

TEST_F(ToolTest, StandardInputCrlfBomQuotingAndDateFormsAreAccepted) {
  const std::string plain =
      "creationDate,batteryLevel\n"
      "2026-03-01 00:00:00 +0000,80\n"
      "2026-03-01 01:00:00 +0000,78\n"
      "2026-03-01 02:00:00 +0000,76\n";
  const Outcome expected = run({"bucket", "-"}, plain);
  ASSERT_EQ(expected.status, 0) << expected.err;
  EXPECT_EQ(lines(expected.out).size(), 9u);  // 8 buckets over two hours

  // The same three events written differently: a byte order mark, CRLF line ends, the columns
  // swapped and a quoted note between them that holds commas, quotes and a line break. 01:00 at
  // +01:00 is midnight UTC, and 1772326800 is that midnight, 1772323200, plus 3600 seconds, so it
  // is 01:00 UTC. The output must therefore equal that of the plain form.
  const std::string odd =
      "\xEF\xBB\xBF\"batteryLevel\",note,\"creationDate\"\r\n"
      "80,\"a, quoted \"\"note\"\"\",2026-03-01T01:00:00+01:00\r\n"
      "\"78\",\"spans\r\ntwo lines\",1772326800\r\n"
      "76,,2026-03-01T02:00:00.000Z\r\n";
  const Outcome parsed = run({"bucket", file("odd.csv", odd).string()});
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  EXPECT_EQ(parsed.out, expected.out);

  const Outcome reference = run({"bucket", "-", "--epoch", "reference"},
                                "creationDate,batteryLevel\n0,80\n3600,78\n7200,76\n");
  // Number 0 in the reference epoch is the start of 2001, not of 1970, so the date of the first
  // bucket shows which epoch was used.
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_THAT(reference.out, HasSubstr("\n2001-01-01 00:00:00 +0000,80\n"));
}

TEST_F(ToolTest, ColumnsAreFoundByTheirGivenNames) {
  const Outcome run1 =
      run({"score", "-", "--date-column", "when", "--level-column", "pct", "--device-column", "id"},
          "pct,id,when\n90,b,2026-03-01 00:00:00 +0000\n50,a,2026-03-01 00:00:00 "
          "+0000\n40,a,2026-03-01 02:00:00 +0000\n80,b,2026-03-01 01:00:00 +0000\n");
  ASSERT_EQ(run1.status, 0) << run1.err;
  // The rows of device b enclose those of device a, so this also covers events of one device that
  // are not adjacent. Sorting by name would put a first; the order of first appearance puts b
  // first.
  const auto rows = lines(run1.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_THAT(rows[1], StartsWith("b,"));  // first appearance
  EXPECT_THAT(rows[2], StartsWith("a,"));
}

TEST_F(ToolTest, MissingLevelsAreBucketedAsEventsWithoutALevel) {
  // Events without a level neither claim a bucket nor stretch the span: the buckets start at
  // the first event with a level, and the 00:25 level is carried forward into the empty ones.
  const Outcome filled = run({"bucket", "-", "--fill"},
                             "creationDate,batteryLevel\n"
                             "2026-03-01 00:05:00 +0000,\n"
                             "2026-03-01 00:10:00 +0000,70\n"
                             "2026-03-01 00:20:00 +0000,nan\n"
                             "2026-03-01 00:25:00 +0000,69\n"
                             "2026-03-01 01:05:00 +0000,66\n");
  ASSERT_EQ(filled.status, 0) << filled.err;
  // Counted from 00:10, the periods start at 00:10, 00:25, 00:40 and 00:55. No level falls into
  // the one at 00:40, so 69 is repeated there with measured 0. The reading at 01:05 lies in the
  // last period, which is why 66 is dated 00:55.
  EXPECT_EQ(filled.out,
            "creationDate,batteryLevel,measured\n"
            "2026-03-01 00:10:00 +0000,70,1\n"
            "2026-03-01 00:25:00 +0000,69,1\n"
            "2026-03-01 00:40:00 +0000,69,0\n"
            "2026-03-01 00:55:00 +0000,66,1\n");
  // The two are the blank level at 00:05 and the nan at 00:20.
  EXPECT_THAT(filled.err, HasSubstr("2 events without a level, left out of the buckets"));
}

// --- bad input: a clear message, exit 1, nothing on stdout ---------------------------------

TEST_F(ToolTest, BadInputNamesFileLineAndColumn) {
  const struct {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"empty.csv", "", "mirl: empty.csv: empty file, expected a header line\n"},
      {"bom-only.csv", "\xEF\xBB\xBF", "mirl: bom-only.csv: empty file, expected a header line\n"},
      {"header.csv", "creationDate,batteryLevel\n",
       "mirl: header.csv: no events after the header\n"},
      {"column.csv", "creationDate,level\n2026-03-01 00:00:00 +0000,5\n",
       "mirl: column.csv:1: no column 'batteryLevel' in the header\n"},
      {"level.csv",
       "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000,5\n2026-03-01 00:10:00 +0000,abc\n",
       "mirl: level.csv:3: batteryLevel 'abc' is not a number\n"},
      {"date.csv", "creationDate,batteryLevel\n2026-02-30 00:00:00 +0000,5\n",
       "mirl: date.csv:2: creationDate '2026-02-30 00:00:00 +0000' is not a date\n"},
      {"ragged.csv", "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000,5,6\n",
       "mirl: ragged.csv:2: ragged line: 3 fields where the header has 2\n"},
      {"short.csv", "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000\n",
       "mirl: short.csv:2: ragged line: 1 field where the header has 2\n"},
      {"quote.csv", "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000,\"5\n",
       "mirl: quote.csv:2: unterminated quoted field\n"},
      {"stray.csv", "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000,\"5\"x\n",
       "mirl: stray.csv:2: text after a closing quote\n"},
      {"infinite.csv", "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000,inf\n",
       "mirl: infinite.csv:2: batteryLevel 'inf' is not a number\n"},
  };
  for (const auto& c : cases) {
    file(c.name, c.text);
    // Messages quote the file as it was named on the command line. The test moves into its
    // directory and passes the bare name, which keeps the temporary path out of the expected text;
    // the child process inherits the working directory.
    fs::current_path(dir_);
    const Outcome result = run({"score", c.name});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, c.message) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
  }
  const Outcome missing = run({"score", path("nowhere.csv").string()});
  // A file that cannot be opened counts as bad input with exit code 1, not as a usage error with
  // 2.
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("nowhere.csv: cannot open: No such file or directory"));
}

TEST_F(ToolTest, TheFirstBadLineInFileOrderIsReportedWhateverTheThreads) {
  // Big enough for several chunks; bad lines in two places.
  std::string text = "creationDate,batteryLevel\n";
  for (int i = 0; i < 200000; ++i) {
    text += "2026-03-01 00:00:00 +0000,";
    text += i == 150000 ? "x" : i == 190000 ? "y" : "50";
    text += '\n';
  }
  const fs::path big = file("big.csv", text);
  // With eight jobs the later bad line may be met first, in another thread. The error reported
  // must still be the earlier one in the file, as it is with a single job.
  for (const char* jobs : {"1", "8"}) {
    const Outcome result = run({"score", big.string(), "--jobs", jobs});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("big.csv:150002: batteryLevel 'x' is not a number"));
  }
  // Skipping bad lines turns the run into a success, yet each one is named on standard error along
  // with the total. The score then covers 200000 - 2 = 199998 events.
  const Outcome kept = run({"score", big.string(), "--keep-going", "--jobs", "8"});
  EXPECT_EQ(kept.status, 0);
  EXPECT_THAT(kept.err, HasSubstr("big.csv:150002: batteryLevel 'x' is not a number (skipped)\n"));
  EXPECT_THAT(kept.err, HasSubstr("big.csv:190002: batteryLevel 'y' is not a number (skipped)\n"));
  EXPECT_THAT(kept.err, HasSubstr("big.csv: 2 bad lines skipped\n"));
  EXPECT_THAT(kept.out, HasSubstr(",199998,"));  // events
}

TEST_F(ToolTest, UsageErrorsExitWithTwo) {
  // The empty list runs the tool with no arguments at all, and the third case names a subcommand
  // without an input.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"score"},
      {"score", kSample, "--no-such-option"},
      {"score", kSample, "--period", "0"},
      {"score", kSample, "--period", "-900"},
      {"score", kSample, "--filter", "1,x"},
      {"score", kSample, "--filter", ""},
      {"score", kSample, "--min-decay", "-30"},
      {"score", kSample, "--epoch", "mars"},
      {"score", kSample, "--progress", "sometimes"},
  };
  for (const auto& args : cases) {
    const Outcome result = run(args);
    // Exit code 2 is for a wrong command line and 1 for bad data, so a script can tell them apart.
    // Standard output has to stay empty, so that nothing reaches a pipe before the command line
    // has been accepted.
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(result.out, "") << ::testing::PrintToString(args);
    EXPECT_THAT(result.err, StartsWith("mirl: ")) << ::testing::PrintToString(args);
  }
}

TEST_F(ToolTest, WindowUsageErrorsSayWhatIsWrongShortly) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Messages are compared as prefixes, so a case may leave out the tail of a long one. 'nand' is
  // here because it reads as nan followed by the unit d, which a lenient number parser would
  // accept; '1e3h' does the same for an exponent, and '7' has no unit.
  const std::vector<Case> cases = {
      {{"score", kSample, "--last", "0"}, "mirl: --last: must be longer than 0\n"},
      {{"score", kSample, "--last", "0h"}, "mirl: --last: must be longer than 0\n"},
      {{"score", kSample, "--last", "7"}, "mirl: --last: '7' is not a duration"},
      {{"score", kSample, "--last", "7x"}, "mirl: --last: '7x' is not a duration"},
      {{"score", kSample, "--last", "-7d"}, "mirl: --last: '-7d' is not a duration"},
      {{"score", kSample, "--last", "nand"}, "mirl: --last: 'nand' is not a duration"},
      {{"sessions", kSample, "--last", "1e3h"}, "mirl: --last: '1e3h' is not a duration"},
      {{"report", kSample, "--since", "2026-03-03", "--until", "2026-03-02 12:00:00"},
       "mirl: --since is after --until\n"},
      {{"bucket", kSample, "--since", "yesterday"}, "mirl: --since: 'yesterday' is not a date"},
      {{"forecast", kSample, "--until", "2026-13-01"}, "mirl: --until: '2026-13-01' is not a date"},
      {{"score", kSample, "--last", "7d", "--since", "2026-03-01"}, "mirl: --since excludes --last"},
  };
  for (const Case& c : cases) {
    const Outcome result = run(c.args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "") << ::testing::PrintToString(c.args);
    EXPECT_THAT(result.err, StartsWith(c.message)) << ::testing::PrintToString(c.args);
  }
}

TEST_F(ToolTest, OptionTextsThatReadAsSomethingElseAreUsageErrorsNamingTheOption) {
  // Each of these was once taken: an empty text as 0 or as no window, a sign as 2^64-1, a hex
  // or octal form as another number, 0 events as the default of 3 days.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The expected text names the option by its long form even where the case uses the short one: -j
  // reports as --jobs. Messages are compared as prefixes here too.
  const std::vector<Case> cases = {
      {{"score", kSample, "--since", ""}, "mirl: --since: '' is not a date (like 2026-03-01"},
      {{"bucket", kSample, "--until", ""}, "mirl: --until: '' is not a date (like 2026-03-01"},
      {{"sessions", kSample, "--last", ""}, "mirl: --last: '' is not a duration"},
      {{"score", kSample, "--min-decay", ""}, "mirl: --min-decay: '' is not a number\n"},
      {{"score", kSample, "--max-decay", " -20"}, "mirl: --max-decay: ' -20' is not a number\n"},
      {{"score", kSample, "--period", "0x10"}, "mirl: --period: '0x10' is not a number\n"},
      {{"bucket", kSample, "--period", "-0x10"}, "mirl: --period: '-0x10' is not a number\n"},
      {{"bucket", kSample, "--period", "9_00"}, "mirl: --period: '9_00' is not a number\n"},
      {{"curves", "--min-decay", ""}, "mirl: --min-decay: '' is not a number\n"},
      {{"score", kSample, "--jobs", ""}, "mirl: --jobs: '' is not a whole number of 0 or more\n"},
      {{"score", kSample, "-j", "-1"}, "mirl: --jobs: '-1' is not a whole number of 0 or more\n"},
      {{"score", kSample, "-j", "0x2"}, "mirl: --jobs: '0x2' is not a whole number of 0 or more\n"},
      {{"sample", "--seed", "-1"}, "mirl: --seed: '-1' is not a whole number of 0 or more\n"},
      {{"sample", "--seed", "+1"}, "mirl: --seed: '+1' is not a whole number of 0 or more\n"},
      {{"sample", "--devices", "0b11"}, "mirl: --devices: '0b11' is not a whole number"},
      {{"sample", "--days", ""}, "mirl: --days: '' is not a number\n"},
      {{"sample", "--events", "0"}, "mirl: --events: Value 0 not in range"},
      {{"report", kSample, "--html-devices", "-3"}, "mirl: --html-devices: '-3' is not a whole"},
      {{"score", kSample, "--device-column", ""}, "mirl: --device-column: '' names no column"},
      {{"report", kSample, "--svg", ""}, "mirl: --svg: '' names no file\n"},
      {{"report", kSample, "--html", ""}, "mirl: --html: '' names no file\n"},
      {{"curves", "--svg", ""}, "mirl: --svg: '' names no file\n"},
  };
  for (const Case& c : cases) {
    const Outcome result = run(c.args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "") << ::testing::PrintToString(c.args);
    EXPECT_THAT(result.err, StartsWith(c.message)) << ::testing::PrintToString(c.args);
  }
  // Leading zeros are decimal, not octal.
  const Outcome ten = run({"sample", "--devices", "2", "--days", "1", "--seed", "10"});
  const Outcome padded = run({"sample", "--devices", "02", "--days", "1", "--seed", "010"});
  ASSERT_EQ(padded.status, 0) << padded.err;
  // Read as octal, 010 would be seed 8 and the sample would differ.
  EXPECT_EQ(padded.out, ten.out);
}

TEST_F(ToolTest, WindowDatesReadPlainNumbersInTheEpochOfTheInput) {
  // 2026-03-02 00:00:00 UTC in each epoch's units: one window, however it is written.
  const Outcome days = run({"score", kSample, "--since", "2026-03-02"});
  ASSERT_EQ(days.status, 0) << days.err;
  struct Case {
    const char* epoch;
    const char* since;
  };
  // The three Unix forms are the same instant in seconds, milliseconds and microseconds. The
  // reference value is 1772409600 - 978307200 = 794102400, the difference being the seconds from
  // 1970 to 2001.
  for (const Case& c : {Case{"unix", "1772409600"}, Case{"unix-ms", "1772409600000"},
                        Case{"unix-us", "1772409600000000"}, Case{"reference", "794102400"}}) {
    const Outcome result = run({"score", kSample, "--epoch", c.epoch, "--since", c.since});
    ASSERT_EQ(result.status, 0) << c.epoch << ": " << result.err;
    EXPECT_EQ(result.out, days.out) << c.epoch;
  }
}

TEST_F(ToolTest, WindowsLeaveOutEventsOutsideThemOnEverySubcommand) {
  // 90 % falling 1 point every 10 minutes from 00:00 to 10:00 (to 30 %), then charging.
  std::string input = "d,creationDate,batteryLevel\n";
  // Sixty-one events: the last, i = 60, falls at 600 minutes, which is 10:00, with a level of 90 -
  // 60 = 30.
  for (int i = 0; i <= 60; ++i) {
    const int minutes = i * 10;
    char line[96];
    std::snprintf(line, sizeof line, "a,2026-03-01 %02d:%02d:00 +0000,%d\n", minutes / 60,
                  minutes % 60, 90 - i);
    input += line;
  }
  // Device a jumps to 100 at 12:00 with no event in between, and device b has just one event, at
  // 01:00. The newest event of the whole input is thus 12:00, from which the relative windows
  // below are measured.
  input += "a,2026-03-01 12:00:00 +0000,100\nb,2026-03-01 01:00:00 +0000,80\n";
  const std::vector<std::string> base = {"--device-column", "d"};
  // Takes the arguments by value, so that it can append the shared device column, and feeds every
  // command the same events. Runs made through it differ only in command and window.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), base.begin(), base.end());
    return run(args, input);
  };

  // The last 2 hours up to the newest event (12:00): only the offline charge of device a, and
  // nothing of device b, whose one event lies before the window: no numbers, whatever the
  // command.
  const Outcome last = with({"score", "-", "--last", "2h"});
  ASSERT_EQ(last.status, 0) << last.err;
  const auto rows = lines(last.out);
  ASSERT_EQ(rows.size(), 3u);
  // The window reaches from 10:00 to 12:00 and includes its start: the reading of 30 % at 10:00
  // and the one of 100 % at 12:00 make two events. Device b keeps its row with 0 events rather
  // than vanishing from the table.
  EXPECT_EQ(cellOf(rows[0], rows[1], "events"), "2");
  EXPECT_EQ(cellOf(rows[0], rows[1], "firstDate"), "2026-03-01 10:00:00 +0000");
  EXPECT_EQ(cellOf(rows[0], rows[2], "events"), "0");
  EXPECT_EQ(cellOf(rows[0], rows[2], "flags"), "insufficient-data");
  EXPECT_THAT(last.err, HasSubstr("device 'b': no event in the window: insufficient data"));
  for (const char* column : {"dischargeRatePerHour", "hoursToEmpty", "lastLevel", "firstDate",
                             "drainBON", "fleetPercentile"})
    EXPECT_EQ(cellOf(rows[0], rows[2], column), "NA") << column;

  // A window that cuts the discharge: its sessions start and end at the window's edges.
  const Outcome cut =
      with({"sessions", "-", "--since", "2026-03-01 02:00:00", "--until", "2026-03-01 05:00:00"});
  ASSERT_EQ(cut.status, 0) << cut.err;
  // At 02:00 the level is 90 - 12 = 78 and at 05:00 it is 90 - 30 = 60: 18 points in 3 hours, or
  // -6 per hour. Both edges count, so the readings number 30 - 12 + 1 = 19.
  EXPECT_EQ(cut.out,
            "device,kind,start,end,startLevel,endLevel,hours,ratePerHour,events,bon,offline,"
            "counted,decidedBy\n"
            "a,discharge,2026-03-01 02:00:00 +0000,2026-03-01 05:00:00 +0000,78,60,3.00,-6,19,"
            "84,0,1,level\n");
  const Outcome cutScore =
      with({"score", "-", "--since", "2026-03-01 02:00:00", "--until", "2026-03-01 05:00:00"});
  const auto cutRows = lines(cutScore.out);
  // The score gives the discharge rate as a positive figure, where the session list above shows
  // the same slope as -6.
  EXPECT_EQ(cellOf(cutRows[0], cutRows[1], "dischargeRatePerHour"), "6");
  EXPECT_EQ(cellOf(cutRows[0], cutRows[1], "lastLevel"), "60") << "the window's newest event";

  // A date alone: --since from its midnight, --until through the end of that day.
  const Outcome day = with({"score", "-", "--since", "2026-03-01", "--until", "2026-03-01"});
  // All events lie on this one day, the latest at noon. If the end date stopped at its own
  // midnight nearly all of them would drop out, so equality with the run without a window proves
  // that the day is covered.
  EXPECT_EQ(day.out, with({"score", "-"}).out);
  // This window ends before the first event. The run still succeeds and lists both devices,
  // flagged as having too little data.
  const Outcome before = with({"score", "-", "--until", "2026-02-28"});
  ASSERT_EQ(before.status, 0) << before.err;
  const auto beforeRows = lines(before.out);
  ASSERT_EQ(beforeRows.size(), 3u);
  for (std::size_t i = 1; i < beforeRows.size(); ++i) {
    EXPECT_EQ(cellOf(beforeRows[0], beforeRows[i], "flags"), "insufficient-data");
  }

  // The other event-reading subcommands take the window too.
  const Outcome report = with({"report", "-", "--last", "2h"});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_THAT(report.out, HasSubstr("b: discharge rate: insufficient data"));
  EXPECT_THAT(report.out, HasSubstr("0 events from none to none"));
  const Outcome bucket = with({"bucket", "-", "--last", "2h"});
  ASSERT_EQ(bucket.status, 0) << bucket.err;
  // The buckets have to begin with the window, so no period before 10:00 may show up.
  EXPECT_THAT(bucket.out, Not(HasSubstr("2026-03-01 09:45:00")));
  EXPECT_THAT(bucket.out, HasSubstr("2026-03-01 10:00:00"));
  // Ninety minutes back from 12:00 leave device a with a single event and device b with none; a
  // forecast on so little must still exit with success.
  const Outcome forecast = with({"forecast", "-", "--last", "90m", "--json"});
  ASSERT_EQ(forecast.status, 0) << forecast.err;
}

TEST_F(ToolTest, SessionsListEachDevicesDischargesAndCharges) {
  const Outcome csv = run({"sessions", kSample, "--device-column", "device"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = lines(csv.out);
  ASSERT_GT(rows.size(), 4u);
  EXPECT_EQ(rows[0],
            "device,kind,start,end,startLevel,endLevel,hours,ratePerHour,events,bon,offline,"
            "counted,decidedBy");
  std::size_t discharges = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::string kind = cellOf(rows[0], rows[i], "kind");
    ASSERT_TRUE(kind == "discharge" || kind == "charge") << rows[i];
    // std::stod throws on NA, so a session without a rate fails the test here. The rate is signed:
    // falling levels give a negative value and rising ones a positive value.
    const double rate = std::stod(cellOf(rows[0], rows[i], "ratePerHour"));
    if (kind == "discharge") {
      ++discharges;
      EXPECT_LT(rate, 0.0) << rows[i];
      // Only a discharge carries a bon figure; a charge shows NA here and null in the JSON checked
      // below.
      EXPECT_NE(cellOf(rows[0], rows[i], "bon"), "NA") << rows[i];
    } else {
      EXPECT_GT(rate, 0.0) << rows[i];
      EXPECT_EQ(cellOf(rows[0], rows[i], "bon"), "NA") << rows[i];
    }
  }
  EXPECT_GT(discharges, 3u);

  const Outcome json = run({"sessions", kSample, "--device-column", "device", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto parsed = nlohmann::json::parse(json.out);
  ASSERT_EQ(parsed.size(), rows.size() - 1);
  EXPECT_EQ(parsed[0]["device"], "device-1");
  EXPECT_TRUE(parsed[0]["start"].is_string());
  EXPECT_TRUE(parsed[0]["counted"].is_boolean());
  for (const auto& session : parsed) {
    if (session["kind"] == "charge") {
      EXPECT_TRUE(session["bon"].is_null());
    }
  }

  // One event cannot form a session. The output must then be an empty array, which still parses as
  // JSON, and not an empty text.
  const Outcome none = run({"sessions", "-", "--json"},
                           "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000,50\n");
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(nlohmann::json::parse(none.out), nlohmann::json::array());
}

TEST_F(ToolTest, TheBundledSampleScoresDevicesApart) {
  const Outcome csv = run({"score", kSample, "--device-column", "device"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto rows = lines(csv.out);
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> scores;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    scores.push_back(cellOf(rows[0], rows[i], "drainBON"));
    EXPECT_NE(scores.back(), "NA") << rows[i];
    EXPECT_NE(cellOf(rows[0], rows[i], "fleetPercentile"), "NA") << rows[i];
  }
  // The scores are sorted as text, so their order says nothing about size. That is enough here:
  // the first and last entries are equal only if all of them are.
  std::sort(scores.begin(), scores.end());
  EXPECT_NE(scores.front(), scores.back()) << "every device scores the same";
}

TEST_F(ToolTest, AFailedRunLeavesNoOutputFileAndASuccessfulOneReplacesIt) {
  const fs::path out = path("scores.csv");
  const fs::path svg = path("chart.svg");
  const fs::path bad = file("bad.csv", "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000,x\n");
  // The bad line makes the run fail, and then neither the table nor the chart may exist, not even
  // empty or half written.
  Outcome failed = run({"report", bad.string(), "-o", out.string(), "--svg", svg.string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(svg));

  // Now the output file exists beforehand, and the failing run has to leave its contents
  // untouched.
  writeFile(out, "old contents\n");
  failed = run({"score", bad.string(), "-o", out.string()});
  EXPECT_EQ(readFile(out), "old contents\n");

  const Outcome done = run({"score", kSample, "--device-column", "device", "-o", out.string()});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "");
  EXPECT_THAT(readFile(out), StartsWith("device,dischargeRatePerHour,"));
  // The chart from the failed run and any temporary file used while writing would raise this count
  // above the five expected.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 5u);  // scores.csv, bad.csv and the three standard streams: no leftovers

  // The output directory does not exist. That is a failure of the run, exit code 1, since the
  // command line itself is well formed.
  const Outcome unwritable = run({"score", kSample, "-o", path("no/such/dir/out.csv").string()});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_THAT(unwritable.err, HasSubstr("out.csv: cannot write: No such file or directory"));
}

// --- what the library defines, and the warnings that go with it ---------------------------

TEST_F(ToolTest, ASingleEventIsInsufficientDataNeverANumber) {
  const Outcome one =
      run({"score", "-"}, "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000,50\n");
  ASSERT_EQ(one.status, 0) << one.err;
  // The first cell is empty because the input has no device column. The state is unknown, the last
  // level is the 50 that was read, and near the end of the row stand 1 event and 0 buckets.
  EXPECT_EQ(lines(one.out)[1],
            ",NA,NA,NA,NA,unknown,50,NA,NA,NA,NA,0.00,NA,NA,76,insufficient-data,"
            "2026-03-01 00:00:00 +0000,2026-03-01 00:00:00 +0000,1,0,NA,NA")
      << "the level is known, the drain is not";
  EXPECT_THAT(one.err, HasSubstr("1 event spanning 0 buckets: insufficient data"));
  const Outcome json =
      run({"score", "-", "--json"}, "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000,50\n");
  EXPECT_THAT(json.out, HasSubstr("\"drainBON\": null"));
  EXPECT_THAT(json.out, HasSubstr("\"adjustedBON\": null"));
  // 2147483647 is the largest 32-bit signed integer. It must not appear as a score where there is
  // none to give; the JSON says null and the report says so in words.
  EXPECT_THAT(json.out, Not(HasSubstr("2147483647")));
  const Outcome report =
      run({"report", "-"}, "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000,50\n");
  EXPECT_THAT(report.out, HasSubstr("discharge rate: insufficient data"));
  EXPECT_THAT(report.out, Not(HasSubstr("2147483647")));
}

TEST_F(ToolTest, FlagsForFlatAndFastDrainingDevicesAndOddLevels) {
  const Outcome flags = run({"score", "-", "--device-column", "d"},
                            "d,creationDate,batteryLevel\n"
                            "flat,2026-03-01 00:00:00 +0000,64\n"
                            "flat,2026-03-01 05:00:00 +0000,64\n"
                            "fast,2026-03-01 00:00:00 +0000,90\n"
                            "fast,2026-03-01 01:50:00 +0000,30\n"
                            "fast,2026-03-01 02:00:00 +0000,29\n"
                            "odd,2026-03-01 00:00:00 +0000,120\n"
                            "odd,2026-03-01 02:00:00 +0000,100\n");
  ASSERT_EQ(flags.status, 0) << flags.err;
  const auto rows = lines(flags.out);
  EXPECT_THAT(rows[1], StartsWith("flat,"));
  // Several flags share one cell, separated by a space. A level that never moves gives no
  // discharge to measure, so this device is both flat and short of data.
  EXPECT_EQ(cellOf(rows[0], rows[1], "flags"), "insufficient-data flat");
  EXPECT_EQ(cellOf(rows[0], rows[2], "flags"), "fast-drain");
  EXPECT_EQ(cellOf(rows[0], rows[3], "flags"), "level-out-of-range");
  // One discharge of 61 points in 2 h, the newest reading included: 30.5 per hour, under an
  // hour to empty.
  EXPECT_EQ(cellOf(rows[0], rows[2], "dischargeRatePerHour"), "30.5");
  // The last level of 29 divided by 30.5 per hour gives 0.95 hours.
  EXPECT_EQ(cellOf(rows[0], rows[2], "hoursToEmpty"), "0.95");
  // Only the 120 counts as out of range, as 100 is still a valid level; hence one level and not
  // two.
  EXPECT_THAT(flags.err, HasSubstr("device 'odd': 1 level outside 0..100"));
}

TEST_F(ToolTest, EventsOutOfOrderAreOrderedWithAWarning) {
  const std::string sorted =
      "creationDate,batteryLevel\n"
      "2026-03-01 00:00:00 +0000,80\n"
      "2026-03-01 00:20:00 +0000,79\n"
      "2026-03-01 00:20:00 +0000,10\n"
      "2026-03-01 01:00:00 +0000,77\n";
  const std::string shuffled =
      "creationDate,batteryLevel\n"
      "2026-03-01 01:00:00 +0000,77\n"
      "2026-03-01 00:20:00 +0000,79\n"
      "2026-03-01 00:00:00 +0000,80\n"
      "2026-03-01 00:20:00 +0000,10\n";
  const Outcome a = run({"bucket", "-"}, sorted);
  // Both texts keep 79 ahead of 10 at the shared date 00:20, so ordering by date must not swap
  // events of equal date. If it did, the period from 00:15 would show 10 and the outputs would
  // differ.
  const Outcome b = run({"bucket", "-"}, shuffled);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  EXPECT_THAT(a.out, HasSubstr("00:15:00 +0000,79\n"));  // of equal dates the first counts
  EXPECT_THAT(b.err, HasSubstr("events out of order, ordered by creation date"));
  EXPECT_THAT(b.err, HasSubstr("1 event shares a creation date"));
}

TEST_F(ToolTest, ImpossibleSpansAreRefusedNotAllocated) {
  const Outcome far = run({"score", "-"},
                          "creationDate,batteryLevel\n2026-03-01 00:00:00 +0000,5\n"
                          "9999-03-01 00:00:00 +0000,5\n");
  // The input has only two events, but almost 8,000 years of 15-minute periods would make about
  // 280 million buckets. The limit has to be checked before memory is set aside for them, and the
  // run ends as bad input.
  EXPECT_EQ(far.status, 1);
  EXPECT_THAT(far.err, HasSubstr("span more than 20000000 buckets"));
  EXPECT_EQ(far.out, "");
}

// --- the thread count never shows ----------------------------------------------------------

TEST_F(ToolTest, OutputIsTheSameForAnyNumberOfJobs) {
  const fs::path fleet = path("fleet.csv");
  ASSERT_EQ(
      run({"sample", "--devices", "300", "--events", "3000", "--seed", "5", "-o", fleet.string()})
          .status,
      0);
  // Guards the test itself: a file too small to be split would be read in one piece whatever the
  // job count, and the comparison below would prove nothing.
  ASSERT_GT(fs::file_size(fleet), 8u << 20);  // several chunks
  for (const char* command : {"score", "bucket", "forecast"}) {
    const Outcome one = run({command, fleet.string(), "--device-column", "device", "--jobs", "1"});
    const Outcome eight =
        run({command, fleet.string(), "--device-column", "device", "--jobs", "8"});
    ASSERT_EQ(one.status, 0) << one.err;
    // Standard error is compared as well as the output, so warnings must come in a fixed order and
    // not in the order in which threads finish.
    EXPECT_EQ(one.out, eight.out) << command;
    EXPECT_EQ(one.err, eight.err) << command;
  }
}

TEST_F(ToolTest, QuotedLineBreaksAcrossChunkCutsAreReadExactly) {
  // Every device name holds line breaks, so a cut at the first line feed after an even split
  // almost surely lands inside quotes and the exact split has to take over.
  std::string text = "device,creationDate,batteryLevel\n";
  // Seven device names take turns row by row, each with four line breaks inside its quotes, so
  // most line feeds in the file do not end a record.
  for (int i = 0; i < 60000; ++i) {
    text += "\"dev\n\n\n\n" + std::to_string(i % 7) + "\",2026-03-01 ";
    // A hundred rows in a row share one minute. The last, i = 59999, gives minute 599, which is
    // 09:59, so all dates stay within one day; the levels fall from 100 to 41.
    const int minute = i / 100;
    text += (minute / 60 < 10 ? "0" : "") + std::to_string(minute / 60) + ":" +
            (minute % 60 < 10 ? "0" : "") + std::to_string(minute % 60) + ":00 +0000,";
    text += std::to_string(100 - i / 1000) + "\n";
  }
  const fs::path quoted = file("quoted.csv", text);
  // Guards against a file too small to be cut into pieces, as in the test before.
  ASSERT_GT(fs::file_size(quoted), 2u << 20);
  const Outcome one = run({"score", quoted.string(), "--device-column", "device", "--jobs", "1"});
  const Outcome many = run({"score", quoted.string(), "--device-column", "device", "--jobs", "8"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, many.out);
  EXPECT_EQ(lines(one.out).size(), 1u + 7u * 5u);  // header, then 7 devices of 5 lines each
}

// --- one writer for every format -------------------------------------------------------

std::vector<std::string> csvCells(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  // Unlike the helper near the top, this loop adds a cell before it looks for the end. A trailing
  // comma thus gives an empty last cell without special treatment, and an empty line gives one
  // empty cell.
  for (;;) {
    const std::size_t comma = line.find(',', start);
    // After the last comma the find yields npos, and the resulting huge count makes substr take
    // the rest of the line.
    cells.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) return cells;
    start = comma + 1;
  }
}

// The CSV cell a JSON value stands for: NA for null, 1/0 for a flag, the library's date text
// for an ISO date, the flag words space-separated.
std::string csvTextOf(const nlohmann::json& value) {
  if (value.is_null()) return "NA";
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_array()) {
    std::string words;
    for (const auto& word : value) words += (words.empty() ? "" : " ") + word.get<std::string>();
    return words;
  }
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    // Only the exact form of 20 characters is rewritten: 2026-03-01T02:15:00Z becomes 2026-03-01
    // 02:15:00 +0000. A date with a fraction of a second is longer and passes through unchanged,
    // like any other text.
    if (text.size() == 20 && text[10] == 'T' && text.back() == 'Z')
      return text.substr(0, 10) + ' ' + text.substr(11, 8) + " +0000";
    return text;
  }
  return value.dump();
}

TEST_F(ToolTest, EveryFormatOfEverySubcommandCarriesTheSameRows) {
  const std::vector<std::vector<std::string>> commands = {
      {"score", kSample},           {"score", kSample, "--align"},
      {"forecast", kSample},        {"forecast", kSample, "--all"},
      {"bucket", kSample},          {"bucket", kSample, "--fill", "--align"},
      {"curves"},
      {"sessions", kSample},
  };
  // JSON serves as the reference: the default output is checked against CSV, each NDJSON line
  // against the array element of the same index, and then each CSV cell against its JSON value.
  for (const auto& command : commands) {
    std::string label;
    for (const auto& arg : command) label += arg + ' ';
    // Runs the current command with one format added and returns its output. A failing run is
    // reported but does not stop the test here, because a fatal assertion cannot be used in a
    // function that returns a value.
    auto with = [&](const std::string& format) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--format", format});
      const Outcome outcome = run(args);
      EXPECT_EQ(outcome.status, 0) << label << format << ": " << outcome.err;
      return outcome.out;
    };
    const std::string csv = with("csv");
    EXPECT_EQ(run(command).out, csv) << label;  // csv is the default
    const auto json = nlohmann::json::parse(with("json"));
    ASSERT_TRUE(json.is_array()) << label;
    const auto ndjsonLines = lines(with("ndjson"));
    ASSERT_EQ(ndjsonLines.size(), json.size()) << label;
    for (std::size_t i = 0; i < json.size(); ++i)
      EXPECT_EQ(nlohmann::json::parse(ndjsonLines[i]), json[i]) << label << i;

    const auto rows = lines(csv);
    // The header accounts for the extra line. This has to be fatal, since the loop below indexes
    // the CSV rows by the JSON count.
    ASSERT_EQ(rows.size(), json.size() + 1) << label;
    const auto header = csvCells(rows[0]);
    for (std::size_t i = 0; i < json.size(); ++i) {
      const auto cells = csvCells(rows[i + 1]);
      ASSERT_EQ(cells.size(), header.size()) << label << rows[i + 1];
      for (std::size_t c = 0; c < header.size(); ++c) {
        // The lookup goes from the CSV header to the JSON, not the other way, because the JSON may
        // have more fields, such as drainRatePerHour in the score.
        ASSERT_TRUE(json[i].contains(header[c])) << label << header[c];
        const auto& value = json[i][header[c]];
        // Numbers are compared by value, as the two formats may spell the same one differently: a
        // CSV cell of 3.00 equals a JSON 3.0. Everything else must match as text.
        if (value.is_number())
          EXPECT_EQ(std::stod(cells[c]), value.get<double>()) << label << header[c];
        else
          EXPECT_EQ(cells[c], csvTextOf(value)) << label << header[c] << " row " << i;
      }
    }
  }
  // --json is --format json, and the two do not mix.
  EXPECT_EQ(run({"score", kSample, "--json"}).out, run({"score", kSample, "--format", "json"}).out);
  // Asking for both is a usage error even though each is valid alone; the tool does not let one
  // win silently.
  EXPECT_EQ(run({"score", kSample, "--json", "--format", "csv"}).status, 2);
  EXPECT_EQ(run({"bucket", kSample, "--format", "xml"}).status, 2);
}

TEST_F(ToolTest, JsonStaysValidForAnyBytesInADeviceName) {
  // The first name mixes bytes that are not valid UTF-8 with an escape character, quotes, a
  // backslash and a control byte; the second holds a line break. A writer that copied any of these
  // unescaped would produce text the parser rejects.
  const std::string events =
      "device,creationDate,batteryLevel\n"
      "\"bad \xff\xfe \x1b[31m \"\"q\"\" \\ \x01\",2026-03-01T00:00:00.25Z,80\n"
      "\"bad \xff\xfe \x1b[31m \"\"q\"\" \\ \x01\",2026-03-01 02:00:00 +0000,70\n"
      "\"line\nbreak\",2026-03-01 00:00:00 +0000,50\n"
      "\"line\nbreak\",2026-03-01 01:00:00 +0000,40\n";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"score"}, {"forecast"}, {"forecast", "--all"}, {"bucket"}}) {
    for (const char* format : {"json", "ndjson"}) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"-", "--format", format});
      const Outcome outcome = run(args, events);
      ASSERT_EQ(outcome.status, 0) << command[0] << outcome.err;
      // Starts as null and turns into an array with the first push_back, so both formats end up as
      // the same kind of value for the checks below.
      nlohmann::json rows;
      if (std::string(format) == "json") {
        rows = nlohmann::json::parse(outcome.out);  // throws on anything but valid UTF-8 JSON
      } else {
        for (const auto& line : lines(outcome.out)) rows.push_back(nlohmann::json::parse(line));
      }
      ASSERT_FALSE(rows.empty());
      // The two invalid bytes become two replacement characters, one each, while the other bytes
      // come back unchanged after parsing.
      EXPECT_EQ(rows[0]["device"], "bad \xEF\xBF\xBD\xEF\xBF\xBD \x1b[31m \"q\" \\ \x01");
      EXPECT_EQ(rows.back()["device"], "line\nbreak");
    }
  }
  // A fraction of a second shows in JSON dates; the CSV keeps the library's date text.
  const Outcome json = run({"score", "-", "--format", "json"}, events);
  // The first event is at a quarter of a second past midnight; the fraction survives in the JSON
  // and is left out of the CSV text.
  EXPECT_EQ(nlohmann::json::parse(json.out)[0]["firstDate"], "2026-03-01T00:00:00.25Z");
  EXPECT_THAT(run({"score", "-"}, events).out, HasSubstr(",2026-03-01 00:00:00 +0000,"));
}

TEST_F(ToolTest, AlignedBucketsJoinDevicesOnTime) {
  // Two devices whose first events lie 7 and 11 minutes past different quarter hours.
  std::string events = "device,creationDate,batteryLevel\n";
  for (int i = 0; i < 16; ++i) {
    // Offsets in seconds from midnight: device a reports every 10 minutes from 00:07, device b
    // every 10 minutes 40 seconds from 00:26. Both run for more than two hours, so they overlap
    // for most of that time.
    const int a = 7 * 60 + 600 * i;
    const int b = 26 * 60 + 640 * i;
    auto date = [](int seconds) {
      char text[40];
      std::snprintf(text, sizeof text, "2026-03-01 %02d:%02d:%02d +0000", seconds / 3600,
                    seconds / 60 % 60, seconds % 60);
      return std::string(text);
    };
    events += "a," + date(a) + "," + std::to_string(90 - i) + "\n";
    events += "b," + date(b) + "," + std::to_string(60 - i) + "\n";
  }
  // Collects the bucket dates of each device from one run. A set keeps them sorted, which the
  // intersection below requires, and ISO dates sort as text in order of time.
  auto datesOf = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"bucket", "-", "--format", "json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome outcome = run(args, events);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::map<std::string, std::set<std::string>> dates;
    for (const auto& row : nlohmann::json::parse(outcome.out))
      dates[row["device"].get<std::string>()].insert(row["creationDate"].get<std::string>());
    return dates;
  };
  // Uses at() on purpose: a device absent from the output throws and fails the test, instead of
  // passing as an empty set.
  auto shared = [](const std::map<std::string, std::set<std::string>>& dates) {
    std::vector<std::string> both;
    std::set_intersection(dates.at("a").begin(), dates.at("a").end(), dates.at("b").begin(),
                          dates.at("b").end(), std::back_inserter(both));
    return both;
  };
  // The periods of a start 7 minutes past a quarter hour, those of b start 11 minutes past, so no
  // two can coincide.
  EXPECT_TRUE(shared(datesOf({})).empty());  // each device's buckets start at its first event
  const auto aligned = datesOf({"--align"});
  // Aligning moves each start back to the quarter hour before it: 00:07 to 00:00 and 00:26 to
  // 00:15.
  EXPECT_EQ(*aligned.at("a").begin(), "2026-03-01T00:00:00Z");
  EXPECT_EQ(*aligned.at("b").begin(), "2026-03-01T00:15:00Z");
  EXPECT_GE(shared(aligned).size(), 8u);
  for (const auto& [device, dates] : aligned) {
    for (const auto& date : dates) {
      // In 2026-03-01T00:15:00Z the minutes begin at index 14 and the seconds at index 17.
      const int minute = std::stoi(date.substr(14, 2));
      EXPECT_TRUE(minute % 15 == 0 && date.substr(17, 2) == "00") << device << ' ' << date;
    }
  }
  // An hour's period lies on UTC hours; a period of a fraction of a second cannot align.
  const auto hourly = datesOf({"--align", "--period", "3600"});
  for (const auto& date : hourly.at("b"))
    EXPECT_EQ(date.substr(13), ":00:00Z");
  const Outcome fraction = run({"score", "-", "--align", "--period", "900.5"}, events);
  // The period is refused as a usage error rather than rounded, as rounding would silently change
  // the buckets.
  EXPECT_EQ(fraction.status, 2);
  EXPECT_THAT(fraction.err, HasSubstr("--period: must be a whole number of seconds"));
}

TEST_F(ToolTest, BucketStreamsIntoAFileOnlyWhenTheRunSucceeds) {
  // The third device spans more buckets than a device may have: the run fails after the rows
  // of the first two were streamed, and the file named is left as it was.
  const fs::path out = path("buckets.csv");
  writeFile(out, "before\n");
  // With a period of one second the five hours of a and b make 18000 buckets each, within the
  // limit. The 574 years of the third device make some 18 billion, far beyond it.
  const std::string events =
      "device,creationDate,batteryLevel\n"
      "a,2026-03-01 00:00:00 +0000,80\na,2026-03-01 05:00:00 +0000,70\n"
      "b,2026-03-01 00:00:00 +0000,80\nb,2026-03-01 05:00:00 +0000,70\n"
      "far,2026-03-01 00:00:00 +0000,80\nfar,2600-03-01 05:00:00 +0000,70\n";
  const Outcome failed = run({"bucket", "-", "--period", "1", "-o", out.string()}, events);
  EXPECT_EQ(failed.status, 1);
  // Nothing may leak to standard output either, although rows had been produced before the
  // failure.
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(readFile(out), "before\n");
  std::size_t files = 0;
  // Only regular files are counted. The output file and the three stream files exist by now, so
  // the later successful run may replace files but must not add any.
  for (const auto& entry : fs::directory_iterator(out.parent_path())) files += entry.is_regular_file();
  // The input is cut just before the first row of the third device, which leaves the two that fit,
  // and the default period is used.
  const Outcome ok = run({"bucket", "-", "-o", out.string(), "-j", "3"}, events.substr(0, events.find("far,")));
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_THAT(readFile(out), StartsWith("device,creationDate,batteryLevel\na,"));
  std::size_t after = 0;
  for (const auto& entry : fs::directory_iterator(out.parent_path())) after += entry.is_regular_file();
  EXPECT_EQ(after, files);  // no temporary left behind
}

// --- sources as they come ------------------------------------------------------------------

TEST_F(ToolTest, SourceOptionsThatCannotWorkAreUsageErrors) {
  // Each case pairs a command line with a fragment its message must contain. The options for
  // column names and for a missing header are both refused when given without the other. In the
  // state map the first entry is well formed, so the message has to single out x.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"score", kSample, "--columns", "date,level"}, "--columns"},
      {{"score", kSample, "--no-header"}, "--no-header"},
      {{"score", kSample, "--state-map", "2=charging,x"}, "--state-map: state map entry 'x'"},
      {{"score", kSample, "--preset", "excel"}, "--preset"},
      {{"score", kSample, "--utc-offset", "+08:00"}, "--utc-offset: read for --preset "
                                                     "android-batterystats only"},
      {{"score", kSample, "--preset", "android-batterystats", "--utc-offset", "8"},
       "--utc-offset: '8' is no UTC offset"},
  };
  for (const auto& c : cases) {
    const Outcome result = run(c.args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, HasSubstr(c.says)) << result.err;
  }
}

TEST_F(ToolTest, SeveralInputsAndPresetsReadAsOneFleet) {
  // One device per file, named by the file; a UPower file, a Home Assistant export.
  std::string a = "creationDate,batteryLevel\n", b = a;
  std::string upower, assistant = "entity_id,state,last_changed\n";
  // Twenty hourly readings from the start of 2001 in four shapes. 978307200 is that same midnight
  // in Unix seconds, so the tab-separated file, which has no header, covers the same hours. The
  // export says unavailable at i = 3, 8, 13 and 18, which are the four missing levels expected
  // below.
  for (int i = 0; i < 20; ++i) {
    const std::string date = "2001-01-01 " + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00";
    a += date + "," + std::to_string(100 - 2 * i) + "\n";
    b += date + "," + std::to_string(90 - 3 * i) + "\n";
    upower += std::to_string(978307200 + 3600 * i) + "\t" + std::to_string(100 - 4 * i) +
              ".000\tdischarging\n";
    assistant += "sensor.x," + (i % 5 == 3 ? std::string("unavailable") : std::to_string(80 - i)) +
                 "," + date + "\n";
  }
  const Outcome both =
      run({"score", file("tablet.csv", a).string(), file("phone.csv", b).string()});
  ASSERT_EQ(both.status, 0) << both.err;
  const auto rows = lines(both.out);
  ASSERT_EQ(rows.size(), 3u);
  // Neither file has a device column, so each device takes its file's name without the extension,
  // and the rows follow the order of the arguments.
  EXPECT_EQ(cells(rows[1])[0], "tablet");
  EXPECT_EQ(cells(rows[2])[0], "phone");

  const Outcome history =
      run({"score", "--preset", "upower", file("history-charge-x.dat", upower).string()});
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(cellOf(lines(history.out)[0], lines(history.out)[1], "events"), "20");

  const Outcome ha = run({"score", "--preset", "home-assistant", file("h.csv", assistant).string()});
  ASSERT_EQ(ha.status, 0) << ha.err;
  // Here the device name comes from the entity_id column, not from the file.
  EXPECT_EQ(cells(lines(ha.out)[1])[0], "sensor.x");
  EXPECT_THAT(ha.err, HasSubstr("4 levels read as missing ('unavailable' 4)"));
}

TEST_F(ToolTest, AndroidBatterystatsReadsAsItComes) {
  // Synthetic lines of the dump's shape: a discharge of 20 points in 2 h, a reboot whose clock
  // line re-anchors the dates, a charge; the per-app statistics after the blank line unread.
  std::string dump = "Battery History (1% used):\n       0 (14) RESET:TIME: 2026-01-31-13-30-02\n"
                     "       0 (2) 100 status=discharging plug=none +screen\n";
  // Readings come 6 minutes apart, with levels padded to three digits: i = 15 is 90 minutes,
  // written +1h30m, with level 085. The last, i = 20, lands at 2 hours with 080. One line carries
  // a screen change too, which must not disturb its level.
  for (int i = 1; i <= 20; ++i)
    dump += "       +" + std::to_string(i * 6 / 60) + "h" + std::to_string(i * 6 % 60) +
            "m00s000ms (2) 0" + std::to_string(100 - i) + (i == 10 ? " -screen" : "") + "\n";
  dump += "       +2h00m00s001ms (12) SHUTDOWN\n       +2h00m00s002ms (12) START\n"
          "       +2h00m00s002ms (14) TIME: 2026-01-31-15-40-00\n"
          "       +2h10m00s000ms (4) 080 status=charging plug=ac +plugged\n"
          "       +2h40m00s000ms (2) 095\n\n  +3h00m00s000ms (2) 010\nPer-PID Stats:\n";
  const std::string path = file("batterystats.txt", dump).string();
  const Outcome read = run({"score", "--preset", "android-batterystats", "--utc-offset", "+08:00", path});
  ASSERT_EQ(read.status, 0) << read.err;
  // With the offset given there is nothing left to warn about.
  EXPECT_EQ(read.err, "");
  const auto rows = lines(read.out);
  ASSERT_EQ(rows.size(), 2u);
  // One opening reading, the 20 steps and the two of the charge make 23. The shutdown, start and
  // time lines carry no level, and the line after the blank one is not read.
  EXPECT_EQ(cellOf(rows[0], rows[1], "events"), "23");
  // 13:30:02 at eight hours ahead of UTC is 05:30:02 UTC.
  EXPECT_EQ(cellOf(rows[0], rows[1], "firstDate"), "2026-01-31 05:30:02 +0000");
  // The time line sets the clock to 15:40:00 at +2h00m00.002s. The last reading follows 39 min
  // 59.998 s later, at 16:19:59.998 local time, which is 08:19:59 UTC with the fraction left out.
  EXPECT_EQ(cellOf(rows[0], rows[1], "lastDate"), "2026-01-31 08:19:59 +0000");
  // On battery from the first line to the plug-in after the reboot: 20 points in 2 h 20 min.
  EXPECT_EQ(cellOf(rows[0], rows[1], "dischargeRatePerHour"), "8.573472");
  EXPECT_EQ(cellOf(rows[0], rows[1], "state"), "charging");

  // Without an offset the run still succeeds, but the local clock is taken as UTC: the first date
  // keeps its 13:30:02, and a warning points to the line that holds the clock.
  const Outcome local = run({"score", "--preset", "android-batterystats", path});
  ASSERT_EQ(local.status, 0) << local.err;
  EXPECT_THAT(local.err, HasSubstr("batterystats.txt:2: the battery history's clock is local time "
                                   "and the file gives no UTC offset"));
  EXPECT_EQ(cellOf(lines(local.out)[0], lines(local.out)[1], "firstDate"),
            "2026-01-31 13:30:02 +0000");

  const Outcome help = run({"score", "--help"});
  EXPECT_THAT(help.out, HasSubstr("android-batterystats: the text of adb shell dumpsys batterystats"));
  EXPECT_THAT(help.out, HasSubstr("--utc-offset"));
}

}  // namespace
