#pragma once

#include <compare>
#include <cstddef>

#include "mirl/export.hpp"

namespace mirl {

/// An absolute instant, held as seconds (double) since the reference instant
/// 2001-01-01 00:00:00 UTC. No calendar or time zone is involved; comparisons are by instant.
///
/// **Example**: `mirl::Date(900.0)` is 2001-01-01 00:15:00 UTC.
class Date {
 public:
  /// The reference instant itself.
  constexpr Date() noexcept = default;
  constexpr explicit Date(double secondsSinceReference) noexcept
      : seconds_(secondsSinceReference) {}

  constexpr double secondsSinceReference() const noexcept { return seconds_; }

  /// The instant this many seconds later (earlier when negative).
  constexpr Date operator+(double seconds) const noexcept { return Date(seconds_ + seconds); }
  constexpr Date operator-(double seconds) const noexcept { return Date(seconds_ - seconds); }
  /// The seconds from `other` to this instant.
  constexpr double operator-(const Date& other) const noexcept { return seconds_ - other.seconds_; }

  /// Ordering by instant; an instant of NaN is unordered, as IEEE comparison has it.
  constexpr std::partial_ordering operator<=>(const Date& other) const noexcept {
    return seconds_ <=> other.seconds_;
  }
  /// Equality by instant, except that two NaN instants are equal (as for numbers), so that a
  /// date can always be found again as a dictionary key.
  constexpr bool operator==(const Date& other) const noexcept {
    return seconds_ == other.seconds_ || (seconds_ != seconds_ && other.seconds_ != other.seconds_);
  }

 private:
  double seconds_ = 0.0;
};

}  // namespace mirl
