// gzip CSV is parsed as it inflates, a piece at a time: every shape of gzip data reads as its
// plain text does, wherever the pieces and the members end, and its failures are the ones of the
// data inflated whole.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "io/sample_forms.hpp"
#include "mirl/io/read.hpp"

namespace {

using mirl::io::readBytes;
using mirl::io::ReadFailure;
using mirl::io::ReadOptions;
using mirl::io::ReadResult;
using mirl_test::gzipped;

// Everything a read gives, as text: the fleet's every column, its warnings and skipped lines, or
// its failure.
std::string outcome(const std::string& bytes, const std::string& name,
                    const ReadOptions& options) {
  // Declared outside the try block because the formatting below needs it after a read that
  // succeeds. Just ReadFailure becomes text; another exception type passes through and fails the
  // running test.
  ReadResult read;
  try {
    read = readBytes(bytes, name, options);
  } catch (const ReadFailure& failure) {
    return "failure: " + failure.reason();
  }
  const mirl::Fleet& fleet = read.fleet;
  std::string out;
  // Devices are written in index order without sorting, so two reads agree only if they also
  // number the devices alike. An unnamed fleet shows "-" in place of each name.
  for (std::size_t d = 0; d < fleet.deviceCount(); ++d) {
    out += "device " + (fleet.named() ? fleet.deviceName(d) : std::string("-")) + ":";
    const auto dates = fleet.datesOf(d);
    const auto levels = fleet.levelsOf(d);
    // Dates, levels and states are parallel: index i is the same event in all of them.
    for (std::size_t i = 0; i < dates.size(); ++i) {
      // NaN is spelled out by hand because std::to_string may print it with a sign on some
      // platforms, and two reads that agree could then differ as text. Other levels get six
      // decimals, so a smaller difference does not show.
      out += " " + std::to_string(dates[i]) + "=" +
             (std::isnan(levels[i]) ? std::string("nan") : std::to_string(levels[i]));
      if (fleet.hasStates())
        out += "/" + std::to_string(static_cast<int>(fleet.statesOf(d)[i]));
    }
    out += "\n";
  }
  // Messages follow the devices in the order the reader gave them, so a warning that is repeated,
  // lost or moved also breaks the comparison.
  for (const auto& warning : read.warnings) out += "warning " + warning.message + "\n";
  for (const auto& skipped : read.skipped) out += "skipped " + skipped.message + "\n";
  return out;
}

// Events of three devices interleaved, with quoted fields that hold separators, quotes and line
// breaks, CRLF line ends and a note long enough to run over many pieces; `bad` adds a line that
// is no event and an unterminated quote in the middle.
std::string exportText(bool withState, bool bad) {
  std::string text = withState ? "device,creationDate,batteryLevel,note,state\n"
                               : "device,creationDate,batteryLevel,note\n";
  // Appended to every row, the bad ones and the unended last one included, so the field count fits
  // the header and a bad row is bad only for its date or its quote.
  const std::string state = withState ? ",charging" : "";
  const char* const devices[] = {"a", "\"b, the second\"", "c"};
  // Rows cycle through devices by 3, notes by 7 and line ends by 5, so the combinations keep
  // shifting. Dates rise by 60 per row and levels stay within 11 to 100: row 89 has 11, row 90 is
  // back at 100.
  for (int i = 0; i < 300; ++i) {
    const std::string date = std::to_string(1700000000 + 60 * i);
    const std::string level = std::to_string(100 - i % 90);
    std::string note;
    switch (i % 7) {
      case 0: note = "\"line one\nline two\""; break;
      case 1: note = "\"say \"\"hi\"\", then go\""; break;
      case 2: note = "plain"; break;
      case 3: note = "\"\""; break;
      default: note = "n" + std::to_string(i);
    }
    // Row 150 would have had the empty quoted note (150 % 7 is 3). This one takes 5003 characters
    // with its quotes and has a line break after the 3000th x, so a piece can end deep inside a
    // quoted field on either side of that break.
    if (i == 150) note = "\"" + std::string(3000, 'x') + "\n" + std::string(2000, 'y') + "\"";
    text.append(devices[i % 3]).append(",").append(date).append(",").append(level).append(",");
    text.append(note).append(state).append(i % 5 == 0 ? "\r\n" : "\n");
    // The bad date follows row 40 and the open quote follows row 200. The next quote character
    // after the open one is in the device name of row 202, so the quote spans line ends that would
    // otherwise separate events.
    if (bad && i == 40) text.append("a,not a date,50,x").append(state).append("\n");
    if (bad && i == 200)
      text.append("c,").append(date).append(",50,\"never closed").append(state).append("\n");
  }
  // The last line unended.
  text += "a,1700100000,12,\"the end\"" + state;
  return text;
}

// The text's gzip data as members ending after each of `cuts` (byte offsets of the text).
std::string members(const std::string& text, const std::vector<std::size_t>& cuts) {
  // Gzip members written one after another inflate to their texts joined. Cuts must not decrease,
  // since `cut - from` is unsigned; an equal pair makes an empty member. For "abcdef" with cuts 2
  // and 2 the members hold "ab", nothing and "cdef".
  std::string out;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    out += gzipped(text.substr(from, cut - from));
    from = cut;
  }
  return out + gzipped(text.substr(from));
}

