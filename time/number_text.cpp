/*
 * Formats through std::to_chars, independent of locale; result.ptr marks the end, as no terminator
 * is written.
 */
#include "time/internal/number_text.hpp"

#include <charconv>

namespace mirl::detail {

std::string numberText(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace mirl::detail
