// The session rules against the generator's truth, on whole fleets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/io/read.hpp"
#include "mirl/core/parallel.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/modelling/sessions.hpp"
#include "sample.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The shares tested below are relative, so they hold for the smaller fleet as well. The feature
// test in the next branch is nested because a compiler without __has_feature could not parse it in
// one condition.
constexpr std::size_t kDevices = 200;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kDevices = 200;
#else
constexpr std::size_t kDevices = 1000;
#endif
#else
constexpr std::size_t kDevices = 1000;
#endif

// Indexed by device first; within a device the two lists run in parallel, one date and one level
// per event.
struct Columns {
  std::vector<std::vector<double>> dates;
  std::vector<std::vector<double>> levels;
};

// The generator writes each device's events as one block, in device order.
Columns parseEvents(const std::string& csv, std::size_t devices) {
  Columns c;
  c.dates.resize(devices);
  c.levels.resize(devices);
  std::size_t device = 0;
  std::string current;
  // Skips the header row.
  std::size_t pos = csv.find('\n') + 1;
  bool first = true;
  while (pos < csv.size()) {
    const std::size_t end = csv.find('\n', pos);
    const std::string_view line(csv.data() + pos, end - pos);
    pos = end + 1;
    // The name ends at the first comma and the level starts after the last one; whatever lies
    // between is the date.
    const std::size_t a = line.find(',');
    const std::size_t b = line.rfind(',');
    const std::string_view name = line.substr(0, a);
    // A new name moves on to the next slot, so rows named A, A, B land in 0, 0, 1. Slots are later
    // matched with the truth by index alone, so each device needs at least one row and its rows
    // must stand together.
    if (!first && name != current) ++device;
    first = false;
    current = std::string(name);
    const auto date =
        mirl::io::parseDateText(line.substr(a + 1, b - a - 1), mirl::io::Epoch::kUnix);
    EXPECT_TRUE(date.has_value()) << line;
    // A date that did not parse has already failed the test; the 0.0 keeps dates and levels the
    // same length.
    c.dates[device].push_back(date.value_or(0.0));
    c.levels[device].push_back(std::stod(std::string(line.substr(b + 1))));
  }
  return c;
}

