// The hostile-input catalogue of the `mirl` tool: each case is an input file and a command
// line, with the exit status and the message the tool must give. The built binary is run as a
// user would run it (under the sanitizers in the asan build), so a crash, a hang or a sanitizer
// report fails the case as surely as a wrong message does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The two columns the tool reads when no column option names others. Cases that need a third
// column, or a broken header, spell the header out themselves.
const std::string kHeader = "creationDate,batteryLevel\n";
// Two events an hour apart: 1700000000 is 2023-11-14 22:13:20 UTC, the first bucket row many cases
// expect. It is built from kHeader during start-up, in order of definition, so kHeader has to stay
// above it.
const std::string kTwoEvents = kHeader + "1700000000,50\n1700003600,40\n";

// The status starts at -1, which is no exit status, so a value that was never filled in cannot
// pass for a result.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary, so NUL and CR bytes arrive unchanged. A file that cannot be opened gives an
// empty string, just as an empty file does; a test that needs to tell the two apart has to check
// for existence itself.
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes one shell word out of arbitrary bytes. Between single quotes the shell takes everything
// literally except the single quote itself, and an empty word becomes '' and so still counts as an
// argument.
std::string shellQuoted(const std::string& word) {
  std::string quoted(1, '\'');
  for (const char c : word) {
    if (c == '\'') {
      // A quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
      // added and the word opened again: a'b becomes 'a'\''b'.
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

// Runs the tool in a directory of its own holding `input` as in.csv.
ToolRun runTool(const std::string& name, const std::string& input,
                const std::vector<std::string>& arguments) {
  // The name separates the runs of one process and the process id separates test processes running
  // side by side, so no two of them share in.csv or the captured output.
  std::string leaf = "mirl-hostile-";
  leaf.append(name).append("-").append(std::to_string(::getpid()));
  const fs::path directory = fs::temp_directory_path() / leaf;
  // A run that was cut short may have left a directory under the same name, since process ids are
  // reused; its old files must not be read as this run's output.
  fs::remove_all(directory);
  fs::create_directories(directory);
  {
    // The inner block closes the stream, and so flushes it, before the tool is started. Writing by
    // length in binary mode keeps NUL bytes and CRLF ends exactly as the case gives them.
    std::ofstream file(directory / "in.csv", std::ios::binary);
    file.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  // With exec the tool takes the shell's place, so a signal that kills it is seen directly in the
  // status that system() returns. The tool's path is resolved after the cd, so a path relative to
  // the test's own working directory would not be found.
  std::string command =
      "cd " + shellQuoted(directory.string()) + " && exec " + shellQuoted(MIRL_TOOL_PATH);
  for (const std::string& argument : arguments) {
    // Each argument is quoted on its own, so values such as "1,nan" or "/nonexistent/dir/out.csv"
    // reach the tool as one word each, untouched by the shell.
    command.push_back(' ');
    command.append(shellQuoted(argument));
  }
  // The redirections take effect after the cd, so both files land in the run's own directory.
  // Standard input is empty, so a tool that tried to read it would meet the end of file instead of
  // waiting for a terminal.
  command += " >out.txt 2>err.txt </dev/null";
  const int raw = std::system(command.c_str());
  ToolRun run;
  // Death by a signal is mapped to 128 plus its number, as shells do: a segmentation fault, signal
  // 11 on Linux, gives 139. The catalogue expects 0, 1 or 2, so a crash cannot match a case.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  run.out = readWhole(directory / "out.txt");
  run.err = readWhole(directory / "err.txt");
  // Both outputs are held in strings by now, so the directory can go whether or not the caller's
  // checks will pass.
  fs::remove_all(directory);
  return run;
}

// A count of zero or less gives an empty string.
std::string repeated(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line;
  return text;
}

// Ten megabytes of one byte, for the single long lines.
std::string filler(char byte) {
  std::string text;
  text.resize(10'000'000, byte);
  return text;
}

// `count` events of three devices a minute apart after `lead` (lines that follow the header),
// about 25 bytes each: a few megabytes are many of the ranges the reader parses in parallel.
std::string manyEvents(const std::string& lead, int count, const std::string& tail = "") {
  std::string text = "creationDate,batteryLevel,device\n" + lead;
  for (int i = 0; i < count; ++i) {
    // Devices take turns, so each has an event every three minutes, and levels cycle from 90 down
    // to 11, inside 0..100. With 150,000 events each device gets 50,000; d2 runs from i = 2
    // (1700000240, 22:17:20) to i = 149,999 (1709000060, 2024-02-27 02:14:20), the row the
    // large-file cases look for.
    text += std::to_string(1700000120 + 60 * i) + ',' + std::to_string(90 - i % 80) + ",d" +
            std::to_string(i % 3) + '\n';
  }
  return text + tail;
}

// A header of `columns` fields, the date and the level last, and one event under it.
std::string wideHeader(int columns) {
  // Counting from 2 leaves room for the two real columns, so the total is `columns`. For 4 the
  // header is c2,c3,creationDate,batteryLevel and an event is ,,1700000000,50: the unread fields
  // are empty, yet the field counts agree and no line is ragged.
  std::string header;
  std::string event;
  for (int i = 2; i < columns; ++i) {
    header += 'c' + std::to_string(i) + ',';
    event += ',';
  }
  return header + "creationDate,batteryLevel\n" + event + "1700000000,50\n" + event +
         "1700003600,40\n";
}

// One row of the catalogue. The input is held as a function and not as text, so that the inputs of
// several megabytes are built when their case runs and are not all kept in the table.
struct Case {
  // The last two parameters have defaults so that a row can end after the standard error text: no
  // check of standard output content, and no known fault.
  Case(const char* caseName, std::function<std::string()> makeInput,
       std::vector<std::string> commandLine, int exitStatus, std::string stderrPart,
       std::string stdoutPart = "", const char* fault = nullptr)
      : name(caseName),
        input(std::move(makeInput)),
        arguments(std::move(commandLine)),
        status(exitStatus),
        err(std::move(stderrPart)),
        out(std::move(stdoutPart)),
        knownFault(fault) {}

  // Also the source of the test's name, through caseName(), so two rows must still differ once
  // punctuation is reduced to underscores. The pointer is not copied into a string, so it has to
  // point at a literal or at something that lives as long as the table.
  const char* name;
  // Called in the test body, after the check for a known fault.
  std::function<std::string()> input;
  // The words after the tool's name, in order. File names are relative to the run's directory,
  // where the input is always called in.csv.
  std::vector<std::string> arguments;
  // As the rows use it: 0 for success, with or without warnings, 1 for input that is refused or a
  // file that cannot be read or written, 2 for a wrong command line.
  int status;
  std::string err;  // a part of standard error ("" when no line may be refused)
  std::string out;  // a part of standard output ("" when not checked)
  // A fault of the tool found by this catalogue and not yet mended: the case states the sound
  // behaviour and is skipped, with this note, until the tool gives it.
  const char* knownFault;
};

// Captures a copy, because `content` is often a temporary that is gone long before the case runs.
// A plain literal converts to a string up to its first NUL, which is why the rows with a NUL byte
// join in std::string(1, '\0') instead of writing it in the literal.
std::function<std::string()> text(const std::string& content) {
  return [content] { return content; };
}

// Built on the first call and kept from then on, so the range of parameters, the naming function
// and the test body see the same rows. A test's parameter is a row's position here; new rows are
// picked up without touching anything else.
const std::vector<Case>& catalogue() {
  static const std::vector<Case> cases = {
      // The file's shape.
      {"empty file",
       text(""),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv: empty file, expected a header line\n"},
      {"header only",
       text(kHeader),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv: no events after the header\n"},
      {"missing column",
       text("creationDate,level\n1700000000,50\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:1: no column 'batteryLevel' in the header\n"},
      {"duplicated column names: the first one is read, and the warning says so",
       text("creationDate,batteryLevel,batteryLevel\n1700000000,50,7\n1700000900,48,7\n"),
       {"bucket", "in.csv"},
       0,
       "mirl: warning: in.csv:1: column 'batteryLevel' appears 2 times in the header; the first "
       "(field 2) is read\n",
       "2023-11-14 22:13:20 +0000,50\n"},
      {"duplicated names of a column not read pass without a word",
       text("creationDate,batteryLevel,note,note\n1700000000,50,a,b\n1700000900,48,c,d\n"),
       {"bucket", "in.csv"},
       0,
       "",
       "2023-11-14 22:13:20 +0000,50\n"},
      {"ragged line",
       text(kHeader + "1700000000,50\n1700000900,48,47\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:3: ragged line: 3 fields where the header has 2\n"},
      {"quoted fields with commas and doubled quotes",
       text("creationDate,batteryLevel,device\n1700000000,50,\"a,b\"\n"
            "1700000900,48,\"say \"\"hi\"\"\"\n"),
       {"score", "--device-column", "device", "in.csv"},
       0,
       "",
       "\n\"a,b\",NA,"},
      {"quoted field holding a line break",
       text("creationDate,batteryLevel,device\n1700000000,50,\"two\nlines\"\n"
            "1700000900,48,\"two\nlines\"\n1700001800,46,x\n"),
       {"score", "--device-column", "device", "in.csv"},
       0,
       "",
       "\n\"two\nlines\",NA,"},
      {"unterminated quote",
       text("creationDate,batteryLevel,note\n1700000000,50,\"a,b\n"
            "1700000900,48,x\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:2: unterminated quoted field\n"},
      {"unterminated quote after an empty first field",
       text(kHeader + "1700000000,50\n,\"unterminated\n1700003600,49\n1700007200,48\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:3: unterminated quoted field\n"},
      {"text after a closing quote after an empty first field",
       text(kHeader + "1700000000,50\n,\"a\"x\n1700003600,49\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:3: text after a closing quote\n"},
      {"text after a closing quote after an empty first field, skipped with --keep-going",
       text(kHeader + "1700000000,50\n,\"a\"x\n1700003600,49\n"),
       {"bucket", "--keep-going", "in.csv"},
       0,
       "mirl: in.csv:3: text after a closing quote (skipped)\nmirl: in.csv: 1 bad line skipped\n",
       "2023-11-14 22:13:20 +0000,50\n"},
      {"byte-order mark",
       text("\xEF\xBB\xBF" + kTwoEvents),
       {"bucket", "in.csv"},
       0,
       "",
       "creationDate,batteryLevel\n2023-11-14 22:13:20 +0000,50\n"},
      {"CRLF line ends",
       text("creationDate,batteryLevel\r\n1700000000,50\r\n1700003600,40\r\n"),
       {"bucket", "in.csv"},
       0,
       "",
       "2023-11-14 22:13:20 +0000,50\n"},
      {"lone CR line ends are named as such",
       text("creationDate,batteryLevel\r1700000000,50\r1700003600,40\r"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:1: the file uses lone CR line ends; convert them to LF or CRLF\n"},
      {"NUL byte in a level",
       text(kHeader + "1700000000,5" + std::string(1, '\0') + "0\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:2: batteryLevel '5"},
      {"NUL byte in a level is not written raw to the terminal",
       text(kHeader + "1700000000,5" + std::string(1, '\0') + "0\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:2: batteryLevel '5\\x000' is not a number\n"},
      {"control bytes in a date are escaped in the message",
       text(kHeader + "\x1b[2J\x7f,50\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:2: creationDate '\\x1b[2J\\x7f' is not a date\n"},
      {"NUL byte in a column not read",
       text("creationDate,batteryLevel,note\n1700000000,50,a" + std::string(1, '\0') +
            "b\n1700003600,40,c\n"),
       {"bucket", "in.csv"},
       0,
       "",
       "2023-11-14 22:13:20 +0000,50\n"},
      {"10 MB single line in a column not read",
       [] {
         // The long field is in the first event, so the expected bucket row with level 50 shows
         // that the fields before the ten million bytes were read, and a refusal of the line would
         // fail the case.
         return "creationDate,batteryLevel,note\n1700000000,50," + filler('x') +
                "\n1700003600,40,y\n";
       },
       {"bucket", "in.csv"},
       0,
       "",
       "2023-11-14 22:13:20 +0000,50\n"},
      {"10 MB date, quoted shortly in the message",
       [] { return kHeader + filler('7') + ",50\n"; },
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:2: creationDate '7777777777777777777777777777777777777777...' is outside "
       "the years 0000 to 9999\n"},
      {"control bytes in a device name are escaped in warnings",
       text("creationDate,batteryLevel,device\n1700000900,50,\x1b]0;x\x07\n1700000000,49,"
            "\x1b]0;x\x07\n"),
       {"score", "in.csv"},
       0,
       "mirl: warning: in.csv: device '\\x1b]0;x\\x07': 1 event out of order, ordered by "
       "creation date\n"},
      {"non-UTF-8 bytes in device names, kept as they are",
       text("creationDate,batteryLevel,device\n1700000000,50,\xFF\xFE\n1700000900,49,\xC3\x28\n"),
       {"score", "--device-column", "device", "in.csv"},
       0,
       "",
       "\n\xFF\xFE,NA,"},

      // Quotes: one rule for a quote that does not start a field, a bad line skipped alone.
      {"unterminated quote on line 3, skipped with --keep-going, the other events read",
       text("creationDate,batteryLevel,note\n1700000000,50,x\n1700000900,49,\"open\n"
            "1700001800,48,y\n1700002700,47,z\n1700003600,46,w\n"),
       {"score", "--keep-going", "in.csv"},
       0,
       "mirl: in.csv:3: unterminated quoted field (skipped)\nmirl: in.csv: 1 bad line skipped\n",
       ",2023-11-14 22:13:20 +0000,2023-11-14 23:13:20 +0000,4,"},
      {"unterminated quote on line 3 without --keep-going",
       text("creationDate,batteryLevel,note\n1700000000,50,x\n1700000900,49,\"open\n"
            "1700001800,48,y\n1700002700,47,z\n1700003600,46,w\n"),
       {"score", "in.csv"},
       1,
       "mirl: in.csv:3: unterminated quoted field\n"},
      {"a stray quote in an unquoted field is data, and a later quoted line break still holds",
       text(
           "creationDate,batteryLevel,device\n1700000000,50,we\"ird\n1700000900,49,\"two\nlines\"\n"
           "1700001800,48,we\"ird\n1700002700,47,\"two\nlines\"\n1700003600,46,we\"ird\n"
           "1700004500,45,\"two\nlines\"\n"),
       {"score", "in.csv"},
       0,
       "",
       "\n\"we\"\"ird\",4,4,11.50,NA,discharging,46,"},
      {"a quoted line break after a stray quote in an unquoted field is one device",
       text(
           "creationDate,batteryLevel,device\n1700000000,50,we\"ird\n1700000900,49,\"two\nlines\"\n"
           "1700001800,48,we\"ird\n1700002700,47,\"two\nlines\"\n1700003600,46,we\"ird\n"
           "1700004500,45,\"two\nlines\"\n"),
       {"score", "in.csv"},
       0,
       "",
       "\n\"two\nlines\",4,4,11.25,NA,discharging,45,"},
      {"a stray quote early in a large file leaves a late quoted line break whole",
       [] {
         // The times keep the file in order: the stray quote's event at 1700000000, then the
         // generated ones up to 1712000060, then the tail at 1800000000 and 1800000900. Those last
         // two are 2027-01-15 08:00:00 and 08:15:00, and they must come out as one device with 2
         // events although its name spans lines and the parse is split over 8 jobs.
         return manyEvents("1700000000,50,we\"ird\n", 200'000,
                           "1800000000,50,\"two\nlines\"\n1800000900,49,\"two\nlines\"\n");
       },
       {"score", "-j", "8", "in.csv"},
       0,
       "",
       ",2027-01-15 08:00:00 +0000,2027-01-15 08:15:00 +0000,2,"},
      {"one odd quote early in a large file, skipped with --keep-going: one line, the rest read",
       [] { return manyEvents("1700000000,50,a\n1700000060,\"open\n", 150'000); },
       {"score", "--keep-going", "-j", "8", "in.csv"},
       0,
       "mirl: in.csv:3: unterminated quoted field (skipped)\nmirl: in.csv: 1 bad line skipped\n",
       ",2023-11-14 22:17:20 +0000,2024-02-27 02:14:20 +0000,50000,"},
      {"one odd quote early in a large file without --keep-going",
       [] { return manyEvents("1700000000,50,a\n1700000060,\"open\n", 150'000); },
       {"score", "-j", "8", "in.csv"},
       1,
       "mirl: in.csv:3: unterminated quoted field\n"},
      {"an open quote closed lines later, skipped with --keep-going: named and counted by lines",
       text("creationDate,batteryLevel,note\n1700000000,50,x\n1700000900,49,\"open\n"
            "1700001800,48,y\n1700002700,47,\"z\"w\n1700003600,46,w\n1700004500,45,v\n"),
       {"score", "--keep-going", "in.csv"},
       0,
       "mirl: in.csv:3-5: text after a closing quote (skipped)\nmirl: in.csv: 3 bad lines skipped\n",
       ",2023-11-14 22:13:20 +0000,2023-11-14 23:28:20 +0000,3,"},
      {"an open quote closed lines later in a large file, skipped with --keep-going at -j 8",
       [] {
         return manyEvents("1700000000,50,a\n1700000060,49,\"open\n1700000070,48,a\n"
                           "1700000080,47,\"b\"c\n",
                           150'000);
       },
       {"score", "--keep-going", "-j", "8", "in.csv"},
       0,
       "mirl: in.csv:3-5: text after a closing quote (skipped)\nmirl: in.csv: 3 bad lines skipped\n",
       ",2023-11-14 22:17:20 +0000,2024-02-27 02:14:20 +0000,50000,"},

      // One column named for two roles.
      {"the level column named as the device column",
       text(kTwoEvents),
       {"score", "--device-column", "batteryLevel", "in.csv"},
       2,
       "mirl: column 'batteryLevel' is named for both the level and the device; each role needs "
       "a column of its own\n"},
      {"the date column named as the level column",
       text(kTwoEvents),
       {"bucket", "--level-column", "creationDate", "in.csv"},
       2,
       "mirl: column 'creationDate' is named for both the date and the level; each role needs a "
       "column of its own\n"},

      // Header sizes.
      {"a 100,000-column header",
       [] { return wideHeader(100'000); },
       {"bucket", "in.csv"},
       0,
       "",
       "creationDate,batteryLevel\n2023-11-14 22:13:20 +0000,50\n"},
      {"a 1.4 MB file of lone CR line ends is named as such",
       [] {
         std::string t = "creationDate,batteryLevel\r";
         // Each record is 14 bytes, which for 100,000 records gives the 1.4 MB.
         for (int i = 0; i < 100'000; ++i) t += std::to_string(1700000000 + i) + ",50\r";
         return t;
       },
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:1: the file uses lone CR line ends; convert them to LF or CRLF\n"},

      // Dates.
      {"dates before 1970",
       text(kHeader + "1950-01-01T00:00:00Z,50\n1950-01-01T01:00:00Z,49\n"),
       {"bucket", "in.csv"},
       0,
       "",
       "1950-01-01 00:00:00 +0000,50\n"},
      {"date after 9999",
       text(kHeader + "10000-01-01T00:00:00Z,50\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:2: creationDate '10000-01-01T00:00:00Z' is not a date\n"},
      {"last second of 9999",
       text(kHeader + "9999-12-31T23:00:00Z,50\n9999-12-31T23:59:59Z,49\n"),
       {"bucket", "in.csv"},
       0,
       "",
       "9999-12-31 23:45:00 +0000,49\n"},
      {"negative timestamps",
       text(kHeader + "-1700000000,50\n-1699996400,49\n"),
       {"bucket", "in.csv"},
       0,
       "",
       "1916-02-18 01:46:40 +0000,50\n"},
      {"huge timestamps are refused, not written as some other date",
       text(kHeader + "1e300,50\n1e300,49\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:2: creationDate '1e300' is outside the years 0000 to 9999\n"},
      {"timestamps past the years of the date text are refused",
       text(kHeader + "1700000000,50\n253402300800,49\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:3: creationDate '253402300800' is outside the years 0000 to 9999\n"},
      {"timestamps before year 0000 are refused, with the reference epoch too",
       text(kHeader + "-63145526401,50\n"),
       {"bucket", "--epoch", "reference", "in.csv"},
       1,
       "mirl: in.csv:2: creationDate '-63145526401' is outside the years 0000 to 9999\n"},
      {"the first and last second of the date text are taken",
       text(kHeader + "-62167219200,50\n253402300799,49\n"),
       {"score", "--period", "1e12", "in.csv"},
       0,
       ""},
      {"a huge span is refused",
       text(kHeader + "-62167219200,50\n253402300799,49\n"),
       {"bucket", "--period", "0.001", "in.csv"},
       1,
       "; check the dates or use a larger --period\n"},

      {"a plain number with a time of day is no date",
       text(kHeader + "1234567890 12:00:00 +0000,50\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:2: creationDate '1234567890 12:00:00 +0000' is not a date\n"},
      {"an offset that moves a date past 9999 is refused",
       text(kHeader + "9999-12-31 23:59:59 -2359,50\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:2: creationDate '9999-12-31 23:59:59 -2359' is outside the years 0000 to "
       "9999\n"},

      // Levels.
      {"NaN level",
       text(kHeader + "1700000000,nan\n1700000900,50\n"),
       {"bucket", "in.csv"},
       0,
       "mirl: warning: in.csv: 1 event without a level, left out of the buckets\n"},
      {"infinite level",
       text(kHeader + "1700000000,inf\n1700000900,50\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:2: batteryLevel 'inf' is not a number\n"},
      {"1e308 levels",
       text(kHeader + "1700000000,1e308\n1700003600,-1e308\n"),
       {"score", "in.csv"},
       0,
       "mirl: warning: in.csv: 2 levels outside 0..100, kept as they are\n"},
      {"negative zero level",
       text(kHeader + "1700000000,-0\n1700001800,-0\n"),
       {"bucket", "in.csv"},
       0,
       "",
       "2023-11-14 22:13:20 +0000,-0\n"},
      {"two signs before a level",
       text(kHeader + "1700000000,+-50\n"),
       {"bucket", "in.csv"},
       1,
       "mirl: in.csv:2: batteryLevel '+-50' is not a number\n"},

      // Event order.
      {"100,000 events sharing one timestamp",
       [] { return kHeader + repeated("1700000000,50\n", 100'000); },
       {"score", "in.csv"},
       0,
       "mirl: warning: in.csv: 99999 events share a creation date with the one before (the "
       "first counts)\n"},
      {"events in reverse order",
       [] {
         // The times fall from 1700009000 to 1700000900 in steps of 900 seconds. Each of the ten
         // events but the first is earlier than the one before it, hence 9 events out of order in
         // the warning.
         std::string t = kHeader;
         for (int i = 10; i > 0; --i) t += std::to_string(1700000000 + 900 * i) + ",50\n";
         return t;
       },
       {"bucket", "in.csv"},
       0,
       "mirl: warning: in.csv: 9 events out of order, ordered by creation date\n"},

      // Options.
      {"period of 0",
       text(kTwoEvents),
       {"bucket", "--period", "0", "in.csv"},
       2,
       "mirl: --period: must be a positive number of seconds\n"},
      {"negative period",
       text(kTwoEvents),
       {"bucket", "--period", "-900", "in.csv"},
       2,
       "mirl: --period: must be a positive number of seconds\n"},
      {"infinite period",
       text(kTwoEvents),
       {"bucket", "--period", "inf", "in.csv"},
       2,
       "mirl: --period: must be a positive number of seconds\n"},
      {"NaN period",
       text(kTwoEvents),
       {"bucket", "--period", "nan", "in.csv"},
       2,
       "mirl: --period: must be a positive number of seconds\n"},
      {"period of 1e300",
       text(kTwoEvents),
       {"bucket", "--period", "1e300", "in.csv"},
       0,
       // No bucket, but the discharge rate reads the events themselves: nothing to warn of.
       "",
       "creationDate,batteryLevel\n"},
      {"filter with a NaN coefficient",
       text(kTwoEvents),
       {"forecast", "--filter", "1,nan", "in.csv"},
       2,
       "mirl: --filter: 'nan' is not a number\n"},
      {"filter with an infinite coefficient",
       text(kTwoEvents),
       {"forecast", "--filter", "inf,0", "in.csv"},
       2,
       "mirl: --filter: 'inf' is not a number\n"},
      {"filter with two signs before a coefficient",
       text(kTwoEvents),
       {"score", "--filter", "+-1,0", "in.csv"},
       2,
       "mirl: --filter: '+-1' is not a number\n"},

      // Outputs from untrusted names.
      {"score --json replaces bytes that are no UTF-8, so the result stays JSON",
       text("creationDate,batteryLevel,device\n1700000000,50,\xFF\xFE\n1700000900,49,\xFF\xFE\n"),
       {"score", "--json", "--device-column", "device", "in.csv"},
       0,
       "mirl: warning: in.csv: device '\\xff\\xfe': 2 events spanning 1 bucket",
       "{\"device\": \"\xEF\xBF\xBD\xEF\xBF\xBD\", "},
      {"score --json escapes control bytes in device names",
       text("creationDate,batteryLevel,device\n1700000000,50,\x1b]0;x\x07\n"),
       {"score", "--json", "--device-column", "device", "in.csv"},
       0,
       "",
       "{\"device\": \"\\u001b]0;x\\u0007\", "},
      {"report's text escapes control bytes in device names",
       text("creationDate,batteryLevel,device\n1700000000,50,\x1b]0;x\x07\n"),
       {"report", "--device-column", "device", "in.csv"},
       0,
       "",
       "\\x1b]0;x\\x07: discharge rate: "},
      {"report --svg with one huge level draws a bounded axis",
       text(kHeader + "1700000000,50\n1700003600,1e17\n"),
       {"report", "--svg", "out.svg", "in.csv"},
       0,
       "mirl: warning: in.csv: 1 level outside 0..100, kept as it is\n",
       "flags: insufficient-data level-out-of-range\n"},

      // Files.
      {"unwritable output path",
       text(kTwoEvents),
       {"bucket", "-o", "/nonexistent/dir/out.csv", "in.csv"},
       1,
       "mirl: /nonexistent/dir/out.csv: cannot write: No such file or directory\n"},
      {"output path is a directory",
       text(kTwoEvents),
       {"bucket", "-o", "/tmp", "in.csv"},
       1,
       "mirl: /tmp: cannot write: Is a directory\n"},
      {"missing input",
       text(""),
       {"bucket", "absent.csv"},
       1,
       "mirl: absent.csv: cannot open: No such file or directory\n"},
      {"input is a directory", text(""), {"bucket", "."}, 1, "mirl: .: is a directory\n"},
  };
  return cases;
}

// The parameter is a position in catalogue() and not a Case, so that googletest has a plain number
// to copy and print in its reports.
class ToolHostileInput : public ::testing::TestWithParam<std::size_t> {};

// Runs one row and compares the status, a part of each output, the length of the messages and, for
// a failed run, the silence of standard output. These are EXPECT checks, so one failing run
// reports everything that is wrong with it.
TEST_P(ToolHostileInput, GivesItsStatusAndMessage) {
  const Case& c = catalogue()[GetParam()];
  // Stands before the call of c.input(), so a skipped row neither builds its input nor starts the
  // tool. A null note means the row is run.
  if (c.knownFault != nullptr) GTEST_SKIP() << "known fault: " << c.knownFault;
  // The position serves as the directory's name because, unlike the row's text, it has no spaces
  // or punctuation and cannot clash with the "option-" names used further down.
  const ToolRun run = runTool(std::to_string(GetParam()), c.input(), c.arguments);
  EXPECT_EQ(run.status, c.status) << run.err;
  // An empty expectation does not ask for silence. Refusals of lines start with "mirl: in.csv:"
  // while warnings start with "mirl: warning: in.csv:", so a row with "" still allows warnings.
  if (c.err.empty()) {
    EXPECT_THAT(run.err, Not(HasSubstr("mirl: in.csv:"))) << "no line was refused";
  } else {
    // A part is enough, so other warnings may stand around the expected one, and a row can give
    // just the stable piece of a long message.
    EXPECT_THAT(run.err, HasSubstr(c.err));
  }
  if (!c.out.empty()) {
    EXPECT_THAT(run.out, HasSubstr(c.out));
  }
  // Whatever the input, the messages stay short enough to read.
  EXPECT_LT(run.err.size(), 2000u);
  // A failed run writes nothing to standard output.
  if (c.status != 0) {
    // This holds for each row with a non-zero status, so such a row need not give a standard
    // output text: the tool may not print half a result and then fail.
    EXPECT_EQ(run.out, "");
  }
}

// Googletest accepts letters, digits and underscores in a parameter's name and requires the names
// of a suite to be unique. "10 MB date, quoted shortly in the message" becomes
// 10_MB_date_quoted_shortly_in_the_message.
std::string caseName(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name;
  for (const char c : std::string(catalogue()[info.param].name)) {
    // Plain ASCII ranges, so the result does not depend on the locale and bytes above 0x7F,
    // negative where char is signed, are simply treated as separators.
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      // The conditions on the branch drop separators at the start and fold a run of them into one
      // underscore: "score --json" gives score_json. The loop after this one removes the
      // underscore that closing punctuation would leave.
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// Range() excludes its end, so the positions run from 0 to size() - 1. It needs both bounds to
// have one type, hence the std::size_t zero.
INSTANTIATE_TEST_SUITE_P(Catalogue, ToolHostileInput,
                         ::testing::Range(std::size_t{0}, catalogue().size()), caseName);

// Every number an option takes, on every subcommand, refuses what is not finite as a usage error
// naming the option, before any input is read: a NaN compares false with every bound, so a
// range check alone lets it through (and `sample --days nan` would never end).
TEST(ToolOptions, NonFiniteNumbersAreUsageErrors) {
  // A command line and the option to be put into it. The subcommand has to be the first word of
  // `command`, because the option is inserted right after it.
  struct Option {
    std::vector<std::string> command;
    std::string name;
  };
  // The two subcommands listed without a file, sample and curves, are given no input argument. An
  // option that takes a number should get a row here for each subcommand that accepts it.
  const std::vector<Option> options = {
      {{"sample"}, "--days"},
      {{"bucket", "in.csv"}, "--period"},
      {{"score", "in.csv"}, "--period"},
      {{"forecast", "in.csv"}, "--period"},
      {{"report", "in.csv"}, "--period"},
      {{"score", "in.csv"}, "--min-decay"},
      {{"score", "in.csv"}, "--max-decay"},
      {{"forecast", "in.csv"}, "--min-decay"},
      {{"forecast", "in.csv"}, "--max-decay"},
      {{"report", "in.csv"}, "--min-decay"},
      {{"report", "in.csv"}, "--max-decay"},
      {{"curves"}, "--min-decay"},
      {{"curves"}, "--max-decay"},
  };
  // Numbers the runs, 13 options times 6 values, so that each one gets a directory name of its
  // own.
  int run = 0;
  for (const Option& option : options) {
    // 1e999 looks like an ordinary number but is beyond the range of a double, so it tests
    // overflow during conversion and not just the words nan and inf. The values with a leading
    // minus also show that an option's value is not mistaken for another option.
    for (const std::string value : {"nan", "-nan", "inf", "-inf", "1e999", "-1e999"}) {
      std::vector<std::string> arguments = option.command;
      // Turns bucket in.csv into bucket --period nan in.csv. For a command of one word the
      // position is the end of the vector, so the same insertion simply appends.
      arguments.insert(arguments.begin() + 1, {option.name, value});
      const ToolRun result = runTool("option-" + std::to_string(run++), kTwoEvents, arguments);
      // The label for failure messages; without it a failure in this double loop would not tell
      // which option and value it belongs to.
      const std::string what = arguments[0] + ' ' + option.name + ' ' + value;
      EXPECT_EQ(result.status, 2) << what << ": " << result.err;
      // The message must be the first thing on standard error, so a sanitizer report or a warning
      // printed ahead of it fails the run even when the status is right.
      EXPECT_THAT(result.err, ::testing::StartsWith("mirl: ")) << what;
      EXPECT_THAT(result.err, HasSubstr(option.name)) << what;
      EXPECT_EQ(result.out, "") << what;
    }
  }
}

// The output path names what exists already: a symbolic link is written through and stays, a
// FIFO is written into (a device node such as /dev/null is the same case, never touched here),
// and a directory is refused; none of them is replaced by a regular file.
class ToolOutputPath : public ::testing::Test {
 protected:
  // Each test starts with a fresh directory holding just in.csv. The name depends on the process
  // id alone, so the tests of one process reuse it one after another, and what an earlier one left
  // must be cleared first.
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("mirl-output-path-" + std::to_string(::getpid()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool can read it. The other tests of this fixture rely on the same thing.
    std::ofstream(directory_ / "in.csv") << kTwoEvents;
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the links and FIFOs
  // the tests make go without touching anything outside the directory.
  void TearDown() override { fs::remove_all(directory_); }

  // Runs `mirl bucket -o <output> in.csv` in the directory, after `before` (a shell command
  // that may start a job in the background, which is waited for); answers the tool's status.
  int bucketInto(const std::string& output, const std::string& before = "true") {
    // `before` gets a line of its own because it may end in &, after which a semicolon would be a
    // syntax error. The tool's status is saved in s before wait replaces it, and wait lets a
    // background reader finish its file before the test looks at it. A failed cd gives 99, which
    // no test expects. There is no exec here, as the shell must outlive the tool.
    const std::string command = "cd " + shellQuoted(directory_.string()) + " || exit 99\n" +
                                before + "\n" + shellQuoted(MIRL_TOOL_PATH) + " bucket -o " +
                                shellQuoted(output) + " in.csv 2>err.txt; s=$?; wait; exit $s";
    const int raw = std::system(command.c_str());
    // A tool killed by a signal shows up as the shell's own exit status, 128 plus the signal. The
    // -1 stands for the case where the shell itself did not exit normally.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  fs::path directory_;
};

TEST_F(ToolOutputPath, WritesThroughASymbolicLink) {
  std::ofstream(directory_ / "target.csv") << "old";
  // The link's target is a relative name, which the system resolves from the directory the link is
  // in, not from the working directory of the test.
  fs::create_symlink("target.csv", directory_ / "out.csv");
  EXPECT_EQ(bucketInto("out.csv"), 0);
  // Renaming a finished temporary file over out.csv would turn the link into a regular file and
  // leave "old" in target.csv; this check and the next one each catch that.
  EXPECT_TRUE(fs::is_symlink(directory_ / "out.csv"));
  EXPECT_THAT(readWhole(directory_ / "target.csv"), HasSubstr("creationDate,batteryLevel\n"));
}

TEST_F(ToolOutputPath, RefusesADanglingSymbolicLink) {
  fs::create_symlink("absent.csv", directory_ / "out.csv");
  EXPECT_EQ(bucketInto("out.csv"), 1);
  // is_symlink looks at the link itself, so it is true although the target is missing; fs::exists
  // on out.csv would follow the link and answer false.
  EXPECT_TRUE(fs::is_symlink(directory_ / "out.csv"));
  // Opening the link for writing with the usual create flag would make the missing target, so its
  // absence shows that the refusal came before anything was created.
  EXPECT_FALSE(fs::exists(directory_ / "absent.csv"));
  EXPECT_EQ(readWhole(directory_ / "err.txt"),
            "mirl: out.csv: cannot write: a symbolic link to nothing that exists\n");
}

TEST_F(ToolOutputPath, WritesIntoAFifo) {
  // An ASSERT, because without the FIFO the background cat would have nothing to read and the
  // checks below would say nothing about the tool.
  ASSERT_EQ(::mkfifo((directory_ / "out.fifo").c_str(), 0600), 0);
  // A reader in the background, so that opening the FIFO for writing does not wait forever.
  EXPECT_EQ(bucketInto("out.fifo", "timeout 20 cat out.fifo >got.csv &"), 0);
  EXPECT_EQ(fs::status(directory_ / "out.fifo").type(), fs::file_type::fifo);
  // got.csv is complete here because bucketInto waits for the reader. If the tool never opened the
  // FIFO, cat would block on its own open, and the 20 second timeout then ends it so that the test
  // fails instead of hanging.
  EXPECT_THAT(readWhole(directory_ / "got.csv"), HasSubstr("creationDate,batteryLevel\n"));
}

TEST_F(ToolOutputPath, WritesIntoAFifoThroughASymbolicLink) {
  ASSERT_EQ(::mkfifo((directory_ / "out.fifo").c_str(), 0600), 0);
  // Combines the two earlier cases: the tool has to look through the link to learn that the output
  // is a FIFO. Both names are checked afterwards, since either could have been replaced.
  fs::create_symlink("out.fifo", directory_ / "link");
  EXPECT_EQ(bucketInto("link", "timeout 20 cat out.fifo >got.csv &"), 0);
  EXPECT_TRUE(fs::is_symlink(directory_ / "link"));
  EXPECT_EQ(fs::status(directory_ / "out.fifo").type(), fs::file_type::fifo);
  EXPECT_THAT(readWhole(directory_ / "got.csv"), HasSubstr("creationDate,batteryLevel\n"));
}

TEST_F(ToolOutputPath, WritesIntoStandardOutputByItsDeviceName) {
  // /dev/stdout is a link to the process's descriptor 1, here a pipe: no node of /dev is written.
  const std::string command = "cd " + shellQuoted(directory_.string()) + " && " +
                              shellQuoted(MIRL_TOOL_PATH) +
                              " bucket -o /dev/stdout in.csv 2>err.txt | cat >got.csv";
  // The status of a pipeline is that of its last command, here cat. How the tool itself fared is
  // seen from the empty err.txt and from the contents of got.csv.
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readWhole(directory_ / "err.txt"), "");
  EXPECT_THAT(readWhole(directory_ / "got.csv"), HasSubstr("creationDate,batteryLevel\n"));
}

TEST_F(ToolOutputPath, WritesIntoStandardOutputOpenedForAppendInsteadOfReplacingIt) {
  // Every name of the file stdout is open on (its device name, its descriptor under /proc, the
  // file's own name) writes through stdout, so what was there before stays.
  for (const std::string output : {"/dev/stdout", "/proc/self/fd/1", "log.txt"}) {
    // Opening the stream truncates the file, so each of the three names starts from the same
    // single line and not from the previous round's output.
    std::ofstream(directory_ / "log.txt") << "before\n";
    const std::string command = "cd " + shellQuoted(directory_.string()) + " && " +
                                shellQuoted(MIRL_TOOL_PATH) + " bucket -o " + shellQuoted(output) +
                                " in.csv 2>err.txt >>log.txt";
    EXPECT_EQ(std::system(command.c_str()), 0) << output;
    EXPECT_EQ(readWhole(directory_ / "err.txt"), "") << output;
    // The header must follow the old line directly. A replaced file would lack "before", and one
    // written from its beginning would have lost it to the new text.
    EXPECT_THAT(readWhole(directory_ / "log.txt"),
                ::testing::StartsWith("before\ncreationDate,batteryLevel\n"))
        << output;
  }
}

TEST_F(ToolOutputPath, AReplacedFileKeepsItsPermissions) {
  // None of these is 0644, the mode a newly created file gets under the common umask of 022, so a
  // replacement that forgot to copy the mode would be noticed for each, whether it widened or
  // narrowed the access.
  for (const ::mode_t mode : {0600u, 0640u, 0664u}) {
    std::ofstream(directory_ / "out.csv") << "old";
    // The mode is set by chmod, which the umask does not reduce, so that 0664 really is 0664
    // before the tool runs. From the second round on the file exists already and keeps its earlier
    // mode until this call.
    ASSERT_EQ(::chmod((directory_ / "out.csv").c_str(), mode), 0);
    EXPECT_EQ(bucketInto("out.csv"), 0);
    struct ::stat info {};
    ASSERT_EQ(::stat((directory_ / "out.csv").c_str(), &info), 0);
    // st_mode also holds the file's type, so it is masked down to the nine permission bits before
    // the comparison.
    EXPECT_EQ(info.st_mode & 0777, mode);
    EXPECT_THAT(readWhole(directory_ / "out.csv"), HasSubstr("creationDate,batteryLevel\n"));
  }
  // Through a symbolic link, the target's permissions are the ones kept.
  std::ofstream(directory_ / "target.csv") << "old";
  ASSERT_EQ(::chmod((directory_ / "target.csv").c_str(), 0600), 0);
  // The link has no useful mode of its own to preserve; the tool must take the mode from
  // target.csv, which is set to 0600 so that the default mode would show.
  fs::create_symlink("target.csv", directory_ / "link.csv");
  EXPECT_EQ(bucketInto("link.csv"), 0);
  EXPECT_EQ(fs::status(directory_ / "target.csv").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The input literal ends in the s suffix, which keeps its full length; as a plain C string it
// would stop at the NUL in the first device's name. It is broken after \x9b because the digit 2
// that follows would otherwise be read as part of the hexadecimal escape.
TEST_F(ToolOutputPath, ChartsOfHostileNamesAndLevelsParseAndRender) {
  using namespace std::string_literals;
  // NUL, escape sequences, bytes that are no UTF-8, XML's own characters and a C1 control in the
  // device names; a level of 1e17 and one of -1e308 in two panels.
  std::ofstream(directory_ / "names.csv", std::ios::binary)
      << ("creationDate,batteryLevel,device\n"
          "1700000000,50,a\0b\n1700003600,40,a\0b\n"
          "1700000000,50,\x1b[31mred\x07\n1700003600,1e17,\x1b[31mred\x07\n"
          "1700000000,50,\xFF\xFE\xC3(\xED\xA0\x80\n1700003600,-1e308,\xFF\xFE\xC3(\xED\xA0\x80\n"
          "1700000000,50,\xC2\x9b"
          "2J&<\"]]>\n1700003600,40,\xC2\x9b"
          "2J&<\"]]>\n"s);
  const std::string in = "cd " + shellQuoted(directory_.string()) + " && ";
  // An ASSERT, since all later checks read the chart this command writes. On failure the tool's
  // own messages are shown.
  ASSERT_EQ(std::system((in + shellQuoted(MIRL_TOOL_PATH) +
                         " report --device-column device --svg chart.svg names.csv "
                         ">/dev/null 2>err.txt")
                            .c_str()),
            0)
      << readWhole(directory_ / "err.txt");
  // XML 1.0 has no way to hold most control characters, not even as a numeric reference, so a NUL
  // or an escape byte left in a name makes the parse fail. xmllint and rsvg-convert must both be
  // installed: a command that is not found gives a non-zero status too.
  EXPECT_EQ(std::system((in + "xmllint --noout chart.svg").c_str()), 0);
  EXPECT_EQ(std::system((in + "rsvg-convert chart.svg -o chart.png").c_str()), 0);
  const std::string chart = readWhole(directory_ / "chart.svg");
  // The leading > is the end of the tag before the text, so the match shows that the name is
  // escaped from its very first byte.
  EXPECT_THAT(chart, HasSubstr(">\\x1b[31mred\\x07: discharge"));
  EXPECT_THAT(chart, HasSubstr(">a\\x00b: discharge"));
  // The bytes C2 9B are valid UTF-8 for the control U+009B, so a test for valid UTF-8 alone would
  // let them through. They are shown byte by byte, while the characters special to XML become
  // entities.
  EXPECT_THAT(chart, HasSubstr(">\\xc2\\x9b2J&amp;&lt;&quot;]]&gt;: discharge"));
  // A bounded count of grid lines, whatever the levels' range.
  std::size_t lines = 0;
  for (std::size_t at = chart.find("<line"); at != std::string::npos;
       at = chart.find("<line", at + 1))
    ++lines;
  // A fixed step between grid lines would follow the data: one line every 10 levels up to 1e17
  // would be 1e16 lines. The limit applies to the panels of all devices together.
  EXPECT_LT(lines, 200u);
}

TEST_F(ToolOutputPath, RefusesADirectoryAndLeavesNothingBeside) {
  fs::create_directories(directory_ / "sub");
  EXPECT_EQ(bucketInto("sub"), 1);
  // Compared as a whole and not in part, so a second message or a warning beside the refusal would
  // fail the test.
  EXPECT_EQ(readWhole(directory_ / "err.txt"), "mirl: sub: cannot write: Is a directory\n");
  EXPECT_TRUE(fs::is_directory(directory_ / "sub"));
  EXPECT_TRUE(fs::is_empty(directory_ / "sub"));
  // Counts what is in the directory to find a temporary file that was made next to the target and
  // left behind when the write was refused; it would be a fourth entry.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(directory_)) ++entries;
  EXPECT_EQ(entries, 3u);  // in.csv, err.txt, sub
}

}  // namespace
