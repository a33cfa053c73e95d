/*
 * Holds the fast reader of full ISO-like dates to the general parser, which serves as the
 * yardstick. readIsoDate either gives the seconds, reports an instant out of range, or declines
 * with kNotMine, which leaves the text to the general parser. A table first pins which answer each
 * shape gets, then random dates and damaged copies of them look for disagreement. The same random
 * texts pass through one IsoDateReader, whose memory of earlier days must not change any answer.
 */
#include "io/internal/iso_date.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "mirl/io/read.hpp"

namespace {

using mirl::io::detail::FastDate;
using mirl::io::detail::FastDateKind;
using mirl::io::detail::IsoDateReader;
using mirl::io::detail::kEarliestInstant;
using mirl::io::detail::kLatestInstant;
using mirl::io::detail::readIsoDate;

// Whether two readings are the same double to the last bit.
bool sameBits(double a, double b) {
  // Plain equality would let 0.0 pass for -0.0 and would call a NaN different from itself;
  // comparing the bits does neither.
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The fast path is held to the general parser, with one rule more: an instant outside the
// four-digit years is refused (as the general parser refuses it).
testing::AssertionResult agreesWithTheGeneralParser(std::string_view text) {
  const FastDate fast = readIsoDate(text);
  const auto general = mirl::io::parseDateText(text, mirl::io::Epoch::kUnix);
  // PrintToString escapes unprintable bytes, so a text holding a NUL or \xFF still shows up
  // readably in a failure.
  const auto shown = testing::PrintToString(std::string(text));
  switch (fast.kind) {
    // Declining makes no claim about the text, so it agrees with whatever the parser says. A
    // reader that declined everything would therefore pass here, which is why the tests also check
    // the kind by itself.
    case FastDateKind::kNotMine:
      return testing::AssertionSuccess();
    case FastDateKind::kOutOfRange:
      // Written as a negated range, so that a NaN, which fails both comparisons, counts as outside
      // it.
      if (!general || !(*general >= kEarliestInstant && *general <= kLatestInstant))
        return testing::AssertionSuccess();
      return testing::AssertionFailure() << shown << " refused as out of range, the parser reads it";
    case FastDateKind::kDate:
      if (!general) return testing::AssertionFailure() << shown << " read, the parser refuses";
      if (!sameBits(*general, fast.seconds))
        return testing::AssertionFailure()
               << shown << " read as " << fast.seconds << ", the parser reads " << *general;
      return testing::AssertionSuccess();
  }
  // Reached only if the kind holds a value outside the three enumerators.
  return testing::AssertionFailure() << "no such kind";
}

// The kinds in the table fix the border between the fast path and the general parser: a time
// without seconds or a bare number is valid yet must be declined. The limits apply after the
// offset and the fraction, so 9999-12-31T23:59:59.5Z is out of range by half a second.
TEST(MIRLIsoDateTest, ReadsTheCommonShapesAsTheGeneralParserDoes) {
  constexpr auto kDate = FastDateKind::kDate;
  constexpr auto kOut = FastDateKind::kOutOfRange;
  constexpr auto kNot = FastDateKind::kNotMine;
  const struct {
    const char* text;
    FastDateKind kind;
  } cases[] = {
      {"2026-03-01T00:01:21Z", kDate},
      {"2026-03-01T00:01:21z", kDate},
      {"2026-03-01 00:01:21Z", kDate},
      {"2026-03-01T00:01:21", kDate},
      {"2026-03-01 00:01:21 +0000", kDate},
      {"2026-03-01 00:01:21 +0130", kDate},
      {"2026-03-01 00:01:21 -0500", kDate},
      {"2026-03-01 00:01:21 +01:00", kDate},
      {"2026-03-01T00:01:21+02:00", kDate},
      {"2026-03-01T00:01:21-0230", kDate},
      {"2026-03-01T00:01:21+05", kDate},
      {"2026-03-01T00:01:21 Z", kDate},
      {"2026-03-01T00:01:21+23:59", kDate},
      {"2026-03-01T00:01:21.5Z", kDate},
      {"2026-03-01T00:01:21,25Z", kDate},
      {"2026-03-01T00:01:21.123456789+01:00", kDate},
      {"2026-03-01T00:01:21.1 +0000", kDate},
      {"2026-03-01T00:01:21.0000000000000000000001", kDate},
      {"2024-02-29T12:00:00Z", kDate},
      {"2000-02-29T12:00:00Z", kDate},
      {"2001-01-01T00:00:00Z", kDate},
      {"1970-01-01T00:00:00Z", kDate},
      {"0000-01-01T00:00:00Z", kDate},  // the first instant
      {"9999-12-31T23:59:59Z", kDate},  // the last
      {"0000-01-01T00:59:59+01:00", kOut},
      {"9999-12-31T23:59:59-00:01", kOut},
      {"9999-12-31T23:59:59.5Z", kOut},
      {"0000-01-01 00:00:00 +0100", kOut},
      // What the general parser refuses.
      {"1234567890 12:00:00 +0000", kNot},
      {"2023-02-29T00:00:00Z", kNot},
      {"1900-02-29T00:00:00Z", kNot},
      {"2026-00-01T00:00:00Z", kNot},
      {"2026-13-01T00:00:00Z", kNot},
      {"2026-04-31T00:00:00Z", kNot},
      {"2026-03-00T00:00:00Z", kNot},
      {"2026-03-32T00:00:00Z", kNot},
      {"2026-03-01T24:00:00Z", kNot},
      {"2026-03-01T23:60:00Z", kNot},
      {"2026-03-01T23:59:60Z", kNot},  // no leap second
      {"2026-03-01X00:01:21Z", kNot},
      {"2026-03-01T00-01-21Z", kNot},
      {"2026/03/01T00:01:21Z", kNot},
      {"2026-03-01T00:01:2Z", kNot},
      {"2026-03-01T00:01:21.Z", kNot},
      {"2026-03-01T00:01:21ZZ", kNot},
      {"2026-03-01T00:01:21  Z", kNot},
      {"2026-03-01T00:01:21+24:00", kNot},
      {"2026-03-01T00:01:21+00:60", kNot},
      {"2026-03-01T00:01:21+0:00", kNot},
      {"2026-03-01T00:01:21+000", kNot},
      {"2026-03-01T00:01:21+00000", kNot},
      {"2026-03-01T00:01:21+", kNot},
      {"2026-03-01T00:01:21 +0000\r", kNot},
      {"2026-03-01T00:01:21 ", kNot},
      {"+026-03-01T00:01:21Z", kNot},
      {"2026-03-01T0:01:21Z", kNot},
      {"2026-03-01T\xB0\xB0:01:21Z", kNot},
      {"2026-03-0\x3A"
       "T00:01:21Z",
       kNot},
      // Shapes left to the general parser, which reads them.
      {"2026-03-01", kNot},
      {"2026-03-01T00:01", kNot},
      {"2026-03-01 00:01 +0000", kNot},
      {"2026-03-01T00:01+02:00xx", kNot},
      {"2026-03-01 00:01+05:30", kNot},
      {"978308100", kNot},
      {"", kNot},
  };
  for (const auto& c : cases) {
    // The kind is checked apart from the agreement, which a declined text passes in any case.
    EXPECT_EQ(readIsoDate(c.text).kind, c.kind) << c.text;
    EXPECT_TRUE(agreesWithTheGeneralParser(c.text));
  }
  // These pin actual values, where the table checks only kinds and agreement: 01:15 at +0100 is
  // 00:15 UTC, 900 seconds after the reference instant.
  EXPECT_EQ(readIsoDate("2001-01-01T00:15:00Z").seconds, 900.0);
  EXPECT_EQ(readIsoDate("2001-01-01 01:15:00 +0100").seconds, 900.0);
  EXPECT_EQ(readIsoDate("0000-01-01T00:00:00Z").seconds, kEarliestInstant);
  EXPECT_EQ(readIsoDate("9999-12-31T23:59:59Z").seconds, kLatestInstant);
  // A NUL inside the text is a byte like any other, not its end.
  EXPECT_EQ(readIsoDate(std::string_view("2026-03-01T00:01:21\0", 20)).kind, kNot);
}

// The seconds are compared for refused texts as well, so both readers must leave the same value
// there when the kind is not kDate.
testing::AssertionResult sameReading(const FastDate& a, const FastDate& b) {
  if (a.kind == b.kind && sameBits(a.seconds, b.seconds)) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "kinds " << static_cast<int>(a.kind) << " and " << static_cast<int>(b.kind)
         << ", seconds " << a.seconds << " and " << b.seconds;
}

// Random dates of every shape the path reads, and the same texts with one byte changed, cut
// short or lengthened: the reads agree, and every unchanged text is the fast path's own. Half
// the dates fall on the previous one's day, so that the day-remembering reader, fed them all in
// order, reads its remembered day often, and it reads what the path reads.
TEST(MIRLIsoDateTest, RandomAndNearlyValidDatesAgreeWithTheGeneralParser) {
  // The fixed seed repeats the same draws on each run. Which draw becomes the hour and which the
  // minute may still differ between compilers, as the order in which the arguments of snprintf are
  // evaluated is unspecified.
  std::mt19937 random(20260301);
  // Lives outside the loop so that its remembered day carries over from one text to the next; a
  // new reader each round would have nothing to remember.
  IsoDateReader reader;
  unsigned year = 2026, month = 3, day = 1;
  // Gives a value from 0 to below - 1; below must not be zero.
  auto pick = [&](unsigned below) { return static_cast<unsigned>(random() % below); };
  const char* const offsets[] = {"",      "Z",      "z",   " Z",      " +0000", "+0000", " -0130",
                                 "+1359", "+05:30", "-12", " +23:59", "-00:00", "+14"};
  // Besides the separators, these include the bytes just beside the digits in ASCII, '/' before
  // '0' and ':' after '9', which catch a digit test that is off by one. The array has no
  // terminator, so its sizeof is the number of choices.
  const char replacements[] = {'0', '5', '9',  '-', ':', 'T',    ' ',    '+',   'Z',
                               '.', ',', '\0', '/', 'a', '\xFF', '\x3A', '\x2F'};
  for (int round = 0; round < 200000; ++round) {
    char text[64];
    if (pick(2) == 0) {
      // One round in fifty may draw from all years 0 to 9999, which brings the edges of the range
      // within reach; the others stay within 1900 to 2099.
      year = round % 50 == 0 ? pick(10000) : 1900 + pick(200);
      month = 1 + pick(12);
      // Drawn without regard to the month, so days such as 30 February turn up and must be
      // refused.
      day = 1 + pick(31);
    }
    int length = std::snprintf(text, sizeof text, "%04u-%02u-%02u%c%02u:%02u:%02u", year, month,
                               day, pick(2) == 0 ? 'T' : ' ', pick(24), pick(60), pick(60));
    std::string date(text, static_cast<std::size_t>(length));
    if (pick(3) == 0) {
      date += pick(2) == 0 ? '.' : ',';
      const unsigned digits = 1 + pick(12);
      for (unsigned i = 0; i < digits; ++i) date += static_cast<char>('0' + pick(10));
    }
    date += offsets[pick(sizeof offsets / sizeof offsets[0])];
    // True when the fast path answers for the text or the parser refuses it too. What fails is a
    // well-formed date that the fast path declines although the parser reads it; the agreement
    // check would let that through.
    const bool realDay = readIsoDate(date).kind != FastDateKind::kNotMine ||
                         !mirl::io::parseDateText(date, mirl::io::Epoch::kUnix);
    ASSERT_TRUE(realDay) << date << " is left to the general parser, which reads it";
    ASSERT_TRUE(agreesWithTheGeneralParser(date));
    ASSERT_TRUE(sameReading(reader.read(date), readIsoDate(date))) << date;

    std::string changed = date;
    switch (pick(3)) {
      case 0:
        // The replacement can equal the byte it replaces, so the changed text may still be a valid
        // date.
        changed[pick(static_cast<unsigned>(changed.size()))] =
            replacements[pick(sizeof replacements)];
        break;
      case 1:
        // The new length runs from 0 to one less than the old, so the text always gets shorter and
        // may become empty.
        changed.resize(pick(static_cast<unsigned>(changed.size())));
        break;
      default:
        // The extra 1 in the bound allows a position equal to the size, which appends the byte at
        // the end.
        changed.insert(pick(static_cast<unsigned>(changed.size()) + 1), 1,
                       replacements[pick(sizeof replacements)]);
        break;
    }
    // Here the fast path may decline a text the parser reads, for example a date cut down to
    // 2026-03-01, so the realDay check is not repeated.
    ASSERT_TRUE(agreesWithTheGeneralParser(changed));
    // Feeding the damaged text to the same reader also shows that it leaves the remembered day
    // intact, since about half of the following rounds ask for that day again.
    ASSERT_TRUE(sameReading(reader.read(changed), readIsoDate(changed))) << changed;
  }
}

}  // namespace
