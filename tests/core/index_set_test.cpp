/*
 * Builds sets of 64-bit positions one by one, from lists and by range, then compares the runs they
 * expose with the runs expected. Runs have inclusive ends, and comparing them shows both which
 * positions are held and whether neighbours were merged. A long mixed sequence is also checked
 * against std::set, and other tests cover lookup, iteration, equality and the top of the 64-bit
 * range. Where an addition is refused, the set is compared with its earlier contents.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/core/index_set.hpp"
#include "support/printers.hpp"

namespace {

using mirl::IndexSet;
using Runs = std::vector<IndexSet::Run>;

// Serves as the largest position and also as the largest count, so a range of this count starting
// at 0 ends one short of it, at kMax - 1.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

static_assert(std::forward_iterator<IndexSet::const_iterator>);

// Copies the runs as they stand, without merging, so two touching runs left apart would fail a
// comparison.
Runs runsOf(const IndexSet& set) { return Runs(set.runs().begin(), set.runs().end()); }

// Lists every position one by one, so it suits only sets with few positions, however large those
// are.
std::vector<std::uint64_t> positionsOf(const IndexSet& set) {
  return std::vector<std::uint64_t>(set.begin(), set.end());
}

}  // namespace

namespace mirl {
// Lets failures show runs as [first, last].
void PrintTo(const IndexSet::Run& run, std::ostream* out) {
  *out << "[" << run.first << ", " << run.last << "]";
}
}  // namespace mirl

namespace {

TEST(IndexSet, AddsPositionsInAnyOrderIntoRuns) {
  struct Case {
    const char* label;
    std::vector<std::uint64_t> added;
    Runs runs;
  };
  // The same positions must give the same runs in whatever order they come. In the last case kMax
  // + 1 would wrap to 0, so 0 must stay a run of its own and not be joined to kMax.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"ascending", {0, 1, 2, 5}, {{0, 2}, {5, 5}}},
      {"descending", {5, 2, 1, 0}, {{0, 2}, {5, 5}}},
      {"shuffled", {2, 5, 0, 1}, {{0, 2}, {5, 5}}},
      {"repeats", {3, 3, 4, 3, 4}, {{3, 4}}},
      {"gap filled joins both neighbours", {0, 1, 3, 4, 2}, {{0, 4}}},
      {"extends a run downwards", {7, 6, 5}, {{5, 7}}},
      {"new first run", {10, 11, 2}, {{2, 2}, {10, 11}}},
      {"between runs without touching", {0, 10, 5}, {{0, 0}, {5, 5}, {10, 10}}},
      {"joins the upper run only", {0, 10, 9}, {{0, 0}, {9, 10}}},
      {"joins the lower run only", {0, 10, 1}, {{0, 1}, {10, 10}}},
      {"the largest positions", {kMax, kMax - 1, 0}, {{0, 0}, {kMax - 1, kMax}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IndexSet set;
    for (std::uint64_t position : c.added) set.add(position);
    EXPECT_EQ(runsOf(set), c.runs);
    // The count must equal the run lengths added up: [0, 2] and [5, 5] give 3 + 1 = 4. Adding a
    // position twice must not raise it, so 3, 3, 4, 3, 4 counts 2.
    std::uint64_t expectedCount = 0;
    for (const IndexSet::Run& run : c.runs) expectedCount += run.count();
    EXPECT_EQ(set.count(), expectedCount);
    EXPECT_EQ(set.empty(), c.runs.empty());
  }
  EXPECT_EQ(runsOf(IndexSet{5, 0, 2, 1, 2}), (Runs{{0, 2}, {5, 5}}));
  EXPECT_EQ(IndexSet({5, 0, 2, 1, 2}).count(), 4u);
}

TEST(IndexSet, AddRangeMergesAdjacentAndOverlappingRuns) {
  struct Case {
    const char* label;
    std::vector<std::uint64_t> initial;
    std::uint64_t first;
    std::uint64_t count;
    Runs runs;
  };
  // Cases give a first position and a count, so 2 and 6 add 2 to 7. That fills the gaps at 2 and 5
  // and leaves [0, 7], while 10 stays apart because 8 and 9 are missing. In the last case first +
  // count wraps to 0, although the last position, kMax, is valid.
  const Case cases[] = {
      {"into an empty set", {}, 3, 4, {{3, 6}}},
      {"nothing to add", {1}, 3, 0, {{1, 1}}},
      {"right after a run", {0, 1, 2}, 3, 2, {{0, 4}}},
      {"right before a run", {5, 6}, 3, 2, {{3, 6}}},
      {"one short of a run", {5, 6}, 2, 2, {{2, 3}, {5, 6}}},
      {"inside a run", {0, 1, 2, 3, 4}, 1, 2, {{0, 4}}},
      {"over several runs and gaps", {0, 1, 3, 4, 6, 7, 10}, 2, 6, {{0, 7}, {10, 10}}},
      {"bridging two runs exactly", {0, 1, 4, 5}, 2, 2, {{0, 5}}},
      {"covering every run", {3, 5, 7}, 0, 20, {{0, 19}}},
      {"overlapping the first run's end", {2, 3, 4, 9}, 4, 3, {{2, 6}, {9, 9}}},
      {"overlapping the last run's start", {0, 8, 9}, 6, 3, {{0, 0}, {6, 9}}},
      {"before everything", {10, 20}, 0, 5, {{0, 4}, {10, 10}, {20, 20}}},
      {"after everything", {10, 20}, 30, 5, {{10, 10}, {20, 20}, {30, 34}}},
      {"up to the largest position", {0}, kMax - 2, 3, {{0, 0}, {kMax - 2, kMax}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IndexSet set;
    for (std::uint64_t position : c.initial) set.add(position);
    set.addRange(c.first, c.count);
    EXPECT_EQ(runsOf(set), c.runs);
    // Overlapped positions count once: adding 4 to 6 to {2, 3, 4, 9} gives 5 + 1 = 6, not 4 + 3.
    std::uint64_t expectedCount = 0;
    for (const IndexSet::Run& run : c.runs) expectedCount += run.count();
    EXPECT_EQ(set.count(), expectedCount);
  }
}

// Many additions of single positions and ranges, checked against a plain set of positions.
TEST(IndexSet, AgreesWithASetOfPositions) {
  IndexSet set;
  std::set<std::uint64_t> model;
  std::uint64_t state = 12345;
  // A linear congruential generator with a fixed start, so a failing step can be repeated.
  // Unsigned overflow is part of the recurrence, and the shift drops the low bits, which vary
  // least.
  const auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % bound;
  };
  for (int step = 0; step < 400; ++step) {
    const std::uint64_t first = next(300);
    // Every third step adds a range of 0 to 5 positions, so empty ranges occur too.
    if (step % 3 == 0) {
      const std::uint64_t count = next(6);
      set.addRange(first, count);
      for (std::uint64_t p = first; p < first + count; ++p) model.insert(p);
    } else {
      set.add(first);
      model.insert(first);
    }
    // Stops at the first step where the counts part, since later steps would only repeat the
    // disagreement.
    ASSERT_EQ(set.count(), model.size()) << "step " << step;
  }
  EXPECT_EQ(positionsOf(set), std::vector<std::uint64_t>(model.begin(), model.end()));
  // The highest position that can be added is 299 + 4 = 303, so this also probes beyond the end.
  for (std::uint64_t p = 0; p < 310; ++p) EXPECT_EQ(set.contains(p), model.contains(p)) << p;
  const auto runs = set.runs();
  for (std::size_t i = 1; i < runs.size(); ++i) {
    // Strictly less means at least one position is missing between neighbouring runs; equality
    // would mean two runs that should have been merged.
    EXPECT_LT(runs[i - 1].last + 1, runs[i].first) << "runs " << i - 1 << " and " << i;
  }
  EXPECT_EQ(set.first(), *model.begin());
  EXPECT_EQ(set.last(), *model.rbegin());
}

TEST(IndexSet, ContainsFirstAndLast) {
  const IndexSet set{2, 3, 4, 9, 20, 21};
  for (std::uint64_t p : {2u, 3u, 4u, 9u, 20u, 21u}) EXPECT_TRUE(set.contains(p)) << p;
  // Probes the positions just outside each run, where an error of one in a run's end would show.
  for (std::uint64_t p : {0u, 1u, 5u, 8u, 10u, 19u, 22u}) EXPECT_FALSE(set.contains(p)) << p;
  EXPECT_FALSE(set.contains(kMax));
  EXPECT_EQ(set.first(), 2u);
  EXPECT_EQ(set.last(), 21u);

  const IndexSet empty;
  // An empty set gives no value instead of 0, because 0 is a valid position.
  EXPECT_FALSE(empty.first().has_value());
  EXPECT_FALSE(empty.last().has_value());
  EXPECT_FALSE(empty.contains(0));
  EXPECT_EQ(empty.count(), 0u);

  // The largest position is an ordinary member, so it can't double as a marker for "none".
  const IndexSet top{kMax};
  EXPECT_TRUE(top.contains(kMax));
  EXPECT_EQ(top.first(), kMax);
  EXPECT_EQ(top.last(), kMax);
}

TEST(IndexSet, IteratesPositionsInAscendingOrder) {
  const IndexSet set{9, 0, 1, 2, 5, 10};
  EXPECT_EQ(positionsOf(set), (std::vector<std::uint64_t>{0, 1, 2, 5, 9, 10}));
  std::vector<std::uint64_t> viaRangeFor;
  for (std::uint64_t p : set) viaRangeFor.push_back(p);
  EXPECT_EQ(viaRangeFor, positionsOf(set));

  auto it = set.begin();
  // Post-increment must yield the position from before the step.
  EXPECT_EQ(*it++, 0u);
  EXPECT_EQ(*it, 1u);
  EXPECT_EQ(std::distance(set.begin(), set.end()), 6);

  const IndexSet empty;
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_TRUE(positionsOf(empty).empty());

  // The last position of all ends the iteration without wrapping round.
  EXPECT_EQ(positionsOf(IndexSet{kMax - 1, kMax, 3}),
            (std::vector<std::uint64_t>{3, kMax - 1, kMax}));
}

TEST(IndexSet, RangeHoldsCountPositionsUpToTheLargest) {
  EXPECT_EQ(runsOf(IndexSet::range(3, 4)), (Runs{{3, 6}}));
  EXPECT_TRUE(IndexSet::range(3, 0).empty());
  // A count of zero is accepted even at kMax, as no last position has to be worked out.
  EXPECT_TRUE(IndexSet::range(kMax, 0).empty());
  EXPECT_EQ(runsOf(IndexSet::range(kMax, 1)), (Runs{{kMax, kMax}}));
  // The last position is 1 + (kMax - 1) = kMax, so this just fits.
  EXPECT_EQ(runsOf(IndexSet::range(1, kMax)), (Runs{{1, kMax}}));
  EXPECT_EQ(IndexSet::range(1, kMax).count(), kMax);
  EXPECT_EQ(runsOf(IndexSet::range(0, kMax)), (Runs{{0, kMax - 1}}));
  EXPECT_EQ(IndexSet::range(0, 3), (IndexSet{0, 1, 2}));
}

TEST(IndexSet, RangesPastTheLargestPositionRaiseRangeFailure) {
  struct Case {
    std::uint64_t first;
    std::uint64_t count;
  };
  // Each range would end past kMax. From kMax - 9 a count of 10 just fits, so 11 is one too many.
  const Case cases[] = {{kMax, 2}, {2, kMax}, {kMax, kMax}, {kMax - 9, 11}, {1u << 20, kMax}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " + " << c.count);
    EXPECT_THROW(IndexSet::range(c.first, c.count), mirl::RangeFailure);
    IndexSet set{4, 5};
    // The range must be refused before any run is touched, as the comparison below shows.
    EXPECT_THROW(set.addRange(c.first, c.count), mirl::RangeFailure);
    EXPECT_EQ(set, (IndexSet{4, 5}));  // nothing changed
    EXPECT_EQ(set.count(), 2u);
  }
}

// A set of every position would count 2^64, one more than a count can hold.
TEST(IndexSet, FillingEveryPositionRaisesRangeFailure) {
  struct Case {
    const char* label = nullptr;
    IndexSet initial;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
  };
  // Each range is valid by itself; only its union with the initial set would hold every position.
  // The last case overlaps both runs, so the refusal must depend on the merged result.
  const Case cases[] = {
      {"adding the last position", IndexSet::range(0, kMax), kMax, 1},
      {"adding the first position", IndexSet::range(1, kMax), 0, 1},
      {"a range up to the last position", IndexSet{kMax}, 0, kMax},
      {"a range bridging both ends", IndexSet{0, kMax}, 1, kMax - 1},
      {"a range overlapping both runs", IndexSet{0, 1, kMax - 1, kMax}, 1, kMax - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IndexSet set = c.initial;
    // A single position is tried through both calls on the same set, so a refused add must leave
    // it intact for addRange.
    if (c.count == 1) {
      EXPECT_THROW(set.add(c.first), mirl::RangeFailure);
    }
    EXPECT_THROW(set.addRange(c.first, c.count), mirl::RangeFailure);
    EXPECT_EQ(set, c.initial);  // nothing changed
    EXPECT_EQ(set.count(), c.initial.count());
  }
  // Holds 0 to kMax - 2; adding kMax leaves only kMax - 1 out, which gives the largest count
  // allowed.
  IndexSet almost = IndexSet::range(0, kMax - 1);
  almost.add(kMax);
  EXPECT_EQ(runsOf(almost), (Runs{{0, kMax - 2}, {kMax, kMax}}));
  EXPECT_EQ(almost.count(), kMax);
}

TEST(IndexSet, EqualityIsByPositions) {
  IndexSet added;
  for (std::uint64_t p : {7u, 3u, 4u, 5u, 6u, 10u}) added.add(p);
  // Grows as [3, 5], then [10, 10], then 5 to 7 overlaps at 5 to give [3, 7].
  IndexSet ranged = IndexSet::range(3, 3);
  ranged.addRange(10, 1);
  ranged.addRange(5, 3);
  EXPECT_EQ(added, ranged);
  EXPECT_EQ(added, (IndexSet{3, 4, 5, 6, 7, 10}));
  EXPECT_NE(added, (IndexSet{3, 4, 5, 6, 7}));
  // Same count and same first run, so only the last position tells them apart.
  EXPECT_NE(added, (IndexSet{3, 4, 5, 6, 7, 11}));
  EXPECT_NE(added, IndexSet{});
  // An empty range keeps no trace of where it started.
  EXPECT_EQ(IndexSet{}, IndexSet::range(9, 0));
}

}  // namespace
