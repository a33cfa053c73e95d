// The input forms beside plain comma CSV: gzip, the other delimiters, epoch milliseconds and
// microseconds, and newline-delimited JSON, each held to the plain read of the same events.

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "io/sample_forms.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/io.hpp"

namespace {

using mirl::io::Epoch;
using mirl::io::readBytes;
using mirl::io::ReadFailure;
using mirl::io::ReadOptions;
using mirl::io::ReadResult;

// There are 11323 days from 1970-01-01 to 2001-01-01 UTC, 31 years of 365 days plus 8 leap days,
// and 11323 * 86400 = 978307200 seconds. A fleet's dates count from the later day, so a Unix time
// has to have this subtracted before it is compared with one.
constexpr double kUnixToReference = 978307200.0;

using mirl_test::gzipped;

// Returned by value, so a test can set epoch, ranges or threads on its copy without changing the
// options another read uses.
ReadOptions sampleOptions() {
  ReadOptions options;
  options.deviceColumn = "device";
  return options;
}

// Compares the layout (names, offsets, whether devices are named) before the events, because equal
// dates at index i mean the same event only if both fleets group their events alike. Plug states
// are not compared here; a test that reads them checks them itself. A failed ASSERT returns from
// this helper alone, and the caller goes on.
void expectSameFleet(const mirl::Fleet& actual, const mirl::Fleet& expected, const char* form) {
  EXPECT_EQ(actual.deviceNames(), expected.deviceNames()) << form;
  EXPECT_EQ(actual.offsets(), expected.offsets()) << form;
  EXPECT_EQ(actual.named(), expected.named()) << form;
  // Must be an ASSERT: the loop below indexes both fleets up to the count of the actual one.
  ASSERT_EQ(actual.eventCount(), expected.eventCount()) << form;
  for (std::size_t i = 0; i < actual.eventCount(); ++i) {
    // Every date the very same double (dates are never NaN); a missing level NaN on both sides.
    ASSERT_EQ(actual.dates()[i], expected.dates()[i]) << form << " date " << i;
    // NaN is unequal even to itself, so two missing levels would fail ASSERT_EQ. The expected side
    // picks the branch, and a NaN in the actual fleet alone still fails in the other one.
    if (std::isnan(expected.levels()[i])) {
      ASSERT_TRUE(std::isnan(actual.levels()[i])) << form << " level " << i;
    } else {
      ASSERT_EQ(actual.levels()[i], expected.levels()[i]) << form << " level " << i;
    }
  }
}

// Turns a read into text that can be compared with an expected reason. A read that succeeds gives
// "(read)", so a case that should have failed shows up as a plain mismatch. Exceptions that are
// not a ReadFailure pass through to the test.
std::string failureOf(const std::string& bytes, const std::string& name,
                      const ReadOptions& options) {
  try {
    readBytes(bytes, name, options);
  } catch (const ReadFailure& failure) {
    return failure.reason();
  }
  return "(read)";
}

TEST(IoFormats, EveryInputFormOfTheSampleGivesTheSameFleet) {
  // The reference for the whole test: the sample as comma CSV, read once with the default unit and
  // cutting. The other forms are compared with this fleet and not with each other.
  const ReadResult plain = readBytes(mirl_test::sampleText(), "events.csv", sampleOptions());
  // With a single device the names, offsets and grouping would hardly be tested, so the sample has
  // to hold at least two.
  ASSERT_GT(plain.fleet.deviceCount(), 1u);
  const std::vector<mirl_test::SampleForm> forms = mirl_test::sampleForms();
  for (const auto& f : forms) {
    for (const unsigned jobs : {1u, 3u}) {
      // 0 leaves the cutting to the reader, while 997 forces ranges whose ends have no relation to
      // where lines end.
      for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{997}}) {
        ReadOptions options = sampleOptions();
        // The unit belongs to the form: the same instant is written with other digits in
        // milliseconds or microseconds, and the reader is told which it is.
        options.epoch = f.epoch;
        options.jobs = jobs;
        options.chunkBytes = chunkBytes;
        const ReadResult result = readBytes(f.bytes, f.name, options);
        expectSameFleet(result.fleet, plain.fleet, f.form);
        EXPECT_TRUE(result.warnings.empty()) << f.form;
      }
    }
  }

  // Through a file too: gzip and NDJSON are known by their bytes, not by the name.
  char path[] = "/tmp/mirl-io-formats-XXXXXX";
  // mkstemp writes the final name over the X's, which is why path is a writable array and not a
  // pointer to a literal. The name has no extension that could hint at the form.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // Depends on sampleForms() listing the gzip NDJSON form last; a form appended after it would
  // change what this part tests.
  const std::string& gz = forms.back().bytes;  // gzip NDJSON
  // The count has to match the full size, since a short write would leave a truncated gzip file
  // and the read below would fail for the wrong reason. write returns a signed count, hence the
  // cast.
  ASSERT_EQ(::write(fd, gz.data(), gz.size()), static_cast<ssize_t>(gz.size()));
  ::close(fd);
  expectSameFleet(mirl::io::readFile(path, "events", sampleOptions()).fleet, plain.fleet,
                  "gzip NDJSON file");
  ::unlink(path);
}

