#pragma once

#include <string>

namespace mirl::detail {

/// The shortest text that reads back as `value` ("900", "0.1", "nan", "inf"), for messages.
std::string numberText(double value);

}  // namespace mirl::detail
