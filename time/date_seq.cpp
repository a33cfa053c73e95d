#include "mirl/time/date_seq.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "core/internal/huge_pages.hpp"
#include "mirl/core/limits.hpp"
#include "time/internal/number_text.hpp"

namespace mirl {

DateRangeFailure::DateRangeFailure(std::string reason) : Failure(kName, std::move(reason)) {}

}  // namespace mirl

namespace mirl::kernel {
namespace {

constexpr double kTwoTo64 = 18446744073709551616.0;

// A non-negative whole count held in a double, saturated onto the 64-bit range (the memory guard
// refuses the saturated end long before it matters).
std::uint64_t countFrom(double count) noexcept {
  if (!(count > 0.0)) return 0;
  if (count >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(count);
}

[[noreturn]] void throwZeroPeriod() { throw DateRangeFailure(DateRangeFailure::kZeroPeriod); }
[[noreturn]] void throwNegativeRange() { throw DateRangeFailure(DateRangeFailure::kNegativeRange); }

}  // namespace

std::uint64_t dateSequenceEndingCount(double start, double end, double period) {
  if (period == 0.0) throwZeroPeriod();
  const double count = std::round((end - start) / period) + 1.0;
  if (count < 0.0) throwNegativeRange();
  return countFrom(count);
}

std::vector<double> dateSequenceCount(double start, std::uint64_t count, double period) {
  if (period == 0.0) throwZeroPeriod();
  requireHoldable(count, sizeof(double), "date-sequence dates");
  std::vector<double> dates = detail::largeVector(static_cast<std::size_t>(count), start);
  for (std::size_t i = 0; i < dates.size(); ++i) {
    dates[i] = start + static_cast<double>(i) * period;
  }
  // The first date is the start itself, even for an infinite period (0 × inf is NaN).
  if (!dates.empty()) dates[0] = start;
  return dates;
}

std::vector<double> dateSequenceEnding(double start, double end, double period) {
  return dateSequenceCount(start, dateSequenceEndingCount(start, end, period), period);
}

std::vector<double> dateSequenceEndingBefore(double start, double end, double period) {
  if (start > end) throwNegativeRange();
  if (period == 0.0) throwZeroPeriod();
  // A negative period walks away from a later end and would never stop.
  if (period < 0.0 && start < end) throwNegativeRange();
  std::vector<double> dates;
  if (!(start < end)) return dates;

  // The running sum can drift from the ratio by rounding, so the estimate only sizes the result;
  // the guard is asked again whenever the result would grow past it.
  const double estimate = std::ceil((end - start) / period);
  // One more than the estimate, for the rounding of the sum; an infinite estimate stays
  // saturated so that the guard refuses it.
  const std::uint64_t expected = std::isnan(estimate) ? 1 : countFrom(estimate + 1.0);
  requireHoldable(expected, sizeof(double), "date-sequence dates");
  dates.reserve(static_cast<std::size_t>(expected));
  for (double t = start; t < end;) {
    if (dates.size() == dates.capacity()) {
      requireHoldable(2 * static_cast<std::uint64_t>(dates.size()), sizeof(double),
                      "date-sequence dates");
    }
    dates.push_back(t);
    const double next = t + period;
    // Far from the reference instant a period below half a unit in the last place no longer
    // moves the sum on; without this test the loop would never end.
    if (next == t) {
      throw InvalidArgument("the period " + detail::numberText(period) +
                            " is too small to move a date sequence on from " +
                            detail::numberText(t) + " seconds");
    }
    t = next;
  }
  return dates;
}

}  // namespace mirl::kernel

namespace {

std::vector<mirl::Date> asDates(const std::vector<double>& seconds) {
  std::vector<mirl::Date> dates;
  dates.reserve(seconds.size());
  for (const double s : seconds) dates.emplace_back(s);
  return dates;
}

}  // namespace

std::vector<mirl::Date> MIRLDateSeq::dateSequenceStartingEndingWithPeriod(mirl::Date start,
                                                                          mirl::Date end,
                                                                          double period) {
  return asDates(mirl::kernel::dateSequenceEnding(start.secondsSinceReference(),
                                                  end.secondsSinceReference(), period));
}

std::vector<mirl::Date> MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(mirl::Date start,
                                                                                mirl::Date end,
                                                                                double period) {
  return asDates(mirl::kernel::dateSequenceEndingBefore(start.secondsSinceReference(),
                                                        end.secondsSinceReference(), period));
}

std::vector<mirl::Date> MIRLDateSeq::dateSequenceStartingCountWithPeriod(mirl::Date start,
                                                                         std::uint64_t count,
                                                                         double period) {
  return asDates(mirl::kernel::dateSequenceCount(start.secondsSinceReference(), count, period));
}

std::vector<mirl::Date>
MIRLDateSeq::dateSequenceStartingWithTimeIntervalSinceReferenceDateCountWithPeriod(
    double start, std::uint64_t count, double period) {
  return dateSequenceStartingCountWithPeriod(mirl::Date(start), count, period);
}
