#include "mirl/modelling/device_model.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mirl/bucketing/bucketer.hpp"
#include "mirl/conditioning/kernels.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/forecasting/time_series_model.hpp"
#include "mirl/reporting/text.hpp"
#include "mirl/scoring/gradient.hpp"
#include "mirl/time/ordering.hpp"

namespace mirl {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The bucketer's marker for an empty bucket (a 32-bit quiet NaN, widened), which carrying levels
// forward leaves before the first level.
const double kMissingLevel = static_cast<double>(std::numeric_limits<float>::quiet_NaN());

// What one pass over the events as given tells: dates before or equal to the one before, and
// levels that are NaN, outside 0 … 100, or other than the first.
struct EventScan {
  std::size_t outOfOrder = 0;
  std::size_t duplicates = 0;
  std::size_t missing = 0;
  std::size_t outOfRange = 0;
  bool moves = false;
};

EventScan scanEvents(std::span<const double> dates, std::span<const double> levels) noexcept {
  EventScan scan;
  const std::size_t n = dates.size();
  if (n == 0) return scan;
  const double* date = dates.data();
  const double* level = levels.data();
  const double firstLevel = level[0];
  const auto scanLevel = [&](double v) {
    scan.missing += std::isnan(v) ? 1u : 0u;
    scan.outOfRange += v < 0.0 || v > 100.0 ? 1u : 0u;
    scan.moves |= v != firstLevel;
  };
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
    const __m128d before = _mm_loadu_pd(date + i - 1);
    backward = _mm_sub_epi64(backward, _mm_castpd_si128(_mm_cmplt_pd(now, before)));
    equal = _mm_sub_epi64(equal, _mm_castpd_si128(_mm_cmpeq_pd(now, before)));
    const __m128d v = _mm_loadu_pd(level + i);
    missing = _mm_sub_epi64(missing, _mm_castpd_si128(_mm_cmpunord_pd(v, v)));
    outside = _mm_sub_epi64(
        outside, _mm_castpd_si128(_mm_or_pd(_mm_cmplt_pd(v, zero), _mm_cmpgt_pd(v, hundred))));
    differs = _mm_or_pd(differs, _mm_cmpneq_pd(v, first));
  }
  const auto total = [](__m128i lanes) {
    alignas(16) std::uint64_t counts[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts), lanes);
    return static_cast<std::size_t>(counts[0] + counts[1]);
  };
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
    lanes = _mm_sub_epi64(lanes, _mm_castpd_si128(_mm_cmpord_pd(v, v)));
  }
  alignas(16) std::uint64_t counts[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(counts), lanes);
  count = static_cast<std::size_t>(counts[0] + counts[1]);
#endif
  for (; i < n; ++i) count += std::isnan(m[i]) ? 0u : 1u;
  return count;
}

// The filled levels of buckets [from, measured.size()) into `tail`, as carrying levels forward
// over the whole series would make them, found by looking back only as far as the newest level
// before `from`.
void filledTail(std::span<const double> measured, std::size_t from, std::vector<double>& tail) {
  double carried = kMissingLevel;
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
// with the one before in the final order. Events already in order (the common case) are never
// copied; otherwise the order is gathered through `scratch`, one column at a time.
void orderEvents(std::span<double> dates, std::span<double> levels, const EventScan& scan,
                 DeviceResult& result, std::vector<double>& scratch) {
  const std::size_t n = dates.size();
  result.outOfOrder = scan.outOfOrder;
  result.duplicates = scan.duplicates;
  if (scan.outOfOrder == 0) return;
  const std::vector<std::uint64_t> order = kernel::ascendingOrder(dates);
  scratch.assign(dates.begin(), dates.end());
  for (std::size_t i = 0; i < n; ++i) dates[i] = scratch[order[i]];
  scratch.assign(levels.begin(), levels.end());
  for (std::size_t i = 0; i < n; ++i) levels[i] = scratch[order[i]];
  std::size_t duplicates = 0;
  for (std::size_t i = 1; i < n; ++i) duplicates += dates[i] == dates[i - 1] ? 1u : 0u;
  result.duplicates = duplicates;
}

// Moves the events without a level behind the others, keeping both groups in date order;
// answers how many have one. `scratch` holds the dates set aside.
std::size_t setAsideMissingLevels(std::span<double> dates, std::span<double> levels,
                                  std::size_t missing, std::vector<double>& scratch) {
  if (missing == 0) return dates.size();
  scratch.clear();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (std::isnan(levels[i])) {
      scratch.push_back(dates[i]);
      continue;
    }
    dates[kept] = dates[i];
    levels[kept] = levels[i];
    ++kept;
  }
  std::copy(scratch.begin(), scratch.end(), dates.begin() + static_cast<std::ptrdiff_t>(kept));
  std::fill(levels.begin() + static_cast<std::ptrdiff_t>(kept), levels.end(), kNaN);
  return kept;
}

