// The `mirl` binary on every input form of the bundled sample: each scores byte for byte as the
// plain CSV does; and hostile compressed, JSON-lines and mixed-delimiter inputs, each refused
// with its message and no output file left behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/sample_forms.hpp"

namespace {

namespace fs = std::filesystem;

// A status of -1 means that the tool did not exit by itself, for example because a signal ended
// it.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes one shell word of any text without a zero byte. A single quote cannot stand inside single
// quotes, so each one closes the quoting, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Gives each test a directory of its own, named by process and test, so that tests running at the
// same time do not overwrite each other's inputs and captured output.
class ToolInputForms : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mirl-input-forms-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut off may have left a directory under the same process number; its files
    // must not pass for output of this run.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary that closes at the end of its statement, so the bytes are written
  // out before the path is handed to the tool. A second call with the same name replaces the
  // content.
  fs::path file(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }

  // Each call overwrites out.txt and err.txt, so both are read back into the result before the
  // next run. Standard input is empty here; a test that needs to feed it has to build its own
  // command.
  Outcome run(const std::vector<std::string>& args) const {
    std::string command = quoted(MIRL_TOOL_BINARY);
    for (const auto& arg : args) command += " " + quoted(arg);
    command += " >" + quoted((dir_ / "out.txt").string()) + " 2>" +
               quoted((dir_ / "err.txt").string()) + " </dev/null";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWhole(dir_ / "out.txt"),
            readWhole(dir_ / "err.txt")};
  }

  fs::path dir_;
};

// There is no default case, so that a compiler can warn when an enumerator is added without a
// flag. kUnix leaves the switch and shares the final return.
const char* epochFlag(mirl::io::Epoch epoch) {
  switch (epoch) {
    case mirl::io::Epoch::kUnixMilliseconds:
      return "unix-ms";
    case mirl::io::Epoch::kUnixMicroseconds:
      return "unix-us";
    case mirl::io::Epoch::kReference:
      return "reference";
    case mirl::io::Epoch::kUnix:
      break;
  }
  return "unix";
}

TEST_F(ToolInputForms, EveryFormOfTheSampleScoresByteForByteAsTheCsv) {
  const fs::path sample = file("events.csv", mirl_test::sampleText());
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"score", sample.string()};
    if (json) args.emplace_back("--json");
    const Outcome plain = run(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_FALSE(plain.out.empty());
    for (const auto& form : mirl_test::sampleForms()) {
      // Slot 1 of args holds the input path and is replaced for each form. The epoch goes into a
      // copy, because flags appended to args itself would pile up from one form to the next.
      args[1] = file(form.name, form.bytes).string();
      std::vector<std::string> withEpoch = args;
      withEpoch.insert(withEpoch.end(), {"--epoch", epochFlag(form.epoch)});
      const Outcome scored = run(withEpoch);
      EXPECT_EQ(scored.status, 0) << form.form << ": " << scored.err;
      EXPECT_EQ(scored.out, plain.out) << form.form;
    }
  }
  // The delimiter given, beside the one the header shows; standard input is known by its bytes.
  const auto forms = mirl_test::sampleForms();
  // These picks rest on the order of sampleForms(): index 4 has to be the tab-separated form and
  // the last one a gzip form. Both are run without --epoch, so their dates must also be readable
  // with the default.
  const fs::path tabs = file("given.tsv", forms[4].bytes);
  const Outcome given = run({"score", tabs.string(), "--delimiter", "tab"});
  EXPECT_EQ(given.out, run({"score", sample.string()}).out) << given.err;
  const fs::path gz = file("stdin.gz", forms.back().bytes);
  // Built by hand because run() ties standard input to /dev/null.
  const std::string command = quoted(MIRL_TOOL_BINARY) + " score - <" + quoted(gz.string()) +
                              " >" + quoted((dir_ / "stdin-out.txt").string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readWhole(dir_ / "stdin-out.txt"), run({"score", sample.string()}).out);
}

