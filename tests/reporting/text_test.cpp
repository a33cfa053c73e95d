/*
 * Checks the text forms of numbers, dates and CSV fields against independent references: snprintf
 * for doubles and floats, std::to_string for 64-bit integers, timegm for dates, and tables of
 * written-out expectations for the rest. Small helpers run an append function on an empty string,
 * so a test compares the whole output. The two large number tests gather hard and random values
 * first, then try each with both signs. Random engines have fixed seeds, so a failing run can be
 * repeated. The locale test changes process-wide state and has to reset it before another test
 * runs.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include "mirl/reporting/text.hpp"

namespace {

using mirl::Date;

std::string doubleText(double value) {
  std::string text;
  mirl::kernel::appendDouble(text, value);
  return text;
}

std::string floatText(float value) {
  std::string text;
  mirl::kernel::appendFloat(text, value);
  return text;
}

std::string dateText(double seconds) {
  std::string text;
  mirl::kernel::appendDate(text, Date(seconds));
  return text;
}

// 64 bytes hold the longest text asked for here: %.17g needs at most 24 characters, as in
// -1.7976931348623157e+308.
std::string printed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Values where `%.16g` is hard to get right: powers of ten and their neighbours, the ends of the
// double range, subnormals, whole numbers around 2^53, and decimal halfway cases at 17 digits.
std::vector<double> hardDoubles() {
  std::vector<double> values = {DBL_MAX,
                                std::nextafter(DBL_MAX, 0.0),
                                DBL_MIN,
                                std::nextafter(DBL_MIN, 0.0),
                                std::nextafter(DBL_MIN, 1.0),
                                std::numeric_limits<double>::denorm_min(),
                                2 * std::numeric_limits<double>::denorm_min(),
                                9007199254740992.0,
                                9007199254740993.0,
                                9007199254740991.0,
                                1e15,
                                1e16,
                                999999999999999.9,
                                9999999999999998.0,
                                0.1,
                                0.2,
                                0.3,
                                1.0 / 3.0,
                                2.0 / 3.0,
                                0.0001,
                                0.00001,
                                123456.789,
                                5e-324,
                                1.7976931348623157e308};
  // 10^-324 is below half the smallest subnormal, so pow gives 0 there; its upper neighbour is
  // then the smallest subnormal, and the list gains a zero.
  for (int exponent = -324; exponent <= 308; ++exponent) {
    const double power = std::pow(10.0, exponent);
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, HUGE_VAL));
  }
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> exponents(-300, 300);
  for (int i = 0; i < 20000; ++i) {
    // 16 digits then a 5: exactly halfway at the 17th digit before rounding to binary.
    char decimal[48];
    // The first number has exactly 16 digits, from 1000000000000000 to 9999999999999999, so the
    // appended 5 is the 17th: 1234567890123456 becomes 12345678901234565, midway between two
    // 16-digit results.
    std::snprintf(
        decimal, sizeof decimal, "%llu5e%d",
        static_cast<unsigned long long>(random() % 9000000000000000ULL + 1000000000000000ULL),
        exponents(random));
    // Exponents close to 300 take the 17-digit number past DBL_MAX, where strtod returns HUGE_VAL.
    // The infinity stays in the list, and its neighbour towards zero is DBL_MAX.
    const double value = std::strtod(decimal, nullptr);
    values.push_back(value);
    values.push_back(std::nextafter(value, 0.0));
    values.push_back(std::nextafter(value, HUGE_VAL));
  }
  return values;
}

// snprintf follows the C locale, so this comparison holds only while the decimal point there is a
// dot.
TEST(TextForms, DoublesAsPercentSixteenG) {
  std::vector<double> values = hardDoubles();
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> levels(0.0, 100.0);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    // NaN is left out because printf may write its sign, while the append functions give nan for
    // either sign; NumberWordsAndSmallCases covers it.
    if (!std::isnan(value)) values.push_back(value);
    values.push_back(levels(random));
    values.push_back(std::round(levels(random) * 10.0) / 10.0);
    values.push_back(std::round(levels(random)));
  }
  std::size_t wrong = 0;
  for (const double value : values) {
    for (const double signed_value : {value, -value}) {
      const std::string expected = printed("%.16g", signed_value);
      // The right side of && runs only on a mismatch, so wrong counts each mismatch while just the
      // first ten print a message.
      if (doubleText(signed_value) != expected && ++wrong <= 10) {
        ADD_FAILURE() << "value " << printed("%.17g", signed_value) << ": got "
                      << doubleText(signed_value) << ", %.16g gives " << expected;
      }
    }
  }
  EXPECT_EQ(wrong, 0U);
}

TEST(TextForms, FloatsAsPercentSevenG) {
  // 16777217 is 2^24 + 1 and rounds to 16777216 as a float. 9999999 still fits seven digits, while
  // 1e7 has exponent 7 and so switches to 1e+07.
  std::vector<float> values = {FLT_MAX,     FLT_MIN,     std::numeric_limits<float>::denorm_min(),
                               0.1F,        1e7F,        9999999.0F,
                               16777216.0F, 16777217.0F, 0.3F};
  // 10^-45 rounds up to the smallest float subnormal, about 1.4e-45, and 10^38 is the last power
  // of ten below FLT_MAX, so no power turns into 0 or infinity.
  for (int exponent = -45; exponent <= 38; ++exponent) {
    const auto power = static_cast<float>(std::pow(10.0, exponent));
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0F));
    values.push_back(std::nextafter(power, HUGE_VALF));
  }
  std::mt19937 random(20261222);
  std::uniform_real_distribution<float> levels(0.0F, 100.0F);
  for (int i = 0; i < 200000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isnan(value)) values.push_back(value);
    values.push_back(levels(random));
  }
  std::size_t wrong = 0;
  for (const float value : values) {
    for (const float signed_value : {value, -value}) {
      // Widening a float to double is exact, so printf rounds the very value that appendFloat
      // received.
      const std::string expected = printed("%.7g", static_cast<double>(signed_value));
      if (floatText(signed_value) != expected && ++wrong <= 10) {
        ADD_FAILURE() << "value " << printed("%.9g", static_cast<double>(signed_value)) << ": got "
                      << floatText(signed_value) << ", %.7g gives " << expected;
      }
    }
  }
  EXPECT_EQ(wrong, 0U);
}

TEST(TextForms, NumberWordsAndSmallCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  };
  // Exponent form starts below 10^-4 and from 10^16 on, with at least two exponent digits: 1e-5
  // gives 1e-05 and 1e20 gives 1e+20. A negative zero keeps its sign, but a NaN loses it.
  for (const Case& c : {Case{50.0, "50"}, Case{12.5, "12.5"}, Case{0.1, "0.1"}, Case{-0.0, "-0"},
                        Case{0.0, "0"}, Case{1e20, "1e+20"}, Case{1e-5, "1e-05"}, Case{nan, "nan"},
                        Case{-nan, "nan"}, Case{inf, "inf"}, Case{-inf, "-inf"}}) {
    EXPECT_EQ(doubleText(c.value), c.text);
  }
  EXPECT_EQ(floatText(-std::numeric_limits<float>::quiet_NaN()), "nan");
  EXPECT_EQ(floatText(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(floatText(0.1F), "0.1");

  // The minimum has no positive counterpart in int64_t, so a conversion that negates first would
  // overflow on it.
  for (const std::int64_t value :
       {std::int64_t{0}, std::int64_t{50}, std::int64_t{-7},
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    std::string text;
    mirl::kernel::appendInt64(text, value);
    EXPECT_EQ(text, std::to_string(value));
  }
}

TEST(TextForms, DatesInUtc) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Seconds count from 2001-01-01 UTC and are floored, so -0.5 falls in second -1, which is
  // 23:59:59 of the day before. Years before 1 run through 0000 to -0001, and 0000 is a leap year:
  // it spans 31622400 seconds, or 366 days. 1e19 exceeds the int64_t range and gets the word for
  // infinity.
  for (const Case& c : {
           Case{0.0, "2001-01-01 00:00:00 +0000"},
           Case{900.0, "2001-01-01 00:15:00 +0000"},
           Case{0.999, "2001-01-01 00:00:00 +0000"},
           Case{-0.5, "2000-12-31 23:59:59 +0000"},
           Case{-978307200.0, "1970-01-01 00:00:00 +0000"},
           Case{-978307201.0, "1969-12-31 23:59:59 +0000"},
           Case{5364662400.0 - 1.0, "2170-12-31 23:59:59 +0000"},
           Case{-63113904000.0, "0001-01-01 00:00:00 +0000"},
           Case{-63113904001.0, "0000-12-31 23:59:59 +0000"},
           Case{-63145526400.0, "0000-01-01 00:00:00 +0000"},
           Case{-63177062400.0, "-0001-01-01 00:00:00 +0000"},
           Case{252423993600.0, "10000-01-01 00:00:00 +0000"},
           Case{-62.0 * 86400.0 + 86399.5, "2000-10-31 23:59:59 +0000"},
           Case{3129235200.0, "2100-03-01 00:00:00 +0000"},
           Case{252423993599.0, "9999-12-31 23:59:59 +0000"},
           Case{std::numeric_limits<double>::quiet_NaN(), "nan"},
           Case{std::numeric_limits<double>::infinity(), "inf"},
           Case{-std::numeric_limits<double>::infinity(), "-inf"},
           Case{1e19, "inf"},
           Case{-1e19, "-inf"},
       }) {
    EXPECT_EQ(dateText(c.seconds), c.text) << c.seconds;
  }
  // The widest instants that still get a date.
  EXPECT_EQ(dateText(9.2e18).size(), std::string("292277026596-12-04 15:30:07 +0000").size());
  EXPECT_EQ(dateText(-9.2e18).front(), '-');
}

// Reads a date text back through timegm, so that the civil-date arithmetic is checked against
// the C library's over a range that crosses 1970, year 0 and 9999.
std::int64_t unixSecondsOf(const std::string& text) {
  long long year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zone[8] = {};
  // %lld also takes the sign of a negative year, and %7s leaves room for the terminator in
  // zone[8]. Seven conversions must succeed, or a field is missing.
  if (std::sscanf(text.c_str(), "%lld-%d-%d %d:%d:%d %7s", &year, &month, &day, &hour, &minute,
                  &second, zone) != 7 ||
      std::string(zone) != "+0000") {
    // ASSERT macros return without a value and cannot be used in this function, so the failure is
    // recorded and 0 returned.
    ADD_FAILURE() << "not a date text: " << text;
    return 0;
  }
  std::tm fields{};
  fields.tm_year = static_cast<int>(year - 1900);
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&fields));
}

TEST(TextForms, DatesRoundTripThroughTimegm) {
  constexpr std::int64_t kReferenceUnix = 978307200;
  std::mt19937_64 random(20261222);
  // About ±300,000 years, and the days around the reference instant.
  std::uniform_real_distribution<double> wide(-1e13, 1e13);
  std::uniform_real_distribution<double> near(-4e9, 4e9);
  for (int i = 0; i < 100000; ++i) {
    for (const double seconds : {wide(random), near(random)}) {
      const std::string text = dateText(seconds);
      // floor is needed rather than a plain cast, because a cast would take -0.5 to 0 while the
      // text shows the second before.
      ASSERT_EQ(unixSecondsOf(text),
                static_cast<std::int64_t>(std::floor(seconds)) + kReferenceUnix)
          << seconds << " written " << text;
    }
  }
}

TEST(TextForms, DateWriterWritesWhatWriteDateWrites) {
  // Runs within a day, steps across days forwards and backwards, and instants without a day.
  std::vector<double> seconds = {0.0,     900.0, 86399.9,
                                 86400.0, -0.5,  -86400.0,
                                 1e19,    5.0,   std::numeric_limits<double>::quiet_NaN(),
                                 10.0,    -1e19, 20.0};
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> jump(-2e5, 2e5);
  for (int i = 0; i < 10000; ++i) seconds.push_back(seconds.back() + jump(random));
  // One writer serves the whole sequence, so anything it kept wrongly from one date would show in
  // a later one.
  mirl::kernel::DateWriter writer;
  for (const double value : seconds) {
    char cached[mirl::kernel::kMaxDateText];
    char plain[mirl::kernel::kMaxDateText];
    char* cachedEnd = writer.write(cached, Date(value));
    char* plainEnd = mirl::kernel::writeDate(plain, Date(value));
    ASSERT_EQ(std::string(cached + 0, cachedEnd), std::string(plain + 0, plainEnd)) << value;
  }
}

// A global locale that writes numbers its own way must not change any text form.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3 asks for groups of three digits, so 1234567 would be written
  // 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

TEST(TextForms, IsoDatesInUtcWithTheirFraction) {
  // Unlike appendDate, this form keeps the fraction, to the microsecond and without trailing
  // zeros. -0.5 is second -1 plus 0.5, hence 23:59:59.5.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0.0, "2001-01-01T00:00:00Z"},
      {794016081.0, "2026-03-01T00:01:21Z"},
      {794016081.25, "2026-03-01T00:01:21.25Z"},
      {0.123, "2001-01-01T00:00:00.123Z"},
      {-0.5, "2000-12-31T23:59:59.5Z"},
      {59.9999996, "2001-01-01T00:01:00Z"},  // rounds to the microsecond, into the next second
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& c : cases) {
    std::string text;
    mirl::kernel::appendIsoDate(text, Date(c.seconds));
    EXPECT_EQ(text, c.text) << c.seconds;
  }
}

TEST(TextForms, IgnoreTheLocale) {
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  // setlocale returns null when de_DE.UTF-8 is not installed; the checks then still run under the
  // C++ locale set above.
  const char* cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8");
  // EXPECT, not ASSERT, lets the test go on after a failure to the lines that reset both locales.
  EXPECT_EQ(doubleText(12.5), "12.5");
  EXPECT_EQ(doubleText(1234567.25), "1234567.25");
  EXPECT_EQ(floatText(0.5F), "0.5");
  EXPECT_EQ(dateText(900.0), "2001-01-01 00:15:00 +0000");
  if (cLocale != nullptr) std::setlocale(LC_ALL, "C");
  std::locale::global(previous);
}

TEST(TextForms, CsvFieldsQuotedOnlyWhenTheyWouldBreakTheLine) {
  struct Case {
    const char* field;
    const char* written;
  };
  for (const Case& c :
       {Case{"plain", "plain"}, Case{"", ""}, Case{"a,b", "\"a,b\""},
        Case{"say \"hi\"", "\"say \"\"hi\"\"\""}, Case{"two\nlines", "\"two\nlines\""},
        Case{"cr\r", "\"cr\r\""}, Case{"semi;colon", "semi;colon"}}) {
    std::string text = "x";
    mirl::kernel::appendCsvField(text, c.field);
    EXPECT_EQ(text, std::string("x") + c.written);
    // Quoting adds at least two characters, so the written text differs from the field exactly
    // when quotes were needed.
    EXPECT_EQ(mirl::kernel::csvFieldNeedsQuotes(c.field), std::string(c.field) != c.written);
  }
}

}  // namespace
