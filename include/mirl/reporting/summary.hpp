#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "mirl/core/date.hpp"
#include "mirl/core/dictionary.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

namespace mirl::kernel {

/// What `summarizeNumbers` answers: the sum and mean of the entries, their count, and the
/// positions of the least and the greatest entry.
struct NumberSummary {
  double sum;
  double avg;
  std::uint64_t count;
  std::size_t minIndex;
  std::size_t maxIndex;
};

/// What `summarizeDates` answers: the count and the positions of the earliest and latest date.
struct DateSummary {
  std::uint64_t count;
  std::size_t minIndex;
  std::size_t maxIndex;
};

/// The summary of `x` in one pass. The sum adds the entries in order and the mean is the sum
/// divided by the count, both by floating-point rules: one NaN entry makes them NaN, and an
/// infinite entry makes them infinite (or NaN when both infinities occur). The least and the
/// greatest entry follow `std::fmin`/`std::fmax`: NaN entries are passed over, and position 0
/// (a NaN) is answered only when every entry is NaN. Among equal entries the first is answered.
///
/// Raises `mirl::InvalidArgument` for an empty `x`: it has no least and no greatest entry.
///
/// **Example**: (2, 4, 9) gives sum 15, avg 5, count 3, minIndex 0, maxIndex 2.
MIRL_EXPORT NumberSummary summarizeNumbers(std::span<const double> x);

/// The count and the positions of the earliest and the latest of `dates`, by the same rules as
/// `summarizeNumbers` (NaN instants are passed over unless every instant is NaN; the first of
/// equal instants is answered). Raises `mirl::InvalidArgument` for an empty span.
MIRL_EXPORT DateSummary summarizeDates(std::span<const mirl::Date> dates);

/// The least and the greatest entry seen so far, with their positions: the state that the
/// summarizers below carry from piece to piece.
struct Extremes {
  double least = 0.0;
  double greatest = 0.0;
  std::size_t leastIndex = 0;
  std::size_t greatestIndex = 0;
  bool anyNumber = false;  // false while every entry seen is NaN
};

/// `summarizeNumbers` for numbers that arrive in pieces: `add` the pieces of an array in order
/// and `summary()` answers what `summarizeNumbers` answers for the whole (the sum still adds one
/// entry after another, so the result is the same to the bit). Positions count from the first
/// entry of the first piece.
class MIRL_EXPORT NumberSummarizer {
 public:
  void add(std::span<const double> piece) noexcept;
  /// Raises `mirl::InvalidArgument` when no entry was added.
  NumberSummary summary() const;

 private:
  double sum_ = 0.0;
  std::size_t count_ = 0;
  Extremes extremes_;
};

/// `summarizeDates` for dates that arrive in pieces, as `NumberSummarizer` is for numbers.
class MIRL_EXPORT DateSummarizer {
 public:
  void add(std::span<const mirl::Date> piece) noexcept;
  /// Raises `mirl::InvalidArgument` when no date was added.
  DateSummary summary() const;

 private:
  std::size_t count_ = 0;
  Extremes extremes_;
};

}  // namespace mirl::kernel

/// Number and date summaries: small records of count, least and greatest entry, and for numbers
/// the sum and the mean. Class-level operations only; inputs are never changed.
class MIRL_EXPORT MIRLSummary {
 public:
  MIRLSummary() = delete;

  /// A new record with exactly five entries, listed "avg", "sum", "count", "min", "max":
  /// the mean and the sum (double numbers), the count (an integer number), and the least and
  /// greatest entry of `x` themselves, so they keep their numeric kind (an integer stays an
  /// integer). NaN is settled as `mirl::kernel::summarizeNumbers` says: "sum" and "avg" follow
  /// floating-point rules (a NaN entry makes them NaN); "min" and "max" follow `fmin`/`fmax`
  /// (a NaN entry is picked only when every entry is NaN).
  ///
  /// Raises `mirl::InvalidArgument` when `x` is empty, or when an entry is not a number (the
  /// reason names its position and type).
  ///
  /// **Example**: `doubleSummary({2, 4, 9})` is {"avg": 5.0, "sum": 15.0, "count": 3,
  /// "min": 2, "max": 9}.
  static mirl::Dictionary doubleSummary(const mirl::Array& x);

  /// A new record with exactly three entries, listed "count", "min", "max": the count (an
  /// integer number) and the earliest and the latest date of `dates`, whatever their positions.
  ///
  /// Raises `mirl::InvalidArgument` when `dates` is empty, or when an entry is not a date (the
  /// reason names its position and type).
  static mirl::Dictionary dateSummary(const mirl::Array& dates);
};
