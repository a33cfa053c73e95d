#pragma once

#include "mirl/core/parallel.hpp"

namespace mirl::tool {

using mirl::allCores;
using mirl::parallelFor;

}  // namespace mirl::tool
