/*
 * Checks a dictionary that lists its entries in the order their keys were first stored and finds
 * them by equality of keys. Equal numbers are one key whatever their kind, NaNs count as equal,
 * and arrays are keys by identity. Replacing a value keeps the entry's place, while erasing and
 * storing again moves it to the end. Small dictionaries scan and larger ones hash, so helpers
 * build key sets of a chosen size together with the same keys in another spelling, and lookups are
 * repeated across that switch and after erasure, reserve, copy and move.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mirl/core/date.hpp"
#include "mirl/core/dictionary.hpp"
#include "mirl/core/number.hpp"
#include "mirl/core/row.hpp"
#include "mirl/core/value.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Date;
using mirl::Dictionary;
using mirl::Number;
using mirl::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// For listings made of texts only: text() is called without looking at the kind first.
std::vector<std::string> textsOf(const Array& values) {
  std::vector<std::string> texts;
  for (const Value& value : values) texts.push_back(value.text());
  return texts;
}

std::vector<std::int64_t> integersOf(const Array& values) {
  std::vector<std::int64_t> integers;
  for (const Value& value : values) integers.push_back(value.number().int64Value());
  return integers;
}

// The i-th key of the larger dictionaries below: texts and numbers of every kind, so that both
// the text and the number hashing are exercised once the dictionary switches to hashing.
Value keyNumber(std::size_t i) {
  // For example 4 gives the text "key 4", 5 the integer 5, 6 the double 6.5 and 7 the float 7.25.
  // The fractions .5 and .25 keep numbers from different branches unequal, so distinct indexes
  // give distinct keys at the sizes used here.
  switch (i % 4) {
    case 0:
      return Value("key " + std::to_string(i));
    case 1:
      return Value(static_cast<std::int64_t>(i));
    case 2:
      return Value(static_cast<double>(i) + 0.5);
    default:
      return Value(static_cast<float>(i) + 0.25f);
  }
}

// The same key spelled with another kind or another text object.
Value keyNumberRespelled(std::size_t i) {
  // Index 5 comes back as the double 5.0 and 7 as the double 7.25. Adding 0.25 as a float before
  // widening repeats the arithmetic of keyNumber, so the two keys stay equal.
  switch (i % 4) {
    case 0:
      return Value(std::string("key ") + std::to_string(i));
    case 1:
      return Value(static_cast<double>(i));
    case 2:
      return Value(Number(static_cast<double>(i) + 0.5));
    default:
      return Value(static_cast<double>(static_cast<float>(i) + 0.25f));
  }
}

Dictionary withKeys(std::size_t count) {
  Dictionary dictionary;
  for (std::size_t i = 0; i < count; ++i) {
    // The value is the key's index, so a lookup can show that it found the right entry and not
    // merely some entry.
    dictionary.set(keyNumber(i), Value(static_cast<std::int64_t>(i)));
  }
  return dictionary;
}

TEST(Dictionary, ListsEntriesInTheOrderKeysWereFirstStored) {
  Dictionary dictionary;
  dictionary.set(Value("c"), Value(1));
  dictionary.set(Value("a"), Value(2));
  dictionary.set(Value("b"), Value(3));
  EXPECT_EQ(textsOf(dictionary.keys()), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(integersOf(dictionary.values()), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(dictionary.size(), 3u);
  EXPECT_FALSE(dictionary.empty());

  std::vector<std::string> iterated;
  for (const auto& [key, value] : dictionary) iterated.push_back(key.text());
  EXPECT_EQ(iterated, (std::vector<std::string>{"c", "a", "b"}));
}

TEST(Dictionary, ReplacingKeepsPlace) {
  Dictionary dictionary{{Value("a"), Value(1)}, {Value("b"), Value(2)}, {Value("c"), Value(3)}};
  dictionary.set(Value("b"), Value("two"));
  // Storing a null value is not an erasure: the entry stays and the size is still 3.
  dictionary.set(Value("a"), Value());
  ASSERT_EQ(dictionary.size(), 3u);
  EXPECT_EQ(textsOf(dictionary.keys()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(dictionary.get(Value("b")), Value("two"));
  EXPECT_TRUE(dictionary.find(Value("a"))->isNull());

  // In an initialiser list, a later equal key replaces the value but not the place.
  const Dictionary listed{
      {Value(1), Value("first")}, {Value(2), Value("x")}, {Value(1.0), Value("second")}};
  // 1 and 1.0 are the same key, so the three listed pairs make two entries.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.entries()[0].second, Value("second"));
  EXPECT_EQ(listed.entries()[1].first, Value(2));
}

TEST(Dictionary, EqualKeysOfDifferentSpellingsAreOneKey) {
  struct Case {
    const char* label;
    Value stored;
    Value lookedUp;
  };
  // Several pairs differ in their bits though they are one key: 0 and -0.0, NaNs of another width
  // or sign, and 1 beside 1.0. Matching has to look past both kind and bits.
  const Case cases[] = {
      {"int, double", Value(1), Value(1.0)},
      {"double, float", Value(2.5), Value(2.5f)},
      {"float, int", Value(3.0f), Value(3)},
      {"zero, negative zero", Value(0), Value(-0.0)},
      {"NaN, NaN float", Value(kNaN), Value(kNaNf)},
      {"NaN, negative NaN", Value(kNaN), Value(-kNaN)},
      {"NaN date, NaN date", Value(Date(kNaN)), Value(Date(-kNaN))},
      {"texts made apart", Value("level"), Value(std::string("lev") + "el")},
      {"dates", Value(Date(900.0)), Value(Date(900.0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dictionary dictionary;
    // Takes place 0, so the key under test is entry 1 and a lookup has another key to pass over.
    dictionary.set(Value("other"), Value(0));
    dictionary.set(c.stored, Value(1));
    ASSERT_TRUE(dictionary.contains(c.lookedUp));
    EXPECT_EQ(dictionary.get(c.lookedUp), Value(1));
    dictionary.set(c.lookedUp, Value(2));
    EXPECT_EQ(dictionary.size(), 2u);
    EXPECT_EQ(dictionary.get(c.stored), Value(2));
    EXPECT_EQ(dictionary.entries()[1].second, Value(2));
    EXPECT_TRUE(dictionary.erase(c.lookedUp));
    EXPECT_FALSE(dictionary.contains(c.stored));
  }
}

TEST(Dictionary, UnequalKeysStayApart) {
  // Held in a variable, since an array key is found again only through the same array object.
  const auto array = std::make_shared<Array>();
  Dictionary dictionary;
  dictionary.set(Value(1), Value("number"));
  dictionary.set(Value("1"), Value("text"));
  dictionary.set(Value(Date(1.0)), Value("date"));
  dictionary.set(Value(), Value("null"));
  dictionary.set(Value(array), Value("array"));
  dictionary.set(Value(Array{}), Value("another array"));
  dictionary.set(Value(1.5), Value("fraction"));
  // Seven keys, though the number 1, the text 1 and the date 1.0 look alike and the two arrays are
  // both empty.
  EXPECT_EQ(dictionary.size(), 7u);
  EXPECT_EQ(dictionary.get(Value(1)), Value("number"));
  EXPECT_EQ(dictionary.get(Value("1")), Value("text"));
  EXPECT_EQ(dictionary.get(Value(Date(1.0))), Value("date"));
  EXPECT_EQ(dictionary.get(Value::null()), Value("null"));
  EXPECT_EQ(dictionary.get(Value(array)), Value("array"));
  EXPECT_FALSE(dictionary.contains(Value(Array{})));  // arrays are keys by identity
  EXPECT_FALSE(dictionary.contains(Value(2)));
  EXPECT_FALSE(dictionary.contains(Value(kNaN)));
}

TEST(Dictionary, AbsentIsNotNull) {
  Dictionary dictionary;
  // For an absent key find answers a null pointer and get an empty optional; a stored null still
  // counts as present, and get answers an optional that holds it.
  dictionary.set(Value("held"), Value());
  EXPECT_EQ(dictionary.find(Value("missing")), nullptr);
  EXPECT_FALSE(dictionary.get(Value("missing")).has_value());
  ASSERT_TRUE(dictionary.get(Value("held")).has_value());
  EXPECT_TRUE(dictionary.get(Value("held"))->isNull());
  EXPECT_TRUE(Dictionary{}.keys().empty());
  EXPECT_EQ(Dictionary{}.find(Value(1)), nullptr);
}

TEST(Dictionary, EraseKeepsTheOrderOfTheOthers) {
  Dictionary dictionary{{Value("a"), Value(1)},
                        {Value("b"), Value(2)},
                        {Value("c"), Value(3)},
                        {Value("d"), Value(4)}};
  // The return value tells whether there was something to erase, so the second erase of b answers
  // false.
  EXPECT_FALSE(dictionary.erase(Value("z")));
  EXPECT_EQ(dictionary.size(), 4u);
  EXPECT_TRUE(dictionary.erase(Value("b")));
  EXPECT_FALSE(dictionary.erase(Value("b")));
  EXPECT_EQ(textsOf(dictionary.keys()), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(integersOf(dictionary.values()), (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_EQ(dictionary.get(Value("d")), Value(4));

  // A key stored again after its erasure goes last.
  dictionary.set(Value("b"), Value(5));
  EXPECT_EQ(textsOf(dictionary.keys()), (std::vector<std::string>{"a", "c", "d", "b"}));
  EXPECT_TRUE(dictionary.erase(Value("a")));
  EXPECT_TRUE(dictionary.erase(Value("b")));
  EXPECT_TRUE(dictionary.erase(Value("c")));
  EXPECT_TRUE(dictionary.erase(Value("d")));
  EXPECT_TRUE(dictionary.empty());
}

// Sizes on both sides of the switch from scanning to hashing, wherever it lies.
TEST(Dictionary, FindsEveryKeyAtEverySize) {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 70; ++n) sizes.push_back(n);
  sizes.push_back(1000);
  for (std::size_t n : sizes) {
    SCOPED_TRACE(testing::Message() << n << " keys");
    const Dictionary dictionary = withKeys(n);
    ASSERT_EQ(dictionary.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // Looks up by the other spelling, so a match must go by value and not by kind. The entry at
      // place i is then compared with the original key to show that order was kept as the
      // dictionary grew.
      const Value* found = dictionary.find(keyNumberRespelled(i));
      ASSERT_NE(found, nullptr) << "key " << i;
      EXPECT_EQ(found->number().int64Value(), static_cast<std::int64_t>(i));
      EXPECT_EQ(dictionary.entries()[i].first, keyNumber(i));
    }
    // Near misses: key n is the first one not stored, and NaN and -1 come from no index.
    EXPECT_FALSE(dictionary.contains(keyNumber(n)));
    EXPECT_FALSE(dictionary.contains(Value(kNaN)));
    EXPECT_FALSE(dictionary.contains(Value(-1)));
  }
}

TEST(Dictionary, GrowsPastTheSmallSizeKeepingOrderThroughReplacesAndErasures) {
  constexpr std::size_t kCount = 1000;
  Dictionary dictionary = withKeys(kCount);
  // Both NaNs fall on one entry, so the size grows by 1 only and the later value -2 wins. Key 500
  // is replaced through a fresh text object and stays at place 500.
  dictionary.set(Value(kNaN), Value(-1));
  dictionary.set(Value(kNaNf), Value(-2));  // the same key
  dictionary.set(keyNumberRespelled(500), Value(-3));
  EXPECT_EQ(dictionary.size(), kCount + 1);
  EXPECT_EQ(dictionary.get(Value(-kNaN)), Value(-2));
  EXPECT_EQ(dictionary.entries()[500].second, Value(-3));

  // Erase every third key, then look up every key again.
  for (std::size_t i = 0; i < kCount; i += 3) EXPECT_TRUE(dictionary.erase(keyNumber(i)));
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < kCount; ++i) {
    if (i % 3 != 0) kept.push_back(i);
  }
  ASSERT_EQ(dictionary.size(), kept.size() + 1);
  for (std::size_t j = 0; j < kept.size(); ++j) {
    EXPECT_EQ(dictionary.entries()[j].first, keyNumber(kept[j]));
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(dictionary.contains(keyNumberRespelled(i)), i % 3 != 0) << "key " << i;
  }
  EXPECT_EQ(dictionary.get(keyNumber(500)), Value(-3));
  EXPECT_EQ(dictionary.keys().back(), Value(kNaN));

  // Keys erased and stored again go last, and are found there.
  dictionary.set(keyNumber(0), Value("again"));
  dictionary.set(keyNumber(999), Value("again"));
  EXPECT_EQ(dictionary.keys().back(), keyNumber(999));
  EXPECT_EQ(dictionary.get(keyNumberRespelled(0)), Value("again"));
  EXPECT_EQ(dictionary.get(keyNumberRespelled(999)), Value("again"));
  EXPECT_EQ(dictionary.size(), kept.size() + 3);

  // Erase down to a small dictionary; what is left is still found.
  for (std::size_t i = 0; i < kCount; ++i) {
    // 7 and 998 are not multiples of 3 and so are still stored. Erasing keys that are already gone
    // changes nothing, so the loop need not skip them.
    if (i != 7 && i != 998) dictionary.erase(keyNumber(i));
  }
  dictionary.erase(Value(kNaN));
  EXPECT_EQ(dictionary.size(), 2u);
  EXPECT_EQ(dictionary.get(keyNumberRespelled(7)), Value(7));
  EXPECT_EQ(dictionary.get(keyNumberRespelled(998)), Value(998));
}

TEST(Dictionary, ReserveAndCopyKeepEveryKeyFindable) {
  Dictionary dictionary{{Value("a"), Value(1)}, {Value("b"), Value(2)}};
  // Reserving is tried on a dictionary of two entries and later on one of 302. Neither call may
  // lose a key or change the size.
  dictionary.reserve(500);
  EXPECT_EQ(dictionary.get(Value("a")), Value(1));
  for (std::size_t i = 0; i < 300; ++i) dictionary.set(keyNumber(i), Value(0));
  dictionary.reserve(2000);
  EXPECT_EQ(dictionary.get(Value("b")), Value(2));
  EXPECT_EQ(dictionary.size(), 302u);

  Dictionary copy = dictionary;
  // Changes to the copy must not reach the original, and the copy must still find its other keys
  // afterwards.
  copy.set(Value("c"), Value(3));
  copy.erase(Value("a"));
  EXPECT_TRUE(dictionary.contains(Value("a")));
  EXPECT_FALSE(dictionary.contains(Value("c")));
  for (std::size_t i = 0; i < 300; ++i) {
    EXPECT_TRUE(copy.contains(keyNumberRespelled(i))) << "key " << i;
  }
  EXPECT_EQ(copy.get(Value("c")), Value(3));

  Dictionary moved = std::move(copy);
  EXPECT_EQ(moved.get(keyNumberRespelled(299)), Value(0));
  Dictionary assigned;
  assigned = dictionary;
  EXPECT_EQ(assigned.get(keyNumberRespelled(150)), Value(0));
  EXPECT_EQ(assigned, dictionary);
}

TEST(Dictionary, KeysAndValuesPairUpEntryByEntry) {
  Dictionary dictionary = withKeys(40);
  // A replacement and an erasure come first, so keys, values and entries must agree on 39 entries
  // after changes and not only after plain storing.
  dictionary.set(keyNumber(3), Value(-3));
  dictionary.erase(keyNumber(10));
  const Array keys = dictionary.keys();
  const Array values = dictionary.values();
  ASSERT_EQ(keys.size(), dictionary.size());
  ASSERT_EQ(values.size(), dictionary.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(dictionary.get(keys[i]), values[i]);
    EXPECT_EQ(dictionary.entries()[i].first, keys[i]);
    EXPECT_EQ(dictionary.entries()[i].second, values[i]);
  }
}

TEST(Dictionary, ValuesAreSharedNotCopied) {
  const auto array = std::make_shared<Array>();
  Dictionary dictionary;
  dictionary.set(Value("column"), Value(array));
  // The value holds a pointer to the array, so an element pushed through the dictionary is seen
  // through the pointer outside.
  dictionary.find(Value("column"))->array().push_back(Value(1));
  EXPECT_EQ(array->size(), 1u);
  EXPECT_EQ(dictionary.values()[0].arrayPointer(), array);
}

TEST(Dictionary, EqualityIgnoresListingOrder) {
  const Dictionary ab{{Value("a"), Value(1)}, {Value("b"), Value(2)}};
  // Equal to ab though listed the other way round and with a double and a float in place of the
  // integers.
  const Dictionary ba{{Value("b"), Value(2.0)}, {Value("a"), Value(1.0f)}};
  const Dictionary aOnly{{Value("a"), Value(1)}};
  const Dictionary abOther{{Value("a"), Value(1)}, {Value("b"), Value(3)}};
  // Has the same size and the same values as ab, so only the keys can tell them apart.
  const Dictionary acSame{{Value("a"), Value(1)}, {Value("c"), Value(2)}};
  const Dictionary withNaN{{Value("a"), Value(kNaN)}};
  EXPECT_EQ(ab, ba);
  EXPECT_EQ(ab, ab);
  EXPECT_NE(ab, aOnly);
  EXPECT_NE(aOnly, ab);
  EXPECT_NE(ab, abOther);
  EXPECT_NE(ab, acSame);
  EXPECT_EQ(withNaN, (Dictionary{{Value("a"), Value(kNaNf)}}));
  EXPECT_EQ(Dictionary{}, Dictionary{});
  EXPECT_NE(Dictionary{}, aOnly);

  Dictionary forward;
  Dictionary backward;
  for (std::size_t i = 0; i < 500; ++i) {
    forward.set(keyNumber(i), Value(static_cast<std::int64_t>(i)));
    // Filled from 499 down with the other spellings and double values, so a comparison by place or
    // by kind would fail. Changing one value is then enough to make the two unequal in both
    // directions.
    backward.set(keyNumberRespelled(499 - i), Value(static_cast<double>(499 - i)));
  }
  EXPECT_EQ(forward, backward);
  backward.set(keyNumber(250), Value(-1));
  EXPECT_NE(forward, backward);
  EXPECT_NE(backward, forward);
}

TEST(Dictionary, MovesIntoAValueWhole) {
  Dictionary dictionary = withKeys(100);
  // The dictionary must arrive with its lookup intact: key 77 was stored as an integer and is
  // found as 77.0.
  const Value value(std::move(dictionary));
  ASSERT_EQ(value.dictionary().size(), 100u);
  EXPECT_EQ(value.dictionary().get(keyNumberRespelled(77)), Value(77));
}

}  // namespace
