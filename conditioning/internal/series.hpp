#pragma once

// What the conditioning shells share: reading value arrays as plain numbers with a clear error
// at the first element that is not one, and the one forward-fill loop that both the double
// kernel and the value-array form run.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/internal/huge_pages.hpp"
#include "mirl/core/value.hpp"

namespace mirl::conditioning {

/// Raises `mirl::InvalidArgument`: "<operation>: position <i> holds a <type>, not a <wanted>".
[[noreturn]] void throwNotA(std::string_view operation, std::size_t position, const Value& element,
                            std::string_view wanted);

/// The elements of `series` as doubles; raises at the first element that is not a number.
std::vector<double> numbersOf(const Array& series, std::string_view operation);

#if defined(__GNUC__) && defined(__x86_64__)
/// The loops that have an AVX2 form pick it by this test at run time, rather than through a
/// load-time resolver, which would run before sanitizer runtimes are ready.
#define MIRL_HAVE_AVX2_DISPATCH 1
/// Whether the processor runs AVX2; asked once.
bool hasAvx2() noexcept;
#endif

/// The forward-fill rule, once: for each position in order, the carried value becomes
/// `carry(carried, element)` (the element when it is present, the carried value when it is
/// missing), and `emit(i, carried)` receives it as the result at position i; `emit` may write over
/// the element (filling in place). Answers the value carried past the end.
template <class T, class Carry, class Emit>
T fillForward(std::span<const T> input, T carried, Carry carry, Emit emit) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    carried = carry(carried, input[i]);
    emit(i, carried);
  }
  return carried;
}

/// `carry` for doubles, without a branch on the element: gaps come in short runs, which defeat
/// branch prediction. NaN is told from the bits, as a magnitude above infinity's, and the choice
/// is made with a mask.
inline double carryDouble(double carried, double element) noexcept {
  constexpr std::uint64_t kMagnitude = ~(std::uint64_t{1} << 63);
  constexpr std::uint64_t kInfinity = 0x7FF0000000000000;
  const auto bits = std::bit_cast<std::uint64_t>(element);
  std::uint64_t keep =
      std::uint64_t{0} - static_cast<std::uint64_t>((bits & kMagnitude) > kInfinity);
  std::uint64_t present = bits & ~keep;
#if defined(__GNUC__)
  // Hides what the mask and the present part are, so that the compiler can turn the choice
  // neither back into a branch (filling in place, a skipped store) nor into a longer chain of
  // operations on the carried value: one and, one or.
  asm("" : "+r"(keep), "+r"(present));
#endif
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(carried) & keep) | present);
}

}  // namespace mirl::conditioning
