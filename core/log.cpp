#include "mirl/core/log.hpp"

#include <syslog.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace mirl {
namespace {

// Null while the system log is the sink. A logging thread copies the pointer out and calls the
// sink outside the lock, so the sink it took stays alive while it writes and a sink may itself
// replace the sink. A plain mutex rather than std::atomic<std::shared_ptr>: libstdc++ 12 unlocks
// that one's load with relaxed ordering, which ThreadSanitizer rightly reports as a race.
struct Current {
  std::mutex mutex;
  std::shared_ptr<const LogSink> sink;
};

Current& current() {
  static Current instance;
  return instance;
}

void systemLog(std::string_view line) {
  const std::string text(line);
  syslog(LOG_INFO, "%s", text.c_str());
}

}  // namespace

LogSink setLogSink(LogSink sink) {
  std::shared_ptr<const LogSink> next;
  if (sink) next = std::make_shared<const LogSink>(std::move(sink));
  Current& state = current();
  std::shared_ptr<const LogSink> previous;
  {
    const std::lock_guard lock(state.mutex);
    previous = std::exchange(state.sink, std::move(next));
  }
  return previous ? *previous : LogSink();
}

void logLine(std::string_view line) {
  Current& state = current();
  std::shared_ptr<const LogSink> sink;
  {
    const std::lock_guard lock(state.mutex);
    sink = state.sink;
  }
  if (sink) {
    (*sink)(line);
  } else {
    systemLog(line);
  }
}

}  // namespace mirl
