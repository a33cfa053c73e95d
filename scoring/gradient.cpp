/*
 * Turns battery levels into an hourly rate of change, and that rate into a score. The rate comes
 * from the two ends of an array of levels or from the first and last rows of a table. The score
 * comes from the drain curve when the gradient holds one, otherwise from a straight line between
 * the two decay bounds. Missing input travels as a NaN rate until the scoring step turns it into
 * kInvalidBONScore. Falling levels give negative rates, and maxDecay is the lower bound.
 */
#include "mirl/scoring/gradient.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace mirl::kernel {

// The change per step times 4, which makes it hourly for levels a quarter of an hour apart: four
// levels from 80 to 74 have three steps, so −6 × 4 / 3 = −8. Fewer than two levels leave no step
// to divide by.
float hourlyDecayRateFromEnds(double first, double last, std::size_t count) noexcept {
  if (count < 2) return std::numeric_limits<float>::quiet_NaN();
  const float steps = static_cast<float>(count - 1);
  return ((static_cast<float>(last) - static_cast<float>(first)) * 4.0f) / steps;
}

float hourlyDecayRate(std::span<const double> levels) noexcept {
  if (levels.size() < 2) return std::numeric_limits<float>::quiet_NaN();
  return hourlyDecayRateFromEnds(levels.front(), levels.back(), levels.size());
}

// Dates are in seconds: 80 to 74 over 7200 s gives −3. Swapping both ends flips both signs and
// leaves the rate unchanged. A NaN date or level carries through to the result.
float hourlyDecayRateBetween(double firstDate, double firstLevel, double lastDate,
                             double lastLevel) noexcept {
  const double span = lastDate - firstDate;
  if (span == 0.0) return std::numeric_limits<float>::quiet_NaN();
  return static_cast<float>((lastLevel - firstLevel) / (span / 3600.0));
}

// With minDecay −2 and maxDecay −10, a rate of −6 gives t = 0.5 and s = 50.5, rounded to 51. A
// rate equal to minDecay scores 100; only one above it gets 101. Equal bounds never reach the
// division, since one of the two early returns takes every rate.
std::uint64_t linearBONFromDrainRate(float rate, float minDecay, float maxDecay) noexcept {
  if (std::isnan(rate) || std::isnan(minDecay) || std::isnan(maxDecay)) return kInvalidBONScore;
  if (minDecay < rate) return 101;
  if (maxDecay >= rate) return 1;
  const float t = (rate - maxDecay) / (minDecay - maxDecay);
  const float s = t * 99.0f + 1.0f;
  // Infinite bounds can still make s NaN; between finite bounds it lies within 1 … 100.
  if (!(s >= 1.0f && s <= 101.0f)) return kInvalidBONScore;
  return static_cast<std::uint64_t>(std::round(static_cast<double>(s)));
}

// Unlike the linear path, NaN here scores 1 rather than kInvalidBONScore. Clamping before the cast
// keeps the conversion in range.
std::uint64_t bonFromCurveOutput(float value) noexcept {
  const float clamped = std::isnan(value) ? 1.0f : std::clamp(value, 1.0f, 101.0f);
  return static_cast<std::uint64_t>(std::round(static_cast<double>(clamped)));
}

// The bounds are checked before the curve is consulted, because bonFromCurveOutput would turn a
// NaN into an ordinary score. Bounds that are equal or reversed are refused here, though
// linearBONFromDrainRate accepts them.
std::uint64_t bonFromDrainRate(float rate, float minDecay, float maxDecay,
                               const MIRLBONDrain* drain) noexcept {
  if (std::isnan(rate) || std::isnan(minDecay) || std::isnan(maxDecay) || maxDecay >= minDecay) {
    return kInvalidBONScore;
  }
  if (drain == nullptr) return linearBONFromDrainRate(rate, minDecay, maxDecay);
  return bonFromCurveOutput(drain->lookupForDrainRate(rate));
}

}  // namespace mirl::kernel

