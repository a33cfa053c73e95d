#pragma once

// Dates of the common shapes read at fixed positions: ISO 8601 ("2026-03-01T00:01:21Z", with a
// blank for the "T", a fraction of a second, an offset "+hh:mm", "+hhmm" or "+hh") and the
// library's own date text ("2026-03-01 00:01:21 +0000"). What this path reads, it reads exactly
// as the general date parser does; every other text it leaves to that parser.

#include <cstdint>
#include <string_view>

#include "mirl/export.hpp"

namespace mirl::io::detail {

/// The first and last instants a date may name, in seconds since 2001-01-01 00:00:00 UTC:
/// 0000-01-01 00:00:00 UTC and 9999-12-31 23:59:59 UTC, the span of the four-digit years.
inline constexpr double kEarliestInstant = -62167219200.0 - 978307200.0;
inline constexpr double kLatestInstant = 253402300799.0 - 978307200.0;

/// What the fixed-position reader makes of a text.
enum class FastDateKind {
  kDate,        ///< a date; `seconds` holds it
  kOutOfRange,  ///< a well-formed date naming an instant outside kEarliestInstant … kLatestInstant
  kNotMine,     ///< not a shape this path reads, or no date: the general parser decides
};

/// A date as the fixed-position reader reads it.
struct FastDate {
  FastDateKind kind = FastDateKind::kNotMine;
  double seconds = 0.0;  ///< seconds since 2001-01-01 00:00:00 UTC, for kDate only
};

/// Reads "YYYY-MM-DD", "T" or a blank, "HH:MM:SS", optionally a fraction ("." or "," and digits)
/// and optionally an offset ("Z", "z", "+hh", "+hhmm" or "+hh:mm", with "-" too, after at most one
/// blank); without an offset the time is UTC. The fields are checked as the general parser
/// checks them (a real calendar day, hours to 23, no leap second); where it reads a date this
/// reader answers the same seconds, bit for bit, and it never answers a date where the general
/// parser answers none. A text it does not read wholly is kNotMine, never an error of its own.
///
/// **Example**: `readIsoDate("2001-01-01T00:15:00Z")` is {kDate, 900.0}.
MIRL_EXPORT FastDate readIsoDate(std::string_view text) noexcept;

/// readIsoDate for one column of many rows: remembers the last calendar day it read, so that a
/// run of dates on one day checks and counts that day once. Answers exactly what readIsoDate
/// answers.
class MIRL_EXPORT IsoDateReader {
 public:
  /// What readIsoDate(text) answers, the day taken from memory when it is the last one read.
  FastDate read(std::string_view text) noexcept;

 private:
  char day_[10] = {};      // the remembered "YYYY-MM-DD"
  std::int64_t days_ = 0;  // its days since 1970-01-01
  bool haveDay_ = false;
};

}  // namespace mirl::io::detail
