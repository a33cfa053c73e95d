#include "sample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "errors.hpp"
#include "output.hpp"
#include "mirl/core/parallel.hpp"

namespace mirl::tool {
namespace {

constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;
// The middle of the normal devices' discharge rates, the yardstick of the defective ones.
constexpr double kFleetRate = 4.25;

// splitmix64: tiny, fast and the same everywhere, unlike the standard distributions whose
// algorithms differ between standard libraries.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double low, double high) { return low + (high - low) * uniform(); }
  double exponential(double mean) { return -mean * std::log1p(-uniform()); }

 private:
  std::uint64_t state_;
};

SampleKind drawKind(Random& random) {
  const double u = random.uniform();
  if (u < 0.02) return SampleKind::kDefective;
  if (u < 0.04) return SampleKind::kStuck;
  if (u < 0.14) return SampleKind::kWorn;
  if (u < 0.24) return SampleKind::kSlow;
  return SampleKind::kNormal;
}

SampleTruth appendDevice(std::string& out, const std::string& name, const SampleOptions& options,
                         std::size_t index) {
  Random random(options.seed * 0x2545F4914F6CDD1Dull + index * 0x9E3779B97F4A7C15ull + 1);
  SampleTruth truth;
  truth.device = name;
  truth.kind = drawKind(random);
  double baseDrain = random.uniform(1.5, 7.0);  // level points per hour
  if (truth.kind == SampleKind::kDefective) baseDrain = kFleetRate * random.uniform(3.0, 5.0);
  if (truth.kind == SampleKind::kSlow) baseDrain = random.uniform(0.3, 1.2);
  // A worn battery's rate grows by this fraction of itself every 30 days.
  const double wear = truth.kind == SampleKind::kWorn ? random.uniform(0.3, 0.8) : 0.0;
  const double chargeRate = random.uniform(25.0, 45.0);
  const double end = options.start + options.days * kDay;
  double t = options.start + std::floor(random.uniform(0.0, 600.0));
  double level = random.uniform(35.0, 100.0);
  if (truth.kind == SampleKind::kStuck) level = std::round(level);
  enum class State { kDraining, kCharging, kResting } state = State::kDraining;
  double threshold = random.uniform(8.0, 30.0);
  double restUntil = 0.0;
  double holdUntil = 0.0;
  bool offline = false;
  double drained = 0.0;
  double drainHours = 0.0;
  double charged = 0.0;
  double chargeHours = 0.0;
  std::size_t written = 0;
  for (;;) {
    if (options.eventsPerDevice > 0 ? written == options.eventsPerDevice : t > end) break;
    if (!(state == State::kCharging && offline)) {
      out += name;
      out += ',';
      appendDate(out, t);
      out += ',';
      appendNumber(out, std::clamp(std::round(level), 0.0, 100.0));
      out += '\n';
      ++written;
    }
    // Now and then the device falls silent for an hour or more (switched off, out of reach).
    double gap = std::max(30.0, std::floor(random.exponential(600.0)));
    if (random.uniform() < 0.01) gap += std::floor(random.uniform(kHour, 4.0 * kHour));
    const double hours = gap / kHour;
    if (truth.kind == SampleKind::kStuck) {
      t += gap;
      continue;
    }
    switch (state) {
      case State::kDraining: {
        double rate = baseDrain * (1.0 + wear * (t - options.start) / (30.0 * kDay));
        if (truth.kind == SampleKind::kSlow) {
          // The level holds for hours at a time and drains faster in between.
          if (t >= holdUntil && random.uniform() < 0.03) {
            holdUntil = t + random.uniform(1.0, 5.0) * kHour;
          }
          rate = t < holdUntil ? 0.0 : 1.6 * rate;
        }
        const double drop = rate * random.uniform(0.4, 1.6) * hours;
        // The truth counts the time up to where the level stops (at 1), not beyond.
        const double taken = std::min(drop, std::max(level - 1.0, 0.0));
        if (drop > 0.0) drainHours += hours * taken / drop;
        if (drop == 0.0) drainHours += hours;
        drained += taken;
        level -= taken;
        if (level <= threshold) {
          state = State::kCharging;
          offline = random.uniform() < 0.1;
        }
        break;
      }
      case State::kCharging: {
        const double rise = chargeRate * random.uniform(0.6, 1.4) * hours;
        // The truth counts the time up to full, not the rest of a silence on the charger.
        const bool full = rise >= 100.0 - level;
        const double taken = full ? 100.0 - level : rise;
        charged += taken;
        chargeHours += hours * taken / rise;
        level = full ? 100.0 : level + rise;
        if (full) {
          state = State::kResting;
          // Now and then it is left on the charger at full for days.
          const double rest = random.uniform() < 0.1 ? random.uniform(1.0, 3.0) * kDay
                                                     : random.uniform(0.0, 3.0 * kHour);
          restUntil = t + gap + rest;
        }
        break;
      }
      case State::kResting:
        if (t + gap >= restUntil) {
          state = State::kDraining;
          threshold = random.uniform(8.0, 30.0);
        }
        break;
    }
    t += gap;
  }
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  truth.dischargeRatePerHour = drainHours > 0.0 ? drained / drainHours : kNaN;
  truth.chargeRatePerHour = chargeHours > 0.0 ? charged / chargeHours : kNaN;
  truth.wearPer30Days = truth.kind == SampleKind::kStuck ? kNaN : baseDrain * wear;
  if (truth.kind == SampleKind::kStuck) {
    truth.dischargeRatePerHour = kNaN;
    truth.chargeRatePerHour = kNaN;
  }
  return truth;
}

}  // namespace

