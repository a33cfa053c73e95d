/*
 * Checks the weighted sums behind the vector model, on the plain-vector kernels and on the model
 * object that wraps a filter. A forecast is the sum of the filter times a window of the series,
 * with the first coefficient on the newest entry. predictAll covers all windows at once and must
 * agree bit for bit with predictSingleForOffset, which computes one, so rounding, signs of zero
 * and NaN are tested closely as well as the plain results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "forecasting/forecasting_support.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/forecasting/vector_model.hpp"
#include "support/matchers.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl_test::BitsOf;
using mirl_test::failsMentioning;
using mirl_test::failsWithNotEnoughData;
using mirl_test::sameBits;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsNan;

namespace kernel = mirl::kernel;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class MIRLVectorModelTest : public testing::Test {
 protected:
  const std::vector<double> filter_{0.5, 0.25, 0.25};
  const std::vector<double> series_{10, 20, 30, 40};
};

TEST_F(MIRLVectorModelTest, ForecastsTheWorkedExample) {
  EXPECT_EQ(kernel::predictSingle(filter_, series_), 32.5);
  EXPECT_EQ(kernel::predictSingleForOffset(filter_, series_, -1), 22.5);
  EXPECT_THAT(kernel::predictAll(filter_, series_), ElementsAre(22.5, 32.5));

  const auto model = MIRLVectorModel::modelWithFilter(Array{0.5, 0.25, 0.25});
  const Array series{10, 20, 30, 40};
  EXPECT_EQ(model->predictSingle(series), 32.5);
  EXPECT_EQ(model->predictSingleForOffset(series, -1), 22.5);
  EXPECT_EQ(model->predictAll(series), (Array{22.5, 32.5}));
}

// Coefficient i weights the entry i steps before the end of the window, so {1} returns the series
// itself and {0, 1} picks 30, the last entry but one.
TEST_F(MIRLVectorModelTest, SimpleFiltersPickEntries) {
  EXPECT_EQ(kernel::predictSingle(std::vector<double>{1}, series_), 40);
  EXPECT_EQ(kernel::predictAll(std::vector<double>{1}, series_), series_);
  EXPECT_EQ(kernel::predictSingle(std::vector<double>{0, 1}, series_), 30);

  // The shell answers double numbers, whatever kinds the series holds.
  const Array forecasts = MIRLVectorModel::initWithFilter(Array{1})->predictAll(Array{7, 8.5f});
  ASSERT_EQ(forecasts.size(), 2U);
  EXPECT_TRUE(forecasts[0].number().isDouble());
  EXPECT_EQ(forecasts, (Array{7.0, 8.5}));
}

// A series of n entries has n − k + 1 windows: one when n = k and none when n is smaller. Having
// none is an empty result for predictAll but a failure for predictSingle.
TEST_F(MIRLVectorModelTest, SeriesAsLongAsTheFilterOrShorter) {
  const std::vector<double> exact{10, 20, 30};
  EXPECT_THAT(kernel::predictAll(filter_, exact),
              ElementsAre(kernel::predictSingle(filter_, exact)));

  const std::vector<double> shorter{10, 20};
  EXPECT_THAT([&] { kernel::predictSingle(filter_, shorter); }, failsWithNotEnoughData());
  EXPECT_THAT(kernel::predictAll(filter_, shorter), IsEmpty());
  EXPECT_THAT(kernel::predictAll(filter_, std::vector<double>{}), IsEmpty());
  EXPECT_THAT([&] { kernel::predictSingle(filter_, std::vector<double>{}); },
              failsWithNotEnoughData());
}

// Valid offsets run from −(n − k) to 0. At −3 the window is the first three entries, giving 1.5 +
// 0.5 + 0.25 = 2.25; −4 would start before the series and 1 would end after it. The extreme 64-bit
// offsets must be refused too, so the range check must not wrap around.
TEST_F(MIRLVectorModelTest, OffsetsMoveTheEndOfTheWindow) {
  const std::vector<double> series{1, 2, 3, 4, 5, 6};  // n − k = 3
  EXPECT_EQ(kernel::predictSingleForOffset(filter_, series, 0),
            kernel::predictSingle(filter_, series));
  EXPECT_EQ(kernel::predictSingleForOffset(filter_, series, -3), 0.5 * 3 + 0.25 * 2 + 0.25 * 1);
  for (const std::int64_t offset : {std::int64_t{-4}, std::int64_t{-6}, std::int64_t{-7},
                                    std::numeric_limits<std::int64_t>::min(), std::int64_t{1},
                                    std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(offset);
    EXPECT_THAT([&] { kernel::predictSingleForOffset(filter_, series, offset); },
                failsWithNotEnoughData());
  }
}

// With k = 0 a window is an empty sum, 0.0, and the offsets tried here are accepted although they
// lie outside the series. The count n − k + 1 still holds: five forecasts for four entries, one
// for an empty series.
TEST_F(MIRLVectorModelTest, EmptyFilterForecastsZero) {
  const std::vector<double> none;
  EXPECT_EQ(kernel::predictSingle(none, none), 0.0);
  EXPECT_EQ(kernel::predictSingle(none, series_), 0.0);
  for (const std::int64_t offset : {std::int64_t{5}, std::int64_t{-100}}) {
    EXPECT_EQ(kernel::predictSingleForOffset(none, series_, offset), 0.0);
  }
  EXPECT_THAT(kernel::predictAll(none, series_), ElementsAre(0.0, 0.0, 0.0, 0.0, 0.0));
  EXPECT_THAT(kernel::predictAll(none, none), ElementsAre(0.0));
}

TEST_F(MIRLVectorModelTest, NaNSpoilsOnlyTheWindowsHoldingIt) {
  EXPECT_THAT(kernel::predictSingle(filter_, std::vector<double>{10, kNaN, 30, 40}), IsNan());
  EXPECT_EQ(kernel::predictSingle(filter_, std::vector<double>{kNaN, 20, 30, 40}), 32.5);
  // Window j covers entries j to j + 2, so the NaN at index 4 lies in windows 2, 3 and 4, while
  // window 5 starts just after it.
  const std::vector<double> forecasts =
      kernel::predictAll(filter_, std::vector<double>{10, 20, 30, 40, kNaN, 60, 70, 80});
  ASSERT_EQ(forecasts.size(), 6U);
  EXPECT_FALSE(std::isnan(forecasts[0]));
  EXPECT_FALSE(std::isnan(forecasts[1]));
  EXPECT_THAT(forecasts[2], IsNan());
  EXPECT_THAT(forecasts[3], IsNan());
  EXPECT_THAT(forecasts[4], IsNan());
  EXPECT_EQ(forecasts[5], 0.5 * 80 + 0.25 * 70 + 0.25 * 60);
  // An infinite value times a zero coefficient is NaN.
  EXPECT_THAT(
      kernel::predictSingle(std::vector<double>{1, 0},
                            std::vector<double>{std::numeric_limits<double>::infinity(), 1}),
      IsNan());
}

// Each sum starts at +0.0, so a window of negative zeros forecasts +0.0, as one window at a time
// and across many windows.
TEST_F(MIRLVectorModelTest, SumsStartAtPositiveZero) {
  const std::vector<double> negativeZeros(100, -0.0);
  const std::vector<double> one{1.0};
  // The sign bit is tested because 0.0 == −0.0 holds, so an ordinary comparison would let a wrong
  // sign pass.
  EXPECT_FALSE(std::signbit(kernel::predictSingle(one, negativeZeros)));
  for (const double forecast : kernel::predictAll(one, negativeZeros)) {
    EXPECT_FALSE(std::signbit(forecast));
  }
}

// (1 + 2^-30)² is not a double: rounded before it is added to −1 it leaves 2^-29, while a fused
// multiply-add would keep 2^-29 + 2^-60.
TEST_F(MIRLVectorModelTest, ProductsAreRoundedBeforeTheyAreAdded) {
  // The square is 1 + 2^-29 + 2^-60, and doubles just above 1 are 2^-52 apart, so rounding drops
  // the last term.
  const double wide = 1.0 + std::ldexp(1.0, -30);
  const std::vector<double> filter{1.0, wide};
  const double expected = std::ldexp(1.0, -29);
  EXPECT_THAT(kernel::predictSingle(filter, std::vector<double>{wide, -1.0}), BitsOf(expected));

  std::vector<double> series;
  // Even windows end in −1 and repeat the sum above. Odd windows end in wide and compute wide −
  // wide, which is exactly +0.0.
  for (int i = 0; i < 200; ++i) series.push_back(i % 2 == 0 ? wide : -1.0);
  const std::vector<double> forecasts = kernel::predictAll(filter, series);
  ASSERT_EQ(forecasts.size(), 199U);
  for (std::size_t j = 0; j < forecasts.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_THAT(forecasts[j], BitsOf(j % 2 == 0 ? expected : 0.0));
  }
}

// Every forecast of predictAll against predictSingleForOffset for its window, on every
// instruction set this machine offers: lengths around the vector blocks, NaN entries included.
TEST_F(MIRLVectorModelTest, EveryWindowMatchesItsSingleForecastOnEveryTarget) {
  std::mt19937_64 random(20261222);
  struct Case {
    std::size_t k;
    std::size_t n;
  };
  std::vector<Case> cases;
  for (std::size_t k = 1; k <= 18; ++k) {
    // Starting at n = k − 2 includes series too short for a window, where predictAll and
    // predictAllCount must both come to 0.
    for (std::size_t n = k > 2 ? k - 2 : 0; n <= k + 140; n += 3) cases.push_back({k, n});
  }
  cases.push_back({96, 96});
  cases.push_back({96, 1000});
  cases.push_back({3, 10007});
  std::vector<std::pair<std::vector<double>, std::vector<double>>> inputs;
  for (const Case& c : cases) {
    inputs.emplace_back(mirl_test::randomSeries(random, c.k, 0.01),
                        mirl_test::randomSeries(random, c.n, 0.02));
  }

  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (const auto& [filter, series] : inputs) {
      const std::vector<double> forecasts = kernel::predictAll(filter, series);
      ASSERT_EQ(forecasts.size(), kernel::predictAllCount(series.size(), filter.size()));
      const auto m = static_cast<std::int64_t>(forecasts.size());
      for (std::int64_t j = 0; j < m; ++j) {
        // Window m − 1 is the newest and has offset 0; window 0 has offset −(m − 1). Both j and m
        // are signed so that the difference can go negative.
        const double single = kernel::predictSingleForOffset(filter, series, j - (m - 1));
        if (!sameBits(forecasts[static_cast<std::size_t>(j)], single)) {
          ADD_FAILURE() << "k " << filter.size() << " n " << series.size() << " window " << j
                        << ": " << forecasts[static_cast<std::size_t>(j)] << " against " << single;
          break;
        }
      }
    }
  }
  // Zero lifts the restriction to one target, so later tests in this process choose theirs
  // normally.
  hwy::SetSupportedTargetsForTest(0);
}

// A model is immutable: threads forecasting with one model at once, the first run-time choice of
// instruction set included, all get the single-threaded results.
TEST_F(MIRLVectorModelTest, OneModelServesManyThreadsAtOnce) {
  std::mt19937_64 random(3);
  const auto model = MIRLVectorModel::modelWithFilter(mirl_test::randomSeries(random, 16));
  const std::vector<double> series = mirl_test::randomSeries(random, 20000, 0.01);
  // Sized before the threads start, since each one writes to its own element through a reference
  // that a growing vector could invalidate.
  std::vector<std::vector<double>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] { result = model->predictAll(std::span<const double>(series)); });
  }
  for (auto& thread : threads) thread.join();
  // Runs after the join, so this test makes no forecast of its own before the threads do.
  const std::vector<double> expected = model->predictAll(std::span<const double>(series));
  for (const auto& result : results) {
    ASSERT_EQ(result.size(), expected.size());
    for (std::size_t j = 0; j < result.size(); ++j) {
      ASSERT_TRUE(sameBits(result[j], expected[j])) << j;
    }
  }
}

// The buffer must have exactly as many places as there are windows; three places for two forecasts
// are refused as well.
TEST_F(MIRLVectorModelTest, ForecastsIntoACallersBuffer) {
  std::vector<double> forecasts(2);
  kernel::predictAll(filter_, series_, forecasts);
  EXPECT_THAT(forecasts, ElementsAre(22.5, 32.5));

  std::vector<double> wrong(3);
  EXPECT_THAT([&] { kernel::predictAll(filter_, series_, wrong); },
              failsMentioning<mirl::InvalidArgument>("needs a buffer of 2 forecasts"));
  // The last two entries are the right size for two forecasts, so only the overlap can be the
  // reason for refusal. The series must be unchanged afterwards, which means the check has to come
  // before the first write.
  std::vector<double> inPlace{10, 20, 30, 40};
  EXPECT_THAT([&] { kernel::predictAll(filter_, inPlace, std::span(inPlace).subspan(2)); },
              failsMentioning<mirl::InvalidArgument>("overlaps"));
  EXPECT_THAT(inPlace, ElementsAre(10, 20, 30, 40));
}

TEST_F(MIRLVectorModelTest, RefusesEntriesThatAreNotNumbers) {
  EXPECT_THAT(
      [] {
        MIRLVectorModel::initWithFilter(Array{0.5, "half"});
      },
      failsMentioning<mirl::InvalidArgument>("filter entry at position 1 is text, not a number"));
  const auto model = MIRLVectorModel::initWithFilter(Array{1});
  const Array withNull{1, 2, mirl::Value::null()};
  const Array withDate{mirl::Date(900.0), 2};
  EXPECT_THAT(
      [&] { model->predictSingle(withNull); },
      failsMentioning<mirl::InvalidArgument>("series entry at position 2 is null, not a number"));
  EXPECT_THAT([&] { model->predictAll(withDate); },
              failsMentioning<mirl::InvalidArgument>("series entry at position 0 is date"));
  EXPECT_THAT([&] { model->predictSingleForOffset(withDate, -1); },
              failsMentioning<mirl::InvalidArgument>("series entry at position 0 is date"));
}

// The model keeps the filter in the kinds it was given, so the 1 stays an integer, while
// filterValues holds the same coefficients as doubles. A model built from doubles must behave like
// one built from an Array. predictSequenceForTimes answers an empty result even when given values
// and a date.
TEST_F(MIRLVectorModelTest, KeepsItsFilterAndAnswersNoSequence) {
  const Array filter{1, 0.5f, 0.25};
  const auto model = MIRLVectorModel::initWithFilter(filter);
  EXPECT_EQ(model->filter(), filter);
  EXPECT_TRUE(model->filter()[0].number().isInt64());
  EXPECT_THAT(model->filterValues(), ElementsAre(1.0, 0.5, 0.25));
  EXPECT_THAT(model->predictSequenceForTimes(Array{1, 2}, Array{mirl::Date(0.0)}), IsEmpty());

  const auto fromDoubles = MIRLVectorModel::modelWithFilter(filter_);
  EXPECT_EQ(fromDoubles->filter(), (Array{0.5, 0.25, 0.25}));
  EXPECT_EQ(fromDoubles->predictSingle(series_), 32.5);
  EXPECT_EQ(fromDoubles->predictAll(series_), kernel::predictAll(filter_, series_));
}

}  // namespace
