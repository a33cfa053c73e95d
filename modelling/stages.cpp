/*
 * Turns one device's raw events into the figures of a `DeviceResult`, in stages that build on one
 * another through that result and the event columns. `order` sorts the columns in place, then
 * `window` narrows them to the asked dates and packs the events with a level in front. `sessions`
 * and `buckets` both work on that packed part. `scores` comes after them, as it reads the
 * discharge rates that `sessions` wrote and the buckets' end levels; `forecast` extends the same
 * buckets to the newest reading. Working vectors are passed in by the caller, so their memory can
 * serve one device after another.
 */
#include "modelling/internal/stages.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mirl/bucketing/bucketer.hpp"
#include "mirl/conditioning/kernels.hpp"
#include "mirl/core/date.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/forecasting/time_series_model.hpp"
#include "mirl/reporting/text.hpp"
#include "mirl/scoring/gradient.hpp"
#include "mirl/time/ordering.hpp"

namespace mirl::stage {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The bucketer's marker for an empty bucket (a 32-bit quiet NaN, widened), which carrying levels
// forward leaves before the first level.
const double kMissingLevel = static_cast<double>(std::numeric_limits<float>::quiet_NaN());

// The buckets that hold a level (not NaN).
std::size_t countMeasured(std::span<const double> measured) noexcept {
  const double* m = measured.data();
  const std::size_t n = measured.size();
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  __m128i lanes = _mm_setzero_si128();
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_loadu_pd(m + i);
    // A true comparison sets all 64 bits of its lane, which is -1 as an integer, so subtracting it
    // adds one. The pair 80, NaN gives the lanes -1, 0 and raises the counts by 1, 0.
    lanes = _mm_sub_epi64(lanes, _mm_castpd_si128(_mm_cmpord_pd(v, v)));
  }
  alignas(16) std::uint64_t counts[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(counts), lanes);
  count = static_cast<std::size_t>(counts[0] + counts[1]);
#endif
  // Takes the odd element that the pairs leave over, or the whole series where SSE2 is not
  // available.
  for (; i < n; ++i) count += std::isnan(m[i]) ? 0u : 1u;
  return count;
}

// The filled levels of buckets [from, measured.size()) into `tail`, as carrying levels forward
// over the whole series would make them, found by looking back only as far as the newest level
// before `from`.
void filledTail(std::span<const double> measured, std::size_t from, std::vector<double>& tail) {
  // Stays in force when no bucket before `from` holds a level, so leading empty buckets keep the
  // marker rather than get an invented level.
  double carried = kMissingLevel;
  // The test comes before the decrement, so the unsigned index stops at 0 and a `from` of 0 skips
  // the loop. With levels 80, NaN, NaN, 70 and `from` 2, the search passes bucket 1 and takes 80
  // from bucket 0; the tail becomes 80, 70.
  for (std::size_t i = from; i-- > 0;) {
    if (!std::isnan(measured[i])) {
      carried = measured[i];
      break;
    }
  }
  tail.clear();
  for (std::size_t i = from; i < measured.size(); ++i) {
    carried = std::isnan(measured[i]) ? carried : measured[i];
    tail.push_back(carried);
  }
}

// Orders events by date, stably, when the scan found any out of order; counts the dates shared

// Gathers `column` into the order `order`, through `scratch`.
template <class T>
void gather(std::span<T> column, const std::vector<std::uint64_t>& order, std::vector<T>& scratch) {
  // The column is overwritten from the front while later positions may still need its old values,
  // so reads go to a full copy. `order[i]` is the old index of the event that belongs at position
  // i, and must hold an entry for each event.
  scratch.assign(column.begin(), column.end());
  for (std::size_t i = 0; i < column.size(); ++i) column[i] = scratch[order[i]];
}

