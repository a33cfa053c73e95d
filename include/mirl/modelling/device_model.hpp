#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirl/core/plug_state.hpp"
#include "mirl/core/options.hpp"
#include "mirl/export.hpp"
#include "mirl/modelling/sessions.hpp"
#include "mirl/scoring/bon_curves.hpp"

class MIRLGradient;

namespace mirl {
namespace stage {
struct Curves;
}  // namespace stage

/// How a device's battery history is modelled. The defaults are the rows of
/// `mirl::kOptionTable`.
struct DeviceModelOptions {
  double period = optionDefault(OptionId::kPeriod);  ///< bucket length, seconds
  /// Hourly rate at the slow-drain end of the scale (level points).
  float minDecay = static_cast<float>(optionDefault(OptionId::kMinDecay));
  /// Hourly rate at the fast-drain end of the scale.
  float maxDecay = static_cast<float>(optionDefault(OptionId::kMaxDecay));
  /// Score along a straight line instead of the drain curve.
  bool linear = optionDefault(OptionId::kLinear) != 0.0;
  /// Next-period dense filter, newest level first.
  std::vector<double> filter{std::begin(kDefaultFilter), std::end(kDefaultFilter)};
  SessionOptions sessions;  ///< the discharge and charge session rules, and their window
  /// Start the buckets on the period boundaries counted from the Unix epoch (UTC quarter hours
  /// for 900 s) instead of at the first event, so that devices share bucket dates; the period
  /// must then be a whole number of seconds.
  bool align = optionDefault(OptionId::kAlign) != 0.0;
};

/// Raises `mirl::OptionFailure` (an `InvalidArgument` carrying the option's id) for options no
/// device model takes, naming the option as `host` names it (`mirl::optionName`): a period
/// that is not positive and finite ("period: must be a positive number of seconds"), a
/// maxDecay not below minDecay ("maxDecay must be below minDecay (the faster drain is more
/// negative)"), an end of that scale that is not finite ("minDecay: must be a finite hourly
/// rate", the same for maxDecay), an empty filter ("filter: no coefficients") or one with a
/// coefficient that is not finite, a period of other than whole seconds with `align`
/// ("period: must be a whole number of seconds to align buckets"), a window whose since lies
/// after its until ("since is after until"), or session options that
/// `mirl::kernel::checkSessionOptions` refuses. The one check of these options, for every host.
MIRL_EXPORT void checkDeviceModelOptions(const DeviceModelOptions& options,
                                         OptionHost host = OptionHost::kLibrary);

/// What a device result may be flagged with, as bits of one mask.
enum class DeviceFlag : std::uint8_t {
  kInsufficientData = 1,  ///< no drain score could be computed
  kFlat = 2,              ///< the measured level never moves
  kFastDrain = 4,         ///< drains faster than maxDecay
  kLevelOutOfRange = 8,   ///< some level lies outside 0 … 100
  kWorsening = 16,        ///< the discharge rate rises over the sessions (wear)
};

/// Every flag with its word, in the order the words are written: the one table that CSV, JSON
/// and Python derive their flag words from.
struct DeviceFlagName {
  DeviceFlag flag;
  std::string_view word;
};
inline constexpr DeviceFlagName kDeviceFlagNames[] = {
    {DeviceFlag::kInsufficientData, "insufficient-data"},
    {DeviceFlag::kFlat, "flat"},
    {DeviceFlag::kFastDrain, "fast-drain"},
    {DeviceFlag::kWorsening, "worsening"},
    {DeviceFlag::kLevelOutOfRange, "level-out-of-range"},
};

/// The words of the flags set in `mask`, space-separated in table order; empty for none.
MIRL_EXPORT std::string deviceFlagWords(std::uint8_t mask);

/// One device's bucketed series: bucket i starts at `from + i × period`.
struct BucketSeries {
  double from = 0.0;
  double period = 900.0;
  std::vector<double> measured;  ///< the first event's level per bucket, NaN for none
  std::vector<double> filled;    ///< `measured` with gaps carried forward
  /// The newest measured event, which the forecasts read even when it lies after the last
  /// bucket (NaN until a model fills the series).
  double newestDate = std::numeric_limits<double>::quiet_NaN();
  double newestLevel = std::numeric_limits<double>::quiet_NaN();
  std::size_t size() const noexcept { return measured.size(); }
  double dateAt(std::size_t i) const noexcept { return from + static_cast<double>(i) * period; }
};

/// What the model says about one device. Dates are seconds since 2001-01-01 00:00:00 UTC.
struct MIRL_EXPORT DeviceResult {
  std::size_t events = 0;          ///< in the window
  std::size_t measuredEvents = 0;  ///< events with a level
  /// The events modelled (those in the window with a level), as the range of the device's
  /// events in the order the model left them: a chart of what was modelled reads these.
  kernel::IndexRange modelled;
  /// Of the measured events (of all, when none is measured); NaN when the window holds none.
  double firstDate = std::numeric_limits<double>::quiet_NaN();
  double lastDate = std::numeric_limits<double>::quiet_NaN();
  std::size_t buckets = 0;
  std::size_t measuredBuckets = 0;
  double lastLevel = std::numeric_limits<double>::quiet_NaN();  ///< the newest measured level
  /// The rate the drain score comes from: −dischargeRatePerHour (level points per hour,
  /// negative while draining).
  float drainRate = std::numeric_limits<float>::quiet_NaN();
  /// lastLevel over the recent discharge rate, only while discharging (`state`).
  double hoursToEmpty = std::numeric_limits<double>::quiet_NaN();
  /// From lastLevel to 100 at the charge rate, only while charging.
  double hoursToFull = std::numeric_limits<double>::quiet_NaN();
  /// At the newest reading: from the plug state recorded there, else from the newest session
  /// (`SessionFigures::state`).
  PlugState state = PlugState::kUnknown;
  std::uint64_t drainScore = kInvalidBONScore;                 ///< through the decay gradient
  /// Level points lost per hour spent discharging, in the qualifying discharge sessions.
  double dischargeRatePerHour = std::numeric_limits<double>::quiet_NaN();
  /// The median rate of the discharge sessions that give a rate of their own (at least three).
  double typicalDischargeRatePerHour = std::numeric_limits<double>::quiet_NaN();
  /// The same over the newest `SessionOptions::recentHours` of discharge.
  double recentDischargeRatePerHour = std::numeric_limits<double>::quiet_NaN();
  double chargeRatePerHour = std::numeric_limits<double>::quiet_NaN();  ///< gained, online
  double cycles = 0.0;                 ///< equivalent full cycles
  std::size_t dischargeSessions = 0;   ///< qualifying discharge sessions
  double dischargeHours = 0.0;         ///< hours in them
  /// The rise of the discharge rate per 30 days (level points per hour).
  double wearPer30Days = std::numeric_limits<double>::quiet_NaN();
  /// The percentage of the fleet's devices with a discharge rate whose rate is at most this
  /// one's (the fastest has 100); filled by `mirl::modelFleet`, NaN without a discharge rate.
  double fleetPercentile = std::numeric_limits<double>::quiet_NaN();
  /// The battery's full-charge capacity over its design capacity, in percent, where the source
  /// records both (a Windows battery report); filled by `mirl::modelFleet`, NaN elsewhere.
  double healthPercent = std::numeric_limits<double>::quiet_NaN();
  /// The hourly rate between the first and the last bucket (negative while draining).
  float spanRatePerHour = std::numeric_limits<float>::quiet_NaN();
  std::uint64_t spanScore = kInvalidBONScore;  ///< spanRatePerHour through the decay gradient
  float levelScore = std::numeric_limits<float>::quiet_NaN();  ///< direct curve of lastLevel
  std::uint64_t adjustedScore = kInvalidBONScore;  ///< drainScore post-adjusted by lastLevel
  bool hasForecast = false;
  double forecastDate = 0.0;
  double forecastLevel = std::numeric_limits<double>::quiet_NaN();
  float predictionScore = std::numeric_limits<float>::quiet_NaN();  ///< of the last level's gap
  bool flat = false;              ///< the measured level never moves
  /// Drains faster than maxDecay: over its hours on battery, or in its typical discharge.
  bool fastDrain = false;
  bool worsening = false;         ///< the discharge rate rises (see `SessionOptions`)
  std::size_t outOfOrder = 0;     ///< events that came before an earlier one in the input
  std::size_t duplicates = 0;     ///< events sharing a creation date with the one before
  std::size_t outOfRange = 0;     ///< levels outside 0 … 100
  std::size_t missingLevels = 0;  ///< events without a level (NaN)

