#include "sample.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "output.hpp"
#include "mirl/core/parallel.hpp"

namespace mirl::tool {
namespace {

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

void appendDevice(std::string& out, const std::string& name, const SampleOptions& options,
                  std::size_t index) {
  Random random(options.seed * 0x2545F4914F6CDD1Dull + index * 0x9E3779B97F4A7C15ull + 1);
  const double baseDrain = random.uniform(1.5, 7.0);  // level points per hour
  const double end = options.start + options.days * 86400.0;
  double t = options.start + std::floor(random.uniform(0.0, 600.0));
  double level = random.uniform(35.0, 100.0);
  enum class State { kDraining, kCharging, kResting } state = State::kDraining;
  double threshold = random.uniform(8.0, 30.0);
  double restUntil = 0.0;
  std::size_t written = 0;
  for (;;) {
    if (options.eventsPerDevice > 0 ? written == options.eventsPerDevice : t > end) break;
    out += name;
    out += ',';
    appendDate(out, t);
    out += ',';
    appendNumber(out, std::clamp(std::round(level), 0.0, 100.0));
    out += '\n';
    ++written;
    // Now and then the device falls silent for an hour or more (switched off, out of reach).
    double gap = std::max(30.0, std::floor(random.exponential(600.0)));
    if (random.uniform() < 0.01) gap += std::floor(random.uniform(3600.0, 4.0 * 3600.0));
    const double hours = gap / 3600.0;
    switch (state) {
      case State::kDraining:
        level -= baseDrain * random.uniform(0.4, 1.6) * hours;
        if (level <= threshold) {
          level = std::max(level, 1.0);
          state = State::kCharging;
        }
        break;
      case State::kCharging:
        level += random.uniform(25.0, 45.0) * hours;
        if (level >= 100.0) {
          level = 100.0;
          state = State::kResting;
          restUntil = t + gap + random.uniform(0.0, 3.0 * 3600.0);
        }
        break;
      case State::kResting:
        if (t + gap >= restUntil) {
          state = State::kDraining;
          threshold = random.uniform(8.0, 30.0);
        }
        break;
    }
    t += gap;
  }
}

}  // namespace

std::string generateSample(const SampleOptions& options) {
  const std::size_t width = std::to_string(std::max<std::size_t>(options.devices, 1)).size();
  std::vector<std::string> blocks(options.devices);
  parallelFor(options.devices, options.jobs, [&](std::size_t d) {
    std::string number = std::to_string(d + 1);
    std::string name = "device-" + std::string(width - number.size(), '0') + number;
    appendDevice(blocks[d], name, options, d);
  });
  std::size_t bytes = 0;
  for (const auto& block : blocks) bytes += block.size();
  std::string out = "device,creationDate,batteryLevel\n";
  out.reserve(out.size() + bytes);
  for (auto& block : blocks) {
    out += block;
    std::string().swap(block);
  }
  return out;
}

}  // namespace mirl::tool
