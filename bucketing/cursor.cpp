// The bucketing cursor: one generic walk for any events and bucket dates, and a fast pass for
// the common case of ascending events over their own span that answers exactly the same.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/internal/huge_pages.hpp"
#include "mirl/bucketing/bucketer.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/limits.hpp"
#include "mirl/time/alignment.hpp"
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

// With ascending events the cursor stands, at bucket i, on the first event at or after the
// bucket's start, whatever came before; so the answer can be found per event instead of per
// bucket, with no step waiting on the one before. Event j belongs to the last bucket starting at
// or before it, which takes it unless the event lies past that bucket's end; where rounding
// makes two neighbouring buckets overlap, the earlier one may take it too. Walking the events
// backwards, each bucket's earliest event is written last. Nearly every event lies well inside
// its bucket, which one multiplication tells; only those within a rounding of a boundary are
// placed by comparing with the bucket starts themselves. Answers false, with `out` unusable,
// when the events turn out not to be ascending (or hold NaN). Needs a positive period that is
// large against the dates' last place (`scatterFits`).
template <class T, class ValueOf>
bool scatterAscending(std::span<const double> eventDates, double first, double period,
                      std::span<T> out, ValueOf valueOf, T missing) {
  constexpr double kMargin = 0x1p-20;  // of a period, far beyond any rounding (scatterFits)
  const double* dates = eventDates.data();
  const std::size_t count = eventDates.size();
  const std::size_t buckets = out.size();
  const double bucketCount = static_cast<double>(buckets);
  const double perPeriod = 1.0 / period;
  const auto place = [&](std::size_t j) {
    const double date = dates[j];
    const double position = (date - first) * perPeriod;
    if (position >= 0.0 && position < bucketCount) {
      // Below 2^30, so the signed conversion is exact and cheaper than the unsigned one.
      const auto bucket = static_cast<std::int64_t>(position);
      const double within = position - static_cast<double>(bucket);
      if (std::fabs(within - 0.5) < 0.5 - kMargin) {
        out[static_cast<std::size_t>(bucket)] = valueOf(j);
        return;
      }
    }
    // c: the number of buckets starting at or before the date, from the estimate made exact.
    std::size_t c = !(position >= 0.0)        ? 0
                    : position >= bucketCount ? buckets
                                              : static_cast<std::size_t>(position) + 1;
    while (c > 0 && bucketStart(first, c - 1, period) > date) --c;
    while (c < buckets && bucketStart(first, c, period) <= date) ++c;
    if (c == 0) return;
    const std::size_t i = c - 1;
    out[i] = date < bucketStart(first, i, period) + period ? valueOf(j) : missing;
    if (i > 0 && date < bucketStart(first, i - 1, period) + period) out[i - 1] = valueOf(j);
  };
  // The order check of one event against the next (NaN fails it, also as the last event).
  const auto inOrder = [&](std::size_t j) {
    return j + 1 < count ? dates[j] <= dates[j + 1] : dates[j] == dates[j];
  };

  bool ascending = true;
  std::size_t j = count;
  if (j > 0) {
    --j;
    ascending &= inOrder(j);
    place(j);
  }
#if defined(__SSE2__)
  // Two events at a time: the estimate, its margin test and the order check side by side; a
  // pair with an event near a boundary is placed one by one.
  const __m128d vFirst = _mm_set1_pd(first);
  const __m128d vPerPeriod = _mm_set1_pd(perPeriod);
  const __m128d vCount = _mm_set1_pd(bucketCount);
  const __m128d vHalf = _mm_set1_pd(0.5);
  const __m128d vLimit = _mm_set1_pd(0.5 - kMargin);
  const __m128d vMagnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
  __m128d falls = _mm_setzero_pd();
  for (; j >= 2; j -= 2) {
    const std::size_t low = j - 2;
    const __m128d pair = _mm_loadu_pd(dates + low);
    falls = _mm_or_pd(falls, _mm_cmpnle_pd(pair, _mm_loadu_pd(dates + low + 1)));
    const __m128d position = _mm_mul_pd(_mm_sub_pd(pair, vFirst), vPerPeriod);
    const __m128i whole = _mm_cvttpd_epi32(position);
    const __m128d within = _mm_sub_pd(position, _mm_cvtepi32_pd(whole));
    const __m128d inRange =
        _mm_and_pd(_mm_cmpge_pd(position, _mm_setzero_pd()), _mm_cmplt_pd(position, vCount));
    const __m128d clear = _mm_cmplt_pd(_mm_and_pd(_mm_sub_pd(within, vHalf), vMagnitude), vLimit);
    if (_mm_movemask_pd(_mm_and_pd(inRange, clear)) == 3) {
      const auto lowBucket = static_cast<std::size_t>(_mm_cvtsi128_si32(whole));
      const auto highBucket =
          static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1)));
      out[highBucket] = valueOf(low + 1);
      out[lowBucket] = valueOf(low);
    } else {
      place(low + 1);
      place(low);
    }
  }
  ascending &= _mm_movemask_pd(falls) == 0;
