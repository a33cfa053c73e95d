// A thread the system refuses to start never ends a run: the work goes on on the threads that did
// start, with the same output.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

#if !defined(__SANITIZE_ADDRESS__)
namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

#endif

TEST(ToolThreads, ManyJobsUnderAnAddressSpaceLimitFallBackToFewerThreads) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under the address-space limit";
#else
  const fs::path dir = fs::temp_directory_path() / ("mirl-threads-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string tool = "'" + std::string(MIRL_TOOL_BINARY) + "'";
  const std::string in = "'" + (dir / "in.csv").string() + "'";
  ASSERT_EQ(shell(tool + " sample --devices 3000 --days 1 --seed 3 -o " + in), 0);
  ASSERT_EQ(shell(tool + " score -j 1 " + in + " >'" + (dir / "one.csv").string() + "'"), 0);
  // 1024 threads of 8 MB stacks do not fit in 4 GB of address space.
  const int status = shell("ulimit -v 4000000 && exec " + tool + " score -j 1024 " + in + " >'" +
                           (dir / "many.csv").string() + "' 2>'" + (dir / "err").string() + "'");
  EXPECT_EQ(status, 0) << readFile(dir / "err");
  EXPECT_TRUE(readFile(dir / "one.csv") == readFile(dir / "many.csv"));
  fs::remove_all(dir);
#endif
}

}  // namespace
