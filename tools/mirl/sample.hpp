#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

/// Synthetic battery-level events as CSV ("device,creationDate,batteryLevel"): for each device
/// in turn, events at irregular instants (a few minutes apart, now and then an hour or more of
/// silence) with whole-number levels that drain at a device's own noisy rate, charge from a low
/// level back to full, rest on the charger and drain again. The same options give the same
/// text byte for byte, whatever `jobs` is: each device draws from its own generator seeded from
/// `seed` and its index.
std::string generateSample(const SampleOptions& options);

}  // namespace mirl::tool
