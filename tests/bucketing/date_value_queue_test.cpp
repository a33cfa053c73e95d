/*
 * Checks a queue of dated values that appends entries in call order and drops old ones from the
 * front. The queue works on a list handed to it and shared with the caller, so the tests look at
 * the result through that same list. Until a list is set, adding and burning do nothing, so the
 * helper sets one before it adds entries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mirl/bucketing/date_value_queue.hpp"
#include "mirl/core/failure.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Date;
using mirl::Value;

std::vector<double> datesIn(const Array& list) {
  std::vector<double> dates;
  for (const Value& entry : list) {
    // Entries are read without checks, so this suits only lists whose entries are all rows with a
    // date.
    dates.push_back(entry.row().get("date")->date().secondsSinceReference());
  }
  return dates;
}

std::shared_ptr<MIRLDateValueQueue> queueDated(const std::vector<double>& dates) {
  auto queue = MIRLDateValueQueue::init();
  // Without this list the additions below would be dropped silently.
  queue->setQueue(std::make_shared<Array>());
  for (const double d : dates) queue->addDateValue(Date(d), Value(d));
  return queue;
}

TEST(MIRLDateValueQueue, ANewQueueHasNoListAndFixedSummaries) {
  const auto queue = MIRLDateValueQueue::init();
  EXPECT_EQ(queue->queue(), nullptr);
  // Neither call creates a list or throws while there is none.
  queue->addDateValue(Date(0), Value(1));
  queue->burnForAgeLimitMinimum(Date(0));
  EXPECT_EQ(queue->queue(), nullptr);
  EXPECT_EQ(queue->first()->size(), 0U);
  EXPECT_EQ(queue->last()->size(), 0U);
  EXPECT_TRUE(std::isnan(queue->extent()));
}

TEST(MIRLDateValueQueue, EntriesKeepCallOrderAndTheListIsShared) {
  const auto list = std::make_shared<Array>();
  const auto queue = MIRLDateValueQueue::init();
  queue->setQueue(list);
  queue->addDateValue(Date(30), Value("c"));
  queue->addDateValue(Date(10), Value(7));
  queue->addDateValue(Date(20), Value(2.5));
  EXPECT_EQ(queue->queue(), list);
  // Dates are not sorted: 30 stays in front because it was added first.
  EXPECT_EQ(datesIn(*list), (std::vector<double>{30, 10, 20}));
  for (const Value& entry : *list) {
    EXPECT_EQ(entry.row().names(), (std::vector<std::string>{"date", "value"}));
    EXPECT_TRUE(entry.row().isFixed());
  }
  EXPECT_EQ(*(*list)[0].row().get("value"), Value("c"));
  // Even with three entries present, the first row is still empty and the extent is still NaN.
  EXPECT_EQ(queue->first()->size(), 0U);
  EXPECT_TRUE(std::isnan(queue->extent()));
}

TEST(MIRLDateValueQueue, BurnRemovesTheEntriesInFrontOfTheFirstAtOrAfterTheLimit) {
  // Burning looks for the first entry at or after the limit and removes what stands before it.
  // With {10, 20, 5, 30} and limit 20 it stops at 20, so 5 stays although it is older. If no entry
  // qualifies, as with limit 31, the queue gets a different, empty list, while a list that was
  // already empty is kept.
  const struct {
    std::vector<double> dates;
    double limit;
    std::vector<double> left;
    bool sameList;
  } cases[] = {
      {{10, 20, 30}, 20, {20, 30}, true},    {{10, 20, 30}, 15, {20, 30}, true},
      {{10, 20, 30}, 5, {10, 20, 30}, true}, {{10, 20, 5, 30}, 20, {20, 5, 30}, true},
      {{10, 20, 30}, 31, {}, false},         {{}, 31, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto queue = queueDated(c.dates);
    // Holding the old list keeps it alive, so a new one cannot take its address and pass for the
    // same.
    const auto before = queue->queue();
    queue->burnForAgeLimitMinimum(Date(c.limit));
    EXPECT_EQ(datesIn(*queue->queue()), c.left);
    EXPECT_EQ(queue->queue() == before, c.sameList);
  }
}

TEST(MIRLDateValueQueue, AnEmptiedQueueAcceptsNewEntries) {
  const auto queue = queueDated({10, 20});
  queue->burnForAgeLimitMinimum(Date(100));
  // After a full burn the queue still has a list, so this entry is kept and not ignored as in a
  // new queue.
  queue->addDateValue(Date(200), Value(1));
  EXPECT_EQ(datesIn(*queue->queue()), (std::vector<double>{200}));
}

TEST(MIRLDateValueQueue, BurnRefusesANaNLimitAndForeignEntriesBeforeRemoving) {
  const auto queue = queueDated({10, 20});
  EXPECT_THAT(
      [&] { queue->burnForAgeLimitMinimum(Date(std::numeric_limits<double>::quiet_NaN())); },
      testing::Throws<mirl::InvalidArgument>());
  // The stray text sits between 10 and 20, so with limit 15 the search meets it before it finds an
  // entry to keep.
  queue->queue()->insert(queue->queue()->begin() + 1, Value("stray"));
  EXPECT_THAT([&] { queue->burnForAgeLimitMinimum(Date(15)); },
              testing::Throws<mirl::InvalidArgument>(testing::Property(
                  &mirl::Failure::reason,
                  std::string("queue entry 1 is not a row with a date under \"date\""))));
  // The entry dated 10 is older than the limit but still there: the failure came before anything
  // was removed.
  EXPECT_EQ(queue->queue()->size(), 3U);
}

}  // namespace
