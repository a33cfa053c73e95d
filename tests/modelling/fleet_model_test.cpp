/*
 * Tests modelling a whole fleet and the steps around it: grouping events by device, finding the
 * newest date, cutting a window, and handing results to a callback. Small fleets with figures
 * worked out by hand pin the numbers, while the larger ones are compared with a plain serial
 * grouping written out in the test. Many tests repeat the work with several thread counts, since
 * results, callback order and the reported failure must not depend on them. Devices are addressed
 * by index, in the order in which the builder first met their names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/core/fleet.hpp"
#include "mirl/modelling/fleet_model.hpp"
#include "mirl/time/alignment.hpp"
#include "support/matchers.hpp"

namespace {

using mirl_test::failsMentioning;

// Four devices interleaved as an export has them; device 2 drains, device 3 is a single event.
mirl::Fleet smallFleet() {
  // Gives a, b, c and d the indices 0 to 3 with 8, 8, 4 and 1 events. Device a stays at 80, b
  // falls from 60 to 53 and c goes 100, 90, 80, 70. The offsets of 1 and 2 seconds keep the dates
  // of different devices apart, so b alone holds the newest one, 6301.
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
  // The single-threaded run is the reference for the runs below. Each of those builds its own
  // fleet, so none works on data that an earlier run has handled.
  const auto serial = mirl::modelFleet(one, *model, {.jobs = 1});
  // 7 and 64 are more threads than there are devices, so some have nothing to do.
  for (const unsigned jobs : {2u, 7u, 64u}) {
    mirl::Fleet fleet = smallFleet();
    // Atomic because without `ordered` the callback may run on several threads at once.
    std::atomic<std::size_t> called{0};
    auto count = [&](std::size_t, const mirl::BucketSeries& s, const mirl::DeviceResult& r) {
      EXPECT_EQ(s.size(), r.buckets);
      ++called;
    };
    mirl::DeviceOutput each = count;
    const auto results = mirl::modelFleet(fleet, *model, {.jobs = jobs, .each = &each});
    ASSERT_EQ(results.size(), 4U);
    EXPECT_EQ(called.load(), 4U);
    for (std::size_t d = 0; d < results.size(); ++d) {
      EXPECT_EQ(results[d].events, serial[d].events) << jobs;
      EXPECT_EQ(results[d].drainScore, serial[d].drainScore) << jobs;
      EXPECT_EQ(results[d].flags(), serial[d].flags()) << jobs;
    }
  }
  EXPECT_EQ(serial[0].flags(), "insufficient-data flat");  // no discharge to rate
  EXPECT_EQ(serial[3].flags(), "insufficient-data");
}

TEST(ModelFleet, RaisesTheFirstFailingDeviceInDeviceOrder) {
  mirl::DeviceModelOptions options;
  // With one-second buckets a span of 1e9 seconds passes the model's limit on the span, while the
  // 10 seconds of "fine" stay far below it.
  options.period = 1.0;
  const auto model = mirl::DeviceModel::initWithOptions(options);
  for (const unsigned jobs : {1u, 8u}) {
    mirl::FleetBuilder builder;
    builder.append("fine", 0, 50);
    builder.append("fine", 10, 49);
    // Three devices fail, at indices 1 to 3. On eight threads any of them may fail first in time,
    // yet the one reported must be far1.
    for (const char* name : {"far1", "far2", "far3"}) {
      builder.append(name, 0, 50);
      builder.append(name, 1e9, 40);
    }
    mirl::Fleet fleet = builder.build();
    try {
      mirl::modelFleet(fleet, *model, {.jobs = jobs});
      // Without this line a call that throws nothing would pass unnoticed. ADD_FAILURE records the
      // failure without throwing, so the catch below cannot swallow it.
      ADD_FAILURE() << "no failure";
    } catch (const mirl::DeviceFailure& failure) {
      EXPECT_EQ(failure.device(), 1U) << jobs;
      EXPECT_THAT(failure.deviceReason(), testing::HasSubstr("span more than"));
    }
  }
}

TEST(ModelFleet, RanksTheDischargeRatesAndHandsOutTheSessions) {
  // b loses 1 point per 900 s (4 an hour), c 5 per 1800 s (10 an hour); a and d have no rate.
  const auto model = mirl::DeviceModel::initWithOptions({});
  mirl::Fleet fleet = smallFleet();
  std::vector<std::vector<mirl::Session>> sessions;
  const auto results = mirl::modelFleet(fleet, *model, {.jobs = 3, .sessions = &sessions});
  ASSERT_EQ(results.size(), 4U);
  EXPECT_TRUE(std::isnan(results[0].fleetPercentile)) << "a never moves";
  // Only devices with a rate are ranked: b is the first of two, 1/2 = 50, and c the second of two,
  // 2/2 = 100. Counting a and d as well would lower b's figure.
  EXPECT_DOUBLE_EQ(results[1].fleetPercentile, 50.0);
  EXPECT_DOUBLE_EQ(results[2].fleetPercentile, 100.0) << "the fastest";
  EXPECT_TRUE(std::isnan(results[3].fleetPercentile)) << "a single event";
  ASSERT_EQ(sessions.size(), 4U);
  // Stops before the indexing below if c has no session. Its four falling readings form one
  // discharge.
  ASSERT_EQ(sessions[2].size(), 1U);
  EXPECT_EQ(sessions[2][0].kind, mirl::SessionKind::kDischarge);
  EXPECT_EQ(sessions[2][0].events, 4U);
  EXPECT_TRUE(sessions[3].empty());
}

TEST(WindowToNewest, CountsBackFromTheFleetsNewestEvent) {
  mirl::Fleet fleet = smallFleet();
  EXPECT_DOUBLE_EQ(mirl::newestDate(fleet), 6301.0) << "b's last event";
  mirl::SessionOptions window;
  mirl::windowToNewest(window, fleet, 3600.0);
  // 6301 - 3600 = 2701, later than the open start of a default window, so it takes effect.
  EXPECT_DOUBLE_EQ(window.since, 6301.0 - 3600.0);
  EXPECT_EQ(window.until, std::numeric_limits<double>::infinity());
  // The call may only move the start later: 2701 lies before 6000, so the narrower window wins.
  window.since = 6000.0;
  mirl::windowToNewest(window, fleet, 3600.0);
  EXPECT_DOUBLE_EQ(window.since, 6000.0) << "a later start stays";
  for (const double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_THAT([&] { mirl::windowToNewest(window, fleet, bad); },
                failsMentioning<mirl::InvalidArgument>("must be positive and finite"))
        << bad;
  }
  mirl::SessionOptions none;
  mirl::windowToNewest(none, mirl::Fleet(), 3600.0);
  EXPECT_EQ(none.since, -std::numeric_limits<double>::infinity()) << "no events, no window";

  // The window leaves events out before anything is modelled; a device without events in it
  // has no dates and no numbers.
  mirl::DeviceModelOptions options;
  options.sessions = window;
  // Replaces the 6000 that came along with `window`. Device b has events at 900 * i + 1, so 3601,
  // 4501, 5401 and 6301 remain, with levels 56 down to 53; d's only event, at 5, is cut.
  options.sessions.since = 3600.0;
  const auto model = mirl::DeviceModel::initWithOptions(options);
  const auto results = mirl::modelFleet(fleet, *model, {.jobs = 1});
  EXPECT_EQ(results[1].events, 4U);
  EXPECT_DOUBLE_EQ(results[1].firstDate, 3601.0);
  EXPECT_DOUBLE_EQ(results[1].lastLevel, 53.0);
  EXPECT_EQ(results[3].events, 0U);
  EXPECT_TRUE(std::isnan(results[3].firstDate));
  EXPECT_TRUE(results[3].insufficient());
  const auto range = results[1].modelled;
  // The range is half-open and counts within the device: events 4 to 7 of b, not their positions
  // among the events of the whole fleet, where b starts at 8.
  EXPECT_EQ(range.first, 4U);
  EXPECT_EQ(range.last, 8U);

  mirl::DeviceModelOptions backwards;
  backwards.sessions.since = 10.0;
  backwards.sessions.until = 5.0;
  // With the tool as host the message names command-line flags; the alignment check further down,
  // without a host, names the option field instead.
  EXPECT_THAT([&] { mirl::checkDeviceModelOptions(backwards, mirl::OptionHost::kTool); },
              failsMentioning<mirl::InvalidArgument>("--since is after --until"));
}

// A missing date (NaN) is no date: it neither is the newest nor hides the ones after it.
TEST(NewestDate, PassesOverMissingDates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN stands in the middle, at the front and at the end in turn. Every ordered comparison
  // with NaN is false, so a running maximum that starts from a NaN would never move on; the second
  // case catches that.
  const struct {
    std::vector<double> dates;
    double newest;
  } cases[] = {
      {{100.0, nan, 50.0}, 100.0},
      {{nan, 50.0, 100.0}, 100.0},
      {{50.0, 100.0, nan}, 100.0},
      {{nan, nan}, nan},
      {{}, nan},
  };
  for (const auto& c : cases) {
    mirl::FleetBuilder builder;
    for (const double date : c.dates) builder.append("a", date, 50.0);
    const double newest = mirl::newestDate(builder.build());
    // NaN is unequal to itself, so EXPECT_EQ could not confirm a missing result.
    if (std::isnan(c.newest)) {
      EXPECT_TRUE(std::isnan(newest)) << newest;
    } else {
      EXPECT_EQ(newest, c.newest) << c.dates.size() << " dates";
    }
  }
}

TEST(ModelFleetInOrder, HandsDevicesOutInOrderOneAtATimeAndStopsAtAFailure) {
  // Devices of very different sizes, so that on many threads they finish out of order.
  mirl::DeviceModelOptions options;
  options.period = 1.0;
  const auto model = mirl::DeviceModel::initWithOptions(options);
  for (const unsigned jobs : {1u, 3u, 16u}) {
    mirl::FleetBuilder builder;
    for (int d = 0; d < 40; ++d) {
      const std::string name = std::to_string(d);
      // Eight large devices each stand before four tiny ones. With several threads the tiny ones
      // tend to be done first and have to wait for the large one ahead of them.
      const int events = d % 5 == 0 ? 3000 : 2;
      for (int i = 0; i < events; ++i) builder.append(name, 7.0 * i, 90 - i % 50);
    }
    mirl::Fleet fleet = builder.build();
    std::vector<std::size_t> order;
    // `inside` counts the callbacks running at the moment and is atomic so that an overlap would
    // be seen. `order` and `overlapped` are plain because `ordered` promises one call at a time.
    std::atomic<int> inside{0};
    bool overlapped = false;
    auto record = [&](std::size_t d, const mirl::BucketSeries& s, const mirl::DeviceResult& r) {
      overlapped |= ++inside > 1;
      EXPECT_EQ(s.size(), r.buckets);
      order.push_back(d);
      --inside;
    };
    mirl::DeviceOutput each = record;
    const auto results = mirl::modelFleet(fleet, *model, {.jobs = jobs, .each = &each, .ordered = true});
    ASSERT_EQ(order.size(), 40u) << jobs;
    for (std::size_t d = 0; d < order.size(); ++d) EXPECT_EQ(order[d], d) << jobs;
    EXPECT_FALSE(overlapped) << jobs;
    // Device 5 is one of the large ones: its last event lies at 7 * 2999 = 20993 s, which makes
    // 20993 buckets of one second. An event on the closing edge opens no further bucket.
    EXPECT_EQ(results[5].buckets, 20993u);
  }
  for (const unsigned jobs : {1u, 8u}) {
    mirl::FleetBuilder builder;
    for (const char* name : {"a", "b", "far", "c", "d"}) {
      builder.append(name, 0, 50);
      // The string_view makes this a comparison of text; two const char pointers would be compared
      // by address.
      builder.append(name, std::string_view(name) == "far" ? 1e9 : 10.0, 40);
    }
    mirl::Fleet fleet = builder.build();
    std::vector<std::size_t> order;
    auto record = [&](std::size_t d, const mirl::BucketSeries&, const mirl::DeviceResult&) {
      order.push_back(d);
    };
    mirl::DeviceOutput each = record;
    try {
      mirl::modelFleet(fleet, *model, {.jobs = jobs, .each = &each, .ordered = true});
      ADD_FAILURE() << "no failure";
    } catch (const mirl::DeviceFailure& failure) {
      EXPECT_EQ(failure.device(), 2U) << jobs;
    }
    // Devices a and b come before "far", at index 2, and must still be handed out. Devices c and d
    // must not be, even if another thread has already modelled them.
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1})) << jobs;  // nothing after the failure
  }
}

TEST(ModelFleet, AlignedBucketsStartOnTheEpochsBoundariesSoDevicesShareThem) {
  mirl::DeviceModelOptions options;
  options.align = true;
  const auto model = mirl::DeviceModel::initWithOptions(options);
  mirl::FleetBuilder builder;
  for (int i = 0; i < 12; ++i) {
    builder.append("early", 100.0 + 600.0 * i, 90 - i);
    builder.append("late", 1000.0 + 610.0 * i, 70 - i);
  }
  mirl::Fleet fleet = builder.build();
  // Sized before the run: each callback then writes only its own element, so two threads need no
  // lock. The assignment copies the series, which keeps it after the callback returns.
  std::vector<mirl::BucketSeries> series(2);
  auto keep = [&](std::size_t d, const mirl::BucketSeries& s, const mirl::DeviceResult&) {
    series[d] = s;
  };
  mirl::DeviceOutput each = keep;
  mirl::modelFleet(fleet, *model, {.jobs = 2, .each = &each});
  // The reference instant lies on a quarter hour of the Unix epoch.
  EXPECT_EQ(series[0].from, 0.0);
  // The first event of "late" is at 1000, and the last multiple of 900 before it is 900.
  EXPECT_EQ(series[1].from, 900.0);
  for (const auto& s : series) {
    // Checks every bucket start, not only the first, against the Unix epoch, by which the
    // boundaries are defined. The default period here is 900 s.
    for (std::size_t i = 0; i < s.size(); ++i)
      EXPECT_EQ(std::fmod(s.dateAt(i) - mirl::kernel::kUnixEpochSinceReference, 900.0), 0.0);
  }
  EXPECT_EQ(series[0].measured[0], 90);  // the event at 100 s lies in the bucket from 0

  // Alignment is still on in these options, and it is the fraction of a second that gets refused.
  options.period = 900.5;
  EXPECT_THAT([&] { mirl::checkDeviceModelOptions(options); },
              failsMentioning<mirl::InvalidArgument>("period: must be a whole number of seconds to align buckets"));
}

TEST(FleetFromDeviceCodes, GroupsStablyAndRefusesBadCodesAndMissingDates) {
  const std::vector<std::int64_t> codes{2, 0, 2, 1, 0};
  const std::vector<double> dates{10, 20, 30, 40, 50};
  const std::vector<double> levels{1, 2, 3, 4, 5};
  std::vector<std::int64_t> first;
  const mirl::Fleet fleet = mirl::Fleet::fromDeviceCodes(codes, 4, dates, levels, 4, &first);
  // Device d owns the places offsets[d] up to offsets[d + 1]: two events for 0, one for 1, two for
  // 2 and none for 3, whose start and end are both 5. Within a device the input order stays, so
  // device 0 has 20 before 50.
  EXPECT_EQ(fleet.offsets(), (std::vector<std::size_t>{0, 2, 3, 5, 5}));
  EXPECT_THAT(fleet.dates(), testing::ElementsAre(20, 50, 40, 10, 30));
  EXPECT_THAT(fleet.levels(), testing::ElementsAre(2, 5, 4, 1, 3));
  // `first` holds the input row of each device's first event, or -1 for a device without events.
  EXPECT_EQ(first, (std::vector<std::int64_t>{1, 3, 0, -1}));

  // Valid codes run from 0 to the device count less one, so 3 is the smallest code that 3 devices
  // refuse.
  const std::vector<std::int64_t> outside{0, 3};
  const std::vector<double> two{1, 2};
  EXPECT_THAT([&] { mirl::Fleet::fromDeviceCodes(outside, 3, two, two, 1); },
              failsMentioning<mirl::InvalidArgument>("device code 3 is outside 0..3 - 1"));
  const std::vector<std::int64_t> zeros{0, 0};
  // Unlike the builder, which accepted NaN dates in the test above, grouping by codes refuses
  // them.
  const std::vector<double> missing{1, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_THAT([&] { mirl::Fleet::fromDeviceCodes(zeros, 1, missing, two, 1); },
              failsMentioning<mirl::InvalidArgument>("a date is missing (NaN)"));
}

// Up to a few thousand devices the events go straight to their places, a device's events
// gathered by cache line when there are enough of them: parts on several threads share the
// lines at their borders, and the result must still be the plain stable grouping.
TEST(FleetFromDeviceCodes, FewDevicesGroupAsOneStableSortWouldOnAnyThreads) {
  struct Case {
    std::size_t devices;
    std::size_t events;
    unsigned jobs;
  };
  // Most of the event counts do not divide by their thread count, such as 200001 on 8 threads, so
  // the parts cannot all be equal.
  const Case cases[] = {
      {1, 70'000, 3}, {3, 200'001, 8}, {5, 131'079, 2}, {1000, 140'000, 3}, {2048, 100'000, 2},
      {7, 1'000'003, 4}};
  for (const Case& c : cases) {
    std::vector<std::int64_t> codes(c.events);
    std::vector<double> dates(c.events);
    std::vector<double> levels(c.events);
    // A fixed seed makes each case repeatable. The draw below uses the high bits, because the low
    // bits of a generator modulo a power of two repeat after short periods.
    std::uint64_t state = 777 + c.events;
    for (std::size_t i = 0; i < c.events; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // Skewed: device 0 holds about half the events.
      const std::uint64_t pick = (state >> 33) % (2 * c.devices);
      // Half of the 2n possible picks fall on device 0 besides its own one, a share of (n + 1) /
      // 2n: everything for one device, two thirds for three, just over half for 1000.
      codes[i] = static_cast<std::int64_t>(pick < c.devices ? pick : 0);
      // Date and level both follow from the input row. The date shows where an event came from,
      // and a level that is not its date modulo 101 was separated from it.
      dates[i] = static_cast<double>(i);
      levels[i] = static_cast<double>(i % 101);
    }
    std::vector<std::size_t> offsets(c.devices + 1, 0);
    // Counts go one place to the right, so that the running sum turns them into starts. The codes
    // 2, 0, 2, 1, 0 of four devices give 0, 2, 1, 2, 0 and then 0, 2, 3, 5, 5.
    for (const std::int64_t code : codes) ++offsets[static_cast<std::size_t>(code) + 1];
    for (std::size_t d = 0; d < c.devices; ++d) offsets[d + 1] += offsets[d];
    std::vector<double> wantDates(c.events);
    // The next free place of each device. Filling in input order is what makes the expected
    // grouping stable; the last offset is the total and starts no device.
    std::vector<std::size_t> cursor(offsets.begin(), offsets.end() - 1);
    for (std::size_t i = 0; i < c.events; ++i)
      wantDates[cursor[static_cast<std::size_t>(codes[i])]++] = dates[i];
    const mirl::Fleet fleet = mirl::Fleet::fromDeviceCodes(codes, c.devices, dates, levels, c.jobs);
    ASSERT_EQ(fleet.offsets(), offsets) << c.devices << " devices";
    EXPECT_TRUE(std::equal(wantDates.begin(), wantDates.end(), fleet.dates().begin()))
        << c.devices << " devices, " << c.events << " events on " << c.jobs << " threads";
    for (std::size_t i = 0; i < c.events; ++i) {
      if (fleet.levels()[i] != std::fmod(fleet.dates()[i], 101.0)) {
        ADD_FAILURE() << "level apart from its date at " << i << " of " << c.devices
                      << " devices on " << c.jobs << " threads";
        // One message is enough; a shifted column would otherwise report nearly every event.
        break;
      }
    }
  }
}

// Past a few thousand devices the events go through a partition by group of devices, in parts
// on several threads: the result must be the plain stable grouping all the same.
TEST(FleetFromDeviceCodes, ManyDevicesGroupAsOneStableSortWouldOnAnyThreads) {
  constexpr std::size_t kDevices = 5000;
  constexpr std::size_t kEvents = 300'000;
  std::vector<std::int64_t> codes(kEvents);
  std::vector<double> dates(kEvents);
  std::vector<double> levels(kEvents);
  std::uint64_t state = 12345;
  for (std::size_t i = 0; i < kEvents; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Skewed: a few devices hold many events, device 4999 none.
    const std::uint64_t pick = (state >> 33) % (kDevices * 2);
    // Picks of 4999 and above, about half, are spread over devices 0 to 6, which get some 21000
    // events each, while the others get about 30. No pick yields 4999.
    codes[i] = static_cast<std::int64_t>(pick < kDevices - 1 ? pick : pick % 7);
    dates[i] = static_cast<double>(i);
    levels[i] = static_cast<double>(i % 101);
  }
  std::vector<std::size_t> offsets(kDevices + 1, 0);
  for (const std::int64_t c : codes) ++offsets[static_cast<std::size_t>(c) + 1];
  for (std::size_t d = 0; d < kDevices; ++d) offsets[d + 1] += offsets[d];
  std::vector<double> wantDates(kEvents);
  std::vector<std::size_t> cursor(offsets.begin(), offsets.end() - 1);
  for (std::size_t i = 0; i < kEvents; ++i) wantDates[cursor[static_cast<std::size_t>(codes[i])]++] = dates[i];
  for (const unsigned jobs : {1u, 3u, 8u}) {
    std::vector<std::int64_t> first;
    const mirl::Fleet fleet =
        mirl::Fleet::fromDeviceCodes(codes, kDevices, dates, levels, jobs, &first);
    ASSERT_EQ(fleet.offsets(), offsets) << jobs;
    EXPECT_TRUE(std::equal(wantDates.begin(), wantDates.end(), fleet.dates().begin())) << jobs;
    for (std::size_t i = 0; i < kEvents; ++i) {
      if (fleet.levels()[i] != std::fmod(fleet.dates()[i], 101.0)) {
        ADD_FAILURE() << "level apart from its date at " << i << " on " << jobs << " threads";
        break;
      }
    }
    // Found by a plain search, independent of the partition: the earliest row of device 7 must be
    // reported whichever part of the input a thread took.
    const auto seven = std::find(codes.begin(), codes.end(), 7) - codes.begin();
    EXPECT_EQ(first[7], seven);
    EXPECT_EQ(first[kDevices - 1], -1);
  }
}

}  // namespace
