// The modelling rules against the generator's truth on fleets as recorded batteries are: failing
// batteries that drain in short bursts, gauges that rebound on battery, logs that write a row
// only when the state changes, read with and without the plug state the source records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mirl/core/parallel.hpp"
#include "mirl/io/read.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/modelling/fleet_model.hpp"
#include "sample.hpp"

namespace {

// Under a sanitizer the fleets are read for faults of memory, not for accuracy: one small one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIRL_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MIRL_UNDER_SANITIZER 1
#endif
#endif
#if defined(MIRL_UNDER_SANITIZER)
constexpr std::size_t kDevices = 200;
constexpr std::array<std::uint64_t, 1> kSeeds = {1};
#else
constexpr std::size_t kDevices = 1000;
constexpr std::array<std::uint64_t, 3> kSeeds = {1, 2, 3};
#endif

// One generated fleet, read as the tool reads an export (so a `state` column is used once the
// reader knows it), and modelled.
struct Modelled {
  std::vector<mirl::tool::SampleTruth> truth;
  std::vector<mirl::DeviceResult> results;  ///< in the order of `truth`
};

Modelled modelFleetOf(std::uint64_t seed, bool stateColumn) {
  const unsigned jobs = std::min(8u, mirl::allCores());
  mirl::tool::SampleOptions options;
  options.devices = kDevices;
  options.days = 30;
  options.seed = seed;
  options.jobs = jobs;
  options.kinds = mirl::tool::realisticKinds();
  options.stateColumn = stateColumn;
  mirl::tool::Sample sample = mirl::tool::generateSampleWithTruth(options);
  mirl::io::ReadOptions read;
  read.deviceColumn = "device";
  if (stateColumn) read.stateColumn = "state";
  read.jobs = jobs;
  mirl::io::ReadResult input = mirl::io::readBytes(sample.events, "sample.csv", read);
  const auto model = mirl::DeviceModel::initWithOptions({});
  const std::vector<mirl::DeviceResult> results = mirl::modelFleet(input.fleet, *model, {.jobs = jobs});
  std::map<std::string, std::size_t> index;
  for (std::size_t d = 0; d < input.fleet.deviceCount(); ++d) index[input.fleet.deviceName(d)] = d;
  Modelled m;
  m.truth = std::move(sample.truth);
  for (const auto& t : m.truth) {
    const auto found = index.find(t.device);
    EXPECT_NE(found, index.end()) << t.device;
    m.results.push_back(found == index.end() ? mirl::DeviceResult{} : results[found->second]);
  }
  return m;
}

// The fleets are costly: each is made once per run.
const Modelled& fleet(std::uint64_t seed, bool stateColumn) {
  static std::map<std::pair<std::uint64_t, bool>, Modelled> made;
  auto found = made.find({seed, stateColumn});
  if (found == made.end())
    found = made.emplace(std::pair{seed, stateColumn}, modelFleetOf(seed, stateColumn)).first;
  return found->second;
}

const char* withOrWithout(bool stateColumn) {
  return stateColumn ? "with the state column" : "without a state column";
}

void expectFailingFlaggedFastDrain(bool stateColumn) {
  for (const std::uint64_t seed : kSeeds) {
    const Modelled& m = fleet(seed, stateColumn);
    std::size_t failing = 0, flagged = 0;
    double lowest = INFINITY;
    for (std::size_t d = 0; d < m.truth.size(); ++d) {
      if (m.truth[d].kind != mirl::tool::SampleKind::kFailing) continue;
      ++failing;
      if (m.results[d].fastDrain) ++flagged;
      if (!std::isnan(m.results[d].dischargeRatePerHour)) {
        lowest = std::min(lowest, m.results[d].dischargeRatePerHour);
      }
    }
    ASSERT_GT(failing, 0u) << "seed " << seed;
    std::printf("seed %llu, %s: fast-drain on %zu of %zu failing batteries (lowest rate %.2f/h)\n",
                static_cast<unsigned long long>(seed), withOrWithout(stateColumn), flagged, failing,
                lowest);
    EXPECT_GE(static_cast<double>(flagged), 0.95 * static_cast<double>(failing))
        << "seed " << seed << ", " << withOrWithout(stateColumn) << ": " << flagged << " of "
        << failing;
    // Nor is the flag cried wolf: devices that truly drain well below the fast end keep clear.
    std::size_t calm = 0, falselyFlagged = 0;
    for (std::size_t d = 0; d < m.truth.size(); ++d) {
      if (m.truth[d].kind == mirl::tool::SampleKind::kFailing ||
          m.truth[d].dischargeRatePerHour >= 15.0)
        continue;
      ++calm;
      if (m.results[d].fastDrain) ++falselyFlagged;
    }
    std::printf("seed %llu, %s: fast-drain on %zu of %zu devices truly under 15/h\n",
                static_cast<unsigned long long>(seed), withOrWithout(stateColumn), falselyFlagged,
                calm);
    EXPECT_LE(static_cast<double>(falselyFlagged), 0.02 * static_cast<double>(calm))
        << "seed " << seed << ", " << withOrWithout(stateColumn);
  }
}

// Every device but the failing and the stuck ones, where a few days on battery make a rate.
void expectRateMatchesTruth(bool stateColumn) {
  for (const std::uint64_t seed : kSeeds) {
    const Modelled& m = fleet(seed, stateColumn);
    std::map<mirl::tool::SampleKind, std::array<std::size_t, 2>> byKind;  // judged, close
    std::size_t judged = 0, close = 0;
    for (std::size_t d = 0; d < m.truth.size(); ++d) {
      const mirl::tool::SampleTruth& t = m.truth[d];
      if (t.kind == mirl::tool::SampleKind::kFailing || std::isnan(t.dischargeRatePerHour)) {
        continue;
      }
      const mirl::DeviceResult& r = m.results[d];
      if (!(r.dischargeHours >= 24.0)) continue;
      ++judged;
      ++byKind[t.kind][0];
      const double error =
          std::abs(r.dischargeRatePerHour - t.dischargeRatePerHour) / t.dischargeRatePerHour;
      if (error <= 0.05) ++close, ++byKind[t.kind][1];
    }
    ASSERT_GT(judged, kDevices / 2) << "seed " << seed;
    std::string kinds;
    for (const auto& [kind, counts] : byKind) {
      kinds += std::string(" ") + mirl::tool::sampleKindName(kind) + " " +
               std::to_string(counts[1]) + "/" + std::to_string(counts[0]);
    }
    std::printf("seed %llu, %s: rate within 5%% for %zu of %zu (%s )\n",
                static_cast<unsigned long long>(seed), withOrWithout(stateColumn), close, judged,
                kinds.c_str());
    EXPECT_GE(static_cast<double>(close), 0.95 * static_cast<double>(judged))
        << "seed " << seed << ", " << withOrWithout(stateColumn) << ": " << close << " of "
        << judged << " (" << kinds << " )";
  }
}

// Devices without wear, in bands of their true drain speed, points an hour.
void expectNoWorseningWithoutWear(bool stateColumn) {
  constexpr std::array<double, 5> kBands = {0.0, 1.5, 4.0, 8.0, INFINITY};
  for (const std::uint64_t seed : kSeeds) {
    const Modelled& m = fleet(seed, stateColumn);
    std::array<std::size_t, 4> devices{}, flagged{};
    for (std::size_t d = 0; d < m.truth.size(); ++d) {
      const mirl::tool::SampleTruth& t = m.truth[d];
      if (!(t.wearPer30Days == 0.0) || std::isnan(t.dischargeRatePerHour)) continue;
      std::size_t band = 0;
      while (t.dischargeRatePerHour >= kBands[band + 1]) ++band;
      ++devices[band];
      if (m.results[d].worsening) ++flagged[band];
    }
    for (std::size_t band = 0; band < devices.size(); ++band) {
      std::printf("seed %llu, %s: worsening on %zu of %zu unworn devices draining %g-%g/h\n",
                  static_cast<unsigned long long>(seed), withOrWithout(stateColumn), flagged[band],
                  devices[band], kBands[band], kBands[band + 1]);
      EXPECT_LE(static_cast<double>(flagged[band]), 0.02 * static_cast<double>(devices[band]))
          << "seed " << seed << ", " << withOrWithout(stateColumn) << ", band " << kBands[band]
          << "-" << kBands[band + 1] << "/h: " << flagged[band] << " of " << devices[band];
    }
  }
}

// Disabled until the session rules count short deep discharges, take rebounds for what they are
// and hold wear to its standard error, and the reader takes the `state` column: run them with
// --gtest_also_run_disabled_tests to see where the rules stand.
TEST(RealisticAccuracy, FailingBatteriesAreFlaggedFastDrainWithoutAStateColumn) {
  expectFailingFlaggedFastDrain(false);
}
TEST(RealisticAccuracy, FailingBatteriesAreFlaggedFastDrainWithTheStateColumn) {
  expectFailingFlaggedFastDrain(true);
}
TEST(RealisticAccuracy, DischargeRateMatchesTheTruthWithoutAStateColumn) {
  expectRateMatchesTruth(false);
}
TEST(RealisticAccuracy, DischargeRateMatchesTheTruthWithTheStateColumn) {
  expectRateMatchesTruth(true);
}
TEST(RealisticAccuracy, WorseningSparesDevicesWithoutWearWithoutAStateColumn) {
  expectNoWorseningWithoutWear(false);
}
TEST(RealisticAccuracy, WorseningSparesDevicesWithoutWearWithTheStateColumn) {
  expectNoWorseningWithoutWear(true);
}

}  // namespace
