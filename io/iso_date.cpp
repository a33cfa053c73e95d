#include "io/internal/iso_date.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "io/internal/date_text.hpp"

namespace mirl::io::detail {
namespace {

constexpr std::int64_t kUnixToReferenceSeconds = 978307200;

// Eight bytes as a little-endian word, whatever the host's byte order.
std::uint64_t loadWord(const char* bytes) noexcept {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, bytes, sizeof word);
  } else {
    for (std::size_t i = 0; i < 8; ++i)
      word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return word;
}

// A pattern of eight bytes, lane i holding pattern[i].
constexpr std::uint64_t wordOf(const char (&pattern)[9]) noexcept {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i)
    word |= std::uint64_t{static_cast<unsigned char>(pattern[i])} << (8 * i);
  return word;
}

// Lanes whose pattern byte is '0' hold digits; any other byte of the pattern must match exactly,
// except a '?', which is not checked. XOR with the pattern turns a digit lane into its value
// (0 to 9, anything else is no digit) and a matching lane into zero.
struct WordShape {
  std::uint64_t pattern;
  std::uint64_t digits;  // 0xFF in each digit lane
  std::uint64_t exact;   // 0xFF in each lane that must match
};

constexpr WordShape shapeOf(const char (&pattern)[9]) noexcept {
  WordShape shape{wordOf(pattern), 0, 0};
  for (std::size_t i = 0; i < 8; ++i) {
    if (pattern[i] == '0') shape.digits |= std::uint64_t{0xFF} << (8 * i);
    if (pattern[i] != '0' && pattern[i] != '?') shape.exact |= std::uint64_t{0xFF} << (8 * i);
  }
  shape.pattern &= shape.digits | shape.exact;
  return shape;
}

// The lane values of `word` against `shape`, or nothing (false) when a lane does not fit.
bool fits(std::uint64_t word, const WordShape& shape, std::uint64_t& values) noexcept {
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  constexpr std::uint64_t kTenBelowHigh = 0x7676767676767676;  // 0x80 − 10 in each lane
  const std::uint64_t x = word ^ shape.pattern;
  // A digit lane is 0 to 9: its top bit stays clear with and without 0x76 added. A lane of 0x8A
  // or more carries into the next lane, but its own top bit has already failed it.
  const std::uint64_t digits = x & shape.digits;
  const bool digitsFit = (((digits + (kTenBelowHigh & shape.digits)) | digits) & kHigh) == 0;
  values = digits;
  return digitsFit && (x & shape.exact) == 0;
}

constexpr unsigned lane(std::uint64_t values, unsigned i) noexcept {
  return static_cast<unsigned>((values >> (8 * i)) & 0xFF);
}

constexpr unsigned twoDigits(std::uint64_t values, unsigned i) noexcept {
  return lane(values, i) * 10 + lane(values, i + 1);
}

constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

unsigned daysInMonth(unsigned year, unsigned month) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The offset after the time, as the general parser reads it: at most one blank, then "Z", "z",
// "+hh", "+hhmm" or "+hh:mm" (or "-"). Answers false for anything else.
bool readOffset(std::string_view text, int& seconds) noexcept {
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text == "Z" || text == "z") {
    seconds = 0;
    return true;
  }
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-') || !isDigit(text[1]) ||
      !isDigit(text[2])) {
    return false;
  }
  const auto hours =
      static_cast<unsigned>(text[1] - '0') * 10 + static_cast<unsigned>(text[2] - '0');
  unsigned minutes = 0;
  if (text.size() == 5 && isDigit(text[3]) && isDigit(text[4])) {
    minutes = static_cast<unsigned>(text[3] - '0') * 10 + static_cast<unsigned>(text[4] - '0');
  } else if (text.size() == 6 && text[3] == ':' && isDigit(text[4]) && isDigit(text[5])) {
    minutes = static_cast<unsigned>(text[4] - '0') * 10 + static_cast<unsigned>(text[5] - '0');
  } else if (text.size() != 3) {
    return false;
  }
  if (hours > 23 || minutes > 59) return false;
  const int magnitude = static_cast<int>(hours * 3600 + minutes * 60);
  seconds = text[0] == '-' ? -magnitude : magnitude;
  return true;
}

