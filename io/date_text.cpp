#include "io/internal/date_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "mirl/core/failure.hpp"

namespace mirl::io {
namespace {

bool digitsAt(std::string_view text, std::size_t at, std::size_t count, unsigned& out) {
  if (at + count > text.size()) return false;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  out = value;
  return true;
}

unsigned daysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool inRange(double seconds) { return seconds >= kEarliestDate && seconds <= kLatestDate; }

// "+hhmm", "+hh:mm", "+hh", "Z", or the same after one blank; answers the offset in seconds.
std::optional<int> parseOffset(std::string_view text) {
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text == "Z" || text == "z") return 0;
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  const int sign = text[0] == '-' ? -1 : 1;
  unsigned hours = 0;
  unsigned minutes = 0;
  if (!digitsAt(text, 1, 2, hours)) return std::nullopt;
  if (text.size() == 3) {
    minutes = 0;
  } else if (text.size() == 5) {
    if (!digitsAt(text, 3, 2, minutes)) return std::nullopt;
  } else if (text.size() == 6 && text[3] == ':') {
    if (!digitsAt(text, 4, 2, minutes)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * static_cast<int>(hours * 3600 + minutes * 60);
}

// "YYYY-MM-DD": the calendar day's midnight in reference seconds.
std::optional<double> parseDay(std::string_view text) {
  unsigned year = 0, month = 0, day = 0;
  if (!digitsAt(text, 0, 4, year) || text.size() < 10 || text[4] != '-' ||
      !digitsAt(text, 5, 2, month) || text[7] != '-' || !digitsAt(text, 8, 2, day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  return static_cast<double>(daysFromCivil(year, month, day) * 86400 -
                             static_cast<std::int64_t>(kUnixToReference));
}

// A calendar text's instant, before the check of its range.
std::optional<double> parseCivil(std::string_view text) {
  const auto midnight = parseDay(text);
  if (!midnight) return std::nullopt;
  unsigned hour = 0, minute = 0, second = 0;
  std::size_t at = 10;
  double fraction = 0.0;
  if (at < text.size()) {
    if ((text[at] != 'T' && text[at] != ' ') || !digitsAt(text, at + 1, 2, hour) ||
        text.size() < at + 6 || text[at + 3] != ':' || !digitsAt(text, at + 4, 2, minute)) {
      return std::nullopt;
    }
    // Seconds may be left out ("2025-08-31 11:41"); a fraction then has nothing to follow.
    const bool seconds = at + 6 < text.size() && text[at + 6] == ':';
    if (seconds && !digitsAt(text, at + 7, 2, second)) return std::nullopt;
    // A leap second (60) is refused rather than folded into the next minute.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    at += seconds ? 9 : 6;
    if (seconds && at < text.size() && (text[at] == '.' || text[at] == ',')) {
      const std::size_t start = at + 1;
      std::size_t end = start;
      double scale = 0.1;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        fraction += (text[end] - '0') * scale;
        scale *= 0.1;
        ++end;
      }
      if (end == start) return std::nullopt;
      at = end;
    }
  }
  int offset = 0;
  if (at < text.size()) {
    const auto parsed = parseOffset(text.substr(at));
    if (!parsed) return std::nullopt;
    offset = *parsed;
  }
  const auto secondsOfDay = static_cast<int>(hour * 3600 + minute * 60 + second);
  return *midnight + static_cast<double>(secondsOfDay - offset) + fraction;
}

bool isCivilShape(std::string_view text) { return text.size() >= 10 && text[4] == '-'; }

// A plain number's instant, before the check of its range.
std::optional<double> parseNumber(std::string_view text, Epoch epoch) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return epochSeconds(value, epoch);
}

}  // namespace

double epochSeconds(double value, Epoch epoch) noexcept {
  switch (epoch) {
    case Epoch::kReference:
      return value;
    case Epoch::kUnixMilliseconds:
      return value / 1e3 - kUnixToReference;
    case Epoch::kUnixMicroseconds:
      return value / 1e6 - kUnixToReference;
    case Epoch::kUnix:
      break;
  }
  return value - kUnixToReference;
}

bool isInDateRange(double seconds) noexcept { return inRange(seconds); }

std::string outOfRangeText(Epoch epoch) {
  std::string text = " is outside the years 0000 to 9999";
  // Plain seconds keep the short text; a finer unit names its own bounds, whose digits are
  // what the reader would have to type.
  if (epoch == Epoch::kUnixMilliseconds)
    text += " (-62167219200000 to 253402300799000 milliseconds since 1970)";
  if (epoch == Epoch::kUnixMicroseconds)
    text += " (-62167219200000000 to 253402300799000000 microseconds since 1970)";
  return text;
}

std::optional<double> parseDateText(std::string_view text, Epoch epoch) {
  const auto seconds = isCivilShape(text) ? parseCivil(text) : parseNumber(text, epoch);
  // Beyond the four-digit years of the date text an instant cannot be written back, and far
  // beyond them a bucket's end (date + period) no longer differs from its start.
  if (!seconds || !inRange(*seconds)) return std::nullopt;
  return seconds;
}

bool isOutOfRangeDate(std::string_view text, Epoch epoch) {
  if (isCivilShape(text)) {
    const auto seconds = parseCivil(text);
    return seconds && !inRange(*seconds);
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool number = !text.empty() && end == text.data() + text.size() &&
                      (error == std::errc() || error == std::errc::result_out_of_range);
  return number && !parseDateText(text, epoch);
}

std::optional<double> DateReader::read(std::string_view text) {
  // "YYYY-MM-DD HH:MM:SS +hhmm": the day from the memory when it is the last one, the time of
  // day by fixed positions. Anything else of that length, a plain number with a time after it
  // included, goes to the general parser.
  if (text.size() != 25 || text[4] != '-' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':' || text[19] != ' ') {
    return parseDateText(text, epoch_);
  }
  if (!haveDay_ || std::memcmp(day_, text.data(), 10) != 0) {
    const auto midnight = parseDay(text.substr(0, 10));
    if (!midnight) return std::nullopt;
    std::memcpy(day_, text.data(), 10);
    daySeconds_ = *midnight;
    haveDay_ = true;
  }
  unsigned hour = 0, minute = 0, second = 0;
  if (!digitsAt(text, 11, 2, hour) || !digitsAt(text, 14, 2, minute) ||
      !digitsAt(text, 17, 2, second) || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  int offset = 0;
  if (text[20] != '+' || text.substr(21) != "0000") {
    const auto parsed = parseOffset(text.substr(20));
    if (!parsed) return std::nullopt;
    offset = *parsed;
  }
  const double seconds =
      daySeconds_ +
      static_cast<double>(static_cast<int>(hour * 3600 + minute * 60 + second) - offset);
  if (!inRange(seconds)) return std::nullopt;
  return seconds;
}

Epoch epochOfOption(std::string_view word, OptionHost host) {
  if (const auto epoch = epochOfWord(word)) return *epoch;
  std::string reason(optionName(OptionId::kEpoch, host));
  reason += " must be ";
  const std::size_t n = std::size(kEpochWords);
  for (std::size_t i = 0; i < n; ++i) {
    reason += i == 0 ? "'" : i + 1 == n ? " or '" : ", '";
    reason += kEpochWords[i].word;
    reason += "'";
  }
  reason += ", not '";
  reason += word;
  throw OptionFailure(OptionId::kEpoch, reason + "'");
}

}  // namespace mirl::io
