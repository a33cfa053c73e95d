// One thread replaces a curve's map, or writes a drain curve's bounds, while others look up.
// Run under ThreadSanitizer in CI; without it the test still checks every answer is whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mirl/scoring/bon_curves.hpp"
#include "mirl/scoring/gradient.hpp"
#include "mirl/scoring/resources.hpp"

namespace {

using Map = MIRLStaticMapInclusiveDomainVectorRange;

constexpr int kReaders = 3;
constexpr int kReplacements = 2000;

TEST(ScoringConcurrency, LookupsSeeTheOldOrTheNewMapWhole) {
  const auto drain = MIRLBONDrain::bonDrainWithArrayDomainMinDomainMaxRangeMinRangeMax(
      mirl::Array{0.0, 0.0, 0.0}, -21, -1, 1, 101);
  const auto gradient = MIRLGradient::initWithCurveMinDecayMaxDecay(mirl::Array{0.0}, -1, -21);
  std::atomic<bool> done{false};
  // Readers only count bad answers; the test thread asserts on the total after joining them.
  std::atomic<int> wrong{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    // Capturing by reference is valid because the threads are joined before these locals go out of
    // scope.
    readers.emplace_back([&] {
      while (!done.load()) {
        // Every map the writer installs is constant: 0, or 0.5 (scores 1 or 51), so a lookup
        // that mixed two maps, or read a freed one, would show.
        const float value = drain->lookupForDrainRate(-11);
        if (value != 1.0f && value != 51.0f) wrong.fetch_add(1);
        const std::uint64_t score = gradient->calculateBONfromDrainRate(-11);
        if (score != 1 && score != 51) wrong.fetch_add(1);
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < kReplacements; ++i) {
      const double sample = i % 2 == 0 ? 0.5 : 0.0;
      // Equal samples make every index answer alike, so the rate need not lie in the map's domain,
      // and exactly two answers are possible: 1 + 0 × 100 and 1 + 0.5 × 100.
      drain->setBonDoubleMap(Map::initWithSamplesDomainMinDomainMax({sample, sample}, -21, -1));
      gradient->drainMap()->setBonDoubleMap(Map::initWithSamplesDomainMinDomainMax({sample}, 0, 1));
      drain->setDomainMin(static_cast<float>(i));  // bounds written alongside, never the map's
    }
    // Readers run until this is set, so it comes after the last replacement, and joining them
    // without it would hang.
    done.store(true);
  });
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ScoringConcurrency, RangeWritesAreIndivisible) {
  // Sample 1.0 gives rangeMin + (rangeMax - rangeMin), which is rangeMax. rangeMin stays 1, so the
  // answer can only be 101 or 201, and another value means a half-seen write.
  const auto drain = MIRLBONDrain::bonDrainWithArrayDomainMinDomainMaxRangeMinRangeMax(
      mirl::Array{1.0}, 0, 1, 1, 101);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!done.load()) {
      const float value = drain->lookupForDrainRate(0.5f);  // always rangeMax
      if (value != 101.0f && value != 201.0f) wrong.fetch_add(1);
    }
  });
  for (int i = 0; i < kReplacements; ++i) drain->setRangeMax(i % 2 == 0 ? 201.0f : 101.0f);
  done.store(true);
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ScoringConcurrency, LoadsSeeTheOldOrTheNewHostFolder) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's folders.
  const fs::path base = fs::temp_directory_path() / ("mirl-host-swap-" + std::to_string(::getpid()));
  const std::vector<fs::path> folders{base / "a", base / "b"};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    fs::create_directories(folders[i]);
    // The temporary stream closes at the end of the statement, so each file is complete before a
    // reader starts: [1] in a, [2] in b.
    std::ofstream(folders[i] / "mirl-test.swap.json") << "[" << i + 1 << "]";
  }
  mirl::setResourceDirectory(folders[0]);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto map = Map::initWithJSONDomainVectorDomainMinDomainMax("mirl-test.swap", 0, 1);
        const double sample = map->samples().size() == 1 ? map->samples()[0] : 0.0;
        if (sample != 1.0 && sample != 2.0) wrong.fetch_add(1);
        // The folder may have changed since the load above, so it is checked by itself and not
        // matched against the sample.
        const fs::path folder = mirl::resourceDirectory();
        if (folder != folders[0] && folder != folders[1]) wrong.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < kReplacements / 4; ++i) {
    mirl::setResourceDirectory(folders[static_cast<std::size_t>(i % 2)]);
  }
  done.store(true);
  // Readers must be finished before the setting is cleared and the folders deleted, or a late load
  // could fail or see neither folder.
  for (std::thread& reader : readers) reader.join();
  mirl::setResourceDirectory({});
  fs::remove_all(base);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