TEST(IoFormats, RefusesBadGzipAndStopsABombAtTheLimit) {
  const std::string text = "creationDate,batteryLevel\n1700000000,50\n1700000060,49\n";
  const std::string gz = gzipped(text);
  // A bomb: 16 MiB of one byte inflates from about 16 KiB.
  const std::string bomb = gzipped(std::string(16u << 20, 'a'));
  // Keeps the bomb case meaningful: the compressed bytes alone stay under the 1 MiB limit, so it
  // is the inflated text that must break it.
  ASSERT_LT(bomb.size(), 1u << 20);
  ReadOptions limited;
  // 1 << 20 is 1048576, the number the expected message of the bomb case quotes. Change both
  // together.
  limited.maxInflatedBytes = 1u << 20;

  // The cut points follow the gzip layout: a 10-byte header, the deflate data, then 4 bytes of
  // CRC-32 and 4 of length. Cutting 9 bytes removes the trailer and the last byte of data. Filling
  // with 0xFF from offset 10 sets both block type bits, a value deflate reserves. The checksum
  // case replaces the first 4 trailer bytes and keeps the length, so the data inflates fully
  // before the check fails.
  const struct {
    const char* name;
    std::string bytes;
    ReadOptions options;
    std::string reason;
  } cases[] = {
      {"truncated",
       gz.substr(0, gz.size() - 9),
       {},
       "in.csv.gz: truncated gzip data: the file ends inside a compressed member"},
      {"only the magic",
       gz.substr(0, 2),
       {},
       "in.csv.gz: truncated gzip data: the file ends inside a compressed member"},
      {"corrupt",
       gz.substr(0, 10) + std::string(gz.size() - 10, '\xFF'),
       {},
       "in.csv.gz: corrupt gzip data (invalid block type)"},
      {"bad checksum",
       gz.substr(0, gz.size() - 8) + "\x01\x02\x03\x04" + gz.substr(gz.size() - 4),
       {},
       "in.csv.gz: corrupt gzip data (incorrect data check)"},
      {"garbage after the data",
       gz + "trailing",
       {},
       "in.csv.gz: bytes after the end of the gzip data"},
      {"bomb", bomb, limited,
       "in.csv.gz: the gzip data inflates past the limit on inflated input: 1048576 bytes for "
       "the compressed data and its text together"},
      {"empty member", gzipped(""), {}, "in.csv.gz: empty file, expected a header line"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failureOf(c.bytes, "in.csv.gz", c.options), c.reason) << c.name;

  // Exactly at the limit is within it: the text and the compressed bytes held beside it.
  ReadOptions exact;
  // The limit counts the compressed bytes as well as the text, so the smallest limit that lets
  // this input through is the sum of the two sizes.
  exact.maxInflatedBytes = text.size() + gz.size();
  EXPECT_EQ(readBytes(gz, "in.csv.gz", exact).fleet.eventCount(), 2u);
  exact.maxInflatedBytes = text.size() + gz.size() - 1;
  // One byte less is refused. Just the phrase is searched for, because the full message holds the
  // limit in bytes, and that depends on how well the text compressed.
  EXPECT_NE(failureOf(gz, "in.csv.gz", exact).find("the limit on inflated input"),
            std::string::npos);
}

TEST(IoFormats, DelimitersAreShownByTheHeaderOrGivenAndMixingThemIsNamed) {
  const struct {
    const char* name;
    std::string text;
    // With no delimiter given the header decides, and separators inside quotes do not count: the
    // second case has one quoted comma against two bare semicolons and is split by ';'. A tie, as
    // in the header with one ',' and one ';', is refused and not guessed.
    std::optional<char> delimiter;
    std::string reason;  // empty: reads two events
  } cases[] = {
      {"comma", "creationDate,batteryLevel\n1700000000,50\n1700000060,49\n", std::nullopt, ""},
      {"semicolon beside a quoted comma",
       "\"creation,Date\";creationDate;batteryLevel\n\"a,b\";1700000000;50\nx;1700000060;49\n",
       std::nullopt, ""},
      {"tab given", "creationDate\tbatteryLevel\n1700000000\t50\n1700000060\t49\n", '\t', ""},
      {"one column, the default delimiter", "creationDate;batteryLevel\n1700000000;50\n", ',',
       "in.csv:1: no column 'creationDate' in the header; is the delimiter ';'?"},
      {"one quoted column holding a semicolon", "\"creationDate;batteryLevel\"\n1700000000;50\n",
       std::nullopt, "in.csv:1: no column 'creationDate' in the header; is the delimiter ';'?"},
      {"one column holding a tab, given ';'", "creationDate\tbatteryLevel\n1700000000\t50\n", ';',
       "in.csv:1: no column 'creationDate' in the header; is the delimiter tab?"},
      {"a header mixing two equally", "creationDate,batteryLevel;device\n", std::nullopt,
       "in.csv:1: the header holds ',' and ';' 1 times each; name the delimiter the file uses"},
      {"lines split by another delimiter",
       "creationDate;batteryLevel\n1700000000;50\n1700000060,49\n", std::nullopt,
       "in.csv:3: ragged line: 1 field where the header has 2; the line holds ',' where the "
       "header is split by ';'"},
      {"a tab line in a comma file", "creationDate,batteryLevel\n1700000000\t50\n", std::nullopt,
       "in.csv:2: ragged line: 1 field where the header has 2; the line holds tab where the "
       "header is split by ','"},
  };
  for (const auto& c : cases) {
    ReadOptions options;
    options.delimiter = c.delimiter;
    // Ranges of 5 bytes are shorter than any header here, so the chosen delimiter and the line
    // numbers in the messages must hold across ranges that do not contain the header.
    for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{5}}) {
      options.chunkBytes = chunkBytes;
      if (c.reason.empty()) {
        EXPECT_EQ(readBytes(c.text, "in.csv", options).fleet.eventCount(), 2u) << c.name;
      } else {
        EXPECT_EQ(failureOf(c.text, "in.csv", options), c.reason) << c.name;
      }
    }
  }
  // A delimiter outside the three allowed is a wrong argument and not a bad file, so it throws
  // InvalidArgument. That is why this case has its own try block and does not go through
  // failureOf.
  ReadOptions pipe;
  pipe.delimiter = '|';
  try {
    readBytes("creationDate|batteryLevel\n", "in.csv", pipe);
    // Reached when nothing is thrown; without it a reader that accepted '|' would pass unnoticed.
    ADD_FAILURE() << "a pipe delimiter was taken";
  } catch (const mirl::InvalidArgument& failure) {
    EXPECT_EQ(failure.reason(), "the delimiter must be ',', ';' or a tab, not '|'");
  }
}

