/*
 * Checks an object that narrows a set of valid positions as arrays are run through it. The first
 * check fixes the length and finds the positions whose numbers pass the test; later checks of that
 * length can only remove positions, and a check of another length empties the set while the length
 * stays. The set then stays empty until the host marks the object unchecked or sets the positions
 * by hand. A check that throws must leave length and set as they were, and sets already handed out
 * do not change, which the test with a second thread relies on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mirl/conditioning/hygiene.hpp"
#include "mirl/core/failure.hpp"
#include "support/matchers.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::IndexSet;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A test that records every number it is handed.
struct RecordingTest {
  // Shared, and captured by copy below, so that copies of the test kept by the hygiene object
  // still write to the list the test case reads.
  std::shared_ptr<std::vector<double>> calls = std::make_shared<std::vector<double>>();
  MIRLDataHygiene::Test test() const {
    return [calls = calls](double x) {
      calls->push_back(x);
      return !std::isnan(x);
    };
  }
};

TEST(MIRLDataHygiene, NewObjectIsUnchecked) {
  const auto hygiene = MIRLDataHygiene::hygieneNaN();
  // 2^63 - 1 stands for a length not yet known. It cannot be 0, as 0 is a length that an empty
  // array fixes.
  EXPECT_EQ(hygiene->length(), 9223372036854775807U);
  EXPECT_EQ(hygiene->length(), MIRLDataHygiene::kUncheckedLength);
  EXPECT_TRUE(hygiene->validIndexSet()->empty());
}

TEST(MIRLDataHygiene, ChecksNarrowThenMismatchEmptiesForGood) {
  const auto hygiene = MIRLDataHygiene::hygieneNaN();
  EXPECT_EQ(hygiene->checkArray(Array{1, kNaN, 3}), hygiene);
  EXPECT_EQ(*hygiene->validIndexSet(), (IndexSet{0, 2}));
  EXPECT_EQ(hygiene->length(), 3U);

  // Position 1 passes this time but was lost in the first check, and position 0 now fails, so only
  // 2 is left.
  hygiene->checkArray(Array{kNaN, 5, 6});
  EXPECT_EQ(*hygiene->validIndexSet(), (IndexSet{2}));

  const auto before = hygiene->validIndexSet();
  hygiene->checkArray(Array{1, 2});
  EXPECT_TRUE(hygiene->validIndexSet()->empty());
  EXPECT_EQ(hygiene->length(), 3U);
  EXPECT_EQ(*before, (IndexSet{2})) << "a set handed out never changes";

  hygiene->checkArray(Array{7, 8, 9});
  EXPECT_TRUE(hygiene->validIndexSet()->empty());
  EXPECT_EQ(hygiene->length(), 3U);
}

TEST(MIRLDataHygiene, InfinitiesPassTheNaNTest) {
  const auto hygiene = MIRLDataHygiene::hygieneNaN()->checkArray(Array{kInf, 1, -kInf});
  EXPECT_EQ(*hygiene->validIndexSet(), (IndexSet{0, 1, 2}));
}

TEST(MIRLDataHygiene, TestIsCalledOnlyForNumbersAndOnlyForStillValidPositions) {
  RecordingTest recording;
  const auto hygiene = MIRLDataHygiene::initWithHygieneTest(recording.test());
  // The date, null and text are dropped without a call. NaN is a number and so reaches the test,
  // which rejects it; that leaves 0, 2 and 5, and only those are asked about in the next check.
  hygiene->checkArray(Array{1, mirl::Date(5.0), 2, mirl::Value::null(), "text", 3.5F, kNaN});
  EXPECT_EQ(*hygiene->validIndexSet(), (IndexSet{0, 2, 5}));
  EXPECT_THAT(*recording.calls, testing::ElementsAre(1.0, 2.0, 3.5, testing::IsNan()));

  recording.calls->clear();
  hygiene->checkArray(Array{10, 11, 12, 13, 14, 15, 16});
  EXPECT_THAT(*recording.calls, testing::ElementsAre(10.0, 12.0, 15.0));

  recording.calls->clear();
  hygiene->checkArray(Array{1, 2});
  EXPECT_TRUE(recording.calls->empty()) << "no call in a check of the wrong length";
}

TEST(MIRLDataHygiene, TestAnsweringTrueFindsTheNumbers) {
  const auto hygiene = MIRLDataHygiene::initWithHygieneTest([](double) { return true; });
  hygiene->checkArray(Array{kNaN, "x", 0, mirl::Date(0.0), std::int64_t{7}});
  EXPECT_EQ(*hygiene->validIndexSet(), (IndexSet{0, 2, 4}));
}

TEST(MIRLDataHygiene, EmptyArrays) {
  // An empty array counts as a first check: it fixes length 0, so the two entries that follow
  // later are a mismatch and not a new first check.
  const auto hygiene = MIRLDataHygiene::hygieneNaN()->checkArray(Array{});
  EXPECT_TRUE(hygiene->validIndexSet()->empty());
  EXPECT_EQ(hygiene->length(), 0U);
  hygiene->checkArray(Array{});
  EXPECT_TRUE(hygiene->validIndexSet()->empty());
  hygiene->checkArray(Array{1, 2});
  EXPECT_TRUE(hygiene->validIndexSet()->empty());
  EXPECT_EQ(hygiene->length(), 0U);
}

TEST(MIRLDataHygiene, DoubleFormChecksLikeTheArrayForm) {
  const std::vector<double> first{1, kNaN, 3};
  const std::vector<double> second{kNaN, 5, 6};
  const auto hygiene = MIRLDataHygiene::hygieneNaN();
  hygiene->checkArray(std::span<const double>(first))->checkArray(std::span<const double>(second));
  EXPECT_EQ(*hygiene->validIndexSet(), (IndexSet{2}));
}

TEST(MIRLDataHygiene, HostMovesBetweenStatesByHand) {
  const auto hygiene = MIRLDataHygiene::hygieneNaN()->checkArray(Array{1, 2});
  hygiene->checkArray(Array{1});
  ASSERT_TRUE(hygiene->validIndexSet()->empty());

  // Marking the object unchecked makes the next check a first one, which ignores the empty set and
  // fixes the new length 3.
  hygiene->setLength(MIRLDataHygiene::kUncheckedLength);
  hygiene->checkArray(Array{kNaN, 1, 2});
  EXPECT_EQ(*hygiene->validIndexSet(), (IndexSet{1, 2}));
  EXPECT_EQ(hygiene->length(), 3U);

  hygiene->setValidIndexSet(IndexSet{0, 2});
  hygiene->checkArray(Array{5, kNaN, 6});
  EXPECT_EQ(*hygiene->validIndexSet(), (IndexSet{0, 2})) << "position 0 is valid again by hand";
}

TEST(MIRLDataHygiene, StoredPositionBeyondTheEndIsARangeFailureThatChangesNothing) {
  const auto hygiene = MIRLDataHygiene::hygieneNaN()->checkArray(Array{1, 2, 3});
  // Position 3 is one past the end of three entries. Position 1 is good, yet the set must come
  // back unchanged, so a partly narrowed set must not be stored.
  hygiene->setValidIndexSet(IndexSet{1, 3});
  EXPECT_THAT(
      [&] {
        hygiene->checkArray(Array{1, 2, 3});
      },
      mirl_test::failsMentioning<mirl::RangeFailure>("valid position 3"));
  EXPECT_EQ(*hygiene->validIndexSet(), (IndexSet{1, 3}));
  EXPECT_EQ(hygiene->length(), 3U);
}

TEST(MIRLDataHygiene, FailingTestLeavesTheStateAsItWas) {
  auto throwing = [](double x) {
    if (x > 10) throw std::runtime_error("too big");
    return true;
  };
  // Runs once on an unchecked object and once on a checked one. The test throws at position 1,
  // after position 0 has passed.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first);
    const auto hygiene = MIRLDataHygiene::initWithHygieneTest(throwing);
    if (!first) hygiene->checkArray(Array{1, 2, 3});
    const auto lengthBefore = hygiene->length();
    const auto setBefore = hygiene->validIndexSet();
    EXPECT_THROW(hygiene->checkArray(Array{1, 20, 3}), std::runtime_error);
    EXPECT_EQ(hygiene->length(), lengthBefore);
    // Compares pointers, so even a new set with equal contents would fail.
    EXPECT_EQ(hygiene->validIndexSet(), setBefore);
  }
}

TEST(MIRLDataHygiene, EmptyTestIsRefused) {
  EXPECT_THAT([] { MIRLDataHygiene::initWithHygieneTest(nullptr); },
              mirl_test::failsMentioning<mirl::InvalidArgument>("the hygiene test is empty"));
}

TEST(MIRLDataHygiene, ReplacingTheGlobalTestAffectsOnlyLaterObjects) {
  const MIRLDataHygiene::Test original = MIRLDataHygiene_notNaN;
  EXPECT_TRUE(original(kInf));
  EXPECT_FALSE(original(kNaN));

  const auto before = MIRLDataHygiene::hygieneNaN();
  // Objects take the global test when they are made. The global is put back right after the second
  // object is made, as later tests in the same process would otherwise see the replacement.
  MIRLDataHygiene_notNaN = [](double x) { return x > 0; };
  const auto after = MIRLDataHygiene::hygieneNaN();
  MIRLDataHygiene_notNaN = original;

  const Array series{-1, kNaN, 2};
  EXPECT_EQ(*before->checkArray(series)->validIndexSet(), (IndexSet{0, 2}));
  EXPECT_EQ(*after->checkArray(series)->validIndexSet(), (IndexSet{2}));
  EXPECT_FALSE(before->predicate()(kNaN));
  EXPECT_FALSE(after->predicate()(-1));
}

// A reader on another thread sees each valid set whole: the one before a check or the one after.
TEST(MIRLDataHygiene, ReadersSeeWholeSetsWhileChecksReplaceThem) {
  const auto hygiene = MIRLDataHygiene::hygieneNaN();
  const IndexSet all = IndexSet::range(0, 1000);
  // With the length known, the checks narrow the set given by hand instead of starting afresh.
  hygiene->setLength(1000);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const auto set = hygiene->validIndexSet();
      // The whole states are empty (at the start and after the mismatch), the 1000 positions put
      // in by hand, and the first half. Anything else would mean a set seen while being changed.
      const bool whole = set->empty() || *set == all || *set == IndexSet::range(0, 500);
      ASSERT_TRUE(whole) << set->count();
    }
  });
  Array halfValid(1000, 1.0);
  for (std::size_t i = 500; i < halfValid.size(); ++i) halfValid[i] = kNaN;
  for (int round = 0; round < 200; ++round) {
    hygiene->setValidIndexSet(all);
    hygiene->checkArray(halfValid);
    hygiene->checkArray(Array{1});
  }
  // Must come before the join, as the reader loops until it sees the flag.
  done.store(true);
  reader.join();
  EXPECT_TRUE(hygiene->validIndexSet()->empty());
}

}  // namespace