TEST_F(ToolInputForms, HostileInputsAreRefusedWithTheirMessageAndNothingWritten) {
  const std::string header = "creationDate,batteryLevel\n";
  const std::string csv = header + "1700000000,50\n1700003600,40\n";
  // The rows below damage this in two ways. A gzip member ends with 8 bytes of checksum and
  // length, so cutting 9 also takes the last byte of the compressed data. Keeping the first 10
  // leaves the fixed header whole, and the 0xFF after it sets both bits of the block type, a value
  // the format reserves.
  const std::string gz = mirl_test::gzipped(csv);
  const struct {
    const char* name;
    std::string file;
    std::string bytes;
    std::vector<std::string> extra;
    int status;
    // The whole of standard error, with the input under its bare file name. Empty means that the
    // text is not compared, only the status.
    std::string err;
  } cases[] = {
      {"truncated gzip", "in.csv.gz", gz.substr(0, gz.size() - 9), {}, 1,
       "mirl: in.csv.gz: truncated gzip data: the file ends inside a compressed member\n"},
      {"corrupt gzip", "in.csv.gz", gz.substr(0, 10) + std::string(gz.size() - 10, '\xFF'), {}, 1,
       "mirl: in.csv.gz: corrupt gzip data (invalid block type)\n"},
      {"NDJSON with a bad line", "in.ndjson",
       "{\"creationDate\": 1700000000, \"batteryLevel\": 50}\n"
       "{\"creationDate\": 1700003600, \"batteryLevel\": 40,}\n",
       {}, 1,
       "mirl: in.ndjson:2: not JSON: The JSON document has an improper structure: missing or "
       "superfluous commas, braces, missing keys, etc.\n"},
      {"mixed delimiters", "in.csv", header + "1700000000,50\n1700003600;40\n", {}, 1,
       "mirl: in.csv:3: ragged line: 1 field where the header has 2; the line holds ';' where "
       "the header is split by ','\n"},
      {"a semicolon header read with commas", "in.csv",
       "creationDate;batteryLevel\n1700000000;50\n", {"--delimiter", ","}, 1,
       "mirl: in.csv:1: no column 'creationDate' in the header; is the delimiter ';'?\n"},
      {"milliseconds read as seconds", "in.csv", header + "1700000000000,50\n", {}, 1,
       "mirl: in.csv:2: creationDate '1700000000000' is outside the years 0000 to 9999\n"},
      {"an unknown delimiter", "in.csv", csv, {"--delimiter", "|"}, 2, ""},
  };
  for (const auto& c : cases) {
    const fs::path input = file(c.file, c.bytes);
    // The same path serves every row and the loop does not remove it, so an output written by one
    // row can make later rows fail as well.
    const fs::path output = dir_ / "result.csv";
    std::vector<std::string> args = {"score", input.string(), "-o", output.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.err;
    // Messages name the input by the path given.
    std::string expected = c.err;
    // Turns "mirl: in.csv:3: ..." into the same message with the full path in place of in.csv.
    // Only the first occurrence is replaced, which is enough because each message names its input
    // once.
    if (const auto at = expected.find(c.file); at != std::string::npos)
      expected.replace(at, c.file.size(), input.string());
    if (!c.err.empty()) {
      EXPECT_EQ(outcome.err, expected) << c.name;
    }
    EXPECT_FALSE(fs::exists(output)) << c.name << ": an output was written";
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizers reserve more address space than the limit below leaves.
TEST_F(ToolInputForms, AGzipBombIsStoppedByTheMemoryGuard) {
  // 1 GiB of text in about 1 MiB: 64 members of 16 MiB each. With the address space held to
  // 1 GiB, the reader's default limit (half of what the memory guard allows) stops it.
  const std::string member = mirl_test::gzipped(std::string(16u << 20, '1'));
  // Gzip members written one after another form a valid gzip file whose text is that of all
  // members in turn, so one 16 MiB member repeated 64 times inflates to 1 GiB without the test
  // ever holding that much.
  std::string bomb;
  for (int i = 0; i < 64; ++i) bomb += member;
  const fs::path input = file("bomb.csv.gz", bomb);
  const fs::path output = dir_ / "result.csv";
  // The limit is given in KiB, so 1048576 is 1 GiB. It is set in the shell that std::system starts
  // and passes on to the tool, while the test process keeps its own limits.
  const std::string command = "ulimit -v 1048576 && " + quoted(MIRL_TOOL_BINARY) + " score " +
                              quoted(input.string()) + " -o " + quoted(output.string()) +
                              " 2>" + quoted((dir_ / "err.txt").string());
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = readWhole(dir_ / "err.txt");
  // Only the start and the end of the message are compared; the byte count between them is left
  // open.
  EXPECT_THAT(err, ::testing::StartsWith("mirl: " + input.string() +
                                         ": the gzip data inflates past the limit on "
                                         "inflated input: "));
  EXPECT_THAT(err, ::testing::EndsWith(" bytes for the compressed data and its text together\n"));
  EXPECT_FALSE(fs::exists(output));
}
#endif

}  // namespace
