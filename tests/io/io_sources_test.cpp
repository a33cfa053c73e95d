// Sources read as they come: without a header, with missing-value words, with a plug-state
// column, spread over several files, and the Windows battery report.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/sample_forms.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/io/read.hpp"

namespace {

using mirl::PlugState;
using mirl::io::presetOptions;
using mirl::io::readBytes;
using mirl::io::ReadFailure;
using mirl::io::ReadOptions;

// Seconds from the Unix epoch to 2001-01-01 UTC, where fleet dates start. Unix time 1693470000
// becomes 715162800.
constexpr double kUnixToReference = 978307200.0;

// Copies a span into a vector, because std::span has no equality operator and EXPECT_EQ needs one.
// The copy also stays valid after the fleet is gone.
std::vector<double> toVector(std::span<const double> values) {
  return {values.begin(), values.end()};
}

std::vector<PlugState> toVector(std::span<const PlugState> values) {
  return {values.begin(), values.end()};
}

TEST(IoSources, HeaderlessInputNamesItsFieldsByPosition) {
  // UPower's history file: tab, Unix time, value, state; CRLF and a state of its own.
  const std::string upower =
      "1693470000\t85.000\tdischarging\r\n1693470600\t80.500\tcharging\n"
      "1693471200\t81.000\tfully-charged\n1693471800\t80.000\tunknown\n";
  // The first line is 31 bytes long, so chunks of 7 cut through dates, levels and state words
  // alike.
  for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{7}}) {
    ReadOptions options = presetOptions("upower");
    options.chunkBytes = chunkBytes;
    options.jobs = 3;
    const auto read = readBytes(upower, "history-charge-x.dat", options);
    ASSERT_EQ(read.fleet.eventCount(), 4u);
    EXPECT_EQ(read.fleet.dates()[0], 1693470000.0 - kUnixToReference);
    EXPECT_EQ(toVector(read.fleet.levels()), (std::vector<double>{85.0, 80.5, 81.0, 80.0}));
    ASSERT_TRUE(read.fleet.hasStates());
    EXPECT_EQ(toVector(read.fleet.states()),
              (std::vector<PlugState>{PlugState::kDischarging, PlugState::kCharging,
                                      PlugState::kFull, PlugState::kUnknown}));
    // The word unknown is itself a plug state, so the last record maps to kUnknown without a
    // warning, unlike a word the reader does not recognize.
    EXPECT_TRUE(read.warnings.empty());
  }

  // Role names by position, a field skipped with "-", the first line read as a record.
  ReadOptions options;
  // If the first line were still taken as a header, only one event would remain; the two expected
  // dates, 900 and 1800 seconds after the start of 2001, show that it is read as data.
  options.header = false;
  options.columns = {"-", "date", "level"};
  const auto read = readBytes("x,2001-01-01 00:15,40\ny,2001-01-01 00:30,39\n", "in.csv", options);
  EXPECT_EQ(toVector(read.fleet.dates()), (std::vector<double>{900.0, 1800.0}));
  EXPECT_FALSE(read.fleet.hasStates());
  // A state name found in no field stands for the field named "state", here the date's: both
  // read the one cell.
  ReadOptions shared;
  shared.header = false;
  shared.columns = {"state", "level"};
  shared.dateColumn = "state";
  shared.stateColumn = "plug";
  for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{5}}) {
    shared.chunkBytes = chunkBytes;
    const auto both = readBytes("2001-01-01 00:15,40\n2001-01-01 00:30,39\n", "in.csv", shared);
    EXPECT_EQ(toVector(both.fleet.dates()), (std::vector<double>{900.0, 1800.0}));
    EXPECT_EQ(toVector(both.fleet.states()),
              (std::vector<PlugState>{PlugState::kUnknown, PlugState::kUnknown}));
    ASSERT_EQ(both.warnings.size(), 2u);
    EXPECT_EQ(both.warnings[0].message,
              "in.csv:1: state '2001-01-01 00:15' is no plug state; read as unknown");
  }
  // A record of other length is ragged, numbered from line 1.
  try {
    // The first record has the two fields that the names call for and passes; the second has
    // three. The message speaks of the column names because there is no header to compare with.
    readBytes("2001-01-01,40\n2001-01-02,41,x\n", "in.csv",
              [] {
                ReadOptions o;
                o.header = false;
                o.columns = {"date", "level"};
                return o;
              }());
    ADD_FAILURE() << "a ragged line was read";
  } catch (const ReadFailure& failure) {
    EXPECT_EQ(failure.reason(), "in.csv:2: ragged line: 3 fields where the column names give 2");
  }
  // Names by position with a header, or none without one: refused before reading.
  ReadOptions both;
  // The header option keeps its default here, so names by position and a header line compete to
  // name the fields. The exception is InvalidArgument and not ReadFailure: the options are at
  // fault, not the input.
  both.columns = {"date", "level"};
  EXPECT_THROW(readBytes("date,level\n", "in.csv", both), mirl::InvalidArgument);
  ReadOptions neither;
  neither.header = false;
  EXPECT_THROW(readBytes("1,2\n", "in.csv", neither), mirl::InvalidArgument);
}

