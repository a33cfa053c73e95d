#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace mirl::tool {

/// `--timings`: the seconds each stage took and the peak resident memory after it, on stderr.
/// Off by default; the stages call `mark` as they end.
class Timings {
 public:
  static Timings& instance() {
    static Timings timings;
    return timings;
  }
  void enable() {
    enabled_ = true;
    last_ = std::chrono::steady_clock::now();
  }
  void mark(const char* stage) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    std::fprintf(stderr, "mirl: timing: %-8s %8.4f s, peak memory %ld MB (now %ld MB)\n", stage,
                 seconds, field("VmHWM:") / 1024, field("VmRSS:") / 1024);
  }

 private:
  static long field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    }
    return 0;
  }
  bool enabled_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace mirl::tool
