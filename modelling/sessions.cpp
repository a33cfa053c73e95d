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
constexpr double kSecondsPer30Days = 30.0 * 86400.0;

Session makeSession(SessionKind kind, std::span<const double> dates, std::span<const double> levels,
                    std::size_t start, std::size_t end, const SessionOptions& options,
                    const MIRLGradient* gradient) {
  Session s;
  s.kind = kind;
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
    s.qualifies = s.hours >= options.minSessionHours && change >= options.minSessionDrop;
  } else {
    const double gap = options.offlineGapHours * kSecondsPerHour;
    for (std::size_t i = start + 1; i <= end; ++i) {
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
void splitSessions(std::span<const double> dates, std::span<const double> levels,
                   const SessionOptions& options, const MIRLGradient* gradient,
                   std::vector<Session>& out) {
  const std::size_t n = levels.size();
  if (n < 2) return;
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
    out.push_back(makeSession(falling ? SessionKind::kDischarge : SessionKind::kCharge, dates,
                              levels, start, first, options, gradient));
    if (i == n) break;
    falling = !falling;
    start = last;
    first = last = i;
    extreme = level[i];
    ++i;
  }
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
                              const SessionOptions& options, const MIRLGradient* gradient) {
  SessionFigures figures;
  sessionFigures(dates, levels, options, gradient, figures);
  return figures;
}

void sessionFigures(std::span<const double> dates, std::span<const double> levels,
                    const SessionOptions& options, const MIRLGradient* gradient,
                    SessionFigures& f) {
  if (dates.size() != levels.size()) {
    throw InvalidArgument("sessions need as many levels as dates, not " +
                          std::to_string(levels.size()) + " levels for " +
                          std::to_string(dates.size()) + " dates");
  }
  checkSessionOptions(options);
  const IndexRange window = windowOf(dates, options.since, options.until);
  const std::size_t count = window.last - window.first;
  dates = dates.subspan(window.first, count);
  levels = levels.subspan(window.first, count);
  // The sessions' memory is kept for the next device; everything else starts afresh.
  std::vector<Session> reused = std::move(f.sessions);
  reused.clear();
  f = SessionFigures{};
  f.sessions = std::move(reused);
  if (count == 0) return;
  f.lastLevel = levels.back();
  // Events that share a date are taken in ascending level order, so that the sessions never
  // depend on the order of the input among them.
  std::vector<double> tied;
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
  for (std::size_t i = 1; anyTie && i < count; ++i) {
    if (dates[i] != dates[i - 1]) continue;
    if (tied.empty()) tied.assign(levels.begin(), levels.end());
    std::size_t j = i + 1;
    while (j < count && dates[j] == dates[i]) ++j;
    std::sort(tied.begin() + static_cast<std::ptrdiff_t>(i - 1),
              tied.begin() + static_cast<std::ptrdiff_t>(j));
    i = j - 1;
  }
  if (!tied.empty()) levels = tied;
  splitSessions(dates, levels, options, gradient, f.sessions);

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
  if (f.dischargeSessions == 0 || !(f.dischargeHours > 0.0)) return;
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
  if (f.recentDischargeRatePerHour > 0.0) {
    f.hoursToEmpty = std::max(f.lastLevel, 0.0) / f.recentDischargeRatePerHour;
  }

  // Weighted least squares of rate on mid-time, centred on the weighted mean time for accuracy.
  double meanTime = 0.0;
  double meanRate = 0.0;
  for (const Session& s : f.sessions) {
    if (s.kind != SessionKind::kDischarge || !s.qualifies) continue;
    meanTime += s.hours * 0.5 * (s.startDate + s.endDate);
    meanRate += s.startLevel - s.endLevel;  // hours × rate
  }
  meanTime /= f.dischargeHours;
  meanRate /= f.dischargeHours;
  double sxy = 0.0;
  double sxx = 0.0;
  double firstMid = std::numeric_limits<double>::infinity();
  double lastMid = -std::numeric_limits<double>::infinity();
  for (const Session& s : f.sessions) {
    if (s.kind != SessionKind::kDischarge || !s.qualifies) continue;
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
  const bool enough = f.dischargeSessions >= std::max<std::size_t>(options.wearMinSessions, 2) &&
                      lastMid - firstMid >= options.wearMinDays * 86400.0;
  if (enough && sxx > 0.0) {
    f.wearPer30Days = sxy / sxx;
    f.worsening = f.wearPer30Days >= options.wearThreshold * f.dischargeRatePerHour;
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