TEST(IoSources, MissingValueWordsAreMissingLevelsNamedInOneWarning) {
  // Home Assistant's history: a device per entity, the level or a word in "state".
  const std::string csv =
      "entity_id,state,last_changed\n"
      "sensor.phone_battery,80,2025-08-31T11:41:05.5+00:00\n"
      "sensor.phone_battery,unavailable,2025-08-31T11:42:00+00:00\n"
      "sensor.tab_battery,Unknown,2025-08-31T11:43\n"
      "sensor.tab_battery,,2025-08-31 11:44\n"
      "sensor.phone_battery,UNAVAILABLE,2025-08-31T11:45:00Z\n"
      "sensor.tab_battery,50,2025-08-31 11:46 +02:00\n";
  for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{5}}) {
    ReadOptions options = presetOptions("home-assistant");
    options.chunkBytes = chunkBytes;
    options.jobs = 2;
    const auto read = readBytes(csv, "history.csv", options);
    ASSERT_EQ(read.fleet.deviceCount(), 2u);
    EXPECT_EQ(read.fleet.deviceName(0), "sensor.phone_battery");
    const auto phone = read.fleet.levelsOf(0);
    ASSERT_EQ(phone.size(), 3u);
    EXPECT_EQ(phone[0], 80.0);
    EXPECT_TRUE(std::isnan(phone[1]) && std::isnan(phone[2]));
    EXPECT_TRUE(read.skipped.empty());
    // One warning for every word, the empty cell unremarked.
    ASSERT_EQ(read.warnings.size(), 1u);
    // Words are matched without regard to case and reported in lower case: unavailable and
    // UNAVAILABLE count as 2, Unknown as 1. The message carries no line number, since it sums up
    // the whole input.
    EXPECT_EQ(read.warnings[0].message,
              "history.csv: 3 levels read as missing ('unavailable' 2, 'unknown' 1)");
  }
  // A word not listed stays a bad line; a list of one's own replaces the default.
  ReadOptions options = presetOptions("home-assistant");
  options.naValues = std::vector<std::string>{"offline"};
  try {
    readBytes(csv, "history.csv", options);
    ADD_FAILURE() << "'unavailable' was read";
  } catch (const ReadFailure& failure) {
    EXPECT_EQ(failure.reason(), "history.csv:3: state 'unavailable' is not a number");
  }
  options.naValues = std::vector<std::string>{"unavailable", "unknown", ""};
  // All six records become events, three for each device, whether or not their level is a number.
  EXPECT_EQ(readBytes(csv, "history.csv", options).fleet.eventCount(), 6u);
}

