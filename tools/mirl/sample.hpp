#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::tool {

/// What kind of battery a generated device has.
enum class SampleKind {
  kNormal,     ///< drains at its own steady, noisy rate
  kWorn,       ///< its discharge rate rises steadily over the days
  kDefective,  ///< drains at 3–5 × the fleet's typical rate
  kStuck,      ///< its sensor is stuck: the level never moves
  kSlow,       ///< drains slowly, its level holding for hours at a time
  /// A dying battery: in use it drains in bursts at 120–250 points an hour and is put back on
  /// the charger before an hour is out; now and then it sleeps on battery for a night, losing
  /// a point or two an hour. Its true discharge rate is the one of its bursts alone.
  kFailing,
  /// Drains as a normal device does, but its gauge now and then rebounds 1–3 points on battery
  /// (no charger) for a reading or a few before the discharge goes on.
  kRebounding,
  /// Drains as a normal device does, but its log holds a row only when its state changes
  /// (plugged, unplugged, full, asleep or awake), leaving silences of hours.
  kOnChange,
};

/// What `mirl sample` makes.
struct SampleOptions {
  std::size_t devices = 3;
  double days = 3.0;                ///< length of each device's history
  std::size_t eventsPerDevice = 0;  ///< when not 0, exactly this many events instead of `days`
  std::uint64_t seed = 1;
  double start = 794016000.0;  ///< 2026-03-01 00:00:00 UTC, seconds since the reference instant
  unsigned jobs = 1;
  /// The kinds to mix. Empty: the first five kinds only, in the mix every release has written
  /// (the same output byte for byte). Otherwise the devices draw from these kinds alone, in the
  /// proportions of the realistic mix (`realisticKinds`).
  std::vector<SampleKind> kinds;
  /// Each event also says the device's plug state as its source would record it: a column
  /// `state` holding "discharging", "charging" or "full".
  bool stateColumn = false;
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
/// slowly draining devices, and with `kinds` also failing, rebounding and on-change devices.
/// With `stateColumn` each event also carries the plug state. The same options give the same output
/// byte for byte, whatever `jobs` is: each device draws from its own generator seeded from `seed`
/// and its index. Raises `mirl::tool::ToolError` (usage) for days that are negative or not finite.
Sample generateSampleWithTruth(const SampleOptions& options);

/// The events of `generateSampleWithTruth` alone, as CSV ("device,creationDate,batteryLevel",
/// and ",state" with `stateColumn`).
std::string generateSample(const SampleOptions& options);

/// The truth as CSV, one row per device: "device,kind,dischargeRatePerHour,chargeRatePerHour,
/// wearPer30Days", kinds as `sampleKindName` writes them, NaN as an empty cell.
std::string truthCsv(const std::vector<SampleTruth>& truth);

/// The word for a kind, as `truthCsv` writes it: "normal", "worn", "defective", "stuck",
/// "slow", "failing", "rebounding" or "on-change".
const char* sampleKindName(SampleKind kind) noexcept;

/// Every kind, in the order of `SampleKind`: the realistic mix.
std::vector<SampleKind> realisticKinds();

/// The kinds named in `text`, comma-separated words of `sampleKindName`, or "all" for
/// `realisticKinds()`. Raises `mirl::tool::ToolError` (usage) naming a word that is no kind,
/// or for an empty list.
std::vector<SampleKind> parseSampleKinds(std::string_view text);

}  // namespace mirl::tool