// The series the forecasts read: the buckets' dates (from + i × period) and filled levels,
// ending with the newest reading, in one more bucket when it lies after the last whole one. Only
// the last `keep` rows are made, since a single forecast reads no more than its filter's length.
// `filled` holds the filled levels of buckets [offset, buckets), where offset is at most
// buckets − keep (or 0).
void extendToNewest(double from, double period, std::size_t buckets, std::size_t offset,
                    std::span<const double> filled, double newestDate, double newestLevel,
                    std::size_t keep, std::vector<double>& dates, std::vector<double>& levels) {
  const std::size_t n = buckets;
  const auto dateAt = [from, period](std::size_t i) {
    return from + static_cast<double>(i) * period;
  };
  const double next = dateAt(n);
  const bool known = n > 0 && !std::isnan(newestLevel);
  const bool append = known && newestDate >= next;
  const std::size_t total = n + (append ? 1 : 0);
  const std::size_t first = total > keep ? total - keep : 0;
  dates.clear();
  levels.clear();
  for (std::size_t i = first; i < n; ++i) {
    dates.push_back(dateAt(i));
    levels.push_back(filled[i - offset]);
  }
  if (append) {
    dates.push_back(next);
    levels.push_back(newestLevel);
  } else if (known) {
    levels.back() = newestLevel;
  }
}

// Makes `series` a new, empty one, keeping the memory of its columns.
void emptySeries(BucketSeries& series) {
  const BucketSeries fresh;
  series.from = fresh.from;
  series.period = fresh.period;
  series.measured.clear();
  series.filled.clear();
  series.newestDate = fresh.newestDate;
  series.newestLevel = fresh.newestLevel;
}

std::string dateText(double seconds) {
  std::string text;
  kernel::appendDate(text, Date(seconds));
  return text;
}

}  // namespace

void checkDeviceModelOptions(const DeviceModelOptions& options, OptionHost host) {
  const auto name = [host](OptionId id) { return std::string(optionName(id, host)); };
  const auto refuse = [](OptionId id, std::string reason) {
    throw OptionFailure(id, std::move(reason));
  };
  if (!(options.period > 0.0) || !std::isfinite(options.period))
    refuse(OptionId::kPeriod, name(OptionId::kPeriod) + ": must be a positive number of seconds");
  if (!(options.maxDecay < options.minDecay)) {
    refuse(OptionId::kMaxDecay, name(OptionId::kMaxDecay) + " must be below " +
                                    name(OptionId::kMinDecay) +
                                    " (the faster drain is more negative)");
  }
  // An infinite end orders well against a finite one but leaves no scale to score along.
  if (!std::isfinite(options.minDecay))
    refuse(OptionId::kMinDecay, name(OptionId::kMinDecay) + ": must be a finite hourly rate");
  if (!std::isfinite(options.maxDecay))
    refuse(OptionId::kMaxDecay, name(OptionId::kMaxDecay) + ": must be a finite hourly rate");
  if (options.align && (options.period != std::floor(options.period) || options.period > 1e18))
    refuse(OptionId::kPeriod,
           name(OptionId::kPeriod) + ": must be a whole number of seconds to align buckets");
  if (options.filter.empty()) refuse(OptionId::kFilter, name(OptionId::kFilter) + ": no coefficients");
  for (std::size_t i = 0; i < options.filter.size(); ++i) {
    if (!std::isfinite(options.filter[i])) {
      std::string reason = name(OptionId::kFilter) + ": '";
      kernel::appendDouble(reason, options.filter[i]);
      refuse(OptionId::kFilter, reason + "' is not a number");
    }
  }
  if (options.sessions.since > options.sessions.until)
    refuse(OptionId::kSince, name(OptionId::kSince) + " is after " + name(OptionId::kUntil));
  kernel::checkSessionOptions(options.sessions, host);
}

