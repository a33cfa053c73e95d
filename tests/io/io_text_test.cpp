/*
 * Checks the parsers that turn the text of a date or a battery level into a number, first alone
 * and then, for dates, through the CSV reader. Dates come out as seconds from 2001-01-01 00:00:00
 * UTC, whatever offset or epoch the text was written in. Both parsers answer with an optional, so
 * a refusal is an empty result; passed through readBytes, the same refusal becomes a ReadFailure,
 * or an entry in the skipped list when keepGoing is set. The last date test ties the two together
 * by comparing the reader's events and skipped lines with the parser's answers, text by text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "mirl/io/read.hpp"

namespace {

using mirl::io::Epoch;
using mirl::io::parseDateText;
using mirl::io::parseLevelText;

// The offset is subtracted to reach UTC: 00:15 at +01:00 is 900 - 3600 = -2700. The epoch matters
// for bare numbers, where Unix time 978308100 less 978307200 gives 900 while kReference takes 900
// as it stands. 29 February 2000 lies 59 days into a year of 366, hence 307 days before the
// reference.
TEST(IoDateText, AcceptedFormsGiveSecondsSinceTheReferenceInstant) {
  const struct {
    const char* text;
    Epoch epoch;
    double seconds;
  } cases[] = {
      {"2001-01-01 00:15:00 +0000", Epoch::kUnix, 900.0},
      {"2001-01-01 01:15:00 +0100", Epoch::kUnix, 900.0},
      {"2000-12-31 19:15:00 -0500", Epoch::kUnix, 900.0},
      {"2001-01-01 00:15:00 +01:00", Epoch::kUnix, -2700.0},
      {"2001-01-01T00:15:00Z", Epoch::kUnix, 900.0},
      {"2001-01-01T00:15:00.25Z", Epoch::kUnix, 900.25},
      {"2001-01-01T02:15:00.5+02:00", Epoch::kUnix, 900.5},
      {"2001-01-01 00:15:00", Epoch::kUnix, 900.0},
      {"2001-01-01", Epoch::kUnix, 0.0},
      // Times to the minute, in each form the seconds take.
      {"2001-01-01 00:15", Epoch::kUnix, 900.0},
      {"2001-01-01T00:15", Epoch::kUnix, 900.0},
      {"2001-01-01T00:15Z", Epoch::kUnix, 900.0},
      {"2001-01-01T02:15+02:00", Epoch::kUnix, 900.0},
      {"2001-01-01 01:15 +0100", Epoch::kUnix, 900.0},
      {"2000-12-31 19:15-05", Epoch::kUnix, 900.0},
      {"2000-02-29 00:00:00 +0000", Epoch::kUnix, -(366.0 - 59.0) * 86400.0},
      {"978308100", Epoch::kUnix, 900.0},
      {"978308100.5", Epoch::kUnix, 900.5},
      {"900", Epoch::kReference, 900.0},
      {"-900", Epoch::kReference, -900.0},
      // The edges of the four-digit years, reached with and without an offset.
      {"0000-01-01 00:00:00 +0000", Epoch::kUnix, -62167219200.0 - 978307200.0},
      {"9999-12-31 23:59:59 +0000", Epoch::kUnix, 253402300799.0 - 978307200.0},
      {"9999-12-31 23:59:59 +2359", Epoch::kUnix, 253402300799.0 - 978307200.0 - 86340.0},
  };
  for (const auto& c : cases) {
    // The optional is asserted before it is dereferenced below, as reading an empty one is
    // undefined.
    const auto parsed = parseDateText(c.text, c.epoch);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_DOUBLE_EQ(*parsed, c.seconds) << c.text;
  }
}

// Refusals come in two kinds that the parser alone does not tell apart, since both leave the
// optional empty. The reader's message does, so the second and third loops go through readBytes.
TEST(IoDateText, RefusesWhatIsNoDateAndInstantsBeyondTheFourDigitYears) {
  for (const char* text :
       {"", "abc", "2001-13-01 00:00:00 +0000", "2001-02-29 00:00:00 +0000",
        "2001-01-01 24:00:00 +0000", "2001-01-01 00:00:60 +0000", "2001-01-01 00:00:00 +2500",
        "2001-01-01 00:00:00 UTC", "2001-01-01T00:0", "2001-01-01T00:00:",
        "2001-01-01T00:00.5", "2001-01-01 00:60", "2001-01-01T0000", "nan", "inf", "1e999", "12 ", "0x10",
        "1234567890 12:00:00 +0000", "12345678901200:00 +0000"}) {
    EXPECT_FALSE(parseDateText(text, Epoch::kUnix).has_value()) << text;
  }
  // Dates an offset pushes past the years the library writes, and numbers beyond them: refused,
  // and named by the reader as out of range rather than as no date.
  for (const char* text : {"9999-12-31 23:59:59 -0001", "9999-12-31 23:59:59 -2359",
                           "9999-12-31T23:30:00-01:00", "0000-01-01 00:00:00 +0001",
                           "0000-01-01T00:59:59+01", "1e300", "253402300800"}) {
    // One step past either edge is enough: 253402300800 is one second after 9999-12-31 23:59:59
    // UTC, and 00:59:59 at +01 falls one second before year 0000 begins.
    EXPECT_FALSE(parseDateText(text, Epoch::kUnix).has_value()) << text;
    const std::string csv = std::string("creationDate,batteryLevel\n") + text + ",5\n";
    try {
      mirl::io::readBytes(csv, "in.csv", {});
      // Reached when readBytes returns without throwing; without it, a date wrongly accepted would
      // pass the test unnoticed.
      ADD_FAILURE() << text << " was read";
    } catch (const mirl::io::ReadFailure& failure) {
      EXPECT_EQ(failure.reason(), std::string("in.csv:2: creationDate '") + text +
                                      "' is outside the years 0000 to 9999");
    }
  }
  // Neither text may be taken for an instant out of range: the first has ten digits where a year
  // belongs, and the second has hour 24, which is malformed even though it would land just past
  // the last year.
  for (const char* text : {"1234567890 12:00:00 +0000", "9999-12-31 24:00:00 +0000"}) {
    const std::string csv = std::string("creationDate,batteryLevel\n") + text + ",5\n";
    try {
      mirl::io::readBytes(csv, "in.csv", {});
      ADD_FAILURE() << text << " was read";
    } catch (const mirl::io::ReadFailure& failure) {
      EXPECT_EQ(failure.reason(), std::string("in.csv:2: creationDate '") + text + "' is not a date");
    }
  }
}

// The parser's answers serve as the expected values here, so this test shows agreement, while the
// tables above pin the values themselves.
TEST(IoDateText, TheColumnReaderAnswersWhatTheParserAnswers) {
  // In this order, so that remembered days are hit, missed and replaced.
  const char* texts[] = {"2026-03-01 12:00:00 +0000",
                         "2026-03-01 12:30:59 +0000",
                         "2026-03-01 23:59:59 -0130",
                         "2026-03-02 00:00:00 +0000",
                         "2026-03-02 00:00:00 +00:00",
                         "2026-03-02 24:00:00 +0000",
                         "2026-03-02 00:00:00 *0000",
                         "2026-02-30 00:00:00 +0000",
                         "2026-03-02 00:00:00 +0000",
                         "2026-03-02T00:00:00+0000",
                         "2026-03-02 00:00:00 +0060",
                         "2026-03-02 0a:00:00 +0000",
                         "1772326800",
                         "1234567890 12:00:00 +0000",
                         "2026-03-02",
                         "2026-03-02 01:02:03.5 +0000",
                         "2026-03-02 01:02",
                         "2026-03-02T01:02 +0000",
                         "2026-03-02T01:02:0 +0000",
                         "2026-03-02 01:02 +0000xyz",
                         "9999-12-31 23:59:59 +0000",
                         "9999-12-31 23:59:59 -2359",
                         "0000-01-01 00:00:00 +0100",
                         "0000-01-01 00:00:00 -0100"};
  // Through the reader, whose column reader remembers days and takes a fast path.
  std::string csv = "creationDate,batteryLevel\n";
  for (const char* text : texts) csv += std::string(text) + ",1\n";
  // The bare number 1772326800 means a different instant under each epoch, so a column reader that
  // ignored the option would fail in one of the two rounds.
  for (const Epoch epoch : {Epoch::kUnix, Epoch::kReference}) {
    mirl::io::ReadOptions options;
    options.epoch = epoch;
    // Refused dates must be collected instead of ending the read, as the list mixes good and bad
    // ones.
    options.keepGoing = true;
    const mirl::io::ReadResult result = mirl::io::readBytes(csv, "in.csv", options);
    const auto dates = result.fleet.dates();
    std::size_t event = 0;
    std::size_t skipped = 0;
    // Two cursors walk the results side by side: an accepted text uses up the next event, a
    // refused one the next skipped line. This relies on both lists keeping the order of the file.
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      const auto expected = parseDateText(texts[i], epoch);
      if (expected) {
        ASSERT_LT(event, dates.size()) << texts[i];
        // Compared exactly, with no tolerance, because both routes must arrive at the same double.
        EXPECT_EQ(dates[event++], *expected) << texts[i];
      } else {
        ASSERT_LT(skipped, result.skipped.size()) << texts[i];
        EXPECT_EQ(result.skipped[skipped++].line, i + 2) << texts[i];
      }
    }
    // The loop alone would miss surplus entries at the end of either list; the totals rule them
    // out.
    EXPECT_EQ(event, dates.size());
    EXPECT_EQ(skipped, result.skipped.size());
  }
}

// A missing level and a bad one are different answers: a marker such as an empty text or NA gives
// a present NaN, while bad text gives an empty optional.
TEST(IoLevelText, NumbersWithOneSignAndMissingMarkers) {
  EXPECT_EQ(parseLevelText("57"), 57.0);
  EXPECT_EQ(parseLevelText("57.25"), 57.25);
  EXPECT_EQ(parseLevelText("+3"), 3.0);
  EXPECT_EQ(parseLevelText("-0.5"), -0.5);
  EXPECT_EQ(parseLevelText("+0.5"), 0.5);
  for (const char* missing : {"", "nan", "NaN", "NA", "na"}) {
    const auto level = parseLevelText(missing);
    ASSERT_TRUE(level.has_value()) << missing;
    // NaN is unequal to itself, so an equality check could not confirm it.
    EXPECT_TRUE(std::isnan(*level)) << missing;
  }
  // A sign is refused before a missing marker and before a second sign, even where the number
  // would be zero, as in +-0. 1e400 is refused because it exceeds the largest double.
  for (const char* bad : {"abc", "inf", "-inf", "+inf", "1e400", "5%", " 5", "5 ", "1,5", "--1",
                          "+-50", "+-0", "-+5", "++5", "+", "-", "+nan", "-nan"}) {
    EXPECT_FALSE(parseLevelText(bad).has_value()) << bad;
  }
}

}  // namespace
