// The bucketing cursor: one generic walk for any events and bucket dates, and a fast pass for
// the common case of ascending events over their own span that answers exactly the same.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../time/room.hpp"
#include "mirl/bucketing/bucketer.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/time/date_seq.hpp"

namespace mirl::kernel {
namespace {

// The missing marker: a 32-bit quiet NaN, widened.
const double kMissingLevel = static_cast<double>(std::numeric_limits<float>::quiet_NaN());

// The cursor of the bucketer, for any order of events and any bucket dates: calls
// take(i, j) with the event j that bucket i takes, or kNoEvent.
template <class Take>
void walkCursor(std::span<const double> eventDates, std::span<const double> bucketDates,
                double period, Take take) {
  const double* dates = eventDates.data();
  const std::size_t count = eventDates.size();
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < bucketDates.size(); ++i) {
    const double start = bucketDates[i];
    if (std::isnan(start)) {
      take(i, kNoEvent);
      continue;
    }
    // Written as "not at or after" so that an event dated NaN is passed over as well.
    while (cursor < count && !(dates[cursor] >= start)) ++cursor;
    take(i, cursor < count && dates[cursor] < start + period ? static_cast<std::int64_t>(cursor)
                                                             : kNoEvent);
  }
}

// Bucket i of a laid sequence starts here, bit for bit as dateSequenceCount computes it.
inline double bucketStart(double first, std::size_t i, double period) {
  return first + static_cast<double>(i) * period;
}

// True when the dates never fall (and hold no NaN, which compares false).
bool ascending(std::span<const double> dates) noexcept {
  const double* d = dates.data();
  const std::size_t count = dates.size();
  std::size_t j = 0;
#if defined(__SSE2__)
  // The compiler does not vectorise this comparison of neighbours by itself.
  __m128d falls = _mm_setzero_pd();
  for (; j + 4 < count; j += 4) {
    falls = _mm_or_pd(falls, _mm_cmpnle_pd(_mm_loadu_pd(d + j), _mm_loadu_pd(d + j + 1)));
    falls = _mm_or_pd(falls, _mm_cmpnle_pd(_mm_loadu_pd(d + j + 2), _mm_loadu_pd(d + j + 3)));
  }
  if (_mm_movemask_pd(falls) != 0) return false;
#endif
  for (; j + 1 < count; ++j) {
    if (!(d[j] <= d[j + 1])) return false;
  }
  return count == 0 || d[count - 1] == d[count - 1];
}

// The cursor for ascending events over ascending buckets first + i × period (period positive).
// With ascending events the cursor stands, at bucket i, on the first event at or after the
// bucket's start whatever came before, so the buckets are cut into four runs, each run's cursor
// starts by a binary search, and the four runs are walked side by side: one cursor alone would
// wait on each of its own steps. The events before a bucket's start form a prefix of those
// left, so they are counted four at a time without a branch per event.
template <class T, class ValueOf>
void walkAscending(std::span<const double> eventDates, double first, double period,
                   std::span<T> out, ValueOf valueOf, T missing) {
  const double* dates = eventDates.data();
  const std::size_t count = eventDates.size();
  const auto step = [&](std::size_t& cursor, std::size_t i) {
    const double start = bucketStart(first, i, period);
    while (cursor + 4 <= count) {
      const std::size_t before = static_cast<std::size_t>(dates[cursor] < start) +
                                 static_cast<std::size_t>(dates[cursor + 1] < start) +
                                 static_cast<std::size_t>(dates[cursor + 2] < start) +
                                 static_cast<std::size_t>(dates[cursor + 3] < start);
      cursor += before;
      if (before < 4) break;
    }
    while (cursor < count && dates[cursor] < start) ++cursor;
    out[i] = cursor < count && dates[cursor] < start + period ? valueOf(cursor) : missing;
  };
  constexpr std::size_t kRuns = 4;
  const std::size_t length = out.size() / kRuns;
  std::size_t cursors[kRuns];
  for (std::size_t k = 0; k < kRuns; ++k) {
    const double start = bucketStart(first, k * length, period);
    cursors[k] = static_cast<std::size_t>(std::lower_bound(dates, dates + count, start) - dates);
  }
  for (std::size_t t = 0; t < length; ++t) {
    step(cursors[0], t);
    step(cursors[1], length + t);
    step(cursors[2], 2 * length + t);
    step(cursors[3], 3 * length + t);
  }
  for (std::size_t i = kRuns * length; i < out.size(); ++i) step(cursors[kRuns - 1], i);
}

// What the generic forms answer for the events' own span, laid out for either kind of result.
template <class T, class ValueOf>
std::vector<T> bucketForEvents(std::span<const double> eventDates, double period, T missing,
                               ValueOf valueOf, double& firstDate) {
  firstDate = std::numeric_limits<double>::quiet_NaN();
  if (eventDates.empty()) return {};
  const double first = eventDates.front();
  const double last = eventDates.back();
  // Ascending events span from their first to their last; anything else takes the cursor over
  // laid-out bucket dates.
  if (period > 0.0 && first <= last && ascending(eventDates)) {
    const std::uint64_t count = dateSequenceEndingCount(first, last - period, period);
    detail::requireRoomFor(count, sizeof(T), "a bucketed series");
    std::vector<T> out = detail::largeVector(static_cast<std::size_t>(count), missing);
    walkAscending(eventDates, first, period, std::span<T>(out), valueOf, missing);
    if (!out.empty()) firstDate = first;
    return out;
  }
  const std::vector<double> buckets = bucketDatesForEvents(eventDates, period);
  std::vector<T> out = detail::largeVector(buckets.size(), missing);
  walkCursor(eventDates, buckets, period, [&](std::size_t i, std::int64_t j) {
    if (j != kNoEvent) out[i] = valueOf(static_cast<std::size_t>(j));
  });
  if (!buckets.empty()) firstDate = buckets.front();
  return out;
}

void requireLevelsFor(std::span<const double> eventDates, std::span<const double> eventLevels) {
  if (eventLevels.size() != eventDates.size()) {
    throw InvalidArgument(std::to_string(eventLevels.size()) + " event levels for " +
                          std::to_string(eventDates.size()) + " event dates");
  }
}

}  // namespace