TEST(IoSources, PlugStateWordsAndStateMaps) {
  const struct {
    const char* word = nullptr;
    // An empty optional means the word is not recognized. That differs from kUnknown, which is a
    // valid answer: the reader warns about the first and accepts the second silently.
    std::optional<PlugState> state;
  } cases[] = {
      {"charging", PlugState::kCharging},         {"Pending-Charge", PlugState::kCharging},
      {"AC", PlugState::kCharging},               {"plugged", PlugState::kCharging},
      {"TRUE", PlugState::kCharging},             {"on", PlugState::kCharging},
      {"discharging", PlugState::kDischarging},   {"pending_discharge", PlugState::kDischarging},
      {"Battery", PlugState::kDischarging},       {"unplugged", PlugState::kDischarging},
      {"false", PlugState::kDischarging},         {"OFF", PlugState::kDischarging},
      {"empty", PlugState::kDischarging},
      {"full", PlugState::kFull},                 {"fully-charged", PlugState::kFull},
      {"Not Charging", PlugState::kFull},         {"not-charging", PlugState::kFull},
      {"", PlugState::kUnknown},                  {"unknown", PlugState::kUnknown},
      {"charged", std::nullopt},                  {"3", std::nullopt},
      {"charging ", std::nullopt},
  };
  // Case is ignored, and Not Charging is accepted with a space or a hyphen. Surrounding blanks are
  // not trimmed, so the entry with a trailing space is no state. A bare 3 is none either, because
  // numbers gain a meaning only through a state map.
  for (const auto& c : cases) EXPECT_EQ(mirl::io::parsePlugState(c.word), c.state) << c.word;

  // Entries keep the order of the text, so map[1] is the code 3 and map[3] the code -1. Codes may
  // be negative.
  const auto map = mirl::io::parseStateMap("2=charging,3=discharging,5=full,-1=unknown");
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(map[1], (mirl::io::StateCode{3, PlugState::kDischarging}));
  EXPECT_EQ(map[3], (mirl::io::StateCode{-1, PlugState::kUnknown}));
  // One malformed entry refuses the whole map, even after a valid one, as in 2=full,3. The
  // trailing comma fails because it leaves an empty entry behind it, and 2.5 because codes are
  // whole numbers.
  for (const char* bad : {"", "2", "2=", "=charging", "x=charging", "2=charged", "2=charging,",
                          "2.5=full", "2=full,3"}) {
    EXPECT_THROW(mirl::io::parseStateMap(bad), mirl::InvalidArgument) << bad;
  }
}

