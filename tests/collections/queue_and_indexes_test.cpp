/*
 * Pins down four small helpers: a first-in, first-out queue kept in a plain Array, an element
 * lookup that answers absent when out of range, the set of all positions of an array, and the
 * intersection of two index sets. The queue functions change the array they are given, so those
 * tests check the array itself as well as the answers. The lookup and intersection tests run
 * through tables of cases that reach the limits of 64-bit positions.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "mirl/collections/functional.hpp"
#include "mirl/core/failure.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::IndexSet;
using mirl::Value;

// The highest position an index set can hold here; the end just past it does not fit in 64 bits.
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

TEST(MIRLQueue, DequeueAnswersElementsInTheOrderTheyWereEnqueued) {
  Array queue;
  EXPECT_TRUE(MIRLQueue::empty(queue));
  MIRLQueue::enqueue(queue, Value("a"));
  MIRLQueue::enqueue(queue, Value("b"));
  EXPECT_FALSE(MIRLQueue::empty(queue));
  EXPECT_EQ(queue, (Array{"a", "b"}));

  EXPECT_EQ(MIRLQueue::dequeue(queue), Value("a"));
  EXPECT_EQ(queue, (Array{"b"}));
  // Enqueuing between two dequeues shows that "c" lines up behind the remaining "b".
  MIRLQueue::enqueue(queue, Value("c"));
  EXPECT_EQ(MIRLQueue::dequeue(queue), Value("b"));
  EXPECT_EQ(MIRLQueue::dequeue(queue), Value("c"));
  EXPECT_TRUE(MIRLQueue::empty(queue));
}

TEST(MIRLQueue, DequeueOfAnEmptyQueueAnswersAbsent) {
  Array queue;
  // An empty queue is an ordinary state to ask about, so the answer is absent and nothing is
  // thrown.
  EXPECT_EQ(MIRLQueue::dequeue(queue), std::nullopt);
  EXPECT_TRUE(queue.empty());
}

TEST(MIRLQueue, EnqueueOfAbsentRaisesInvalidArgumentAndLeavesTheQueue) {
  Array queue{"a"};
  // Absent must not get in, because dequeue uses it to say that the queue is empty.
  EXPECT_THAT([&] { MIRLQueue::enqueue(queue, std::nullopt); },
              testing::Throws<mirl::InvalidArgument>(testing::AllOf(
                  testing::Property(&mirl::Failure::name, std::string("InvalidArgument")),
                  testing::Property(&mirl::Failure::reason, testing::Not(testing::IsEmpty())))));
  EXPECT_EQ(queue, (Array{"a"}));
}

TEST(MIRLQueue, TheQueueSharesItsValues) {
  const Value shared = Array{1, 2};
  Array queue;
  MIRLQueue::enqueue(queue, shared);
  const std::optional<Value> oldest = MIRLQueue::dequeue(queue);
  ASSERT_TRUE(oldest.has_value());
  // The same pointer after a round trip shows that the queue hands back the very array it was
  // given, not a copy.
  EXPECT_EQ(oldest->arrayPointer(), shared.arrayPointer());
}

TEST(MIRLSoftIndex, AnswersTheElementOrAbsentAndNeverCountsFromTheEnd) {
  const Array ab{"a", "b"};
  const struct {
    // Signed, so negative positions can be asked for. They are out of range like any other: -1
    // does not mean "b", the last element.
    std::int64_t position = 0;
    std::optional<Value> expected;
  } cases[] = {
      {0, Value("a")},
      {1, Value("b")},
      {-1, std::nullopt},
      {2, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(MIRLSoftIndex::objectOrNilAtIndex(ab, c.position), c.expected);
  }
  EXPECT_EQ(MIRLSoftIndex::objectOrNilAtIndex(Array(), 0), std::nullopt);
}

TEST(MIRLIndexes, HoldsEveryPositionOfTheArray) {
  EXPECT_EQ(MIRLIndexes::indexSet(Array{"a", "b", "c"}), (IndexSet{0, 1, 2}));
  EXPECT_TRUE(MIRLIndexes::indexSet(Array()).empty());
}

TEST(MIRLOps, IntersectHoldsThePositionsInBoth) {
  // Holds 0 to kLargest - 1. Visiting that many positions one at a time would not finish, so these
  // cases require intersect to work on whole runs.
  const IndexSet allButTheLast = IndexSet::range(0, kLargest);
  // range takes a start and a length: range(0, 11) ends at 10, which drops 11 and 12, and range(2,
  // 8) covers 2 to 9, which drops 1 and 20. For range(kLargest - 2, 3), start plus length wraps to
  // 0, so an end computed that way would make the run look empty.
  const struct {
    const char* name = nullptr;
    IndexSet receiver;
    IndexSet other;
    IndexSet expected;
  } cases[] = {
      {"separate runs", {0, 1, 2, 5, 6}, {1, 5, 7}, {1, 5}},
      {"one run against many",
       IndexSet::range(0, 11),
       {2, 3, 5, 8, 9, 10, 11, 12},
       {2, 3, 5, 8, 9, 10}},
      {"a run overlapping several", {1, 2, 5, 6, 9, 20}, IndexSet::range(2, 8), {2, 5, 6, 9}},
      {"interleaved without common positions", {0, 2, 4}, {1, 3, 5}, {}},
      {"equal sets", {3, 4, 7}, {3, 4, 7}, {3, 4, 7}},
      {"empty receiver", {}, {1, 2}, {}},
      {"empty other", {1, 2}, {}, {}},
      {"largest positions",
       IndexSet::range(kLargest - 2, 3),
       {0, kLargest - 1, kLargest},
       {kLargest - 1, kLargest}},
      {"all positions but the last", allButTheLast, allButTheLast, allButTheLast},
      {"the last position", IndexSet{kLargest}, allButTheLast, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MIRLOps::intersect(c.receiver, c.other), c.expected);
    // Swapping the arguments must not change the answer, so each case also covers its mirror
    // image.
    EXPECT_EQ(MIRLOps::intersect(c.other, c.receiver), c.expected);
  }
}

}  // namespace
