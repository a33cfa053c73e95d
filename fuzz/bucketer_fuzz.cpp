// The bucketer on arbitrary event and bucket dates and periods, against a plain reference
// written here from the bucketing rule, and its table form against its kernel; the ordering and
// the range windows of the same dates against std::stable_sort and plain loops.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_support.hpp"
#include "mirl/bucketing/bucketer.hpp"
#include "mirl/collections/table.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/time/date_seq.hpp"
#include "mirl/time/ordering.hpp"

namespace {

using mirl_fuzz::Bytes;
using mirl_fuzz::check;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Mostly dates a few periods apart, where buckets and events meet; sometimes any double.
double dateFrom(Bytes& bytes) {
  const std::uint8_t kind = bytes.byte();
  switch (kind % 8) {
    case 0:
      return bytes.take<double>();
    case 1:
      return kind & 8 ? kNaN : (kind & 16 ? kInf : -kInf);
    default:
      return 100.0 * bytes.take<std::int8_t>();
  }
}

double periodFrom(Bytes& bytes) {
  static constexpr double kPeriods[] = {900.0, 300.0, 100.0, 0.0, -900.0, kNaN, kInf, 1e300, 1.0};
  const std::uint8_t kind = bytes.byte();
  if (kind >= sizeof kPeriods / sizeof kPeriods[0]) return bytes.take<double>();
  return kPeriods[kind];
}

// The rule read literally: one cursor, only forward; for each bucket [b, b + period) pass the
// events before b (and the undated ones), then take the event the cursor stands on if it is
// earlier than b + period. An undated bucket takes nothing and moves nothing.
std::vector<std::int64_t> referenceIndices(const std::vector<double>& events,
                                           const std::vector<double>& buckets, double period) {
  std::vector<std::int64_t> result;
  std::size_t cursor = 0;
  for (const double b : buckets) {
    if (std::isnan(b)) {
      result.push_back(mirl::kernel::kNoEvent);
      continue;
    }
    while (cursor < events.size() && (std::isnan(events[cursor]) || events[cursor] < b)) ++cursor;
    const bool takes = cursor < events.size() && events[cursor] < b + period;
    result.push_back(takes ? static_cast<std::int64_t>(cursor) : mirl::kernel::kNoEvent);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  const double period = periodFrom(bytes);
  const std::size_t eventCount = bytes.byte() % 48;
  const std::size_t bucketCount = bytes.byte() % 48;
  std::vector<double> events(eventCount);
  std::vector<double> levels(eventCount);
  std::vector<double> buckets(bucketCount);
  for (std::size_t i = 0; i < eventCount; ++i) {
    events[i] = dateFrom(bytes);
    levels[i] = bytes.take<std::int8_t>();
  }
  for (double& b : buckets) b = dateFrom(bytes);

  const std::vector<std::int64_t> indices =
      mirl::kernel::bucketEventIndices(events, buckets, period);
  check(indices == referenceIndices(events, buckets, period), "indices agree with the reference");

  // Sorted dated events and buckets: each bucket takes its earliest event, found by search.
  if (std::is_sorted(events.begin(), events.end()) &&
      std::none_of(events.begin(), events.end(), [](double d) { return std::isnan(d); }) &&
      std::is_sorted(buckets.begin(), buckets.end()) &&
      std::none_of(buckets.begin(), buckets.end(), [](double d) { return std::isnan(d); })) {
    for (std::size_t i = 0; i < buckets.size(); ++i) {
      const auto first = std::lower_bound(events.begin(), events.end(), buckets[i]);
      const bool inside = first != events.end() && *first < buckets[i] + period;
      check(indices[i] == (inside ? first - events.begin() : mirl::kernel::kNoEvent),
            "sorted input: the earliest event of each bucket");
    }
  }

  const std::vector<double> bucketed = mirl::kernel::bucketLevels(events, levels, buckets, period);
  check(bucketed.size() == buckets.size(), "one level per bucket");
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const double expected = indices[i] < 0 ? kNaN : levels[static_cast<std::size_t>(indices[i])];
    check(bucketed[i] == expected || (std::isnan(expected) && std::isnan(bucketed[i])),
          "levels gathered by index");
  }

  // The table form: integer levels stay integers, empty buckets are NaN.
  mirl::Array eventDates;
  mirl::Array eventLevels;
  eventDates.reserve(eventCount);
  eventLevels.reserve(eventCount);
  for (std::size_t i = 0; i < eventCount; ++i) {
    eventDates.emplace_back(mirl::Date(events[i]));
    eventLevels.emplace_back(static_cast<std::int64_t>(levels[i]));
  }
  const mirl::Table eventTable = MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", eventDates}, {"batteryLevel", eventLevels}});
  std::vector<mirl::Date> bucketDates;
  bucketDates.reserve(buckets.size());
  for (const double b : buckets) bucketDates.emplace_back(b);
  const mirl::Table table =
      MIRLBucketer::bucketBatteryLevelForDatesWithPeriod(eventTable, bucketDates, period);
  check(table.size() == buckets.size(), "one row per bucket");
  check(MIRLTable::getTableColumn(eventTable, "creationDate") == eventDates &&
            MIRLTable::getTableColumn(eventTable, "batteryLevel") == eventLevels,
        "the events are not changed");
  const mirl::Array tableLevels = MIRLTable::getTableColumn(table, "batteryLevel");
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const mirl::Value& level = tableLevels[i];
    check(level.isNumber(), "every row holds a level");
    if (indices[i] < 0) {
      check(std::isnan(level.doubleValue()), "an empty bucket is NaN");
    } else {
      check(level.number().isInt64() && level.doubleValue() == bucketed[i],
            "a taken level keeps its kind and value");
    }
  }