TEST(IoFormats, EpochUnitsReadTheirNumbersAndNameTheirBounds) {
  // The bounds are whole seconds, 0000-01-01T00:00:00 (-62167219200) and 9999-12-31T23:59:59
  // (253402300799), scaled to the unit. So 253402300799000 ms is the last value taken and one
  // millisecond more is out. The last case reads digits that are valid milliseconds as seconds:
  // they are out of range, and no other unit is tried.
  const struct {
    Epoch epoch = Epoch::kUnix;
    const char* text = nullptr;
    std::optional<double> unixSeconds;  // none: out of range
  } cases[] = {
      {Epoch::kUnixMilliseconds, "1772323341000", 1772323341.0},
      {Epoch::kUnixMilliseconds, "1772323341500", 1772323341.5},
      {Epoch::kUnixMilliseconds, "-62167219200000", -62167219200.0},
      {Epoch::kUnixMilliseconds, "253402300799000", 253402300799.0},
      {Epoch::kUnixMilliseconds, "253402300799001", std::nullopt},
      {Epoch::kUnixMilliseconds, "-62167219200001", std::nullopt},
      {Epoch::kUnixMicroseconds, "1772323341000000", 1772323341.0},
      {Epoch::kUnixMicroseconds, "1772323341000250", 1772323341.00025},
      {Epoch::kUnixMicroseconds, "253402300800000000", std::nullopt},
      {Epoch::kUnix, "1772323341000", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = mirl::io::parseDateText(c.text, c.epoch);
    // Both sides must agree on whether there is a value before either is dereferenced below.
    ASSERT_EQ(parsed.has_value(), c.unixSeconds.has_value()) << c.text;
    if (parsed) {
      // The parsed date counts from 2001, and adding the offset back can round, as with
      // 1772323341.00025, which has no exact binary form. EXPECT_DOUBLE_EQ allows 4 units in the
      // last place for that.
      EXPECT_DOUBLE_EQ(*parsed + kUnixToReference, *c.unixSeconds) << c.text;
    }
  }
  // Date texts mean the same in every unit.
  EXPECT_EQ(mirl::io::parseDateText("2026-03-01T00:02:21Z", Epoch::kUnixMicroseconds),
            mirl::io::parseDateText("2026-03-01T00:02:21Z", Epoch::kUnix));

  ReadOptions options;
  options.epoch = Epoch::kUnixMilliseconds;
  EXPECT_EQ(failureOf("creationDate,batteryLevel\n1772323341000,5\n253402300800000,5\n", "in.csv",
                      options),
            "in.csv:3: creationDate '253402300800000' is outside the years 0000 to 9999 "
            "(-62167219200000 to 253402300799000 milliseconds since 1970)");
  EXPECT_EQ(
      failureOf("{\"creationDate\": 253402300800000, \"batteryLevel\": 5}\n", "in.ndjson", options),
      "in.ndjson:1: creationDate 253402300800000 is outside the years 0000 to 9999 "
      "(-62167219200000 to 253402300799000 milliseconds since 1970)");
  options.epoch = Epoch::kUnixMicroseconds;
  // One second below the lower bound, so both ends and both scaled units have their message
  // checked.
  EXPECT_EQ(failureOf("creationDate,batteryLevel\n-62167219201000000,5\n", "in.csv", options),
            "in.csv:2: creationDate '-62167219201000000' is outside the years 0000 to 9999 "
            "(-62167219200000000 to 253402300799000000 microseconds since 1970)");
}

TEST(IoFormats, NdjsonNamesEachBadLineByFileAndLine) {
  // A line with all three keys that are read. It is repeated around each bad line, and since equal
  // events are not merged, the repeats can be counted.
  const std::string good = "{\"creationDate\": 1700000000, \"batteryLevel\": 50, \"id\": \"a\"}\n";
  // The reasons are kept without their "in.ndjson:4: " prefix. The sentences after "not JSON: "
  // are simdjson's own error texts, so they follow the library and not this reader.
  const struct {
    const char* name;
    std::string line;
    std::string reason;
  } cases[] = {
      {"truncated object", "{\"creationDate\": 1700000060, \"batteryLevel\": 5",
       "not JSON: The JSON document has an improper structure: missing or superfluous commas, "
       "braces, missing keys, etc."},
      {"two objects on a line", "{\"creationDate\": 1700000060} {\"batteryLevel\": 5}",
       "not JSON: The JSON document has an improper structure: missing or superfluous commas, "
       "braces, missing keys, etc."},
      {"an array", "[1, 2]", "the line is an array, not an object"},
      {"a number", "17", "the line is a number, not an object"},
      {"no date", "{\"batteryLevel\": 5, \"id\": \"a\"}", "no 'creationDate' in the object"},
      {"a null date", "{\"creationDate\": null, \"id\": \"a\"}",
       "creationDate is null, not a date"},
      {"a date that is no date", "{\"creationDate\": \"soon\", \"id\": \"a\"}",
       "creationDate 'soon' is not a date"},
      {"a date out of range", "{\"creationDate\": 1e300, \"id\": \"a\"}",
       "creationDate 1e+300 is outside the years 0000 to 9999"},
      {"a string level", "{\"creationDate\": 1700000060, \"batteryLevel\": \"5\", \"id\": \"a\"}",
       "batteryLevel '5' is a string, not a number"},
      {"a boolean level", "{\"creationDate\": 1700000060, \"batteryLevel\": true, \"id\": \"a\"}",
       "batteryLevel is a boolean, not a number"},
      {"no device", "{\"creationDate\": 1700000060}", "no 'id' in the object"},
      {"a fractional device", "{\"creationDate\": 1700000060, \"id\": 1.5}",
       "id is a number, not a name"},
      {"a control byte in a string", "{\"creationDate\": \"2026-03-01\x01\", \"id\": \"a\"}",
       "not JSON: Within strings, some characters must be escaped, we found unescaped "
       "characters"},
  };
  ReadOptions options;
  options.deviceColumn = "id";
  for (const auto& c : cases) {
    // Line 4, after a blank line.
    std::string text = good;
    text += "\n";
    text += good;
    text += c.line;
    text += "\n";
    text += good;
    EXPECT_EQ(failureOf(text, "in.ndjson", options), "in.ndjson:4: " + c.reason) << c.name;
    ReadOptions keepGoing = options;
    keepGoing.keepGoing = true;
    // 16 bytes is shorter than the good line, so cuts fall inside objects, and the line number has
    // to be worked out across ranges and threads.
    keepGoing.chunkBytes = 16;
    keepGoing.jobs = 2;
    const ReadResult kept = readBytes(text, "in.ndjson", keepGoing);
    EXPECT_EQ(kept.fleet.eventCount(), 3u) << c.name;
    ASSERT_EQ(kept.skipped.size(), 1u) << c.name;
    EXPECT_EQ(kept.skipped[0].line, 4u) << c.name;
  }
  // Blank lines alone are a failure of the whole file, so the message carries no line number.
  EXPECT_EQ(failureOf(" \n\r\n", "in.ndjson", options), "in.ndjson: no events in the file");
  EXPECT_EQ(failureOf("{\"creationDate\": 1}\n[\n", "in.ndjson", {}),
            "in.ndjson:2: not JSON: The JSON document has an improper structure: missing or "
            "superfluous commas, braces, missing keys, etc.");
}

TEST(IoFormats, NdjsonValuesReadAsTheirCsvCells) {
  // The four lines hold a byte order mark before the first object, a null and an absent level, a
  // Unix time written as a string, escapes in a name, leading spaces, a repeated key and a last
  // line without a line break.
  const std::string text =
      "\xEF\xBB\xBF{\"t\": \"2026-03-01 00:02:21 +0000\", \"v\": 94, \"d\": 7}\n"
      "{\"t\": \"2026-03-01T00:03:21.5Z\", \"v\": null, \"d\": \"7\"}\n"
      "{\"t\": \"1772323461\", \"d\": \"x\\\"y\\u00e9\"}\n"
      "   {\"t\": 1772323521.25, \"v\": -1.5e0, \"d\": 7, \"t\": \"ignored, the first counts\"}";
  ReadOptions options;
  options.dateColumn = "t";
  options.levelColumn = "v";
  options.deviceColumn = "d";
  const ReadResult result = readBytes(text, "in", options);
  const mirl::Fleet& fleet = result.fleet;
  ASSERT_EQ(fleet.deviceNames(), (std::vector<std::string>{"7", "x\"y\xC3\xA9"}));
  // Device d owns the events from offsets[d] up to but not including offsets[d + 1]: "7" has 0 to
  // 2, the other device has 3.
  ASSERT_EQ(fleet.offsets(), (std::vector<std::size_t>{0, 3, 4}));
  const double base = 1772323341.0 - kUnixToReference;
  EXPECT_EQ(fleet.dates()[0], base);
  EXPECT_EQ(fleet.dates()[1], base + 60.5);
  // Events are grouped by device, so the fourth line of the text comes third: 1772323521.25 -
  // 1772323341 = 180.25. The third line, 120 seconds after the first, belongs to the other device
  // and moves to the end.
  EXPECT_EQ(fleet.dates()[2], base + 180.25);
  EXPECT_EQ(fleet.dates()[3], base + 120);
  EXPECT_EQ(fleet.levels()[0], 94.0);
  EXPECT_TRUE(std::isnan(fleet.levels()[1]));
  EXPECT_EQ(fleet.levels()[2], -1.5);
  EXPECT_TRUE(std::isnan(fleet.levels()[3]));

  // A device key that no object holds, where it may be absent: one device.
  options.deviceColumnIfPresent = true;
  // Now the key asked for is "device", while the objects hold "d". Because it may be absent, all
  // four events go to one unnamed device and no line fails.
  options.deviceColumn = "device";
  const ReadResult one = readBytes(text, "in", options);
  EXPECT_FALSE(one.fleet.named());
  EXPECT_EQ(one.fleet.eventCount(), 4u);
}

// Whether the events name devices is decided by every object, not by the first: a key that only
// later lines hold names devices (the lines without it are bad), and a key no object holds,
// though its text appears as a value or in another spelling, means one device.
TEST(IoFormats, NdjsonDeviceKeyIsLookedForOnEveryLine) {
  const std::string later =
      "{\"creationDate\": 1700000000, \"batteryLevel\": 50}\n"
      "{\"creationDate\": 1700000060, \"batteryLevel\": 49, \"device\": \"a\"}\n"
      "{\"creationDate\": 1700000120, \"batteryLevel\": 48, \"device\": \"b\"}\n";
  ReadOptions options;
  options.deviceColumn = "device";
  options.deviceColumnIfPresent = true;
  EXPECT_EQ(failureOf(later, "in.ndjson", options), "in.ndjson:1: no 'device' in the object");
  // A bad line between: the line without the key still fails first when a later line holds it,
  // and the bad line does when none does, whatever the ranges.
  const std::string between =
      "{\"creationDate\": 1700000000}\n[\n{\"creationDate\": 1700000060, \"device\": \"a\"}\n";
  const std::string without = "{\"creationDate\": 1700000000}\n[\n{\"creationDate\": 1700000060}\n";
  for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{8}, std::size_t{40}}) {
    ReadOptions chunked = options;
    chunked.chunkBytes = chunkBytes;
    EXPECT_EQ(failureOf(between, "in.ndjson", chunked), "in.ndjson:1: no 'device' in the object")
        << chunkBytes;
    // The first 23 characters are exactly "in.ndjson:2: not JSON: "; the parser's own wording
    // after them is left out of the comparison.
    EXPECT_EQ(failureOf(without, "in.ndjson", chunked).substr(0, 23), "in.ndjson:2: not JSON: ")
        << chunkBytes;
  }
  for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{16}}) {
    ReadOptions keepGoing = options;
    keepGoing.keepGoing = true;
    keepGoing.chunkBytes = chunkBytes;
    keepGoing.jobs = 2;
    const ReadResult kept = readBytes(later, "in.ndjson", keepGoing);
    EXPECT_TRUE(kept.fleet.named());
    EXPECT_EQ(kept.fleet.deviceNames(), (std::vector<std::string>{"a", "b"}));
    // Read on, the line without the key is skipped and not given to an unnamed device, so the
    // fleet keeps just "a" and "b".
    ASSERT_EQ(kept.skipped.size(), 1u);
    EXPECT_EQ(kept.skipped[0].line, 1u);
  }

  // Texts that could fool a plain search for the key: "device" as a value, an escape that has
  // nothing to do with a key, and keys that differ by one letter or by case. A key has to match
  // whole and with its case.
  const struct {
    const char* name;
    std::string text;
  } absent[] = {
      {"the key's text as a value",
       "{\"creationDate\": 1700000000, \"note\": \"device\"}\n"
       "{\"creationDate\": 1700000060, \"batteryLevel\": 49}\n"},
      {"an escape in a value",
       "{\"creationDate\": 1700000000, \"note\": \"\\u0041\"}\n"
       "{\"creationDate\": 1700000060}\n"},
      {"another key",
       "{\"creationDate\": 1700000000, \"devices\": \"a\"}\n"
       "{\"creationDate\": 1700000060, \"Device\": \"b\"}\n"},
  };
  for (const auto& c : absent) {
    for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{16}}) {
      ReadOptions chunked = options;
      chunked.chunkBytes = chunkBytes;
      const ReadResult one = readBytes(c.text, "in.ndjson", chunked);
      // With the key in no object the lines are good without it, so both events stay in one
      // unnamed device.
      EXPECT_FALSE(one.fleet.named()) << c.name;
      EXPECT_EQ(one.fleet.eventCount(), 2u) << c.name;
    }
  }
  // The key spelled with an escape is the key.
  const ReadResult escaped = readBytes(
      "{\"creationDate\": 1700000000}\n{\"creationDate\": 1700000060, \"d\\u0065vice\": \"a\"}\n",
      "in.ndjson", [&] {
        ReadOptions o = options;
        o.keepGoing = true;
        return o;
      }());
  EXPECT_EQ(escaped.fleet.deviceNames(), (std::vector<std::string>{"a"}));
}