// For each seed a 30-day fleet is generated, parsed back from its CSV text and modelled. Every
// figure is then compared with the truth of the same device, and the shares are judged per fleet
// rather than per device, apart from the stuck and defective ones.
TEST(SessionAccuracy, DischargeRateWearAndDefectsMatchTheGeneratorsTruth) {
  const auto model = mirl::DeviceModel::initWithOptions({});
  const unsigned jobs = std::min(8u, mirl::allCores());
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    mirl::tool::SampleOptions options;
    options.devices = kDevices;
    options.days = 30;
    options.seed = seed;
    options.jobs = jobs;
    const mirl::tool::Sample sample = mirl::tool::generateSampleWithTruth(options);
    Columns events = parseEvents(sample.events, kDevices);
    std::vector<mirl::DeviceResult> results(kDevices);
    // Each call writes only the slot of its own device, so the threads need no lock.
    mirl::parallelFor(kDevices, jobs, [&](std::size_t d) {
      results[d] = model->model(events.dates[d], events.levels[d]);
    });
    std::vector<double> rates(kDevices);
    for (std::size_t d = 0; d < kDevices; ++d) rates[d] = results[d].dischargeRatePerHour;
    // Ranks depend on the whole fleet, so they can be taken only after every device has been
    // modelled.
    const std::vector<double> percentiles = mirl::kernel::fleetPercentiles(rates);

    std::size_t judged = 0, close = 0, worn = 0, wornFlagged = 0, others = 0, othersFlagged = 0;
    // Devices without wear by their true drain speed: below 1, 1-3, 3-6, 6 and more %/h.
    constexpr double kBandEdges[] = {1.0, 3.0, 6.0};
    // Three edges make four bands, the last one open upwards.
    std::size_t bandDevices[4] = {};
    std::size_t bandFlagged[4] = {};
    std::vector<double> chargeErrors;
    for (std::size_t d = 0; d < kDevices; ++d) {
      const mirl::tool::SampleTruth& truth = sample.truth[d];
      const mirl::DeviceResult& r = results[d];
      if (truth.kind == mirl::tool::SampleKind::kStuck) {
        EXPECT_TRUE(r.insufficient()) << "seed " << seed << " " << truth.device << ": stuck";
      }
      // A device is judged only if the truth has a rate and the model saw at least 24 hours of
      // discharge; a shorter record says too little for a 5 % tolerance.
      if (!std::isnan(truth.dischargeRatePerHour) && r.dischargeHours >= 24.0) {
        ++judged;
        const double error = std::abs(r.dischargeRatePerHour - truth.dischargeRatePerHour) /
                             truth.dischargeRatePerHour;
        // With a true rate of 4.0 an hour, an estimate from about 3.8 to 4.2 counts as close.
        if (error <= 0.05) ++close;
      }
      if (!std::isnan(truth.chargeRatePerHour) && !std::isnan(r.chargeRatePerHour)) {
        chargeErrors.push_back(std::abs(r.chargeRatePerHour - truth.chargeRatePerHour) /
                               truth.chargeRatePerHour);
      }
      if (truth.kind == mirl::tool::SampleKind::kWorn) {
        ++worn;
        if (r.worsening) ++wornFlagged;
      } else {
        // Everything not worn counts here, stuck and defective devices included, but only those
        // with a true rate go on into a band.
        ++others;
        if (r.worsening) ++othersFlagged;
        if (!std::isnan(truth.dischargeRatePerHour)) {
          // A rate equal to an edge belongs to the band above it: 3.0 passes the edges 1.0 and
          // 3.0, stops at 6.0 and lands in band 2. The bound on the band keeps the read inside the
          // three edges.
          std::size_t band = 0;
          while (band < 3 && truth.dischargeRatePerHour >= kBandEdges[band]) ++band;
          ++bandDevices[band];
          if (r.worsening) ++bandFlagged[band];
        }
      }
      if (truth.kind == mirl::tool::SampleKind::kDefective) {
        // The defective devices must rank among the fastest drains of the fleet. A device without
        // a rate has a NaN rank, which fails this comparison too.
        EXPECT_GE(percentiles[d], 95.0) << "seed " << seed << " " << truth.device
                                        << ": defective, rate " << r.dischargeRatePerHour;
      }
    }
    // Requires more than half the fleet, so that the share below rests on many devices and never
    // divides by zero.
    ASSERT_GT(judged, kDevices / 2) << "seed " << seed;
    // Charges are short and read at their ends, so their rate is looser: the median is close.
    ASSERT_GT(chargeErrors.size(), kDevices / 2) << "seed " << seed;
    // Only the middle element needs its sorted place, so a full sort is not needed. With an even
    // count this is the upper of the two middle values: of four errors, the third smallest.
    std::nth_element(chargeErrors.begin(),
                     chargeErrors.begin() + static_cast<std::ptrdiff_t>(chargeErrors.size() / 2),
                     chargeErrors.end());
    const double chargeMedianError = chargeErrors[chargeErrors.size() / 2];
    EXPECT_LE(chargeMedianError, 0.10) << "seed " << seed;
    // Without a worn device the share flagged would be 0 divided by 0.
    ASSERT_GT(worn, 0u) << "seed " << seed;
    const double closeShare = static_cast<double>(close) / static_cast<double>(judged);
    const double wornShare = static_cast<double>(wornFlagged) / static_cast<double>(worn);
    const double falseShare = static_cast<double>(othersFlagged) / static_cast<double>(others);
    EXPECT_GE(closeShare, 0.95) << "seed " << seed << ": " << close << " of " << judged;
    EXPECT_GE(wornShare, 0.90) << "seed " << seed << ": " << wornFlagged << " of " << worn;
    EXPECT_LE(falseShare, 0.02) << "seed " << seed << ": " << othersFlagged << " of " << others;
    for (std::size_t band = 0; band < 4; ++band) {
      if (bandDevices[band] == 0) continue;
      // The limit scales with the band: 100 devices allow two false flags, while fewer than 50
      // allow none.
      EXPECT_LE(static_cast<double>(bandFlagged[band]), 0.02 * static_cast<double>(bandDevices[band]))
          << "seed " << seed << ", drain band " << band << ": " << bandFlagged[band] << " of "
          << bandDevices[band] << " without wear flagged worsening";
      std::printf("seed %llu band %zu: worsening on %zu of %zu without wear\n",
                  static_cast<unsigned long long>(seed), band, bandFlagged[band], bandDevices[band]);
    }
    std::printf(
        "seed %llu: rate within 5%% for %zu of %zu, worsening on %zu of %zu worn and %zu of "
        "%zu others, median charge rate error %.3f\n",
        static_cast<unsigned long long>(seed), close, judged, wornFlagged, worn, othersFlagged,
        others, chargeMedianError);
  }
}

}  // namespace

