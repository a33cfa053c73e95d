#pragma once

// What the forecasting tests share: bit-for-bit comparison of doubles, seeded random series and
// the named failure of the vector model.

#include <gmock/gmock.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/time/date_seq.hpp"

namespace mirl_test {

/// The same bits, or both NaN (a NaN's payload is not part of any result).
inline bool sameBits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

MATCHER_P(BitsOf, expected, "has the bits of " + ::testing::PrintToString(expected)) {
  return sameBits(arg, expected);
}

/// Doubles from a fixed seed, uniform in [−100, 100), with roughly `nanShare` of them NaN.
inline std::vector<double> randomSeries(std::mt19937_64& random, std::size_t length,
                                        double nanShare = 0.0) {
  std::uniform_real_distribution<double> value(-100.0, 100.0);
  std::bernoulli_distribution missing(nanShare);
  std::vector<double> series(length);
  for (double& entry : series) entry = missing(random) ? std::nan("") : value(random);
  return series;
}

/// Raises the vector model's not-enough-data failure.
inline auto failsWithNotEnoughData() {
  return ::testing::Throws<mirl::DateRangeFailure>(::testing::AllOf(
      ::testing::Property(&mirl::Failure::name, std::string("DATERANGENEGPERIOD")),
      ::testing::Property(
          &mirl::Failure::reason,
          std::string(
              "not enough data provided to apply model - check window sizes and source data"))));
}

}  // namespace mirl_test
