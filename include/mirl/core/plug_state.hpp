#pragma once

#include <cstdint>

namespace mirl {

/// What a source says of a device's power at one reading, where it records it (a plug or
/// charger state column); `kUnknown` where it records nothing or nothing that can be read.
enum class PlugState : std::uint8_t {
  kUnknown = 0,
  kDischarging = 1,  ///< on battery
  kCharging = 2,     ///< on a charger, the level rising
  kFull = 3,         ///< on a charger, held full (or "not charging" while plugged)
};

}  // namespace mirl