// Moves the events without a level behind the others, keeping both groups in date order;
// answers how many have one. `scratch` and `stateScratch` hold what is set aside.
std::size_t setAsideMissingLevels(const Events& events, std::size_t missing,
                                  std::vector<double>& scratch,
                                  std::vector<PlugState>& stateScratch) {
  // `missing` serves only to skip the work when it is 0; the number kept is counted afresh below.
  if (missing == 0) return events.size();
  const bool states = !events.states.empty();
  scratch.clear();
  stateScratch.clear();
  std::size_t kept = 0;
  // For dates 1, 2, 3 with levels 80, NaN, 75, the dates end as 1, 3, 2 and the levels as 80, 75,
  // NaN, and the answer is 2. The dates are then ascending within either group but not across
  // both, so a binary search by date is valid only inside one group.
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (std::isnan(events.levels[i])) {
      scratch.push_back(events.dates[i]);
      if (states) stateScratch.push_back(events.states[i]);
      continue;
    }
    // `kept` never runs ahead of i, so packing forward in place overwrites no event that is still
    // to be read.
    events.dates[kept] = events.dates[i];
    events.levels[kept] = events.levels[i];
    if (states) events.states[kept] = events.states[i];
    ++kept;
  }
  const auto at = static_cast<std::ptrdiff_t>(kept);
  std::copy(scratch.begin(), scratch.end(), events.dates.begin() + at);
  // The levels set aside need no copy of their own: they were all NaN, so the places behind the
  // kept ones are simply filled with it.
  std::fill(events.levels.begin() + at, events.levels.end(), kNaN);
  if (states) std::copy(stateScratch.begin(), stateScratch.end(), events.states.begin() + at);
  return kept;
}

std::string dateText(double seconds) {
  std::string text;
  kernel::appendDate(text, Date(seconds));
  return text;
}

}  // namespace


EventScan scanEvents(std::span<const double> dates, std::span<const double> levels) noexcept {
  EventScan scan;
  const std::size_t n = dates.size();
  if (n == 0) return scan;
  const double* date = dates.data();
  const double* level = levels.data();
  const double firstLevel = level[0];
  const auto scanLevel = [&](double v) {
    // NaN fails both range comparisons below, so a missing level is not counted as out of range as
    // well.
    scan.missing += std::isnan(v) ? 1u : 0u;
    scan.outOfRange += v < 0.0 || v > 100.0 ? 1u : 0u;
    // NaN differs from everything, itself included, so one missing level is enough to set `moves`.
    // That is why `window` works it out again whenever the scan found levels missing.
    scan.moves |= v != firstLevel;
  };
  // The first event has no predecessor, so only its level is looked at; the date comparisons start
  // at event 1.
  scanLevel(firstLevel);
  std::size_t i = 1;
#if defined(__SSE2__)
  // Two events at a time; each comparison's all-ones lane subtracted counts one. The compiler
  // does not vectorize comparisons of doubles into counts by itself.
  __m128i backward = _mm_setzero_si128();
  __m128i equal = _mm_setzero_si128();
  __m128i missing = _mm_setzero_si128();
  __m128i outside = _mm_setzero_si128();
  __m128d differs = _mm_setzero_pd();
  const __m128d zero = _mm_setzero_pd();
  const __m128d hundred = _mm_set1_pd(100.0);
  const __m128d first = _mm_set1_pd(firstLevel);
  for (; i + 2 <= n; i += 2) {
    const __m128d now = _mm_loadu_pd(date + i);
    // Loads the same dates one place earlier, so both lanes compare an event with its direct
    // predecessor, also across the border between two pairs.
    const __m128d before = _mm_loadu_pd(date + i - 1);
    backward = _mm_sub_epi64(backward, _mm_castpd_si128(_mm_cmplt_pd(now, before)));
    equal = _mm_sub_epi64(equal, _mm_castpd_si128(_mm_cmpeq_pd(now, before)));
    const __m128d v = _mm_loadu_pd(level + i);
    missing = _mm_sub_epi64(missing, _mm_castpd_si128(_mm_cmpunord_pd(v, v)));
    outside = _mm_sub_epi64(
        outside, _mm_castpd_si128(_mm_or_pd(_mm_cmplt_pd(v, zero), _mm_cmpgt_pd(v, hundred))));
    // `cmpneq` is true for NaN too, which keeps this in step with the scalar `!=` in `scanLevel`.
    differs = _mm_or_pd(differs, _mm_cmpneq_pd(v, first));
  }
  const auto total = [](__m128i lanes) {
    alignas(16) std::uint64_t counts[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts), lanes);
    return static_cast<std::size_t>(counts[0] + counts[1]);
  };
  // Added rather than assigned, since `scanLevel` has already counted the first event.
  scan.outOfOrder += total(backward);
  scan.duplicates += total(equal);
  scan.missing += total(missing);
  scan.outOfRange += total(outside);
  scan.moves |= _mm_movemask_pd(differs) != 0;
#endif
  for (; i < n; ++i) {
    scan.outOfOrder += date[i] < date[i - 1] ? 1u : 0u;
    scan.duplicates += date[i] == date[i - 1] ? 1u : 0u;
    scanLevel(level[i]);
  }
  return scan;
}


