// The tool's output never depends on how its input is cut up: the same bytes, read from a file
// with any number of jobs or streamed through standard input, give the same standard output and
// the same standard error, byte for byte. The inputs are a few megabytes, so that the reader
// parses them in several ranges, with what makes a cut between ranges hard to place: quotes
// that do not start a field, quoted line breaks, and bad lines of every kind.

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

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `count` lines of events (about 20 bytes each) of seven devices, some named with stray quotes
// or a quoted line break, and every 997th line an odd one.
std::string hostileEvents(int count) {
  const std::vector<std::string> names = {
      "d0", "we\"ird", "\"two\nlines\"", "\"a,b\"", "\"say \"\"hi\"\"\"", "x\"y\"z", "d6"};
  // Bad lines of six kinds, and an event without a level (no bad line, but counted).
  const std::vector<std::string> odd = {",50,d1,extra\n", ",+-5,d1\n", ",50,\"a\"x\n",
                                        ",50,\"open\n",   "x,50,d1\n", ",inf,d2\n",
                                        ",nan,d2\n"};
  std::string text = "creationDate,batteryLevel,device\n";
  for (int i = 0; i < count; ++i) {
    const std::string date = std::to_string(1700000000 + 60 * i);
    if (i % 997 == 500) {
      text += date + odd[static_cast<std::size_t>(i / 997) % odd.size()];
    } else {
      text += date + ',' + std::to_string(100 - i / 7 % 90) + ',' +
              names[static_cast<std::size_t>(i) % names.size()] + '\n';
    }
  }
  return text;
}

struct Output {
  int status = -1;
  std::string out;
  std::string err;
};

class ToolChunking : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("mirl-chunking-" + std::to_string(::getpid()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Runs the tool in the directory with `arguments` (already quoted for the shell).
  Output run(const std::string& arguments) {
    const std::string command = "cd '" + directory_.string() + "' && '" +
                                std::string(MIRL_TOOL_BINARY) + "' " + arguments +
                                " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    Output output;
    output.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    output.out = readWhole(directory_ / "out.txt");
    output.err = readWhole(directory_ / "err.txt");
    return output;
  }

  // Runs `command` over in.csv with several --jobs and through standard input (whose messages
  // name it "<stdin>" instead), and expects each run to give what the first one gives.
  Output sameForEveryCut(const std::string& command) {
    Output first = run(command + " -j 1 in.csv");
    for (const char* jobs : {"2", "3", "7", "16", "64"}) {
      const Output other = run(command + " -j " + jobs + " in.csv");
      EXPECT_EQ(other.status, first.status) << command << " -j " << jobs;
      EXPECT_TRUE(other.out == first.out) << command << " -j " << jobs << ": stdout differs";
      EXPECT_TRUE(other.err == first.err) << command << " -j " << jobs << ": stderr differs\n"
                                          << other.err << "\nagainst -j 1:\n"
                                          << first.err;
    }
    Output streamed = run(command + " -j 4 - <in.csv");
    for (std::size_t at = streamed.err.find("<stdin>"); at != std::string::npos;
         at = streamed.err.find("<stdin>", at))
      streamed.err.replace(at, 7, "in.csv");
    EXPECT_EQ(streamed.status, first.status) << command << " from stdin";
    EXPECT_TRUE(streamed.out == first.out) << command << " from stdin: stdout differs";
    EXPECT_TRUE(streamed.err == first.err) << command << " from stdin: stderr differs\n"
                                           << streamed.err << "\nagainst the file:\n"
                                           << first.err;
    return first;
  }

  fs::path directory_;
};

TEST_F(ToolChunking, EveryJobCountAndStandardInputGiveTheSameBytes) {
  // Two sizes, so that the cuts fall on other lines of the same pattern.
  for (const int lines : {150'000, 330'000}) {
    std::ofstream(directory_ / "in.csv", std::ios::binary) << hostileEvents(lines);
    ASSERT_GT(fs::file_size(directory_ / "in.csv"), 2'500'000u);

    const Output scored = sameForEveryCut("score --keep-going");
    EXPECT_EQ(scored.status, 0) << scored.err;
    // Each device once, whatever its name's quotes.
    for (const char* row : {"\nd0,", "\n\"we\"\"ird\",", "\n\"two\nlines\",", "\n\"a,b\",",
                            "\n\"say \"\"hi\"\"\",", "\n\"x\"\"y\"\"z\",", "\nd6,"}) {
      EXPECT_THAT(scored.out, HasSubstr(row)) << lines << " lines";
    }
    EXPECT_THAT(scored.err, HasSubstr("(skipped)\n"));
    EXPECT_THAT(scored.err, HasSubstr("bad lines skipped\n"));

    const Output bucketed = sameForEveryCut("bucket --keep-going");
    EXPECT_EQ(bucketed.status, 0) << bucketed.err;

    // Without --keep-going, the first bad line in file order stops every run alike.
    const Output refused = sameForEveryCut("score");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "mirl: in.csv:574: ragged line: 4 fields where the header has 3\n");
    EXPECT_EQ(refused.out, "");
  }
}

}  // namespace
