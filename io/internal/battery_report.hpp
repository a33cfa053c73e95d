#pragma once

#include <string>
#include <string_view>

#include "mirl/io/read.hpp"

namespace mirl::io {

// Reads the HTML report of Windows' `powercfg /batteryreport` (see SourceFormat): one device,
// its "Recent usage" rows as events, the power source as the plug state, the capacities of the
// first installed battery. Raises ReadFailure naming what is missing or unreadable.
ReadResult readBatteryReport(std::string_view html, const std::string& displayName);

}  // namespace mirl::io
