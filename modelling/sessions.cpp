#include "mirl/modelling/sessions.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "mirl/core/failure.hpp"
#include "mirl/scoring/gradient.hpp"

namespace mirl::kernel {
namespace {

constexpr double kSecondsPerHour = 3600.0;
constexpr double kSecondsPer30Days = 30.0 * 86400.0;

Session makeSession(SessionKind kind, std::span<const double> dates,
                    std::span<const double> levels, std::size_t start, std::size_t end,
                    const SessionOptions& options, const MIRLGradient* gradient) {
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

// The turning points under hysteresis, in one pass. An extreme keeps both its first and its
// last event, so that time spent at a peak (on the charger at full) or at a trough belongs to
// neither session around it.
std::vector<Session> splitSessions(std::span<const double> dates, std::span<const double> levels,
                                   const SessionOptions& options, const MIRLGradient* gradient) {
  std::vector<Session> out;
  const std::size_t n = dates.size();
  if (n < 2) return out;
  const double h = options.hysteresis;
  int direction = 0;  // 0 until the first move of h, then −1 falling or +1 rising
  std::size_t start = 0;
  std::size_t extremeFirst = 0;
  std::size_t extremeLast = 0;
  double extreme = levels[0];
  // Before a direction is known, both extremes are tracked.
  std::size_t maxLast = 0;
  std::size_t minLast = 0;
  double maxLevel = levels[0];
  double minLevel = levels[0];
  for (std::size_t i = 1; i < n; ++i) {
    const double level = levels[i];
    if (direction == 0) {
      if (level > maxLevel) maxLevel = level;
      if (level >= maxLevel) maxLast = i;
      if (level < minLevel) minLevel = level;
      if (level <= minLevel) minLast = i;
      if (level <= maxLevel - h) {
        direction = -1;
        start = maxLast;
      } else if (level >= minLevel + h) {
        direction = 1;
        start = minLast;
      } else {
        continue;
      }
      extremeFirst = extremeLast = i;
      extreme = level;
      continue;
    }
    const bool further = direction < 0 ? level < extreme : level > extreme;
    if (further) {
      extremeFirst = extremeLast = i;
      extreme = level;
    } else if (level == extreme) {
      extremeLast = i;
    } else if (direction < 0 ? level >= extreme + h : level <= extreme - h) {
      out.push_back(makeSession(direction < 0 ? SessionKind::kDischarge : SessionKind::kCharge,
                                dates, levels, start, extremeFirst, options, gradient));
      direction = -direction;
      start = extremeLast;
      extremeFirst = extremeLast = i;
      extreme = level;
    }
  }
  if (direction != 0 && extremeFirst > start) {
    out.push_back(makeSession(direction < 0 ? SessionKind::kDischarge : SessionKind::kCharge,
                              dates, levels, start, extremeFirst, options, gradient));
  }
  return out;
}

}  // namespace

IndexRange windowOf(std::span<const double> dates, double since, double until) noexcept {
  const auto first = std::lower_bound(dates.begin(), dates.end(), since);
  const auto last = std::upper_bound(first, dates.end(), until);
  return {static_cast<std::size_t>(first - dates.begin()),
          static_cast<std::size_t>(last - dates.begin())};
}

SessionFigures sessionFigures(std::span<const double> dates, std::span<const double> levels,
                              const SessionOptions& options, const MIRLGradient* gradient) {
  if (dates.size() != levels.size()) {
    throw InvalidArgument("sessions need as many levels as dates, not " +
                          std::to_string(levels.size()) + " levels for " +
                          std::to_string(dates.size()) + " dates");
  }
  const IndexRange window = windowOf(dates, options.since, options.until);
  const std::size_t count = window.last - window.first;
  dates = dates.subspan(window.first, count);
  levels = levels.subspan(window.first, count);
  SessionFigures f;
  if (count == 0) return f;
  f.lastLevel = levels.back();
  // Events that share a date are taken in ascending level order, so that the sessions never
  // depend on the order of the input among them.
  std::vector<double> tied;
  for (std::size_t i = 1; i < count; ++i) {
    if (dates[i] != dates[i - 1]) continue;
    if (tied.empty()) tied.assign(levels.begin(), levels.end());
    std::size_t j = i + 1;
    while (j < count && dates[j] == dates[i]) ++j;
    std::sort(tied.begin() + static_cast<std::ptrdiff_t>(i - 1),
              tied.begin() + static_cast<std::ptrdiff_t>(j));
    i = j - 1;
  }
  if (!tied.empty()) levels = tied;
  f.sessions = splitSessions(dates, levels, options, gradient);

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
  if (f.dischargeSessions == 0 || !(f.dischargeHours > 0.0)) return f;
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
  if (f.dischargeSessions >= 2 && sxx > 0.0) {
    f.wearPer30Days = sxy / sxx;
    f.worsening = f.dischargeSessions >= options.wearMinSessions &&
                  lastMid - firstMid >= options.wearMinDays * 86400.0 &&
                  f.wearPer30Days >= options.wearThreshold * f.dischargeRatePerHour;
  }
  return f;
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
