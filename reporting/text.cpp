#include "mirl/reporting/text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace mirl::kernel {
namespace {

// "00" … "99", so that two digits cost one copy.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* writeTwoDigits(char* out, unsigned value) noexcept {
  std::memcpy(out, kDigitPairs + std::size_t{2} * value, 2);
  return out + 2;
}

void writeEightDigits(char* out, std::uint32_t value) noexcept {
  const std::uint32_t high = value / 10000;
  const std::uint32_t low = value % 10000;
  writeTwoDigits(out, high / 100);
  writeTwoDigits(out + 2, high % 100);
  writeTwoDigits(out + 4, low / 100);
  writeTwoDigits(out + 6, low % 100);
}

char* writeWord(char* out, std::string_view word) noexcept {
  std::memcpy(out, word.data(), word.size());
  return out + word.size();
}

__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kPowersOfTen[20] = {1,
                                            10,
                                            100,
                                            1000,
                                            10000,
                                            100000,
                                            1000000,
                                            10000000,
                                            100000000,
                                            1000000000,
                                            10000000000,
                                            100000000000,
                                            1000000000000,
                                            10000000000000,
                                            100000000000000,
                                            1000000000000000,
                                            10000000000000000,
                                            100000000000000000,
                                            1000000000000000000,
                                            10000000000000000000U};

constexpr std::uint64_t powerOfTen(int exponent) noexcept {
  return kPowersOfTen[static_cast<std::size_t>(exponent)];
}

// The P significant digits of a positive double, rounded as printf rounds them (to nearest,
// ties to even), and the decimal exponent of the first: value ≈ digits × 10^(exponent − P + 1).
struct Significand {
  std::uint64_t digits;
  int exponent;
};

// Exact integer arithmetic for values from 10^-4 up to 10^P, where the digits' unit is a power
// of ten from 10^-(P+3) to 1 (at most 10^-19, within 64 bits): the value's binary significand times
// the inverse of that unit fits in 128 bits. Answers false outside that range.
template <int P>
bool roundToDigits(double value, Significand& result) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const auto biased = static_cast<int>(bits >> 52);
  if (biased == 0) return false;  // subnormal: far below the range
  const std::uint64_t significand =
      (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int binaryExponent = biased - 1075;  // value = significand × 2^binaryExponent
  // floor(log10(2^(biased − 1023))): the decimal exponent or one below it.
  int exponent = static_cast<int>(std::floor((biased - 1023) * 0.30102999566398120));
  if (exponent < -4 || exponent >= P) return false;
  for (;;) {
    const int unit = exponent - P + 1;  // the last digit's power of ten, at most 0 here
    if (unit > 0) return false;
    Wide scaled = Wide{significand} * powerOfTen(-unit);
    Wide remainder = 0;
    Wide half = 0;
    Wide quotient;
    if (binaryExponent >= 0) {
      quotient = scaled << binaryExponent;
    } else {
      const int shift = -binaryExponent;
      if (shift >= 128) return false;
      quotient = scaled >> shift;
      remainder = scaled & ((Wide{1} << shift) - 1);
      half = Wide{1} << (shift - 1);
    }
    if (quotient >= powerOfTen(P)) {
      ++exponent;  // the estimate was one low
      continue;
    }
    if (remainder > half || (remainder == half && half != 0 && (quotient & 1) != 0)) ++quotient;
    if (quotient == powerOfTen(P)) {
      quotient = powerOfTen(P - 1);  // 9.99…95 rounds up into the next decade
      ++exponent;
    }
    result = {static_cast<std::uint64_t>(quotient), exponent};
    return true;
  }
}

// Copies `count` (at most 16) digits with one fixed-size copy: callers' buffers have the room
// (`kMaxNumberText`), and a call to memcpy for a few bytes would cost more than the digits.
char* copyDigits(char* out, const char* digits, int count) noexcept {
  std::memcpy(out, digits, 16);
  return out + count;
}

// `%.<P>g` of a finite, non-zero value: exact integer rounding where it reaches, std::to_chars'
// exact precision form elsewhere (very large and very small magnitudes).
template <int P>
char* writeGeneral(char* out, double value) noexcept {
  Significand rounded{};
  if (!roundToDigits<P>(std::fabs(value), rounded)) {
    return std::to_chars(out, out + kMaxNumberText, value, std::chars_format::general, P).ptr;
  }
  // Sixteen digits, zero-padded, in independent two-digit steps; the last P are the digits.
  static_assert(P <= 16);
  char padded[32] = {};
  const std::uint64_t high = rounded.digits / 100000000;
  const std::uint64_t low = rounded.digits % 100000000;
  writeEightDigits(padded, static_cast<std::uint32_t>(high));
  writeEightDigits(padded + 8, static_cast<std::uint32_t>(low));
  const char* digits = padded + (16 - P);
  int count = P;
  while (count > 1 && digits[count - 1] == '0') --count;
  const int exponent = rounded.exponent;

  if (value < 0) *out++ = '-';
  if (exponent < -4 || exponent >= P) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      out = copyDigits(out, digits + 1, count - 1);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    return writeTwoDigits(out, static_cast<unsigned>(exponent < 0 ? -exponent : exponent));
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > exponent; --i) *out++ = '0';
    return copyDigits(out, digits, count);
  }
  const int whole = exponent + 1;
  if (count <= whole) {
    out = copyDigits(out, digits, count);
    for (int i = count; i < whole; ++i) *out++ = '0';
    return out;
  }
  out = copyDigits(out, digits, whole);
  *out++ = '.';
  return copyDigits(out, digits + whole, count - whole);
}