// A key read twice in one object is a warning naming its first line and how many lines hold one;
// the first value counts. Keys that are not read may repeat unremarked.
TEST(IoFormats, NdjsonDuplicateKeysAreWarnedOf) {
  const std::string text =
      "{\"t\": 1700000000, \"v\": 50, \"v\": 10, \"x\": 1, \"x\": 2}\n"
      "{\"t\": 1700000060, \"v\": 49}\n"
      "{\"t\": 1700000120, \"v\": 48, \"t\": 5, \"t\": 6}\n"
      "{\"t\": 1700000180, \"v\": 47, \"v\": 1}\n";
  ReadOptions options;
  options.dateColumn = "t";
  options.levelColumn = "v";
  for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{16}}) {
    ReadOptions chunked = options;
    chunked.chunkBytes = chunkBytes;
    chunked.jobs = 3;
    const ReadResult result = readBytes(text, "in.ndjson", chunked);
    ASSERT_EQ(result.fleet.levels().size(), 4u);
    EXPECT_EQ(result.fleet.levels()[0], 50.0);
    EXPECT_EQ(result.fleet.levels()[3], 47.0);
    EXPECT_EQ(result.fleet.dates()[2], 1700000120.0 - kUnixToReference);
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0].line, 1u);
    EXPECT_EQ(result.warnings[0].message,
              "in.ndjson:1: key 'v' appears 2 times in the object; the first is read "
              "(so in 2 lines)");
    EXPECT_EQ(result.warnings[1].line, 3u);
    EXPECT_EQ(result.warnings[1].message,
              "in.ndjson:3: key 't' appears 3 times in the object; the first is read");
  }
  // The state key too, named as such where the device key it may follow is in no object.
  ReadOptions stated = options;
  // No object holds "device", so the read falls back to one device and the state key must still be
  // found and named correctly.
  stated.deviceColumn = "device";
  stated.deviceColumnIfPresent = true;
  stated.stateColumn = "x";
  stated.stateColumnIfPresent = true;
  const ReadResult result = readBytes(text, "in.ndjson", stated);
  // The two warnings from before, one for 'x' now that it is read, and one for its value 1. No
  // state map is given, so the code 1 has no meaning and reads as unknown. The warning on 'x'
  // comes after the one on 'v' of the same line.
  ASSERT_EQ(result.warnings.size(), 4u);
  EXPECT_EQ(result.warnings[1].message,
            "in.ndjson:1: key 'x' appears 2 times in the object; the first is read");
  EXPECT_EQ(result.warnings[3].message, "in.ndjson:1: state '1' is no plug state; read as unknown");
  EXPECT_EQ(result.fleet.states().size(), 4u);
}