namespace {

// splitmix64, so that the fleet below is the same everywhere.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : state_(seed) {}
  double uniform() {
    // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them into the range
    // from 0 up to but not including 1.
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
  }
  double uniform(double low, double high) { return low + (high - low) * uniform(); }

 private:
  // Each draw advances this, so a device depends on the order of its draws as well as on its seed.
  std::uint64_t state_;
};

// A device of the shapes recorded batteries show: a failing battery that empties in bursts of
// use at over 100 %/h and is recharged within the hour, or a sound one that drains for hours;
// gauge rebounds of 1-3 points on battery; logged every few minutes or only when the plug
// state changes; whole-percent levels and the plug state at each reading.
struct Recorded {
  bool failing = false;
  double trueRate = 0.0;  // level lost over the hours on battery
  std::vector<double> dates;
  std::vector<double> levels;
  std::vector<mirl::PlugState> states;
};

// Simulates 14 days in random steps, cycling from full to discharging to charging and back to
// full. The index alone seeds the draws, so a device is the same in every run; adding or moving a
// draw changes everything after it.
Recorded recordedDevice(std::uint64_t index) {
  Draws draw(index * 0x2545F4914F6CDD1Dull + 7);
  Recorded d;
  d.failing = draw.uniform() < 0.2;
  const bool onChange = draw.uniform() < 0.3;
  const double rate = d.failing ? draw.uniform(100.0, 250.0) : draw.uniform(1.0, 7.0);
  const double chargeRate = d.failing ? draw.uniform(110.0, 160.0) : draw.uniform(25.0, 45.0);
  const double end = 14.0 * 86400.0;
  double t = 0.0;
  double level = 100.0;
  double bump = 0.0;  // the rebound the gauge shows above the level, relaxing away
  double bumpFall = 0.0;
  double drained = 0.0;
  double drainHours = 0.0;
  mirl::PlugState state = mirl::PlugState::kFull;
  double until = draw.uniform(0.5, 6.0) * 3600.0;  // of the rest at full
  // The level at which the device is plugged in again, drawn afresh for every discharge.
  double floor = 0.0;
  // Captures by reference, so each call records the time, level and state as they stand. An
  // on-change logger drops every row that does not mark a change of state.
  const auto write = [&](bool change) {
    if (onChange && !change) return;
    d.dates.push_back(t);
    // The bump can lift the reading above full: 99.4 with a bump of 2 rounds to 101 and is written
    // as 100.
    d.levels.push_back(std::clamp(std::round(level + bump), 0.0, 100.0));
    d.states.push_back(state);
  };
  // Passed as a change, so that an on-change logger also records where it starts.
  write(true);
  while (t < end) {
    const double step = d.failing ? draw.uniform(20.0, 120.0) : draw.uniform(60.0, 1200.0);
    const double hours = step / 3600.0;
    t += step;
    bool change = false;
    // Clamping at zero makes the bump end at exactly 0.0, which the equality test for starting a
    // new one relies on.
    bump = std::max(bump - bumpFall * hours, 0.0);
    switch (state) {
      case mirl::PlugState::kDischarging: {
        const double full = rate * draw.uniform(0.7, 1.3) * hours;
        // The step may lose no more than what is left above the floor.
        const double drop = std::min(full, level - floor);
        drained += drop;
        // Only the part of the step before the floor was reached counts as draining. If a step of
        // 0.1 h would lose 4 points and just 1 is left, 0.025 h are added, so the true rate is not
        // diluted by the rest of the step.
        drainHours += hours * drop / full;
        level -= drop;
        if (bump == 0.0 && draw.uniform() < 0.02) {
          bump = std::round(draw.uniform(1.0, 3.0));
          bumpFall = bump / draw.uniform(0.3, 1.0);  // gone within the hour
        }
        if (level <= floor) {
          state = mirl::PlugState::kCharging;
          // Drops the rebound at once, so the row that records plugging in shows the real bottom
          // level.
          bump = 0.0;
          change = true;
        }
        break;
      }
      case mirl::PlugState::kCharging:
        level = std::min(level + chargeRate * hours, 100.0);
        if (level >= 100.0) {
          state = mirl::PlugState::kFull;
          until = t + draw.uniform(0.5, d.failing ? 8.0 : 3.0) * 3600.0;
          change = true;
        }
        break;
      default:
        if (t >= until) {
          state = mirl::PlugState::kDischarging;
          floor = d.failing ? draw.uniform(20.0, 60.0) : draw.uniform(10.0, 30.0);
          change = true;
        }
        break;
    }
    // Written after the switch, so a row that marks a change carries the new state together with
    // the level at which it began. The last level of a discharge thus stands on a row marked as
    // charging.
    write(change);
  }
  // The first rest lasts 6 hours at most, far less than the 14 days, so some draining has taken
  // place and the divisor is above zero.
  d.trueRate = drained / drainHours;
  return d;
}

}  // namespace

