#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "mirl/core/date.hpp"
#include "mirl/core/table.hpp"
#include "mirl/export.hpp"

/// The bucketing cursor over plain seconds: the one implementation behind `MIRLBucketer`'s
/// current family, for callers that hold their events as numbers.
///
/// A bucket is the half-open interval [b, b + period) of a bucket date b; bucket dates are used
/// unchanged (never aligned). One cursor walks the events forward only, once, for all buckets:
/// for each bucket it first passes every event earlier than b, then takes the event it stands on
/// when that event is earlier than b + period. With events in ascending order each bucket thus
/// takes its earliest event; events before the first bucket and at or after the end of the last
/// are never taken, and when buckets are closer together than the period one event can fill
/// several buckets. With events in any other order the same rule holds: an event the cursor has
/// passed is never looked at again.
///
/// An event whose date is NaN lies in no bucket and the cursor passes over it, so that it cannot
/// hide the events after it. A bucket date of NaN takes no event and leaves the cursor where it
/// is. A zero, negative or NaN period leaves every bucket empty. Time is proportional to the
/// number of events plus the number of buckets.
namespace mirl::kernel {

/// The index of a bucket without an event.
inline constexpr std::int64_t kNoEvent = -1;

/// For each bucket date, the index into `eventDates` of the event the bucket takes, or
/// `kNoEvent`.
///
/// **Example**: events at {0, 100, 950, 2000}, buckets {0, 900, 1800}, period 900: {0, 2, 3}.
MIRL_EXPORT std::vector<std::int64_t> bucketEventIndices(std::span<const double> eventDates,
                                                         std::span<const double> bucketDates,
                                                         double period);

/// As above, into `indices`, which must be as long as `bucketDates` (a shorter one raises
/// `mirl::InvalidArgument` before anything is written).
MIRL_EXPORT void bucketEventIndices(std::span<const double> eventDates,
                                    std::span<const double> bucketDates, double period,
                                    std::span<std::int64_t> indices);

/// For each bucket date, the level of the event the bucket takes, or NaN: `bucketEventIndices`
/// gathered from `eventLevels`, which must be as long as `eventDates` (otherwise
/// `mirl::InvalidArgument`).
///
/// **Example**: events at {0, 2000} with levels {80, 77}, buckets {0, 900, 1800}, period 900:
/// {80, NaN, 77}.
MIRL_EXPORT std::vector<double> bucketLevels(std::span<const double> eventDates,
                                             std::span<const double> eventLevels,
                                             std::span<const double> bucketDates, double period);

/// Bucket indices over the events' own span: bucket i starts at firstDate + i × period, bit for
/// bit the element i of `dateSequenceCount(firstDate, indices.size(), period)`. No buckets leave
/// `firstDate` NaN.
struct BucketIndices {
  double firstDate = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::int64_t> indices;
};

/// Bucket levels over the events' own span, laid out as `BucketIndices`.
struct BucketLevels {
  double firstDate = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> levels;
};

/// `bucketEventIndices` over `bucketDatesForEvents(eventDates, period)`, in one pass: the same
/// answer, the same failures, without laying the bucket dates out. Events in ascending order
/// take a fast path (the cursor's choice for each bucket is then the first event at or after its
/// start, found per event); any other order takes the cursor itself. This is what
/// `MIRLBucketer::bucketBatteryLevelWithPeriod` runs.
///
/// **Example**: events at {0, 100, 950, 2000, 3600}, period 900: firstDate 0, indices {0, 2, 3,
/// kNoEvent}.
MIRL_EXPORT BucketIndices bucketEventIndicesForEvents(std::span<const double> eventDates,
                                                      double period);

/// `bucketLevels` over `bucketDatesForEvents(eventDates, period)`, in one pass as above.
/// `eventLevels` must be as long as `eventDates` (otherwise `mirl::InvalidArgument`).
MIRL_EXPORT BucketLevels bucketLevelsForEvents(std::span<const double> eventDates,
                                               std::span<const double> eventLevels, double period);

/// `bucketLevelsForEvents` into `levels`, which it replaces, reusing its memory when it has
/// room: for a caller that buckets one device after another. Answers the first bucket's date
/// (NaN for no buckets). The same answer and failures; `levels` is left unusable by a failure.
MIRL_EXPORT double bucketLevelsForEventsInto(std::span<const double> eventDates,
                                             std::span<const double> eventLevels, double period,
                                             std::vector<double>& levels);

/// The bucket dates covering [from, to): the date sequence from `from` to `to − period` with the
/// nearest whole number of periods (`dateSequenceEnding`), so round((to − from) ÷ period − 1) + 1
/// dates. Raises the date sequence's failures: "supplied period is zero (divide by zero)",
/// "Negative date range supplied" when `to` lies half a period or more before `from`, and
/// `mirl::InvalidArgument` for a count memory cannot hold.
///
/// **Example**: `bucketDatesFromTo(0, 3600, 900)` is {0, 900, 1800, 2700}.
MIRL_EXPORT std::vector<double> bucketDatesFromTo(double from, double to, double period);

/// The earliest and the latest of `dates`, NaN ignored; both NaN when no date is a number.
struct DateExtent {
  double earliest = std::numeric_limits<double>::quiet_NaN();
  double latest = std::numeric_limits<double>::quiet_NaN();
};
MIRL_EXPORT DateExtent dateExtent(std::span<const double> dates) noexcept;

/// The bucket dates over the events' own span: `bucketDatesFromTo` from the earliest to the
/// latest event date (whatever their order, NaN ignored), or none for no events (even for a zero
/// period). The latest event lies in no bucket when the span is a whole number of periods.
MIRL_EXPORT std::vector<double> bucketDatesForEvents(std::span<const double> eventDates,
                                                     double period);

/// The bucket dates over the events' span laid on the Unix epoch's period boundaries:
/// `bucketDatesFromTo` from `unixPeriodStart(earliest, period)` to the latest event date, so
/// that the series of different devices share their bucket dates. `period` must be a whole
/// number of seconds, at least 1 (otherwise `mirl::InvalidArgument`); no events give none.
///
/// **Example**: events at {100, 2000}, period 900 (the reference instant lies on a quarter
/// hour): {0, 900}.
MIRL_EXPORT std::vector<double> alignedBucketDatesForEvents(std::span<const double> eventDates,
                                                            double period);

}  // namespace mirl::kernel

