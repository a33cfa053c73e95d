#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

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

/// Bytes from the input as a message quotes them: in single quotes, the first 40 bytes, "..."
/// after more, and control bytes (NUL, escape, line breaks, DEL) written as \\xHH, so that a
/// message stays short and never acts on the terminal that shows it.
///
/// **Example**: `quotedForMessage(std::string_view("5\\0" "0", 3))` is `'5\\x000'`.
inline std::string quotedForMessage(std::string_view text) {
  constexpr std::size_t kShown = 40;
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  for (const char c : text.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  if (text.size() > kShown) out += "...";
  return out + "'";
}

/// Bad input: "file:line: what".
inline ToolError inputError(const std::string& message) {
  return ToolError(ExitStatus::kBadInput, message);
}

}  // namespace mirl::tool
