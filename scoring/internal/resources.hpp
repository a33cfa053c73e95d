#pragma once

#include <string>
#include <string_view>

namespace mirl::resources {

/// The whole text of the library's resource `name` + ".json". Raises `mirl::ResourceFailure`
/// naming the file and every place searched when it is found nowhere, or naming the file and
/// the cause when it cannot be read.
std::string readJSONResource(std::string_view name);

}  // namespace mirl::resources
