// Differential checks on random data (fixed seeds) against independent references from the
// standard library: number texts against snprintf, date texts against gmtime_r and timegm, and
// the statistics against long-double references within stated error bounds where the formula
// is not bit-exact.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mirl/core/date.hpp"
#include "mirl/forecasting/vector_statistics.hpp"
#include "mirl/reporting/summary.hpp"
#include "mirl/reporting/text.hpp"

namespace {

constexpr double kUnixToReference = 978307200.0;

std::string printfText(const char* format, double value) {
  if (std::isnan(value)) return "nan";  // the library never writes "-nan"
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

template <class T>
T fromBits(std::uint64_t bits) {
  T value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Doubles of every kind: any bit pattern, plain decimals of few digits (the common levels and
// dates), values next to a rounding tie of the 16th digit, and whole numbers near 2^53.
std::vector<double> numbersToWrite() {
  std::mt19937_64 random(20261222);
  std::vector<double> values;
  values.reserve(300'000);
  for (int i = 0; i < 60'000; ++i) values.push_back(fromBits<double>(random()));
  std::uniform_int_distribution<std::int64_t> mantissa(-9'999'999, 9'999'999);
  std::uniform_int_distribution<int> exponent(-12, 12);
  for (int i = 0; i < 60'000; ++i) {
    const std::string text =
        std::to_string(mantissa(random)) + "e" + std::to_string(exponent(random));
    values.push_back(std::strtod(text.c_str(), nullptr));
  }
  std::uniform_int_distribution<std::uint64_t> sixteen(1'000'000'000'000'000,
                                                       9'999'999'999'999'999);
  for (int i = 0; i < 40'000; ++i) {
    // Seventeen digits ending in 5: the nearest double lies just beside a tie of %.16g.
    const std::string text =
        "0." + std::to_string(sixteen(random)) + "5e" + std::to_string(exponent(random) * 20);
    const double tie = std::strtod(text.c_str(), nullptr);
    values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300)});
  }
  for (std::int64_t k = -2000; k <= 2000; ++k) values.push_back(9007199254740992.0 + double(k));
  values.insert(
      values.end(),
      {0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
       std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
       std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(), 1e308, 1e-308,
       0.1, 1e16, 1e15, 999999999999999.9, 9999999999999998.0});
  return values;
}

TEST(DifferentialNumberText, DoublesAsSnprintfWritesThem) {
  int mismatches = 0;
  for (const double value : numbersToWrite()) {
    char out[mirl::kernel::kMaxNumberText];
    const std::string written(out, mirl::kernel::writeDouble(out, value));
    const std::string expected = printfText("%.16g", value);
    if (written != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "writeDouble(" << printfText("%.17g", value) << ") wrote " << written
                    << ", snprintf " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(DifferentialNumberText, FloatsAsSnprintfWritesThem) {
  std::mt19937 random(7);
  std::vector<float> values;
  values.reserve(120'100);
  for (int i = 0; i < 100'000; ++i) values.push_back(fromBits<float>(std::uint64_t{random()}));
  std::uniform_int_distribution<int> level(0, 10000);
  for (int i = 0; i < 20'000; ++i) values.push_back(static_cast<float>(level(random)) / 100.0f);
  values.insert(values.end(),
                {0.0f, -0.0f, 0.1f, 16777216.0f, 16777217.0f, 1e7f, 9999999.0f,
                 std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()});
  int mismatches = 0;
  for (const float value : values) {
    char out[mirl::kernel::kMaxNumberText];
    const std::string written(out, mirl::kernel::writeFloat(out, value));
    const std::string expected = printfText("%.7g", static_cast<double>(value));
    if (written != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "writeFloat(" << printfText("%.9g", value) << ") wrote " << written
                    << ", snprintf " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(DifferentialNumberText, IntegersAsSnprintfWritesThem) {
  std::mt19937_64 random(11);
  std::vector<std::int64_t> values{0, -1, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max()};
  for (int i = 0; i < 50'000; ++i) {
    const auto bits = static_cast<std::int64_t>(random());
    values.push_back(bits >> (i % 64));  // every magnitude
  }
  for (const std::int64_t value : values) {
    char out[mirl::kernel::kMaxNumberText];
    const std::string written(out, mirl::kernel::writeInt64(out, value));
    char expected[32];
    std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(value));
    ASSERT_EQ(written, expected);
  }
}

// The C library's text of a Unix second, years written with at least four digits and a sign
// before year 0 (astronomical numbering: year 0 is 1 BC).
std::string gmtimeText(std::int64_t unixSeconds) {
  const auto seconds = static_cast<std::time_t>(unixSeconds);
  std::tm fields{};
  if (gmtime_r(&seconds, &fields) == nullptr) return "gmtime failed";
  const long long year = static_cast<long long>(fields.tm_year) + 1900;
  char text[64];
  std::snprintf(text, sizeof text, "%s%04lld-%02d-%02d %02d:%02d:%02d +0000", year < 0 ? "-" : "",
                year < 0 ? -year : year, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                fields.tm_min, fields.tm_sec);
  std::tm back = fields;
  if (timegm(&back) != seconds) return "timegm does not round-trip";
  return text;
}

TEST(DifferentialDateText, DatesAsGmtimeWritesThemAndTimegmReadsThemBack) {
  std::mt19937_64 random(1970);
  // From year -9999 to year 99999, whole and fractional seconds.
  std::uniform_int_distribution<std::int64_t> anySecond(-377705116800, 3093527980800);
  std::uniform_int_distribution<std::int64_t> nearNow(-4'000'000'000, 4'000'000'000);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  int mismatches = 0;
  for (int i = 0; i < 100'000; ++i) {
    const std::int64_t unix = i % 2 == 0 ? anySecond(random) : nearNow(random);
    const double part = i % 3 == 0 ? fraction(random) : 0.0;
    const double reference = static_cast<double>(unix) - kUnixToReference + part;
    // Only seconds a double holds exactly with their fraction dropped toward the past.
    if (std::floor(reference) != static_cast<double>(unix) - kUnixToReference) continue;
    char out[mirl::kernel::kMaxDateText];
    const std::string written(out, mirl::kernel::writeDate(out, mirl::Date(reference)));
    const std::string expected = gmtimeText(unix);
    if (written != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "writeDate(" << printfText("%.17g", reference) << ") wrote " << written
                    << ", gmtime " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Random series of levels and their drifts, lengths 1 to 5000.
std::vector<std::vector<double>> seriesToSum() {
  std::mt19937_64 random(6);
  std::uniform_int_distribution<std::size_t> length(1, 5000);
  std::normal_distribution<double> spread(0.0, 1.0);
  std::vector<std::vector<double>> series;
  for (int s = 0; s < 200; ++s) {
    const double centre = s % 2 == 0 ? 50.0 : 1e6;
    const double scale = s % 3 == 0 ? 1e-3 : 20.0;
    std::vector<double> x(length(random));
    for (double& value : x) value = centre + scale * spread(random);
    series.push_back(std::move(x));
  }
  return series;
}

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// How far a lies from b, in halves of b's last place; equal values (infinities too) and NaN
// against NaN are no distance.
double ulpsBetween(double a, double b) {
  if (a == b || (std::isnan(a) && std::isnan(b))) return 0.0;
  return std::fabs(a - b) /
         (std::numeric_limits<double>::denorm_min() + std::fabs(b) * kEpsilon / 2);
}

TEST(DifferentialStatistics, SumsAndMeansWithinTheOrderedSumBound) {
  for (const auto& x : seriesToSum()) {
    long double exact = 0;
    long double magnitude = 0;
    for (const double value : x) {
      exact += value;
      magnitude += std::fabs(value);
    }
    const auto n = static_cast<long double>(x.size());
    // A sum of n terms in order errs by at most (n − 1) ε Σ|x| (long double's own error is
    // far below it).
    const long double bound = (n - 1) * kEpsilon * magnitude;
    EXPECT_LE(std::fabs(mirl::kernel::vectorSum(x) - exact), bound) << x.size();
    EXPECT_LE(std::fabs(mirl::kernel::vectorMean(x) - exact / n), bound / n + kEpsilon * exact / n);
    const auto summary = mirl::kernel::summarizeNumbers(x);
    EXPECT_EQ(summary.sum, mirl::kernel::vectorSum(x));
    EXPECT_EQ(summary.count, x.size());
  }
}

TEST(DifferentialStatistics, SumOfSquaresWithinItsOnePassBound) {
  for (const auto& x : seriesToSum()) {
    const auto n = static_cast<long double>(x.size());
    long double mean = 0;
    for (const double value : x) mean += value;
    mean /= n;
    long double twoPass = 0;
    long double squares = 0;
    for (const double value : x) {
      twoPass += (value - mean) * (value - mean);
      squares += static_cast<long double>(value) * value;
    }
    // Q − S²/n in one pass loses what cancels: its error is bounded by a few n ε Q, which is
    // what the formula promises (it is not bit-exact against the exact value).
    const double result = mirl::kernel::sumSquare(x);
    EXPECT_LE(std::fabs(result - twoPass), 3 * (n + 1) * kEpsilon * squares) << x.size();
  }
}

TEST(DifferentialStatistics, CovarianceAndCorrelationWithinAFewUlpsOfTheirQuotients) {
  const auto all = seriesToSum();
  for (std::size_t s = 0; s + 1 < all.size(); s += 2) {
    const std::size_t n = std::min(all[s].size(), all[s + 1].size());
    if (n < 2) continue;
    const std::vector<double> x(all[s].begin(), all[s].begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<double> y(all[s + 1].begin(),
                                all[s + 1].begin() + static_cast<std::ptrdiff_t>(n));
    const double c = mirl::kernel::sumSquareOfXAndY(x, y);
    // C × √(1 / a²) against the plain quotient C / (n − 1), in long double.
    const long double quotient = static_cast<long double>(c) / (static_cast<long double>(n) - 1);
    EXPECT_LE(ulpsBetween(mirl::kernel::covarianceOfXAndY(x, y), static_cast<double>(quotient)), 4)
        << "covariance, n = " << n;
    const long double sxx = mirl::kernel::sumSquare(x);
    const long double syy = mirl::kernel::sumSquare(y);
    // Sums of squares that cancel below 0 make both NaN.
    const long double correlation = c / std::sqrt(sxx * syy);
    EXPECT_LE(ulpsBetween(mirl::kernel::correlationOfXAndY(x, y), static_cast<double>(correlation)),
              4)
        << "correlation, n = " << n;
  }
}

}  // namespace