std::string deviceFlagWords(std::uint8_t mask) {
  std::string out;
  for (const DeviceFlagName& name : kDeviceFlagNames) {
    if ((mask & static_cast<std::uint8_t>(name.flag)) == 0) continue;
    if (!out.empty()) out += ' ';
    out += name.word;
  }
  return out;
}

std::uint8_t DeviceResult::flagMask() const noexcept {
  const auto bit = [](bool set, DeviceFlag flag) {
    return set ? static_cast<unsigned>(flag) : 0u;
  };
  return static_cast<std::uint8_t>(bit(insufficient(), DeviceFlag::kInsufficientData) |
                                   bit(flat, DeviceFlag::kFlat) |
                                   bit(fastDrain, DeviceFlag::kFastDrain) |
                                   bit(worsening, DeviceFlag::kWorsening) |
                                   bit(outOfRange > 0, DeviceFlag::kLevelOutOfRange));
}

std::string DeviceResult::flags() const { return deviceFlagWords(flagMask()); }

std::shared_ptr<DeviceModel> DeviceModel::initWithOptions(DeviceModelOptions options,
                                                          OptionHost host) {
  checkDeviceModelOptions(options, host);
  return std::make_shared<DeviceModel>(Private{}, std::move(options));
}

DeviceModel::DeviceModel(Private, DeviceModelOptions options)
    : options_(std::move(options)),
      gradient_(options_.linear ? MIRLGradient::initWithMinDecayAndMaxDecay(options_.minDecay,
                                                                            options_.maxDecay)
                                : MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(
                                      options_.minDecay, options_.maxDecay)),
      direct_(MIRLBONDirect::bonDirect()),
      prediction_(MIRLBONPrediction::bonPredict()),
      postAdjust_(MIRLBONPostAdjust::bonPostAdjust()) {}

DeviceModel::~DeviceModel() = default;

kernel::IndexRange DeviceModel::modelledEvents(std::span<const double> dates,
                                               const DeviceResult& result) const noexcept {
  // The window's events lie between the ones before it and the ones after it even once its
  // events without a level are set aside behind the others, so the search still holds.
  const kernel::IndexRange window =
      kernel::windowOf(dates, options_.sessions.since, options_.sessions.until);
  return {window.first, window.first + result.measuredEvents};
}

DeviceModelWorkspace::DeviceModelWorkspace() = default;
DeviceModelWorkspace::~DeviceModelWorkspace() = default;

DeviceResult DeviceModel::model(std::span<double> dates, std::span<double> levels,
                                BucketSeries* series, std::vector<Session>* sessions) const {
  DeviceModelWorkspace workspace;
  return model(dates, levels, workspace, series, sessions);
}

