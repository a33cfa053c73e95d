// Holds the tool's output byte for byte: every case of golden/cases.txt is run from the source
// tree's root and its stdout, stderr, exit status and written chart are compared with the files
// the tool wrote before (golden/generate makes them with a given binary).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = MIRL_SOURCE_DIR;
const fs::path kGolden = kRoot / "tests/tool/golden";

// A file that cannot be opened reads as an empty string, so a missing one shows up only as a
// difference against text that is not empty.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Case {
  std::string name;
  std::vector<std::string> args;
};

// Splits each line at white space: the first word names the case and its golden files, the rest
// are its arguments, so no argument can hold a blank.
std::vector<Case> cases() {
  std::vector<Case> out;
  std::istringstream lines(readFile(kGolden / "cases.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    Case c;
    words >> c.name;
    for (std::string word; words >> word;) c.args.push_back(word);
    out.push_back(std::move(c));
  }
  return out;
}

// The first line where two texts differ, for a message that shows the fault.
std::string firstDifference(const std::string& want, const std::string& got) {
  std::size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  // The search starts one byte before the difference, so that a line break at the difference
  // itself does not count as the start of its line. With "a\nbc" wanted and "a\nbd" got, at is 3,
  // the break is found at 1 and both excerpts start at 2.
  const std::size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t from = line == std::string::npos ? 0 : line + 1;
  return "at byte " + std::to_string(at) + ":\n  want: " + want.substr(from, 120) +
         "\n  got:  " + got.substr(from, 120);
}

TEST(ToolGolden, EveryCaseWritesWhatTheToolWroteBefore) {
  const auto all = cases();
  // An unreadable cases.txt gives no cases, and the loop below would then pass without checking a
  // thing.
  ASSERT_FALSE(all.empty());
  const fs::path dir = fs::temp_directory_path() / ("mirl-golden-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const fs::path svg = dir / (c.name + ".svg");
    std::string command = "cd '" + kRoot.string() + "' && '" + std::string(MIRL_TOOL_BINARY) + "'";
    // The word {svg} stands for a chart path in the temporary directory, so that a run never
    // writes over the golden chart.
    for (const std::string& arg : c.args) command += " '" + (arg == "{svg}" ? svg.string() : arg) + "'";
    // One case reads its events from standard input; the others get an empty one, so that none can
    // wait for a terminal.
    const fs::path input = c.name == "fleet-stdin-score" ? kGolden / "fleet.csv" : "/dev/null";
    command += " <'" + input.string() + "' >'" + (dir / "out").string() + "' 2>'" +
               (dir / "err").string() + "'";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(std::to_string(WEXITSTATUS(raw)) + "\n", readFile(kGolden / (c.name + ".status")));
    const std::string wantOut = readFile(kGolden / (c.name + ".out"));
    const std::string gotOut = readFile(dir / "out");
    EXPECT_TRUE(wantOut == gotOut) << "stdout " << firstDifference(wantOut, gotOut);
    const std::string wantErr = readFile(kGolden / (c.name + ".err"));
    const std::string gotErr = readFile(dir / "err");
    EXPECT_TRUE(wantErr == gotErr) << "stderr " << firstDifference(wantErr, gotErr);
    // Only cases with a golden chart are held to one.
    if (fs::exists(kGolden / (c.name + ".svg"))) {
      const std::string want = readFile(kGolden / (c.name + ".svg"));
      const std::string got = readFile(svg);
      EXPECT_TRUE(want == got) << "svg " << firstDifference(want, got);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
