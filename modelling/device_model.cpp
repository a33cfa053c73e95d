/*
 * Models one device's battery: it checks the options, gathers the curves once on construction, and
 * then runs each device's dates, levels and optional plug states through a fixed chain of stages.
 * The events are ordered and cut to the wanted window, then put in buckets, from which the scores
 * and the forecast are made, while sessions are taken from the events themselves. All stages write
 * into one DeviceResult, and later ones read what earlier ones left there. Memory reused between
 * devices lives in a workspace the caller may pass in.
 */
#include "mirl/modelling/device_model.hpp"

#include <cmath>
#include <string>

#include "mirl/core/failure.hpp"
#include "mirl/forecasting/time_series_model.hpp"
#include "mirl/reporting/text.hpp"
#include "mirl/scoring/gradient.hpp"
#include "modelling/internal/stages.hpp"

namespace mirl {
namespace {

// Makes `series` a new, empty one, keeping the memory of its columns.
void emptySeries(BucketSeries& series) {
  // The scalar fields are taken from a default series, so they follow its defaults if those
  // change; clear() empties the columns but keeps their capacity.
  const BucketSeries fresh;
  series.from = fresh.from;
  series.period = fresh.period;
  series.measured.clear();
  series.filled.clear();
  series.newestDate = fresh.newestDate;
  series.newestLevel = fresh.newestLevel;
}

}  // namespace

// Throws at the first option that fails, naming it the way `host` spells it. The comparisons are
// written negated, as !(a > b), so that a NaN, for which every comparison is false, is refused
// too.
void checkDeviceModelOptions(const DeviceModelOptions& options, OptionHost host) {
  const auto name = [host](OptionId id) { return std::string(optionName(id, host)); };
  const auto refuse = [](OptionId id, std::string reason) {
    throw OptionFailure(id, std::move(reason));
  };
  if (!(options.period > 0.0) || !std::isfinite(options.period))
    refuse(OptionId::kPeriod, name(OptionId::kPeriod) + ": must be a positive number of seconds");
  // Equal ends are refused as well, as they leave no range between them. Both rates are drains:
  // -20 for the maximum and -5 for the minimum pass, the reverse does not.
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
  // Only aligned buckets need whole seconds: a period of 0.5 passes when `align` is off.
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
  // Equal bounds pass; only a start after the end is refused.
  if (options.sessions.since > options.sessions.until)
    refuse(OptionId::kSince, name(OptionId::kSince) + " is after " + name(OptionId::kUntil));
  kernel::checkSessionOptions(options.sessions, host);
}

// Joins the words of the set flags with single spaces, in the order of kDeviceFlagNames and not of
// their bits. A mask of zero gives an empty string.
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
  // The flags are combined as unsigned and narrowed at the end, so each flag's value has to fit in
  // eight bits. The count of levels out of range becomes a plain yes or no.
  return static_cast<std::uint8_t>(bit(insufficient(), DeviceFlag::kInsufficientData) |
                                   bit(flat, DeviceFlag::kFlat) |
                                   bit(fastDrain, DeviceFlag::kFastDrain) |
                                   bit(worsening, DeviceFlag::kWorsening) |
                                   bit(outOfRange > 0, DeviceFlag::kLevelOutOfRange));
}

std::string DeviceResult::flags() const { return deviceFlagWords(flagMask()); }

std::shared_ptr<DeviceModel> DeviceModel::initWithOptions(DeviceModelOptions options,
                                                          OptionHost host) {
  // The constructor checks nothing itself, so the options have to pass here before it runs.
  checkDeviceModelOptions(options, host);
  return std::make_shared<DeviceModel>(Private{}, std::move(options));
}

// The gradient is built from `options_`, because the parameter has been moved from by then;
// `options_` must therefore stay declared before `gradient_` in the class, as members are
// initialised in that order.
DeviceModel::DeviceModel(Private, DeviceModelOptions options)
    : options_(std::move(options)),
      gradient_(options_.linear ? MIRLGradient::initWithMinDecayAndMaxDecay(options_.minDecay,
                                                                            options_.maxDecay)
                                : MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(
                                      options_.minDecay, options_.maxDecay)),
      direct_(MIRLBONDirect::bonDirect()),
      prediction_(MIRLBONPrediction::bonPredict()),
      postAdjust_(MIRLBONPostAdjust::bonPostAdjust()) {
  // The maps and rates are collected once here, so that the scoring and forecast stages take them
  // from one struct for every device.
  auto curves = std::make_unique<stage::Curves>();
  curves->direct = direct_->bonDoubleMap();
  curves->prediction = prediction_->bonDoubleMap();
  curves->postAdjust = postAdjust_->bonPostAdjustDoubleMap();
  curves->minDecay = gradient_->minDecay();
  curves->maxDecay = gradient_->maxDecay();
  // The drain map is optional: without one, the drain fields of the curves keep their defaults.
  if (const auto& drain = gradient_->drainMap()) {
    curves->drain = drain->bonDoubleMap();
    curves->drainRangeMin = drain->rangeMin();
    curves->drainRangeMax = drain->rangeMax();
  }
  curves_ = std::move(curves);
}

