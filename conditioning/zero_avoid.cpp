#include "mirl/conditioning/zero_avoid.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "conditioning/internal/series.hpp"

namespace mirl::kernel {

namespace {

// The ramp of one stretch whose last entry is `last`, run back over `y` as it stands.
void rampBack(std::span<double> y, std::size_t last, double decayRate, double minimumLevel,
              double maximumLevel) noexcept {
  double level = minimumLevel;
  std::size_t p = last;
  for (;;) {
    if (!std::isnan(y[p])) y[p] = level;
    if (p == 0) return;
    // Accumulated, not minimumLevel + j × decayRate: the ramp's values are the sums as they fall.
    level += decayRate;
    const double earlier = y[p - 1];
    if (!std::isnan(earlier) && !(earlier < level - decayRate)) return;
    if (!(level < maximumLevel)) return;
    --p;
  }
}

}  // namespace

void zeroAvoid(std::span<double> series, double decayRate, double minimumLevel,
               double maximumLevel) noexcept {
  const std::size_t n = series.size();
  // A ramp only writes at or before its stretch's end, so the entries after it still hold the
  // input: stretches can be found and processed in the same ascending pass.
  for (std::size_t i = 0; i < n; ++i) {
    if (series[i] < minimumLevel && (i + 1 == n || !(series[i + 1] < minimumLevel))) {
      rampBack(series, i, decayRate, minimumLevel, maximumLevel);
    }
  }
}

std::vector<double> zeroAvoidCopy(std::span<const double> series, double decayRate,
                                  double minimumLevel, double maximumLevel) {
  std::vector<double> result = mirl::detail::reservedLarge<double>(series.size());
  result.assign(series.begin(), series.end());
  zeroAvoid(result, decayRate, minimumLevel, maximumLevel);
  return result;
}

}  // namespace mirl::kernel

std::shared_ptr<MIRLZeroAvoid> MIRLZeroAvoid::initWithDecayRatePerEntryMinimumLevelMaximumLevel(
    double decayRate, double minimumLevel, double maximumLevel) {
  return std::make_shared<MIRLZeroAvoid>(Private{}, decayRate, minimumLevel, maximumLevel);
}

mirl::Array MIRLZeroAvoid::zeroAvoid(const mirl::Array& series) const {
  std::vector<double> levels = mirl::conditioning::numbersOf(series, "zeroAvoid");
  mirl::kernel::zeroAvoid(levels, decayRate_, minimumLevel_, maximumLevel_);
  mirl::Array result = mirl::detail::reservedLarge<mirl::Value>(series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    // An entry no ramp wrote keeps its number, kind included.
    if (std::bit_cast<std::uint64_t>(levels[i]) ==
        std::bit_cast<std::uint64_t>(series[i].doubleValue())) {
      result.push_back(series[i]);
    } else {
      result.emplace_back(levels[i]);
    }
  }
  return result;
}