constexpr WordShape kYearMonth = shapeOf("0000-00-");  // bytes 0 to 7
constexpr WordShape kDay = shapeOf("00??????");        // bytes 8 to 15: the day, then unchecked
constexpr WordShape kTime = shapeOf("00:00:00");       // bytes 11 to 18

constexpr std::size_t kTimeEnd = 19;
constexpr std::int64_t kNoDay = std::numeric_limits<std::int64_t>::min();

// Whether the text is long enough for a date and time and has a "T" or a blank between them.
bool hasDateAndTime(std::string_view text) noexcept {
  return text.size() >= kTimeEnd && (text[10] == 'T' || text[10] == ' ');
}

// The calendar day "YYYY-MM-DD" of the first ten bytes as days since 1970-01-01, or kNoDay when
// they are no real day.
std::int64_t civilDay(const char* text) noexcept {
  std::uint64_t yearMonth = 0, day = 0;
  if (!fits(loadWord(text), kYearMonth, yearMonth) || !fits(loadWord(text + 8), kDay, day))
    return kNoDay;
  const unsigned year = twoDigits(yearMonth, 0) * 100 + twoDigits(yearMonth, 2);
  const unsigned month = twoDigits(yearMonth, 5);
  const unsigned dayOfMonth = twoDigits(day, 0);
  if (month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > daysInMonth(year, month))
    return kNoDay;
  return daysFromCivil(year, month, dayOfMonth);
}

// The time of day and what follows it, on the day `days` since 1970-01-01.
FastDate onDay(std::string_view text, std::int64_t days) noexcept {
  std::uint64_t time = 0;
  if (!fits(loadWord(text.data() + 11), kTime, time)) return {};
  const unsigned hour = twoDigits(time, 0);
  const unsigned minute = twoDigits(time, 3);
  const unsigned second = twoDigits(time, 6);
  // A leap second (60) is refused, as the general parser refuses it.
  if (hour > 23 || minute > 59 || second > 59) return {};

  std::size_t at = kTimeEnd;
  // The fraction summed digit by digit, scale by scale, as the general parser sums it, so that
  // the seconds agree to the last bit.
  double fraction = 0.0;
  if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
    const std::size_t start = at + 1;
    std::size_t end = start;
    double scale = 0.1;
    while (end < text.size() && isDigit(text[end])) {
      fraction += (text[end] - '0') * scale;
      scale *= 0.1;
      ++end;
    }
    if (end == start) return {};
    at = end;
  }
  int offset = 0;
  if (at < text.size()) {
    const std::string_view rest = text.substr(at);
    // The library's own text first: " +0000".
    const bool utc = rest.size() == 6 && std::memcmp(rest.data(), " +0000", 6) == 0;
    if (!utc && !readOffset(rest, offset)) return {};
  }

  const std::int64_t secondsOfDay =
      std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + std::int64_t{second};
  const std::int64_t unixSeconds = days * 86400 + secondsOfDay - offset;
  const double seconds = static_cast<double>(unixSeconds - kUnixToReferenceSeconds) + fraction;
  if (!(seconds >= kEarliestInstant && seconds <= kLatestInstant))
    return {FastDateKind::kOutOfRange, 0.0};
  return {FastDateKind::kDate, seconds};
}

}  // namespace

FastDate readIsoDate(std::string_view text) noexcept {
  if (!hasDateAndTime(text)) return {};
  const std::int64_t days = civilDay(text.data());
  if (days == kNoDay) return {};
  return onDay(text, days);
}

FastDate IsoDateReader::read(std::string_view text) noexcept {
  if (!hasDateAndTime(text)) return {};
  if (!haveDay_ || std::memcmp(day_, text.data(), sizeof day_) != 0) {
    const std::int64_t days = civilDay(text.data());
    if (days == kNoDay) return {};
    std::memcpy(day_, text.data(), sizeof day_);
    days_ = days;
    haveDay_ = true;
  }
  return onDay(text, days_);
}

}  // namespace mirl::io::detail
