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

/// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), or 0 when its
/// first byte starts none (a stray continuation byte, an overlong form, a surrogate, a code
/// point past U+10FFFF, a sequence cut short).
inline std::size_t utf8SequenceLength(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte, narrower after some leads
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

/// Appends `text` to `out` so that it never acts on the terminal that shows it: control bytes
/// (NUL, escape, line breaks, DEL), the C1 controls (U+0080 to U+009F) and bytes that are no
/// well-formed UTF-8 are written as \xHH; everything else is kept.
inline void appendTerminalText(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8SequenceLength(text.substr(i));
    if (length == 0 || byte < 0x20 || byte == 0x7F ||
        (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      const std::size_t count = length == 0 ? 1 : length;
      for (std::size_t k = 0; k < count; ++k) escape(static_cast<unsigned char>(text[i + k]));
      i += count;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
}

/// Bytes from the input as a message quotes them: in single quotes, the first 40 bytes, "..."
/// after more, written by `appendTerminalText` (control bytes such as NUL, escape, line breaks
/// and DEL as \\xHH), so that a message stays short and never acts on the terminal that shows
/// it.
///
/// **Example**: `quotedForMessage(std::string_view("5\\0" "0", 3))` is `'5\\x000'`.
inline std::string quotedForMessage(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string out = "'";
  appendTerminalText(out, text.substr(0, kShown));
  if (text.size() > kShown) out += "...";
  return out + "'";
}

/// Bad input: "file:line: what".
inline ToolError inputError(const std::string& message) {
  return ToolError(ExitStatus::kBadInput, message);
}

}  // namespace mirl::tool
