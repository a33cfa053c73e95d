#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mirl/core/date.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/export.hpp"

namespace mirl {

/// The failure of a date range or period that no sequence can be laid on. Its name is
/// "DATERANGENEGPERIOD"; its reason is one of the texts below (the vector model raises the same
/// name with a reason of its own).
class MIRL_EXPORT DateRangeFailure : public Failure {
 public:
  explicit DateRangeFailure(std::string reason);
  static constexpr const char* kName = "DATERANGENEGPERIOD";
  /// A period of 0 seconds.
  static constexpr const char* kZeroPeriod = "supplied period is zero (divide by zero)";
  /// An end before the start, or a period that runs away from the end.
  static constexpr const char* kNegativeRange = "Negative date range supplied";
};

}  // namespace mirl

/// Regular date sequences as plain seconds since the reference instant: the one implementation
/// behind `MIRLDateSeq`, for callers that work on numbers.
///
/// Every sequence whose element count cannot be held in memory (a tiny period against a long
/// span, a huge count, an infinite end) is refused with `mirl::InvalidArgument` before anything
/// is allocated.
namespace mirl::kernel {

/// The element count of `dateSequenceEnding`: span ÷ period rounded to the nearest whole number
/// (halves away from zero) plus one, 0 for a NaN ratio. Raises `mirl::DateRangeFailure` with
/// `kZeroPeriod` for a zero period (tested first) and `kNegativeRange` for a count below 0.
MIRL_EXPORT std::uint64_t dateSequenceEndingCount(double start, double end, double period);

/// `count` dates, element i being start + i × period (one multiplication each, so no error
/// accumulates). Raises `mirl::DateRangeFailure` with `kZeroPeriod` for a zero period, also when
/// the count is 0, and `mirl::InvalidArgument` for a count that memory cannot hold.
///
/// **Example**: `dateSequenceCount(0.0, 3, -900.0)` is {0, −900, −1800}.
MIRL_EXPORT std::vector<double> dateSequenceCount(double start, std::uint64_t count, double period);

/// The dates start + i × period for the nearest whole number of periods from start to end, the
/// end included when the span is a whole number of periods; `dateSequenceEndingCount` elements.
///
/// **Example**: `dateSequenceEnding(0.0, 2250.0, 900.0)` is {0, 900, 1800, 2700}.
MIRL_EXPORT std::vector<double> dateSequenceEnding(double start, double end, double period);

/// The running sum start, start + period, … of every date strictly before `end`, each made by
/// adding the period to the one before. Raises `mirl::DateRangeFailure`: `kNegativeRange` when
/// the start is later than the end (tested first) or when the period is negative while the start
/// is before the end (the sum would never reach the end), `kZeroPeriod` for a zero period. A
/// period too small to move the sum on from some date, or a count that memory cannot hold,
/// raises `mirl::InvalidArgument`.
///
/// **Example**: `dateSequenceEndingBefore(0.0, 1800.0, 900.0)` is {0, 900}.
MIRL_EXPORT std::vector<double> dateSequenceEndingBefore(double start, double end, double period);

}  // namespace mirl::kernel

/// Regular date sequences, built from a start date and an end date or a count. Every result is a
/// new date array; the failures are those of the `mirl::kernel` sequences above.
class MIRL_EXPORT MIRLDateSeq {
 public:
  MIRLDateSeq() = delete;

  /// The dates start + i × period, i = 0 … n − 1, with n = round(span ÷ period) + 1 (halves away
  /// from zero). By the ratio x = (end − start) ÷ period: x ≤ −1.5 raises "Negative date range
  /// supplied", −1.5 < x ≤ −0.5 gives no dates, −0.5 < x < 0.5 the start alone, and
  /// k − 0.5 ≤ x < k + 0.5 the k + 1 dates up to start + k × period. A negative period with an
  /// end before the start runs backwards. A zero period raises "supplied period is zero (divide
  /// by zero)" before anything else is looked at.
  ///
  /// **Example**: from 0 to 2160 (2.4 periods of 900): 0, 900, 1800.
  static std::vector<mirl::Date> dateSequenceStartingEndingWithPeriod(mirl::Date start,
                                                                      mirl::Date end,
                                                                      double period);

  /// Every date start + k × period strictly before `end`, made by repeated addition (so with a
  /// fractional period the later elements may differ in their last bits from
  /// start + k × period). A start equal to the end gives no dates; a start later than the end, or
  /// a negative period with the start before the end, raises "Negative date range supplied"; a
  /// zero period raises "supplied period is zero (divide by zero)".
  static std::vector<mirl::Date> dateSequenceStartingEndingBeforeWithPeriod(mirl::Date start,
                                                                            mirl::Date end,
                                                                            double period);

  /// `count` dates start + i × period; a negative period runs backwards, a count of 0 gives no
  /// dates. A zero period raises "supplied period is zero (divide by zero)", whatever the count.
  static std::vector<mirl::Date> dateSequenceStartingCountWithPeriod(mirl::Date start,
                                                                     std::uint64_t count,
                                                                     double period);

  /// `dateSequenceStartingCountWithPeriod` from the date `start` seconds after the reference
  /// instant.
  static std::vector<mirl::Date>
  dateSequenceStartingWithTimeIntervalSinceReferenceDateCountWithPeriod(double start,
                                                                        std::uint64_t count,
                                                                        double period);
};
