#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "mirl/core/options.hpp"
#include "mirl/export.hpp"
#include "mirl/scoring/bon_curves.hpp"

class MIRLGradient;

namespace mirl {

/// Which way the level moves in a session.
enum class SessionKind { kDischarge, kCharge };

/// The rules that split a device's events into sessions and sum them up.
struct SessionOptions {
  /// Level points the level must move against the running extreme before a reversal counts:
  /// whole-percent steps and noise smaller than this never split a session.
  double hysteresis = optionDefault(OptionId::kHysteresis);
  /// Shorter discharge sessions are left out of the figures.
  double minSessionHours = optionDefault(OptionId::kMinSessionHours);
  /// So are discharge sessions that lose fewer level points.
  double minSessionDrop = optionDefault(OptionId::kMinSessionDrop);
  /// Silences longer than this (hours) across which the level rose by more than the hysteresis
  /// are charges made offline: left out of the charge rate, since their length is unknown.
  double offlineGapHours = optionDefault(OptionId::kOfflineGapHours);
  /// The discharging hours that the recent rate covers.
  double recentHours = optionDefault(OptionId::kRecentHours);
  /// `worsening` is set when the discharge rate rises by at least this fraction of itself per
  /// 30 days …
  double wearThreshold = optionDefault(OptionId::kWearThreshold);
  /// … over at least this many qualifying discharge sessions …
  std::size_t wearMinSessions =
      static_cast<std::size_t>(optionDefault(OptionId::kWearMinSessions));
  /// … whose mid-times span at least this many days: a slope per 30 days read off a few days
  /// of history is mostly noise.
  double wearMinDays = optionDefault(OptionId::kWearMinDays);
  /// The window, in seconds since 2001-01-01: only events at or after `since` and at or before
  /// `until` count, so a window cuts sessions at its edges.
  double since = optionDefault(OptionId::kSince);
  double until = optionDefault(OptionId::kUntil);
};

/// One discharge or charge session: from the last event at a peak level to the first event at
/// the trough that follows (discharge), or from the last event at a trough to the first event
/// at the peak that follows (charge). Dates are seconds since 2001-01-01 00:00:00 UTC.
struct Session {
  SessionKind kind = SessionKind::kDischarge;
  double startDate = 0.0;
  double endDate = 0.0;
  double startLevel = 0.0;
  double endLevel = 0.0;
  double hours = 0.0;
  std::size_t events = 0;  ///< the events from start to end, both included
  /// Level points per hour between its ends, negative while discharging
  /// (`mirl::kernel::hourlyDecayRateBetween`).
  float ratePerHour = std::numeric_limits<float>::quiet_NaN();
  /// Through the decay gradient on the session's rate; the invalid score for a charge.
  std::uint64_t bon = kInvalidBONScore;
  bool offline = false;    ///< a charge whose rise lies across a silence (made offline)
  bool qualifies = false;  ///< counts in the device's figures (long and deep enough)
};

/// What a device's sessions say. Rates are level points per hour and positive: lost while
/// discharging, gained while charging. NaN where no qualifying session gives a figure.
struct SessionFigures {
  std::vector<Session> sessions;      ///< in date order
  std::size_t dischargeSessions = 0;  ///< qualifying ones
  double dischargeHours = 0.0;        ///< in qualifying discharge sessions
  double dischargeRatePerHour = std::numeric_limits<double>::quiet_NaN();
  double recentDischargeRatePerHour = std::numeric_limits<double>::quiet_NaN();
  double chargeRatePerHour = std::numeric_limits<double>::quiet_NaN();
  double cycles = 0.0;  ///< equivalent full cycles: the qualifying discharge drops over 100
  double lastLevel =
      std::numeric_limits<double>::quiet_NaN();  ///< of the newest event in the window
  double hoursToEmpty = std::numeric_limits<double>::quiet_NaN();
  double wearPer30Days = std::numeric_limits<double>::quiet_NaN();  ///< rise of the rate
  bool worsening = false;
};

namespace kernel {

/// The events of `dates` (ascending) at or after `since` and at or before `until`, as the
/// half-open index range [first, last).
struct IndexRange {
  std::size_t first = 0;
  std::size_t last = 0;
};
MIRL_EXPORT IndexRange windowOf(std::span<const double> dates, double since, double until) noexcept;

/// Raises `mirl::OptionFailure`, naming the option as `host` does ("session option
/// minSessionHours must be 0 or more and finite, not -1"), for a hysteresis or recent hours that
/// are not positive and finite, a minimum, gap, threshold or day count that is negative or not
/// finite, or a NaN window edge.
MIRL_EXPORT void checkSessionOptions(const SessionOptions& options,
                                     OptionHost host = OptionHost::kLibrary);

/// Splits a device's measured events (`dates` ascending, seconds; `levels` without NaN) inside
/// the options' window into discharge and charge sessions, and sums them up:
/// - a reversal counts only once the level moves at least `hysteresis` against the running
///   extreme; a plateau inside a discharge stays in it;
/// - a silence across which the level rose is an offline charge; across any other silence the
///   device is taken to have kept draining;
/// - `dischargeRatePerHour` is the level lost in qualifying discharge sessions over their hours,
///   `recentDischargeRatePerHour` the same over the newest `recentHours` of them (the oldest one
///   taken in part at its own rate), `chargeRatePerHour` over the online charges;
/// - `hoursToEmpty` is the newest level over the recent rate; `wearPer30Days` the least-squares
///   slope of the qualifying sessions' rates over their mid-times, weighted by hours, per 30
///   days, given (not NaN) only over at least `wearMinSessions` (and 2) sessions whose mid-times
///   span at least `wearMinDays`; `worsening` says it is at least `wearThreshold` × the
///   discharge rate.
///
/// Events that share a date are taken in ascending level order, whatever their order in the
/// input. `gradient`, when given, scores each discharge session. Raises `mirl::InvalidArgument`
/// when the spans differ in length, a level in the window is NaN, its dates are not ascending
/// or the options fail `checkSessionOptions`.
///
/// **Example**: levels 80, 79, 80, 70 an hour apart are one discharge of 10 points in 1 h, from
/// the last event at the peak (the second 80) to the trough.
MIRL_EXPORT SessionFigures sessionFigures(std::span<const double> dates,
                                          std::span<const double> levels,
                                          const SessionOptions& options,
                                          const MIRLGradient* gradient = nullptr);

/// `sessionFigures` into `figures`, which it replaces, reusing the memory of its sessions: for
/// a caller that sums up one device after another. The same answer and failures.
MIRL_EXPORT void sessionFigures(std::span<const double> dates, std::span<const double> levels,
                                const SessionOptions& options, const MIRLGradient* gradient,
                                SessionFigures& figures);

/// Ranks the discharge rates of a fleet's devices: for each one, the percentage of the devices
/// with a rate (not NaN) whose rate is at most its own, so the fastest device has 100. NaN for a
/// NaN rate.
///
/// **Example**: rates 1, 3, NaN, 2 rank 33.3, 100, NaN, 66.7.
MIRL_EXPORT std::vector<double> fleetPercentiles(std::span<const double> rates);

}  // namespace kernel
}  // namespace mirl
