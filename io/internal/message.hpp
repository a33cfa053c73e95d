#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mirl::io {

// Bytes from the input as a message quotes them: in single quotes, the first 40 bytes, "..."
// after more, and control bytes (NUL, escape, line breaks, DEL) written as \xHH, so that a
// message stays short and never acts on the terminal that shows it.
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

}  // namespace mirl::io
