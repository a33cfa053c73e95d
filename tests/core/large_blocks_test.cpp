#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/internal/huge_pages.hpp"
#include "mirl/core/fleet.hpp"
#include "mirl/core/row.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Starts from no kept block, and leaves reuse on as the program has it.
class LargeBlocks : public testing::Test {
 protected:
  void SetUp() override { startAfresh(); }
  void TearDown() override { mirl::setLargeBlockReuse(true); }
  static void startAfresh() {
    mirl::setLargeBlockReuse(false);
    mirl::setLargeBlockReuse(true);
  }
};

// Whatever sizes come and go, what is kept idle stays under the cap: blocks of ever larger
// sizes (none of which a later one reuses), many equal small ones, and one over the cap alone.
// The blocks are never written, so they cost no memory.
TEST_F(LargeBlocks, WhatIsKeptStaysUnderTheCap) {
  const std::size_t cap = mirl::detail::mostKeptLargeBytes();
  ASSERT_GT(cap, 0u);
  EXPECT_EQ(mirl::detail::keptLargeBytes(), 0u);
  for (std::size_t bytes = kMiB; bytes <= 2 * cap; bytes = bytes * 2 + kMiB) {
    mirl::detail::freeLarge(mirl::detail::allocateLarge(bytes), bytes);
    EXPECT_LE(mirl::detail::keptLargeBytes(), cap) << bytes;
  }
  startAfresh();
  std::vector<void*> many;
  for (int k = 0; k < 80; ++k) many.push_back(mirl::detail::allocateLarge(kMiB));
  for (void* block : many) mirl::detail::freeLarge(block, kMiB);
  EXPECT_GT(mirl::detail::keptLargeBytes(), 0u);
  EXPECT_LE(mirl::detail::keptLargeBytes(), 32 * kMiB);
  startAfresh();
  mirl::detail::freeLarge(mirl::detail::allocateLarge(cap + kMiB), cap + kMiB);
  EXPECT_EQ(mirl::detail::keptLargeBytes(), 0u);
  // Turning reuse off frees what is kept, and keeps nothing after.
  mirl::detail::freeLarge(mirl::detail::allocateLarge(4 * kMiB), 4 * kMiB);
  EXPECT_EQ(mirl::detail::keptLargeBytes(), 4 * kMiB);
  mirl::setLargeBlockReuse(false);
  EXPECT_EQ(mirl::detail::keptLargeBytes(), 0u);
  mirl::detail::freeLarge(mirl::detail::allocateLarge(4 * kMiB), 4 * kMiB);
  EXPECT_EQ(mirl::detail::keptLargeBytes(), 0u);
}

// Blocks of a request's size or of up to twice it are reused; a kept block never serves a
// request larger than itself.
TEST_F(LargeBlocks, AKeptBlockServesRequestsItHoldsAndNoLarger) {
  struct Case {
    std::size_t kept;
    std::size_t asked;
    bool reused;
  };
  const Case cases[] = {
      {3 * kMiB, 3 * kMiB, true},        {3 * kMiB, 3 * kMiB - 100, true},
      {3 * kMiB, 3 * kMiB + 1, false},   {20 * kMiB, 11 * kMiB, true},
      {20 * kMiB, 7 * kMiB, false},      {20 * kMiB, 20 * kMiB - 1, true},
      {20 * kMiB + 1, 22 * kMiB, false}, {kMiB - 1, kMiB - 1, false},
  };
  for (const Case& c : cases) {
    startAfresh();
    void* first = mirl::detail::allocateLarge(c.kept);
    mirl::detail::freeLarge(first, c.kept);
    void* second = mirl::detail::allocateLarge(c.asked);
    if (c.reused) {
      EXPECT_EQ(second, first) << c.kept << " for " << c.asked;
    }
    // The whole of what was asked is there to write.
    static_cast<unsigned char*>(second)[c.asked - 1] = 1;
    static_cast<unsigned char*>(second)[0] = 1;
    mirl::detail::freeLarge(second, c.asked);
    if (!c.reused && c.kept >= kMiB) {
      // Both kept: the second did not displace the first.
      EXPECT_GT(mirl::detail::keptLargeBytes(), c.kept) << c.kept << " for " << c.asked;
    }
  }
}