// Sorts dates, levels and states by one common order so that they stay matched, and leaves columns
// already in order untouched. The scan returned is the one taken before sorting: its counts of
// missing and out-of-range levels still hold, as they do not depend on order, but its duplicates
// may not, so read those from `result`.
EventScan order(Events events, DeviceResult& result, std::vector<double>& scratch,
                std::vector<PlugState>& stateScratch) {
  const EventScan scan = scanEvents(events.dates, events.levels);
  result.outOfOrder = scan.outOfOrder;
  result.duplicates = scan.duplicates;
  if (scan.outOfOrder == 0) return scan;
  const std::vector<std::uint64_t> order = kernel::ascendingOrder(events.dates);
  gather(events.dates, order, scratch);
  gather(events.levels, order, scratch);
  if (!events.states.empty()) gather(events.states, order, stateScratch);
  const std::span<const double> dates = events.dates;
  std::size_t duplicates = 0;
  // Equal dates can become neighbours only once sorted. Dates 1, 2, 1 show no equal neighbours at
  // first, but sorted to 1, 1, 2 they hold one duplicate.
  for (std::size_t i = 1; i < dates.size(); ++i) duplicates += dates[i] == dates[i - 1] ? 1u : 0u;
  result.duplicates = duplicates;
  return scan;
}

// Needs the dates ascending, since `windowOf` searches them by halves, and `scan` must cover all
// of `ordered`. It rearranges the caller's columns inside the window and answers the part that
// holds levels, which may be empty.
Events window(Events ordered, const EventScan& scan, const SessionOptions& options,
              DeviceResult& result, std::vector<double>& scratch,
              std::vector<PlugState>& stateScratch) {
  const kernel::IndexRange range = kernel::windowOf(ordered.dates, options.since, options.until);
  const bool whole = range.first == 0 && range.last == ordered.size();
  const Events inside = ordered.subspan(range.first, range.last - range.first);
  result.events = inside.size();
  // The scan's count covers all events, so it can be reused only when the window cuts none off.
  const std::size_t missing =
      whole ? scan.missing
            : static_cast<std::size_t>(std::count_if(inside.levels.begin(), inside.levels.end(),
                                                     [](double v) { return std::isnan(v); }));
  const std::size_t kept = setAsideMissingLevels(inside, missing, scratch, stateScratch);
  result.missingLevels = inside.size() - kept;
  result.measuredEvents = kept;
  // Positions in the columns as they stand after the move, not in the order in which the events
  // arrived.
  result.modelled = {range.first, range.first + kept};
  // With no level in the window the dates still tell when the device reported, so they come from
  // the events without one.
  if (kept == 0) {
    if (inside.size() > 0) {
      result.firstDate = inside.dates.front();
      result.lastDate = inside.dates.back();
    }
    return inside.first(0);
  }
  const Events measured = inside.first(kept);
  result.firstDate = measured.dates.front();
  result.lastDate = measured.dates.back();
  result.lastLevel = measured.levels.back();
  // Neither figure depends on the order; with levels set aside, or events outside the window,
  // they are taken again.
  bool moves = scan.moves;
  result.outOfRange = scan.outOfRange;
  if (scan.missing > 0 || !whole) {
    moves = false;
    result.outOfRange = 0;
    const std::span<const double> levels = measured.levels;
    for (const double level : levels) {
      if (level < 0.0 || level > 100.0) ++result.outOfRange;
      if (level != levels.front()) moves = true;
    }
  }
  // One reading cannot show that a level stands still, so at least two are needed.
  result.flat = kept >= 2 && !moves;
  return measured;
}

