#pragma once

#include <optional>
#include <string_view>

namespace mirl::resources {

/// The text of the shipped curve resource `name` (without ".json") as compiled into the library
/// at build time from the shipped files, or nothing for a name the library does not ship.
std::optional<std::string_view> builtInResource(std::string_view name);

}  // namespace mirl::resources
