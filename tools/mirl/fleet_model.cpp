#include "fleet_model.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "errors.hpp"
#include "mirl/bucketing/bucketer.hpp"
#include "mirl/conditioning/kernels.hpp"
#include "mirl/forecasting/time_series_model.hpp"
#include "mirl/forecasting/vector_model.hpp"
#include "mirl/scoring/bon_curves.hpp"
#include "mirl/scoring/gradient.hpp"
#include "mirl/time/ordering.hpp"
#include "output.hpp"
#include "parallel.hpp"
#include "progress.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

// More buckets than this for one device means dates that cannot be meant (a year 9999 among
// this year's events); refusing them beats running out of memory.
constexpr std::size_t kMaxBucketsPerDevice = 20'000'000;

// Orders events by date, stably; counts what a person would want to hear about.
void orderEvents(std::span<double> dates, std::span<double> levels, DeviceResult& result) {
  const std::size_t n = dates.size();
  for (std::size_t i = 1; i < n; ++i) {
    if (dates[i] < dates[i - 1]) ++result.outOfOrder;
  }
  if (result.outOfOrder > 0) {
    const std::vector<std::uint64_t> order = mirl::kernel::ascendingOrder(dates);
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

}  // namespace

std::string DeviceResult::flags() const {
  std::string out;
  auto add = [&](const char* flag) {
    if (!out.empty()) out += ' ';
    out += flag;
  };
  if (insufficient()) add("insufficient-data");
  if (flat) add("flat");
  if (fastDrain) add("fast-drain");
  if (outOfRange > 0) add("level-out-of-range");
  return out;
}

struct Scorer::Curves {
  std::shared_ptr<MIRLGradient> gradient;
  std::shared_ptr<MIRLBONDirect> direct;
  std::shared_ptr<MIRLBONPrediction> prediction;
  std::shared_ptr<MIRLBONPostAdjust> postAdjust;
};

Scorer::Scorer(const ModelOptions& options)
    : options_(options), curves_(std::make_unique<Curves>()) {
  try {
    curves_->gradient =
        options.linear
            ? MIRLGradient::initWithMinDecayAndMaxDecay(options.minDecay, options.maxDecay)
            : MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(options.minDecay, options.maxDecay);
    curves_->direct = MIRLBONDirect::bonDirect();
    curves_->prediction = MIRLBONPrediction::bonPredict();
    curves_->postAdjust = MIRLBONPostAdjust::bonPostAdjust();
  } catch (const mirl::Failure& failure) {
    throw ToolError(ExitStatus::kBadInput,
                    std::string("cannot load the curves: ") + failure.what());
  }
}
Scorer::~Scorer() = default;

DeviceResult Scorer::model(std::span<double> dates, std::span<double> levels,
                           BucketSeries* series) const {
  DeviceResult result;
  result.events = dates.size();
  orderEvents(dates, levels, result);
  // An event without a level is no measurement: it is moved behind the measured events, so it
  // neither claims a bucket nor stretches the span.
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
  std::fill(levels.begin() + static_cast<std::ptrdiff_t>(kept), levels.end(),
            std::numeric_limits<double>::quiet_NaN());
  result.missingLevels = missingDates.size();
  result.measuredEvents = kept;
  dates = dates.first(kept);
  levels = levels.first(kept);
  if (dates.empty()) {
    if (!missingDates.empty()) {
      result.firstDate = missingDates.front();
      result.lastDate = missingDates.back();
    }
    return result;
  }
  result.firstDate = dates.front();
  result.lastDate = dates.back();
  double first = levels.front();
  bool moves = false;
  for (const double level : levels) {
    if (level < 0.0 || level > 100.0) ++result.outOfRange;
    if (level != first) moves = true;
  }
  result.flat = levels.size() >= 2 && !moves;

  const double period = options_.period;
  if ((result.lastDate - result.firstDate) / period > static_cast<double>(kMaxBucketsPerDevice)) {
    throw inputError("dates from " + dateText(result.firstDate) + " to " +
                     dateText(result.lastDate) + " span more than " +
                     std::to_string(kMaxBucketsPerDevice) + " buckets of " + numberText(period) +
                     " s; check the dates or use a larger --period");
  }
  BucketSeries local;
  BucketSeries& s = series != nullptr ? *series : local;
  s.period = period;
  const std::vector<double> bucketDates = mirl::kernel::bucketDatesForEvents(dates, period);
  s.from = bucketDates.empty() ? result.firstDate : bucketDates.front();
  s.measured = mirl::kernel::bucketLevels(dates, levels, bucketDates, period);
  s.filled = s.measured;
  mirl::kernel::forwardFill(s.filled);
  const std::size_t buckets = s.size();
  result.buckets = buckets;
  result.measuredBuckets = static_cast<std::size_t>(
      std::count_if(s.measured.begin(), s.measured.end(), [](double v) { return !std::isnan(v); }));
  if (buckets == 0) return result;
  result.lastLevel = s.filled.back();
  const float lastLevel = static_cast<float>(result.lastLevel);
  result.drainRate = mirl::kernel::hourlyDecayRateBetween(bucketDates.front(), s.filled.front(),
                                                          bucketDates.back(), s.filled.back());
  const float rate = result.drainRate;
  result.drainScore = curves_->gradient->calculateBONfromDrainRate(rate);
  result.levelScore = curves_->direct->lookupForBatteryLevel(lastLevel);
  // The post-adjustment curve turns even the invalid score into a number (101); a score that
  // could not be computed stays "insufficient data" instead.
  if (result.drainScore != kInvalidScore)
    result.adjustedScore = curves_->postAdjust->adjustBONForLevel(result.drainScore, lastLevel);
  result.fastDrain = !std::isnan(rate) && rate < options_.maxDecay;
  if (!std::isnan(rate) && rate < 0.0f && !std::isnan(result.lastLevel)) {
    result.hoursToEmpty = result.lastLevel / -static_cast<double>(rate);
  }
  if (buckets >= options_.filter.size()) {
    const auto forecast =
        mirl::kernel::predictSingleDated(options_.filter, period, bucketDates, s.filled);
    result.forecastDate = forecast.date;
    result.forecastLevel = forecast.level;
    result.hasForecast = !std::isnan(forecast.level);
    if (result.hasForecast) {
      result.predictionScore = curves_->prediction->lookupForPredictedAndBatteryLevel(
          static_cast<float>(forecast.level), lastLevel);
    }
  }
  return result;
}

std::vector<std::pair<double, double>> Scorer::forecastAll(const BucketSeries& series) const {
  std::vector<double> dates(series.size());
  for (std::size_t i = 0; i < dates.size(); ++i) dates[i] = series.dateAt(i);
  const auto forecasts =
      mirl::kernel::predictAllDated(options_.filter, options_.period, dates, series.filled);
  std::vector<std::pair<double, double>> out(forecasts.dates.size());
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = {forecasts.dates[j], forecasts.levels[j]};
  return out;
}

std::vector<Scorer::CurvePoint> Scorer::curvePoints() const {
  std::vector<CurvePoint> points;
  auto add = [&](const char* name, const mirl::CurveMapPointer& map) {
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
  add("direct", curves_->direct->bonDoubleMap());
  add("prediction", curves_->prediction->bonDoubleMap());
  add("postAdjust", curves_->postAdjust->bonPostAdjustDoubleMap());
  if (const auto& drain = curves_->gradient->drainMap()) add("drain", drain->bonDoubleMap());
  return points;
}

std::vector<DeviceResult> modelFleet(
    Fleet& fleet, const Scorer& scorer, Progress* progress,
    const std::function<void(std::size_t, const BucketSeries&, const DeviceResult&)>& each) {
  const std::size_t count = fleet.deviceCount();
  std::vector<DeviceResult> results(count);
  // Failures are kept per device and the first in device order is raised, so which one is
  // reported never depends on the threads.
  std::vector<std::optional<ToolError>> failures(count);
  if (progress != nullptr) progress->start("modelling", count);
  parallelFor(count, scorer.options().jobs, [&](std::size_t d) {
    try {
      BucketSeries series;
      results[d] = scorer.model(fleet.datesOf(d), fleet.levelsOf(d), each ? &series : nullptr);
      if (each) each(d, series, results[d]);
    } catch (const ToolError& error) {
      const std::string& name = fleet.devices[d];
      failures[d].emplace(error.status(),
                          name.empty() ? error.what() : "device '" + name + "': " + error.what());
    }
    if (progress != nullptr) progress->add(1);
  });
  if (progress != nullptr) progress->finish();
  for (auto& failure : failures) {
    if (failure) throw *failure;
  }
  Timings::instance().mark("model");
  return results;
}

}  // namespace mirl::tool
