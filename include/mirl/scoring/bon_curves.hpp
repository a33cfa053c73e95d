#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "mirl/core/shared_slot.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"
#include "mirl/scoring/static_map.hpp"

/// The four BON curves. Each holds one curve map (`MIRLStaticMapInclusiveDomainVectorRange`),
/// built from a number array or read from one of the library's JSON curve resources over the
/// class's domain, and answers one lookup. Levels and rates arrive as 32-bit floats, are widened
/// to double for the map, and the map's answer is narrowed back to a 32-bit float (rounded to
/// nearest) before any further arithmetic.
///
/// Each curve's map is a shared reference that can be replaced at any time: it is read and
/// replaced as one indivisible step, so a lookup running meanwhile uses the old or the new map
/// whole, and the old map stays alive until that lookup is done with it. A drain curve's four
/// bounds are each an indivisible 32-bit value, unordered against each other and the map.
///
/// Resource initialisers raise `mirl::ResourceFailure` for a resource that cannot be found or
/// read; a resource that is not a JSON array of numbers gives a map without samples. Array
/// initialisers raise `mirl::InvalidArgument` for an entry that is not a number. Setters and
/// `initBonPostAdjustWithDoubleMap` raise `mirl::InvalidArgument` for a null map, changing
/// nothing. No lookup raises anything.

namespace mirl {

/// The invalid BON score: no score could be computed. Valid scores run from 1 to 101.
inline constexpr std::uint64_t kInvalidBONScore = 2147483647;

using CurveMap = MIRLStaticMapInclusiveDomainVectorRange;
using CurveMapPointer = std::shared_ptr<const MIRLStaticMapInclusiveDomainVectorRange>;

namespace kernel {

/// The prediction curve's argument: level − predicted, each first clamped to 0 … 100 with a NaN
/// counting as 0 (so the answer lies within −100 … 100, positive above the forecast).
MIRL_EXPORT double predictionDifference(float predicted, float level) noexcept;

/// The post-adjusted score for a curve sample: the score as a 32-bit float plus sample × 100 in
/// 32-bit float arithmetic, rounded to nearest (halves away from zero) and clamped to 1 … 101.
/// A NaN sum answers 1, the reading a NaN gets wherever scores are clamped; huge sums (the
/// invalid score, say) clamp to 101 without ever converting out of range.
///
/// **Example**: `bonPostAdjust(50, 0.125f)` is 63; `bonPostAdjust(100, 0.5f)` is 101.
MIRL_EXPORT std::uint64_t bonPostAdjust(std::uint64_t score, float sample) noexcept;

/// The drain curve's output for a sample: rangeMin + sample × (rangeMax − rangeMin) in 32-bit
/// float arithmetic, unclamped.
MIRL_EXPORT float drainScale(float sample, float rangeMin, float rangeMax) noexcept;

}  // namespace kernel

namespace detail {

/// The indivisibly replaceable map reference every BON curve holds; it never holds a null map.
class MIRL_EXPORT MapSlot {
 public:
  explicit MapSlot(CurveMapPointer map);

  CurveMapPointer load() const noexcept { return slot_.load(); }
  /// Raises `mirl::InvalidArgument` for a null map, leaving the slot unchanged. The map
  /// replaced is released once its last reader lets go.
  void store(CurveMapPointer map);

 private:
  SharedSlot<const MIRLStaticMapInclusiveDomainVectorRange> slot_;
};

}  // namespace detail
}  // namespace mirl

/// The direct curve: maps a battery level (0 … 100) to a BON value. Default resource tail
/// `model.direct.curve`.
class MIRL_EXPORT MIRLBONDirect {
  struct Private {};

 public:
  static constexpr double kDomainMin = 0.0;
  static constexpr double kDomainMax = 100.0;

  static std::shared_ptr<MIRLBONDirect> initBonDirectWithArray(mirl::Array samples);
  /// `name` is the full resource name, without extension.
  static std::shared_ptr<MIRLBONDirect> initWithJsonResource(std::string_view name);
  /// The curve read from the default resource (`mirl::curveResourceName("model.direct.curve")`).
  static std::shared_ptr<MIRLBONDirect> bonDirect();
  static std::shared_ptr<MIRLBONDirect> bonDirectWithArray(mirl::Array samples);

  MIRLBONDirect(Private, mirl::CurveMapPointer map);

  /// The sample for `level` (widened to double), narrowed to a 32-bit float. Out-of-domain
  /// levels give the first or last sample; NaN gives NaN.
  float lookupForBatteryLevel(float level) const noexcept;

  mirl::CurveMapPointer bonDoubleMap() const noexcept { return map_.load(); }
  void setBonDoubleMap(mirl::CurveMapPointer map) { map_.store(std::move(map)); }

 private:
  mirl::detail::MapSlot map_;
};

/// The prediction curve: maps how far the battery level lies above (positive) or below its
/// forecast, −100 … 100, to a BON value. Default resource tail `model.prediction.curve`.
class MIRL_EXPORT MIRLBONPrediction {
  struct Private {};

 public:
  static constexpr double kDomainMin = -100.0;
  static constexpr double kDomainMax = 100.0;

  static std::shared_ptr<MIRLBONPrediction> initWithArray(mirl::Array samples);
  static std::shared_ptr<MIRLBONPrediction> initWithJsonResource(std::string_view name);
  static std::shared_ptr<MIRLBONPrediction> bonPredict();
  static std::shared_ptr<MIRLBONPrediction> bonPredictWithArray(mirl::Array samples);

  MIRLBONPrediction(Private, mirl::CurveMapPointer map);