TEST(IoSources, AStateColumnTravelsWithItsEventsThroughTheGrouping) {
  // Two devices interleaved; codes through the map, words, and words no state.
  const std::string csv =
      "creationDate,batteryLevel,device,state\n"
      "2001-01-01 00:00:00 +0000,90,a,3\n"
      "2001-01-01 00:00:00 +0000,50,b,charging\n"
      "2001-01-01 00:15:00 +0000,89,a,\"3\"\n"
      "2001-01-01 00:15:00 +0000,55,b,sideways\n"
      "2001-01-01 00:30:00 +0000,88,a,2\n"
      "2001-01-01 00:30:00 +0000,60,b,sideways\n"
      "2001-01-01 00:45:00 +0000,87,a,9\n";
  // A chunk size of 1 asks for a cut after every byte, the hardest case for joining a state to its
  // own event again.
  for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
    ReadOptions options;
    options.deviceColumn = "device";
    options.stateColumn = "state";
    options.stateMap = mirl::io::parseStateMap("2=charging,3=discharging");
    options.chunkBytes = chunkBytes;
    options.jobs = 4;
    const auto read = readBytes(csv, "in.csv", options);
    ASSERT_EQ(read.fleet.deviceCount(), 2u);
    EXPECT_EQ(toVector(read.fleet.levelsOf(0)), (std::vector<double>{90, 89, 88, 87}));
    EXPECT_EQ(toVector(read.fleet.statesOf(0)),
              (std::vector<PlugState>{PlugState::kDischarging, PlugState::kDischarging,
                                      PlugState::kCharging, PlugState::kUnknown}));
    EXPECT_EQ(toVector(read.fleet.statesOf(1)),
              (std::vector<PlugState>{PlugState::kCharging, PlugState::kUnknown,
                                      PlugState::kUnknown}));
    // Each word that is no state named once, at its first line; a code not in the map too.
    ASSERT_EQ(read.warnings.size(), 2u) << chunkBytes;
    EXPECT_EQ(read.warnings[0].message,
              "in.csv:5: state 'sideways' is no plug state; read as unknown (2 cells)");
    EXPECT_EQ(read.warnings[1].message, "in.csv:8: state '9' is no plug state; read as unknown");
  }
  // Free text in the state column: the first ten words named, the rest counted.
  std::string text = "creationDate,batteryLevel,state\n";
  for (int i = 0; i < 14; ++i) text += "2001-01-01,5,word" + std::to_string(i % 12) + "\n";
  ReadOptions free;
  free.stateColumn = "state";
  const auto many = readBytes(text, "in.csv", free);
  // Ten warnings for the first ten words and one that sums up word10 and word11, each in a single
  // cell. The limit keeps a column of free text from flooding the report.
  ASSERT_EQ(many.warnings.size(), 11u);
  EXPECT_EQ(many.warnings[9].message, "in.csv:11: state 'word9' is no plug state; read as unknown");
  EXPECT_EQ(many.warnings[10].message,
            "in.csv: 2 more words that are no plug state (2 cells), read as unknown");

  // A state column named twice: the first read, with a warning.
  const auto twice = readBytes("creationDate,batteryLevel,state,state\n2001-01-01,5,full,x\n",
                               "in.csv", free);
  // The x in the second state column is no plug state, so reading it would add a second warning;
  // the single one expected below shows that it is ignored.
  EXPECT_EQ(toVector(twice.fleet.states()), (std::vector<PlugState>{PlugState::kFull}));
  ASSERT_EQ(twice.warnings.size(), 1u);
  EXPECT_EQ(twice.warnings[0].message,
            "in.csv:1: column 'state' appears 2 times in the header; the first (field 3) is read");

  // Only where present, when asked so; and a state column named for another role is refused.
  ReadOptions options;
  options.stateColumn = "state";
  options.stateColumnIfPresent = true;
  EXPECT_FALSE(readBytes("creationDate,batteryLevel\n2001-01-01,5\n", "in.csv", options)
                   .fleet.hasStates());
  // batteryLevel is already the level column by default. The clash is refused even though
  // stateColumnIfPresent is still set, since that option excuses only a column that is absent.
  options.stateColumn = "batteryLevel";
  EXPECT_THROW(readBytes("creationDate,batteryLevel\n2001-01-01,5\n", "in.csv", options),
               mirl::InvalidArgument);
}