// A line's plug state as JSON (a literal, or no key at all) and as the CSV cell that says the
// same: one state rule for both readers.
struct StateRow {
  const char* device;
  // Minutes after 1772323200, which is 2026-03-01T00:00:00Z.
  int minute;
  int level;         // -1: missing
  // Raw JSON, pasted in as it stands, so a string brings its own quotes. The text "null" writes
  // the key with a null value, which is a different line from nullptr, where the key is left out.
  const char* json;  // the state key's value; nullptr: no state key on the line
  const char* csv;   // the state cell
};

struct StateForms {
  std::string csv;
  std::string ndjson;
  std::string general;  // the same lines, each left to simdjson by a key spelled with an escape
};

// Writes each row in three spellings, line for line, so event i and warning i of one form can be
// compared with those of another. The CSV alone has a header, which shifts its line numbers by
// one.
StateForms stateForms(const std::vector<StateRow>& rows) {
  StateForms forms;
  forms.csv = "device,creationDate,batteryLevel,state\n";
  for (const StateRow& row : rows) {
    const std::string date = std::to_string(1772323200 + 60 * row.minute);
    const std::string level = row.level < 0 ? "" : std::to_string(row.level);
    forms.csv.append(row.device).append(",").append(date).append(",").append(level);
    // The state cell is written in quotes without any escaping, so a row's csv text must not hold
    // a quote itself.
    forms.csv.append(",\"").append(row.csv).append("\"\n");
    // A level below 0 becomes an empty CSV cell but a JSON null; both mean a missing level.
    std::string members = std::string("\"device\": \"") + row.device +
                          "\", \"creationDate\": " + date +
                          ", \"batteryLevel\": " + (row.level < 0 ? "null" : level);
    if (row.json != nullptr) members += std::string(", \"state\": ") + row.json;
    forms.ndjson += "{" + members + "}\n";
    forms.general += "{\"\\u005f\": 0, " + members + "}\n";
  }
  return forms;
}

