/*
 * Turns arrays of values into plain doubles for numeric code and wraps doubles back into arrays.
 * Reading stops at the first entry that is not a number, so a caller gets either the whole array
 * converted, in order, or an exception.
 */
#include "forecasting/internal/numbers.hpp"

#include <cstddef>
#include <string>

#include "mirl/core/failure.hpp"

namespace mirl::forecasting::detail {

std::vector<double> readNumbers(const mirl::Array& array, std::string_view what) {
  std::vector<double> values;
  values.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    const mirl::Value& entry = array[i];
    if (!entry.isNumber()) {
      throw mirl::InvalidArgument(std::string(what) + " entry at position " + std::to_string(i) +
                                  " is " + mirl::Value::typeName(entry.type()) + ", not a number");
    }
    values.push_back(entry.doubleValue());
  }
  return values;
}

mirl::Array doubleNumbers(std::span<const double> values) {
  mirl::Array array;
  array.reserve(values.size());
  for (const double value : values) array.emplace_back(value);
  return array;
}

}  // namespace mirl::forecasting::detail
