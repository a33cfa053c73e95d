#include "mirl/bucketing/bucketer.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "../time/date_column.hpp"
#include "../time/room.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/log.hpp"
#include "mirl/core/row.hpp"
#include "mirl/time/date_seq.hpp"

namespace mirl::kernel {

void bucketEventIndices(std::span<const double> eventDates, std::span<const double> bucketDates,
                        double period, std::span<std::int64_t> indices) {
  if (indices.size() < bucketDates.size()) {
    throw InvalidArgument("room for " + std::to_string(indices.size()) + " bucket indices, not " +
                          std::to_string(bucketDates.size()));
  }
  const double* dates = eventDates.data();
  const std::size_t count = eventDates.size();
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < bucketDates.size(); ++i) {
    const double start = bucketDates[i];
    if (std::isnan(start)) {
      indices[i] = kNoEvent;
      continue;
    }
    // Written as "not at or after" so that an event dated NaN is passed over as well.
    while (cursor < count && !(dates[cursor] >= start)) ++cursor;
    indices[i] = cursor < count && dates[cursor] < start + period
                     ? static_cast<std::int64_t>(cursor)
                     : kNoEvent;
  }
}

std::vector<std::int64_t> bucketEventIndices(std::span<const double> eventDates,
                                             std::span<const double> bucketDates, double period) {
  std::vector<std::int64_t> indices(bucketDates.size());
  bucketEventIndices(eventDates, bucketDates, period, indices);
  return indices;
}

std::vector<double> bucketLevels(std::span<const double> eventDates,
                                 std::span<const double> eventLevels,
                                 std::span<const double> bucketDates, double period) {
  if (eventLevels.size() != eventDates.size()) {
    throw InvalidArgument(std::to_string(eventLevels.size()) + " event levels for " +
                          std::to_string(eventDates.size()) + " event dates");
  }
  std::vector<std::int64_t> indices = bucketEventIndices(eventDates, bucketDates, period);
  std::vector<double> levels(indices.size());
  const double missing = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::int64_t index = indices[i];
    levels[i] = index >= 0 ? eventLevels[static_cast<std::size_t>(index)] : missing;
  }
  return levels;
}

std::vector<double> bucketDatesFromTo(double from, double to, double period) {
  return dateSequenceEnding(from, to - period, period);
}

DateExtent dateExtent(std::span<const double> dates) noexcept {
  // std::min and std::max keep their first argument when the second is NaN.
  double earliest = std::numeric_limits<double>::infinity();
  double latest = -earliest;
  for (const double date : dates) {
    earliest = std::min(earliest, date);
    latest = std::max(latest, date);
  }
  if (earliest > latest) return {};
  return {earliest, latest};
}

std::vector<double> bucketDatesForEvents(std::span<const double> eventDates, double period) {
  const DateExtent extent = dateExtent(eventDates);
  if (std::isnan(extent.earliest)) return {};
  return bucketDatesFromTo(extent.earliest, extent.latest, period);
}

}  // namespace mirl::kernel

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
  mirl::detail::requireRoomFor(count, sizeof(Row) + sizeof(RowPointer), "a bucketed table");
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

// The current family's table: the levels are read and checked before any row exists, so a bad
// event leaves nothing half-built.
Table bucketedTable(const Table& events, std::span<const double> eventDates,
                    std::span<const double> bucketDates, double period) {
  const std::vector<std::int64_t> chosen =
      mirl::kernel::bucketEventIndices(eventDates, bucketDates, period);
  ColumnCursor levelCursor(kBatteryLevel);
  std::vector<const Value*> levels(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (chosen[i] == mirl::kernel::kNoEvent) continue;
    const auto position = static_cast<std::size_t>(chosen[i]);
    levels[i] = i > 0 && chosen[i - 1] == chosen[i] ? levels[i - 1]
                                                    : &levelOf(levelCursor, events, position);
  }

  requireRoomForRows(bucketDates.size());
  Table table(Row::makeMany(bucketedKeys(), bucketDates.size()));
  const Value missing(std::numeric_limits<float>::quiet_NaN());
  ColumnCursor dateCursor(kCreationDate);
  ColumnCursor writeCursor(kBatteryLevel);
  for (std::size_t i = 0; i < bucketDates.size(); ++i) {
    Row& row = *table[i];
    dateCursor.set(row, mirl::Date(bucketDates[i]));
    writeCursor.set(row, levels[i] != nullptr ? *levels[i] : missing);
  }
  return table;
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
  const std::vector<double> eventDates = mirl::detail::dateColumnSeconds(events, kCreationDate);
  return bucketedTable(events, eventDates, mirl::kernel::bucketDatesForEvents(eventDates, period),
                       period);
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
