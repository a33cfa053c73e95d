/*
 * Checks two kinds of date arithmetic: aligning a time to a multiple of a period, and building
 * evenly spaced date sequences. Dates are seconds since the reference instant, the start of 2001.
 * Sequences come in three forms: up to the nearest whole number of periods, strictly before an
 * end, or a given count. They differ in how elements are computed and in which failure is tested
 * first, and the tests pin those differences. Bad ranges and zero periods raise DateRangeFailure,
 * while sequences too long to hold raise InvalidArgument.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "mirl/time/alignment.hpp"
#include "mirl/time/date_seq.hpp"

namespace {

using mirl::Date;
using mirl::DateRangeFailure;

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Compares the whole reason, so each use also shows which of the two range checks fired first.
auto failsWithDateRange(const char* reason) {
  return testing::Throws<DateRangeFailure>(
      testing::AllOf(testing::Property(&mirl::Failure::name, std::string("DATERANGENEGPERIOD")),
                     testing::Property(&mirl::Failure::reason, std::string(reason))));
}

// Looks for a part of the reason only, since the full text can carry numbers such as the count
// asked for.
auto failsWithInvalidArgument(const std::string& text) {
  return testing::Throws<mirl::InvalidArgument>(
      testing::AllOf(testing::Property(&mirl::Failure::name, std::string("InvalidArgument")),
                     testing::Property(&mirl::Failure::reason, testing::HasSubstr(text))));
}

std::vector<double> secondsOf(const std::vector<Date>& dates) {
  std::vector<double> seconds;
  for (const Date& d : dates) seconds.push_back(d.secondsSinceReference());
  return seconds;
}

// A multiple of the period is its own floor and ceiling, as 1800 is for 900, while 1000 lies
// between 900 and 1800. A period of 0 gives 0 both ways instead of dividing by zero.
TEST(FloorAndCeilDate, AlignWholeSecondsToMultiplesOfThePeriod) {
  const struct {
    std::uint64_t time, period;
    double floor, ceil;
  } cases[] = {
      {1000, 900, 900, 1800}, {1800, 900, 1800, 1800},
      {0, 900, 0, 0},         {899, 900, 0, 900},
      {1000, 0, 0, 0},        {0, 0, 0, 0},
      {kLargest, 0, 0, 0},    {7, 1, 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.time) + " / " + std::to_string(c.period));
    EXPECT_EQ(floorDate(c.time, c.period), c.floor);
    EXPECT_EQ(ceilDate(c.time, c.period), c.ceil);
  }
}

// The next multiple of 900 above the largest 64-bit integer does not fit in 64 bits, and integer
// arithmetic would wrap it to a small number. The ceiling must therefore be at least 2^64, written
// out here as a double.
TEST(FloorAndCeilDate, ACeilingPastTheLargestIntegerDoesNotWrap) {
  const std::uint64_t wholePeriods = kLargest / 900;
  EXPECT_EQ(floorDate(kLargest, 900), static_cast<double>(wholePeriods * 900));
  EXPECT_GE(ceilDate(kLargest, 900), 18446744073709551616.0);
  EXPECT_EQ(ceilDate(kLargest, kLargest), static_cast<double>(kLargest));
}

// Periods are counted from 1970 although dates are counted from 2001. For 900 s the two agree,
// because 2001 began on a quarter hour. For 7 s they do not: 1000 floors to 998 counted from 1970,
// but would floor to 994 counted from 2001.
TEST(UnixPeriodStart, FloorsToPeriodsCountedFromTheUnixEpoch) {
  constexpr double kUnix = mirl::kernel::kUnixEpochSinceReference;  // 1970 in reference seconds
  const struct {
    double date;
    std::uint64_t period;
    double start;
  } cases[] = {
      {0.0, 900, 0.0},              // 2001-01-01 is a quarter hour of the epoch
      {899.9, 900, 0.0},
      {900.0, 900, 900.0},          // a boundary is its own start
      {1000.0, 7, 1000.0 - std::fmod(1000.0 - kUnix, 7.0)},  // 7 s counted from 1970, not 2001
      {-0.5, 900, -900.0},          // before the reference instant
      {kUnix, 3600, kUnix},
      {kUnix - 1.0, 60, kUnix - 60.0},   // before 1970: the boundary below, not toward zero
      {kUnix - 60.0, 60, kUnix - 60.0},
      {kUnix - 59.5, 60, kUnix - 60.0},
      {12345.0, 0, 12345.0},        // no period: unchanged
      {std::numeric_limits<double>::quiet_NaN(), 900, std::numeric_limits<double>::quiet_NaN()},
  };
  for (const auto& c : cases) {
    const double start = mirl::kernel::unixPeriodStart(c.date, c.period);
    if (std::isnan(c.start)) {
      EXPECT_TRUE(std::isnan(start));
    } else {
      EXPECT_EQ(start, c.start) << c.date << " / " << c.period;
    }
  }
  // At 1e300 neighbouring doubles lie far more than 900 apart, so no closer boundary can be
  // expressed and the date comes back unchanged.
  EXPECT_EQ(mirl::kernel::unixPeriodStart(1e300, 900), 1e300);
}

// The date is cut to a whole second before aligning, so 900.5 counts as 900 and its ceiling is
// 900, not 1800. The alignment is cut too: 900.9 acts as 900, and 0.5 becomes 0, which gives 0.
// Negative and NaN input also gives 0, and 1e30 is held at the largest 64-bit integer.
TEST(MIRLRound, AlignsTheWholeSecondOfADate) {
  const struct {
    double seconds, alignment, floor, ceil;
  } cases[] = {
      {899.9, 900, 0, 900},
      {900.5, 900, 900, 900},
      {900, 900, 900, 900},
      {1000, 900, 900, 1800},
      {-0.5, 900, 0, 0},
      {-1e9, 900, 0, 0},
      {1000, 0.5, 0, 0},
      {1000, 0, 0, 0},
      {1000, -900, 0, 0},
      {kNaN, 900, 0, 0},
      {1000, kNaN, 0, 0},
      {1000, 900.9, 900, 1800},
      {1e30, 900, floorDate(kLargest, 900), ceilDate(kLargest, 900)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " / " + std::to_string(c.alignment));
    EXPECT_EQ(MIRLRound::dateWithFloorForAlignment(Date(c.seconds), c.alignment), Date(c.floor));
    EXPECT_EQ(MIRLRound::dateWithCeilingForAlignment(Date(c.seconds), c.alignment), Date(c.ceil));
  }
}

TEST(MIRLDateSeq, EndingTakesTheNearestWholeNumberOfPeriodsByRatio) {
  const double start = 10000.0;
  const double period = 900.0;
  const struct {
    double ratio;
    std::vector<double> expected;
  } cases[] = {
      {0.0, {start}},
      {0.49, {start}},
      {-0.49, {start}},
      {-0.5, {}},
      {-1.49, {}},
      {0.5, {start, start + 900}},
      {1.0, {start, start + 900}},
      {2.0, {start, start + 900, start + 1800}},
      {2.4, {start, start + 900, start + 1800}},
      {2.5, {start, start + 900, start + 1800, start + 2700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_EQ(secondsOf(MIRLDateSeq::dateSequenceStartingEndingWithPeriod(
                  Date(start), Date(start + c.ratio * period), period)),
              c.expected);
    EXPECT_EQ(mirl::kernel::dateSequenceEndingCount(start, start + c.ratio * period, period),
              c.expected.size());
  }
}

TEST(MIRLDateSeq, EndingFailsOnANegativeRangeOrAZeroPeriodTestedFirst) {
  // −1350 / 900 = −1.5 rounds to −2, the first whole ratio that fails; −1 is still an empty
  // sequence.
  EXPECT_THAT([] { MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(-1350), 900); },
              failsWithDateRange("Negative date range supplied"));
  EXPECT_THAT([] { MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(-1e9), 900); },
              failsWithDateRange("Negative date range supplied"));
  // Both faults are present here, and the period is the one reported. The sequence that ends
  // before its end date tests them in the opposite order.
  EXPECT_THAT([] { MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(-1e9), 0); },
              failsWithDateRange("supplied period is zero (divide by zero)"));
  // Negative zero compares equal to zero, so it is refused as well.
  EXPECT_THAT([] { MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(900), -0.0); },
              failsWithDateRange("supplied period is zero (divide by zero)"));
}

// Only the sign of the ratio counts: −1800 / −900 = 2, so three dates run downwards.
TEST(MIRLDateSeq, EndingWithANegativePeriodRunsBackwards) {
  EXPECT_EQ(
      secondsOf(MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(-1800), -900)),
      (std::vector<double>{0, -900, -1800}));
}

// Each date is start + i × period, so rounding errors do not pile up over 100000 steps. The
// comparison is exact, and a running sum of 0.1 would drift away from it.
TEST(MIRLDateSeq, EachElementIsOneMultiplicationFromTheStart) {
  const double start = 1.0e8;
  const double period = 0.1;
  const std::vector<double> dates = mirl::kernel::dateSequenceCount(start, 100000, period);
  ASSERT_EQ(dates.size(), 100000U);
  for (std::size_t i = 0; i < dates.size(); i += 997) {
    EXPECT_EQ(dates[i], start + static_cast<double>(i) * period);
  }
}

TEST(MIRLDateSeq, EndingWithNaNOrInfiniteBoundsIsEmptyOrRefused) {
  EXPECT_TRUE(MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(kNaN), 900).empty());
  EXPECT_TRUE(MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(900), kNaN).empty());
  // The ratio 895 / infinity is 0, which leaves one date. It must be the start itself, because
  // start + 0 × infinity would be NaN.
  EXPECT_EQ(secondsOf(MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(5), Date(900), kInf)),
            (std::vector<double>{5}));
  EXPECT_THAT([] { MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(kInf), 900); },
              failsWithInvalidArgument("cannot be held in memory"));
  EXPECT_THAT([] { MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(-kInf), 900); },
              failsWithDateRange("Negative date range supplied"));
  // 1e15 / 1e-6 is about 1e21 dates, refused by count before storage is requested.
  EXPECT_THAT([] { MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(1e15), 1e-6); },
              failsWithInvalidArgument("cannot be held in memory"));
}

// The end is left out even when a step lands on it: 1800 yields 0 and 900, while 1890 also yields
// 1800.
TEST(MIRLDateSeq, EndingBeforeExcludesTheEnd) {
  const struct {
    double end;
    std::vector<double> expected;
  } cases[] = {
      {0, {}}, {1800, {0, 900}}, {1890, {0, 900, 1800}}, {1, {0}}, {900, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    EXPECT_EQ(secondsOf(MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(0),
                                                                                Date(c.end), 900)),
              c.expected);
  }
}

// Unlike the other two forms, this one adds the period again and again. The tenth sum falls just
// short of 1.0, so an eleventh date is included, where 10 × 0.1 would be exactly 1 and stop at
// ten. Switching to multiplication would change the length of such sequences.
TEST(MIRLDateSeq, EndingBeforeIsARunningSum) {
  const std::vector<double> dates = mirl::kernel::dateSequenceEndingBefore(0.0, 1.0, 0.1);
  double t = 0.0;
  std::vector<double> expected;
  while (t < 1.0) {
    expected.push_back(t);
    t += 0.1;
  }
  EXPECT_EQ(dates, expected);
  EXPECT_EQ(dates.size(), 11U);  // 0.1 summed ten times is 0.9999999999999999
}

TEST(MIRLDateSeq, EndingBeforeFailures) {
  // The range is tested before the period.
  EXPECT_THAT([] { MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(1), Date(0), 0); },
              failsWithDateRange("Negative date range supplied"));
  EXPECT_THAT([] { MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(0), Date(0), 0); },
              failsWithDateRange("supplied period is zero (divide by zero)"));
  // A negative period does not run backwards here, as it does in the nearest-ending form: over a
  // forward range it counts as a negative range. When start equals end the result is simply empty.
  EXPECT_THAT(
      [] { MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(0), Date(1800), -900); },
      failsWithDateRange("Negative date range supplied"));
  EXPECT_TRUE(
      MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(0), Date(0), -900).empty());
  EXPECT_THAT(
      [] { MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(0), Date(kInf), 900); },
      failsWithInvalidArgument("cannot be held in memory"));
  EXPECT_THAT(
      [] { MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(0), Date(1e12), 1e-6); },
      failsWithInvalidArgument("cannot be held in memory"));
  // Beyond 2^53 seconds a period of 0.9 no longer moves the sum on.
  EXPECT_THAT(
      [] {
        // Doubles near 1e16 are 2 apart, so adding 0.9 rounds back to the same value and the sum
        // would never reach the end. The case is refused instead of looping until memory runs out.
        MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(1e16), Date(1e16 + 2), 0.9);
      },
      failsWithInvalidArgument("too small to move a date sequence on"));
}

// A comparison with NaN is false, so a NaN start or end stops the loop before the first date. With
// a NaN period the start is stored first, and the sum turns NaN only afterwards.
TEST(MIRLDateSeq, EndingBeforeWithNaNIsEmptyOrOneDate) {
  EXPECT_TRUE(
      MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(kNaN), Date(900), 900).empty());
  EXPECT_TRUE(
      MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(0), Date(kNaN), 900).empty());
  EXPECT_EQ(
      secondsOf(MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(0), Date(900), kNaN)),
      (std::vector<double>{0}));
}

TEST(MIRLDateSeq, CountGivesThatManyDates) {
  EXPECT_TRUE(MIRLDateSeq::dateSequenceStartingCountWithPeriod(Date(100), 0, 900).empty());
  EXPECT_EQ(secondsOf(MIRLDateSeq::dateSequenceStartingCountWithPeriod(Date(100), 3, -900)),
            (std::vector<double>{100, -800, -1700}));
  EXPECT_EQ(
      secondsOf(MIRLDateSeq::dateSequenceStartingWithTimeIntervalSinceReferenceDateCountWithPeriod(
          100, 3, 900)),
      (std::vector<double>{100, 1000, 1900}));
  // As in the nearest-ending form, the first date is the start itself; only the second becomes
  // infinite.
  EXPECT_EQ(secondsOf(MIRLDateSeq::dateSequenceStartingCountWithPeriod(Date(100), 2, kInf)),
            (std::vector<double>{100, kInf}));
}

TEST(MIRLDateSeq, CountFailures) {
  // The period is tested before the count, so a zero period fails even when no dates are asked
  // for.
  EXPECT_THAT([] { MIRLDateSeq::dateSequenceStartingCountWithPeriod(Date(0), 0, 0); },
              failsWithDateRange("supplied period is zero (divide by zero)"));
  EXPECT_THAT(
      [] {
        MIRLDateSeq::dateSequenceStartingWithTimeIntervalSinceReferenceDateCountWithPeriod(0, 3, 0);
      },
      failsWithDateRange("supplied period is zero (divide by zero)"));
  EXPECT_THAT([] { MIRLDateSeq::dateSequenceStartingCountWithPeriod(Date(0), kLargest, 900); },
              failsWithInvalidArgument("18446744073709551615 date-sequence dates cannot be held"));
  // 2^61 doubles of 8 bytes make 2^64 bytes, which wraps to 0 in a 64-bit size, so the limit has
  // to be tested on the count, not on the byte size.
  EXPECT_THAT([] { mirl::kernel::dateSequenceCount(0, std::uint64_t{1} << 61, 900); },
              failsWithInvalidArgument("cannot be held in memory"));
}

}  // namespace