const char* sampleKindName(SampleKind kind) noexcept {
  switch (kind) {
    case SampleKind::kNormal:
      return "normal";
    case SampleKind::kWorn:
      return "worn";
    case SampleKind::kDefective:
      return "defective";
    case SampleKind::kStuck:
      return "stuck";
    case SampleKind::kSlow:
      return "slow";
  }
  return "normal";
}

Sample generateSampleWithTruth(const SampleOptions& options) {
  if (!std::isfinite(options.days) || options.days < 0.0) {
    throw ToolError(ExitStatus::kUsage,
                    "sample needs --days to be a finite number of days, "
                    "0 or more, not " +
                        numberText(options.days));
  }
  const std::size_t width = std::to_string(std::max<std::size_t>(options.devices, 1)).size();
  std::vector<std::string> blocks(options.devices);
  Sample sample;
  sample.truth.resize(options.devices);
  parallelFor(options.devices, options.jobs, [&](std::size_t d) {
    std::string number = std::to_string(d + 1);
    std::string name = "device-" + std::string(width - number.size(), '0') + number;
    sample.truth[d] = appendDevice(blocks[d], name, options, d);
  });
  std::size_t bytes = 0;
  for (const auto& block : blocks) bytes += block.size();
  std::string& out = sample.events;
  out = "device,creationDate,batteryLevel\n";
  out.reserve(out.size() + bytes);
  for (auto& block : blocks) {
    out += block;
    std::string().swap(block);
  }
  return sample;
}

std::string generateSample(const SampleOptions& options) {
  return std::move(generateSampleWithTruth(options).events);
}

std::string truthCsv(const std::vector<SampleTruth>& truth) {
  std::string out = "device,kind,dischargeRatePerHour,chargeRatePerHour,wearPer30Days\n";
  auto cell = [&out](double value) {
    out += ',';
    if (!std::isnan(value)) appendNumber(out, value);
  };
  for (const SampleTruth& t : truth) {
    out += csvField(t.device);
    out += ',';
    out += sampleKindName(t.kind);
    cell(t.dischargeRatePerHour);
    cell(t.chargeRatePerHour);
    cell(t.wearPer30Days);
    out += '\n';
  }
  return out;
}

}  // namespace mirl::tool
