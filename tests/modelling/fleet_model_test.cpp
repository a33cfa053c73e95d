#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/modelling/fleet.hpp"
#include "mirl/modelling/fleet_model.hpp"
#include "support/matchers.hpp"

namespace {

using mirl_test::failsMentioning;

// Four devices interleaved as an export has them; device 2 drains, device 3 is a single event.
mirl::Fleet smallFleet() {
  mirl::FleetBuilder builder;
  for (int i = 0; i < 8; ++i) {
    const double date = 900.0 * i;
    builder.append("a", date, 80);
    builder.append("b", date + 1, 60 - i);
    if (i % 2 == 0) builder.append("c", date + 2, 100 - 5 * i);
  }
  builder.append("d", 5, 40);
  return builder.build();
}

TEST(ModelFleet, ResultsInDeviceOrderWhateverTheThreads) {
  const auto model = mirl::DeviceModel::initWithOptions({});
  mirl::Fleet one = smallFleet();
  const auto serial = mirl::modelFleet(one, *model, 1);
  for (const unsigned jobs : {2u, 7u, 64u}) {
    mirl::Fleet fleet = smallFleet();
    std::atomic<std::size_t> called{0};
    auto count = [&](std::size_t, const mirl::BucketSeries& s, const mirl::DeviceResult& r) {
      EXPECT_EQ(s.size(), r.buckets);
      ++called;
    };
    mirl::DeviceOutput each = count;
    const auto results = mirl::modelFleet(fleet, *model, jobs, nullptr, &each);
    ASSERT_EQ(results.size(), 4U);
    EXPECT_EQ(called.load(), 4U);
    for (std::size_t d = 0; d < results.size(); ++d) {
      EXPECT_EQ(results[d].events, serial[d].events) << jobs;
      EXPECT_EQ(results[d].drainScore, serial[d].drainScore) << jobs;
      EXPECT_EQ(results[d].flags(), serial[d].flags()) << jobs;
    }
  }
  EXPECT_EQ(serial[0].flags(), "flat");
  EXPECT_EQ(serial[3].flags(), "insufficient-data");
}

TEST(ModelFleet, RaisesTheFirstFailingDeviceInDeviceOrder) {
  mirl::DeviceModelOptions options;
  options.period = 1.0;
  const auto model = mirl::DeviceModel::initWithOptions(options);
  for (const unsigned jobs : {1u, 8u}) {
    mirl::FleetBuilder builder;
    builder.append("fine", 0, 50);
    builder.append("fine", 10, 49);
    for (const char* name : {"far1", "far2", "far3"}) {
      builder.append(name, 0, 50);
      builder.append(name, 1e9, 40);
    }
    mirl::Fleet fleet = builder.build();
    try {
      mirl::modelFleet(fleet, *model, jobs);
      ADD_FAILURE() << "no failure";
    } catch (const mirl::DeviceFailure& failure) {
      EXPECT_EQ(failure.device(), 1U) << jobs;
      EXPECT_THAT(failure.deviceReason(), testing::HasSubstr("span more than"));
    }
  }
}

TEST(FleetFromDeviceCodes, GroupsStablyAndRefusesBadCodesAndMissingDates) {
  const std::vector<std::int64_t> codes{2, 0, 2, 1, 0};
  const std::vector<double> dates{10, 20, 30, 40, 50};
  const std::vector<double> levels{1, 2, 3, 4, 5};
  std::vector<std::int64_t> first;
  const mirl::Fleet fleet = mirl::Fleet::fromDeviceCodes(codes, 4, dates, levels, 4, &first);
  EXPECT_EQ(fleet.offsets(), (std::vector<std::size_t>{0, 2, 3, 5, 5}));
  EXPECT_THAT(fleet.dates(), testing::ElementsAre(20, 50, 40, 10, 30));
  EXPECT_THAT(fleet.levels(), testing::ElementsAre(2, 5, 4, 1, 3));
  EXPECT_EQ(first, (std::vector<std::int64_t>{1, 3, 0, -1}));

  const std::vector<std::int64_t> outside{0, 3};
  const std::vector<double> two{1, 2};
  EXPECT_THAT([&] { mirl::Fleet::fromDeviceCodes(outside, 3, two, two, 1); },
              failsMentioning<mirl::InvalidArgument>("device code 3 is outside 0..3 - 1"));
  const std::vector<std::int64_t> zeros{0, 0};
  const std::vector<double> missing{1, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_THAT([&] { mirl::Fleet::fromDeviceCodes(zeros, 1, missing, two, 1); },
              failsMentioning<mirl::InvalidArgument>("a date is missing (NaN)"));
}

}  // namespace
