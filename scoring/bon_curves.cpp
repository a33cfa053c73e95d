/*
 * Four curve classes evaluate battery readings on a sampled curve map and share the small
 * arithmetic functions in the kernel namespace. Factories build the map from an array or a named
 * JSON resource and wrap it in a new shared object. A lookup loads the current map, evaluates it
 * at a double and narrows the result to float. The direct curve feeds in the level, the prediction
 * curve a difference of levels; the other two go on to adjust a score or stretch the sample onto a
 * range.
 */
#include "mirl/scoring/bon_curves.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "mirl/core/failure.hpp"

namespace mirl {
namespace kernel {

// Positive when the level is above the prediction: predicted 80 and level 75 give −5. Both inputs
// are limited first, so the result stays within −100 … 100. NaN has its own test because
// std::clamp would hand it back unchanged; it counts as 0.
double predictionDifference(float predicted, float level) noexcept {
  auto clamp = [](float value) {
    const double wide = static_cast<double>(value);
    return std::isnan(wide) ? 0.0 : std::clamp(wide, 0.0, 100.0);
  };
  return clamp(level) - clamp(predicted);
}

// The sample is a fraction of 100 points added to the score: 50 with 0.125 gives 62.5, which
// std::round takes away from zero to 63. Results stay within 1 … 101, so score 0 with a zero
// sample becomes 1.
std::uint64_t bonPostAdjust(std::uint64_t score, float sample) noexcept {
  const float sum = static_cast<float>(score) + sample * 100.0f;
  // Clamping before the conversion gives the clamp of the rounded value for every sum, and
  // keeps the conversion within range; a NaN sum reads as the lowest score.
  if (!(sum > 1.0f)) return 1;
  if (sum >= 101.0f) return 101;
  return static_cast<std::uint64_t>(std::round(sum));
}

// Sends 0 to rangeMin and 1 to rangeMax: 0.25 on 1 … 101 gives 26. Nothing is clamped, so a sample
// outside 0 … 1 lands outside the range.
float drainScale(float sample, float rangeMin, float rangeMax) noexcept {
  return rangeMin + sample * (rangeMax - rangeMin);
}

}  // namespace kernel

namespace detail {

// Goes through store so that a slot can't start out with a null map.
MapSlot::MapSlot(CurveMapPointer map) { store(std::move(map)); }

// The check precedes the write, so a refused null leaves the earlier map in place.
void MapSlot::store(CurveMapPointer map) {
  if (!map) throw InvalidArgument("a BON curve needs a curve map, not a null one");
  slot_.store(std::move(map));
}

}  // namespace detail
}  // namespace mirl

namespace {

using mirl::CurveMap;

// Dereferences the map without a test, so it must not be null. Being noexcept, an exception out of
// the map would end the program.
float narrowedLookup(const mirl::CurveMapPointer& map, double x) noexcept {
  return static_cast<float>(map->map(x));
}

// The map of a curve with a fixed domain, from an array or a resource.
template <class Curve>
mirl::CurveMapPointer mapFromArray(
    mirl::Array samples) {  // NOLINT(performance-unnecessary-value-param): moved into the map
  return CurveMap::initWithDomainVectorDomainMinDomainMax(std::move(samples), Curve::kDomainMin,
                                                          Curve::kDomainMax);
}

template <class Curve>
mirl::CurveMapPointer mapFromResource(std::string_view name) {
  return CurveMap::initWithJSONDomainVectorDomainMinDomainMax(name, Curve::kDomainMin,
                                                              Curve::kDomainMax);
}

}  // namespace

// Direct curve

MIRLBONDirect::MIRLBONDirect(Private, mirl::CurveMapPointer map) : map_(std::move(map)) {}

// std::make_shared needs an accessible constructor, so the Private tag is what marks it as meant
// for the factories.
std::shared_ptr<MIRLBONDirect> MIRLBONDirect::initBonDirectWithArray(mirl::Array samples) {
  return std::make_shared<MIRLBONDirect>(Private{},
                                         mapFromArray<MIRLBONDirect>(std::move(samples)));
}
std::shared_ptr<MIRLBONDirect> MIRLBONDirect::initWithJsonResource(std::string_view name) {
  return std::make_shared<MIRLBONDirect>(Private{}, mapFromResource<MIRLBONDirect>(name));
}
// The built-in name passes through curveResourceName first, while initWithJsonResource uses its
// argument as given.
std::shared_ptr<MIRLBONDirect> MIRLBONDirect::bonDirect() {
  return initWithJsonResource(mirl::curveResourceName("model.direct.curve"));
}
std::shared_ptr<MIRLBONDirect> MIRLBONDirect::bonDirectWithArray(mirl::Array samples) {
  return initBonDirectWithArray(std::move(samples));
}

// The level goes in unclamped; values outside the domain are left to the map.
float MIRLBONDirect::lookupForBatteryLevel(float level) const noexcept {
  return narrowedLookup(map_.load(), static_cast<double>(level));
}

// Prediction curve

MIRLBONPrediction::MIRLBONPrediction(Private, mirl::CurveMapPointer map) : map_(std::move(map)) {}

std::shared_ptr<MIRLBONPrediction> MIRLBONPrediction::initWithArray(mirl::Array samples) {
  return std::make_shared<MIRLBONPrediction>(Private{},
                                             mapFromArray<MIRLBONPrediction>(std::move(samples)));
}
std::shared_ptr<MIRLBONPrediction> MIRLBONPrediction::initWithJsonResource(std::string_view name) {
  return std::make_shared<MIRLBONPrediction>(Private{}, mapFromResource<MIRLBONPrediction>(name));
}
std::shared_ptr<MIRLBONPrediction> MIRLBONPrediction::bonPredict() {
  return initWithJsonResource(mirl::curveResourceName("model.prediction.curve"));
}
std::shared_ptr<MIRLBONPrediction> MIRLBONPrediction::bonPredictWithArray(mirl::Array samples) {
  return initWithArray(std::move(samples));
}

