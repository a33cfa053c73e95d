#include "option_text.hpp"

#include <cctype>
#include <charconv>

namespace mirl::tool {
namespace {

bool hasBasePrefix(const std::string& text) {
  std::size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  if (text.size() < at + 2 || text[at] != '0') return false;
  const char base = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 1])));
  return base == 'x' || base == 'b' || base == 'o';
}

// Text that some conversion would read as a number, though it is no plain decimal.
bool misleading(const std::string& text) {
  if (text.empty() || hasBasePrefix(text)) return true;
  for (const char c : text) {
    if (c == '_' || c == '\'' || std::isspace(static_cast<unsigned char>(c)) != 0) return true;
  }
  return false;
}

std::string inQuotes(const std::string& text) { return "'" + text + "'"; }

}  // namespace

CLI::Validator numberText() {
  return CLI::Validator(
      [](std::string& text) {
        return misleading(text) ? inQuotes(text) + " is not a number" : std::string();
      },
      "");
}

CLI::Validator countText() {
  return CLI::Validator(
      [](std::string& text) {
        if (misleading(text) || text[0] == '-' || text[0] == '+')
          return inQuotes(text) + " is not a whole number of 0 or more";
        // Leading zeros are decimal here, never octal.
        if (text.find_first_not_of("0123456789") == std::string::npos) {
          const std::size_t first = text.find_first_not_of('0');
          text = first == std::string::npos ? "0" : text.substr(first);
        }
        return std::string();
      },
      "");
}

CLI::Validator notEmpty(const std::string& what) {
  return CLI::Validator(
      [what](std::string& text) { return text.empty() ? "''" + what : std::string(); }, "");
}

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
