// Inputs that change or never end under the reader: a file that shrinks or is written anew
// while it is parsed, standard input and other streams that are not regular files, and gzip
// text whose inflating needs more memory than the limit. Each is a named ReadFailure, never a
// signal and never unbounded memory.

#include <fcntl.h>
#include <signal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "mirl/core/progress.hpp"
#include "mirl/io/read.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string gzipped(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return {};
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Several megabytes of events, so that the file spans many pages past any cut.
std::string manyEvents(bool ndjson) {
  std::string text = ndjson ? "" : "creationDate,batteryLevel,device\n";
  for (int i = 0; i < 200'000; ++i) {
    const std::string date = std::to_string(1700000000 + 60 * i);
    const std::string level = std::to_string(90 - i % 80);
    const std::string device = std::string(1, 'd').append(std::to_string(i % 3));
    if (ndjson) {
      text.append("{\"creationDate\":").append(date).append(",\"batteryLevel\":");
      text.append(level).append(",\"device\":\"").append(device).append("\"}\n");
    } else {
      text.append(date).append(1, ',').append(level).append(1, ',').append(device).append(1, '\n');
    }
  }
  return text;
}

// Does `act` when the parse starts, after the file is open and mapped: the moment a log rotation
// may strike.
class AtParse final : public mirl::ProgressSink {
 public:
  explicit AtParse(std::function<void()> act) : act_(std::move(act)) {}
  void start(std::string_view, std::uint64_t) override {
    if (act_) std::exchange(act_, nullptr)();
  }
  void add(std::uint64_t) override {}
  void finish() override {}

 private:
  std::function<void()> act_;
};

class InputChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("mirl-input-changes-" + std::to_string(::getpid()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path file(const std::string& name, const std::string& bytes) const {
    fs::path path = directory_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The failure reading `path` gives, or "" when it reads.
  static std::string failureOf(const fs::path& path, const mirl::io::ReadOptions& options) {
    try {
      mirl::io::readFile(path.string(), "in", options);
    } catch (const mirl::io::ReadFailure& failure) {
      return failure.reason();
    }
    return "";
  }

  fs::path directory_;
};

TEST_F(InputChanges, AFileCutOrRewrittenWhileItIsReadIsRefusedNotASignal) {
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> act;
  };
  const Change changes[] = {
      // copytruncate: the file emptied (every page past its end), or cut to a few pages.
      {"truncated to nothing", [](const fs::path& path) { fs::resize_file(path, 0); }},
      {"cut in the middle",
       [](const fs::path& path) { fs::resize_file(path, fs::file_size(path) / 2); }},
      // Written anew in place with as many bytes: no page is missing, but the text is another.
      {"rewritten in place",
       [](const fs::path& path) {
         const std::uintmax_t size = fs::file_size(path);
         std::ofstream(path, std::ios::binary | std::ios::in) << std::string(size / 2, '\n');
         struct ::timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
         ::utimensat(AT_FDCWD, path.c_str(), later, 0);
       }},
  };
  for (const bool ndjson : {false, true}) {
    for (const bool gzip : {false, true}) {
      if (gzip && ndjson) continue;
      for (const Change& change : changes) {
        const std::string text = manyEvents(ndjson);
        const fs::path path = file(ndjson ? "in.ndjson" : "in.csv", gzip ? gzipped(text) : text);
        AtParse sink([&] { change.act(path); });
        mirl::io::ReadOptions options;
        options.deviceColumn = "device";
        options.progress = &sink;
        options.jobs = 4;
        std::string what = change.what;
        what.append(ndjson ? " ndjson" : " csv").append(gzip ? " gzip" : "");
        // gzip too: its text was inflated before the change, but the file changed while it
        // was being read all the same.
        EXPECT_EQ(failureOf(path, options), "in: changed while being read") << what;
      }
    }
  }
  // Unchanged, the same read passes: the check sees no change where there is none.
  const fs::path path = file("in.csv", manyEvents(false));
  mirl::io::ReadOptions options;
  options.deviceColumn = "device";
  EXPECT_EQ(failureOf(path, options), "");
}

TEST_F(InputChanges, InputThatIsNoRegularFileIsHeldToTheLimit) {
  mirl::io::ReadOptions options;
  options.maxInflatedBytes = 1 << 20;
  // A device that never ends.
  EXPECT_EQ(failureOf("/dev/zero", options),
            "in: more than 1048576 bytes, the limit on input that is no regular file (standard "
            "input, a FIFO, a device)");
  // A FIFO that sends more than the limit, and one that sends less.
  const fs::path fifo = directory_ / "in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer sees EPIPE, not SIGPIPE, once the reader gives up.
  const auto previous = ::signal(SIGPIPE, SIG_IGN);
  for (const std::size_t events : {100'000u, 10u}) {
    std::string text = "creationDate,batteryLevel\n";
    for (std::size_t i = 0; i < events; ++i) text += std::to_string(1700000000 + i) + ",50\n";
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      // Written until the reader stops reading.
      std::size_t at = 0;
      while (at < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
        if (wrote <= 0) break;
        at += static_cast<std::size_t>(wrote);
      }
      ::close(fd);
    });
    const std::string failure = failureOf(fifo, options);
    writer.join();
    if (events > 10) {
      EXPECT_THAT(failure, HasSubstr("more than 1048576 bytes, the limit on input that is no "
                                     "regular file"));
    } else {
      EXPECT_EQ(failure, "");
    }
  }
  ::signal(SIGPIPE, previous);
}

TEST_F(InputChanges, GzipsPeakIsCountedInTheLimit) {
  std::string text = "creationDate,batteryLevel\n";
  for (int i = 0; i < 100'000; ++i) text += std::to_string(1700000000 + 60 * i) + ",50\n";
  const std::string gz = gzipped(text);
  const fs::path path = file("in.csv.gz", gz);
  mirl::io::ReadOptions options;
  // The compressed bytes are held beside the text: the text alone no longer fits the limit.
  options.maxInflatedBytes = text.size();
  EXPECT_THAT(failureOf(path, options), HasSubstr("the limit on inflated input"));
  options.maxInflatedBytes = text.size() + gz.size();
  EXPECT_EQ(failureOf(path, options), "");
  // CSV is parsed as it inflates, never held whole: a trailer that understates the size (an
  // empty last member's here) costs nothing more.
  const std::string twoMembers = gz + gzipped("");
  const fs::path understated = file("understated.csv.gz", twoMembers);
  options.maxInflatedBytes = text.size() + twoMembers.size();
  EXPECT_EQ(failureOf(understated, options), "");
  options.maxInflatedBytes = text.size() + twoMembers.size() - 1;
  EXPECT_THAT(failureOf(understated, options), HasSubstr("the limit on inflated input"));

  // JSON lines are parsed as they inflate too: the same limit, whatever the trailer says.
  std::string lines;
  for (int i = 0; i < 100'000; ++i)
    lines += "{\"creationDate\":" + std::to_string(1700000000 + 60 * i) + ",\"batteryLevel\":50}\n";
  const std::string linesTwoMembers = gzipped(lines) + gzipped("");
  const fs::path linesUnderstated = file("understated.ndjson.gz", linesTwoMembers);
  options.maxInflatedBytes = lines.size() + linesTwoMembers.size();
  EXPECT_EQ(failureOf(linesUnderstated, options), "");
  options.maxInflatedBytes = lines.size() + linesTwoMembers.size() - 1;
  EXPECT_THAT(failureOf(linesUnderstated, options), HasSubstr("the limit on inflated input"));
}

}  // namespace
