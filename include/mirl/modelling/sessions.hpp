#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "mirl/core/plug_state.hpp"
#include "mirl/core/options.hpp"
#include "mirl/export.hpp"
#include "mirl/scoring/bon_curves.hpp"

class MIRLGradient;

namespace mirl {

/// Which way the level moves in a session.
enum class SessionKind { kDischarge, kCharge };

/// What decided a session's ends: the plug state the source records, or the level alone.
enum class SessionCut : std::uint8_t {
  kLevel,  ///< the level rules, where no plug state is known
  kState,  ///< the recorded plug state
};

/// The rules that split a device's events into sessions and sum them up.
///
/// Every discharge session the recorded plug state cuts counts in the figures (the state says
/// when the device was on battery). One that the level rules cut counts when it loses at least
/// `minSessionDrop` points and either lasts `minSessionHours` (a slow drain needs hours to show
/// through whole-percent steps), or loses `deepSessionDrop` points between ends at least
/// `deepSessionMinHours` apart: a battery that empties in minutes of use never stays on battery
/// for an hour, and ten points or more are read well enough over minutes that steps of one
/// point do not swamp them. The wear slope reads only sessions that pass the second test,
/// whichever rule cut them: the rate of a session of seconds is mostly the gauge's step.
struct SessionOptions {
  /// Level points the level must move against the running extreme before a reversal counts:
  /// whole-percent steps and noise smaller than this never split a session.
  double hysteresis = optionDefault(OptionId::kHysteresis);
  /// Shorter level-cut discharges count only when deep.
  double minSessionHours = optionDefault(OptionId::kMinSessionHours);
  /// Level-cut discharges that lose fewer level points never count.
  double minSessionDrop = optionDefault(OptionId::kMinSessionDrop);
  /// A discharge that loses this many points counts however short it is …
  double deepSessionDrop = optionDefault(OptionId::kDeepSessionDrop);
  /// … once its ends lie this far apart (hours).
  double deepSessionMinHours = optionDefault(OptionId::kDeepSessionMinHours);
  /// A rise of at most this many points inside a discharge, after which the level falls below
  /// the trough it rose from before it rises any further, is a gauge rebound: the discharge
  /// runs through it (where the plug state is known, any rise on battery is one).
  double reboundPoints = optionDefault(OptionId::kReboundPoints);
  /// Silences longer than this (hours) across which the level rose by more than the hysteresis
  /// are charges made offline: left out of the charge rate, since their length is unknown.
  double offlineGapHours = optionDefault(OptionId::kOfflineGapHours);
  /// The discharging hours that the recent rate covers.
  double recentHours = optionDefault(OptionId::kRecentHours);
  /// `worsening` is set when the discharge rate rises by at least this fraction of itself per
  /// 30 days …
  double wearThreshold = optionDefault(OptionId::kWearThreshold);
  /// … and is at least this many times its own standard error (the scatter of the session
  /// rates about the line), so that a slope drawn from noisy rates is not taken for wear …
  double wearClarity = optionDefault(OptionId::kWearClarity);
  /// … over at least this many long or deep discharges …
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
  bool qualifies = false;  ///< counts in the device's figures (long or deep enough)
  SessionCut decidedBy = SessionCut::kLevel;  ///< what cut its ends
};

/// What a device's sessions say. Rates are level points per hour and positive: lost while
/// discharging, gained while charging. NaN where no qualifying session gives a figure (or,
/// for the discharge rates, where they lost nothing in all).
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
  /// At the newest event: from the plug state recorded there, else from the newest session
  /// (a discharge: discharging; a charge: charging, or full once it reached 100); unknown
  /// without either.
  PlugState state = PlugState::kUnknown;
  /// The newest level over the recent rate; only while discharging.
  double hoursToEmpty = std::numeric_limits<double>::quiet_NaN();
  /// The median rate of the discharge sessions long or deep enough to give a rate of their own,
  /// over at least three of them: what one discharge typically loses per hour.
  double typicalDischargeRatePerHour = std::numeric_limits<double>::quiet_NaN();
  /// From the newest level to 100 at the charge rate; only while charging.
  double hoursToFull = std::numeric_limits<double>::quiet_NaN();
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
/// are not positive and finite, a minimum, rebound, gap, threshold, clarity or day count that is negative or not
/// finite, or a NaN window edge.
MIRL_EXPORT void checkSessionOptions(const SessionOptions& options,
                                     OptionHost host = OptionHost::kLibrary);

/// Splits a device's measured events (`dates` ascending, seconds; `levels` without NaN) inside
/// the options' window into discharge and charge sessions, and sums them up. `states`, when not
/// empty, holds the plug state the source recorded at each event; the state at an event holds
/// until the next one.
///
/// Where the state is known, it cuts the sessions: a discharge runs from the first event on
/// battery to the last event at the lowest level before the state changes (the event that
/// records the change included; to that event when the level never fell), a charge from the
/// first event on the charger to the first event at the highest level; any rise on battery is
/// a rebound, never a charge, and no charge is taken as made offline. Hours held full belong
/// to neither. Every discharge the state cuts counts in the figures: the state, not the level,
/// says the device was on battery. Where the state is unknown (or `states` is empty, or holds no known
/// state in the window), the level rules cut them:
/// - a reversal counts only once the level moves at least `hysteresis` against the running
///   extreme; a plateau inside a discharge stays in it;
/// - a rise of at most `reboundPoints` that the discharge then falls through (below the trough
///   it rose from, before rising any higher) is a rebound, inside the discharge;
/// - a silence across which the level rose is an offline charge; across any other silence the
///   device is taken to have kept draining. In a device whose source records its state
///   elsewhere, though, a silence of unknown state (longer than `offlineGapHours`) belongs to
///   no session: loggers that write a row only when the state changes fall silent for the
///   hours a device sleeps, on a charger as often as not.
///
/// The figures:
/// - `dischargeRatePerHour` is the level lost in qualifying discharge sessions (see
///   `SessionOptions`) over their hours, `recentDischargeRatePerHour` the same over the newest
///   `recentHours` of them (the oldest one taken in part at its own rate), `chargeRatePerHour`
///   over the online charges;
/// - `state` is the state at the newest event; `hoursToEmpty` the newest level over the recent
///   rate while discharging, `hoursToFull` the rest up to 100 over the charge rate while
///   charging;
/// - `wearPer30Days` is the least-squares slope of the rates of the qualifying sessions long or
///   deep enough to give one (see `SessionOptions`) over their mid-times, weighted by hours, per 30 days, given (not NaN) only over at least
///   `wearMinSessions` (and 2) sessions whose mid-times span at least `wearMinDays`;
///   `worsening` says it is at least `wearThreshold` × the discharge rate and at least
///   `wearClarity` × its standard error.
///
/// Of events that share a date only the first's level (in input order) counts, as in buckets:
/// one instant, one reading. The state that holds from that instant on is the last one recorded
/// at it (a logger that writes on change may record two changes at one instant). `gradient`, when given, scores each discharge session. Raises
/// `mirl::InvalidArgument` when the spans differ in length (`states` may be empty), a level in
/// the window is NaN, its dates are not ascending or the options fail `checkSessionOptions`.
///
/// **Example**: levels 80, 79, 80, 70 an hour apart are one discharge of 10 points in 1 h, from
/// the last event at the peak (the second 80) to the trough. With levels 80, 65, 67, 40, 50
/// and states discharging (three times), then charging (twice), it is one discharge of 40
/// points (the rise to 67 a rebound, not a charge), then a charge of 10.
MIRL_EXPORT SessionFigures sessionFigures(std::span<const double> dates,
                                          std::span<const double> levels,
                                          const SessionOptions& options,
                                          const MIRLGradient* gradient = nullptr,
                                          std::span<const PlugState> states = {});

/// `sessionFigures` into `figures`, which it replaces, reusing the memory of its sessions: for
/// a caller that sums up one device after another. The same answer and failures.
MIRL_EXPORT void sessionFigures(std::span<const double> dates, std::span<const double> levels,
                                const SessionOptions& options, const MIRLGradient* gradient,
                                SessionFigures& figures,
                                std::span<const PlugState> states = {});

/// Ranks the discharge rates of a fleet's devices: for each one, the percentage of the devices
/// with a rate (not NaN) whose rate is at most its own, so the fastest device has 100. NaN for a
/// NaN rate.
///
/// **Example**: rates 1, 3, NaN, 2 rank 33.3, 100, NaN, 66.7.
MIRL_EXPORT std::vector<double> fleetPercentiles(std::span<const double> rates);

}  // namespace kernel
}  // namespace mirl