  bool insufficient() const noexcept { return drainScore == kInvalidBONScore; }
  /// The flags set, as a mask of `DeviceFlag` bits.
  std::uint8_t flagMask() const noexcept;
  /// The flags as space-separated words (`deviceFlagWords(flagMask())`); empty for none.
  std::string flags() const;
};

/// Memory that one thread reuses from one `DeviceModel::model` call to the next, so that a host
/// modelling device after device allocates only when a device needs more room than any before
/// it. It carries nothing from one call into the next result: any workspace serves any model,
/// but only one call at a time.
class MIRL_EXPORT DeviceModelWorkspace {
 public:
  DeviceModelWorkspace();
  ~DeviceModelWorkspace();
  DeviceModelWorkspace(const DeviceModelWorkspace&) = delete;
  DeviceModelWorkspace& operator=(const DeviceModelWorkspace&) = delete;

 private:
  friend class DeviceModel;
  std::vector<double> scratch_;         // one column while the events are put in order
  std::vector<PlugState> stateScratch_;  // the plug states, likewise
  std::vector<double> buckets_;         // bucket levels, when no series is kept
  std::vector<double> tail_;            // the filled levels of the newest of them
  std::vector<double> forecastDates_;   // the rows the forecast reads
  std::vector<double> forecastLevels_;
  SessionFigures figures_;
};

/// The whole per-device pipeline that a host with raw battery-level events runs, on the typed
/// kernels: order the events by creation date (stably), leave out the events outside the
/// options' window (`SessionOptions::since`, `until`: a window without events leaves
/// "insufficient data"), set aside events without a level (they
/// neither claim a bucket nor stretch the span), split the measured events into discharge and
/// charge sessions (`mirl::kernel::sessionFigures`, in the options' window) and score the
/// discharge rate through the decay gradient (drain curve, or the linear scale); bucket from the
/// first measured event to the last, carry levels forward and keep the hourly rate between the
/// first and the last bucket, scored the same way, as the span rate; score the newest measured
/// level through the direct curve and post-adjust the drain score by it; forecast the period
/// after the newest event with the filter, over the series extended to that event, and score
/// the gap through the prediction curve. A device without a qualifying discharge session has no
/// drain score ("insufficient data").
///
/// A drain score that could not be computed stays the invalid score: it is not post-adjusted
/// into a number. The curves are loaded once, at construction; a model never changes afterwards,
/// so one model may serve many threads at once.
///
/// **Example**: `auto model = mirl::DeviceModel::initWithOptions({}); auto r = model->model(d, l);`
class MIRL_EXPORT DeviceModel {
  struct Private {};