Buckets buckets(const Events& measured, const DeviceModelOptions& options, DeviceResult& result,
                BucketSeries* series, std::vector<double>& measuredLevels,
                std::vector<double>& tail) {
  const std::span<const double> dates = measured.dates;
  const std::span<const double> levels = measured.levels;
  const double period = options.period;
  // Checked before any bucket is laid out, so that a stray date far from the rest is refused
  // instead of asking for a huge allocation.
  if ((result.lastDate - result.firstDate) / period > static_cast<double>(DeviceModel::kMaxBuckets)) {
    std::string reason = "dates from " + dateText(result.firstDate) + " to " +
                         dateText(result.lastDate) + " span more than " +
                         std::to_string(DeviceModel::kMaxBuckets) + " buckets of ";
    kernel::appendDouble(reason, period);
    reason += " s";
    throw InvalidArgument(reason);
  }
  // Bucket i starts at from + i × period; no dates are laid out. Without a series to hand out,
  // nothing is filled but the buckets the span rate and the forecast read: the first (filled as
  // it is measured), and the last `keep`. Aligned buckets start on the period boundary before
  // the first event instead.
  std::vector<double>& levelsOf = series != nullptr ? series->measured : measuredLevels;
  double firstBucket = result.firstDate;
  if (options.align) {
    const std::vector<double> bucketDates = kernel::alignedBucketDatesForEvents(dates, period);
    levelsOf = kernel::bucketLevels(dates, levels, bucketDates, period);
    if (!bucketDates.empty()) firstBucket = bucketDates.front();
  } else {
    firstBucket = kernel::bucketLevelsForEventsInto(dates, levels, period, levelsOf);
  }
  Buckets out;
  out.count = levelsOf.size();
  out.period = period;
  out.from = out.count == 0 ? result.firstDate : firstBucket;
  if (out.count > 0) out.firstMeasured = levelsOf.front();
  result.buckets = out.count;
  // Counted before any filling, since carrying levels forward would make empty buckets look
  // measured.
  result.measuredBuckets = countMeasured(levelsOf);
  const std::size_t keep = options.filter.size();
  if (series != nullptr) {
    series->period = period;
    series->from = out.from;
    // Filling works on a copy, so `series->measured` still shows which buckets were empty.
    series->filled.assign(levelsOf.begin(), levelsOf.end());
    kernel::forwardFill(series->filled);
    series->newestDate = result.lastDate;
    series->newestLevel = levels.back();
    out.filled = series->filled;
  } else if (out.count > 0) {
    // Entry j of `filled` stands for bucket offset + j. With 10 buckets and a filter of 4, the
    // offset is 6 and `filled` holds buckets 6 to 9; with no more buckets than the filter is long,
    // it holds them all from bucket 0.
    out.offset = out.count > keep ? out.count - keep : 0;
    filledTail(levelsOf, out.offset, tail);
    out.filled = tail;
  }
  return out;
}

void sessions(const Events& measured, const SessionOptions& options,
              const MIRLGradient* gradient, SessionFigures& figures, DeviceResult& result,
              std::vector<Session>* sessions) {
  // This throws on a NaN level or a descending date, so `order` and `window` must have run first.
  // It applies the same date limits again, which changes nothing for events already inside them.
  kernel::sessionFigures(measured.dates, measured.levels, options, gradient, figures,
                         measured.states);
  result.dischargeRatePerHour = figures.dischargeRatePerHour;
  result.recentDischargeRatePerHour = figures.recentDischargeRatePerHour;
  result.chargeRatePerHour = figures.chargeRatePerHour;
  result.cycles = figures.cycles;
  result.dischargeSessions = figures.dischargeSessions;
  result.dischargeHours = figures.dischargeHours;
  result.wearPer30Days = figures.wearPer30Days;
  result.worsening = figures.worsening;
  result.hoursToEmpty = figures.hoursToEmpty;
  result.hoursToFull = figures.hoursToFull;
  result.typicalDischargeRatePerHour = figures.typicalDischargeRatePerHour;
  result.state = figures.state;
  // The caller gets the sessions without a copy, and `figures` takes over the caller's old vector,
  // whose contents are cleared and memory reused on the next `sessionFigures`.
  if (sessions != nullptr) sessions->swap(figures.sessions);
}

std::uint64_t Curves::drainScore(float rate) const noexcept {
  // Rates are negative while draining, so `maxDecay`, the fastest drain, must lie below
  // `minDecay`; bounds that are equal, reversed or NaN give no scale to score on.
  if (std::isnan(rate) || std::isnan(minDecay) || std::isnan(maxDecay) || maxDecay >= minDecay)
    return kInvalidBONScore;
  if (!drain) return kernel::linearBONFromDrainRate(rate, minDecay, maxDecay);
  const auto sample = static_cast<float>(drain->map(static_cast<double>(rate)));
  return kernel::bonFromCurveOutput(kernel::drainScale(sample, drainRangeMin, drainRangeMax));
}

