#pragma once

#include <cstdint>

#include "mirl/modelling/device_model.hpp"

namespace mirl::tool {

/// The invalid BON score: no score could be computed.
inline constexpr std::uint64_t kInvalidScore = mirl::kInvalidBONScore;

using BucketSeries = mirl::BucketSeries;
using DeviceResult = mirl::DeviceResult;

}  // namespace mirl::tool
