#include "mirl/core/number.hpp"

#include <bit>
#include <cmath>
#include <functional>
#include <string>

#include "mirl/core/failure.hpp"

namespace mirl {
namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

// Exact comparison of an integer with a double: true only when the double holds that integer.
bool integerEqualsDouble(std::int64_t integer, double real) noexcept {
  if (!(real >= -kTwoTo63 && real < kTwoTo63)) return false;  // also false for NaN
  if (std::trunc(real) != real) return false;
  return static_cast<std::int64_t>(real) == integer;
}

}  // namespace

std::int64_t Number::int64Value() const noexcept {
  if (kind_ == Kind::kInt64) return int_;
  const double real = doubleValue();
  if (std::isnan(real)) return 0;
  if (real >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (real < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(real);
}

float Number::floatValue() const noexcept {
  if (kind_ == Kind::kFloat32) return float_;
  return static_cast<float>(doubleValue());
}

std::size_t Number::hash() const noexcept {
  // Integral values hash as their integer, so that 5 and 5.0 meet; the rest by their bits,
  // with one bit pattern for every NaN.
  if (kind_ == Kind::kInt64) return std::hash<std::int64_t>{}(int_);
  const double real = doubleValue();
  if (std::isnan(real)) return 0x7ff8000000000000ULL;
  if (real >= -kTwoTo63 && real < kTwoTo63 && std::trunc(real) == real) {
    return std::hash<std::int64_t>{}(static_cast<std::int64_t>(real));
  }
  return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(real));
}

bool operator==(const Number& a, const Number& b) noexcept {
  if (a.kind_ == Number::Kind::kInt64 && b.kind_ == Number::Kind::kInt64) return a.int_ == b.int_;
  if (a.kind_ == Number::Kind::kInt64) return integerEqualsDouble(a.int_, b.doubleValue());
  if (b.kind_ == Number::Kind::kInt64) return integerEqualsDouble(b.int_, a.doubleValue());
  const double x = a.doubleValue();
  const double y = b.doubleValue();
  return x == y || (std::isnan(x) && std::isnan(y));
}

void Number::throwUnsignedOutOfRange(std::uint64_t value) {
  throw RangeFailure("the unsigned integer " + std::to_string(value) +
                     " is beyond the largest signed 64-bit integer");
}

}  // namespace mirl
