#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mirl/core/date.hpp"
#include "mirl/export.hpp"

/// The default text forms of numbers and dates: the cell texts of CSV output, shared by the
/// library's CSV writer and the `mirl` tool so that both write the very same bytes.
///
/// Every form is locale-independent (built on `std::to_chars` and integer arithmetic, never
/// `printf` or the C library's time functions). The `write…` forms put the text at `out`, which
/// must have room for `kMaxNumberText` (numbers) or `kMaxDateText` (dates) bytes, and answer the
/// end of what they wrote; the `append…` forms add it to a string.
namespace mirl::kernel {

/// Room enough for any text that `writeInt64`, `writeDouble` or `writeFloat` writes (they may
/// use all of it as scratch space, past the end they answer).
inline constexpr std::size_t kMaxNumberText = 40;
/// Room enough for any text that `writeDate` writes.
inline constexpr std::size_t kMaxDateText = 48;

/// The decimal digits of `value`, with a leading minus sign when negative: 50 is "50".
MIRL_EXPORT char* writeInt64(char* out, std::int64_t value) noexcept;

/// `value` as the `%.16g` conversion of printf writes it: at most 16 significant digits,
/// trailing zeros and a trailing decimal point dropped, exponent form where `%g` calls for it.
/// NaN is "nan" whatever its sign bit (never "-nan"), infinities are "inf" and "-inf", and
/// negative zero is "-0".
///
/// **Example**: 50.0 gives "50", 12.5 gives "12.5", 0.1 gives "0.1", 1e20 gives "1e+20".
MIRL_EXPORT char* writeDouble(char* out, double value) noexcept;

/// `value` as `%.7g` writes it (the form of single-precision numbers), with the same words for
/// NaN and the infinities as `writeDouble`. 0.1f gives "0.1".
MIRL_EXPORT char* writeFloat(char* out, float value) noexcept;

/// The instant in UTC as "YYYY-MM-DD HH:MM:SS +0000"; the reference instant is
/// "2001-01-01 00:00:00 +0000". A fraction of a second is dropped toward the earlier second
/// (-0.5 s is 2000-12-31 23:59:59). Dates follow the proleptic Gregorian calendar in both
/// directions: a year after 9999 is written with all its digits, a year before 1 as a minus sign
/// and at least four digits (year 0 is 1 BC, "-0001" is 2 BC).
///
/// Every instant within 2^63 seconds of the reference (some 292 billion years) gets its date.
/// An instant of NaN is written "nan"; beyond that range, and for infinite instants, "inf" or
/// "-inf" by its direction.
MIRL_EXPORT char* writeDate(char* out, mirl::Date date) noexcept;

/// `writeDate` for runs of dates: it keeps the text of the last day it wrote, so that dates
/// within one day (a bucketed table has 96 in a row) cost only their time of day. Writes exactly
/// what `writeDate` writes; one writer serves one thread.
class MIRL_EXPORT DateWriter {
 public:
  char* write(char* out, mirl::Date date) noexcept;

 private:
  std::int64_t day_ = 0;
  std::size_t dayLength_ = 0;  // 0 until a day is held
  char dayText_[kMaxDateText - 16] = {};
};

/// The `write…` forms, added to the end of `text`.
MIRL_EXPORT void appendInt64(std::string& text, std::int64_t value);
MIRL_EXPORT void appendDouble(std::string& text, double value);
MIRL_EXPORT void appendFloat(std::string& text, float value);
MIRL_EXPORT void appendDate(std::string& text, mirl::Date date);

/// The instant as ISO 8601 in UTC, "2026-03-01T00:01:21Z", with the fraction of a second when
/// there is one, to the microsecond and without trailing zeros ("2026-03-01T00:01:21.25Z"): the
/// date form of JSON output. The calendar is `writeDate`'s; NaN and instants beyond its range
/// are written as `writeDate` writes them.
MIRL_EXPORT void appendIsoDate(std::string& text, mirl::Date date);

/// True when `field` must be quoted to stand as one CSV field: it holds a ",", a double quote,
/// a line feed or a carriage return.
MIRL_EXPORT bool csvFieldNeedsQuotes(std::string_view field) noexcept;

/// Adds `field` to `text` as one CSV field: unchanged when `csvFieldNeedsQuotes` is false,
/// otherwise as RFC 4180 quotes it (wrapped in double quotes, every inner double quote doubled).
///
/// **Example**: `a,b` is written `"a,b"`, and `say "hi"` is written `"say ""hi"""`.
MIRL_EXPORT void appendCsvField(std::string& text, std::string_view field);

}  // namespace mirl::kernel