DeviceResult DeviceModel::model(std::span<double> dates, std::span<double> levels,
                                DeviceModelWorkspace& workspace, BucketSeries* series,
                                std::vector<Session>* sessions) const {
  if (dates.size() != levels.size()) {
    throw InvalidArgument("a device model needs as many levels as dates, not " +
                          std::to_string(levels.size()) + " levels for " +
                          std::to_string(dates.size()) + " dates");
  }
  DeviceResult result;
  const EventScan scan = scanEvents(dates, levels);
  orderEvents(dates, levels, scan, result, workspace.scratch_);
  // Events outside the window are left out of everything below.
  const kernel::IndexRange window =
      kernel::windowOf(dates, options_.sessions.since, options_.sessions.until);
  const bool whole = window.first == 0 && window.last == dates.size();
  dates = dates.subspan(window.first, window.last - window.first);
  levels = levels.subspan(window.first, window.last - window.first);
  result.events = dates.size();
  const std::size_t missing =
      whole ? scan.missing
            : static_cast<std::size_t>(std::count_if(levels.begin(), levels.end(),
                                                     [](double v) { return std::isnan(v); }));
  const std::size_t kept = setAsideMissingLevels(dates, levels, missing, workspace.scratch_);
  result.missingLevels = dates.size() - kept;
  result.measuredEvents = kept;
  if (kept == 0) {
    // What a fresh series and session list would hold: none, even in memory reused.
    if (series != nullptr) emptySeries(*series);
    if (sessions != nullptr) sessions->clear();
    if (!dates.empty()) {
      result.firstDate = dates.front();
      result.lastDate = dates.back();
    }
    return result;
  }
  dates = dates.first(kept);
  levels = levels.first(kept);
  result.firstDate = dates.front();
  result.lastDate = dates.back();
  // Neither figure depends on the order; with levels set aside, or events outside the window,
  // they are taken again.
  bool moves = scan.moves;
  result.outOfRange = scan.outOfRange;
  if (scan.missing > 0 || !whole) {
    moves = false;
    result.outOfRange = 0;
    for (const double level : levels) {
      if (level < 0.0 || level > 100.0) ++result.outOfRange;
      if (level != levels.front()) moves = true;
    }
  }
  result.flat = levels.size() >= 2 && !moves;

  const double period = options_.period;
  if ((result.lastDate - result.firstDate) / period > static_cast<double>(kMaxBuckets)) {
    std::string reason = "dates from " + dateText(result.firstDate) + " to " +
                         dateText(result.lastDate) + " span more than " +
                         std::to_string(kMaxBuckets) + " buckets of ";
    kernel::appendDouble(reason, period);
    reason += " s";
    throw InvalidArgument(reason);
  }
  // Bucket i starts at from + i × period; no dates are laid out. Without a series to hand out,
  // nothing is filled but the buckets the span rate and the forecast read: the first (filled as
  // it is measured), and the last `keep`. Aligned buckets start on the period boundary before
  // the first event instead.
  std::vector<double>& measured = series != nullptr ? series->measured : workspace.buckets_;
  double firstBucket = result.firstDate;
  if (options_.align) {
    const std::vector<double> bucketDates = kernel::alignedBucketDatesForEvents(dates, period);
    measured = kernel::bucketLevels(dates, levels, bucketDates, period);
    if (!bucketDates.empty()) firstBucket = bucketDates.front();
  } else {
    firstBucket = kernel::bucketLevelsForEventsInto(dates, levels, period, measured);
  }
  const std::size_t buckets = measured.size();
  const double from = buckets == 0 ? result.firstDate : firstBucket;
  result.buckets = buckets;
  result.measuredBuckets = countMeasured(measured);
  const std::size_t keep = options_.filter.size();
  std::size_t offset = 0;
  std::span<const double> filled;
  if (series != nullptr) {
    series->period = period;
    series->from = from;
    series->filled.assign(measured.begin(), measured.end());
    kernel::forwardFill(series->filled);
    series->newestDate = result.lastDate;
    series->newestLevel = levels.back();
    filled = series->filled;
  } else if (buckets > 0) {
    offset = buckets > keep ? buckets - keep : 0;
    filledTail(measured, offset, workspace.tail_);
    filled = workspace.tail_;
  }

  result.lastLevel = levels.back();
  const auto lastLevel = static_cast<float>(result.lastLevel);
  result.levelScore = direct_->lookupForBatteryLevel(lastLevel);
  SessionFigures& figures = workspace.figures_;
  // Only the sessions handed out carry a score: each lookup takes the curve's shared slot, which
  // the threads of a fleet would queue on session after session.
  kernel::sessionFigures(dates, levels, options_.sessions,
                         sessions != nullptr ? gradient_.get() : nullptr, figures);
  result.dischargeRatePerHour = figures.dischargeRatePerHour;
  result.recentDischargeRatePerHour = figures.recentDischargeRatePerHour;
  result.chargeRatePerHour = figures.chargeRatePerHour;
  result.cycles = figures.cycles;
  result.dischargeSessions = figures.dischargeSessions;
  result.dischargeHours = figures.dischargeHours;
  result.wearPer30Days = figures.wearPer30Days;
  result.worsening = figures.worsening;
  result.hoursToEmpty = figures.hoursToEmpty;
  if (sessions != nullptr) sessions->swap(figures.sessions);
  const float rate = static_cast<float>(-result.dischargeRatePerHour);
  result.drainRate = rate;
  result.drainScore = gradient_->calculateBONfromDrainRate(rate);
  // The post-adjustment curve would turn even the invalid score into a number (101); a score
  // that could not be computed stays the invalid score.
  if (result.drainScore != kInvalidBONScore) {
    result.adjustedScore = postAdjust_->adjustBONForLevel(result.drainScore, lastLevel);
  }
  result.fastDrain = !std::isnan(rate) && rate < options_.maxDecay;
  if (buckets == 0) return result;

  const double lastBucket = from + static_cast<double>(buckets - 1) * period;
  const double firstFilled = std::isnan(measured.front()) ? kMissingLevel : measured.front();
  result.spanRatePerHour =
      kernel::hourlyDecayRateBetween(from, firstFilled, lastBucket, filled.back());
  result.spanScore = gradient_->calculateBONfromDrainRate(result.spanRatePerHour);
  std::vector<double>& forecastDates = workspace.forecastDates_;
  std::vector<double>& forecastLevels = workspace.forecastLevels_;
  extendToNewest(from, period, buckets, offset, filled, result.lastDate, levels.back(), keep,
                 forecastDates, forecastLevels);
  if (forecastDates.size() >= options_.filter.size()) {
    const auto forecast =
        kernel::predictSingleDated(options_.filter, period, forecastDates, forecastLevels);
    result.forecastDate = forecast.date;
    result.forecastLevel = forecast.level;
    result.hasForecast = !std::isnan(forecast.level);
    if (result.hasForecast) {
      result.predictionScore = prediction_->lookupForPredictedAndBatteryLevel(
          static_cast<float>(forecast.level), lastLevel);
    }
  }
  return result;
}

