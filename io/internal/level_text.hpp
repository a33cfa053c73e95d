#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace mirl::io {

// A level of one to three digits, the common case, read in place without the general parser;
// nothing for any other text, which parseLevelText then reads. Inline, so that the loop over
// the records pays no call for it.
inline std::optional<double> readWholeLevel(std::string_view text) noexcept {
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned value = 0;
  bool digits = true;
  for (const char c : text) {
    const auto digit = static_cast<unsigned>(c - '0');
    digits = digits && digit < 10;
    value = value * 10 + digit;
  }
  if (!digits) return std::nullopt;
  return static_cast<double>(value);
}

}  // namespace mirl::io
