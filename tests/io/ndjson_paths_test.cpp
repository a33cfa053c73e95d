// The JSON-lines reader's two paths: the scanner of flat objects and simdjson. Where the scanner
// reads a line it must find what simdjson finds; what it leaves, simdjson reads, so that a file
// reads the same, event for event and message for message, whichever path takes its lines.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/internal/ndjson.hpp"
#include "mirl/io.hpp"

namespace {

using mirl::io::ReadFailure;
using mirl::io::ReadOptions;
using mirl::io::ReadResult;
using mirl::io::detail::describeNdjsonLine;

constexpr std::array<std::string_view, 4> kNames{"creationDate", "batteryLevel", "device", "state"};

enum class Path {
  kFlat,   // the scanner reads it, as simdjson does
  kLeft,   // the scanner leaves it to simdjson
  kEither  // either, so long as a read agrees
};

struct LineCase {
  const char* name;
  std::string line;
  Path path;
};

// Lines that are good JSON, bad JSON and good JSON of shapes the scanner does not take.
std::vector<LineCase> lineCases() {
  return {
      {"the common shape",
       R"({"device": "device-0001", "creationDate": "2026-03-01T00:00:17Z", "batteryLevel": 85})",
       Path::kFlat},
      {"keys in another order",
       R"({"batteryLevel": 85, "creationDate": 1772323217, "device": "a"})", Path::kFlat},
      {"extra keys of every kind",
       R"({"note": "x", "creationDate": 1, "on": true, "batteryLevel": null, )"
       R"("off": false, "n": -2.5, "device": "b", "z": ""})",
       Path::kFlat},
      {"no blanks", R"({"device":"a","creationDate":1,"batteryLevel":2})", Path::kFlat},
      {"blanks everywhere",
       "{ \"device\" :\"a\" ,\t\"creationDate\":\r1.5e3 , \"batteryLevel\" : -0.25\t}",
       Path::kFlat},
      {"duplicate keys, the first counts",
       R"({"device": "a", "device": "b", "creationDate": 1, "batteryLevel": 3, )"
       R"("creationDate": 2, "creationDate": 4})",
       Path::kFlat},
      {"an empty object", "{}", Path::kFlat},
      {"an empty object with blanks", "{ \t }", Path::kFlat},
      {"only other keys", R"({"x": 1, "y": "z"})", Path::kFlat},
      {"a key that is a prefix of a read one", R"({"dev": 1, "devicex": 2, "creationDat": 3})",
       Path::kFlat},
      {"keys differing only at their end",
       R"({"creationDatf": 1, "batteryLeveL": 2, "creationDate": 3})", Path::kFlat},
      {"UTF-8 in a value and a key",
       "{\"device\": \"\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x8B\", "
       "\"cl\xC3\xA9\": 1, \"creationDate\": 5}",
       Path::kFlat},
      {"a long device name, past sixteen bytes at a time",
       R"({"device": "a-device-name-well-beyond-sixteen-bytes-and-then-some", "creationDate": 9})",
       Path::kFlat},
      {"the delete byte in a string", "{\"device\": \"a\x7F\", \"creationDate\": 1}", Path::kFlat},
      {"numbers: fractions and exponents",
       R"({"creationDate": 0.1, "batteryLevel": 1E+2, "x": 1e-2, "y": -0.0, "z": 123.456e-7})",
       Path::kFlat},
      {"the largest integer of 18 digits",
       R"({"creationDate": 999999999999999999, "device": -999999999999999999})", Path::kFlat},
      {"a zero", R"({"creationDate": 0, "device": 0})", Path::kFlat},
      {"booleans and null where values are read",
       R"({"creationDate": true, "batteryLevel": false, "device": null})", Path::kFlat},
      {"a number of 17 significant digits",
       R"({"creationDate": 1772323217.1234567, "batteryLevel": 0.30000000000000004})", Path::kFlat},
      {"a state beside the others",
       R"({"device": "a", "creationDate": 1, "batteryLevel": 2, "state": "charging"})",
       Path::kFlat},
      {"a state first", R"({"state": "Not Charging", "creationDate": 1, "batteryLevel": 2})",
       Path::kFlat},
      {"a state code", R"({"creationDate": 1, "state": 2})", Path::kFlat},
      {"a state code written with a point", R"({"creationDate": 1, "state": 2.0})", Path::kFlat},
      {"a state that is a fraction", R"({"creationDate": 1, "state": 2.5})", Path::kFlat},
      {"a state true", R"({"creationDate": 1, "state": true})", Path::kFlat},
      {"a state false", R"({"creationDate": 1, "state": false})", Path::kFlat},
      {"a state null", R"({"creationDate": 1, "state": null, "batteryLevel": 3})", Path::kFlat},
      {"an empty state", R"({"creationDate": 1, "state": ""})", Path::kFlat},
      {"a state twice, the first counts", R"({"state": "full", "creationDate": 1, "state": 3})",
       Path::kFlat},
      {"a key that is a prefix of the state's", R"({"stat": "full", "creationDate": 1})",
       Path::kFlat},

      {"an escaped quote in a value", R"({"device": "a\"b", "creationDate": 1})", Path::kLeft},
      {"an escape in a key", R"({"d\u0065vice": "a", "creationDate": 1})", Path::kLeft},
      {"a unicode escape", R"({"device": "\u00e9\ud83d\udd0b", "creationDate": 1})", Path::kLeft},
      {"an escaped solidus", R"({"device": "a\/b"})", Path::kLeft},
      {"an escape in a state", R"({"creationDate": 1, "state": "\u0066ull"})", Path::kLeft},
      {"an array where a state is read", R"({"creationDate": 1, "state": ["full"]})", Path::kLeft},
      {"an object where a state is read", R"({"creationDate": 1, "state": {"a": 1}})", Path::kLeft},
      {"a nested object", R"({"device": "a", "meta": {"k": [1, 2]}, "creationDate": 1})",
       Path::kLeft},
      {"an object where a date is read", R"({"creationDate": {"a": 1}, "batteryLevel": 2})",
       Path::kLeft},
      {"an array where a level is read", R"({"batteryLevel": [1], "creationDate": 1})",
       Path::kLeft},
      {"an empty array", R"({"x": [], "creationDate": 1})", Path::kLeft},
      {"minus zero as an integer", R"({"creationDate": 1, "device": -0})", Path::kLeft},
      {"an integer of 19 digits", R"({"creationDate": 1234567890123456789})", Path::kLeft},
      {"the largest unsigned integer", R"({"device": 18446744073709551615})", Path::kLeft},
      {"an integer past every integer kind", R"({"creationDate": 123456789012345678901234})",
       Path::kLeft},
      {"a number out of range", R"({"creationDate": 1e400})", Path::kLeft},
      {"a number that rounds to zero", R"({"creationDate": 1e-400})", Path::kEither},
      {"a subnormal number", R"({"batteryLevel": 2.5e-320, "creationDate": 1})", Path::kEither},

      {"a leading zero", R"({"creationDate": 01})", Path::kLeft},
      {"a bare fraction point", R"({"creationDate": 1.})", Path::kLeft},
      {"no digit before the point", R"({"creationDate": .5})", Path::kLeft},
      {"a plus sign", R"({"creationDate": +1})", Path::kLeft},
      {"an exponent without digits", R"({"creationDate": 1e})", Path::kLeft},
      {"a minus alone", R"({"creationDate": -})", Path::kLeft},
      {"a number run into a word", R"({"creationDate": 12ab})", Path::kLeft},
      {"a hexadecimal number", R"({"creationDate": 0x10})", Path::kLeft},
      {"infinity", R"({"creationDate": Infinity})", Path::kLeft},
      {"a trailing comma", R"({"creationDate": 1,})", Path::kLeft},
      {"a missing comma", R"({"creationDate": 1 "batteryLevel": 2})", Path::kLeft},
      {"a missing colon", R"({"creationDate" 1})", Path::kLeft},
      {"a missing value", R"({"creationDate": })", Path::kLeft},
      {"a cut literal", R"({"batteryLevel": tru})", Path::kLeft},
      {"a literal run on", R"({"batteryLevel": truex})", Path::kLeft},
      {"a literal in capitals", R"({"batteryLevel": NULL})", Path::kLeft},
      {"an unterminated string", R"({"device": "abc)", Path::kLeft},
      {"an unterminated object", R"({"device": "abc")", Path::kLeft},
      {"a key without quotes", R"({device: "a"})", Path::kLeft},
      {"single quotes", R"({'device': 'a'})", Path::kLeft},
      {"a tab inside a string", "{\"device\": \"a\tb\"}", Path::kLeft},
      {"a control byte in a key", "{\"dev\x01ice\": \"a\"}", Path::kLeft},
      {"a NUL byte in a string", std::string("{\"device\": \"a\0b\"}", 17), Path::kLeft},
      {"UTF-8 cut short", "{\"device\": \"\xC3(\"}", Path::kLeft},
      {"an overlong UTF-8 form", "{\"device\": \"\xC0\xAF\"}", Path::kLeft},
      {"a UTF-16 surrogate in UTF-8", "{\"device\": \"\xED\xA0\x80\"}", Path::kLeft},
      {"a lone continuation byte in a long string",
       "{\"device\": \"abcdefghijklmnopqrstuvwxyz\x80\"}", Path::kLeft},
      {"text after the object", R"({"creationDate": 1} x)", Path::kLeft},
      {"two objects", R"({"creationDate": 1}{"creationDate": 2})", Path::kLeft},
      {"a closing brace alone", "}", Path::kLeft},
      {"an array line", "[1, 2]", Path::kLeft},
      {"a number line", "17", Path::kLeft},
      {"a string line", R"("text")", Path::kLeft},
      {"a null line", "null", Path::kLeft},
  };
}

