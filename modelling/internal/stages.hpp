#pragma once

// The stages `DeviceModel::model` composes, each a kernel of its own: order, window, buckets,
// sessions, scores and forecast. Private to the library; the tests reach them through the
// module's objects.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "mirl/core/plug_state.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/modelling/sessions.hpp"
#include "mirl/scoring/bon_curves.hpp"

class MIRLGradient;

namespace mirl::stage {

/// A device's events as columns of one length; `states` may be empty (no plug states known).
struct Events {
  std::span<double> dates;
  std::span<double> levels;
  std::span<PlugState> states;

  std::size_t size() const noexcept { return dates.size(); }
  Events first(std::size_t n) const noexcept {
    return {dates.first(n), levels.first(n), states.empty() ? states : states.first(n)};
  }
  Events subspan(std::size_t from, std::size_t n) const noexcept {
    return {dates.subspan(from, n), levels.subspan(from, n),
            states.empty() ? states : states.subspan(from, n)};
  }
};

/// What one pass over the events as given tells: dates before or equal to the one before, and
/// levels that are NaN, outside 0 … 100, or other than the first.
struct EventScan {
  std::size_t outOfOrder = 0;
  std::size_t duplicates = 0;
  std::size_t missing = 0;
  std::size_t outOfRange = 0;
  bool moves = false;
};
EventScan scanEvents(std::span<const double> dates, std::span<const double> levels) noexcept;

/// Order: puts the events in date order, stably, dates, levels and states alike, and answers
/// the scan of them as given. Sets `result.outOfOrder` and `result.duplicates` (the dates
/// shared with the one before, in the final order). Events already in order are never copied.
EventScan order(Events events, DeviceResult& result, std::vector<double>& scratch,
                std::vector<PlugState>& stateScratch);

/// Window: the ordered events within [since, until] that have a level, in date order; the
/// window's events without one are set aside behind them. Sets `result.events`,
/// `missingLevels`, `measuredEvents`, `modelled`, `firstDate` and `lastDate` (of all the
/// window's events when none has a level), `outOfRange` and `flat`.
Events window(Events ordered, const EventScan& scan, const SessionOptions& options,
              DeviceResult& result, std::vector<double>& scratch,
              std::vector<PlugState>& stateScratch);

/// The bucketed series as the later stages read it: bucket i starts at from + i × period;
/// `filled` holds the filled levels of buckets [offset, count).
struct Buckets {
  double from = 0.0;
  double period = 900.0;
  std::size_t count = 0;
  std::size_t offset = 0;
  double firstMeasured = std::numeric_limits<double>::quiet_NaN();
  std::span<const double> filled;
};

/// Buckets: the measured events (not empty) in buckets of the options' period, from the first
/// event (or the period boundary before it, aligned). Into `series` when given, whole; else only
/// the first bucket and the last `filter.size()` filled, into `measured` and `tail`. Sets
/// `result.buckets` and `measuredBuckets`. Raises `mirl::InvalidArgument` for dates that would
/// need more than `DeviceModel::kMaxBuckets` buckets, naming them.
Buckets buckets(const Events& measured, const DeviceModelOptions& options, DeviceResult& result,
                BucketSeries* series, std::vector<double>& measuredLevels,
                std::vector<double>& tail);

/// Sessions: `mirl::kernel::sessionFigures` of the measured events (not empty) into `figures`,
/// and its figures into `result`; the sessions into `sessions` when given, each scored through
/// `gradient` (which may be null when no sessions are kept). `states` may be empty.
void sessions(const Events& measured, const SessionOptions& options,
              const MIRLGradient* gradient, SessionFigures& figures, DeviceResult& result,
              std::vector<Session>* sessions);

/// The model's curve maps, taken once when it is made: a lookup then reads the map without the
/// guarded slot each curve keeps it in, which the threads of a fleet would queue on.
struct Curves {
  CurveMapPointer direct;
  CurveMapPointer prediction;
  CurveMapPointer postAdjust;
  CurveMapPointer drain;  ///< null for a linear scale
  float drainRangeMin = 0.0f;
  float drainRangeMax = 0.0f;
  float minDecay = 0.0f;  ///< the model's scale, set from its gradient
  float maxDecay = 0.0f;

  /// The same score as `MIRLGradient::calculateBONfromDrainRate` of the model's gradient.
  std::uint64_t drainScore(float rate) const noexcept;
};

/// Scores: the newest measured level through the direct curve, the discharge rate through the
/// decay scale and post-adjusted by that level, and the span rate between the first and the last
/// bucket. Reads `result.lastLevel` and `dischargeRatePerHour`.
void scores(const Curves& curves, const Buckets& buckets, DeviceResult& result) noexcept;

/// Forecast: the period after the newest event with `filter`, over the series extended to that
/// event, and the gap between it and the newest level through the prediction curve. `dates`
/// and `levels` are scratch.
void forecast(const Curves& curves, std::span<const double> filter, const Buckets& buckets,
              double newestDate, double newestLevel, DeviceResult& result,
              std::vector<double>& dates, std::vector<double>& levels);

/// The series the forecasts read: the buckets' dates and filled levels, ending with the newest
/// reading, in one more bucket when it lies after the last whole one; only the last `keep` rows.
/// `filled` holds the filled levels of buckets [offset, buckets).
void extendToNewest(double from, double period, std::size_t buckets, std::size_t offset,
                    std::span<const double> filled, double newestDate, double newestLevel,
                    std::size_t keep, std::vector<double>& dates, std::vector<double>& levels);

}  // namespace mirl::stage
