#include "mirl/modelling/device_model.hpp"

#include <algorithm>
#include <cmath>
#include <string>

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

// Orders events by date, stably; counts what a person would want to hear about.
void orderEvents(std::span<double> dates, std::span<double> levels, DeviceResult& result) {
  const std::size_t n = dates.size();
  for (std::size_t i = 1; i < n; ++i) {
    if (dates[i] < dates[i - 1]) ++result.outOfOrder;
  }
  if (result.outOfOrder > 0) {
    const std::vector<std::uint64_t> order = kernel::ascendingOrder(dates);
    std::vector<double> sorted(n);
    for (std::size_t i = 0; i < n; ++i) sorted[i] = dates[order[i]];
    std::copy(sorted.begin(), sorted.end(), dates.begin());
    for (std::size_t i = 0; i < n; ++i) sorted[i] = levels[order[i]];
    std::copy(sorted.begin(), sorted.end(), levels.begin());
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (dates[i] == dates[i - 1]) ++result.duplicates;
  }
}

// Moves the events without a level behind the others, keeping both groups in date order;
// answers how many have one.
std::size_t setAsideMissingLevels(std::span<double> dates, std::span<double> levels) {
  std::vector<double> missingDates;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (std::isnan(levels[i])) {
      missingDates.push_back(dates[i]);
      continue;
    }
    dates[kept] = dates[i];
    levels[kept] = levels[i];
    ++kept;
  }
  std::copy(missingDates.begin(), missingDates.end(),
            dates.begin() + static_cast<std::ptrdiff_t>(kept));
  std::fill(levels.begin() + static_cast<std::ptrdiff_t>(kept), levels.end(), kNaN);
  return kept;
}

// The series the forecasts read: the buckets' dates and filled levels, ending with the newest
// reading, in one more bucket when it lies after the last whole one. Only the last `keep` rows
// are made, since a single forecast reads no more than its filter's length.
void extendToNewest(const BucketSeries& series, std::size_t keep, std::vector<double>& dates,
                    std::vector<double>& levels) {
  const std::size_t n = series.size();
  const double next = series.dateAt(n);
  const bool known = n > 0 && !std::isnan(series.newestLevel);
  const bool append = known && series.newestDate >= next;
  const std::size_t total = n + (append ? 1 : 0);
  const std::size_t first = total > keep ? total - keep : 0;
  dates.clear();
  levels.clear();
  for (std::size_t i = first; i < n; ++i) {
    dates.push_back(series.dateAt(i));
    levels.push_back(series.filled[i]);
  }
  if (append) {
    dates.push_back(next);
    levels.push_back(series.newestLevel);
  } else if (known) {
    levels.back() = series.newestLevel;
  }
}

std::string dateText(double seconds) {
  std::string text;
  kernel::appendDate(text, Date(seconds));
  return text;
}

}  // namespace

void checkDeviceModelOptions(const DeviceModelOptions& options,
                             const DeviceModelOptionNames& names) {
  if (!(options.period > 0.0) || !std::isfinite(options.period))
    throw InvalidArgument(std::string(names.period) + ": must be a positive number of seconds");
  if (!(options.maxDecay < options.minDecay)) {
    throw InvalidArgument(std::string(names.maxDecay) + " must be below " +
                          std::string(names.minDecay) + " (the faster drain is more negative)");
  }
  // An infinite end orders well against a finite one but leaves no scale to score along.
  if (!std::isfinite(options.minDecay))
    throw InvalidArgument(std::string(names.minDecay) + ": must be a finite hourly rate");
  if (!std::isfinite(options.maxDecay))
    throw InvalidArgument(std::string(names.maxDecay) + ": must be a finite hourly rate");
  if (options.filter.empty()) throw InvalidArgument(std::string(names.filter) + ": no coefficients");
  for (std::size_t i = 0; i < options.filter.size(); ++i) {
    if (!std::isfinite(options.filter[i])) {
      std::string reason = std::string(names.filter) + ": '";
      kernel::appendDouble(reason, options.filter[i]);
      throw InvalidArgument(reason + "' is not a number");
    }
  }
  if (options.sessions.since > options.sessions.until) {
    throw InvalidArgument(std::string(names.since) + " is after " + std::string(names.until));
  }
  kernel::checkSessionOptions(options.sessions);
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
                                                          const DeviceModelOptionNames& names) {
  checkDeviceModelOptions(options, names);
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

DeviceResult DeviceModel::model(std::span<double> dates, std::span<double> levels,
                                BucketSeries* series, std::vector<Session>* sessions) const {
  if (dates.size() != levels.size()) {
    throw InvalidArgument("a device model needs as many levels as dates, not " +
                          std::to_string(levels.size()) + " levels for " +
                          std::to_string(dates.size()) + " dates");
  }
  DeviceResult result;
  orderEvents(dates, levels, result);
  // Events outside the window are left out of everything below.
  const kernel::IndexRange window =
      kernel::windowOf(dates, options_.sessions.since, options_.sessions.until);
  dates = dates.subspan(window.first, window.last - window.first);
  levels = levels.subspan(window.first, window.last - window.first);
  result.events = dates.size();
  const std::size_t kept = setAsideMissingLevels(dates, levels);
  result.missingLevels = dates.size() - kept;
  result.measuredEvents = kept;
  if (kept == 0) {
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
  bool moves = false;
  for (const double level : levels) {
    if (level < 0.0 || level > 100.0) ++result.outOfRange;
    if (level != levels.front()) moves = true;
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
  BucketSeries local;
  BucketSeries& s = series != nullptr ? *series : local;
  s.period = period;
  const std::vector<double> bucketDates = kernel::bucketDatesForEvents(dates, period);
  s.from = bucketDates.empty() ? result.firstDate : bucketDates.front();
  s.measured = kernel::bucketLevels(dates, levels, bucketDates, period);
  s.filled = s.measured;
  kernel::forwardFill(s.filled);
  s.newestDate = result.lastDate;
  s.newestLevel = levels.back();
  const std::size_t buckets = s.size();
  result.buckets = buckets;
  result.measuredBuckets = static_cast<std::size_t>(
      std::count_if(s.measured.begin(), s.measured.end(), [](double v) { return !std::isnan(v); }));

  result.lastLevel = levels.back();
  const auto lastLevel = static_cast<float>(result.lastLevel);
  result.levelScore = direct_->lookupForBatteryLevel(lastLevel);
  SessionFigures figures =
      kernel::sessionFigures(dates, levels, options_.sessions, gradient_.get());
  result.dischargeRatePerHour = figures.dischargeRatePerHour;
  result.recentDischargeRatePerHour = figures.recentDischargeRatePerHour;
  result.chargeRatePerHour = figures.chargeRatePerHour;
  result.cycles = figures.cycles;
  result.dischargeSessions = figures.dischargeSessions;
  result.dischargeHours = figures.dischargeHours;
  result.wearPer30Days = figures.wearPer30Days;
  result.worsening = figures.worsening;
  result.hoursToEmpty = figures.hoursToEmpty;
  if (sessions != nullptr) *sessions = std::move(figures.sessions);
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

  result.spanRatePerHour = kernel::hourlyDecayRateBetween(
      bucketDates.front(), s.filled.front(), bucketDates.back(), s.filled.back());
  result.spanScore = gradient_->calculateBONfromDrainRate(result.spanRatePerHour);
  std::vector<double> forecastDates;
  std::vector<double> forecastLevels;
  extendToNewest(s, options_.filter.size(), forecastDates, forecastLevels);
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
  extendToNewest(series, series.size() + 1, dates, levels);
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
