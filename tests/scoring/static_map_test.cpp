/*
 * Checks the lookup that turns a number x into one of a curve's samples, without interpolating.
 * The samples are spread evenly over domainMin … domainMax, and the one nearest to x is the
 * answer. Most cases are table rows run through expectLookups, which asks both the kernel function
 * and the map object. The rest cover what the map keeps of its input, the base map it overrides
 * and the batch form of the lookup.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "mirl/scoring/static_map.hpp"
#include "support/matchers.hpp"

namespace {

using Map = MIRLStaticMapInclusiveDomainVectorRange;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// Samples equal to their own index, so a lookup answers the index it chose.
std::vector<double> indices(std::size_t n) {
  std::vector<double> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<double>(i);
  return samples;
}

struct LookupCase {
  std::size_t samples;
  double domainMin;
  double domainMax;
  double x;
  double expected;  // NaN for a NaN answer
};

// Kernel and map are checked against the expected value separately, so a failure shows which of
// the two went wrong; the trace names the row.
void expectLookups(const std::vector<LookupCase>& cases) {
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples over " << c.domainMin << " … "
                                    << c.domainMax << ", x = " << c.x);
    const std::vector<double> samples = indices(c.samples);
    const double kernel = mirl::kernel::curveLookup(samples, c.domainMin, c.domainMax, c.x);
    const double mapped =
        Map::initWithSamplesDomainMinDomainMax(samples, c.domainMin, c.domainMax)->map(c.x);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(kernel));
      EXPECT_TRUE(std::isnan(mapped));
    } else {
      EXPECT_EQ(kernel, c.expected);
      EXPECT_EQ(mapped, c.expected);
    }
  }
}

// The index is q = (x − domainMin) × (count − 1) / (domainMax − domainMin), rounded. For five
// samples over 0 … 100, 12.4 gives 0.496 and index 0, while 12.5 gives 0.5 and index 1. Over −100
// … 100, 60 gives 160 × 4 / 200 = 3.2 and index 3.
TEST(CurveMap, PicksTheNearestSampleWithHalvesAwayFromZero) {
  expectLookups({
      {5, 0, 100, 12.4, 0},
      {5, 0, 100, 12.5, 1},
      {5, 0, 100, 37.5, 2},
      {5, 0, 100, 62.5, 3},
      {5, 0, 100, 99.9, 4},
      {5, -100, 100, -75, 1},
      {5, -100, 100, 0, 2},
      {5, -100, 100, 60, 3},
      // q = 2.5 exactly: halves go up.
      {6, 0, 5, 2.5, 3},
      // Multiplication before division: (5 × 0.01) / 0.1 is 0.5 exactly, while 5 × (0.01 / 0.1)
      // falls a hair short; and the other way round for (3 × 0.15) / 0.9.
      {6, 0, 0.1, 0.01, 1},
      {4, 0, 0.9, 0.15, 0},
      {101, 0, 100, 49.5, 50},
      {101, 0, 100, 49.49, 49},
  });
}

// Values outside the domain are held to the end samples, infinities included, so an index never
// falls outside the array.
TEST(CurveMap, EndsOfTheDomainAndBeyondGiveTheEndSamples) {
  expectLookups({
      {5, 0, 100, 0, 0},
      {5, 0, 100, 100, 4},
      {5, 0, 100, -1, 0},
      {5, 0, 100, 1000, 4},
      {5, 0, 100, -kInf, 0},
      {5, 0, 100, kInf, 4},
  });
}

// The rows fix the order of the tests: no samples or a NaN x gives NaN, then a single sample
// answers, then x at or below domainMin, then x at or above domainMax, and only then the quotient.
// Reordering them changes answers: with both bounds at 10, x = 10 passes both end tests and must
// give the first sample.
TEST(CurveMap, NaNAndDegenerateMaps) {
  expectLookups({
      {5, 0, 100, kNaN, kNaN},
      {1, 0, 100, kNaN, kNaN},
      {0, 0, 100, 50, kNaN},
      {0, 0, 100, kNaN, kNaN},
      // One sample answers it for any x but NaN, whatever the domain.
      {1, 0, 100, 50, 0},
      {1, 7, 7, 1e300, 0},
      {1, kNaN, kNaN, -kInf, 0},
      // A reversed domain: at or below domainMin the first sample, otherwise the last.
      {5, 100, 0, 100, 0},
      {5, 100, 0, 50, 0},
      {5, 100, 0, 100.5, 4},
      {5, 10, 10, 10, 0},
      {5, 10, 10, 10.5, 4},
      // NaN or infinite bounds fall through to a NaN quotient: index 0.
      {5, kNaN, 100, 50, 0},
      {5, 0, kNaN, 50, 0},
      {5, -kInf, 100, 50, 0},
      {5, -kInf, kInf, 50, 0},
      {5, 0, kInf, 50, 0},
      {5, -kInf, 100, 100, 4},
  });
}

// From −kMax to kMax the span alone is infinite, and from 0 to kMax the product with 4 is. Scaled
// correctly, kMax × 0.6 lies at 0.6 × 4 = 2.4, so index 2.
TEST(CurveMap, BoundsNearTheLargestDoubleNeverLeaveTheSamples) {
  // The plain product or span overflows to infinity here; the answers stay the nearest sample.
  expectLookups({
      {5, -kMax, kMax, 0, 2},
      {5, -kMax, kMax, kMax * 0.5, 3},
      {5, -kMax, kMax, kMax * 0.99, 4},
      {5, -kMax, kMax, -kMax * 0.99, 0},
      {5, 0, kMax, kMax * 0.9, 4},
      {5, 0, kMax, kMax * 0.6, 2},
  });
}

// Only the chosen sample matters: x = 1 lands on the NaN at index 1, while x = 2 is unaffected by
// it.
TEST(CurveMap, ANaNSampleIsAnsweredWhenChosen) {
  const auto map = Map::initWithSamplesDomainMinDomainMax({0, kNaN, 2}, 0, 2);
  EXPECT_TRUE(std::isnan(map->map(1)));
  EXPECT_EQ(map->map(2), 2);
}

TEST(CurveMap, KeepsWhatItWasGiven) {
  const auto map =
      Map::initWithDomainVectorDomainMinDomainMax(mirl::Array{1, 2.5f, 3.0}, -1.0, 1.0);
  ASSERT_TRUE(map->domainVector().has_value());
  EXPECT_EQ(*map->domainVector(), (mirl::Array{1, 2.5f, 3.0}));
  // domainVector keeps each entry's number kind, while the samples used for lookups are read as
  // doubles.
  EXPECT_TRUE((*map->domainVector())[0].number().isInt64());
  EXPECT_TRUE((*map->domainVector())[1].number().isFloat32());
  EXPECT_EQ(map->domainMin(), -1.0);
  EXPECT_EQ(map->domainMax(), 1.0);
  EXPECT_EQ(std::vector<double>(map->samples().begin(), map->samples().end()),
            (std::vector<double>{1, 2.5, 3}));
  // (0.4 + 1) × 2 / 2 = 1.4, so the sample at index 1.
  EXPECT_EQ(map->map(0.4), 2.5);

  const auto absent = Map::initWithDomainVectorDomainMinDomainMax(std::nullopt, 0, 1);
  EXPECT_FALSE(absent->domainVector().has_value());
  EXPECT_TRUE(std::isnan(absent->map(0.5)));
}

// An array passed in directly is refused with InvalidArgument, whereas a JSON resource of the
// wrong content gives a map without samples. The position in the message counts from 0.
TEST(CurveMap, RefusesAnEntryThatIsNotANumber) {
  EXPECT_THAT(
      [] {
        Map::initWithDomainVectorDomainMinDomainMax(mirl::Array{1, "two", 3}, 0, 1);
      },
      mirl_test::failsMentioning<mirl::InvalidArgument>(
          "the curve sample at position 1 is a text, not a number"));
}

TEST(CurveMap, TheBaseMapAnswersItsArgument) {
  const auto identity = MIRLStaticMap::init();
  for (double x : {0.0, -3.5, 1e300, kInf}) EXPECT_EQ(identity->map(x), x);
  EXPECT_TRUE(std::isnan(identity->map(kNaN)));
  // The sampled map overrides it through the base.
  const std::shared_ptr<MIRLStaticMap> sampled = Map::initWithSamplesDomainMinDomainMax({7}, 0, 1);
  EXPECT_EQ(sampled->map(0.5), 7);
}

TEST(CurveMap, ManyLookupsAgreeWithSingleOnes) {
  const std::vector<double> samples = indices(11);
  const std::vector<double> xs = {-1, 0, 0.049, 0.05, 0.5, 0.95, 1, 2, kNaN};
  // The caller provides the output, with one slot for each x.
  std::vector<double> out(xs.size());
  mirl::kernel::curveLookupMany(samples, 0, 1, xs, out);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double single = mirl::kernel::curveLookup(samples, 0, 1, xs[i]);
    if (std::isnan(single)) {
      EXPECT_TRUE(std::isnan(out[i]));
    } else {
      EXPECT_EQ(out[i], single) << "x = " << xs[i];
    }
  }
}

}  // namespace
