#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mirl/export.hpp"
#include "mirl/io/read.hpp"

namespace mirl::io {

// Seconds from the Unix epoch to the library's reference instant.
inline constexpr double kUnixToReference = 978307200.0;

// The first and last instants a date cell may name, in seconds since the reference instant:
// 0000-01-01 00:00:00 UTC and 9999-12-31 23:59:59 UTC, the span of the four-digit years of the
// date text the library writes, so that whatever is read can be written and read back.
inline constexpr double kEarliestDate = -62167219200.0 - kUnixToReference;
inline constexpr double kLatestDate = 253402300799.0 - kUnixToReference;

// Whether an instant (seconds since the reference) lies within kEarliestDate to kLatestDate.
bool isInDateRange(double seconds) noexcept;

// What a message says after a date that lies outside the four-digit years, beginning with a
// blank: " is outside the years 0000 to 9999", with the bounds in the epoch's unit when that is
// finer than seconds.
std::string outOfRangeText(Epoch epoch);

// Whether `text` is a date whose instant lies outside kEarliestDate to kLatestDate: a decimal
// number however large, or a calendar text an offset pushes past them. For messages, which
// then say the date is out of range rather than no date at all.
bool isOutOfRangeDate(std::string_view text, Epoch epoch);

// `parseDateText` for one column of many rows: remembers the last calendar day it read, so a
// run of events on one day pays for its date once; the library's own date text
// ("2026-03-01 12:00:00 +0000") takes a path of its own. Answers exactly what `parseDateText`
// answers.
class MIRL_EXPORT DateReader {
 public:
  explicit DateReader(Epoch epoch) : epoch_(epoch) {}
  std::optional<double> read(std::string_view text);

 private:
  Epoch epoch_;
  char day_[10] = {};
  double daySeconds_ = 0.0;  // the remembered day's midnight, seconds since the reference
  bool haveDay_ = false;
};

// Days from 1970-01-01 to the civil date (proleptic Gregorian), negative before it.
constexpr std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) noexcept {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace mirl::io
