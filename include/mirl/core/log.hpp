#pragma once

#include <functional>
#include <string_view>

#include "mirl/export.hpp"

namespace mirl {

/// Where the library's log lines go: a function taking one finished line (no trailing newline).
/// It is called synchronously on the thread that logs, and must not throw.
using LogSink = std::function<void(std::string_view line)>;

/// Replaces the library's log sink and answers the one it replaces (empty while the default is
/// in place). An empty sink restores the default, the system log (`syslog` at `LOG_INFO`).
/// Safe to call while other threads log: each line goes wholly to the old sink or to the new.
///
/// **Example**: `auto previous = mirl::setLogSink([](std::string_view l) { std::clog << l; });`
MIRL_EXPORT LogSink setLogSink(LogSink sink);

/// Writes one line to the current log sink.
MIRL_EXPORT void logLine(std::string_view line);

}  // namespace mirl