TEST(NdjsonPaths, TheFlatScannerReadsAsSimdjsonWhereItReads) {
  for (const LineCase& c : lineCases()) {
    const std::string general = describeNdjsonLine(c.line, kNames, false);
    const std::string flat = describeNdjsonLine(c.line, kNames, true);
    ASSERT_NE(general, "declined") << c.name;
    switch (c.path) {
      case Path::kFlat:
        EXPECT_EQ(flat, general) << c.name;
        // Matched against its own shape, a line reads by its values alone.
        EXPECT_EQ(describeNdjsonLine(c.line, kNames, true, c.line), general) << c.name;
        break;
      case Path::kLeft:
        EXPECT_EQ(flat, "declined") << c.name << ": simdjson reads " << general;
        break;
      case Path::kEither:
        if (flat != "declined") {
          EXPECT_EQ(flat, general) << c.name;
        }
        break;
    }
  }
  // Every line matched against every other line's shape: where the bytes around the values are
  // the same, the values read as simdjson reads them; elsewhere the match declines.
  const std::vector<LineCase> cases = lineCases();
  std::size_t matched = 0;
  for (const LineCase& shapedBy : cases) {
    for (const LineCase& c : cases) {
      const std::string shaped = describeNdjsonLine(c.line, kNames, true, shapedBy.line);
      if (shaped == "declined") continue;
      ++matched;
      EXPECT_EQ(shaped, describeNdjsonLine(c.line, kNames, false))
          << c.name << ", in the shape of " << shapedBy.name;
    }
  }
  std::size_t flat = 0;
  for (const LineCase& c : cases) flat += c.path == Path::kFlat ? 1 : 0;
  EXPECT_GT(matched, flat);
  const struct {
    const char* name;
    std::string shape;
    std::string line;
    bool matches;
  } shapes[] = {
      {"other values of every kind", R"({"device": "a", "creationDate": 1, "batteryLevel": 2})",
       R"({"device": "long name \u00e9", "creationDate": -1.5e3, "batteryLevel": null})", false},
      {"other values, no escape", R"({"device": "a", "creationDate": 1, "batteryLevel": 2})",
       R"({"device": "a much longer name", "creationDate": "2026-03-01", "batteryLevel": true})",
       true},
      {"one more blank before a value", R"({"device": "a", "creationDate": 1})",
       R"({"device":  "a", "creationDate": 1})", false},
      {"a key one letter off", R"({"device": "a", "creationDate": 1})",
       R"({"devicf": "a", "creationDate": 1})", false},
      {"a number run on", R"({"creationDate": 1, "batteryLevel": 2})",
       R"({"creationDate": 1x, "batteryLevel": 2})", false},
      {"a longer object", R"({"creationDate": 1})", R"({"creationDate": 1, "batteryLevel": 2})",
       false},
      {"text after the object", R"({"creationDate": 1})", R"({"creationDate": 1} x)", false},
      {"a value of another kind", R"({"creationDate": 1})", R"({"creationDate": [1]})", false},
  };
  for (const auto& c : shapes) {
    const std::string shaped = describeNdjsonLine(c.line, kNames, true, c.shape);
    EXPECT_EQ(shaped != "declined", c.matches) << c.name << ": " << shaped;
    if (c.matches) {
      EXPECT_EQ(shaped, describeNdjsonLine(c.line, kNames, false)) << c.name;
    }
  }

  // The scanner's own view of a few lines, so that agreeing is not agreeing on nothing.
  EXPECT_EQ(
      describeNdjsonLine(R"({"device": "a", "creationDate": 1.5, "device": 7})", kNames, true),
      "creationDate x1 a number double 4609434218613702656; batteryLevel x0; "
      "device x2 a string 'a'; state x0; ");
  EXPECT_EQ(describeNdjsonLine(R"({"batteryLevel": -12, "state": false})", kNames, true),
            "creationDate x0; batteryLevel x1 a number int -12; device x0; "
            "state x1 a boolean false; ");
}