// Everything that `%.<P>g` writes for a value, with "nan" for every NaN. Whole numbers below
// `wholeLimit` (where `%g` writes all their digits) are written as integers, the common case of
// levels in percent.
template <class Real, int P>
char* writeNumber(char* out, Real value, Real wholeLimit) noexcept {
  if (std::isnan(value)) return writeWord(out, "nan");
  if (std::isinf(value)) return writeWord(out, value > 0 ? "inf" : "-inf");
  if (value == 0) return writeWord(out, std::signbit(value) ? "-0" : "0");
  if (std::fabs(value) < wholeLimit) {
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<Real>(whole) == value) return writeInt64(out, whole);
  }
  // A float widens to a double exactly, and printf formats it as that double.
  return writeGeneral<P>(out, static_cast<double>(value));
}

// Days since 1970-01-01 to the proleptic Gregorian civil date (Howard Hinnant's algorithm).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civilFromDays(std::int64_t days) noexcept {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

char* writeYear(char* out, std::int64_t year) noexcept {
  if (year >= 0 && year <= 9999) {
    const auto value = static_cast<unsigned>(year);
    out = writeTwoDigits(out, value / 100);
    return writeTwoDigits(out, value % 100);
  }
  // Beyond four digits all digits are written; before year 0, a sign and at least four digits.
  char digits[24];
  std::uint64_t magnitude =
      year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 || count < 4);
  if (year < 0) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  return out;
}

// The reference instant, 2001-01-01, counted in days from 1970-01-01.
constexpr std::int64_t kReferenceDay = 11323;
constexpr std::int64_t kSecondsPerDay = 86400;
// 2^63: whole seconds within it are held by std::int64_t.
constexpr double kSecondsLimit = 9223372036854775808.0;

template <class Write, class Value>
void appendWith(std::string& text, Write write, Value value) {
  char buffer[kMaxDateText];
  const char* end = write(buffer, value);
  text.append(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace

char* writeInt64(char* out, std::int64_t value) noexcept {
  return std::to_chars(out, out + kMaxNumberText, value).ptr;
}

char* writeDouble(char* out, double value) noexcept {
  return writeNumber<double, 16>(out, value, 9007199254740992.0);  // 2^53
}

char* writeFloat(char* out, float value) noexcept {
  return writeNumber<float, 7>(out, value, 1e7F);
}

char* DateWriter::write(char* out, mirl::Date date) noexcept {
  const double seconds = std::floor(date.secondsSinceReference());
  if (std::isnan(seconds)) return writeWord(out, "nan");
  if (!(seconds >= -kSecondsLimit && seconds < kSecondsLimit)) {
    return writeWord(out, seconds > 0 ? "inf" : "-inf");
  }
  const auto whole = static_cast<std::int64_t>(seconds);
  std::int64_t days = whole / kSecondsPerDay;
  std::int64_t secondOfDay = whole % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  if (days != day_ || dayLength_ == 0) {
    const CivilDate civil = civilFromDays(days + kReferenceDay);
    char* end = writeYear(dayText_, civil.year);
    *end++ = '-';
    end = writeTwoDigits(end, civil.month);
    *end++ = '-';
    end = writeTwoDigits(end, civil.day);
    *end++ = ' ';
    day_ = days;
    dayLength_ = static_cast<std::size_t>(end - dayText_);
  }
  std::memcpy(out, dayText_, sizeof dayText_);  // one fixed-size copy; the room is there
  out += dayLength_;
  const auto second = static_cast<unsigned>(secondOfDay);
  out = writeTwoDigits(out, second / 3600);
  *out++ = ':';
  out = writeTwoDigits(out, second / 60 % 60);
  *out++ = ':';
  out = writeTwoDigits(out, second % 60);
  return writeWord(out, " +0000");
}

char* writeDate(char* out, mirl::Date date) noexcept { return DateWriter().write(out, date); }

void appendInt64(std::string& text, std::int64_t value) { appendWith(text, writeInt64, value); }
void appendDouble(std::string& text, double value) { appendWith(text, writeDouble, value); }
void appendFloat(std::string& text, float value) { appendWith(text, writeFloat, value); }
void appendDate(std::string& text, mirl::Date date) { appendWith(text, writeDate, date); }

void appendIsoDate(std::string& text, mirl::Date date) {
  const double seconds = date.secondsSinceReference();
  double whole = std::floor(seconds);
  // Microseconds: finer digits of a date held in double seconds would only show its rounding.
  auto micros = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e6));
  if (micros >= 1'000'000) {
    whole += 1.0;
    micros = 0;
  }
  char buffer[kMaxDateText];
  char* end = writeDate(buffer, mirl::Date(whole));
  std::string_view written(buffer, static_cast<std::size_t>(end - buffer));
  constexpr std::string_view kOffset = " +0000";
  if (written.size() <= kOffset.size() + 9 || !written.ends_with(kOffset)) {
    text += written;  // nan, inf, -inf
    return;
  }
  written.remove_suffix(kOffset.size());
  const std::size_t blank = written.size() - 9;  // before "HH:MM:SS"
  text.append(written.substr(0, blank));
  text += 'T';
  text.append(written.substr(blank + 1));
  if (micros > 0) {
    char digits[7];
    for (int i = 5; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + micros % 10);
      micros /= 10;
    }
    std::size_t length = 6;
    while (digits[length - 1] == '0') --length;
    text += '.';
    text.append(digits, length);
  }
  text += 'Z';
}

bool csvFieldNeedsQuotes(std::string_view field) noexcept {
  return field.find_first_of(",\"\n\r") != std::string_view::npos;
}

void appendCsvField(std::string& text, std::string_view field) {
  if (!csvFieldNeedsQuotes(field)) {
    text.append(field);
    return;
  }
  text.push_back('"');
  for (const char c : field) {
    if (c == '"') text.push_back('"');
    text.push_back(c);
  }
  text.push_back('"');
}

}  // namespace mirl::kernel