TEST(SessionAccuracy, FailingBatteriesReboundsAndOnChangeLoggingWithAndWithoutTheState) {
  constexpr std::size_t kRecorded = kDevices / 2;
  std::vector<Recorded> fleet(kRecorded);
  for (std::size_t i = 0; i < kRecorded; ++i) fleet[i] = recordedDevice(i);
  const auto model = mirl::DeviceModel::initWithOptions({});
  // Both passes read the same devices, so any difference between them comes from the states alone.
  for (const bool withState : {true, false}) {
    SCOPED_TRACE(withState ? "with the state column" : "without it");
    std::size_t failing = 0, flagged = 0, others = 0, close = 0;
    for (const Recorded& d : fleet) {
      // An empty span stands for a source without plug states.
      const std::span<const mirl::PlugState> states =
          withState ? std::span<const mirl::PlugState>(d.states) : std::span<const mirl::PlugState>();
      const mirl::SessionFigures f =
          mirl::kernel::sessionFigures(d.dates, d.levels, model->options().sessions, nullptr, states);
      // The figure is a positive loss while the limit is compared with a signed rate, so 150
      // points an hour becomes -150 and is fast if it lies below maxDecay.
      const float rate = static_cast<float>(-f.dischargeRatePerHour);
      const bool fast = !std::isnan(rate) && rate < model->options().maxDecay;
      if (d.failing) {
        ++failing;
        if (fast) ++flagged;
        continue;
      }
      ++others;
      // A NaN rate fails this comparison and so counts as not close, which keeps devices without a
      // figure in the denominator.
      if (std::abs(f.dischargeRatePerHour - d.trueRate) <= 0.05 * d.trueRate) ++close;
    }
    ASSERT_GT(failing, 0u);
    EXPECT_GE(static_cast<double>(flagged), 0.95 * static_cast<double>(failing))
        << flagged << " of " << failing << " failing batteries flagged fast-drain";
    EXPECT_GE(static_cast<double>(close), 0.95 * static_cast<double>(others))
        << close << " of " << others << " rates within 5 %";
    std::printf("%s: fast-drain on %zu of %zu failing, rate within 5%% for %zu of %zu others\n",
                withState ? "state" : "no state", flagged, failing, close, others);
  }
}
