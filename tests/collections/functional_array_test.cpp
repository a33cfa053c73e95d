/*
 * Pins down the array operations of MIRLFunctional: slicing, mapping, folding, building
 * dictionaries and testing predicates. Most tests pass in a lambda that records what it is handed,
 * then compare both the answer and the recorded calls, so visiting order, positions and early
 * exits are fixed along with the values. The fixture supplies a four-element array, a call log and
 * a list of the operations that share the rules for absent results and thrown failures. A test
 * that records into the fixture's log in several rounds has to clear it before each round.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "mirl/collections/functional.hpp"
#include "mirl/core/failure.hpp"
#include "support/matchers.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Dictionary;
using mirl::IndexSet;
using mirl::Value;
using testing::ElementsAre;
using testing::IsNan;
using testing::Pair;

using Calls = std::vector<std::pair<Value, std::uint64_t>>;
// Used where start plus length would wrap in 64 bits, and as a position no test array reaches.
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

using mirl_test::failsMentioning;

// GoogleTest builds a new fixture object for each test, so calls_ starts empty and nothing
// recorded in one test reaches the next.
class MIRLFunctionalArray : public testing::Test {
 protected:
  // The operations that take a Mapper, each run over all elements of its array.
  struct MapperOperation {
    const char* name;
    // Returns void because the loops over these entries look only at failures and recorded calls,
    // not at the differing result types.
    std::function<void(const Array&, MIRLFunctional::Mapper)> run;
  };
  // Each entry is held to the same two rules: an absent result fails, and a failure thrown by the
  // function comes out as thrown. An entry must visit its array from position 0 upward, since the
  // recorded calls are compared with one fixed log.
  static std::vector<MapperOperation> mapperOperations() {
    return {
        {"map", [](const Array& a, MIRLFunctional::Mapper f) { MIRLFunctional::map(a, f); }},
        {"mapAtIndicesWithBlock",
         [](const Array& a, MIRLFunctional::Mapper f) {
           MIRLFunctional::mapAtIndicesWithBlock(a, IndexSet::range(0, a.size()), f);
         }},
        {"dictionaryOfResultsFromBlock",
         [](const Array& a, MIRLFunctional::Mapper f) {
           MIRLFunctional::dictionaryOfResultsFromBlock(a, f);
         }},
    };
  }

  // Records each call and answers the element's text doubled.
  auto doubling() {
    // Captures the fixture by pointer, so copies of this lambda made on the way into an operation
    // still record into the same calls_.
    return [this](const Value& element, std::uint64_t position) -> std::optional<Value> {
      calls_.emplace_back(element, position);
      return Value(element.text() + element.text());
    };
  }

  // Four elements, so 3 is the last position and 4 the first one past the end.
  const Array letters_{"a", "b", "c", "d"};
  Calls calls_;
};

TEST_F(MIRLFunctionalArray, SliceAnswersTheElementsOfTheRange) {
  // A length of 0 gives an empty array at any start, even at the end (4) or far beyond it
  // (kLargest), so the start alone is no reason to fail.
  const struct {
    std::uint64_t from;
    std::uint64_t length;
    Array expected;
  } cases[] = {
      {1, 2, {"b", "c"}}, {0, 4, letters_}, {3, 1, {"d"}},
      {0, 0, {}},         {4, 0, {}},       {kLargest, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " length " << c.length);
    EXPECT_EQ(MIRLFunctional::objectsInRangeFromIndexWithLength(letters_, c.from, c.length),
              c.expected);
  }
}

TEST_F(MIRLFunctionalArray, SliceReachingPastTheEndRaisesRangeFailure) {
  // The last two cases guard the bounds check against wrapping: 1 + kLargest wraps to 0 and
  // kLargest + 2 wraps to 1, both of which would pass a plain "from + length <= 4".
  const struct {
    std::uint64_t from;
    std::uint64_t length;
  } cases[] = {{3, 2}, {4, 1}, {5, 1}, {1, kLargest}, {kLargest, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " length " << c.length);
    // The failure has to name both numbers as they were handed in, for example "from 3 of length
    // 2".
    EXPECT_THAT(
        [&] { MIRLFunctional::objectsInRangeFromIndexWithLength(letters_, c.from, c.length); },
        failsMentioning<mirl::RangeFailure>("from " + std::to_string(c.from) + " of length " +
                                            std::to_string(c.length)));
  }
}

TEST_F(MIRLFunctionalArray, SliceSharesContainersWithItsSource) {
  const Value inner = Array{1, 2};
  const Array slice = MIRLFunctional::objectsInRangeFromIndexWithLength({"x", inner}, 1, 1);
  ASSERT_EQ(slice.size(), 1U);
  // Comparing pointers is what proves sharing; comparing the values would also succeed for an
  // equal copy of the inner array.
  EXPECT_EQ(slice[0].arrayPointer(), inner.arrayPointer());
}

TEST_F(MIRLFunctionalArray, MapHandsEachElementAndPositionInOrder) {
  EXPECT_EQ(MIRLFunctional::map(letters_, doubling()), (Array{"aa", "bb", "cc", "dd"}));
  EXPECT_EQ(calls_, (Calls{{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}));
}

// The function receives positions of the whole array, not ranks within the chosen set: {1, 3}
// hands on 1 and 3, not 0 and 1. The set {3, 0, 2} is written out of order to show that the visit
// still runs upward as 0, 2, 3 and that the results follow that order.
TEST_F(MIRLFunctionalArray, MapAtIndicesHandsPositionsInTheWholeArray) {
  const struct {
    IndexSet positions;
    Array expected;
    Calls calls;
  } cases[] = {
      {{1, 3}, {"bb", "dd"}, {{"b", 1}, {"d", 3}}},
      {{3, 0, 2}, {"aa", "cc", "dd"}, {{"a", 0}, {"c", 2}, {"d", 3}}},
  };
  for (const auto& c : cases) {
    calls_.clear();
    EXPECT_EQ(MIRLFunctional::mapAtIndicesWithBlock(letters_, c.positions, doubling()), c.expected);
    EXPECT_EQ(calls_, c.calls);
  }
}

TEST_F(MIRLFunctionalArray, MapAtIndicesChecksTheLastPositionBeforeAnyCall) {
  // Both sets begin with a valid position. Were each position checked only when reached, the
  // function would run for that one before the failure, and the empty log below would no longer
  // hold.
  for (const IndexSet& positions : {IndexSet{0, 4}, IndexSet{1, kLargest}}) {
    // Dereferenced without a test, which relies on both sets being non-empty.
    const std::string last = std::to_string(*positions.last());
    SCOPED_TRACE(last);
    EXPECT_THAT([&] { MIRLFunctional::mapAtIndicesWithBlock(letters_, positions, doubling()); },
                failsMentioning<mirl::RangeFailure>("position " + last));
    EXPECT_THAT(calls_, testing::IsEmpty());
  }
}

TEST_F(MIRLFunctionalArray, AbsentResultRaisesInvalidArgumentAndStopsTheTraversal) {
  const Array elements{"a", "b", "c"};
  for (const MapperOperation& operation : mapperOperations()) {
    SCOPED_TRACE(operation.name);
    calls_.clear();
    // Records before deciding, so the log includes the call that answers absent.
    auto absentAtOne = [this](const Value& element,
                              std::uint64_t position) -> std::optional<Value> {
      calls_.emplace_back(element, position);
      if (position == 1) return std::nullopt;
      return element;
    };
    EXPECT_THAT([&] { operation.run(elements, absentAtOne); },
                failsMentioning<mirl::InvalidArgument>("position 1"));
    // "c" is missing from the log because the traversal ends at the absent result for position 1.
    EXPECT_EQ(calls_, (Calls{{"a", 0}, {"b", 1}}));
  }
}

TEST_F(MIRLFunctionalArray, FailuresOfTheFunctionPassThroughUnchanged) {
  auto failing = [](const Value&, std::uint64_t) -> std::optional<Value> {
    throw mirl::RangeFailure("raised by the function");
  };
  for (const MapperOperation& operation : mapperOperations()) {
    SCOPED_TRACE(operation.name);
    // The reason is matched as a whole, so wrapping the failure or adding a position to its text
    // would break this.
    EXPECT_THAT([&] { operation.run(letters_, failing); },
                testing::Throws<mirl::RangeFailure>(
                    testing::Property(&mirl::Failure::reason, "raised by the function")));
  }
  // A predicate has a different signature from a Mapper and cannot join the list above, so it is
  // checked on its own, with another failure type.
  EXPECT_THAT(
      [&] {
        MIRLFunctional::anyPassPredicate(letters_, [](const Value&, std::uint64_t, bool&) -> bool {
          throw mirl::InvalidArgument("raised by the predicate");
        });
      },
      testing::Throws<mirl::InvalidArgument>(
          testing::Property(&mirl::Failure::reason, "raised by the predicate")));
}

TEST_F(MIRLFunctionalArray, EmptyInputsNeverCallTheFunction) {
  const Array none;
  auto mapper = [](const Value&, std::uint64_t) -> std::optional<Value> {
    // ADD_FAILURE marks the test as failed but lets it run on, which is why each of these
    // functions still has to return a value.
    ADD_FAILURE() << "mapper called";
    return Value();
  };
  auto doubleMapper = [](double, std::uint64_t) {
    ADD_FAILURE() << "double mapper called";
    return 0.0;
  };
  auto reducer = [](const Value&, const std::optional<Value>&,
                    std::uint64_t) -> std::optional<Value> {
    ADD_FAILURE() << "reducer called";
    return Value();
  };
  auto doubleReducer = [](double, double, std::uint64_t) {
    ADD_FAILURE() << "double reducer called";
    return 0.0;
  };
  auto predicate = [](const Value&, std::uint64_t, bool&) {
    ADD_FAILURE() << "predicate called";
    return true;
  };

  EXPECT_THAT(MIRLFunctional::map(none, mapper), testing::IsEmpty());
  // Here the array has elements and only the set of positions is empty; that alone must be enough
  // to prevent any call.
  EXPECT_THAT(MIRLFunctional::mapAtIndicesWithBlock(letters_, IndexSet(), mapper),
              testing::IsEmpty());
  EXPECT_THAT(MIRLFunctional::mapDouble(none, doubleMapper), testing::IsEmpty());
  // With nothing to fold, the initial value comes back as it is, including when it is absent.
  EXPECT_EQ(MIRLFunctional::reduceWithInitialValue(none, reducer, Value(7)), Value(7));
  EXPECT_EQ(MIRLFunctional::reduceWithInitialValue(none, reducer, std::nullopt), std::nullopt);
  EXPECT_EQ(MIRLFunctional::reduceDoubleWithInitialValue(none, doubleReducer, 0.5), 0.5);
  EXPECT_TRUE(MIRLFunctional::dictionaryOfResultsFromBlock(none, mapper).empty());
  // Over no elements "any" is false and "none" is true, although this predicate would answer true
  // if it were asked.
  EXPECT_FALSE(MIRLFunctional::anyPassPredicate(none, predicate));
  EXPECT_TRUE(MIRLFunctional::nonePassPredicate(none, predicate));
}

TEST_F(MIRLFunctionalArray, MapDoubleReadsElementsAsDoublesAndAnswersDoubles) {
  // One element of each sort: integer, float, double, text and null. The last two have no numeric
  // reading and reach the function as NaN.
  const Array mixed{5, 0.5F, 2.25, "x", Value::null()};
  std::vector<std::pair<double, std::uint64_t>> received;
  const Array results = MIRLFunctional::mapDouble(mixed, [&](double x, std::uint64_t position) {
    received.emplace_back(x, position);
    return x * 2;
  });
  // NaN compares unequal even to itself, so those places need IsNan instead of a plain value.
  EXPECT_THAT(received, ElementsAre(Pair(5.0, 0U), Pair(0.5, 1U), Pair(2.25, 2U), Pair(IsNan(), 3U),
                                    Pair(IsNan(), 4U)));
  ASSERT_EQ(results.size(), mixed.size());
  for (const Value& result : results) {
    ASSERT_TRUE(result.isNumber());
    // The kind is checked apart from the value, because numbers of different kinds can count as
    // equal, as 1 and 1.0 do as dictionary keys.
    EXPECT_TRUE(result.number().isDouble());
  }
  EXPECT_EQ(results[0], Value(10.0));
  EXPECT_EQ(results[1], Value(1.0));
  EXPECT_EQ(results[2], Value(4.5));
  EXPECT_TRUE(std::isnan(results[3].doubleValue()));
}

TEST_F(MIRLFunctionalArray, ReduceFoldsFromLeftToRight) {
  std::vector<std::tuple<Value, std::optional<Value>, std::uint64_t>> received;
  const auto larger = [&](const Value& element, const std::optional<Value>& running,
                          std::uint64_t position) -> std::optional<Value> {
    received.emplace_back(element, running, position);
    // running can be dereferenced because the fold starts from Value(0) and this function answers
    // a value each time. The running values are 0, 1 and 2, and the last answer, 3, is the result.
    return element.doubleValue() > running->doubleValue() ? element : *running;
  };
  EXPECT_EQ(MIRLFunctional::reduceWithInitialValue(Array{1, 2, 3}, larger, Value(0)), Value(3));
  EXPECT_EQ(received, (decltype(received){{1, Value(0), 0}, {2, Value(1), 1}, {3, Value(2), 2}}));
}

// In a fold an absent answer is an ordinary running value, not a failure as it is for a Mapper.
// Position 0 turns 5 into absent, position 1 receives absent and answers 2, and position 2
// receives 2 and answers absent, which is the final result.
TEST_F(MIRLFunctionalArray, ReduceHandsAbsentRunningValuesOn) {
  std::vector<std::optional<Value>> runnings;
  const auto absentAtEvenPositions = [&](const Value& element, const std::optional<Value>& running,
                                         std::uint64_t position) -> std::optional<Value> {
    runnings.push_back(running);
    if (position % 2 == 0) return std::nullopt;
    return element;
  };
  EXPECT_EQ(MIRLFunctional::reduceWithInitialValue(Array{1, 2, 3}, absentAtEvenPositions, Value(5)),
            std::nullopt);
  EXPECT_EQ(runnings, (std::vector<std::optional<Value>>{Value(5), std::nullopt, Value(2)}));
}

TEST_F(MIRLFunctionalArray, ReduceDoubleFoldsElementsReadAsDoubles) {
  std::vector<std::tuple<double, double, std::uint64_t>> received;
  const auto add = [&](double element, double running, std::uint64_t position) {
    received.emplace_back(element, running, position);
    return running + element;
  };
  // The running values go 0.5, 1.5, 3.5 and end at 6.5. All are exact in binary, so plain equality
  // works.
  EXPECT_EQ(MIRLFunctional::reduceDoubleWithInitialValue(Array{1, 2.0F, 3.0}, add, 0.5), 6.5);
  EXPECT_EQ(received, (decltype(received){{1.0, 0.5, 0}, {2.0, 1.5, 1}, {3.0, 3.5, 2}}));
}

TEST_F(MIRLFunctionalArray, DictionaryOfResultsKeysEachElementWithItsResult) {
  // Answering the position as the value reveals which occurrence of a repeated key supplied the
  // stored result.
  const auto position = [](const Value&, std::uint64_t at) -> std::optional<Value> {
    return Value(at);
  };
  const Dictionary distinct = MIRLFunctional::dictionaryOfResultsFromBlock({"a", "b"}, position);
  EXPECT_EQ(distinct, (Dictionary{{"a", 0}, {"b", 1}}));

  // 1 and 1.0 are one key, as are the two "a".
  const Dictionary repeated =
      MIRLFunctional::dictionaryOfResultsFromBlock({"a", 1, "b", "a", 1.0}, position);
  // A repeated key keeps its first place but takes its last result: "a" occurs at 0 and 3 and
  // holds 3, while 1 occurs at 1 and again as 1.0 at 4 and holds 4.
  EXPECT_EQ(repeated.keys(), (Array{"a", 1, "b"}));
  EXPECT_EQ(repeated.values(), (Array{3, 4, 2}));
}

TEST_F(MIRLFunctionalArray, PredicatesEndAtThePassingElementOrAtTheStopFlag) {
  struct Step {
    bool passes;
    bool stops;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool anyPasses;
    // How many elements the predicate sees before the traversal ends, counting the one that ends
    // it.
    std::uint64_t visited;
  } cases[] = {
      {"none passes", {{false, false}, {false, false}, {false, false}}, false, 3},
      {"second passes", {{false, false}, {true, false}, {true, false}}, true, 2},
      {"stop without passing hides a later pass", {{false, true}, {true, false}}, false, 1},
      {"passing and stopping counts as passing", {{true, true}, {false, false}}, true, 1},
      {"stop at the last element", {{false, false}, {false, true}}, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The elements are all alike because the predicate picks its step by position.
    const Array elements(c.steps.size(), Value("e"));
    std::vector<std::uint64_t> positions;
    const auto predicate = [&](const Value&, std::uint64_t position, bool& stop) {
      EXPECT_FALSE(stop);
      positions.push_back(position);
      // Set before returning, so one call can both pass and stop; the pass then still counts.
      stop = c.steps[position].stops;
      return c.steps[position].passes;
    };
    // The expected positions are 0 up to visited - 1, so visited 2 gives {0, 1}.
    std::vector<std::uint64_t> expected(c.visited);
    std::iota(expected.begin(), expected.end(), 0U);

    EXPECT_EQ(MIRLFunctional::anyPassPredicate(elements, predicate), c.anyPasses);
    EXPECT_EQ(positions, expected);
    positions.clear();
    // nonePassPredicate must be the exact opposite after the same visits. Where a stop hides a
    // later pass, it therefore answers true.
    EXPECT_EQ(MIRLFunctional::nonePassPredicate(elements, predicate), !c.anyPasses);
    EXPECT_EQ(positions, expected);
  }
}

}  // namespace
