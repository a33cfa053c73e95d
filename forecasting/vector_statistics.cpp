/*
 * Computes sums, means, covariance, correlation and a ratio of variations over arrays of doubles.
 * The two-column statistics rest on running totals gathered in one pass, from which the centred
 * sums follow without a second pass to subtract the mean. The array methods at the end only
 * convert their arguments with readNumbers and call the kernel of the same purpose. Empty input is
 * not refused: divisions by a count of zero then yield NaN.
 */
#include "mirl/forecasting/vector_statistics.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "core/internal/huge_pages.hpp"
#include "mirl/core/failure.hpp"
#include "forecasting/internal/numbers.hpp"

namespace mirl::kernel {
namespace {

// The loops index y by positions of x, so a shorter y would be read past its end; a longer one is
// accepted.
void requireYAsLongAsX(std::span<const double> x, std::span<const double> y) {
  if (y.size() < x.size()) {
    throw mirl::InvalidArgument("y holds " + std::to_string(y.size()) +
                                " entries, fewer than the " + std::to_string(x.size()) + " of x");
  }
}

double count(std::span<const double> x) noexcept { return static_cast<double>(x.size()); }

// The running totals of one pass over x and y: Sx, Sy and Sxy always, Qx and Qy (the sums of
// squares) for the correlation. Each total adds its terms in array order, so it has the very bits
// of a separate pass; y's tail past x enters Sy and Qy only.
struct Totals {
  double sx = 0.0;
  double sy = 0.0;
  double sxy = 0.0;
  double qx = 0.0;
  double qy = 0.0;
};

// WithSquares is settled at compile time, so the covariance path carries no work for the squares
// only the correlation needs.
template <bool WithSquares>
Totals totalsOf(std::span<const double> x, std::span<const double> y) {
  requireYAsLongAsX(x, y);
  Totals t;
  for (std::size_t i = 0; i < x.size(); ++i) {
    t.sxy += x[i] * y[i];
    t.sx += x[i];
    t.sy += y[i];
    if constexpr (WithSquares) {
      t.qx += x[i] * x[i];
      t.qy += y[i] * y[i];
    }
  }
  for (std::size_t i = x.size(); i < y.size(); ++i) {
    t.sy += y[i];
    if constexpr (WithSquares) t.qy += y[i] * y[i];
  }
  return t;
}

// The sum of squared distances from the mean, from totals alone: 1, 2, 3 give 14 − 6 · 6 / 3 = 2.
double centred(double squares, double sum, double n) noexcept { return squares - (sum * sum) / n; }

// The same for products: x = 1, 2, 3 and y = 2, 4, 6 give 28 − 6 · 12 / 3 = 4.
double crossCentred(const Totals& t, double n) noexcept { return t.sxy - (t.sx * t.sy) / n; }

}  // namespace

double vectorSum(std::span<const double> x) noexcept {
  double sum = 0.0;
  for (const double value : x) sum += value;
  return sum;
}

double vectorMean(std::span<const double> x) noexcept { return vectorSum(x) / count(x); }

// The result is as long as x; further entries of y are ignored.
std::vector<double> productOfXAndY(std::span<const double> x, std::span<const double> y) {
  requireYAsLongAsX(x, y);
  return mirl::detail::filledInChunks(x.size(), [&](std::span<double> chunk, std::size_t first) {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = x[first + i] * y[first + i];
  });
}

double sumSquare(std::span<const double> x) noexcept {
  double squares = 0.0;
  double sum = 0.0;
  for (const double value : x) {
    squares += value * value;
    sum += value;
  }
  return centred(squares, sum, count(x));
}

double sumSquareOfXAndY(std::span<const double> x, std::span<const double> y) {
  return crossCentred(totalsOf<false>(x, y), count(x));
}

// The square root works out to 1 / |n − 1|: for three pairs with a centred product sum of 4, it is
// 0.5 and the covariance 2. A single finite pair gives 0 times infinity, which is NaN.
double covarianceOfXAndY(std::span<const double> x, std::span<const double> y) {
  const double a = count(x) - 1.0;
  return sumSquareOfXAndY(x, y) * std::sqrt(1.0 / (a * a));
}

double correlationOfXAndY(std::span<const double> x, std::span<const double> y) {
  const Totals t = totalsOf<true>(x, y);
  const double c = crossCentred(t, count(x));
  const double sxx = centred(t.qx, t.sx, count(x));
  // Divides by y's own count, because Sy and Qy cover the whole of y.
  const double syy = centred(t.qy, t.sy, count(y));
  // With x = 1, 2, 3 and y = 2, 4, 6 this is 4 / √(2 · 8) = 1. A column of zeros makes the divisor
  // 0 and the result NaN.
  return c / std::sqrt(sxx * syy);
}

// Each column is centred on its own mean and the lengths are not compared. Response 1, 2, 3 and
// regression 1.5, 2, 2.5 give 0.5 / 2 = 0.25.
double rSquareOfResponseAndRegression(std::span<const double> response,
                                      std::span<const double> regression) noexcept {
  return sumSquare(regression) / sumSquare(response);
}

}  // namespace mirl::kernel

namespace {

using mirl::forecasting::detail::readNumbers;

}  // namespace

double MIRLVectorSumSquare::sum(const mirl::Array& x) {
  return mirl::kernel::vectorSum(readNumbers(x, "x"));
}

double MIRLVectorSumSquare::mean(const mirl::Array& x) {
  return mirl::kernel::vectorMean(readNumbers(x, "x"));
}

mirl::Array MIRLVectorSumSquare::productOfXAndY(const mirl::Array& x, const mirl::Array& y) {
  return mirl::forecasting::detail::doubleNumbers(
      mirl::kernel::productOfXAndY(readNumbers(x, "x"), readNumbers(y, "y")));
}

double MIRLVectorSumSquare::sumSquare(const mirl::Array& x) {
  return mirl::kernel::sumSquare(readNumbers(x, "x"));
}

// Both arrays are converted before their lengths are compared, so an entry that is not a number is
// reported ahead of a y that is too short. If both hold one, C++ leaves open which array is named.
double MIRLVectorSumSquare::sumSquareOfXAndY(const mirl::Array& x, const mirl::Array& y) {
  return mirl::kernel::sumSquareOfXAndY(readNumbers(x, "x"), readNumbers(y, "y"));
}

double MIRLVectorSumSquare::covarianceOfXAndY(const mirl::Array& x, const mirl::Array& y) {
  return mirl::kernel::covarianceOfXAndY(readNumbers(x, "x"), readNumbers(y, "y"));
}

double MIRLVectorSumSquare::corellationOfXAndY(const mirl::Array& x, const mirl::Array& y) {
  return mirl::kernel::correlationOfXAndY(readNumbers(x, "x"), readNumbers(y, "y"));
}

double MIRLVectorSumSquare::rSquareOfResponseAndRegression(const mirl::Array& response,
                                                           const mirl::Array& regression) {
  return mirl::kernel::rSquareOfResponseAndRegression(readNumbers(response, "response"),
                                                      readNumbers(regression, "regression"));
}
