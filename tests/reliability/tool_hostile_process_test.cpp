// The `mirl` tool under a hostile process environment: standard descriptors closed, signals
// mid-run, outputs the shell would refuse or that collide, and a standard output that cannot be
// written. The built binary is run as a user would run it, through the shell or spawned.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Two events and a level out of range: a run that warns on stderr.
const std::string kWarningInput =
    "creationDate,batteryLevel\n1700000000,50\n1700003600,40\n1700007200,150\n";

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

class ToolProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("mirl-process-" + std::to_string(::getpid()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    std::ofstream(directory_ / "in.csv") << kWarningInput;
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Runs `script` with `$mirl` naming the tool, in the directory; answers the exit status
  // (128+N for a signal).
  int shell(const std::string& script) const {
    const std::string command = "cd " + quoted(directory_.string()) + " || exit 99\nmirl=" +
                                quoted(MIRL_TOOL_PATH) + "\n" + script;
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

  // The names in the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path directory_;
};

TEST_F(ToolProcess, ClosedStandardDescriptorsNeverBecomeAnOutput) {
  ASSERT_EQ(shell("\"$mirl\" bucket in.csv -o expected.csv 2>/dev/null"), 0);
  const std::string expected = readWhole(directory_ / "expected.csv");
  ASSERT_THAT(expected, HasSubstr("creationDate,batteryLevel\n"));
  // Closed stderr, stdout, stdin and all three: the output file takes none of their numbers,
  // so the warning goes nowhere and the output is the same.
  for (const std::string closed : {"2>&-", ">&-", "<&-", "<&- >&- 2>&-"}) {
    fs::remove(directory_ / "out.csv");
    EXPECT_EQ(shell("\"$mirl\" bucket in.csv -o out.csv " + closed), 0) << closed;
    EXPECT_EQ(readWhole(directory_ / "out.csv"), expected) << closed;
  }
  // A usage error with stderr closed still fails, and writes nowhere it should not.
  EXPECT_EQ(shell("\"$mirl\" bucket --bogus in.csv -o out2.csv 2>&-"), 2);
  EXPECT_FALSE(fs::exists(directory_ / "out2.csv"));
}

TEST_F(ToolProcess, ASignalRemovesTheTemporaryAndEndsTheRunAsTheSignalDoes) {
  // Eight devices over 30 days in 10 s buckets: output that takes long enough to write to be
  // caught while its temporary file exists.
  {
    std::ofstream input(directory_ / "long.csv");
    input << "creationDate,batteryLevel,device\n";
    for (int d = 0; d < 8; ++d)
      input << "1700000000,90,d" << d << "\n" << 1700000000 + 30 * 86400 << ",10,d" << d << "\n";
  }
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    std::ofstream(directory_ / "b.csv") << "old\n";
    const std::string tool = MIRL_TOOL_PATH;
    const std::string output = (directory_ / "b.csv").string();
    const std::string input = (directory_ / "long.csv").string();
    std::vector<std::string> words = {tool,  "bucket", "--period", "10", "-j",
                                      "1",   "-o",     output,     input};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with the signals at their defaults, whatever this process has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, tool.c_str(), &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Waits for the temporary beside b.csv, then signals.
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : entries()) seen = seen || name.rfind("b.csv.", 0) == 0;
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (seen) ::kill(child, signal);
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    if (!seen) {
      ADD_FAILURE() << "the run ended before its temporary was seen (signal " << signal << ")";
      continue;
    }
    // Died of the signal (128+N to a shell), the temporary gone, the old output untouched.
    ASSERT_TRUE(WIFSIGNALED(raw)) << "signal " << signal << ", status " << raw;
    EXPECT_EQ(WTERMSIG(raw), signal);
    EXPECT_EQ(entries(), (std::vector<std::string>{"b.csv", "in.csv", "long.csv"})) << signal;
    EXPECT_EQ(readWhole(directory_ / "b.csv"), "old\n") << signal;
  }
}

