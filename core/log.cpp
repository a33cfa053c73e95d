#include "mirl/core/log.hpp"

#include <syslog.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace mirl {
namespace {

// Null while the system log is the sink; a logging thread holds the sink it loaded alive.
std::atomic<std::shared_ptr<const LogSink>>& currentSink() {
  static std::atomic<std::shared_ptr<const LogSink>> sink;
  return sink;
}

void systemLog(std::string_view line) {
  const std::string text(line);
  syslog(LOG_INFO, "%s", text.c_str());
}

}  // namespace

LogSink setLogSink(LogSink sink) {
  std::shared_ptr<const LogSink> next;
  if (sink) next = std::make_shared<const LogSink>(std::move(sink));
  const std::shared_ptr<const LogSink> previous = currentSink().exchange(std::move(next));
  return previous ? *previous : LogSink();
}

void logLine(std::string_view line) {
  const std::shared_ptr<const LogSink> sink = currentSink().load();
  if (sink) {
    (*sink)(line);
  } else {
    systemLog(line);
  }
}

}  // namespace mirl