// Gives each test its own temporary folder, made in SetUp and removed with all its contents in
// TearDown. Tests create their inputs with write and pass the returned paths to readFiles.
class IoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test seed and the fixture's address go into the name to keep folders of different runs
    // and fixtures apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("mirl_io_files_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file is closed before the path is returned. Binary mode keeps line ends and gzip
    // data as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(IoFiles, SeveralFilesAreOneFleet) {
  const std::string a = write("a.csv",
                              "creationDate,batteryLevel,device\n"
                              "2001-01-01 00:00:00 +0000,90,x\n2001-01-01 00:00:00 +0000,50,y\n");
  const std::string b = write("b.csv",
                              "creationDate,batteryLevel,device\n"
                              "2001-01-01 00:15:00 +0000,40,y\n2001-01-01 00:15:00 +0000,89,x\n");
  // This file has no device column, so its events go to a device named after the file:
  // phone.csv.gz.part gives phone, with all the endings dropped.
  const std::string phone = write("phone.csv.gz.part", "creationDate,batteryLevel\n2001-01-01,7\n");
  ReadOptions options;
  options.deviceColumn = "device";
  // Without this the third file would lack a required column; with it, the files that have the
  // column are still grouped by it.
  options.deviceColumnIfPresent = true;
  options.jobs = 3;
  const auto read = mirl::io::readFiles({a, b, phone}, options);
  ASSERT_EQ(read.fleet.deviceCount(), 3u);
  EXPECT_TRUE(read.fleet.named());
  EXPECT_EQ(read.fleet.deviceNames(), (std::vector<std::string>{"x", "y", "phone"}));
  // b.csv lists y before x, yet x keeps index 0 from a.csv. Each device's events follow the order
  // of the files: 90 from the first, then 89 from the second.
  EXPECT_EQ(toVector(read.fleet.levelsOf(0)), (std::vector<double>{90, 89}));
  EXPECT_EQ(toVector(read.fleet.levelsOf(1)), (std::vector<double>{50, 40}));
  EXPECT_EQ(toVector(read.fleet.datesOf(1)), (std::vector<double>{0, 900}));
  EXPECT_FALSE(read.fleet.hasStates());
  // A file that cannot be read fails the read, naming it.
  try {
    mirl::io::readFiles({a, (dir_ / "missing.csv").string()}, options);
    ADD_FAILURE() << "a missing file was read";
  } catch (const ReadFailure& failure) {
    // Only the file name is looked for, since the rest of the message holds the temporary folder,
    // which changes from run to run.
    EXPECT_NE(failure.reason().find("missing.csv"), std::string::npos) << failure.reason();
  }
}

// Each file's events go to their devices' places file after file: devices named in another
// order in each file, one only in a later file, and plug states from the files that have them,
// unknown for the events of a file without.
TEST_F(IoFiles, SeveralFilesMergeDeviceByDeviceWithTheirStates) {
  const std::string a = write("a.csv",
                              "creationDate,batteryLevel,device,state\n"
                              "0,90,x,charging\n0,50,y,discharging\n60,95,x,full\n");
  const std::string b = write("b.csv",
                              "creationDate,batteryLevel,device\n"
                              "900,40,y\n900,10,z\n900,89,x\n");
  const std::string c = write("c.csv", "creationDate,batteryLevel,device,state\n1800,20,z,ac\n");
  for (const unsigned jobs : {1u, 3u}) {
    ReadOptions options;
    options.deviceColumn = "device";
    options.stateColumn = "state";
    options.stateColumnIfPresent = true;
    // The dates in these files are bare numbers. Reading them as seconds since 2001 makes 0, 60
    // and 900 come out unchanged in the checks below.
    options.epoch = mirl::io::Epoch::kReference;
    options.jobs = jobs;
    const auto read = mirl::io::readFiles({a, b, c}, options);
    ASSERT_EQ(read.fleet.deviceNames(), (std::vector<std::string>{"x", "y", "z"}));
    // One file with a state column is enough for the whole fleet to carry states, so events from
    // b.csv need a filler, kUnknown, to keep states and levels the same length.
    ASSERT_TRUE(read.fleet.hasStates());
    EXPECT_EQ(toVector(read.fleet.levelsOf(0)), (std::vector<double>{90, 95, 89}));
    EXPECT_EQ(toVector(read.fleet.datesOf(0)), (std::vector<double>{0, 60, 900}));
    EXPECT_EQ(toVector(read.fleet.statesOf(0)),
              (std::vector<PlugState>{PlugState::kCharging, PlugState::kFull,
                                      PlugState::kUnknown}));
    EXPECT_EQ(toVector(read.fleet.levelsOf(1)), (std::vector<double>{50, 40}));
    EXPECT_EQ(toVector(read.fleet.statesOf(1)),
              (std::vector<PlugState>{PlugState::kDischarging, PlugState::kUnknown}));
    // z first appears in b.csv, with no state there, and again in c.csv as ac. Its states are thus
    // unknown, then charging, although the fleet already had two devices when it was met.
    EXPECT_EQ(toVector(read.fleet.levelsOf(2)), (std::vector<double>{10, 20}));
    EXPECT_EQ(toVector(read.fleet.datesOf(2)), (std::vector<double>{900, 1800}));
    EXPECT_EQ(toVector(read.fleet.statesOf(2)),
              (std::vector<PlugState>{PlugState::kUnknown, PlugState::kCharging}));
  }
}