// The map sees only level minus predicted, so 60 against 50 and 30 against 20 read the same point
// of the curve.
float MIRLBONPrediction::lookupForPredictedAndBatteryLevel(float predicted,
                                                           float level) const noexcept {
  return narrowedLookup(map_.load(), mirl::kernel::predictionDifference(predicted, level));
}

// Post-adjustment curve

MIRLBONPostAdjust::MIRLBONPostAdjust(Private, mirl::CurveMapPointer map) : map_(std::move(map)) {}

// The array and resource factories end here too. A map passed in directly keeps its own domain,
// whereas theirs is built on the class's fixed one.
std::shared_ptr<MIRLBONPostAdjust> MIRLBONPostAdjust::initBonPostAdjustWithDoubleMap(
    mirl::CurveMapPointer map) {
  return std::make_shared<MIRLBONPostAdjust>(Private{}, std::move(map));
}
std::shared_ptr<MIRLBONPostAdjust> MIRLBONPostAdjust::initBonPostAdjustWithArray(
    mirl::Array samples) {
  return initBonPostAdjustWithDoubleMap(mapFromArray<MIRLBONPostAdjust>(std::move(samples)));
}
std::shared_ptr<MIRLBONPostAdjust> MIRLBONPostAdjust::initBonPostAdjustWithJSONResource(
    std::string_view name) {
  return initBonPostAdjustWithDoubleMap(mapFromResource<MIRLBONPostAdjust>(name));
}
std::shared_ptr<MIRLBONPostAdjust> MIRLBONPostAdjust::bonPostAdjust() {
  return initBonPostAdjustWithJSONResource(mirl::curveResourceName("adjustments.direct.curve"));
}
std::shared_ptr<MIRLBONPostAdjust> MIRLBONPostAdjust::bonPostAdjustWithArray(mirl::Array samples) {
  return initBonPostAdjustWithArray(std::move(samples));
}
std::shared_ptr<MIRLBONPostAdjust> MIRLBONPostAdjust::bonPostAdjustWithJSONResource(
    std::string_view name) {
  return initBonPostAdjustWithJSONResource(name);
}

// The level picks the correction and the score only receives it: a sample of −0.25 at this level
// turns 60 into 35.
std::uint64_t MIRLBONPostAdjust::adjustBONForLevel(std::uint64_t score,
                                                   float level) const noexcept {
  return mirl::kernel::bonPostAdjust(score,
                                     narrowedLookup(map_.load(), static_cast<double>(level)));
}

// Drain curve

MIRLBONDrain::MIRLBONDrain(Private, float domainMin, float domainMax, float rangeMin,
                           float rangeMax, mirl::CurveMapPointer map)
    : domainMin_(domainMin),
      domainMax_(domainMax),
      rangeMin_(rangeMin),
      rangeMax_(rangeMax),
      map_(std::move(map)) {}

// The domain bounds go into the map as well as the object; the range bounds stay in the object and
// are applied after each lookup.
std::shared_ptr<MIRLBONDrain> MIRLBONDrain::initWithArrayDomainMinDomainMaxRangeMinRangeMax(
    mirl::Array samples, float domainMin, float domainMax, float rangeMin, float rangeMax) {
  return std::make_shared<MIRLBONDrain>(
      Private{}, domainMin, domainMax, rangeMin, rangeMax,
      CurveMap::initWithDomainVectorDomainMinDomainMax(
          std::move(samples), static_cast<double>(domainMin), static_cast<double>(domainMax)));
}
std::shared_ptr<MIRLBONDrain> MIRLBONDrain::initWithJsonResourceDomainMinDomainMaxRangeMinRangeMax(
    std::string_view name, float domainMin, float domainMax, float rangeMin, float rangeMax) {
  return std::make_shared<MIRLBONDrain>(
      Private{}, domainMin, domainMax, rangeMin, rangeMax,
      CurveMap::initWithJSONDomainVectorDomainMinDomainMax(name, static_cast<double>(domainMin),
                                                           static_cast<double>(domainMax)));
}
std::shared_ptr<MIRLBONDrain> MIRLBONDrain::bonDrainWithDomainMinDomainMaxRangeMinRangeMax(
    float domainMin, float domainMax, float rangeMin, float rangeMax) {
  return initWithJsonResourceDomainMinDomainMaxRangeMinRangeMax(
      mirl::curveResourceName("model.drain.curve"), domainMin, domainMax, rangeMin, rangeMax);
}
std::shared_ptr<MIRLBONDrain> MIRLBONDrain::bonDrainWithArrayDomainMinDomainMaxRangeMinRangeMax(
    mirl::Array samples, float domainMin, float domainMax, float rangeMin, float rangeMax) {
  return initWithArrayDomainMinDomainMaxRangeMinRangeMax(std::move(samples), domainMin, domainMax,
                                                         rangeMin, rangeMax);
}

// The map's sample is a position within the range, not yet a result: 0.5 on a range of 1 … 101
// gives 51.
float MIRLBONDrain::lookupForDrainRate(float rate) const noexcept {
  const float sample = narrowedLookup(map_.load(), static_cast<double>(rate));
  return mirl::kernel::drainScale(sample, rangeMin(), rangeMax());
}