// Reads the plain text once per set of options and demands the same outcome from each gzip shape,
// job count and piece size. The plain read is the only reference, so a change in how CSV is parsed
// does not need new expected values here.
TEST(IoGzipStream, EveryShapeReadsAsItsPlainText) {
  for (const bool withState : {false, true}) {
    for (const bool bad : {false, true}) {
      const std::string text = exportText(withState, bad);
      // "line one" has 8 characters, so this is the offset of the line break itself. Cutting here
      // and one byte later leaves a middle member that holds nothing but that break.
      const std::size_t quoted = text.find("line one\n") + 8;  // the line break inside quotes
      const std::size_t midLine = text.find("plain") + 2;
      // Lands 1000 characters into the 3000 x's of row 150, far from either quote.
      const std::size_t longNote = text.find("xxxxxxxxxx") + 1000;
      // Row 0 already ends in CRLF, so the cut comes early: one member ends with the CR and the
      // next starts with the LF, which must still count as a single line end.
      const std::size_t crlf = text.find("\r\n") + 1;  // between the CR and the LF
      const struct {
        const char* shape;
        std::string bytes;
      } shapes[] = {
          {"one member", gzipped(text)},
          {"several members at line ends",
           members(text, {text.find('\n') + 1, text.size() / 3, text.size() / 2})},
          {"a member ends inside a line", members(text, {midLine})},
          {"a member ends inside a quoted field, at its line break",
           members(text, {quoted, quoted + 1})},
          {"a member ends inside a long quoted field", members(text, {longNote})},
          {"a member ends inside a CRLF", members(text, {crlf})},
          {"an empty member between", members(text, {midLine, midLine})},
          {"a member holds the header only", members(text, {text.find('\n') + 1})},
      };
      for (const bool keepGoing : {false, true}) {
        // Fresh for each keepGoing value, so the plain read below runs with the default jobs and
        // chunkBytes and not with those left by the loops further down.
        ReadOptions options;
        options.deviceColumn = "device";
        if (withState) options.stateColumn = "state";
        options.keepGoing = keepGoing;
        const std::string plain = outcome(text, "in.csv", options);
        // Guards the reference: if the bad lines stopped failing, or good text began to, the
        // comparisons below could still agree with each other and prove nothing. With keepGoing
        // the bad lines must not fail the read.
        ASSERT_EQ(plain.find("failure") == 0, bad && !keepGoing) << plain;
        for (const auto& s : shapes) {
          for (const unsigned jobs : {1u, 3u}) {
            // 7 is shorter than a ten-digit date, and even 997 is much shorter than the long note,
            // so tokens and fields have to be carried from one piece to the next.
            for (const std::size_t piece :
                 {std::size_t{0}, std::size_t{7}, std::size_t{64}, std::size_t{997}}) {
              options.jobs = jobs;
              options.chunkBytes = piece;
              EXPECT_EQ(outcome(s.bytes, "in.csv", options), plain)
                  << s.shape << ", jobs " << jobs << ", pieces of " << piece
                  << (withState ? ", with states" : "") << (bad ? ", bad lines" : "")
                  << (keepGoing ? ", keep going" : "");
            }
          }
        }
      }
    }
  }
}

