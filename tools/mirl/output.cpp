#include "output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "date_text.hpp"
#include "errors.hpp"

namespace mirl::tool {
namespace {

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civilFromDays(int64_t days) noexcept {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

void appendDigits(std::string& out, int64_t value, int width) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value < 0 ? -value : value);
  (void)error;
  if (value < 0) out += '-';
  for (auto length = end - buffer; length < width; ++length) out += '0';
  out.append(buffer, end);
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace

void appendNumber(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  char buffer[40];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 16);
  (void)error;
  out.append(buffer, end);
}

std::string numberText(double value) {
  std::string out;
  appendNumber(out, value);
  return out;
}

void appendDate(std::string& out, double secondsSinceReference) {
  if (!std::isfinite(secondsSinceReference)) {
    out += "nan";
    return;
  }
  const auto unixSeconds = static_cast<int64_t>(std::floor(secondsSinceReference)) +
                           static_cast<int64_t>(kUnixToReference);
  int64_t days = unixSeconds / 86400;
  int64_t rest = unixSeconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const Civil civil = civilFromDays(days);
  appendDigits(out, civil.year, 4);
  out += '-';
  appendDigits(out, civil.month, 2);
  out += '-';
  appendDigits(out, civil.day, 2);
  out += ' ';
  appendDigits(out, rest / 3600, 2);
  out += ':';
  appendDigits(out, rest / 60 % 60, 2);
  out += ':';
  appendDigits(out, rest % 60, 2);
  out += " +0000";
}

std::string dateText(double secondsSinceReference) {
  std::string out;
  appendDate(out, secondsSinceReference);
  return out;
}

std::string fixedText(double value, int digits) {
  if (std::isnan(value)) return "nan";
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (error != std::errc()) return numberText(value);
  std::string text(buffer, end);
  if (text.find_first_not_of("-0.") == std::string::npos && text.front() == '-') text.erase(0, 1);
  return text;
}

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

void writeOutput(const std::string& path, std::string_view text) {
  if (path == "-") {
    if (!writeAll(STDOUT_FILENO, text))
      throw ToolError(ExitStatus::kBadInput,
                      std::string("cannot write standard output: ") + std::strerror(errno));
    return;
  }
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    throw ToolError(ExitStatus::kBadInput, path + ": cannot write: " + std::strerror(errno));
  const bool wrote = writeAll(fd, text);
  const int saved = errno;
  ::fchmod(
      fd, 0644 & ~[] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
      }());
  if (!wrote || ::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = wrote ? errno : saved;
    ::unlink(temporary.c_str());
    throw ToolError(ExitStatus::kBadInput, path + ": cannot write: " + std::strerror(error));
  }
}

}  // namespace mirl::tool