// The shape of `powercfg /batteryreport`: the offset in a meta element, labelled header rows,
// and the "Recent usage" table with the date on a day's first row only.
const char* const kReport = R"(<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml"><head><meta name="ReportUtcOffset" content="+5:30"/>
<title>Battery report</title></head><body><h1>Battery report</h1>
<table><tr><td class="label">
  COMPUTER NAME
  </td><td>[redacted]</td></tr><tr><td class="label">SYSTEM PRODUCT NAME</td><td>Acme Book 14</td></tr></table>
<h2>Installed batteries</h2><table><tr><td><span class="label">DESIGN CAPACITY</span></td><td>50,000 mWh
  </td></tr><tr style="height:0.4em;"></tr><tr><td><span class="label">FULL CHARGE CAPACITY</span></td><td>6,000 mWh
  </td></tr></table>
<h2>Recent usage</h2><div class="explanation">Power states over the last 3 days</div>
<table><thead><tr><td>START TIME</td><td class="centered">STATE</td><td class="centered">SOURCE</td>
<td colspan="2" class="centered">CAPACITY REMAINING</td></tr></thead>
<tr class="even dc 1"><td class="dateTime"><span class="date">2025-03-16 </span><span class="time">16:46:20</span></td><td class="state">
  Connected standby</td><td class="acdc">
  Battery
  </td><td class="percent">91 %
  </td><td class="mw">6,110 mWh</td></tr>
<tr class="odd 2"><td class="dateTime"><span class="date"> </span><span class="time">17:00:00</span></td><td class="state">Active</td><td class="acdc">AC</td><td class="percent">88%</td><td class="mw">5,871 mWh</td></tr>
<tr class="even suspend 3"><td class="dateTime"><span class="date">2025-03-17 </span><span class="time">01:46:00</span></td><td class="state">Suspended</td><td class="acdc"></td><td class="percent">100 %</td><td class="mw">6,000 mWh</td></tr>
</table><h2>Battery capacity history</h2><table><tr><td>2025-03-16</td><td>9 %</td></tr></table></body></html>
)";