namespace {

// A level or date of a row, or NaN when the cell is missing or holds another type.
double numberCell(const mirl::Row& row, std::string_view name) noexcept {
  const mirl::Value* cell = row.find(name);
  return cell != nullptr && cell->isNumber() ? cell->doubleValue()
                                             : std::numeric_limits<double>::quiet_NaN();
}

// Only differences between two such dates are used, so the reference instant cancels out.
double dateCell(const mirl::Row& row, std::string_view name) noexcept {
  const mirl::Value* cell = row.find(name);
  return cell != nullptr && cell->isDate() ? cell->date().secondsSinceReference()
                                           : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

MIRLGradient::MIRLGradient(Private, float minDecay, float maxDecay,
                           std::shared_ptr<MIRLBONDrain> drainMap)
    : minDecay_(minDecay), maxDecay_(maxDecay), drainMap_(std::move(drainMap)) {}

// maxDecay is passed as the domain's minimum because it is the lower number. The range 1 … 101
// makes a sample of 0 score 1 and a sample of 1 score 101.
std::shared_ptr<MIRLGradient> MIRLGradient::initWithCurveMinDecayMaxDecay(mirl::Array curve,
                                                                          float minDecay,
                                                                          float maxDecay) {
  return std::make_shared<MIRLGradient>(
      Private{}, minDecay, maxDecay,
      MIRLBONDrain::bonDrainWithArrayDomainMinDomainMaxRangeMinRangeMax(std::move(curve), maxDecay,
                                                                        minDecay, 1.0f, 101.0f));
}

std::shared_ptr<MIRLGradient> MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(float minDecay,
                                                                                float maxDecay) {
  return std::make_shared<MIRLGradient>(
      Private{}, minDecay, maxDecay,
      MIRLBONDrain::bonDrainWithDomainMinDomainMaxRangeMinRangeMax(maxDecay, minDecay, 1.0f,
                                                                   101.0f));
}

// The null drain map is what selects linear scoring in bonFromDrainRate.
std::shared_ptr<MIRLGradient> MIRLGradient::initWithMinDecayAndMaxDecay(float minDecay,
                                                                        float maxDecay) {
  return std::make_shared<MIRLGradient>(Private{}, minDecay, maxDecay, nullptr);
}

// Only the end levels and the count matter; levels in between don't affect the rate.
float MIRLGradient::calculateHourlyDecayRate(const mirl::Array& levels) const noexcept {
  if (levels.size() < 2) return std::numeric_limits<float>::quiet_NaN();
  return mirl::kernel::hourlyDecayRateFromEnds(levels.front().doubleValue(),
                                               levels.back().doubleValue(), levels.size());
}

float MIRLGradient::calculateHourlyDecayRate(const mirl::Array* levels) const noexcept {
  return levels == nullptr ? std::numeric_limits<float>::quiet_NaN()
                           : calculateHourlyDecayRate(*levels);
}

// Rows are taken by position, not sorted by date, so the table's ends must be the ends of the
// period.
float MIRLGradient::calculateHourlyDecayRateFromTable(const mirl::Table& table) const noexcept {
  if (table.size() < 2) return std::numeric_limits<float>::quiet_NaN();
  const mirl::Row& first = *table[0];
  const mirl::Row& last = *table[table.size() - 1];
  return mirl::kernel::hourlyDecayRateBetween(
      dateCell(first, "creationDate"), numberCell(first, "batteryLevel"),
      dateCell(last, "creationDate"), numberCell(last, "batteryLevel"));
}

float MIRLGradient::calculateHourlyDecayRateFromTable(const mirl::Table* table) const noexcept {
  return table == nullptr ? std::numeric_limits<float>::quiet_NaN()
                          : calculateHourlyDecayRateFromTable(*table);
}

// Too few levels need no test here: the NaN rate becomes kInvalidBONScore.
std::uint64_t MIRLGradient::calculateBON(const mirl::Array& levels) const noexcept {
  return calculateBONfromDrainRate(calculateHourlyDecayRate(levels));
}
std::uint64_t MIRLGradient::calculateBON(const mirl::Array* levels) const noexcept {
  return calculateBONfromDrainRate(calculateHourlyDecayRate(levels));
}
std::uint64_t MIRLGradient::calculateBONfromTable(const mirl::Table& table) const noexcept {
  return calculateBONfromDrainRate(calculateHourlyDecayRateFromTable(table));
}
std::uint64_t MIRLGradient::calculateBONfromTable(const mirl::Table* table) const noexcept {
  return calculateBONfromDrainRate(calculateHourlyDecayRateFromTable(table));
}

std::uint64_t MIRLGradient::calculateBONfromDrainRate(float rate) const noexcept {
  return mirl::kernel::bonFromDrainRate(rate, minDecay_, maxDecay_, drainMap_.get());
}

// Ignores the drain map even when there is one, and skips the bounds-order check of
// calculateBONfromDrainRate.
std::uint64_t MIRLGradient::calculateLinearBONfromDrainRate(float rate) const noexcept {
  return mirl::kernel::linearBONFromDrainRate(rate, minDecay_, maxDecay_);
}