void bucketEventIndices(std::span<const double> eventDates, std::span<const double> bucketDates,
                        double period, std::span<std::int64_t> indices) {
  if (indices.size() < bucketDates.size()) {
    throw InvalidArgument("room for " + std::to_string(indices.size()) + " bucket indices, not " +
                          std::to_string(bucketDates.size()));
  }
  walkCursor(eventDates, bucketDates, period,
             [&](std::size_t i, std::int64_t j) { indices[i] = j; });
}

std::vector<std::int64_t> bucketEventIndices(std::span<const double> eventDates,
                                             std::span<const double> bucketDates, double period) {
  std::vector<std::int64_t> indices = detail::largeVector(bucketDates.size(), kNoEvent);
  bucketEventIndices(eventDates, bucketDates, period, indices);
  return indices;
}

std::vector<double> bucketLevels(std::span<const double> eventDates,
                                 std::span<const double> eventLevels,
                                 std::span<const double> bucketDates, double period) {
  requireLevelsFor(eventDates, eventLevels);
  std::vector<double> levels = detail::largeVector(bucketDates.size(), kMissingLevel);
  walkCursor(eventDates, bucketDates, period, [&](std::size_t i, std::int64_t j) {
    if (j != kNoEvent) levels[i] = eventLevels[static_cast<std::size_t>(j)];
  });
  return levels;
}

BucketIndices bucketEventIndicesForEvents(std::span<const double> eventDates, double period) {
  BucketIndices result;
  result.indices = bucketForEvents(
      eventDates, period, kNoEvent, [](std::size_t j) { return static_cast<std::int64_t>(j); },
      result.firstDate);
  return result;
}

BucketLevels bucketLevelsForEvents(std::span<const double> eventDates,
                                   std::span<const double> eventLevels, double period) {
  requireLevelsFor(eventDates, eventLevels);
  BucketLevels result;
  const double* levels = eventLevels.data();
  result.levels = bucketForEvents(
      eventDates, period, kMissingLevel, [levels](std::size_t j) { return levels[j]; },
      result.firstDate);
  return result;
}

std::vector<double> bucketDatesFromTo(double from, double to, double period) {
  return dateSequenceEnding(from, to - period, period);
}

DateExtent dateExtent(std::span<const double> dates) noexcept {
  // Four running pairs, so that the comparisons do not wait on one another; std::min and
  // std::max keep their first argument when the second is NaN.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double earliest[4] = {kInf, kInf, kInf, kInf};
  double latest[4] = {-kInf, -kInf, -kInf, -kInf};
  std::size_t i = 0;
  for (; i + 4 <= dates.size(); i += 4) {
    for (std::size_t k = 0; k < 4; ++k) {
      earliest[k] = std::min(earliest[k], dates[i + k]);
      latest[k] = std::max(latest[k], dates[i + k]);
    }
  }
  for (; i < dates.size(); ++i) {
    earliest[0] = std::min(earliest[0], dates[i]);
    latest[0] = std::max(latest[0], dates[i]);
  }
  const double low = std::min({earliest[0], earliest[1], earliest[2], earliest[3]});
  const double high = std::max({latest[0], latest[1], latest[2], latest[3]});
  if (low > high) return {};
  return {low, high};
}

std::vector<double> bucketDatesForEvents(std::span<const double> eventDates, double period) {
  const DateExtent extent = dateExtent(eventDates);
  if (std::isnan(extent.earliest)) return {};
  return bucketDatesFromTo(extent.earliest, extent.latest, period);
}

}  // namespace mirl::kernel
