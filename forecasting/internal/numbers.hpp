#pragma once

// Reading number arrays as doubles and back, for the shells over the forecasting kernels.

#include <span>
#include <string_view>
#include <vector>

#include "mirl/core/value.hpp"

namespace mirl::forecasting::detail {

/// The entries read as doubles. Raises `mirl::InvalidArgument` naming `what` and the position
/// at the first entry that is not a number.
std::vector<double> readNumbers(const mirl::Array& array, std::string_view what);

/// The values as double numbers.
mirl::Array doubleNumbers(std::span<const double> values);

}  // namespace mirl::forecasting::detail
