#include "mirl/modelling/sessions.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "mirl/core/failure.hpp"
#include "mirl/reporting/text.hpp"
#include "mirl/scoring/gradient.hpp"

namespace mirl::kernel {
namespace {

constexpr double kSecondsPerHour = 3600.0;
// The fewest rated discharges whose median is taken as the device's typical discharge.
constexpr std::size_t kTypicalMinSessions = 3;
constexpr double kSecondsPer30Days = 30.0 * 86400.0;

// Whether a discharge of `drop` points over `hours` counts in the figures: long and deep
// enough, or deep enough to be read over minutes (see `SessionOptions`).
bool dischargeCounts(double hours, double drop, const SessionOptions& options) noexcept {
  if (!(drop >= options.minSessionDrop)) return false;
  if (hours >= options.minSessionHours) return true;
  return drop >= options.deepSessionDrop && hours >= options.deepSessionMinHours;
}

// A session from event `start` to event `end`; `byState` when the recorded plug state cut it,
// which rules out a charge made offline.
Session makeSession(SessionKind kind, std::span<const double> dates, std::span<const double> levels,
                    std::size_t start, std::size_t end, const SessionOptions& options,
                    const MIRLGradient* gradient, bool byState = false) {
  Session s;
  s.kind = kind;
  s.decidedBy = byState ? SessionCut::kState : SessionCut::kLevel;
  s.startDate = dates[start];
  s.endDate = dates[end];
  s.startLevel = levels[start];
  s.endLevel = levels[end];
  s.hours = (s.endDate - s.startDate) / kSecondsPerHour;
  s.events = end - start + 1;
  s.ratePerHour = hourlyDecayRateBetween(s.startDate, s.startLevel, s.endDate, s.endLevel);
  const double change = std::abs(s.endLevel - s.startLevel);
  if (kind == SessionKind::kDischarge) {
    if (gradient != nullptr) s.bon = gradient->calculateBONfromDrainRate(s.ratePerHour);
    // The state says when it was on battery: every hour of that counts with what it lost,
    // however little. The level alone says so only of long or deep enough falls.
    s.qualifies = byState ? s.hours > 0.0
                          : s.endLevel < s.startLevel && dischargeCounts(s.hours, change, options);
  } else {
    const double gap = options.offlineGapHours * kSecondsPerHour;
    for (std::size_t i = start + 1; !byState && i <= end; ++i) {
      if (dates[i] - dates[i - 1] > gap && levels[i] - levels[i - 1] > options.hysteresis) {
        s.offline = true;
        break;
      }
    }
    s.qualifies = !s.offline && s.hours > 0.0 && change >= options.minSessionDrop;
  }
  return s;
}

// Where a run in one direction ends: at the first event that moves h against its extreme (or
// at n), with the first and the last event at that extreme.
struct Run {
  std::size_t end;
  std::size_t first;
  std::size_t last;
};

// One direction's run from event i, its extreme so far at `first` … `last`. Branch-free updates
// through masks (whole-percent steps make each comparison a coin toss, and a compiler turns
// plain selects back into jumps), and nothing but the exit waits on a jump. Kept out of line so
// that its state stays in registers rather than beside the calls of the loop around it.
template <bool kFalling>
[[gnu::noinline]] Run runOn(const double* level, std::size_t i, std::size_t n, double h, std::size_t first,
          std::size_t last, double extreme) noexcept {
  for (; i < n; ++i) {
    const double v = level[i];
    if (kFalling ? v >= extreme + h : v <= extreme - h) break;
    const bool further = kFalling ? v < extreme : v > extreme;
    const bool atExtreme = kFalling ? v <= extreme : v >= extreme;
    const std::size_t furtherMask = std::size_t{0} - static_cast<std::size_t>(further);
    const std::size_t atMask = std::size_t{0} - static_cast<std::size_t>(atExtreme);
    first = (i & furtherMask) | (first & ~furtherMask);
    last = (i & atMask) | (last & ~atMask);
    extreme = kFalling ? std::min(extreme, v) : std::max(extreme, v);
  }
  return {i, first, last};
}

// The turning points under hysteresis, in one pass. An extreme keeps both its first and its
// last event, so that time spent at a peak (on the charger at full) or at a trough belongs to
// neither session around it.
// A small rise that the discharge then falls through (below the trough it rose from) is a
// rebound: the discharge before it, the rise and the discharge after it become one.
void splitSessions(std::span<const double> dates, std::span<const double> levels,
                   const SessionOptions& options, const MIRLGradient* gradient,
                   std::vector<Session>& out) {
  const std::size_t n = levels.size();
  if (n < 2) return;
  const std::size_t base = out.size();
  std::size_t dischargeStart = 0;  // of the newest discharge pushed here
  const auto emit = [&](bool discharge, std::size_t start, std::size_t end) {
    const std::size_t m = out.size();
    if (discharge && m >= base + 2 && out[m - 1].kind == SessionKind::kCharge &&
        out[m - 2].kind == SessionKind::kDischarge) {
      const Session& rise = out[m - 1];
      const Session& before = out[m - 2];
      if (rise.endLevel - rise.startLevel <= options.reboundPoints &&
          rise.endLevel < before.startLevel && levels[end] < before.endLevel) {
        out.resize(m - 2);
        out.push_back(makeSession(SessionKind::kDischarge, dates, levels, dischargeStart, end,
                                  options, gradient));
        return;
      }
    }
    if (discharge) dischargeStart = start;
    out.push_back(makeSession(discharge ? SessionKind::kDischarge : SessionKind::kCharge, dates,
                              levels, start, end, options, gradient));
  };
  const double h = options.hysteresis;
  const double* level = levels.data();
  // Until the level first moves by h, both extremes are tracked.
  std::size_t maxLast = 0;
  std::size_t minLast = 0;
  double maxLevel = level[0];
  double minLevel = level[0];
  std::size_t i = 1;
  bool falling = false;
  std::size_t start = 0;
  for (; i < n; ++i) {
    const double v = level[i];
    maxLevel = std::max(maxLevel, v);
    minLevel = std::min(minLevel, v);
    if (v == maxLevel) maxLast = i;
    if (v == minLevel) minLast = i;
    if (v <= maxLevel - h) {
      falling = true;
      start = maxLast;
      break;
    }
    if (v >= minLevel + h) {
      start = minLast;
      break;
    }
  }
  if (i == n) return;
  std::size_t first = i;  // the first and the last event at the running extreme
  std::size_t last = i;
  double extreme = level[i];
  ++i;
  for (;;) {
    const Run run = falling ? runOn<true>(level, i, n, h, first, last, extreme)
                            : runOn<false>(level, i, n, h, first, last, extreme);
    i = run.end;
    first = run.first;
    last = run.last;
    emit(falling, start, first);
    if (i == n) break;
    falling = !falling;
    start = last;
    first = last = i;
    extreme = level[i];
    ++i;
  }
}

// The sessions of a device whose source records its plug state: each run of events in one known
// state makes its session; each run of unknown state between silences goes by the level rules.
void cutByState(std::span<const double> dates, std::span<const double> levels,
                std::span<const PlugState> states, const SessionOptions& options,
                const MIRLGradient* gradient, std::vector<Session>& out) {
  enum Stretch { kOnBattery, kOnCharger, kHeldFull, kUnknown, kUnknownSilence };
  const double gap = options.offlineGapHours * kSecondsPerHour;
  // The state at event k holds until event k + 1.
  const auto stretchOf = [&](std::size_t k) {
    switch (states[k]) {
      case PlugState::kDischarging:
        return kOnBattery;
      case PlugState::kCharging:
        return kOnCharger;
      case PlugState::kFull:
        return kHeldFull;
      default:
        return dates[k + 1] - dates[k] > gap ? kUnknownSilence : kUnknown;
    }
  };
  const std::size_t n = levels.size();
  for (std::size_t k = 0; k + 1 < n;) {
    const Stretch stretch = stretchOf(k);
    std::size_t j = k + 1;  // the run holds events k … j
    while (j + 1 < n && stretchOf(j) == stretch) ++j;
    if (stretch == kOnBattery || stretch == kOnCharger) {
      // A discharge runs to the last event at the run's lowest level (hours at the bottom on
      // battery are still hours on battery), a charge to the first at its highest (hours at the
      // top belong to neither); the event that records the change is included in both.
      const bool falling = stretch == kOnBattery;
      std::size_t end = k;
      for (std::size_t i = k + 1; i <= j; ++i) {
        if (falling ? levels[i] <= levels[end] : levels[i] > levels[end]) end = i;
      }
      // Hours on battery that lost nothing are a discharge of none, up to the last event no
      // higher than a rebound above its start: a rise past that (a charge hidden in a silence)
      // never ends a discharge.
      if (falling && levels[end] >= levels[k]) {
        for (end = j; end > k && levels[end] > levels[k] + options.reboundPoints;) --end;
      }
      if (end > k) {
        out.push_back(makeSession(falling ? SessionKind::kDischarge : SessionKind::kCharge, dates,
                                  levels, k, end, options, gradient, true));
      }
    } else if (stretch == kUnknown) {
      splitSessions(dates.subspan(k, j - k + 1), levels.subspan(k, j - k + 1), options, gradient,
                    out);
    }
    k = j;
  }
}

bool known(PlugState state) noexcept {
  return state == PlugState::kDischarging || state == PlugState::kCharging ||
         state == PlugState::kFull;
}

}  // namespace

void checkSessionOptions(const SessionOptions& options, OptionHost host) {
  auto refuse = [host](OptionId id, const char* what, double value) {
    std::string reason = "session option ";
    reason += optionName(id, host);
    reason += " must be ";
    reason += what;
    reason += ", not ";
    appendDouble(reason, value);
    throw OptionFailure(id, reason);
  };
  auto positive = [&](OptionId id, double value) {
    if (!(value > 0.0) || !std::isfinite(value)) refuse(id, "positive and finite", value);
  };
  auto nonNegative = [&](OptionId id, double value) {
    if (!(value >= 0.0) || !std::isfinite(value)) refuse(id, "0 or more and finite", value);
  };
  positive(OptionId::kHysteresis, options.hysteresis);
  positive(OptionId::kRecentHours, options.recentHours);
  nonNegative(OptionId::kMinSessionHours, options.minSessionHours);
  nonNegative(OptionId::kMinSessionDrop, options.minSessionDrop);
  nonNegative(OptionId::kDeepSessionDrop, options.deepSessionDrop);
  nonNegative(OptionId::kDeepSessionMinHours, options.deepSessionMinHours);
  nonNegative(OptionId::kReboundPoints, options.reboundPoints);
  nonNegative(OptionId::kWearClarity, options.wearClarity);
  nonNegative(OptionId::kOfflineGapHours, options.offlineGapHours);
  nonNegative(OptionId::kWearThreshold, options.wearThreshold);
  nonNegative(OptionId::kWearMinDays, options.wearMinDays);
  if (std::isnan(options.since)) refuse(OptionId::kSince, "a date", options.since);
  if (std::isnan(options.until)) refuse(OptionId::kUntil, "a date", options.until);
}

IndexRange windowOf(std::span<const double> dates, double since, double until) noexcept {
  const auto first = std::lower_bound(dates.begin(), dates.end(), since);
  const auto last = std::upper_bound(first, dates.end(), until);
  return {static_cast<std::size_t>(first - dates.begin()),
          static_cast<std::size_t>(last - dates.begin())};
}

SessionFigures sessionFigures(std::span<const double> dates, std::span<const double> levels,
                              const SessionOptions& options, const MIRLGradient* gradient,
                              std::span<const PlugState> states) {
  SessionFigures figures;
  sessionFigures(dates, levels, options, gradient, figures, states);
  return figures;
}

void sessionFigures(std::span<const double> dates, std::span<const double> levels,
                    const SessionOptions& options, const MIRLGradient* gradient,
                    SessionFigures& f, std::span<const PlugState> states) {
  if (dates.size() != levels.size()) {
    throw InvalidArgument("sessions need as many levels as dates, not " +
                          std::to_string(levels.size()) + " levels for " +
                          std::to_string(dates.size()) + " dates");
  }
  if (!states.empty() && states.size() != dates.size()) {
    throw InvalidArgument("sessions need a plug state per date or none, not " +
                          std::to_string(states.size()) + " states for " +
                          std::to_string(dates.size()) + " dates");
  }
  checkSessionOptions(options);
  const IndexRange window = windowOf(dates, options.since, options.until);
  const std::size_t count = window.last - window.first;
  dates = dates.subspan(window.first, count);
  levels = levels.subspan(window.first, count);
  if (!states.empty()) states = states.subspan(window.first, count);
  // The sessions' memory is kept for the next device; everything else starts afresh.
  std::vector<Session> reused = std::move(f.sessions);
  reused.clear();
  f = SessionFigures{};
  f.sessions = std::move(reused);
  if (count == 0) return;
  // Reductions the compiler vectorizes (as integers: it keeps bools in jumps); the rare device
  // that needs it is looked at again.
  unsigned tieBits = 0;
  unsigned backwardsBits = 0;
  unsigned nanBits = std::isnan(levels[0]) || std::isnan(dates[0]) ? 1u : 0u;
  for (std::size_t i = 1; i < count; ++i) {
    tieBits |= dates[i] == dates[i - 1] ? 1u : 0u;
    backwardsBits |= dates[i] >= dates[i - 1] ? 0u : 1u;
    nanBits |= levels[i] != levels[i] ? 1u : 0u;
  }
  const bool anyTie = tieBits != 0;
  const bool anyBackwards = backwardsBits != 0;
  const bool anyNaN = nanBits != 0;
  if (anyBackwards || anyNaN) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = window.first + i;
      if (std::isnan(levels[i])) {
        throw InvalidArgument("sessions need measured levels, not NaN at event " +
                              std::to_string(at));
      }
      if (std::isnan(dates[i]) || (i > 0 && !(dates[i] >= dates[i - 1]))) {
        throw InvalidArgument("sessions need dates in ascending order, not at event " +
                              std::to_string(at));
      }
    }
  }
  // One instant, one reading: of events that share a date only the first's level counts, as in
  // buckets. The state that holds from that instant on is the last one recorded at it.
  std::vector<double> firstDates;
  std::vector<double> firstLevels;
  std::vector<PlugState> firstStates;
  if (anyTie) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0 && dates[i] == dates[i - 1]) {
        if (!states.empty()) firstStates.back() = states[i];
        continue;
      }
      firstDates.push_back(dates[i]);
      firstLevels.push_back(levels[i]);
      if (!states.empty()) firstStates.push_back(states[i]);
    }
    dates = firstDates;
    levels = firstLevels;
    if (!states.empty()) states = firstStates;
  }
  f.lastLevel = levels.back();
  const bool anyKnown = std::any_of(states.begin(), states.end(), known);
  if (anyKnown) {
    cutByState(dates, levels, states, options, gradient, f.sessions);
  } else {
    splitSessions(dates, levels, options, gradient, f.sessions);
  }
  if (!states.empty() && known(states.back())) {
    f.state = states.back();
  } else if (!f.sessions.empty()) {
    const Session& newest = f.sessions.back();
    if (newest.kind == SessionKind::kDischarge) {
      f.state = PlugState::kDischarging;
    } else {
      f.state = newest.endLevel >= 100.0 ? PlugState::kFull : PlugState::kCharging;
    }
  }

  double drop = 0.0;
  double chargeRise = 0.0;
  double chargeHours = 0.0;
  for (const Session& s : f.sessions) {
    if (!s.qualifies) continue;
    if (s.kind == SessionKind::kDischarge) {
      ++f.dischargeSessions;
      drop += s.startLevel - s.endLevel;
      f.dischargeHours += s.hours;
    } else {
      chargeRise += s.endLevel - s.startLevel;
      chargeHours += s.hours;
    }
  }
  f.cycles = drop / 100.0;
  if (chargeHours > 0.0) f.chargeRatePerHour = chargeRise / chargeHours;
  if (f.state == PlugState::kCharging && f.chargeRatePerHour > 0.0) {
    f.hoursToFull = std::max(100.0 - f.lastLevel, 0.0) / f.chargeRatePerHour;
  }
  // Hours on battery that lost nothing in all give no rate: whole-percent steps hide any drain
  // slower than a point over those hours, so a rate of 0 would be a guess, not a reading.
  if (f.dischargeSessions == 0 || !(f.dischargeHours > 0.0) || !(drop > 0.0)) return;
  f.dischargeRatePerHour = drop / f.dischargeHours;

  // The newest discharging hours, the oldest session that reaches into them taken in part.
  double recentDrop = 0.0;
  double recentHours = 0.0;
  for (auto it = f.sessions.rbegin(); it != f.sessions.rend(); ++it) {
    if (it->kind != SessionKind::kDischarge || !it->qualifies) continue;
    const double take = std::min(it->hours, options.recentHours - recentHours);
    if (take <= 0.0) break;
    recentDrop += (it->startLevel - it->endLevel) * take / it->hours;
    recentHours += take;
  }
  if (recentHours > 0.0) f.recentDischargeRatePerHour = recentDrop / recentHours;
  if (f.state == PlugState::kDischarging && f.recentDischargeRatePerHour > 0.0) {
    f.hoursToEmpty = std::max(f.lastLevel, 0.0) / f.recentDischargeRatePerHour;
  }

  // Weighted least squares of rate on mid-time, centred on the weighted mean time for accuracy,
  // over the sessions long or deep enough to give a rate of their own: a state-cut session of
  // seconds counts in the hours on battery, but its rate is mostly the gauge's step.
  const auto rated = [&options](const Session& s) {
    return s.kind == SessionKind::kDischarge && s.qualifies &&
           dischargeCounts(s.hours, s.startLevel - s.endLevel, options);
  };
  // The typical discharge: a battery that fails in use drains fast in every use yet loses
  // little in long spells asleep on battery, which the hours-weighted rate is mostly made of.
  std::vector<double> rates;
  for (const Session& s : f.sessions) {
    if (rated(s)) rates.push_back((s.startLevel - s.endLevel) / s.hours);
  }
  if (rates.size() >= kTypicalMinSessions) {
    const auto middle = rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2);
    std::nth_element(rates.begin(), middle, rates.end());
    f.typicalDischargeRatePerHour = *middle;
  }

  double meanTime = 0.0;
  double meanRate = 0.0;
  double ratedHours = 0.0;
  std::size_t ratedSessions = 0;
  for (const Session& s : f.sessions) {
    if (!rated(s)) continue;
    ++ratedSessions;
    ratedHours += s.hours;
    meanTime += s.hours * 0.5 * (s.startDate + s.endDate);
    meanRate += s.startLevel - s.endLevel;  // hours × rate
  }
  if (ratedSessions < std::max<std::size_t>(options.wearMinSessions, 2)) return;
  meanTime /= ratedHours;
  meanRate /= ratedHours;
  double sxy = 0.0;
  double sxx = 0.0;
  double firstMid = std::numeric_limits<double>::infinity();
  double lastMid = -std::numeric_limits<double>::infinity();
  for (const Session& s : f.sessions) {
    if (!rated(s)) continue;
    const double mid = 0.5 * (s.startDate + s.endDate);
    firstMid = std::min(firstMid, mid);
    lastMid = std::max(lastMid, mid);
    const double x = (mid - meanTime) / kSecondsPer30Days;
    const double y = (s.startLevel - s.endLevel) / s.hours - meanRate;
    sxy += s.hours * x * y;
    sxx += s.hours * x * x;
  }
  // A slope per 30 days read off a few sessions or days is mostly noise: it is given only with
  // the history that the flag asks for.
  if (lastMid - firstMid >= options.wearMinDays * 86400.0 && sxx > 0.0) {
    const double slope = sxy / sxx;
    f.wearPer30Days = slope;
    // The slope's standard error, from the scatter of the rates about the line (weighted as the
    // fit is): a line through two sessions has none to read, and is never clear of it.
    double scatter = 0.0;
    for (const Session& s : f.sessions) {
      if (!rated(s)) continue;
      const double x = (0.5 * (s.startDate + s.endDate) - meanTime) / kSecondsPer30Days;
      const double residual = (s.startLevel - s.endLevel) / s.hours - meanRate - slope * x;
      scatter += s.hours * residual * residual;
    }
    const double freedom = static_cast<double>(ratedSessions) - 2.0;
    const double error = freedom > 0.0 ? std::sqrt(scatter / freedom / sxx)
                                       : std::numeric_limits<double>::infinity();
    f.worsening = slope >= options.wearThreshold * f.dischargeRatePerHour &&
                  slope >= options.wearClarity * error;
  }
}

std::vector<double> fleetPercentiles(std::span<const double> rates) {
  std::vector<double> sorted;
  sorted.reserve(rates.size());
  for (const double r : rates) {
    if (!std::isnan(r)) sorted.push_back(r);
  }
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> out(rates.size(), std::numeric_limits<double>::quiet_NaN());
  const auto n = static_cast<double>(sorted.size());
  for (std::size_t i = 0; i < rates.size(); ++i) {
    if (std::isnan(rates[i])) continue;
    const auto atMost = std::upper_bound(sorted.begin(), sorted.end(), rates[i]) - sorted.begin();
    out[i] = 100.0 * static_cast<double>(atMost) / n;
  }
  return out;
}

}  // namespace mirl::kernel