TEST(IoSources, TheWindowsBatteryReport) {
  // The preset makes the reader take HTML in place of CSV. The device name comes from the SYSTEM
  // PRODUCT NAME cell of the report, not from the file name.
  const auto read = readBytes(kReport, "battery-report.html", presetOptions("windows-battery-report"));
  ASSERT_EQ(read.fleet.deviceCount(), 1u);
  EXPECT_EQ(read.fleet.deviceName(0), "Acme Book 14");
  // Local times at +05:30.
  const double first = *mirl::io::parseDateText("2025-03-16T11:16:20Z", mirl::io::Epoch::kUnix);
  // 16:46:20 at +5:30 is 11:16:20 UTC. The second row has a blank date and takes the day of the
  // row above: 17:00:00 is 13 minutes 40 seconds later. The third is on the next day at 01:46:00,
  // which is 20 seconds short of nine hours after the first.
  EXPECT_EQ(toVector(read.fleet.datesOf(0)),
            (std::vector<double>{first, first + 13 * 60 + 40, first + 9 * 3600 - 20}));
  // Levels come from the percent column, not from the mWh figures. The 9 % in the later history
  // table must not appear as a fourth event.
  EXPECT_EQ(toVector(read.fleet.levelsOf(0)), (std::vector<double>{91, 88, 100}));
  // The suspended row names no source: the one the machine went to sleep on holds.
  EXPECT_EQ(toVector(read.fleet.statesOf(0)),
            (std::vector<PlugState>{PlugState::kDischarging, PlugState::kCharging,
                                    PlugState::kCharging}));
  // Health is the full charge capacity over the design capacity: 6,000 / 50,000 = 12 percent. The
  // commas that group the thousands have to be dropped before the numbers are read.
  EXPECT_DOUBLE_EQ(read.fleet.healthPercent(0), 12.0);
  EXPECT_EQ(read.fleet.capacityOf(0).design, 50000.0);

  // What is not such a report says what it lacks.
  const struct {
    std::string html;
    const char* reason;
  } bad[] = {
      {"<html><body><p>hello</p></body></html>",
       "r.html: no ReportUtcOffset in the report's header"},
      {R"(<html><head><meta name="ReportUtcOffset" content="5:30"/></head></html>)",
       "r.html: the report's UTC offset '5:30' is no offset"},
      {R"(<html><head><meta name="ReportUtcOffset" content="+1:00"/></head><body></body></html>)",
       "r.html: no \"Recent usage\" table"},
      {R"(<html><head><meta name="ReportUtcOffset" content="+1:00"/></head><body><h2>Recent usage</h2><table>
<tr><td class="dateTime"><span class="date"> </span><span class="time">01:00:00</span></td><td class="percent">5 %</td></tr></table></body></html>)",
       "r.html: recent usage row 1: a time before any date"},
      {R"(<html><head><meta name="ReportUtcOffset" content="+1:00"/></head><body><h2>Recent usage</h2><table>
<tr><td class="dateTime"><span class="date">2025-01-01</span><span class="time">01:00:00</span></td><td class="percent">- %</td></tr></table></body></html>)",
       "r.html: recent usage row 1: capacity remaining '-' is not a percentage"},
  };
  for (const auto& c : bad) {
    try {
      readBytes(c.html, "r.html", presetOptions("windows-battery-report"));
      ADD_FAILURE() << c.reason;
    } catch (const ReadFailure& failure) {
      EXPECT_EQ(failure.reason(), c.reason);
    }
  }
  EXPECT_THROW(presetOptions("excel"), mirl::InvalidArgument);
}

// The recorded reports, where they are given (MIRL_REALDATA: the folder of recorded sources).
TEST(IoSources, RecordedBatteryReportsWhereGiven) {
  const char* root = std::getenv("MIRL_REALDATA");
  // With the variable unset or naming no folder, the test is skipped and not failed, so the suite
  // also runs where the recordings are absent.
  if (root == nullptr || !std::filesystem::is_directory(root))
    GTEST_SKIP() << "MIRL_REALDATA names no folder of recorded sources";
  const struct {
    const char* folder;
    double health;
    std::size_t rows;
  } reports[] = {{"win-dell-worn-3d", 12.19, 73},
                 {"win-lenovo-7d", 98.98, 418},
                 {"win-dell-worn-3525-3d", 67.98, 98},
                 {"win-lenovo-83dv-7d", 101.68, 133}};
  for (const auto& r : reports) {
    const auto path = std::filesystem::path(root) / r.folder / "battery-report.html";
    // A folder that lacks its report is passed over silently, so a partial set of recordings still
    // checks what it has.
    if (!std::filesystem::exists(path)) continue;
    const auto read =
        mirl::io::readFile(path.string(), r.folder, presetOptions("windows-battery-report"));
    EXPECT_EQ(read.fleet.eventCount(), r.rows) << r.folder;
    EXPECT_NEAR(read.fleet.healthPercent(0), r.health, 0.01) << r.folder;
    // A NaN fails both comparisons, so this also demands that no level is missing.
    for (const double level : read.fleet.levels()) EXPECT_TRUE(level >= 0 && level <= 100);
  }
}