TEST_F(ToolProcess, AnOutputTheShellWouldRefuseIsRefused) {
  std::ofstream(directory_ / "ro.csv") << "old\n";
  ASSERT_EQ(::chmod((directory_ / "ro.csv").c_str(), 0444), 0);
  // The superuser may write anything: the refusal is shown as another user, as the shell's.
  std::string as;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null") != 0)
      GTEST_SKIP() << "run as the superuser without setpriv";
    ASSERT_EQ(::chmod(directory_.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((directory_ / "in.csv").c_str(), 0644), 0);
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  ASSERT_NE(shell(as + "sh -c ': >ro.csv' 2>/dev/null"), 0) << "the shell writes it";
  EXPECT_EQ(shell(as + "\"$mirl\" bucket -o ro.csv in.csv 2>err.txt"), 1);
  EXPECT_THAT(readWhole(directory_ / "err.txt"),
              HasSubstr("mirl: ro.csv: cannot write: Permission denied\n"));
  EXPECT_EQ(readWhole(directory_ / "ro.csv"), "old\n");
  // A writable file is replaced as before.
  ASSERT_EQ(::chmod((directory_ / "ro.csv").c_str(), 0666), 0);
  EXPECT_EQ(shell(as + "\"$mirl\" bucket -o ro.csv in.csv 2>/dev/null"), 0);
  EXPECT_THAT(readWhole(directory_ / "ro.csv"), HasSubstr("creationDate,batteryLevel\n"));
}

TEST_F(ToolProcess, TwoOutputsOnOnePathAreAUsageError) {
  std::ofstream(directory_ / "old.txt") << "old\n";
  fs::create_symlink("old.txt", directory_ / "link.txt");
  fs::create_directories(directory_ / "sub");
  const struct {
    std::string command;
    std::string options;  // the two options the message names
  } cases[] = {
      {"report in.csv -o x --svg x", "-o and --svg"},
      {"report in.csv --svg x.svg --html sub/../x.svg", "--svg and --html"},
      {"report in.csv -o old.txt --html link.txt", "-o and --html"},
      {"report in.csv --svg - ", "-o and --svg"},
      {"report in.csv --svg /dev/stdout", "-o and --svg"},
      {"sample --devices 1 --days 1 -o x --truth ./x", "-o and --truth"},
      {"curves -o x --svg x", "-o and --svg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell("\"$mirl\" " + c.command + " >out.txt 2>err.txt"), 2) << c.command;
    const std::string err = readWhole(directory_ / "err.txt");
    EXPECT_THAT(err, ::testing::StartsWith("mirl: " + c.options + " name one output")) << c.command;
    EXPECT_EQ(readWhole(directory_ / "out.txt"), "") << c.command;
    EXPECT_FALSE(fs::exists(directory_ / "x")) << c.command;
    EXPECT_FALSE(fs::exists(directory_ / "x.svg")) << c.command;
    EXPECT_EQ(readWhole(directory_ / "old.txt"), "old\n") << c.command;
  }
  // Outputs on paths of their own, and a chart asked without -o, are written.
  EXPECT_EQ(shell("\"$mirl\" report in.csv -o x --svg x.svg 2>/dev/null"), 0);
  EXPECT_EQ(shell("\"$mirl\" curves --svg c.svg"), 0);
}

TEST_F(ToolProcess, AFailedWriteOfHelpOrVersionTextFails) {
  for (const std::string words : {"--help", "--version", "bucket --help", "sample --help"}) {
    EXPECT_EQ(shell("\"$mirl\" " + words + " >/dev/full 2>err.txt"), 1) << words;
    EXPECT_EQ(readWhole(directory_ / "err.txt"),
              "mirl: cannot write standard output: No space left on device\n")
        << words;
    // Written where it can be, it still succeeds.
    EXPECT_EQ(shell("\"$mirl\" " + words + " >/dev/null"), 0) << words;
  }
}

TEST_F(ToolProcess, AnInputCutWhileItIsReadIsAnInputErrorNeverASignal) {
  {
    std::ofstream input(directory_ / "master.csv");
    input << "creationDate,batteryLevel,device\n";
    for (int i = 0; i < 1'000'000; ++i)
      input << 1700000000 + 60 * i << ',' << 90 - i % 80 << ",d" << i % 3 << '\n';
  }
  // Cut (as copytruncate does) at moments from before the read to after it.
  const int status = shell(
      "for delay in 0 0.002 0.004 0.006 0.008 0.01 0.015 0.02 0.03 0.05; do\n"
      "  cp master.csv in.csv\n"
      "  \"$mirl\" bucket -j 2 -o out.csv in.csv 2>err.txt & pid=$!\n"
      "  sleep $delay; : >in.csv\n"
      "  wait $pid; s=$?\n"
      "  if [ $s -eq 1 ]; then grep -qE 'in.csv: (changed while being read|empty file)' err.txt "
      "|| { cat err.txt; exit 97; }\n"
      "  elif [ $s -ne 0 ]; then echo status $s; exit 98; fi\n"
      "done");
  EXPECT_EQ(status, 0);
}