std::vector<std::int64_t> codesOf(std::size_t events, std::size_t devices, std::uint64_t seed) {
  std::vector<std::int64_t> codes(events);
  std::uint64_t state = seed;
  for (auto& code : codes) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    code = static_cast<std::int64_t>((state >> 33) % devices);
  }
  return codes;
}

// Whether `fleet` holds the events of `codes` (event i: date i, level seed + i) grouped
// stably by device.
bool groupsStably(const mirl::Fleet& fleet, const std::vector<std::int64_t>& codes, double seed) {
  std::vector<std::size_t> at(fleet.offsets().begin(), fleet.offsets().end() - 1);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::size_t to = at[static_cast<std::size_t>(codes[i])]++;
    if (fleet.dates()[to] != static_cast<double>(i) ||
        fleet.levels()[to] != seed + static_cast<double>(i))
      return false;
  }
  return true;
}

// A fleet grouped from device codes gives its columns back for reuse when it goes, and the
// next one groups into them; what the earlier fleet held never shows through, with few devices
// (straight to their places) or many (through the partition by group).
TEST_F(LargeBlocks, FleetsFromDeviceCodesReuseTheColumnsOfEarlierOnes) {
  constexpr std::size_t kEvents = 300'000;  // columns of 2.4 MB, worth keeping
  for (const std::size_t devices : {std::size_t{7}, std::size_t{5000}}) {
    startAfresh();
    std::vector<const double*> earlier;
    for (int round = 0; round < 3; ++round) {
      const auto codes = codesOf(kEvents, devices, 99 + static_cast<std::uint64_t>(round));
      std::vector<double> dates(kEvents);
      std::vector<double> levels(kEvents);
      for (std::size_t i = 0; i < kEvents; ++i) {
        dates[i] = static_cast<double>(i);
        levels[i] = round + static_cast<double>(i);
      }
      {
        const mirl::Fleet fleet = mirl::Fleet::fromDeviceCodes(codes, devices, dates, levels, 2);
        EXPECT_TRUE(groupsStably(fleet, codes, round)) << devices << " devices, round " << round;
        // After the first round, both columns are the earlier fleet's.
        const std::vector<const double*> columns{fleet.dates().data(), fleet.levels().data()};
        if (round > 0) {
          for (const double* column : columns) {
            EXPECT_NE(std::find(earlier.begin(), earlier.end(), column), earlier.end())
                << devices << " devices, round " << round;
          }
        }
        earlier = columns;
      }
      EXPECT_GE(mirl::detail::keptLargeBytes(), 2 * kEvents * sizeof(double)) << devices;
    }
  }
}

// Threads grouping fleets of several sizes side by side, each reusing what the others gave
// back: every fleet is its own (run under the sanitizers, a block handed to two at once, or
// freed while in use, is caught).
TEST_F(LargeBlocks, FleetsComeAndGoFromManyThreads) {
  constexpr int kThreads = 4;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int round = 0; round < 6; ++round) {
        const std::size_t events =
            (round % 2 == 0 ? 140'000 : 260'000) + 1000 * static_cast<std::size_t>(t);
        const auto codes = codesOf(
            events, 50, static_cast<std::uint64_t>(t) * 10 + static_cast<std::uint64_t>(round));
        std::vector<double> dates(events);
        std::vector<double> levels(events);
        const double seed = t * 1000 + round;
        for (std::size_t i = 0; i < events; ++i) {
          dates[i] = static_cast<double>(i);
          levels[i] = seed + static_cast<double>(i);
        }
        const mirl::Fleet fleet = mirl::Fleet::fromDeviceCodes(codes, 50, dates, levels, 1);
        if (!groupsStably(fleet, codes, seed)) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << t;
}

}  // namespace
