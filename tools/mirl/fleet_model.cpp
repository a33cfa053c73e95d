#include "fleet_model.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "errors.hpp"
#include "output.hpp"
#include "parallel.hpp"
#include "progress.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

// More buckets than this for one device means dates that cannot be meant (a year 9999 among
// this year's events); refusing them beats running out of memory.
constexpr std::size_t kMaxBucketsPerDevice = 20'000'000;

double roundHalfAway(double x) { return std::round(x); }

// Orders events by date, stably; counts what a person would want to hear about.
void orderEvents(std::span<double> dates, std::span<double> levels, DeviceResult& result) {
  const std::size_t n = dates.size();
  for (std::size_t i = 1; i < n; ++i) {
    if (dates[i] < dates[i - 1]) ++result.outOfOrder;
  }
  if (result.outOfOrder > 0) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return dates[a] < dates[b]; });
    std::vector<double> sortedDates(n);
    std::vector<double> sortedLevels(n);
    for (std::size_t i = 0; i < n; ++i) {
      sortedDates[i] = dates[order[i]];
      sortedLevels[i] = levels[order[i]];
    }
    std::copy(sortedDates.begin(), sortedDates.end(), dates.begin());
    std::copy(sortedLevels.begin(), sortedLevels.end(), levels.begin());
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

struct Scorer::Curves {};

Scorer::Scorer(const ModelOptions& options) : options_(options) {}
Scorer::~Scorer() = default;

DeviceResult Scorer::model(std::span<double> dates, std::span<double> levels,
                           BucketSeries* series) const {
  DeviceResult result;
  result.events = dates.size();
  orderEvents(dates, levels, result);
  if (dates.empty()) return result;
  result.firstDate = dates.front();
  result.lastDate = dates.back();
  double first = std::numeric_limits<double>::quiet_NaN();
  bool moves = false;
  std::size_t present = 0;
  for (const double level : levels) {
    if (std::isnan(level)) {
      ++result.missingLevels;
      continue;
    }
    if (level < 0.0 || level > 100.0) ++result.outOfRange;
    if (present++ == 0) first = level;
    if (level != first) moves = true;
  }
  result.flat = present >= 2 && !moves;

  const double period = options_.period;
  const double span = (result.lastDate - period) - result.firstDate;
  const double count = roundHalfAway(span / period) + 1.0;
  if (count > static_cast<double>(kMaxBucketsPerDevice)) {
    throw inputError("dates from " + dateText(result.firstDate) + " to " +
                     dateText(result.lastDate) + " span " + numberText(count) +
                     " buckets; check the dates or use a larger --period");
  }
  BucketSeries local;
  BucketSeries& s = series != nullptr ? *series : local;
  s.from = result.firstDate;
  s.period = period;
  const auto buckets = count > 0.0 ? static_cast<std::size_t>(count) : std::size_t{0};
  s.measured.assign(buckets, std::numeric_limits<double>::quiet_NaN());
  std::size_t cursor = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    const double start = s.dateAt(b);
    while (cursor < dates.size() && dates[cursor] < start) ++cursor;
    if (cursor < dates.size() && dates[cursor] < start + period) s.measured[b] = levels[cursor];
  }
  s.filled = s.measured;
  double carried = std::numeric_limits<double>::quiet_NaN();
  for (double& level : s.filled) {
    if (std::isnan(level)) {
      level = carried;
    } else {
      carried = level;
    }
  }
  result.buckets = buckets;
  result.measuredBuckets = static_cast<std::size_t>(
      std::count_if(s.measured.begin(), s.measured.end(), [](double v) { return !std::isnan(v); }));
  if (buckets == 0) return result;
  result.lastLevel = s.filled.back();
  if (buckets >= 2) {
    const double hours = (s.dateAt(buckets - 1) - s.dateAt(0)) / 3600.0;
    result.drainRate = static_cast<float>((s.filled.back() - s.filled.front()) / hours);
  }
  const float minDecay = options_.minDecay;
  const float maxDecay = options_.maxDecay;
  const float rate = result.drainRate;
  if (!std::isnan(rate) && maxDecay < minDecay) {
    if (minDecay < rate) {
      result.drainScore = 101;
    } else if (maxDecay >= rate) {
      result.drainScore = 1;
    } else {
      const float t = (rate - maxDecay) / (minDecay - maxDecay);
      result.drainScore = static_cast<std::uint64_t>(roundHalfAway(t * 99.0f + 1.0f));
    }
  }
  result.fastDrain = !std::isnan(rate) && rate < maxDecay;
  if (!std::isnan(rate) && rate < 0.0f && !std::isnan(result.lastLevel)) {
    result.hoursToEmpty = result.lastLevel / -static_cast<double>(rate);
  }
  const auto& filter = options_.filter;
  if (buckets >= filter.size()) {
    double sum = 0.0;
    for (std::size_t i = 0; i < filter.size(); ++i) sum += filter[i] * s.filled[buckets - 1 - i];
    result.forecastLevel = sum;
    result.forecastDate = s.dateAt(buckets - 1) + period;
    result.hasForecast = !std::isnan(sum);
  }
  return result;
}

std::vector<std::pair<double, double>> Scorer::forecastAll(const BucketSeries& series) const {
  const auto& filter = options_.filter;
  std::vector<std::pair<double, double>> out;
  const std::size_t n = series.size();
  if (n < filter.size() || filter.empty()) return out;
  const std::size_t m = n + 1 - filter.size();
  const double start = series.dateAt(filter.size() - 1) + series.period;
  out.reserve(m);
  for (std::size_t j = 0; j < m; ++j) {
    double sum = 0.0;
    for (std::size_t i = 0; i < filter.size(); ++i)
      sum += filter[i] * series.filled[j + filter.size() - 1 - i];
    out.emplace_back(start + static_cast<double>(j) * series.period, sum);
  }
  return out;
}

std::vector<Scorer::CurvePoint> Scorer::curvePoints() const { return {}; }

std::vector<DeviceResult> modelFleet(Fleet& fleet, const Scorer& scorer, Progress* progress) {
  std::vector<DeviceResult> results(fleet.deviceCount());
  if (progress != nullptr) progress->start("modelling", fleet.deviceCount());
  parallelFor(fleet.deviceCount(), scorer.options().jobs, [&](std::size_t d) {
    try {
      results[d] = scorer.model(fleet.datesOf(d), fleet.levelsOf(d));
    } catch (const ToolError& error) {
      const std::string& name = fleet.devices[d];
      throw ToolError(error.status(),
                      name.empty() ? error.what() : "device '" + name + "': " + error.what());
    }
    if (progress != nullptr) progress->add(1);
  });
  if (progress != nullptr) progress->finish();
  Timings::instance().mark("model");
  return results;
}

}  // namespace mirl::tool