// A CSV warning at line N is the JSON lines' warning at N - 1: the CSV counts its header.
std::string withoutHeaderLine(const std::string& message) {
  const std::size_t colon = message.find(':');
  const std::size_t next = message.find(':', colon + 1);
  // A message needs at least one character between its first two colons to hold a line number;
  // otherwise it comes back unchanged.
  if (colon == std::string::npos || next == std::string::npos || next == colon + 1) return message;
  const std::string number = message.substr(colon + 1, next - colon - 1);
  // A second colon may belong to the wording of a message without a line number, so the part
  // between must be all digits before stoull sees it.
  if (number.find_first_not_of("0123456789") != std::string::npos) return message;
  return message.substr(0, colon + 1) + std::to_string(std::stoull(number) - 1) +
         message.substr(next);
}

TEST(IoFormats, NdjsonStateKeyReadsAsTheCsvStateColumn) {
  using mirl::PlugState;
  const struct {
    const char* name;
    std::vector<StateRow> rows;
    // Gives codes their meaning, whether written as a number or as a string. In the case that sets
    // it, 7 is not in the map and must read as unknown with the same warning in both readers.
    std::vector<mirl::io::StateCode> map;
  } cases[] = {
      {"a word on every line",
       {{"a", 0, 90, R"("discharging")", "discharging"},
        {"a", 1, 89, R"("Charging")", "Charging"},
        {"b", 0, 50, R"("full")", "full"},
        {"a", 2, 90, R"("not charging")", "not charging"},
        {"b", 1, -1, R"("pending-discharge")", "pending-discharge"},
        {"b", 2, 49, R"("")", ""}},
       {}},
      {"the key on some lines",
       {{"a", 0, 90, nullptr, ""},
        {"a", 1, 89, nullptr, ""},
        {"a", 2, 88, nullptr, ""},
        {"b", 0, 70, R"("charging")", "charging"},
        {"a", 3, 87, nullptr, ""},
        {"b", 1, 71, nullptr, ""},
        {"b", 2, 72, R"("ac")", "ac"}},
       {}},
      {"codes of a state map, as numbers and as strings",
       {{"a", 0, 90, "2", "2"},
        {"a", 1, 91, R"("2")", "2"},
        {"a", 2, 92, "3", "3"},
        {"a", 3, 93, "7", "7"},
        {"a", 4, 94, "-1", "-1"},
        {"a", 5, 95, "7", "7"}},
       {{2, PlugState::kCharging}, {3, PlugState::kDischarging}, {-1, PlugState::kFull}}},
      {"unknown words, counted and warned of",
       {{"a", 0, 90, R"("weird")", "weird"},
        {"a", 1, 89, R"("discharging")", "discharging"},
        {"b", 0, 50, R"("odd")", "odd"},
        {"a", 2, 88, R"("weird")", "weird"},
        {"b", 1, 51, "5", "5"}},
       {}},
      {"null and booleans",
       {{"a", 0, 90, "null", ""},
        {"a", 1, 89, "true", "true"},
        {"a", 2, 88, "false", "false"},
        {"a", 3, 87, "null", ""}},
       {}},
  };
  for (const auto& c : cases) {
    const StateForms forms = stateForms(c.rows);
    // In all cases at least one line holds the key, so asking for it strictly or only if present
    // must make no difference.
    for (const bool ifPresent : {true, false}) {
      for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{40}}) {
        ReadOptions options = sampleOptions();
        options.stateColumn = "state";
        options.stateColumnIfPresent = ifPresent;
        options.stateMap = c.map;
        options.chunkBytes = chunkBytes;
        options.jobs = chunkBytes == 0 ? 1 : 3;
        const ReadResult csv = readBytes(forms.csv, "in", options);
        // Checked first so that the comparison of states below cannot pass on two empty lists.
        ASSERT_TRUE(csv.fleet.hasStates()) << c.name;
        for (const std::string* text : {&forms.ndjson, &forms.general}) {
          const char* form = text == &forms.ndjson ? "flat" : "simdjson";
          const ReadResult json = readBytes(*text, "in", options);
          // This covers names, dates and levels but not states, which are compared separately just
          // below.
          expectSameFleet(json.fleet, csv.fleet, c.name);
          ASSERT_TRUE(json.fleet.hasStates()) << c.name << ", " << form;
          const auto expected = csv.fleet.states();
          const auto actual = json.fleet.states();
          // The form with four iterators also compares the lengths, so a missing or extra state
          // counts as a difference.
          EXPECT_TRUE(std::equal(actual.begin(), actual.end(), expected.begin(), expected.end()))
              << c.name << ", " << form << ", chunks of " << chunkBytes;
          ASSERT_EQ(json.warnings.size(), csv.warnings.size()) << c.name << ", " << form;
          for (std::size_t w = 0; w < csv.warnings.size(); ++w) {
            // Both texts are read under the name "in", so once the header line is taken off the
            // number the messages must match character for character.
            EXPECT_EQ(json.warnings[w].message, withoutHeaderLine(csv.warnings[w].message))
                << c.name << ", " << form;
          }
        }
      }
    }
  }
}