// Each row pairs damaged, limited or unusual gzip data with the exact outcome expected for it,
// whatever the jobs and piece size. Where data is both damaged and badly formed, the gzip failure
// must win even though the parser meets the bad line first.
TEST(IoGzipStream, FailuresAreThoseOfTheWholeData) {
  const std::string text = exportText(false, false);
  // A bad line near the start: the data's own failure comes first, as when it is inflated
  // before the parse.
  const std::string badStart = "device,creationDate,batteryLevel,note\na,not a date,1,x\n" +
                               text.substr(text.find('\n') + 1);
  const std::string gz = gzipped(text);
  const std::string badGz = gzipped(badStart);
  // A gzip member ends in an 8-byte trailer, so dropping 9 bytes also takes the last byte of the
  // compressed data.
  const auto truncated = [](const std::string& data) { return data.substr(0, data.size() - 9); };
  // The trailer is a 4-byte checksum followed by a 4-byte length. Only the checksum is replaced,
  // so the text inflates in full and the mismatch shows at the very end, after all lines could
  // have been parsed.
  const auto badCheck = [](const std::string& data) {
    return data.substr(0, data.size() - 8) + "\x01\x02\x03\x04" + data.substr(data.size() - 4);
  };
  const std::string truncatedText =
      "failure: in.csv.gz: truncated gzip data: the file ends inside a compressed member";
  const std::string badCheckText = "failure: in.csv.gz: corrupt gzip data (incorrect data check)";
  const std::string limitText =
      "failure: in.csv.gz: the gzip data inflates past the limit on inflated input: " +
      std::to_string(text.size() + gz.size() - 1) +
      " bytes for the compressed data and its text together";
  // The limit covers compressed and inflated bytes together: a limit equal to their sum reads
  // normally and one byte less fails. Rows with limit 0 expect other results, so 0 does not act as
  // a limit of zero bytes. Expected outcomes taken from plain text use the gzip file's name,
  // because messages contain it.
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t limit;
    std::string expected;
  } cases[] = {
      {"truncated", truncated(gz), 0, truncatedText},
      {"truncated after a bad line", truncated(badGz), 0, truncatedText},
      {"bad check", badCheck(gz), 0, badCheckText},
      {"bad check after a bad line", badCheck(badGz), 0, badCheckText},
      {"truncated after a header without the level column",
       truncated(gzipped("creationDate,level\n" + text.substr(text.find('\n') + 1))), 0,
       truncatedText},
      {"a second member truncated", gz + truncated(gz), 0, truncatedText},
      {"garbage after the data", gz + "trailing", 0,
       "failure: in.csv.gz: bytes after the end of the gzip data"},
      {"over the limit by a byte", gz, text.size() + gz.size() - 1, limitText},
      {"at the limit", gz, text.size() + gz.size(), outcome(text, "in.csv.gz", {})},
      {"empty", gzipped(""), 0, "failure: in.csv.gz: empty file, expected a header line"},
      {"empty members", gzipped("") + gzipped(""), 0,
       "failure: in.csv.gz: empty file, expected a header line"},
      {"a byte-order mark only", gzipped("\xEF\xBB\xBF"), 0,
       "failure: in.csv.gz: empty file, expected a header line"},
      {"the header only", gzipped("device,creationDate,batteryLevel\n"), 0,
       outcome("device,creationDate,batteryLevel\n", "in.csv.gz", {})},
      {"a header split by ';'", gzipped("creationDate;batteryLevel\n1700000000;50\n"), 0,
       outcome("creationDate;batteryLevel\n1700000000;50\n", "in.csv.gz", {})},
      {"lone CR line ends", gzipped("creationDate,batteryLevel\r1700000000,50\r"), 0,
       outcome("creationDate,batteryLevel\r1700000000,50\r", "in.csv.gz", {})},
  };
  for (const auto& c : cases) {
    for (const unsigned jobs : {1u, 3u}) {
      for (const std::size_t piece : {std::size_t{0}, std::size_t{5}, std::size_t{256}}) {
        ReadOptions options;
        options.maxInflatedBytes = c.limit;
        options.jobs = jobs;
        options.chunkBytes = piece;
        EXPECT_EQ(outcome(c.bytes, "in.csv.gz", options), c.expected)
            << c.name << ", jobs " << jobs << ", pieces of " << piece;
      }
    }
  }
}