// Files read in parallel give what they give read one after another: devices in order of first
// appearance, each device's events file after file, the warnings and skipped lines in file
// order, and the failure of the first file in order that fails.
TEST_F(IoFiles, SeveralFilesReadInParallelAsOneAfterAnother) {
  std::string interleaved = "creationDate,batteryLevel,device\n";
  // The second file has its columns in another order, so each file's header must be read by
  // itself.
  std::string quoted = "device,creationDate,batteryLevel\n";
  for (int i = 0; i < 400; ++i) {
    const std::string date = std::to_string(1700000000 + 60 * i);
    interleaved += date + "," + std::to_string(i % 100) + ",d" + std::to_string(i % 7) + "\n";
    // Adding 3 makes this file begin with d3 and run over 11 names against the 7 of the first, so
    // it brings d7 to d10 as new devices. Every fiftieth row is NA, eight in all, which gives the
    // warnings something to hold.
    quoted += "\"d" + std::to_string((i + 3) % 11) + "\"," + date + "," +
              (i % 50 == 0 ? "NA" : std::to_string(i % 90)) + "\n";
  }
  const std::vector<std::string> paths = {
      write("a.csv", interleaved),
      write("b.csv.gz", mirl_test::gzipped(quoted)),
      write("phone.csv", "creationDate,batteryLevel\n1700000000,7\n1700000060,6\n"),
      write("c.csv", "creationDate,batteryLevel,device\n1700000000,bad,d1\n1700000060,5,d9\n"),
      write("e.csv", interleaved.substr(0, interleaved.size() / 2)),
  };
  // Writes everything a read gives into one string, so two reads compare in a single check. Text
  // also lets missing levels match, since NaN never equals NaN as a number but prints the same. A
  // failure replaces the whole string with its reason.
  const auto outcome = [](const std::vector<std::string>& files, const ReadOptions& options) {
    std::string out;
    try {
      const auto read = mirl::io::readFiles(files, options);
      for (std::size_t d = 0; d < read.fleet.deviceCount(); ++d) {
        out += read.fleet.deviceName(d) + ":";
        for (const double date : read.fleet.datesOf(d)) out += " " + std::to_string(date);
        for (const double level : read.fleet.levelsOf(d)) out += " " + std::to_string(level);
        out += "\n";
      }
      for (const auto& warning : read.warnings) out += "warning " + warning.message + "\n";
      for (const auto& skipped : read.skipped) out += "skipped " + skipped.message + "\n";
    } catch (const ReadFailure& failure) {
      out = "failure: " + failure.reason();
    }
    return out;
  };
  const std::vector<std::string> good = {paths[0], paths[1], paths[2], paths[4]};
  // Two of these files have a problem: the bad level in the second and the missing fourth file.
  // The missing one may well be noticed first when files are read at the same time.
  const std::vector<std::string> failing = {paths[4], paths[3], paths[1], paths[3] + ".missing"};
  for (const bool keepGoing : {false, true}) {
    ReadOptions options;
    options.deviceColumn = "device";
    options.deviceColumnIfPresent = true;
    options.keepGoing = keepGoing;
    options.jobs = 1;
    for (const auto& files : {good, paths, failing}) {
      // The read with one job and the default chunk size is the reference; the six combinations of
      // jobs and chunk size below must reproduce it to the letter.
      const std::string serial = outcome(files, options);
      for (const unsigned jobs : {2u, 3u, 8u}) {
        // Records are 16 or 17 bytes in the larger plain files, so chunks of 61 hold three or so
        // and usually end inside one.
        for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{61}}) {
          ReadOptions parallel = options;
          parallel.jobs = jobs;
          parallel.chunkBytes = chunkBytes;
          EXPECT_EQ(outcome(files, parallel), serial)
              << files.size() << " files, jobs " << jobs << ", chunks of " << chunkBytes
              << (keepGoing ? ", keep going" : "");
        }
      }
    }
  }
  ReadOptions options;
  options.deviceColumn = "device";
  options.deviceColumnIfPresent = true;
  options.jobs = 4;
  EXPECT_EQ(outcome(failing, options).rfind("failure: " + paths[3] + ":2: ", 0), 0u)
      << outcome(failing, options);
}

}  // namespace