TEST(IoFormats, NdjsonWithoutAStateKeyHoldsNoStates) {
  // The value "full" stands under "s" and not "state": a known state word does not make its key
  // the state key.
  const std::string text =
      "{\"device\": \"a\", \"creationDate\": 1772323200, \"batteryLevel\": 5, \"s\": \"full\"}\n"
      "{\"device\": \"a\", \"creationDate\": 1772323260, \"batteryLevel\": 6}\n";
  ReadOptions options = sampleOptions();
  options.stateColumn = "state";
  options.stateColumnIfPresent = true;
  const ReadResult read = readBytes(text, "in.ndjson", options);
  EXPECT_FALSE(read.fleet.hasStates());
  EXPECT_EQ(read.fleet.eventCount(), 2u);
  // Asked for by name, as a CSV column is: no object holding it is a failure.
  options.stateColumnIfPresent = false;
  // Absence concerns the whole file and no single line, so the message has no line number.
  EXPECT_EQ(failureOf(text, "in.ndjson", options), "in.ndjson: no object holds the key 'state'");
  options.stateColumn = "s";
  const ReadResult named = readBytes(text, "in.ndjson", options);
  ASSERT_TRUE(named.fleet.hasStates());
  EXPECT_EQ(named.fleet.states()[0], mirl::PlugState::kFull);
  // Once one object holds the key the fleet has states, and a line without the key gets unknown.
  // That is not an error, unlike a missing device key.
  EXPECT_EQ(named.fleet.states()[1], mirl::PlugState::kUnknown);
}

