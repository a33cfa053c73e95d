#include "mirl/time/alignment.hpp"

#include <cmath>
#include <limits>

namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

// Truncation toward zero onto the unsigned 64-bit range: negative and NaN values become 0 and
// values beyond the range its end, so that no conversion is undefined.
std::uint64_t wholeSeconds(double seconds) noexcept {
  if (!(seconds > 0.0)) return 0;
  if (seconds >= 18446744073709551616.0) return kLargest;  // 2^64
  return static_cast<std::uint64_t>(seconds);
}

}  // namespace

double floorDate(std::uint64_t timeValue, std::uint64_t period) noexcept {
  if (period == 0) return 0.0;
  const std::uint64_t whole = timeValue / period;  // whole periods: the floor, in integers
  return static_cast<double>(whole * period);
}

double ceilDate(std::uint64_t timeValue, std::uint64_t period) noexcept {
  if (period == 0) return 0.0;
  const std::uint64_t remainder = timeValue % period;
  if (remainder == 0) return static_cast<double>(timeValue);
  const std::uint64_t floor = timeValue - remainder;
  // Near the top of the range the boundary lies past 2^64 − 1; answer it as a double instead of
  // letting the integer wrap to a small number.
  if (floor > kLargest - period) return static_cast<double>(floor) + static_cast<double>(period);
  return static_cast<double>(floor + period);
}

namespace mirl::kernel {

double unixPeriodStart(double secondsSinceReference, std::uint64_t period) noexcept {
  const double unix = secondsSinceReference - kUnixEpochSinceReference;
  constexpr double kRange = 4611686018427387904.0;  // 2^62
  if (period == 0 || !(std::fabs(unix) < kRange)) return secondsSinceReference;
  // Boundaries are whole seconds, so the floor of the whole second below is the floor of the
  // instant; before 1970 it is the ceiling of the distance back, negated.
  const double start = unix >= 0.0
                           ? floorDate(static_cast<std::uint64_t>(unix), period)
                           : -ceilDate(static_cast<std::uint64_t>(std::ceil(-unix)), period);
  return start + kUnixEpochSinceReference;
}

}  // namespace mirl::kernel

namespace MIRLRound {

mirl::Date dateWithFloorForAlignment(mirl::Date date, double alignment) noexcept {
  return mirl::Date(floorDate(wholeSeconds(date.secondsSinceReference()), wholeSeconds(alignment)));
}

mirl::Date dateWithCeilingForAlignment(mirl::Date date, double alignment) noexcept {
  return mirl::Date(ceilDate(wholeSeconds(date.secondsSinceReference()), wholeSeconds(alignment)));
}

}  // namespace MIRLRound