// Everything a read answers, as text: the events bit for bit, skipped lines, warnings, or the
// failure.
std::string outcomeOf(const std::string& text, const ReadOptions& options) {
  std::string out;
  try {
    const ReadResult result = mirl::io::readBytes(text, "in.ndjson", options);
    const mirl::Fleet& fleet = result.fleet;
    for (std::size_t d = 0; d < fleet.deviceCount(); ++d) {
      out += "device '" + fleet.deviceName(d) + "':";
      for (const double date : fleet.datesOf(d)) out += " " + std::to_string(date);
      for (const double level : fleet.levelsOf(d)) {
        std::uint64_t bits = 0;
        const double kept = std::isnan(level) ? std::nan("") : level;
        std::memcpy(&bits, &kept, sizeof bits);
        out += " " + std::to_string(bits);
      }
      for (const mirl::PlugState state : fleet.statesOf(d))
        out += " s" + std::to_string(static_cast<int>(state));
      out += "\n";
    }
    if (!fleet.hasStates()) out += "no states\n";
    for (const auto& skipped : result.skipped) out += "skipped " + skipped.message + "\n";
    for (const auto& warning : result.warnings) out += "warning " + warning.message + "\n";
  } catch (const ReadFailure& failure) {
    out = "failed " + failure.reason();
  }
  return out;
}