// A state no CSV cell could hold (a fraction, an array, an object) is a bad line, named.
TEST(IoFormats, NdjsonStateOfNoCellIsABadLine) {
  const struct {
    const char* value;
    const char* reason;
  } cases[] = {
      {"2.5", "in.ndjson:2: state 2.5 is not a whole number, not a plug state"},
      {"[1]", "in.ndjson:2: state is an array, not a plug state"},
      {"{\"a\": 1}", "in.ndjson:2: state is an object, not a plug state"},
  };
  for (const auto& c : cases) {
    // The bad state is on the second line after a good one, so reading on must keep exactly one
    // event.
    const std::string text =
        "{\"creationDate\": 1772323200, \"batteryLevel\": 5, \"state\": \"full\"}\n"
        "{\"creationDate\": 1772323260, \"batteryLevel\": 6, \"state\": " +
        std::string(c.value) + "}\n";
    ReadOptions options;
    options.stateColumn = "state";
    options.stateColumnIfPresent = true;
    EXPECT_EQ(failureOf(text, "in.ndjson", options), c.reason) << c.value;
    options.keepGoing = true;
    const ReadResult kept = readBytes(text, "in.ndjson", options);
    EXPECT_EQ(kept.fleet.eventCount(), 1u) << c.value;
    ASSERT_EQ(kept.skipped.size(), 1u) << c.value;
    // A skipped line carries the same text, file and line included, that ends the read when it is
    // not told to go on.
    EXPECT_EQ(kept.skipped[0].message, c.reason) << c.value;
  }
  // A whole number written with a point is the code it equals.
  const std::string whole = "{\"creationDate\": 1772323200, \"batteryLevel\": 5, \"state\": 2.0}\n";
  ReadOptions options;
  options.stateColumn = "state";
  options.stateMap = {{2, mirl::PlugState::kFull}};
  // 2.0 has no fraction, so it finds the map's code 2, while 2.5 above is refused.
  EXPECT_EQ(readBytes(whole, "in.ndjson", options).fleet.states()[0], mirl::PlugState::kFull);
}

}  // namespace

namespace {

// Lines read many at once read as each alone: a bad line anywhere in a long run of good ones is
// found at its own line, and the good lines after it are read.
TEST(IoFormats, NdjsonBadLinesAmidManyGoodOnesReadAsAlone) {
  // Each hazard can mislead a parser that takes many lines at once: an object that would be
  // complete if line breaks were ignored, or a string left open that could swallow the good lines
  // after it. A line is judged alone, so the object over two lines counts as two bad lines and the
  // two objects on one line as one.
  const struct {
    const char* name;
    std::string lines;
    std::vector<std::uint64_t> bad;  // lines of the hazard, from its first
  } hazards[] = {
      {"an object over two lines", "{\"creationDate\": 1700000000,\n\"batteryLevel\": 5}", {0, 1}},
      {"two objects on a line", "{\"creationDate\": 1700000000} {\"creationDate\": 1}", {0}},
      {"a number", "17", {0}},
      {"no UTF-8 in a string", "{\"creationDate\": \"\xFF\"}", {0}},
      {"an unterminated string", "{\"creationDate\": \"2026", {0}},
      {"an unterminated string, then a quote", "{\"creationDate\": \"a\n\"}", {0, 1}},
  };
  for (const auto& hazard : hazards) {
    // The first line, the second, one in the middle and the last of 1500, so that there are good
    // lines after the hazard, before it, or on both sides.
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{1}, std::size_t{700}, std::size_t{1499}}) {
      std::string text;
      std::size_t good = 0;
      for (std::size_t i = 0; i < 1500; ++i) {
        if (i == at) {
          // The hazard takes the place of one good line, so 1499 good ones remain. Its own line
          // breaks push the later lines down but do not change how many events are expected.
          text += hazard.lines + "\n";
          continue;
        }
        text += "{\"creationDate\": " + std::to_string(1700000000 + 60 * i) +
                ", \"batteryLevel\": 50, \"device\": \"d" + std::to_string(i % 7) + "\"}\n";
        ++good;
      }
      ReadOptions options;
      options.keepGoing = true;
      const ReadResult result = readBytes(text, "in.ndjson", options);
      EXPECT_EQ(result.fleet.eventCount(), good) << hazard.name << " at " << at;
      // Has to hold before skipped[b] is indexed. It also shows that no good neighbour was lost
      // along with the hazard.
      ASSERT_EQ(result.skipped.size(), hazard.bad.size()) << hazard.name << " at " << at;
      for (std::size_t b = 0; b < hazard.bad.size(); ++b)
        EXPECT_EQ(result.skipped[b].line, at + 1 + hazard.bad[b]) << hazard.name << " at " << at;
    }
  }
}

}  // namespace
