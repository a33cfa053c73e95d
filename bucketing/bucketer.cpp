#include "mirl/bucketing/bucketer.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/internal/huge_pages.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/limits.hpp"
#include "mirl/core/log.hpp"
#include "mirl/core/row.hpp"
#include "mirl/time/date_seq.hpp"
#include "time/internal/date_column.hpp"

namespace {

using mirl::ColumnCursor;
using mirl::InvalidArgument;
using mirl::Row;
using mirl::RowPointer;
using mirl::Table;
using mirl::Value;

constexpr const char* kCreationDate = "creationDate";
constexpr const char* kBatteryLevel = "batteryLevel";

const std::shared_ptr<const mirl::KeySet>& bucketedKeys() {
  static const std::shared_ptr<const mirl::KeySet> keys =
      mirl::KeySet::make({kCreationDate, kBatteryLevel});
  return keys;
}

void requireRoomForRows(std::uint64_t count) {
  mirl::requireHoldable(count, sizeof(Row) + sizeof(RowPointer), "bucketed-table rows");
}

// The level of the event at `position`, which must be a number; it is copied with its kind.
const Value& levelOf(ColumnCursor& cursor, const Table& events, std::size_t position) {
  const Value* level = cursor.find(*events[position]);
  if (level == nullptr) {
    throw InvalidArgument("event " + std::to_string(position) + " has no cell \"" +
                          std::string(kBatteryLevel) + "\"");
  }
  if (!level->isNumber()) {
    throw InvalidArgument("event " + std::to_string(position) + " holds a " +
                          Value::typeName(level->type()) + ", not a number, under \"" +
                          std::string(kBatteryLevel) + "\"");
  }
  return *level;
}

// The current family's table, one row per chosen index, bucket i dated dateOf(i). A bad level
// raises before the table is returned, so nothing half-built reaches the caller.
template <class DateOf>
Table bucketedTable(const Table& events, std::span<const std::int64_t> chosen, DateOf dateOf) {
  requireRoomForRows(chosen.size());
  const Value missing(std::numeric_limits<float>::quiet_NaN());
  ColumnCursor levelCursor(kBatteryLevel);
  // The key set's first slot is the date, its second the level: both are written as each row is
  // made, while its cache line is at hand.
  const auto cellOf = [&](std::size_t i, std::size_t slot) -> Value {
    if (slot == 0) {
      // The chosen events lie far apart in memory; ask for one a few buckets ahead.
      constexpr std::size_t kAhead = 8;
      if (i + kAhead < chosen.size() && chosen[i + kAhead] != mirl::kernel::kNoEvent) {
        __builtin_prefetch(events[static_cast<std::size_t>(chosen[i + kAhead])].get());
      }
      return mirl::Date(dateOf(i));
    }
    const std::int64_t event = chosen[i];
    return event == mirl::kernel::kNoEvent
               ? missing
               : levelOf(levelCursor, events, static_cast<std::size_t>(event));
  };
  return Table(Row::makeManyFilled(bucketedKeys(), chosen.size(), cellOf));
}

Table bucketedTable(const Table& events, std::span<const double> eventDates,
                    std::span<const double> bucketDates, double period) {
  const std::vector<std::int64_t> chosen =
      mirl::kernel::bucketEventIndices(eventDates, bucketDates, period);
  return bucketedTable(events, chosen, [bucketDates](std::size_t i) { return bucketDates[i]; });
}

}  // namespace

Table MIRLBucketer::bucketBatteryLevelForDatesWithPeriod(const Table& events,
                                                         const std::vector<mirl::Date>& dates,
                                                         double period) {
  const std::vector<double> eventDates = mirl::detail::dateColumnSeconds(events, kCreationDate);
  return bucketedTable(events, eventDates, mirl::detail::secondsOf(dates), period);
}

Table MIRLBucketer::bucketBatteryLevelFromDateToDateWithPeriod(const Table& events, mirl::Date from,
                                                               mirl::Date to, double period) {
  const std::vector<double> bucketDates = mirl::kernel::bucketDatesFromTo(
      from.secondsSinceReference(), to.secondsSinceReference(), period);
  const std::vector<double> eventDates = mirl::detail::dateColumnSeconds(events, kCreationDate);
  return bucketedTable(events, eventDates, bucketDates, period);
}

Table MIRLBucketer::bucketBatteryLevelWithPeriod(const Table& events, double period) {
  if (events.empty()) return Table();
  // A work buffer as large as the events table's date column: one that reuses a freed block's
  // pages saves faulting in fresh ones on every call.
  mirl::detail::LargeBuffer<double> dates(events.size());
  const std::span<const double> eventDates = dates.span();
  mirl::detail::dateColumnSecondsInto(events, kCreationDate, dates.span());
  const mirl::kernel::BucketIndices chosen =
      mirl::kernel::bucketEventIndicesForEvents(eventDates, period);
  const double first = chosen.firstDate;
  return bucketedTable(events, chosen.indices, [first, period](std::size_t i) {
    return first + static_cast<double>(i) * period;
  });
}

namespace {

void requireEvents(const Table& events, const char* operation) {
  if (events.empty()) {
    throw InvalidArgument(std::string(operation) + " needs at least one event");
  }
}

}  // namespace

Table MIRLBucketer::oldBucketBatteryLevelForDates(const Table& events,
                                                  const std::vector<mirl::Date>& dates) {
  requireEvents(events, kOldBucketName);
  // Every date and level is checked before the first log line, so that a refused call logs
  // nothing.
  const std::vector<double> eventDates = mirl::detail::dateColumnSeconds(events, kCreationDate);
  ColumnCursor levelCursor(kBatteryLevel);
  std::vector<const Value*> levels(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) levels[i] = &levelOf(levelCursor, events, i);

  requireRoomForRows(dates.size());
  std::vector<RowPointer> rows;
  rows.reserve(dates.size());
  mirl::logLine(std::string("Start \"") + kOldBucketName + "\"");
  for (const mirl::Date& date : dates) {
    const double instant = date.secondsSinceReference();
    std::size_t taken = 0;
    for (std::size_t j = eventDates.size(); j-- > 0;) {
      if (eventDates[j] <= instant) {
        taken = j;
        break;
      }
    }
    rows.push_back(Row::makeFixed(bucketedKeys(), {Value(date), *levels[taken]}));
  }
  mirl::logLine(std::string("End \"") + kOldBucketName + "\"");
  return Table(std::move(rows));
}

Table MIRLBucketer::oldBucketBatteryLevel(const Table& events) {
  requireEvents(events, "MIRLBucketer::oldBucketBatteryLevel");
  const std::vector<double> eventDates = mirl::detail::dateColumnSeconds(events, kCreationDate);
  const mirl::kernel::DateExtent extent = mirl::kernel::dateExtent(eventDates);
  std::vector<mirl::Date> dates;
  if (!std::isnan(extent.earliest)) {
    dates = MIRLDateSeq::dateSequenceStartingEndingWithPeriod(mirl::Date(extent.earliest),
                                                              mirl::Date(extent.latest), 900.0);
  }
  return oldBucketBatteryLevelForDates(events, dates);
}
