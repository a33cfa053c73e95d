/*
 * Checks how sparse filters are expanded into dense ones and how a series is cut into lagged
 * vectors, through the Array-based classes and through the kernels on plain vectors. A dense
 * filter holds each coefficient at the index its offset gives, with zeros between; lagged vectors
 * are equally long slices of one series. One test ties both to the vector model: lagged vectors
 * weighted by a filter must reproduce predictAll bit for bit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "forecasting/forecasting_support.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/index_set.hpp"
#include "mirl/forecasting/filter_kernels.hpp"
#include "mirl/forecasting/vector_model.hpp"
#include "support/matchers.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::IndexSet;
using mirl::Value;
using mirl_test::failsMentioning;
using testing::ElementsAre;
using testing::IsEmpty;

namespace kernel = mirl::kernel;
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

TEST(MIRLFilterKernelGenerator, SpreadsCoefficientsOverTheirOffsets) {
  const struct {
    IndexSet offsets;
    Array coefficients;
    Array expected;
  } cases[] = {
      {{0, 2, 5}, {1.5, 2.5, 3.5}, {1.5, 0.0, 2.5, 0.0, 0.0, 3.5}},
      {{3}, {7}, {0.0, 0.0, 0.0, 7.0}},
      {{0}, {4.25}, {4.25}},
      {{}, {}, {}},
      {{}, {1, 2, 3}, {}},  // the coefficients are not looked at
      {{}, {"not", "read"}, {}},
      {{5, 1}, {10, 50}, {0.0, 10.0, 0.0, 0.0, 0.0, 50.0}},  // paired in ascending order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.coefficients));
    const Array dense =
        MIRLFilterKernelGenerator::createDenseFilterFromSparseFilterWithOffsetsAndCoefficients(
            c.offsets, c.coefficients);
    EXPECT_EQ(dense, c.expected);
    for (const Value& entry : dense) EXPECT_TRUE(entry.number().isDouble());
  }
}

// Counts must match, coefficients must be numbers and the dense length must fit a vector. The raw
// kernel also has to check the order, since a plain vector, unlike an IndexSet, can repeat or
// reverse offsets.
TEST(MIRLFilterKernelGenerator, RefusesSparseFiltersItCannotExpand) {
  EXPECT_THAT(
      [] {
        MIRLFilterKernelGenerator::createDenseFilterFromSparseFilterWithOffsetsAndCoefficients(
            {0, 2}, {1.0});
      },
      failsMentioning<mirl::InvalidArgument>(
          "a sparse filter of 2 offsets needs as many coefficients, not 1"));
  EXPECT_THAT(
      [] {
        // There are 2^40 offsets against one coefficient, so the mismatch has to be found from the
        // counts, before anything of that size is allocated.
        MIRLFilterKernelGenerator::createDenseFilterFromSparseFilterWithOffsetsAndCoefficients(
            IndexSet::range(0, std::uint64_t{1} << 40), {1.0});
      },
      failsMentioning<mirl::InvalidArgument>("1099511627776 offsets"));
  EXPECT_THAT(
      [] {
        MIRLFilterKernelGenerator::createDenseFilterFromSparseFilterWithOffsetsAndCoefficients(
            {1, 4}, {1.0, Value::null()});
      },
      failsMentioning<mirl::InvalidArgument>("coefficient entry at position 1 is null"));
  EXPECT_THAT(
      [] {
        // The counts match here, so the refusal comes from the length: offset 2^64 − 1 needs 2^64
        // entries, and computing that in 64 bits would wrap to 0.
        MIRLFilterKernelGenerator::createDenseFilterFromSparseFilterWithOffsetsAndCoefficients(
            {kLargest}, {1.0});
      },
      failsMentioning<mirl::InvalidArgument>("more coefficients than a vector can hold"));

  const std::vector<double> coefficients{1, 2};
  EXPECT_THAT(
      [&] {
        kernel::denseFilterFromSparseFilter(std::vector<std::uint64_t>{3, 3}, coefficients);
      },
      failsMentioning<mirl::InvalidArgument>("must ascend strictly"));
  EXPECT_THAT(
      [&] {
        kernel::denseFilterFromSparseFilter(std::vector<std::uint64_t>{4, 1}, coefficients);
      },
      failsMentioning<mirl::InvalidArgument>("offset 1 at position 1 follows 4"));
}

class MIRLLagExtractorTest : public testing::Test {
 protected:
  Array extract(const Array& lags) const {
    return MIRLLagExtractor::extractLaggedVectorsFromForLags(series_, lags);
  }
  const Array series_{"x0", "x1", "x2", "x3", "x4", "x5"};
};

// With n entries and largest lag L, the vectors have n − L entries and the one for lag l starts at
// L − l. For n = 6 and lags 0, 1, 3 the length is 3 and the starts are 3, 2, 0. Results follow the
// order of the lags, repeats included.
TEST_F(MIRLLagExtractorTest, CutsTheSeriesToOneCommonLength) {
  const struct {
    Array lags;
    std::vector<Array> expected;
  } cases[] = {
      {{0, 1, 3}, {{"x3", "x4", "x5"}, {"x2", "x3", "x4"}, {"x0", "x1", "x2"}}},
      {{3, 0}, {{"x0", "x1", "x2"}, {"x3", "x4", "x5"}}},
      {{1, 1}, {{"x0", "x1", "x2", "x3", "x4"}, {"x0", "x1", "x2", "x3", "x4"}}},
      {{0}, {{"x0", "x1", "x2", "x3", "x4", "x5"}}},
      {{6, 0}, {{}, {}}},
      {{}, {}},
      // Whole numbers of every kind are lags; 2^64 − 2^11 is the largest double below 2^64.
      {{2.0, 1.0f, std::int64_t{0}},
       {{"x0", "x1", "x2", "x3"}, {"x1", "x2", "x3", "x4"}, {"x2", "x3", "x4", "x5"}}},
      {{1.8446744073709549568e19, 0}, {{}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lags));
    const Array vectors = extract(c.lags);
    ASSERT_EQ(vectors.size(), c.expected.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) EXPECT_EQ(vectors[i].array(), c.expected[i]);
  }
}

TEST_F(MIRLLagExtractorTest, ShortSeriesGiveEmptyVectors) {
  const Array two{1, 2};
  const Array one = MIRLLagExtractor::extractLaggedVectorsFromForLags(two, {2});
  ASSERT_EQ(one.size(), 1U);
  EXPECT_THAT(one[0].array(), IsEmpty());
  const Array fromEmpty = MIRLLagExtractor::extractLaggedVectorsFromForLags({}, {0});
  ASSERT_EQ(fromEmpty.size(), 1U);
  EXPECT_THAT(fromEmpty[0].array(), IsEmpty());
}

// Compares pointers, not contents: the nested array in the result must be the same object as in
// the series, not a deep copy.
TEST_F(MIRLLagExtractorTest, VectorsShareTheSeriesValues) {
  const Value inner = Array{1, 2};
  const Array vectors = MIRLLagExtractor::extractLaggedVectorsFromForLags({inner, 5}, {1});
  EXPECT_EQ(vectors[0].array()[0].arrayPointer(), inner.arrayPointer());
}

// The bad lag stands second, after a valid 0, so the message must name position 1. The sign is
// judged before wholeness, as −0.5 is reported as negative, and 2^64 is the first double that is
// too large.
TEST_F(MIRLLagExtractorTest, RefusesLagsThatAreNotUnsignedWholeNumbers) {
  const struct {
    Value lag;
    std::string reason;
  } cases[] = {
      {-1, "lag at position 1 is negative"},
      {-0.5, "lag at position 1 is negative"},
      {1.5, "lag at position 1 is not a whole number"},
      {2.5f, "lag at position 1 is not a whole number"},
      {std::numeric_limits<double>::quiet_NaN(), "lag at position 1 is NaN"},
      {std::numeric_limits<double>::infinity(), "lag at position 1 is too large"},
      {1.8446744073709551616e19, "lag at position 1 is too large"},
      {"2", "lag at position 1 is text"},
      {Value::null(), "lag at position 1 is null"},
      {mirl::Date(1.0), "lag at position 1 is date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_THAT(
        [&] {
          extract({0, c.lag});
        },
        failsMentioning<mirl::InvalidArgument>(c.reason +
                                               "; lags are whole numbers from 0 to 2^64 - 1"));
  }
}

// Weighting the lagged vectors of lags 0 … k − 1 by a dense filter gives predictAll exactly.
TEST(MIRLLagKernels, LaggedVectorsWeightedByAFilterArePredictAll) {
  std::mt19937_64 random(7);
  for (const std::size_t k : {1U, 2U, 5U, 17U}) {
    const std::vector<double> filter = mirl_test::randomSeries(random, k);
    const std::vector<double> series = mirl_test::randomSeries(random, 300, 0.01);
    std::vector<std::uint64_t> lags(k);
    for (std::size_t i = 0; i < k; ++i) lags[i] = i;
    const auto vectors = kernel::extractLaggedVectors(series, lags);
    const std::vector<double> forecasts = kernel::predictAll(filter, series);
    ASSERT_EQ(vectors[0].size(), forecasts.size());
    for (std::size_t t = 0; t < forecasts.size(); ++t) {
      double sum = 0.0;
      // Entry t of vector i is series[k − 1 − i + t], the value i steps before the end of window
      // t. Adding from i = 0 upwards onto 0.0 matters, because another order of additions could
      // round differently and change the last bits.
      for (std::size_t i = 0; i < k; ++i) sum += filter[i] * vectors[i][t];
      ASSERT_TRUE(mirl_test::sameBits(sum, forecasts[t])) << "k " << k << " t " << t;
    }
  }
}

TEST(MIRLLagKernels, SlicesStartAtTheLargestLagLessTheirOwn) {
  // The huge lag leaves length 0 and all starts at 0, so no start points beyond the six entries.
  // Without it the length is 6 − 3 = 3.
  const kernel::LaggedSlices slices =
      kernel::laggedSlices(6, std::vector<std::uint64_t>{0, 1, 3, kLargest - 1});
  EXPECT_EQ(slices.length, 0U);
  EXPECT_THAT(slices.starts, ElementsAre(0, 0, 0, 0));
  const kernel::LaggedSlices some = kernel::laggedSlices(6, std::vector<std::uint64_t>{0, 1, 3});
  EXPECT_EQ(some.length, 3U);
  EXPECT_THAT(some.starts, ElementsAre(3, 2, 0));
}

}  // namespace