// JSON lines of three devices interleaved: flat objects, objects with escapes and nested values
// (read by simdjson, many in a row so that they are read in batches), blank and CRLF lines, a key
// given twice, a line long enough to run over many pieces, and the last line unended. Devices
// are named from line `namedFrom` on (before it the device key is missing), states from
// `statedFrom` on; `bad` puts a line that is no JSON at line `bad` (from 1; 0: none).
std::string jsonLines(int namedFrom, int statedFrom, int bad) {
  std::string text;
  // The second name carries JSON escapes, so it decodes to b "two" and cannot be copied from the
  // input as it stands.
  const char* const devices[] = {"a", "b \\\"two\\\"", "c"};
  for (int i = 1; i <= 300; ++i) {
    // The object breaks off after the key's colon, but its line is ended, so the damage stays
    // within one line and the next event starts cleanly.
    if (i == bad) text.append("{\"creationDate\": 1700000000, \"batteryLevel\": \n");
    std::string line = "{\"creationDate\":" + std::to_string(1700000000 + 60 * i) +
                       ",\"batteryLevel\":" + std::to_string(100 - i % 90);
    if (i >= namedFrom) line.append(",\"device\":\"").append(devices[i % 3]).append("\"");
    // Even events give the state as a string and odd ones as a number, so both kinds alternate
    // within a batch.
    if (i >= statedFrom) line.append(",\"state\":").append(i % 2 == 0 ? "\"charging\"" : "3");
    // Runs of twenty: events 20 to 39, 60 to 79 and so on. The \n in the nested string is a JSON
    // escape, not a line break, so the object stays on one line.
    if (i % 40 >= 20 && i % 40 < 40) line.append(",\"extra\":{\"nested\":[1,2,\"x\\ny\"]}");
    // Event 77 already has level 23. The tests don't say which value counts, only that gzip and
    // plain reads choose the same one.
    if (i == 77) line.append(",\"batteryLevel\":12");
    if (i == 150) line.append(",\"note\":\"").append(5000, 'x').append("\"");
    line.append(i % 9 == 0 ? "}\r\n" : "}\n");
    if (i % 50 == 0) line.append("\n   \n");
    text.append(line);
  }
  // Always names device "a" and never has a state, whatever the arguments. With `namedFrom` at 999
  // it is therefore the only object with a device key, found when all other lines have been read.
  text.append("{\"creationDate\":1700100000,\"batteryLevel\":12,\"device\":\"a\"}");
  return text;
}