std::vector<std::pair<double, double>> DeviceModel::forecastAll(const BucketSeries& series) const {
  std::vector<double> dates;
  std::vector<double> levels;
  extendToNewest(series.from, series.period, series.size(), 0, series.filled, series.newestDate,
                 series.newestLevel, series.size() + 1, dates, levels);
  const auto forecasts = kernel::predictAllDated(options_.filter, series.period, dates, levels);
  std::vector<std::pair<double, double>> out(forecasts.dates.size());
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = {forecasts.dates[j], forecasts.levels[j]};
  return out;
}

std::vector<DeviceModel::CurvePoint> DeviceModel::curvePoints() const {
  std::vector<CurvePoint> points;
  auto add = [&](const char* name, const CurveMapPointer& map) {
    if (!map) return;
    const auto samples = map->samples();
    const double low = map->domainMin();
    const double high = map->domainMax();
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double x = samples.size() == 1 ? low
                                           : low + static_cast<double>(i) * (high - low) /
                                                       static_cast<double>(samples.size() - 1);
      points.push_back({name, x, samples[i]});
    }
  };
  add("direct", direct_->bonDoubleMap());
  add("prediction", prediction_->bonDoubleMap());
  add("postAdjust", postAdjust_->bonPostAdjustDoubleMap());
  if (const auto& drain = gradient_->drainMap()) add("drain", drain->bonDoubleMap());
  return points;
}

}  // namespace mirl
