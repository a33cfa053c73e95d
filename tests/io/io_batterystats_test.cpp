// The "Battery History" of Android's `dumpsys batterystats` text, read as one device.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/io/read.hpp"

namespace {

using mirl::PlugState;
using mirl::io::presetOptions;
using mirl::io::readBytes;
using mirl::io::ReadFailure;
using mirl::io::ReadOptions;

// Synthetic lines of the dump's shape: the reset's clock, times in every unit, a quoted name
// that holds change words, continuation lines, a charge to full, a reboot whose clock comes
// after START, a day and more, a last line that changes no level, and after the blank line that
// ends the history a line that would read as a level.
const char* const kHistory[] = {
    "Battery History (1% used, 10KB used of 4096KB, 9 strings using 1KB):",
    "                    0 (14) RESET:TIME: 2026-01-31-13-30-02",
    "                    0 (2) 100 status=discharging health=good plug=none temp=355 +running +plugged",
    "                    0 (3) 100 -plugged stats=0:\"get-stats\"",
    "               +144ms (2) 100 +wake_lock=u0a1:\"a b +plugged status=charging\"",
    "                 Details: cpu=5250u+8030s",
    "                          /proc/stat=5880 usr, 8390 sys, 820 io",
    "          +4m05s250ms (1) 099",
    "       +1h02m03s004ms (2) 098 charge=3000",
    "       +1h10m00s000ms (4) 098 status=charging plug=ac +plugged",
    "       +1h20m00s000ms (2) 100 -running",
    "       +1h20m00s500ms (2) 100 status=full",
    "       +1h30m00s000ms (12) SHUTDOWN",
    "       +1h30m00s050ms (12) START",
    "       +1h30m00s050ms (4) 100 status=discharging plug=none -plugged",
    "       +1h30m00s050ms (14) TIME: 2026-01-31-15-10-00",
    "       +2h30m00s000ms (2) 097 +screen",
    "    +1d00h00m00s000ms (2) 090",
    "    +1d00h30m00s000ms (2) 090 -screen",
    "",
    "       +9h00m00s000ms (2) 010",
    "Per-PID Stats:",
};

// Ends every line, the last included, with lineEnd, so the same history can be read with either
// line ending.
std::string history(const char* lineEnd) {
  std::string text;
  for (const char* line : kHistory) text += std::string(line) + lineEnd;
  return text;
}

// The parse result is dereferenced unchecked, so the text must be a date that parses.
double utc(const char* text) { return *mirl::io::parseDateText(text, mirl::io::Epoch::kUnix); }

// Leaving the offset out is a case of its own: the clock is then read as UTC and a warning is
// given. Tests that expect no such warning pass an offset, even if it is zero.
ReadOptions batterystats(std::optional<std::chrono::minutes> offset = std::nullopt) {
  ReadOptions options = presetOptions("android-batterystats");
  options.utcOffset = offset;
  return options;
}

TEST(IoBatterystats, HistoryReadsAsOneDeviceOfChanges) {
  // 13:30:02 local at +08:00; the reboot's clock 15:10:00 local.
  const double reset = utc("2026-01-31 05:30:02 +0000");
  // By elapsed time alone, +1h30m00s050ms would be 15:00:02.05 local. The TIME line sets 15:10:00
  // for that moment, and this holds for the level line before it as well, since both follow START.
  const double reboot = utc("2026-01-31 07:10:00 +0000");
  // Ten events remain. The three lines at level 100 up to +144ms make one event, dated at the
  // reset. After the reboot, dates count from its clock: +2h30m is 9000 s, less the 5400.05 s at
  // which the clock was given, so 3599.95 s. The last line repeats level 90 but is kept, so the
  // history reaches its end.
  const std::vector<double> dates = {
      reset,          reset + 245.25,          reset + 3723.004,          reset + 4200.0,
      reset + 4800.0, reset + 4800.5,          reboot,                    reboot + 3599.95,
      reboot + 86400.0 - 5400.05, reboot + 88200.0 - 5400.05};
  const std::vector<double> levels = {100, 99, 98, 98, 100, 100, 100, 97, 90, 90};
  using P = PlugState;
  // A state holds until a line changes it: the rise to 100 at +1h20m names no status and stays
  // charging. The first entry also shows that status=charging inside the quoted wake lock name is
  // not taken as a change.
  const std::vector<PlugState> states = {P::kDischarging, P::kDischarging, P::kDischarging,
                                         P::kCharging,    P::kCharging,    P::kFull,
                                         P::kDischarging, P::kDischarging, P::kDischarging,
                                         P::kDischarging};
  for (const char* lineEnd : {"\n", "\r\n"}) {
    const auto read = readBytes(history(lineEnd), "phone.txt", batterystats(std::chrono::hours(8)));
    ASSERT_EQ(read.fleet.deviceCount(), 1u);
    // A file read alone gives a device without a name; the test with several files gets names.
    EXPECT_FALSE(read.fleet.named());
    ASSERT_EQ(read.fleet.eventCount(), dates.size());
    for (std::size_t i = 0; i < dates.size(); ++i)
      EXPECT_NEAR(read.fleet.dates()[i], dates[i], 1e-6) << i;
    // An eleventh level, 10, would show up here if reading went on past the blank line.
    EXPECT_EQ(std::vector<double>(read.fleet.levels().begin(), read.fleet.levels().end()), levels);
    ASSERT_TRUE(read.fleet.hasStates());
    EXPECT_EQ(std::vector<PlugState>(read.fleet.states().begin(), read.fleet.states().end()),
              states);
    EXPECT_TRUE(read.warnings.empty());
    // Detail lines, SHUTDOWN and START are part of the format and must not be reported as skipped.
    EXPECT_TRUE(read.skipped.empty());
  }
  // Without an offset: UTC, and a word once that the file gives none.
  const auto plain = readBytes(history("\n"), "phone.txt", batterystats());
  // 13:30:02 is now taken as UTC, eight hours later than the 05:30:02 it stands for at +08:00.
  EXPECT_NEAR(plain.fleet.dates()[0], reset + 8 * 3600.0, 1e-6);
  ASSERT_EQ(plain.warnings.size(), 1u);
  EXPECT_EQ(plain.warnings[0].message,
            "phone.txt:2: the battery history's clock is local time and the file gives no UTC "
            "offset: read as UTC (give the offset, e.g. +08:00)");
}

TEST(IoBatterystats, BadLinesAreNamedOrSkipped) {
  const std::string head =
      "Battery History (1% used):\n                    0 (14) RESET:TIME: 2026-01-31-13-30-02\n"
      "                    0 (2) 100 status=discharging\n";
  // The first five cases break the time: units must run from large to small without repeats, be
  // known ones, and follow a plus sign and a number. The others have a readable time but a fault
  // later: no "(n)", a level over 100 or not of three digits, a day that does not exist, a clock
  // of the wrong shape, or a date beyond year 9999.
  const struct {
    std::string line;
    std::string says;
  } cases[] = {
      {"     +1s1h (2) 099", "phone.txt:4: '+1s1h' is no time since the reset"},
      {"     +5x (2) 099", "phone.txt:4: '+5x' is no time since the reset"},
      {"     +1h1h (2) 099", "phone.txt:4: '+1h1h' is no time since the reset"},
      {"     + (2) 099", "phone.txt:4: '+' is no time since the reset"},
      {"     -1s (2) 099", "phone.txt:4: '-1s' is no time since the reset"},
      {"     +1s 099", "phone.txt:4: no \"(n)\" and changes after the time"},
      {"     +1s (2) 101", "phone.txt:4: level '101' is more than 100"},
      {"     +1s (2) 99 x", "phone.txt:4: '99 x' is neither a level (three digits) nor a clock, "
                            "SHUTDOWN or START"},
      {"     +1s (2) 0991", "phone.txt:4: '0991' is neither a level (three digits) nor a clock, "
                            "SHUTDOWN or START"},
      {"     +1s (14) TIME: 2026-02-30-10-00-00",
       "phone.txt:4: '2026-02-30-10-00-00' is no clock (YYYY-MM-DD-hh-mm-ss)"},
      {"     +999999999999d (2) 099",
       "phone.txt:4: the date this line gives lies outside the years 0000 to 9999 UTC"},
      {"     +1s (14) TIME: 2026-01-31 10:00:00",
       "phone.txt:4: '2026-01-31 10:00:00' is no clock (YYYY-MM-DD-hh-mm-ss)"},
  };
  for (const auto& c : cases) {
    // A good line follows the bad one, to show whether reading resumes after it.
    const std::string text = head + c.line + "\n     +2m (2) 098\n";
    try {
      // Without keepGoing the first bad line ends the read with an exception, so the next
      // statement runs only if the line was wrongly accepted.
      readBytes(text, "phone.txt", batterystats(std::chrono::minutes(0)));
      ADD_FAILURE() << c.line << " was read";
    } catch (const ReadFailure& failure) {
      EXPECT_EQ(failure.reason(), c.says);
    }
    // With keepGoing the same message must come back as a skipped entry instead of an exception,
    // at the cost of that one line.
    ReadOptions keepGoing = batterystats(std::chrono::minutes(0));
    keepGoing.keepGoing = true;
    const auto read = readBytes(text, "phone.txt", keepGoing);
    ASSERT_EQ(read.skipped.size(), 1u) << c.line;
    EXPECT_EQ(read.skipped[0].message, c.says);
    EXPECT_EQ(read.fleet.eventCount(), 2u) << c.line;  // 100 at the reset, 98 at +2m
  }

  // Whole files that give nothing to read.
  const struct {
    // These faults belong to the file and not to a line, so the messages carry no line number. The
    // second file has a level but no clock to date it by; in the third a blank line ends the
    // history before its only level.
    std::string text;
    std::string says;
  } files[] = {
      {"date,level\n2001-01-01,40\n",
       "phone.txt: no \"Battery History\" section (is this `dumpsys batterystats` text?)"},
      {"Battery History (1% used):\n        0 (2) 100\n",
       "phone.txt: the battery history has no RESET:TIME: or TIME: line to give its clock"},
      {"Battery History (1% used):\n        0 (14) RESET:TIME: 2026-01-31-13-30-02\n\n   0 (2) "
       "100\n",
       "phone.txt: no levels in the battery history"},
  };
  for (const auto& f : files) {
    try {
      readBytes(f.text, "phone.txt", batterystats(std::chrono::minutes(0)));
      ADD_FAILURE() << f.says;
    } catch (const ReadFailure& failure) {
      EXPECT_EQ(failure.reason(), f.says);
    }
  }

  // An unknown state word: named once, the state unknown, the read goes on.
  const auto odd = readBytes(head + "     +1s (2) 099 status=melting\n     +2s (2) 098 "
                                    "status=melting plug=usb\n     +3s (2) 097 plug=moon\n",
                             "phone.txt", batterystats(std::chrono::minutes(0)));
  ASSERT_EQ(odd.warnings.size(), 2u);
  EXPECT_EQ(odd.warnings[0].message, "phone.txt:4: 'status=melting' is no plug state: read as "
                                     "unknown");
  EXPECT_EQ(odd.warnings[1].message, "phone.txt:6: 'plug=moon' is no plug state: read as unknown");
  EXPECT_EQ(std::vector<PlugState>(odd.fleet.states().begin(), odd.fleet.states().end()),
            (std::vector<PlugState>{PlugState::kDischarging, PlugState::kUnknown,
                                    PlugState::kCharging, PlugState::kUnknown}));
}

TEST(IoBatterystats, OffsetsAndWhereTheyApply) {
  using std::chrono::minutes;
  // Accepted are Z, UTC, or a sign with two hour digits and optional minutes, with or without a
  // colon. The sign covers the minutes too: -05:30 is −(5 × 60 + 30) = −330. Refused are more than
  // 18 hours, minutes of 60 or more, a missing sign, a single hour digit, and trailing characters,
  // even a space.
  const struct {
    const char* text = nullptr;
    std::optional<minutes> offset;
  } cases[] = {
      {"+08:00", minutes(480)}, {"+0800", minutes(480)}, {"+08", minutes(480)},
      {"-05:30", minutes(-330)}, {"+05:45", minutes(345)}, {"Z", minutes(0)},
      {"UTC", minutes(0)},      {"+18:00", minutes(1080)}, {"+18:01", std::nullopt},
      {"+8:00", std::nullopt},  {"08:00", std::nullopt},  {"+08:60", std::nullopt},
      {"", std::nullopt},       {"+08:0a", std::nullopt}, {"+08:00 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mirl::io::parseUtcOffset(c.text), c.offset) << c.text;

  // An offset for a source that carries its own, or reads dates as they stand, is refused.
  ReadOptions csv;
  csv.utcOffset = minutes(60);
  // The exception is InvalidArgument and not ReadFailure, because the options are at fault and not
  // the file.
  EXPECT_THROW(readBytes("creationDate,batteryLevel\n2001-01-01,40\n", "in.csv", csv),
               mirl::InvalidArgument);
}

TEST(IoBatterystats, SeveralDumpsAreDevicesNamedByTheirFiles) {
  // The process id in the folder name keeps test runs going on at the same time out of each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("mirl-batterystats-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string a = (dir / "redmi.txt").string(), b = (dir / "moto.txt.gz").string();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the files are renamed and read.
  std::ofstream(a) << history("\n");
  std::ofstream(dir / "moto.txt") << history("\r\n");
  std::filesystem::rename(dir / "moto.txt", b);  // not gzip: the name alone does not decide
  const auto read = mirl::io::readFiles({a, b}, batterystats(std::chrono::hours(8)));
  // Removal comes before the assertions, because a failing ASSERT returns at once and would leave
  // the folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(read.fleet.deviceCount(), 2u);
  EXPECT_EQ(read.fleet.deviceName(0), "redmi");
  // Both endings are dropped from moto.txt.gz, not just the last.
  EXPECT_EQ(read.fleet.deviceName(1), "moto");
  EXPECT_EQ(read.fleet.eventsOf(1), 10u);
}

// The recorded dumps, where they are given (MIRL_REALDATA: the folder of recorded sources):
// the level lost per hour over the stretches on battery of an hour or more, from unplugging to
// the next plugging in, as their readers have measured them.
TEST(IoBatterystats, RecordedDumpsWhereGiven) {
  // Without the variable, or if it names no folder, the test is skipped and does not fail.
  const char* root = std::getenv("MIRL_REALDATA");
  if (root == nullptr || !std::filesystem::is_directory(root))
    GTEST_SKIP() << "MIRL_REALDATA names no folder of recorded sources";
  const struct {
    const char* file;
    int offsetMinutes;
    double ratePerHour;  // pooled over the stretches of an hour or more
    std::size_t longStretches;
  } dumps[] = {{"android-redmi-9h/batterystats4.txt", 480, 14.8, 2},
               {"android-moto-2016-8h/batterystats.txt", 330, 3.4, 1}};
  for (const auto& d : dumps) {
    const auto path = std::filesystem::path(root) / d.file;
    // Each dump is optional by itself; one that is absent is passed over.
    if (!std::filesystem::exists(path)) continue;
    const auto read =
        mirl::io::readFile(path.string(), d.file, batterystats(std::chrono::minutes(d.offsetMinutes)));
    ASSERT_EQ(read.fleet.deviceCount(), 1u);
    // The streamed message is evaluated only when the expectation fails, so warnings[0] is read
    // only when there is a warning.
    EXPECT_TRUE(read.warnings.empty()) << read.warnings[0].message;
    const auto dates = read.fleet.dates();
    const auto levels = read.fleet.levels();
    const auto states = read.fleet.states();
    double lost = 0.0, hours = 0.0;
    std::size_t stretches = 0;
    for (std::size_t i = 0; i < dates.size(); ++i) {
      EXPECT_TRUE(levels[i] >= 0 && levels[i] <= 100);
      if (i > 0) {
        // Dates need not rise strictly: a step back of up to 10 seconds is accepted.
        EXPECT_GE(dates[i], dates[i - 1] - 10.0) << d.file << " event " << i;
      }
      // Goes on only at the first event of a stretch on battery, so no stretch is counted twice; i
      // > 0 guards the look back. For the states of the synthetic history above, stretches would
      // start at events 0 and 6. The first ends at event 3, the plugging in, after 4200 s and two
      // levels lost.
      if (states[i] != PlugState::kDischarging || (i > 0 && states[i - 1] == PlugState::kDischarging))
        continue;
      // To the first reading on a charger, or the last one.
      std::size_t end = i;
      while (end + 1 < dates.size() && states[end] == PlugState::kDischarging) ++end;
      const double span = (dates[end] - dates[i]) / 3600.0;
      // A short stretch is left out of the count, the loss and the hours alike, so the three stay
      // consistent.
      if (span < 1.0) continue;
      ++stretches;
      lost += levels[i] - levels[end];
      hours += span;
    }
    EXPECT_EQ(stretches, d.longStretches) << d.file;
    // The rate is total loss over total hours, so long stretches weigh more: 10 lost in 2 h and 80
    // in 8 h give 9 per hour, not the 7.5 of averaging the two rates. The tolerance is 5 percent,
    // 0.74 either way for 14.8. With no long stretch, 0 / 0 is NaN and this fails as well.
    EXPECT_NEAR(lost / hours, d.ratePerHour, 0.05 * d.ratePerHour) << d.file;
  }
}

}  // namespace
