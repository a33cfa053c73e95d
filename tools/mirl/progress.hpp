#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "mirl/core/progress.hpp"
#include "timings.hpp"

namespace mirl::tool {

/// A one-line progress bar on stderr, redrawn by its own thread a few times a second while a
/// stage runs. Workers only add to an atomic counter, so they never wait on the bar. As the
/// library's progress sink it also marks `--timings` as each named stage is done.
class Progress final : public mirl::ProgressSink {
 public:
  explicit Progress(bool enabled) : enabled_(enabled) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() override { finish(); }

  /// Starts a stage of `total` units named `what`; a stage already running ends first.
  void start(std::string_view what, std::uint64_t total) override {
    if (!enabled_) return;
    finish();
    what_ = std::string(what);
    total_ = total == 0 ? 1 : total;
    done_ = 0;
    running_ = true;
    drawer_ = std::thread([this] { draw(); });
  }

  void add(std::uint64_t units) override {
    if (enabled_) done_.fetch_add(units, std::memory_order_relaxed);
  }

  /// Ends the running stage and clears the line.
  void finish() override {
    if (!enabled_ || !drawer_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      running_ = false;
    }
    wake_.notify_all();
    drawer_.join();
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }

  void stageDone(std::string_view stage) override { Timings::instance().mark(std::string(stage).c_str()); }

  bool enabled() const noexcept { return enabled_; }

 private:
  void draw() {
    std::unique_lock lock(mutex_);
    // Drawn at least once, however short the stage.
    do {
      const double share = static_cast<double>(done_.load()) / static_cast<double>(total_);
      const int filled = static_cast<int>(std::min(1.0, share) * 30.0);
      std::fprintf(stderr, "\rmirl: %-8s [%-30.*s] %3d%%", what_.c_str(), filled,
                   "##############################", static_cast<int>(std::min(1.0, share) * 100));
      std::fflush(stderr);
      wake_.wait_for(lock, std::chrono::milliseconds(150), [this] { return !running_; });
    } while (running_);
  }

  bool enabled_;
  std::string what_;
  std::uint64_t total_ = 1;
  std::atomic<std::uint64_t> done_{0};
  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread drawer_;
};

}  // namespace mirl::tool
