#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "mirl/export.hpp"

namespace mirl {

/// A number of one of three kinds: a signed 64-bit integer, a 32-bit float or a 64-bit double.
///
/// The kind survives copying (an integer level copied from an event stays an integer) and shows
/// in text forms; arithmetic reads every number through `doubleValue()`. No heap is used.
///
/// Equality is by numeric value whatever the kinds (`Number(5) == Number(5.0)`), exactly: a
/// large integer equals a double only when the double holds that very integer. Unlike IEEE
/// comparison, NaN equals NaN, so that NaN can serve as a dictionary key and arrays holding the
/// missing marker compare equal to themselves.
class MIRL_EXPORT Number {
 public:
  enum class Kind : std::uint8_t { kInt64, kFloat32, kDouble };

  /// Any integer becomes an `Int64` number. An unsigned value above the largest signed 64-bit
  /// integer raises `mirl::RangeFailure` rather than wrapping.
  template <std::integral T>
  // NOLINTNEXTLINE(google-explicit-constructor,cppcoreguidelines-pro-type-member-init)
  requires(!std::same_as<T, bool>) Number(T value) : kind_(Kind::kInt64), int_(toInt64(value)) {}
  constexpr Number(float value) : kind_(Kind::kFloat32), float_(value) {}   // NOLINT
  constexpr Number(double value) : kind_(Kind::kDouble), double_(value) {}  // NOLINT
  Number(bool) = delete;

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr bool isInt64() const noexcept { return kind_ == Kind::kInt64; }
  constexpr bool isFloat32() const noexcept { return kind_ == Kind::kFloat32; }
  constexpr bool isDouble() const noexcept { return kind_ == Kind::kDouble; }

  /// The number read as a double: integers convert (rounding above 2^53), floats widen exactly.
  constexpr double doubleValue() const noexcept {
    switch (kind_) {
      case Kind::kInt64:
        return static_cast<double>(int_);
      case Kind::kFloat32:
        return static_cast<double>(float_);
      case Kind::kDouble:
        break;
    }
    return double_;
  }

  /// The payload of an `Int64` number; for the floating kinds the value truncated toward zero,
  /// saturated at the ends of the 64-bit range, and 0 for NaN (never undefined behaviour).
  std::int64_t int64Value() const noexcept;

  /// The number narrowed to a 32-bit float (the width of battery levels and drain rates).
  float floatValue() const noexcept;

  /// A hash consistent with `==`: equal numbers of different kinds hash alike.
  std::size_t hash() const noexcept;

  friend MIRL_EXPORT bool operator==(const Number& a, const Number& b) noexcept;

 private:
  template <std::integral T>
  static std::int64_t toInt64(T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
        throwUnsignedOutOfRange(static_cast<std::uint64_t>(value));
      }
    }
    return static_cast<std::int64_t>(value);
  }
  [[noreturn]] static void throwUnsignedOutOfRange(std::uint64_t value);

  Kind kind_;
  union {
    std::int64_t int_;
    float float_;
    double double_;
  };
};

}  // namespace mirl
