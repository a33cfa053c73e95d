#pragma once

#include <stdexcept>
#include <string>

namespace mirl::tool {

/// The tool's exit statuses, one table for every way a run can end.
enum class ExitStatus : int {
  kOk = 0,        ///< the run did what was asked
  kBadInput = 1,  ///< unreadable or malformed input, or an output that could not be written
  kUsage = 2,     ///< the command line itself is wrong (unknown option, bad value)
};

/// A failed run: a message for stderr (without the "mirl: " prefix) and its exit status.
class ToolError : public std::runtime_error {
 public:
  ToolError(ExitStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  ExitStatus status() const noexcept { return status_; }

 private:
  ExitStatus status_;
};

/// Bad input: "file:line: what".
inline ToolError inputError(const std::string& message) {
  return ToolError(ExitStatus::kBadInput, message);
}

}  // namespace mirl::tool
