#pragma once

#include <optional>
#include <string_view>

#include "mirl/core/value.hpp"

namespace mirl::curve_json {

/// The samples of a curve resource's text: a JSON array of numbers, integers kept as `Int64`
/// numbers and the rest as doubles. None for anything else (invalid JSON, an empty text, a
/// top-level scalar or object, an array holding anything but numbers).
std::optional<mirl::Array> parseSamples(std::string_view text);

}  // namespace mirl::curve_json
