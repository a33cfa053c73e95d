/*
 * Builds one line of text from a device's result: discharge rate, then plug state, then battery
 * health, where a NaN figure is replaced by other wording or left out.
 */
#include "device_text.hpp"

#include <cmath>

#include "output.hpp"

namespace mirl::tool {

std::string leadWords(const DeviceResult& r) {
  // The rate and the state are worded independently: a NaN rate on a full device gives "discharge
  // rate: insufficient data; full".
  std::string out = std::isnan(r.dischargeRatePerHour)
                        ? std::string("discharge rate: insufficient data")
                        : "discharges " + readableText(r.dischargeRatePerHour) + " %/h";
  switch (r.state) {
    case PlugState::kDischarging:
      // Without a recent rate or a level there is no time to empty to give.
      out += std::isnan(r.hoursToEmpty) ? std::string("; discharging")
                                        : ", about " + readableText(r.hoursToEmpty) + " h to empty";
      break;
    case PlugState::kCharging:
      out += std::isnan(r.hoursToFull)
                 ? std::string("; charging")
                 : "; charging: about " + readableText(r.hoursToFull) + " h to full";
      break;
    case PlugState::kFull:
      out += "; full";
      break;
    case PlugState::kUnknown:
      out += "; state unknown";
      break;
  }
  // Unlike the rate, an unknown health adds no text.
  if (!std::isnan(r.healthPercent))
    out += "; battery health " + fixedText(r.healthPercent, 0) + " % of design";
  return out;
}

}  // namespace mirl::tool