 public:
  /// Most buckets one device may need: dates further apart mean dates that cannot be meant (a
  /// year 9999 among this year's events), refused rather than running out of memory.
  static constexpr std::size_t kMaxBuckets = 20'000'000;

  /// Loads the library's curves. Raises `mirl::OptionFailure` for options that
  /// `checkDeviceModelOptions` refuses (named as `host` names them), then
  /// `mirl::ResourceFailure` when a curve resource cannot be read.
  static std::shared_ptr<DeviceModel> initWithOptions(DeviceModelOptions options,
                                                      OptionHost host = OptionHost::kLibrary);

  DeviceModel(Private, DeviceModelOptions options);
  ~DeviceModel();
  DeviceModel(const DeviceModel&) = delete;
  DeviceModel& operator=(const DeviceModel&) = delete;

  /// Models one device from its events, `dates[i]` and `levels[i]` (NaN: no level), through
  /// its stages: order, window, buckets, sessions, scores, forecast. Orders both spans in place
  /// by date; within the window, events without a level end up behind the others; the result's
  /// `modelled` says which events it read. `series`, when given, receives the bucketed series
  /// (without the newest events after its last whole bucket); `sessions`, the discharge and
  /// charge sessions in date order. Both replace what they held (a device without a measured
  /// event leaves them empty, as new ones are). Raises `mirl::InvalidArgument` when the spans
  /// differ in length or the dates would need more than `kMaxBuckets` buckets, naming the dates.
  DeviceResult model(std::span<double> dates, std::span<double> levels,
                     BucketSeries* series = nullptr,
                     std::vector<Session>* sessions = nullptr) const;

  /// `model` with the scratch memory of `workspace` (see `DeviceModelWorkspace`): the same
  /// result and failures. `modelFleet` hands one workspace to each thread.
  DeviceResult model(std::span<double> dates, std::span<double> levels,
                     DeviceModelWorkspace& workspace, BucketSeries* series = nullptr,
                     std::vector<Session>* sessions = nullptr) const;

  /// `model` with each event's plug state, `states[i]`, ordered and set aside with its date and
  /// level and handed to the sessions stage. `states` may be empty (none known); otherwise it
  /// must be as long as `dates` (`mirl::InvalidArgument`).
  DeviceResult model(std::span<double> dates, std::span<double> levels,
                     std::span<PlugState> states, DeviceModelWorkspace& workspace,
                     BucketSeries* series = nullptr,
                     std::vector<Session>* sessions = nullptr) const;

  /// The forecast for every window of a filled series extended to its newest event, as
  /// (date, level) pairs: the last one is the model's forecast of the period after that event.
  std::vector<std::pair<double, double>> forecastAll(const BucketSeries& series) const;

  /// The four curves sampled over their domains: (curve name, domain point, value), in the
  /// order direct, prediction, postAdjust, drain (none for a linear model).
  struct CurvePoint {
    std::string curve;
    double x;
    double value;
  };
  std::vector<CurvePoint> curvePoints() const;

  const DeviceModelOptions& options() const noexcept { return options_; }

 private:
  DeviceModelOptions options_;
  std::shared_ptr<MIRLGradient> gradient_;
  std::shared_ptr<MIRLBONDirect> direct_;
  std::shared_ptr<MIRLBONPrediction> prediction_;
  std::shared_ptr<MIRLBONPostAdjust> postAdjust_;
  std::unique_ptr<const stage::Curves> curves_;  // the maps of the curves above, for lookups
};

}  // namespace mirl
