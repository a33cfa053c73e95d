// The library's date-text parser on arbitrary text, checked three ways: both epochs agree where
// they must, a plain "YYYY-MM-DD HH:MM:SS" text agrees with the C library's timegm, and every
// date parsed lies within the four-digit years and is written back by the library's date
// writer into a text that parses to the same whole second.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "mirl/io/read.hpp"
#include "mirl/reporting/text.hpp"

namespace {

using mirl::io::Epoch;
using mirl::io::parseDateText;
using mirl_fuzz::check;

constexpr double kUnixToReference = 978307200.0;
constexpr double kEarliestDate = -63145526400.0;  // 0000-01-01 00:00:00 UTC, reference seconds
constexpr double kLatestDate = 252423993599.0;    // 9999-12-31 23:59:59 UTC

// Wholly a decimal number, however large.
bool isPlainNumber(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && end == text.data() + text.size() &&
         (error == std::errc() || error == std::errc::result_out_of_range);
}

bool isDigits(std::string_view text, std::size_t at, std::size_t count) {
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

unsigned number(std::string_view text, std::size_t at, std::size_t count) {
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + unsigned(text[i] - '0');
  return value;
}

// The C library's reading of "YYYY-MM-DD HH:MM:SS" (or with a "T"), as reference seconds; none
// for other shapes. timegm normalises out-of-range fields, so a field it changed means the text
// names no real date.
std::optional<double> timegmReading(std::string_view text) {
  if (text.size() != 19 || !isDigits(text, 0, 4) || text[4] != '-' || !isDigits(text, 5, 2) ||
      text[7] != '-' || !isDigits(text, 8, 2) || (text[10] != ' ' && text[10] != 'T') ||
      !isDigits(text, 11, 2) || text[13] != ':' || !isDigits(text, 14, 2) || text[16] != ':' ||
      !isDigits(text, 17, 2)) {
    return std::nullopt;
  }
  std::tm fields{};
  fields.tm_year = static_cast<int>(number(text, 0, 4)) - 1900;
  fields.tm_mon = static_cast<int>(number(text, 5, 2)) - 1;
  fields.tm_mday = static_cast<int>(number(text, 8, 2));
  fields.tm_hour = static_cast<int>(number(text, 11, 2));
  fields.tm_min = static_cast<int>(number(text, 14, 2));
  fields.tm_sec = static_cast<int>(number(text, 17, 2));
  const std::tm asGiven = fields;
  const std::time_t seconds = timegm(&fields);
  if (fields.tm_year != asGiven.tm_year || fields.tm_mon != asGiven.tm_mon ||
      fields.tm_mday != asGiven.tm_mday || fields.tm_hour != asGiven.tm_hour ||
      fields.tm_min != asGiven.tm_min || fields.tm_sec != asGiven.tm_sec) {
    return std::nullopt;
  }
  return static_cast<double>(seconds) - kUnixToReference;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto unix = parseDateText(text, Epoch::kUnix);
  const auto reference = parseDateText(text, Epoch::kReference);
  const bool civil = text.size() >= 10 && text[4] == '-';
  for (const auto& parsed : {unix, reference}) {
    check(!parsed || (*parsed >= kEarliestDate && *parsed < kLatestDate + 1.0),
          "a parsed date lies within the years 0000 to 9999");
  }
  // A number near the bounds may name an instant inside them in one epoch and outside in the
  // other; any other text is read alike by both.
  check(unix.has_value() == reference.has_value() || (!civil && isPlainNumber(text)),
        "both epochs accept the same texts");
  if (unix.has_value() != reference.has_value()) return 0;

  if (const auto expected = timegmReading(text)) {
    check(unix.has_value() && *unix == *expected, "a plain date text reads as timegm reads it");
  }
  if (!unix) return 0;
  check(std::isfinite(*unix) && std::isfinite(*reference), "a parsed date is finite");
  if (civil) {
    check(*unix == *reference, "a calendar text does not depend on the epoch");
  } else {
    check(*unix == *reference - kUnixToReference, "numbers differ by the epochs' distance");
  }

  // Back through the library's writer: the same whole second, for every date the parser takes.
  const double whole = std::floor(*reference);
  std::string written;
  mirl::kernel::appendDate(written, mirl::Date(*reference));
  const auto again = parseDateText(written, Epoch::kUnix);
  check(again.has_value() && *again == whole, "a written date parses to its whole second");
  return 0;
}