// Defined here, where the internal stages header is included, since destroying the curves needs
// their complete type.
DeviceModel::~DeviceModel() = default;

DeviceModelWorkspace::DeviceModelWorkspace() = default;
DeviceModelWorkspace::~DeviceModelWorkspace() = default;

// For a single device: the workspace lives for this call only, so nothing is reused. Callers with
// many devices should pass their own. The empty braces stand for no plug states.
DeviceResult DeviceModel::model(std::span<double> dates, std::span<double> levels,
                                BucketSeries* series, std::vector<Session>* sessions) const {
  DeviceModelWorkspace workspace;
  return model(dates, levels, {}, workspace, series, sessions);
}

DeviceResult DeviceModel::model(std::span<double> dates, std::span<double> levels,
                                DeviceModelWorkspace& workspace, BucketSeries* series,
                                std::vector<Session>* sessions) const {
  return model(dates, levels, {}, workspace, series, sessions);
}

// The other overloads end up here. The spans are writable and go to the stages without a copy, so
// a caller should not count on its arrays staying as they were. The method is const and keeps its
// working memory in `workspace`, so calls running at the same time need one workspace each.
// `series` and `sessions` may be null when they are not wanted.
DeviceResult DeviceModel::model(std::span<double> dates, std::span<double> levels,
                                std::span<PlugState> states, DeviceModelWorkspace& workspace,
                                BucketSeries* series, std::vector<Session>* sessions) const {
  if (dates.size() != levels.size()) {
    throw InvalidArgument("a device model needs as many levels as dates, not " +
                          std::to_string(levels.size()) + " levels for " +
                          std::to_string(dates.size()) + " dates");
  }
  // Empty states mean that none are known; otherwise there must be one per date, as the stages
  // treat the three columns as one list of events.
  if (!states.empty() && states.size() != dates.size()) {
    throw InvalidArgument("a device model needs a plug state for every date or none, not " +
                          std::to_string(states.size()) + " states for " +
                          std::to_string(dates.size()) + " dates");
  }
  DeviceResult result;
  const stage::Events events{dates, levels, states};
  // Ordering comes first, since the window is cut with the help of the scan it returns.
  const stage::EventScan scan =
      stage::order(events, result, workspace.scratch_, workspace.stateScratch_);
  const stage::Events measured = stage::window(events, scan, options_.sessions, result,
                                               workspace.scratch_, workspace.stateScratch_);
  // No event is left, either because none came in or because the window holds none. The result
  // goes back with what the first two stages recorded, and the later stages never see an empty
  // list.
  if (measured.size() == 0) {
    // What a fresh series and session list would hold: none, even in memory reused.
    if (series != nullptr) emptySeries(*series);
    if (sessions != nullptr) sessions->clear();
    return result;
  }
  const stage::Buckets buckets =
      stage::buckets(measured, options_, result, series, workspace.buckets_, workspace.tail_);
  // Only the sessions handed out carry a score: each lookup takes the curve's shared slot.
  stage::sessions(measured, options_.sessions, sessions != nullptr ? gradient_.get() : nullptr,
                  workspace.figures_, result, sessions);
  stage::scores(*curves_, buckets, result);
  // Comes after the other stages, as it reads the last date and level out of `result`, which must
  // be filled by then.
  stage::forecast(*curves_, options_.filter, buckets, result.lastDate, result.lastLevel, result,
                  workspace.forecastDates_, workspace.forecastLevels_);
  return result;
}

// Works from a series that model() filled earlier, and uses the same filter coefficients as the
// forecast there. The dates and levels come back as two columns, which are zipped into pairs.
std::vector<std::pair<double, double>> DeviceModel::forecastAll(const BucketSeries& series) const {
  std::vector<double> dates;
  std::vector<double> levels;
  stage::extendToNewest(series.from, series.period, series.size(), 0, series.filled, series.newestDate,
                 series.newestLevel, series.size() + 1, dates, levels);
  const auto forecasts = kernel::predictAllDated(options_.filter, series.period, dates, levels);
  std::vector<std::pair<double, double>> out(forecasts.dates.size());
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = {forecasts.dates[j], forecasts.levels[j]};
  return out;
}

// Lists the samples of each curve with the x they stand for, spaced evenly over the map's domain
// with both ends included.
std::vector<DeviceModel::CurvePoint> DeviceModel::curvePoints() const {
  std::vector<CurvePoint> points;
  auto add = [&](const char* name, const CurveMapPointer& map) {
    if (!map) return;
    const auto samples = map->samples();
    const double low = map->domainMin();
    const double high = map->domainMax();
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Five samples over 0 to 100 lie 25 apart, so sample 3 is at 0 + 3 * 100 / 4 = 75. A single
      // sample sits at the low end, which avoids dividing by zero.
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
