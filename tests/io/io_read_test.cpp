/*
 * Checks how the CSV reader splits records, groups them by device, and refuses or skips what it
 * cannot read. The tests build their input in memory or in a temporary file, read it under chosen
 * ReadOptions, and compare the fleet, the warnings and the skipped records with exact values and
 * message texts. Without keepGoing a bad record ends the read with a ReadFailure; with it, the
 * record goes to the result's skipped list and reading continues. Some inputs are read again with
 * small chunks and several jobs, because the way the bytes are cut must not show in the result.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/core/progress.hpp"
#include "mirl/io.hpp"

namespace {

using mirl::io::readBytes;
using mirl::io::ReadFailure;
using mirl::io::ReadOptions;
using mirl::io::ReadResult;

const std::string kHeader = "creationDate,batteryLevel,device\n";

ReadOptions withDevices(bool keepGoing = false) {
  ReadOptions options;
  options.deviceColumn = "device";
  options.keepGoing = keepGoing;
  return options;
}

// Turns the outcome of a read into a string that a table of cases can compare. Only ReadFailure is
// caught, so an exception of another type leaves the helper and fails the test.
std::string failureOf(const std::string& text, const ReadOptions& options) {
  try {
    readBytes(text, "in.csv", options);
  } catch (const ReadFailure& failure) {
    return failure.reason();
  }
  return "(read)";
}

TEST(IoRead, GroupsByDeviceInOrderOfFirstAppearanceWithQuotingAndLineEnds) {
  const std::string text =
      "\xEF\xBB\xBF" + kHeader +
      "1700000000,50,b\r\n"
      "\n"
      "1700000060,,\"a, \"\"quoted\"\"\nname\"\n"
      "1700000120,NA,b\n"
      "\"1700000180\",49.5,we\"ird\n"
      "1700000240,+48,\"a, \"\"quoted\"\"\nname\"\r\n";
  const ReadResult result = readBytes(text, "in.csv", withDevices());
  const mirl::Fleet& fleet = result.fleet;
  ASSERT_EQ(fleet.deviceNames(),
            (std::vector<std::string>{"b", "a, \"quoted\"\nname", "we\"ird"}));
  EXPECT_TRUE(fleet.named());
  // Device d owns the events from offsets[d] up to offsets[d + 1]: b has 0 and 1, the quoted name
  // 2 and 3, we"ird has 4. The last entry is the event count, 5.
  EXPECT_EQ(fleet.offsets(), (std::vector<std::size_t>{0, 2, 4, 5}));
  // Fleet dates count seconds from 2001-01-01 UTC, while the input holds Unix times, hence the
  // subtraction.
  const double base = 1700000000.0 - 978307200.0;
  const std::vector<double> dates(fleet.dates().begin(), fleet.dates().end());
  // Events are ordered by device first and by input order within a device, so base + 120 of b
  // comes before base + 60 of the second device.
  EXPECT_EQ(dates, (std::vector<double>{base, base + 120, base + 60, base + 240, base + 180}));
  EXPECT_EQ(fleet.levels()[0], 50.0);
  // NA on b's second record and the empty cell on the next device's first both become NaN. NaN
  // equals nothing, itself included, so isnan has to do the check.
  EXPECT_TRUE(std::isnan(fleet.levels()[1]));
  EXPECT_TRUE(std::isnan(fleet.levels()[2]));
  EXPECT_EQ(fleet.levels()[3], 48.0);
  EXPECT_EQ(fleet.levels()[4], 49.5);
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_TRUE(result.skipped.empty());

  // With no device column set, the same five records form one unnamed device, even though the
  // input has a column called device.
  ReadOptions oneDevice;
  const ReadResult whole = readBytes(text, "in.csv", oneDevice);
  ASSERT_EQ(whole.fleet.deviceCount(), 1u);
  EXPECT_FALSE(whole.fleet.named());
  EXPECT_EQ(whole.fleet.deviceName(0), "");
  EXPECT_EQ(whole.fleet.eventCount(), 5u);
}

TEST(IoRead, RefusesBadInputWithTheLineAndWhat) {
  const struct {
    const char* name;
    std::string text;
    std::string reason;
  } cases[] = {
      {"empty", "", "in.csv: empty file, expected a header line"},
      {"only a byte-order mark", "\xEF\xBB\xBF", "in.csv: empty file, expected a header line"},
      {"no events", kHeader + "\n\n", "in.csv: no events after the header"},
      {"missing column", "creationDate,level,device\n1,2,3\n",
       "in.csv:1: no column 'batteryLevel' in the header"},
      {"lone CR", "creationDate,batteryLevel,device\r1700000000,5,a\r",
       "in.csv:1: the file uses lone CR line ends; convert them to LF or CRLF"},
      {"header quote", "\"creationDate,batteryLevel\n", "in.csv:1: header: unterminated quoted field"},
      {"ragged", kHeader + "1700000000,50\n", "in.csv:2: ragged line: 2 fields where the header has 3"},
      {"text after a quote", kHeader + "1700000000,50,\"a\"b\n",
       "in.csv:2: text after a closing quote"},
      {"bad date after a quoted break", kHeader + "1700000000,50,\"a\nb\"\nx,5,a\n",
       "in.csv:4: creationDate 'x' is not a date"},
      {"bad level", kHeader + "1700000000,+-50,a\n", "in.csv:2: batteryLevel '+-50' is not a number"},
      {"unterminated", kHeader + "1700000000,50,a\n1700000060,49,\"b\n1700000120,48,a\n",
       "in.csv:3: unterminated quoted field"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(c.text, withDevices()), c.reason) << c.name;
  }
  try {
    // The second argument is the name used in messages, so the failure says in.csv and not the
    // path that was tried.
    mirl::io::readFile("/nonexistent/in.csv", "in.csv", {});
    ADD_FAILURE() << "a missing file was read";
  } catch (const ReadFailure& failure) {
    EXPECT_EQ(failure.reason(), "in.csv: cannot open: No such file or directory");
    EXPECT_EQ(failure.name(), "ReadFailure");
  }
}

TEST(IoRead, KeepGoingRecoversAfterAnUnterminatedQuoteAtTheNextLineEnd) {
  // The quote on line 3 never closes: that line alone is lost, every later event is read.
  std::string text = kHeader + "1700000000,50,a\n1700000060,49,\"b\n";
  for (int i = 0; i < 1000; ++i) text += std::to_string(1700000120 + i) + ",48,a\n";
  // A record here is 16 bytes, so chunks of 7 cut every record and chunks of 100 cut some. The
  // open quote must not swallow later lines whichever chunk it falls in.
  for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{7}, std::size_t{100}}) {
    ReadOptions options = withDevices(true);
    options.chunkBytes = chunkBytes;
    options.jobs = 3;
    const ReadResult result = readBytes(text, "in.csv", options);
    EXPECT_EQ(result.fleet.deviceNames(), std::vector<std::string>{"a"});
    EXPECT_EQ(result.fleet.eventCount(), 1001u);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0].line, 3u);
    EXPECT_EQ(result.skipped[0].message, "in.csv:3: unterminated quoted field");
  }
  // On the last line, with no line end after it.
  const ReadResult last =
      readBytes(kHeader + "1700000000,50,a\n1700000060,49,\"b", "in.csv", withDevices(true));
  EXPECT_EQ(last.fleet.eventCount(), 1u);
  ASSERT_EQ(last.skipped.size(), 1u);
  EXPECT_EQ(last.skipped[0].line, 3u);
}

TEST(IoRead, KeepGoingNamesASkippedRecordByTheLinesItCovers) {
  // The quote opened on line 3 closes on line 5, so lines 3 to 5 are one bad record; the
  // report names the range and counts its lines, in every chunking.
  std::string text = kHeader + "1700000000,50,a\n1700000060,49,\"b\n1700000070,48,a\n" +
                     "1700000080,47,\"c\"d\n";
  for (int i = 0; i < 500; ++i) text += std::to_string(1700000120 + i) + ",48,a\n";
  text += "1800000000,\"e\n1800000001,47,\"f";  // the last record, unended: lines 506-507
  for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{5}, std::size_t{64}}) {
    for (const unsigned jobs : {1u, 4u}) {
      ReadOptions options = withDevices(true);
      options.chunkBytes = chunkBytes;
      options.jobs = jobs;
      const ReadResult result = readBytes(text, "in.csv", options);
      EXPECT_EQ(result.fleet.eventCount(), 501u) << chunkBytes << ' ' << jobs;
      ASSERT_EQ(result.skipped.size(), 2u) << chunkBytes << ' ' << jobs;
      EXPECT_EQ(result.skipped[0].line, 3u);
      EXPECT_EQ(result.skipped[0].lines, 3u);
      EXPECT_EQ(result.skipped[0].message, "in.csv:3-5: text after a closing quote");
      EXPECT_EQ(result.skipped[1].line, 506u);
      EXPECT_EQ(result.skipped[1].lines, 2u);
      // The sum counts lines, not records: 3 + 2 = 5 from two skipped entries.
      EXPECT_EQ(mirl::io::skippedLines(result.skipped), 5u);
      EXPECT_EQ(mirl::io::skippedText(result.skipped), "5 bad lines skipped");
    }
  }
  // Without keepGoing the failure names the range too.
  EXPECT_EQ(failureOf(text, withDevices()), "in.csv:3-5: text after a closing quote");
  // A record on one line keeps its single line number, and one line is "1 bad line".
  const ReadResult one =
      readBytes(kHeader + "1700000000,50,a\nx,49,a\n", "in.csv", withDevices(true));
  ASSERT_EQ(one.skipped.size(), 1u);
  EXPECT_EQ(one.skipped[0].lines, 1u);
  EXPECT_EQ(one.skipped[0].message, "in.csv:3: creationDate 'x' is not a date");
  EXPECT_EQ(mirl::io::skippedText(one.skipped), "1 bad line skipped");
}

TEST(IoRead, RefusesOneColumnNamedForTwoRolesBeforeReading) {
  const struct {
    const char* date;
    const char* level;
    const char* device;
    const char* reason;
  } cases[] = {
      {"creationDate", "creationDate", nullptr,
       "column 'creationDate' is named for both the date and the level; each role needs a column "
       "of its own"},
      {"creationDate", "batteryLevel", "batteryLevel",
       "column 'batteryLevel' is named for both the level and the device; each role needs a "
       "column of its own"},
      {"creationDate", "batteryLevel", "creationDate",
       "column 'creationDate' is named for both the date and the device; each role needs a "
       "column of its own"},
  };
  for (const auto& c : cases) {
    ReadOptions options;
    options.dateColumn = c.date;
    options.levelColumn = c.level;
    // A null pointer cannot be made into a string, so a null device leaves the option unset.
    if (c.device != nullptr) options.deviceColumn = c.device;
    options.deviceColumnIfPresent = true;
    try {
      // The path does not exist, so a reader that opened the file first would throw ReadFailure,
      // which the handler below does not catch. Passing therefore shows that the roles are checked
      // before the file is touched.
      mirl::io::readFile("/nonexistent/in.csv", "in.csv", options);
      ADD_FAILURE() << c.reason;
    } catch (const mirl::InvalidArgument& failure) {
      EXPECT_EQ(failure.reason(), c.reason);
    }
  }
}

TEST(IoRead, AWideHeaderIsReadInOnePassWithItsRepeatedNames) {
  // 100,000 columns, the wanted ones last and one of them twice.
  std::string header;
  std::string line;
  for (int i = 0; i < 100000; ++i) {
    header += "c" + std::to_string(i) + ",";
    line += "x,";
  }
  // Fields are numbered from 1: after c0 to c99999 the first batteryLevel is field 100001 and the
  // second 100003. The levels 5 and 6 in the record tell which of the two was read.
  header += "batteryLevel,creationDate,batteryLevel\n";
  line += "5,1700000000,6\n";
  const ReadResult result = readBytes(header + line, "in.csv", {});
  ASSERT_EQ(result.fleet.eventCount(), 1u);
  EXPECT_EQ(result.fleet.levels()[0], 5.0);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0].line, 1u);
  EXPECT_EQ(result.warnings[0].message,
            "in.csv:1: column 'batteryLevel' appears 2 times in the header; the first (field "
            "100001) is read");
}

TEST(IoRead, AFileAndStandardInputReadAsTheirBytes) {
  // A writable array, because mkstemp replaces the X characters in place with the name it chose.
  char path[] = "/tmp/mirl-io-test-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = kHeader + "1700000000,50,a\n1700000060,49,b\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  const ReadResult fromFile = mirl::io::readFile(path, "in.csv", withDevices());
  EXPECT_EQ(fromFile.fleet.deviceNames(), (std::vector<std::string>{"a", "b"}));
  // Points the process's standard input at the file. It stays that way after this test, so a later
  // test in the same process must not count on the former input.
  std::FILE* in = std::freopen(path, "r", stdin);
  ASSERT_NE(in, nullptr);
  const ReadResult fromStdin = mirl::io::readFile("-", "-", withDevices());
  EXPECT_EQ(fromStdin.fleet.deviceNames(), (std::vector<std::string>{"a", "b"}));
  ::unlink(path);
}

// Records what the reader reports. start keeps the last total given, add sums the units, and
// stageDone copies the name into a string, so the view need not outlive the call. The counters
// have no lock, so calls must not overlap.
class Stages : public mirl::ProgressSink {
 public:
  void start(std::string_view, std::uint64_t total) override { total_ = total; }
  void add(std::uint64_t units) override { done_ += units; }
  void finish() override {}
  void stageDone(std::string_view stage) override { stages_.emplace_back(stage); }
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  std::vector<std::string> stages_;
};

TEST(IoRead, TellsItsProgressAndStages) {
  Stages stages;
  ReadOptions options = withDevices();
  options.progress = &stages;
  const std::string body = "1700000000,50,a\n1700000060,49,b\n";
  readBytes(kHeader + body, "in.csv", options);
  // The total leaves out the header: two records of 16 bytes make 32, and the units added must
  // come to the same number.
  EXPECT_EQ(stages.total_, body.size());
  EXPECT_EQ(stages.done_, body.size());
  EXPECT_EQ(stages.stages_, (std::vector<std::string>{"parse", "join"}));
}

}  // namespace
