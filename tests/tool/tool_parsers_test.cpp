/*
 * Checks how the tool turns the text of a date or a level into a number, and which text it
 * refuses. Dates come out as seconds since 2001-01-01 00:00:00 UTC, whether written as calendar
 * text or as a plain number counted from the chosen epoch. Refusal is an empty optional, kept
 * apart from a missing level, which is a NaN value. The column reader carries state from one text
 * to the next, so it is held to the answers of the plain parser.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "csv_reader.hpp"
#include "date_text.hpp"

namespace {

using mirl::tool::Epoch;
using mirl::tool::parseDateText;
using mirl::tool::parseLevelText;

// The offset is subtracted to reach UTC: 00:15 at +01:00 is 23:15 the day before, 45 minutes short
// of the reference, hence -2700. Plain Unix numbers lose the 978307200 seconds between 1970 and
// 2001, so 978308100 gives 900.
TEST(ToolDateText, AcceptedFormsGiveSecondsSinceTheReferenceInstant) {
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
      {"2000-02-29 00:00:00 +0000", Epoch::kUnix, -(366.0 - 59.0) * 86400.0},
      {"978308100", Epoch::kUnix, 900.0},
      {"978308100.5", Epoch::kUnix, 900.5},
      {"900", Epoch::kReference, 900.0},
      {"-900", Epoch::kReference, -900.0},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDateText(c.text, c.epoch);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_DOUBLE_EQ(*parsed, c.seconds) << c.text;
  }
}

TEST(ToolDateText, RefusesWhatIsNoDate) {
  for (const char* text :
       {"", "abc", "2001-13-01 00:00:00 +0000", "2001-02-29 00:00:00 +0000",
        "2001-01-01 24:00:00 +0000", "2001-01-01 00:00:60 +0000", "2001-01-01 00:00:00 +2500",
        "2001-01-01 00:00:00 UTC", "2001-01-01T00:00", "nan", "inf", "1e999", "12 ", "0x10"}) {
    EXPECT_FALSE(parseDateText(text, Epoch::kUnix).has_value()) << text;
  }
}

TEST(ToolDateText, TheColumnReaderAnswersWhatTheParserAnswers) {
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
                         "2026-03-02",
                         "2026-03-02 01:02:03.5 +0000"};
  for (const Epoch epoch : {Epoch::kUnix, Epoch::kReference}) {
    // One reader serves the whole list, since a new one for each text would have no remembered day
    // to get wrong.
    mirl::tool::DateReader reader(epoch);
    for (const char* text : texts) {
      // Compares the optionals themselves, so a text that one side refuses and the other accepts
      // fails too.
      EXPECT_EQ(reader.read(text), parseDateText(text, epoch)) << text;
    }
  }
}

TEST(ToolLevelText, NumbersAndMissingMarkers) {
  EXPECT_EQ(parseLevelText("57"), 57.0);
  EXPECT_EQ(parseLevelText("57.25"), 57.25);
  EXPECT_EQ(parseLevelText("+3"), 3.0);
  EXPECT_EQ(parseLevelText("-0.5"), -0.5);
  for (const char* missing : {"", "nan", "NaN", "NA", "na"}) {
    const auto level = parseLevelText(missing);
    ASSERT_TRUE(level.has_value()) << missing;
    // NaN is unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(*level)) << missing;
  }
  for (const char* bad : {"abc", "inf", "-inf", "1e400", "5%", " 5", "5 ", "1,5", "--1"}) {
    EXPECT_FALSE(parseLevelText(bad).has_value()) << bad;
  }
}

}  // namespace