/// Battery-level events into one row per period.
///
/// Events are rows with a "creationDate" (a date) and a "batteryLevel" (a number), expected in
/// ascending order of date (`MIRLDateSorter::sortVeskByCreationDate` makes that order); the
/// bucketer never sorts. A bucketed table has one row per bucket date, in their order, with the
/// columns "creationDate" (the bucket date) and "batteryLevel".
///
/// The current family (`bucketBatteryLevel…`) gives each bucket the level of the event the
/// `mirl::kernel` cursor chooses, copied unchanged (an integer level stays an integer), or a
/// 32-bit quiet NaN for a bucket without one; its rows are writable, so gap filling can fill
/// them in place. The older family (`oldBucketBatteryLevel…`) carries the last known level
/// forward on fixed rows and writes two lines to the library's log sink (`mirl::setLogSink`).
///
/// Every form refuses, with `mirl::InvalidArgument` naming the event's position and the column
/// and before any result exists, an event row without a date under "creationDate"; the current
/// family refuses the same way a chosen event without a number under "batteryLevel", the older
/// family any event without one.
class MIRL_EXPORT MIRLBucketer {
 public:
  MIRLBucketer() = delete;

  /// One row per date of `dates`, each taking the level of the first event in
  /// [date, date + period) as the cursor finds it, or NaN. Never fails on the dates or the
  /// period: no dates give an empty table, no events a NaN row per date, and a zero or negative
  /// period makes every bucket empty.
  ///
  /// **Example**: events at 0, 100, 950, 2000 with levels 80, 79, 78, 77 and dates 0, 900, 1800
  /// give the levels 80, 78, 77.
  static mirl::Table bucketBatteryLevelForDatesWithPeriod(const mirl::Table& events,
                                                          const std::vector<mirl::Date>& dates,
                                                          double period);

  /// `bucketBatteryLevelForDatesWithPeriod` over the buckets covering [from, to)
  /// (`mirl::kernel::bucketDatesFromTo`): with to = from + 1 hour and period 900, four rows.
  /// Raises "DATERANGENEGPERIOD" for a zero period or a `to` half a period or more before `from`.
  static mirl::Table bucketBatteryLevelFromDateToDateWithPeriod(const mirl::Table& events,
                                                                mirl::Date from, mirl::Date to,
                                                                double period);

  /// `bucketBatteryLevelFromDateToDateWithPeriod` from the earliest to the latest event date
  /// (NaN dates ignored). No events give an empty table at once, whatever the period; events all
  /// at one instant give an empty table too.
  static mirl::Table bucketBatteryLevelWithPeriod(const mirl::Table& events, double period);

  /// One fixed row per date of `dates`, carrying the level of the last event in list order dated
  /// at or before the date, or of the list's first event when none is. Searches the events once
  /// per date, from the last towards the first. Writes "Start \"%s\"" before the first date and
  /// "End \"%s\"" after the last to the log sink, with the operation's qualified name
  /// `MIRLBucketer::kOldBucketName`. An empty event list raises `mirl::InvalidArgument` (nothing
  /// is logged).
  static mirl::Table oldBucketBatteryLevelForDates(const mirl::Table& events,
                                                   const std::vector<mirl::Date>& dates);

  /// `oldBucketBatteryLevelForDates` for the dates every 900 seconds from the earliest to the
  /// latest event date, the latest included when the span is a whole number of periods. An empty
  /// event list raises `mirl::InvalidArgument`.
  static mirl::Table oldBucketBatteryLevel(const mirl::Table& events);

  /// The qualified name in the older family's log lines.
  static constexpr const char* kOldBucketName = "MIRLBucketer::oldBucketBatteryLevelForDates";
};
