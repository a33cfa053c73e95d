/*
 * Joins numbers with commas, each in the shortest form that reads back as the same double; no
 * numbers give an empty text.
 */
#include "option_text.hpp"

#include <charconv>

namespace mirl::tool {

std::string numbersText(std::span<const double> numbers) {
  std::string text;
  for (const double number : numbers) {
    if (!text.empty()) text += ',';
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    text.append(buffer, end);
  }
  return text;
}

}  // namespace mirl::tool
