#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mirl::tool {

/// What `mirl sample` makes.
struct SampleOptions {
  std::size_t devices = 3;
  double days = 3.0;                ///< length of each device's history
  std::size_t eventsPerDevice = 0;  ///< when not 0, exactly this many events instead of `days`
  std::uint64_t seed = 1;
  double start = 794016000.0;  ///< 2026-03-01 00:00:00 UTC, seconds since the reference instant
  unsigned jobs = 1;
};

/// What kind of battery a generated device has.
enum class SampleKind {
  kNormal,     ///< drains at its own steady, noisy rate
  kWorn,       ///< its discharge rate rises steadily over the days
  kDefective,  ///< drains at 3–5 × the fleet's typical rate
  kStuck,      ///< its sensor is stuck: the level never moves
  kSlow,       ///< drains slowly, its level holding for hours at a time
};

/// A generated device's truth, as the generator drove it. Rates are level points per hour,
/// positive; NaN for a stuck sensor (or a history too short to have any).
struct SampleTruth {
  std::string device;
  SampleKind kind = SampleKind::kNormal;
  double dischargeRatePerHour = 0.0;  ///< level lost over the hours spent discharging
  double chargeRatePerHour = 0.0;     ///< level gained over the hours spent charging
  double wearPer30Days = 0.0;         ///< the rise of the discharge rate per 30 days
};

/// Generated events and the truth behind them.
struct Sample {
  std::string events;              ///< CSV, as `generateSample` gives it
  std::vector<SampleTruth> truth;  ///< one per device, in the events' order
};

/// Synthetic battery-level events with their truth. For each device in turn, events at
/// irregular instants (a few minutes apart, now and then an hour or more of silence) with
/// whole-number levels that drain at the device's own noisy rate, charge from a low level back
/// to full (now and then while offline, so no event shows the charge), rest on the charger
/// (now and then for days) and drain again. The fleet mixes normal, worn, defective, stuck and
/// slowly draining devices. The same options give the same output byte for byte, whatever
/// `jobs` is: each device draws from its own generator seeded from `seed` and its index.
/// Raises `mirl::tool::ToolError` (usage) for days that are negative or not finite.
Sample generateSampleWithTruth(const SampleOptions& options);

/// The events of `generateSampleWithTruth` alone, as CSV ("device,creationDate,batteryLevel").
std::string generateSample(const SampleOptions& options);

/// The truth as CSV, one row per device: "device,kind,dischargeRatePerHour,chargeRatePerHour,
/// wearPer30Days", kinds as "normal", "worn", "defective", "stuck" and "slow", NaN as an empty
/// cell.
std::string truthCsv(const std::vector<SampleTruth>& truth);

/// The word for a kind, as `truthCsv` writes it.
const char* sampleKindName(SampleKind kind) noexcept;

}  // namespace mirl::tool