void scores(const Curves& curves, const Buckets& buckets, DeviceResult& result) noexcept {
  const auto lastLevel = static_cast<float>(result.lastLevel);
  result.levelScore = static_cast<float>(curves.direct->map(static_cast<double>(lastLevel)));
  // Sessions give the points lost per hour as a positive number, while the curves expect a falling
  // level as negative: a loss of 5 points an hour becomes -5.
  const float rate = static_cast<float>(-result.dischargeRatePerHour);
  result.drainRate = rate;
  result.drainScore = curves.drainScore(rate);
  // The post-adjustment curve would turn even the invalid score into a number (101); a score
  // that could not be computed stays the invalid score.
  if (result.drainScore != kInvalidBONScore) {
    result.adjustedScore = kernel::bonPostAdjust(
        result.drainScore,
        static_cast<float>(curves.postAdjust->map(static_cast<double>(lastLevel))));
  }
  const auto typical = static_cast<float>(-result.typicalDischargeRatePerHour);
  // Either rate is enough to raise the flag. With a `maxDecay` of -10, an overall rate of -4 does
  // not, but a typical discharge of 12 points an hour, read as -12, does.
  result.fastDrain = (!std::isnan(rate) && rate < curves.maxDecay) ||
                     (!std::isnan(typical) && typical < curves.maxDecay);
  if (buckets.count == 0) return;
  // The start of the last bucket, not its end: 3 buckets of 3600 s span 7200 s between the first
  // start and the last.
  const double lastBucket = buckets.from + static_cast<double>(buckets.count - 1) * buckets.period;
  // Carrying forward cannot fill a first bucket that is empty, so it gets the same marker that
  // filling would have left there.
  const double firstFilled = std::isnan(buckets.firstMeasured) ? kMissingLevel : buckets.firstMeasured;
  // Only the two end levels enter, charges between them included, so a device recharged to its
  // first level shows no net loss here, whatever `dischargeRatePerHour` says.
  result.spanRatePerHour = kernel::hourlyDecayRateBetween(buckets.from, firstFilled, lastBucket,
                                                          buckets.filled.back());
  result.spanScore = curves.drainScore(result.spanRatePerHour);
}

void forecast(const Curves& curves, std::span<const double> filter, const Buckets& buckets,
              double newestDate, double newestLevel, DeviceResult& result,
              std::vector<double>& dates, std::vector<double>& levels) {
  if (buckets.count == 0) return;
  extendToNewest(buckets.from, buckets.period, buckets.count, buckets.offset, buckets.filled,
                 newestDate, newestLevel, filter.size(), dates, levels);
  // The filter needs one point for each of its coefficients; with a shorter history the forecast
  // fields of `result` are left as they were.
  if (dates.size() < filter.size()) return;
  const auto predicted = kernel::predictSingleDated(filter, buckets.period, dates, levels);
  result.forecastDate = predicted.date;
  result.forecastLevel = predicted.level;
  result.hasForecast = !std::isnan(predicted.level);
  if (result.hasForecast) {
    result.predictionScore = static_cast<float>(curves.prediction->map(
        kernel::predictionDifference(static_cast<float>(predicted.level),
                                     static_cast<float>(result.lastLevel))));
  }
}

void extendToNewest(double from, double period, std::size_t buckets, std::size_t offset,
                    std::span<const double> filled, double newestDate, double newestLevel,
                    std::size_t keep, std::vector<double>& dates, std::vector<double>& levels) {
  const std::size_t n = buckets;
  const auto dateAt = [from, period](std::size_t i) {
    return from + static_cast<double>(i) * period;
  };
  // Where the next bucket would start. With `from` 0, a period of 3600 and 3 buckets this is
  // 10800: a reading at 10800 or later is appended, while one at 9000 replaces the level of the
  // bucket that starts at 7200.
  const double next = dateAt(n);
  const bool known = n > 0 && !std::isnan(newestLevel);
  const bool append = known && newestDate >= next;
  const std::size_t total = n + (append ? 1 : 0);
  // The appended point counts towards `keep`, so it pushes out the oldest one: 10 buckets and a
  // `keep` of 4 give buckets 7, 8 and 9 and the new one.
  const std::size_t first = total > keep ? total - keep : 0;
  dates.clear();
  levels.clear();
  for (std::size_t i = first; i < n; ++i) {
    dates.push_back(dateAt(i));
    // `filled` must reach back at least to bucket `first`. The offset set in `buckets` ensures
    // this when `keep` is the filter's length, as an appended point only moves `first` later.
    levels.push_back(filled[i - offset]);
  }
  if (append) {
    // Dated at the bucket boundary rather than at the reading itself, which keeps the points one
    // period apart. Only one is added, however many periods the reading lies ahead.
    dates.push_back(next);
    levels.push_back(newestLevel);
  } else if (known) {
    levels.back() = newestLevel;
  }
}


}  // namespace mirl::stage
