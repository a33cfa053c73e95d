/*
 * Checks sums, means, sums of squares, covariance, correlation and the R-square ratio against
 * worked numbers, floating-point edge cases and formulas recomputed step by step. The same
 * arithmetic is reached two ways: through MIRLVectorSumSquare, which takes arrays of mixed values
 * and refuses entries that are not numbers, and through the kernel functions, which take plain
 * doubles. Many expectations compare exact bits, so the order of additions and the rounding of
 * each product are part of what is fixed here, not only the approximate value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "forecasting/forecasting_support.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/forecasting/vector_statistics.hpp"
#include "support/matchers.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl_test::BitsOf;
using mirl_test::failsMentioning;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsNan;

namespace kernel = mirl::kernel;
using Doubles = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MIRLVectorSumSquare, AnswersTheWorkedExamples) {
  const Array x{1, 2, 3, 4};
  const Array y{2, 4, 6, 8};
  EXPECT_EQ(MIRLVectorSumSquare::sum(x), 10.0);
  EXPECT_EQ(MIRLVectorSumSquare::mean(x), 2.5);
  // The sum of squares is taken about the mean: 30 − 10 × 10 / 4 = 5, not the raw 30.
  EXPECT_EQ(MIRLVectorSumSquare::sumSquare(x), 5.0);
  EXPECT_EQ(MIRLVectorSumSquare::productOfXAndY(x, y), (Array{2.0, 8.0, 18.0, 32.0}));
  // The products add up to 60, and 60 − 10 × 20 / 4 = 10.
  EXPECT_EQ(MIRLVectorSumSquare::sumSquareOfXAndY(x, y), 10.0);
  EXPECT_EQ(MIRLVectorSumSquare::corellationOfXAndY(x, y), 1.0);
  // This sums to 10 and its squares to 27.5, so its sum of squares is 27.5 − 25 = 2.5. The ratio
  // puts the regression over the response: 2.5 / 5 = 0.5, and 2 when the arguments are swapped.
  const Array regression{1.5, 2, 3, 3.5};
  EXPECT_EQ(MIRLVectorSumSquare::rSquareOfResponseAndRegression(x, regression), 0.5);
  EXPECT_EQ(MIRLVectorSumSquare::rSquareOfResponseAndRegression(regression, x), 2.0);
}

// The covariance is formed as C × √(1 / (a × a)), not as the quotient C / (n − 1).
TEST(MIRLVectorSumSquare, CovarianceIsTheProductWithTheSquareRoot) {
  // Here C = 10 and a = 3. Rounding 1/9, its root and the product in turn lands one step below the
  // double nearest to 10/3.
  const double covariance = MIRLVectorSumSquare::covarianceOfXAndY({1, 2, 3, 4}, {2, 4, 6, 8});
  EXPECT_THAT(covariance, BitsOf(3.333333333333333));
  EXPECT_NE(covariance, 10.0 / 3.0);
}

TEST(MIRLVectorSumSquare, DegenerateInputsFollowFloatingPointRules) {
  const Doubles none;
  const Doubles one{7};
  EXPECT_THAT(kernel::vectorSum(none), BitsOf(0.0));
  // With n = 0 the mean is 0 / 0, and the same division makes the statistics below NaN instead of
  // raising an error.
  EXPECT_THAT(kernel::vectorMean(none), IsNan());
  EXPECT_THAT(kernel::sumSquare(none), IsNan());
  EXPECT_THAT(kernel::sumSquareOfXAndY(none, none), IsNan());
  EXPECT_THAT(kernel::covarianceOfXAndY(none, none), IsNan());
  EXPECT_THAT(kernel::correlationOfXAndY(none, none), IsNan());
  // One empty side is enough for NaN, and the two sides may differ in length.
  EXPECT_THAT(kernel::rSquareOfResponseAndRegression(none, Doubles{1, 2}), IsNan());
  EXPECT_THAT(kernel::rSquareOfResponseAndRegression(Doubles{1, 2}, none), IsNan());
  EXPECT_THAT(kernel::productOfXAndY(none, none), IsEmpty());

  // 49 − 7 × 7 / 1 = 0, so one entry has a defined sum of squares.
  EXPECT_EQ(kernel::sumSquare(one), 0.0);
  EXPECT_EQ(kernel::sumSquareOfXAndY(one, one), 0.0);
  // n − 1 = 0 makes the root infinite, and 0 × infinity is NaN. The two below it come to 0 / 0.
  EXPECT_THAT(kernel::covarianceOfXAndY(one, one), IsNan());
  EXPECT_THAT(kernel::correlationOfXAndY(one, one), IsNan());
  EXPECT_THAT(kernel::rSquareOfResponseAndRegression(one, one), IsNan());

  const Doubles withNaN{1, kNaN, 3};
  EXPECT_THAT(kernel::vectorSum(withNaN), IsNan());
  EXPECT_THAT(kernel::sumSquare(withNaN), IsNan());
  // A NaN spoils only its own product, while one in either input spoils a whole sum.
  EXPECT_THAT(kernel::productOfXAndY(withNaN, Doubles{2, 2, 2}), ElementsAre(2.0, IsNan(), 6.0));
  EXPECT_THAT(kernel::correlationOfXAndY(Doubles{1, 2, 3}, withNaN), IsNan());
}

// Only the first n entries of a longer y enter the products; all of y enters its sum and its
// sum of squares.
TEST(MIRLVectorSumSquare, ALongerYEntersItsOwnSumsWhole) {
  const Doubles x{1, 2, 3, 4};
  const Doubles y{2, 4, 6, 8, 10};
  EXPECT_THAT(kernel::productOfXAndY(x, y), ElementsAre(2, 8, 18, 32));
  // 60 − 75 = −15: the sum of y counts the fifth entry, but the divisor is the length of x.
  EXPECT_EQ(kernel::sumSquareOfXAndY(x, y), 60.0 - (10.0 * 30.0) / 4.0);
  // y is divided by its own length, 5: 220 − 180 = 40.
  const double syy = (4.0 + 16 + 36 + 64 + 100) - (30.0 * 30.0) / 5.0;
  EXPECT_EQ(kernel::correlationOfXAndY(x, y), (60.0 - (10.0 * 30.0) / 4.0) / std::sqrt(5.0 * syy));
}

TEST(MIRLVectorSumSquare, RefusesAShorterY) {
  const Doubles x{1, 2, 3};
  const Doubles y{1, 2};
  const std::function<void()> operations[] = {
      [&] { kernel::productOfXAndY(x, y); },
      [&] { kernel::sumSquareOfXAndY(x, y); },
      [&] { kernel::covarianceOfXAndY(x, y); },
      [&] { kernel::correlationOfXAndY(x, y); },
      [&] {
        // The last operation enters through the class, so the length check must give the same
        // message on both routes.
        MIRLVectorSumSquare::corellationOfXAndY({1, 2, 3}, {1, 2});
      },
  };
  for (const auto& operation : operations) {
    EXPECT_THAT(operation,
                failsMentioning<mirl::InvalidArgument>("y holds 2 entries, fewer than the 3 of x"));
  }
}

TEST(MIRLVectorSumSquare, RefusesEntriesThatAreNotNumbers) {
  EXPECT_THAT(
      [] {
        // Positions count from 0, and text is refused even when it spells a number.
        MIRLVectorSumSquare::sum({1, "2"});
      },
      failsMentioning<mirl::InvalidArgument>("x entry at position 1 is text, not a number"));
  EXPECT_THAT(
      [] {
        MIRLVectorSumSquare::covarianceOfXAndY({1, 2}, {1, mirl::Value::null()});
      },
      failsMentioning<mirl::InvalidArgument>("y entry at position 1 is null"));
  EXPECT_THAT(
      [] {
        // The message calls this argument regression, not y, and a date is not read as the number
        // it holds.
        MIRLVectorSumSquare::rSquareOfResponseAndRegression({1, 2}, {mirl::Date(0.0), 1});
      },
      failsMentioning<mirl::InvalidArgument>("regression entry at position 0 is date"));
}

// x (1, 1 + 2^-30) and y (−1, 1 + 2^-30): the rounded product leaves Sxy = 2^-29, which a fused
// multiply-add would make 2^-29 + 2^-60 and so the result 2^-30 + 2^-61.
TEST(MIRLVectorSumSquare, ProductsAreRoundedBeforeTheyAreAdded) {
  const double wide = 1.0 + std::ldexp(1.0, -30);
  const Doubles x{1.0, wide};
  const Doubles y{-1.0, wide};
  // The sums are 2 + 2^-30 and 2^-30, so the term taken off 2^-29 is 2^-30 + 2^-61.
  EXPECT_THAT(kernel::sumSquareOfXAndY(x, y), BitsOf(std::ldexp(1.0, -30) - std::ldexp(1.0, -61)));
}

// The fused passes have the bits of the formulas computed one sum at a time.
TEST(MIRLVectorSumSquare, EachStatisticHasTheBitsOfItsFormula) {
  std::mt19937_64 random(11);
  // y is three entries longer, so the rule for a longer y is checked on long input too. Both
  // lengths are odd, so steps of two, four or eight leave a remainder.
  const Doubles x = mirl_test::randomSeries(random, 5001);
  const Doubles y = mirl_test::randomSeries(random, 5003);
  // Adds strictly from left to right; another order could round differently and change the last
  // bits.
  const auto sum = [](std::span<const double> values) {
    double total = 0.0;
    for (const double v : values) total += v;
    return total;
  };
  // Products are stored before they are added, which keeps multiplication and addition as two
  // rounded steps. The divisor is the length of the series passed in, 5003 for y.
  const auto squares = [&](std::span<const double> values) {
    Doubles products;
    for (const double v : values) products.push_back(v * v);
    return sum(products) - (sum(values) * sum(values)) / static_cast<double>(values.size());
  };
  const Doubles products = kernel::productOfXAndY(x, y);
  ASSERT_EQ(products.size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_THAT(products[i], BitsOf(x[i] * y[i])) << i;
  const double n = static_cast<double>(x.size());
  // The kernel's products can serve here because the loop above has just matched each one to x[i]
  // * y[i].
  const double c = sum(kernel::productOfXAndY(x, y)) - (sum(x) * sum(y)) / n;
  EXPECT_THAT(kernel::vectorMean(x), BitsOf(sum(x) / n));
  EXPECT_THAT(kernel::sumSquare(x), BitsOf(squares(x)));
  EXPECT_THAT(kernel::sumSquareOfXAndY(x, y), BitsOf(c));
  EXPECT_THAT(kernel::covarianceOfXAndY(x, y),
              BitsOf(c * std::sqrt(1.0 / ((n - 1.0) * (n - 1.0)))));
  EXPECT_THAT(kernel::correlationOfXAndY(x, y), BitsOf(c / std::sqrt(squares(x) * squares(y))));
  EXPECT_THAT(kernel::rSquareOfResponseAndRegression(x, y), BitsOf(squares(y) / squares(x)));
}

}  // namespace
