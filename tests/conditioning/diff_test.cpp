/*
 * Checks that differencing gives each later entry minus the one before it, so n entries yield n -
 * 1 results, for numbers and for dates in seconds. The array, span and kernel forms are held to
 * the same results, including the kernel writing over its own input. One entry gives an empty
 * result, whereas no entries is a named failure of its own. Elements of the wrong type and an
 * output of the wrong size are refused with the reason spelled out.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mirl/conditioning/diff.hpp"
#include "mirl/core/failure.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Date;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pins the exact failure of an empty array.
template <class Call>
void expectTooShort(Call call) {
  EXPECT_THAT(call,
              testing::Throws<mirl::Failure>(testing::AllOf(
                  testing::Property(&mirl::Failure::name, "DiffArrayTooShort"),
                  testing::Property(&mirl::Failure::reason, "Cannot diff an array of length 0"))));
}

TEST(MIRLDiff, DiffDoublesLaterMinusEarlier) {
  struct Case {
    std::vector<double> series;
    std::vector<double> expected;
  };
  // A NaN spoils the two differences it takes part in: 2, NaN, 7, 8 gives NaN, NaN, 1. The last
  // expectation is written as a subtraction because the result in doubles is not exactly 0.2.
  const Case cases[] = {
      {{1, 4, 9, 16}, {3, 5, 7}},
      {{5}, {}},
      {{2, kNaN, 7, 8}, {kNaN, kNaN, 1}},
      {{0.1, 0.3}, {0.3 - 0.1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.series));
    const Array expected(c.expected.begin(), c.expected.end());
    const std::vector<double> typed = MIRLDiff::diffDoubles(std::span<const double>(c.series));
    EXPECT_EQ(Array(typed.begin(), typed.end()), expected);
    const Array values = MIRLDiff::diffDoubles(Array(c.series.begin(), c.series.end()));
    EXPECT_EQ(values, expected);
    for (const auto& value : values) EXPECT_TRUE(value.number().isDouble());

    std::vector<double> inPlace = c.series;
    // The output may be the front of the input, since place i needs only entries i and i + 1. 1,
    // 4, 9, 16 becomes 3, 5, 7, 16, and the leftover last entry is then dropped. The size - 1
    // relies on no case being empty.
    mirl::kernel::diff(inPlace, std::span<double>(inPlace).first(inPlace.size() - 1));
    inPlace.pop_back();
    EXPECT_EQ(Array(inPlace.begin(), inPlace.end()), expected);
  }
  // Both integers fit a double exactly, so converting them first loses nothing and the difference
  // is exactly 2.
  EXPECT_EQ(MIRLDiff::diffDoubles(Array{std::int64_t{1} << 53, (std::int64_t{1} << 53) + 2}),
            (Array{2.0}));
}

TEST(MIRLDiff, DiffDatesInSeconds) {
  const Date t(788918400.0);
  const std::vector<Date> ascending{t, t + 60.0, t + 180.0};
  const std::vector<Date> descending{t + 180.0, t + 60.0, t};
  EXPECT_THAT(MIRLDiff::diffDates(std::span<const Date>(ascending)),
              testing::ElementsAre(60.0, 120.0));
  EXPECT_THAT(MIRLDiff::diffDates(std::span<const Date>(descending)),
              testing::ElementsAre(-120.0, -60.0));
  EXPECT_EQ(MIRLDiff::diffDates(Array{t, t + 60.0, t + 180.0}), (Array{60.0, 120.0}));
  EXPECT_EQ(MIRLDiff::diffDates(Array{t}), Array{});
}

TEST(MIRLDiff, EmptyArraysAreTooShortForEveryForm) {
  expectTooShort([] { MIRLDiff::diffDoubles(Array{}); });
  expectTooShort([] { MIRLDiff::diffDoubles(std::span<const double>()); });
  expectTooShort([] { MIRLDiff::diffDates(Array{}); });
  expectTooShort([] { MIRLDiff::diffDates(std::span<const Date>()); });
  // The output is empty as well, and the expected failure is the one for length, not for output
  // size.
  expectTooShort([] { mirl::kernel::diff(std::span<const double>(), std::span<double>()); });
}

TEST(MIRLDiff, RefusesWrongElementsAndWrongOutputSizes) {
  EXPECT_THAT(
      [] {
        MIRLDiff::diffDoubles(Array{1, "2", 3});
      },
      testing::Throws<mirl::InvalidArgument>(testing::Property(
          &mirl::Failure::reason, "diffDoubles: position 1 holds a text, not a number")));
  EXPECT_THAT(
      [] {
        MIRLDiff::diffDates(Array{Date(0.0), 60.0});
      },
      testing::Throws<mirl::InvalidArgument>(testing::Property(
          &mirl::Failure::reason, "diffDates: position 1 holds a number, not a date")));
  std::vector<double> values{1, 2, 3};
  // Three places for three values are refused although they would be enough; the size must be
  // exactly 2.
  std::vector<double> out(3);
  EXPECT_THAT([&] { mirl::kernel::diff(values, out); },
              testing::Throws<mirl::InvalidArgument>(
                  testing::Property(&mirl::Failure::reason, testing::HasSubstr("need 2 places"))));
}

}  // namespace

namespace {

TEST(MIRLDiff, LongSeriesAcrossChunks) {
  std::vector<double> series(5'000);
  // The remainder makes the series rise and fall: entry 31 is 961 and entry 32 is 1024 - 977 = 47,
  // a difference of -914. The entries are small whole numbers, so exact comparison holds.
  for (std::size_t i = 0; i < series.size(); ++i) series[i] = static_cast<double>(i * i % 977);
  const std::vector<double> differences = mirl::kernel::diff(series);
  ASSERT_EQ(differences.size(), series.size() - 1);
  std::vector<double> inPlace = series;
  mirl::kernel::diff(inPlace, std::span<double>(inPlace).first(inPlace.size() - 1));
  for (std::size_t i = 0; i + 1 < series.size(); ++i) {
    ASSERT_EQ(differences[i], series[i + 1] - series[i]) << i;
    ASSERT_EQ(inPlace[i], differences[i]) << i;
  }
}

}  // namespace