#if !defined(__SANITIZE_ADDRESS__)
// The sanitizers reserve far more address space than `ulimit -v` leaves.
TEST_F(ToolProcess, InputThatNeverEndsIsHeldToTheMemoryGuard) {
  // With the address space held to 1 GiB the reader takes at most half of it from a stream.
  for (const std::string source : {"</dev/zero", "/dev/zero", "<(cat /dev/zero)"}) {
    const std::string input = source[0] == '<' && source[1] != '(' ? "-" : source;
    const std::string redirect = input == "-" ? source : "";
    std::string script = "exec bash -c 'ulimit -v 1048576 && exec \"$0\" bucket ";
    script.append(input).append(" -o out.csv 2>err.txt ").append(redirect).append("' \"$mirl\"");
    const int status = shell(script);
    EXPECT_EQ(status, 1) << source;
    EXPECT_THAT(readWhole(directory_ / "err.txt"),
                HasSubstr(" bytes, the limit on input that is no regular file (standard input, a "
                          "FIFO, a device)\n"))
        << source;
    EXPECT_FALSE(fs::exists(directory_ / "out.csv")) << source;
  }
}
#endif

// The largest resident size of the tool running `words` (its stderr dropped), in MiB, or -1
// when it fails.
long peakMebibytes(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, words[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss / 1024;
}

TEST_F(ToolProcess, OneDevicesBucketRowsAreStreamedNotHeldWhole) {
#if defined(__SANITIZE_ADDRESS__)
  // A measure of memory, which the sanitizer's own bookkeeping swamps; and four million rows
  // under it take minutes. The bytes across thread counts are held by the chunking tests.
  GTEST_SKIP() << "peak memory is not measured under AddressSanitizer";
#endif
  // Four million one-second buckets of one device between two small ones: about 130 MB of
  // rows, written a piece at a time on the device's turn.
  std::ofstream(directory_ / "long.csv")
      << "creationDate,batteryLevel,device\n1700000000,50,a\n1700000005,40,a\n"
         "1700000000,90,big\n1704000000,10,big\n1700000000,50,z\n1700000003,40,z\n";
  const std::string tool = MIRL_TOOL_PATH;
  const std::string in = (directory_ / "long.csv").string();
  // Measured before this process reads any output: a spawned child starts its count from this
  // process's own peak.
  for (const std::string format : {"csv", "json"}) {
    for (const std::string jobs : {"1", "4"}) {
      std::string leaf = "out-";
      leaf.append(jobs).append(1, '.').append(format);
      const std::string out = (directory_ / leaf).string();
      const long peak = peakMebibytes(
          {tool, "bucket", "--period", "1", "--format", format, "-j", jobs, "-o", out, in});
      ASSERT_GT(peak, 0) << format;
      // Held whole, the text took more than 300 MiB (700 as JSON); the series alone is 61 MiB.
      EXPECT_LT(peak, 160) << format << " -j " << jobs;
    }
  }
  // The same bytes whatever the threads, the rows whole and in device order.
  EXPECT_EQ(shell("cmp -s out-1.csv out-4.csv && cmp -s out-1.json out-4.json"), 0);
  EXPECT_EQ(shell("test \"$(wc -l <out-1.json)\" = 4000010 && "
                  "test \"$(tail -c 4 out-1.json | od -An -c | tr -d ' ')\" = '}\\n]\\n'"),
            0);
  const std::string text = readWhole(directory_ / "out-1.csv");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4'000'009);
  EXPECT_THAT(text, HasSubstr("a,2023-11-14 22:13:24 +0000,NA\n"
                              "big,2023-11-14 22:13:20 +0000,90\n"
                              "big,2023-11-14 22:13:21 +0000,NA\n"));
  EXPECT_THAT(text, HasSubstr("big,2023-12-31 05:19:59 +0000,NA\n"
                              "z,2023-11-14 22:13:20 +0000,50\n"));
}

}  // namespace