// A line the scanner reads, made one it leaves: a first key spelled with an escape, which no
// option names, changes nothing else that simdjson finds.
std::string leftToSimdjson(const std::string& line) {
  const std::size_t next = line.find_first_not_of(" \t\r", 1);
  if (line[next] == '}') return "{\"\\u005f\": 0" + line.substr(next);
  return "{\"\\u005f\": 0, " + line.substr(1);
}

// Whole files of each line, read by the scanner and by simdjson, alone and in batches (many
// lines left to simdjson start its batches), with a bad line among them: the same events, the
// same skipped lines and messages, the same warnings.
TEST(NdjsonPaths, AFileReadsTheSameWhicheverPathTakesItsLines) {
  const std::string good = R"({"device": "d", "creationDate": 1772323217, "batteryLevel": 5})";
  for (const LineCase& c : lineCases()) {
    if (c.path != Path::kFlat) continue;
    for (const std::size_t count : {std::size_t{1}, std::size_t{40}}) {
      std::string flat;
      std::string left;
      for (std::size_t i = 0; i < count; ++i) {
        // The case's line, then lines of their own, which tell the lines apart by date.
        const std::string other = R"({"device": "d", "creationDate": )" +
                                  std::to_string(1772323217 + i) + R"(, "batteryLevel": 5})";
        // The case's line twice, the second matched against the first's shape.
        flat += c.line + "\n" + c.line + "\n" + other + "\n";
        left += leftToSimdjson(c.line) + "\n" + leftToSimdjson(c.line) + "\n" +
                leftToSimdjson(other) + "\n";
      }
      flat += "[\n" + good;
      left += "[\n" + good;
      for (const bool keepGoing : {false, true}) {
        for (const bool ifPresent : {false, true}) {
          // No state key; the state key where an object holds it; the state key by name.
          for (const int stateKey : {0, 1, 2}) {
            ReadOptions options;
            options.deviceColumn = "device";
            options.deviceColumnIfPresent = ifPresent;
            options.keepGoing = keepGoing;
            if (stateKey > 0) options.stateColumn = "state";
            options.stateColumnIfPresent = stateKey == 1;
            options.stateMap = {{2, mirl::PlugState::kFull}};
            EXPECT_EQ(outcomeOf(flat, options), outcomeOf(left, options))
                << c.name << ", " << count << " times, keepGoing " << keepGoing << ", state key "
                << stateKey;
          }
        }
      }
    }
  }
}

// Lines simdjson reads in batches read as each alone: a bad line anywhere in a long run of lines
// the scanner leaves is found at its own line, and the lines after it are read.
TEST(NdjsonPaths, BadLinesAmidManyLinesLeftToSimdjsonReadAsAlone) {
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
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{20}, std::size_t{700}, std::size_t{1499}}) {
      std::string text;
      std::size_t good = 0;
      for (std::size_t i = 0; i < 1500; ++i) {
        if (i == at) {
          text += hazard.lines + "\n";
          continue;
        }
        // Every fifth line is one the scanner reads, the rest hold an escape.
        text += "{\"creationDate\": " + std::to_string(1700000000 + 60 * i) +
                ", \"batteryLevel\": 50, \"device\": \"d" + std::to_string(i % 7) +
                (i % 5 == 0 ? "" : "\\u0041") + "\"}\n";
        ++good;
      }
      ReadOptions options;
      options.keepGoing = true;
      options.deviceColumn = "device";
      const ReadResult result = mirl::io::readBytes(text, "in.ndjson", options);
      EXPECT_EQ(result.fleet.eventCount(), good) << hazard.name << " at " << at;
      EXPECT_EQ(result.fleet.deviceCount(), 14u) << hazard.name << " at " << at;
      ASSERT_EQ(result.skipped.size(), hazard.bad.size()) << hazard.name << " at " << at;
      for (std::size_t b = 0; b < hazard.bad.size(); ++b)
        EXPECT_EQ(result.skipped[b].line, at + 1 + hazard.bad[b]) << hazard.name << " at " << at;
    }
  }
}

}  // namespace
