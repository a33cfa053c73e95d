#pragma once

#include <string>

#include "mirl/modelling/device_model.hpp"

namespace mirl::tool {

/// What a fleet owner asks first of one device, in words, as the report's summary and its chart
/// lead with it: how fast it discharges; what it does at its newest reading and how long that
/// lasts ("about 11.9 h to empty" only while discharging, "charging: about 1.20 h to full",
/// "full"); and the battery's health where the source records it. Rates and hours as
/// `readableText` rounds them.
///
/// **Example**: "discharges 4.12 %/h, about 11.9 h to empty",
/// "discharges 57.3 %/h; charging: about 2.35 h to full; battery health 12 % of design".
std::string leadWords(const DeviceResult& r);

}  // namespace mirl::tool