  /// The sample for `mirl::kernel::predictionDifference(predicted, level)`, narrowed to a 32-bit
  /// float. NaN inputs count as 0; NaN only from a map without samples.
  ///
  /// **Example**: predicted 30, level 80 looks up 50.
  float lookupForPredictedAndBatteryLevel(float predicted, float level) const noexcept;

  mirl::CurveMapPointer bonDoubleMap() const noexcept { return map_.load(); }
  void setBonDoubleMap(mirl::CurveMapPointer map) { map_.store(std::move(map)); }

 private:
  mirl::detail::MapSlot map_;
};

/// The post-adjustment curve: a correction, usually within −1 … 1, that a battery level
/// (0 … 100) applies to a BON score (a sample of 0.25 adds 25 points). Default resource tail
/// `adjustments.direct.curve`.
class MIRL_EXPORT MIRLBONPostAdjust {
  struct Private {};

 public:
  static constexpr double kDomainMin = 0.0;
  static constexpr double kDomainMax = 100.0;

  static std::shared_ptr<MIRLBONPostAdjust> initBonPostAdjustWithArray(mirl::Array samples);
  static std::shared_ptr<MIRLBONPostAdjust> initBonPostAdjustWithJSONResource(
      std::string_view name);
  /// Keeps a shared reference to `map` (any domain; the curve reads it as it is).
  static std::shared_ptr<MIRLBONPostAdjust> initBonPostAdjustWithDoubleMap(
      mirl::CurveMapPointer map);
  static std::shared_ptr<MIRLBONPostAdjust> bonPostAdjust();
  static std::shared_ptr<MIRLBONPostAdjust> bonPostAdjustWithArray(mirl::Array samples);
  static std::shared_ptr<MIRLBONPostAdjust> bonPostAdjustWithJSONResource(std::string_view name);

  MIRLBONPostAdjust(Private, mirl::CurveMapPointer map);

  /// `score` corrected by the sample for `level`: `mirl::kernel::bonPostAdjust(score, sample)`,
  /// always within 1 … 101. A NaN level, or a map without samples, answers 1.
  ///
  /// **Example**: score 50 with a sample of −1 answers 1.
  std::uint64_t adjustBONForLevel(std::uint64_t score, float level) const noexcept;

  mirl::CurveMapPointer bonPostAdjustDoubleMap() const noexcept { return map_.load(); }
  void setBonPostAdjustDoubleMap(mirl::CurveMapPointer map) { map_.store(std::move(map)); }

 private:
  mirl::detail::MapSlot map_;
};

/// The drain curve: maps an hourly drain rate over `domainMin` … `domainMax` to a sample and
/// scales it into `rangeMin` (sample 0) … `rangeMax` (sample 1). Default resource tail
/// `model.drain.curve`.
///
/// The map is built once over the construction-time domain: writing `domainMin` or `domainMax`
/// later changes only the stored value. `rangeMin` and `rangeMax` are read at every lookup.
class MIRL_EXPORT MIRLBONDrain {
  struct Private {};

 public:
  static std::shared_ptr<MIRLBONDrain> initWithArrayDomainMinDomainMaxRangeMinRangeMax(
      mirl::Array samples, float domainMin, float domainMax, float rangeMin, float rangeMax);
  static std::shared_ptr<MIRLBONDrain> initWithJsonResourceDomainMinDomainMaxRangeMinRangeMax(
      std::string_view name, float domainMin, float domainMax, float rangeMin, float rangeMax);
  /// The curve read from the default resource (`mirl::curveResourceName("model.drain.curve")`).
  static std::shared_ptr<MIRLBONDrain> bonDrainWithDomainMinDomainMaxRangeMinRangeMax(
      float domainMin, float domainMax, float rangeMin, float rangeMax);
  static std::shared_ptr<MIRLBONDrain> bonDrainWithArrayDomainMinDomainMaxRangeMinRangeMax(
      mirl::Array samples, float domainMin, float domainMax, float rangeMin, float rangeMax);

  MIRLBONDrain(Private, float domainMin, float domainMax, float rangeMin, float rangeMax,
               mirl::CurveMapPointer map);

  /// `mirl::kernel::drainScale(sample, rangeMin, rangeMax)` for the sample of `rate` (widened to
  /// double, narrowed back), both bounds read now. NaN rate gives NaN.
  ///
  /// **Example**: range 1 … 101, sample 0.5: 51.
  float lookupForDrainRate(float rate) const noexcept;

  mirl::CurveMapPointer bonDoubleMap() const noexcept { return map_.load(); }
  void setBonDoubleMap(mirl::CurveMapPointer map) { map_.store(std::move(map)); }

  float domainMin() const noexcept { return domainMin_.load(std::memory_order_relaxed); }
  void setDomainMin(float value) noexcept { domainMin_.store(value, std::memory_order_relaxed); }
  float domainMax() const noexcept { return domainMax_.load(std::memory_order_relaxed); }
  void setDomainMax(float value) noexcept { domainMax_.store(value, std::memory_order_relaxed); }
  float rangeMin() const noexcept { return rangeMin_.load(std::memory_order_relaxed); }
  void setRangeMin(float value) noexcept { rangeMin_.store(value, std::memory_order_relaxed); }
  float rangeMax() const noexcept { return rangeMax_.load(std::memory_order_relaxed); }
  void setRangeMax(float value) noexcept { rangeMax_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<float> domainMin_;
  std::atomic<float> domainMax_;
  std::atomic<float> rangeMin_;
  std::atomic<float> rangeMax_;
  mirl::detail::MapSlot map_;
};