// The outcome of the plain read is not checked by itself: a failure serves as the reference just
// as a fleet does. The texts with a late device or state key matter most, since a reader working
// by pieces has parsed many lines before it learns whether the key occurs.
TEST(IoGzipStream, JsonLinesReadAsTheirPlainText) {
  const struct {
    const char* shape;
    std::string text;
    bool tentative;
    bool stateIfPresent;
  } texts[] = {
      {"devices and states throughout", jsonLines(1, 1, 0), false, false},
      {"a bad line after the first pieces", jsonLines(1, 1, 200), false, false},
      {"a bad line first", jsonLines(1, 1, 1), false, false},
      {"states from a later line on", jsonLines(1, 120, 0), false, false},
      {"no object holds the state key", jsonLines(1, 999, 0), false, false},
      {"no object holds the state key, which may be absent", jsonLines(1, 999, 0), false, true},
      {"the device key first missing, then given", jsonLines(250, 1, 0), true, false},
      {"the device key missing before a bad line, given after it", jsonLines(250, 1, 20), true,
       false},
      {"a bad line before the device key is missing", jsonLines(250, 1, 1), true, false},
      {"the device key given only on the unended last line", jsonLines(999, 1, 5), true, false},
      {"empty", "", false, false},
      {"blank lines only", "\n  \r\n\n", false, false},
      {"a byte-order mark and a line", "\xEF\xBB\xBF{\"creationDate\":1,\"batteryLevel\":2}", false,
       false},
  };
  for (const auto& t : texts) {
    const std::string& text = t.text;
    // Searching from the middle puts the cut between two keys of one object. The empty and blank
    // texts have no such key and get cut 0, an empty member before the whole text; passing npos on
    // would make substr throw.
    const std::size_t midLine = text.find("\"batteryLevel\"", text.size() / 2);
    const struct {
      const char* shape;
      std::string bytes;
    } shapes[] = {
        {"one member", gzipped(text)},
        {"a member ends inside a line",
         members(text, {midLine == std::string::npos ? 0 : midLine})},
        {"several members and an empty one",
         members(text, {text.size() / 3, text.size() / 3, text.size() / 2})},
    };
    for (const bool keepGoing : {false, true}) {
      ReadOptions options;
      options.deviceColumn = "device";
      options.deviceColumnIfPresent = t.tentative;
      options.stateColumn = "state";
      options.stateColumnIfPresent = t.stateIfPresent;
      options.keepGoing = keepGoing;
      const std::string plain = outcome(text, "in.ndjson.gz", options);
      for (const auto& s : shapes) {
        for (const unsigned jobs : {1u, 3u}) {
          for (const std::size_t piece :
               {std::size_t{0}, std::size_t{7}, std::size_t{64}, std::size_t{997}}) {
            options.jobs = jobs;
            options.chunkBytes = piece;
            EXPECT_EQ(outcome(s.bytes, "in.ndjson.gz", options), plain)
                << t.shape << ", " << s.shape << ", jobs " << jobs << ", pieces of " << piece
                << (keepGoing ? ", keep going" : "");
          }
        }
      }
    }
  }
}

// The JSON counterpart of the CSV failure test, with the device key tentative in every row. Damage
// at the end of the data must be reported ahead of a bad line near its start.
TEST(IoGzipStream, JsonLinesFailuresAreThoseOfTheWholeData) {
  const std::string text = jsonLines(1, 1, 0);
  const std::string gz = gzipped(text);
  const std::string badGz = gzipped(jsonLines(1, 1, 2));
  // The bad line comes at event 20 and the device key first at event 250, so when the bad line is
  // met it is still open whether the devices are named. The truncation must be reported all the
  // same.
  const std::string unkeyedGz = gzipped(jsonLines(250, 1, 20));
  const auto truncated = [](const std::string& data) { return data.substr(0, data.size() - 9); };
  const std::string truncatedText =
      "failure: in.ndjson.gz: truncated gzip data: the file ends inside a compressed member";
  const std::string limitText =
      "failure: in.ndjson.gz: the gzip data inflates past the limit on inflated input: " +
      std::to_string(text.size() + gz.size() - 1) +
      " bytes for the compressed data and its text together";
  const struct {
    const char* name;
    std::string bytes;
    std::uint64_t limit;
    std::string expected;
  } cases[] = {
      {"truncated", truncated(gz), 0, truncatedText},
      {"truncated after a bad line", truncated(badGz), 0, truncatedText},
      {"truncated after a bad line, the device key tentative", truncated(unkeyedGz), 0,
       truncatedText},
      {"a second member truncated", gz + truncated(gz), 0, truncatedText},
      {"garbage after the data", gz + "trailing", 0,
       "failure: in.ndjson.gz: bytes after the end of the gzip data"},
      {"over the limit by a byte", gz, text.size() + gz.size() - 1, limitText},
      {"empty", gzipped(""), 0, "failure: in.ndjson.gz: no events in the file"},
      {"blank lines in members", gzipped("\n\n") + gzipped(" \n"), 0,
       "failure: in.ndjson.gz: no events in the file"},
  };
  for (const auto& c : cases) {
    for (const unsigned jobs : {1u, 3u}) {
      for (const std::size_t piece : {std::size_t{0}, std::size_t{5}, std::size_t{256}}) {
        ReadOptions options;
        options.deviceColumn = "device";
        options.deviceColumnIfPresent = true;
        options.maxInflatedBytes = c.limit;
        options.jobs = jobs;
        options.chunkBytes = piece;
        EXPECT_EQ(outcome(c.bytes, "in.ndjson.gz", options), c.expected)
            << c.name << ", jobs " << jobs << ", pieces of " << piece;
      }
    }
  }
}

}  // namespace
