#pragma once

// What the conditioning shells share: reading value arrays as plain numbers with a clear error
// at the first element that is not one, and the one forward-fill loop that both the double
// kernel and the value-array form run.

#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "mirl/core/value.hpp"

namespace mirl::conditioning {

/// Raises `mirl::InvalidArgument`: "<operation>: position <i> holds a <type>, not a <wanted>".
[[noreturn]] void throwNotA(std::string_view operation, std::size_t position, const Value& element,
                            std::string_view wanted);

/// The elements of `series` as doubles; raises at the first element that is not a number.
std::vector<double> numbersOf(const Array& series, std::string_view operation);

/// The forward-fill rule, once: for each position in order, a missing element takes the carried
/// value and any other element becomes the carried value. `emit(i, value)` receives the result
/// at position i and may write over `input[i]` (filling in place).
template <class T, class IsMissing, class Emit>
void fillForward(std::span<const T> input, T carried, IsMissing isMissing, Emit emit) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (isMissing(input[i])) {
      emit(i, carried);
    } else {
      carried = input[i];
      emit(i, carried);
    }
  }
}

}  // namespace mirl::conditioning
