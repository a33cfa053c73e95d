/*
 * Pins down the dictionary operations of MIRLFunctional: mapping values, mapping keys, folding
 * entries and merging two dictionaries. The functions passed in log their arguments, which shows
 * that entries are visited in listing order and that a failure ends the visit. Results are mostly
 * compared through keys() and values() separately, because that fixes the place of each entry as
 * well as its content. Functions that map values or fold receive key and value, while those that
 * map keys receive the key and its position.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mirl/collections/functional.hpp"
#include "mirl/core/failure.hpp"
#include "support/matchers.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Dictionary;
using mirl::Value;

using EntryCalls = std::vector<std::pair<Value, Value>>;
using KeyCalls = std::vector<std::pair<Value, std::uint64_t>>;

using mirl_test::failsMentioning;

class MIRLFunctionalDictionary : public testing::Test {
 protected:
  // Shared by most tests and const, so an operation has to build its answer in a new dictionary.
  const Dictionary abc_{{"a", 1}, {"b", 2}, {"c", 3}};
};

TEST_F(MIRLFunctionalDictionary, MapKeepsKeysAndPlacesAndCallsInListingOrder) {
  EntryCalls calls;
  const Dictionary tenfold =
      MIRLFunctional::map(abc_, [&](const Value& key, const Value& value) -> std::optional<Value> {
        calls.emplace_back(key, value);
        // Only the value is answered; the key and its place are taken over from the source entry.
        return Value(value.number().int64Value() * 10);
      });
  EXPECT_EQ(calls, (EntryCalls{{"a", 1}, {"b", 2}, {"c", 3}}));
  EXPECT_EQ(tenfold.keys(), (Array{"a", "b", "c"}));
  EXPECT_EQ(tenfold.values(), (Array{10, 20, 30}));
}

TEST_F(MIRLFunctionalDictionary, MapAbsentResultRaisesInvalidArgumentAndStops) {
  EntryCalls calls;
  // This function is handed no position, yet the failure has to name one: "b" is the second entry
  // listed, hence "position 1".
  EXPECT_THAT(
      [&] {
        MIRLFunctional::map(abc_,
                            [&](const Value& key, const Value& value) -> std::optional<Value> {
                              calls.emplace_back(key, value);
                              if (key == Value("b")) return std::nullopt;
                              return value;
                            });
      },
      failsMentioning<mirl::InvalidArgument>("position 1"));
  // The log ends at "b", so the entry for "c" is not visited after the absent result.
  EXPECT_EQ(calls, (EntryCalls{{"a", 1}, {"b", 2}}));
}

TEST_F(MIRLFunctionalDictionary, FailuresOfTheFunctionPassThroughUnchanged) {
  // One matcher serves all three operations. It compares the whole reason, so text added on the
  // way out would break it.
  const auto raisedByTheFunction = testing::Throws<mirl::RangeFailure>(
      testing::Property(&mirl::Failure::reason, "raised by the function"));
  EXPECT_THAT(
      [&] {
        MIRLFunctional::map(abc_, [](const Value&, const Value&) -> std::optional<Value> {
          throw mirl::RangeFailure("raised by the function");
        });
      },
      raisedByTheFunction);
  EXPECT_THAT(
      [&] {
        MIRLFunctional::keyMap(abc_, [](const Value&, std::uint64_t) -> std::optional<Value> {
          throw mirl::RangeFailure("raised by the function");
        });
      },
      raisedByTheFunction);
  EXPECT_THAT(
      [&] {
        // The initial value plays no part here, since the function throws at the first entry.
        MIRLFunctional::reduceWithInitialValue(
            abc_,
            [](const Value&, const Value&, const std::optional<Value>&) -> std::optional<Value> {
              throw mirl::RangeFailure("raised by the function");
            },
            std::nullopt);
      },
      raisedByTheFunction);
}

TEST_F(MIRLFunctionalDictionary, EmptyDictionariesNeverCallTheFunction) {
  const Dictionary none;
  auto entryMapper = [](const Value&, const Value&) -> std::optional<Value> {
    // Records a failure without ending the test, so a value still has to be returned afterwards.
    ADD_FAILURE() << "entry mapper called";
    return Value();
  };
  auto keyMapper = [](const Value&, std::uint64_t) -> std::optional<Value> {
    ADD_FAILURE() << "key mapper called";
    return Value();
  };
  auto reducer = [](const Value&, const Value&,
                    const std::optional<Value>&) -> std::optional<Value> {
    ADD_FAILURE() << "reducer called";
    return Value();
  };
  EXPECT_TRUE(MIRLFunctional::map(none, entryMapper).empty());
  EXPECT_TRUE(MIRLFunctional::keyMap(none, keyMapper).empty());
  // The initial value is answered untouched when there are no entries, whether it is present or
  // absent.
  EXPECT_EQ(MIRLFunctional::reduceWithInitialValue(none, reducer, Value("start")), Value("start"));
  EXPECT_EQ(MIRLFunctional::reduceWithInitialValue(none, reducer, std::nullopt), std::nullopt);
}

TEST_F(MIRLFunctionalDictionary, KeyMapStoresEachValueUnderItsNewKey) {
  const auto upperCase = [](const Value& key, std::uint64_t) -> std::optional<Value> {
    // Works on a copy of the text, so the key in the source dictionary is not changed by the
    // transform.
    std::string text = key.text();
    // Taking each character as unsigned char matters because std::toupper is undefined for
    // negative values other than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return Value(text);
  };
  EXPECT_EQ(MIRLFunctional::keyMap(Dictionary{{"x", 1}}, upperCase), (Dictionary{{"X", 1}}));

  const Value shared = Array{1, 2};
  const Dictionary source{{"a", 1}, {"b", shared}, {"c", 3}};
  KeyCalls calls;
  const Dictionary marked =
      MIRLFunctional::keyMap(source, [&](const Value& key, std::uint64_t position) {
        calls.emplace_back(key, position);
        // Names the optional type outright because this lambda declares no return type, and the
        // deduced one must be what keyMap accepts.
        return std::optional<Value>(key.text() + "!");
      });
  EXPECT_EQ(calls, (KeyCalls{{"a", 0}, {"b", 1}, {"c", 2}}));
  EXPECT_EQ(marked.keys(), (Array{"a!", "b!", "c!"}));
  EXPECT_EQ(marked.values(), (Array{1, shared, 3}));
  // Equal contents were shown above; equal pointers show in addition that the array moved to its
  // new key without being copied.
  EXPECT_EQ(marked.find("b!")->arrayPointer(), shared.arrayPointer());
}

// "a" and "c" both become "k" while "b" becomes "m". The entry for "k" is placed when "a" is
// visited, ahead of "m", and its value 1 is replaced by 3 when "c" arrives, giving the values 3
// and 2.
TEST_F(MIRLFunctionalDictionary, KeyMapEqualNewKeysKeepTheFirstPlaceAndTheLastValue) {
  const Dictionary merged =
      MIRLFunctional::keyMap(abc_, [](const Value& key, std::uint64_t) -> std::optional<Value> {
        return Value(key == Value("b") ? "m" : "k");
      });
  EXPECT_EQ(merged.keys(), (Array{"k", "m"}));
  EXPECT_EQ(merged.values(), (Array{3, 2}));
}

// A missing new key does not drop the entry; it fails the whole call at that position.
TEST_F(MIRLFunctionalDictionary, KeyMapAbsentNewKeyRaisesInvalidArgumentAndStops) {
  KeyCalls calls;
  EXPECT_THAT(
      [&] {
        MIRLFunctional::keyMap(
            abc_, [&](const Value& key, std::uint64_t position) -> std::optional<Value> {
              calls.emplace_back(key, position);
              if (position == 1) return std::nullopt;
              return key;
            });
      },
      failsMentioning<mirl::InvalidArgument>("position 1"));
  // The second call is logged because the function records before it answers absent, and no third
  // call follows.
  EXPECT_EQ(calls, (KeyCalls{{"a", 0}, {"b", 1}}));
}

TEST_F(MIRLFunctionalDictionary, ReduceFoldsInListingOrderAndHandsAbsentRunningValuesOn) {
  std::vector<std::optional<Value>> runnings;
  // "a" answers absent, which discards the initial "<". "b" then receives an absent running value
  // and starts again from empty text, and "c" receives "b", so the result is "bc" with no "<" in
  // it.
  const auto joinKeysExceptA = [&](const Value& key, const Value&,
                                   const std::optional<Value>& running) -> std::optional<Value> {
    runnings.push_back(running);
    if (key == Value("a")) return std::nullopt;
    // running must be tested before its text is read, since it is absent in the call for "b".
    return Value((running ? running->text() : std::string()) + key.text());
  };
  EXPECT_EQ(MIRLFunctional::reduceWithInitialValue(abc_, joinKeysExceptA, Value("<")), Value("bc"));
  EXPECT_EQ(runnings, (std::vector<std::optional<Value>>{Value("<"), std::nullopt, Value("b")}));
}

TEST_F(MIRLFunctionalDictionary, AddingEntriesLetsTheOtherWinAndChangesNeither) {
  const Dictionary receiver{{"a", 1}, {"b", 2}};
  const Dictionary other{{"b", 3}, {"c", 4}};
  const Dictionary sum = MIRLFunctional::dictionaryByAddingEntriesFromDictionary(receiver, other);
  // "b" is in both: it keeps the place it has in the receiver and takes the value 3 from the
  // other. "c" is new and goes to the end.
  EXPECT_EQ(sum.keys(), (Array{"a", "b", "c"}));
  EXPECT_EQ(sum.values(), (Array{1, 3, 4}));
  // Both sources are read again after the merge, so a merge done in place on either of them would
  // show here.
  EXPECT_EQ(receiver.values(), (Array{1, 2}));
  EXPECT_EQ(other.values(), (Array{3, 4}));

  const Dictionary none;
  // An empty dictionary on either side leaves the result equal to the other side.
  EXPECT_EQ(MIRLFunctional::dictionaryByAddingEntriesFromDictionary(none, other), other);
  EXPECT_EQ(MIRLFunctional::dictionaryByAddingEntriesFromDictionary(receiver, none), receiver);
  EXPECT_TRUE(MIRLFunctional::dictionaryByAddingEntriesFromDictionary(none, none).empty());
}

}  // namespace