#endif
  while (j > 0) {
    --j;
    ascending &= inOrder(j);
    place(j);
  }
  return ascending;
}

// Whether `scatterAscending` may run: a positive period whose 2^-20th part exceeds many units
// in the last place of every date and bucket start, and a count of buckets whose estimate stays
// that exact.
bool scatterFits(double first, double last, double period, std::uint64_t buckets) noexcept {
  const double reach = std::max(std::fabs(first), std::fabs(last) + std::fabs(period));
  return period > 0.0 && std::isfinite(period) && std::isfinite(reach) && period * 0x1p29 > reach &&
         buckets < (std::uint64_t{1} << 30);
}

// What the generic forms answer for the events' own span, laid out for either kind of result in
// `out`, whose memory is reused when it has room; answers the first bucket's date.
template <class T, class ValueOf>
double bucketForEvents(std::span<const double> eventDates, double period, T missing,
                       ValueOf valueOf, std::vector<T>& out) {
  const auto layOut = [&](std::size_t count) {
    if (out.capacity() >= count) {
      out.assign(count, missing);
    } else {
      out = detail::largeVector(count, missing);
    }
  };
  out.clear();
  if (eventDates.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double first = eventDates.front();
  const double last = eventDates.back();
  // Ascending events span from their first to their last; anything else takes the cursor over
  // laid-out bucket dates.
  if (first <= last && period > 0.0) {
    const std::uint64_t count = dateSequenceEndingCount(first, last - period, period);
    if (scatterFits(first, last, period, count)) {
      requireHoldable(count, sizeof(T), "bucketed-series entries");
      layOut(static_cast<std::size_t>(count));
      if (scatterAscending(eventDates, first, period, std::span<T>(out), valueOf, missing)) {
        return out.empty() ? std::numeric_limits<double>::quiet_NaN() : first;
      }
    }
  }
  const std::vector<double> buckets = bucketDatesForEvents(eventDates, period);
  layOut(buckets.size());
  walkCursor(eventDates, buckets, period, [&](std::size_t i, std::int64_t j) {
    if (j != kNoEvent) out[i] = valueOf(static_cast<std::size_t>(j));
  });
  return buckets.empty() ? std::numeric_limits<double>::quiet_NaN() : buckets.front();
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
  result.firstDate = bucketForEvents(
      eventDates, period, kNoEvent, [](std::size_t j) { return static_cast<std::int64_t>(j); },
      result.indices);
  return result;
}

BucketLevels bucketLevelsForEvents(std::span<const double> eventDates,
                                   std::span<const double> eventLevels, double period) {
  BucketLevels result;
  result.firstDate = bucketLevelsForEventsInto(eventDates, eventLevels, period, result.levels);
  return result;
}

double bucketLevelsForEventsInto(std::span<const double> eventDates,
                                 std::span<const double> eventLevels, double period,
                                 std::vector<double>& levels) {
  requireLevelsFor(eventDates, eventLevels);
  const double* values = eventLevels.data();
  return bucketForEvents(
      eventDates, period, kMissingLevel, [values](std::size_t j) { return values[j]; }, levels);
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

std::vector<double> alignedBucketDatesForEvents(std::span<const double> eventDates,
                                                double period) {
  if (!(period >= 1.0) || period != std::floor(period) || period > 1e18) {
    throw InvalidArgument("aligned buckets need a period of whole seconds, at least 1");
  }
  const DateExtent extent = dateExtent(eventDates);
  if (std::isnan(extent.earliest)) return {};
  const double from = unixPeriodStart(extent.earliest, static_cast<std::uint64_t>(period));
  return bucketDatesFromTo(from, extent.latest, period);
}

}  // namespace mirl::kernel
