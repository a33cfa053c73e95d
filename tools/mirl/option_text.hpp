#pragma once

#include <span>
#include <string>

namespace mirl::tool {

/// The tail of the message for a text that is no date: "--since: 'x'" + this.
inline constexpr const char* kNotADate = " is not a date (like 2026-03-01 or 2026-03-01T12:00:00Z)";

/// The same for a text that is no duration: "--last: '7x'" + this.
inline constexpr const char* kNotADuration =
    " is not a duration (a number and m, h, d or w, like 90m, 36h or 7d)";

/// The text of a list of numbers as --help shows a default: "1.5,0,-0.5".
std::string numbersText(std::span<const double> numbers);

}  // namespace mirl::tool