  // Ordering: a stable ascending order with the undated events last.
  std::vector<std::uint64_t> order(eventCount);
  for (std::size_t i = 0; i < eventCount; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    if (std::isnan(events[a])) return false;
    return std::isnan(events[b]) || events[a] < events[b];
  });
  check(mirl::kernel::ascendingOrder(events) == order, "the order std::stable_sort gives");

  // Windows: closed [from, to] and half-open [from, to) positions, from the first two buckets.
  const double from = buckets.empty() ? 0.0 : buckets[0];
  const double to = buckets.size() < 2 ? from : buckets[1];
  std::vector<std::uint64_t> closed;
  std::vector<std::uint64_t> halfOpen;
  for (std::size_t i = 0; i < eventCount; ++i) {
    if (from <= events[i] && events[i] <= to) closed.push_back(i);
    if (from <= events[i] && events[i] < to) halfOpen.push_back(i);
  }
  check(mirl::kernel::closedRangePositions(events, from, to) == closed, "the closed window");
  check(mirl::kernel::halfOpenRangePositions(events, from, to) == halfOpen, "the half-open window");

  // Buckets over the events' own span, when their count is small enough to make here.
  const mirl::kernel::DateExtent extent = mirl::kernel::dateExtent(events);
  if (!std::isnan(extent.earliest)) {
    try {
      const std::uint64_t count =
          mirl::kernel::dateSequenceEndingCount(extent.earliest, extent.latest - period, period);
      if (count <= 4096) {
        const std::vector<double> span = mirl::kernel::bucketDatesForEvents(events, period);
        check(span.size() == count, "the span's buckets number as counted");
        for (std::size_t i = 0; i < span.size(); ++i) {
          check(span[i] == extent.earliest + static_cast<double>(i) * period || std::isnan(span[i]),
                "span buckets lie a period apart from the earliest event");
        }
      }
    } catch (const mirl::Failure&) {
      // Zero periods and negative ranges are named failures, as they should be.
    }
  } else {
    check(mirl::kernel::bucketDatesForEvents(events, period).empty(), "no dated event, no bucket");
  }
  return 0;
}
