/*
 * Pins down the value types that cells are made of: numbers of three kinds, dates and the tagged
 * value that holds them, along with the failure classes and a callable reference that does not own
 * its target. Several tests send a table of cases through one loop, which for equality checks both
 * directions and, where two sides are equal, that their hashes agree. Numbers compare by exact
 * value across kinds, texts by content, and arrays, dictionaries and rows by identity, and copies
 * of a value share what it holds. Small helpers pair each value type with its typed accessor, so
 * that right and wrong reads can be tried in all combinations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mirl/core/date.hpp"
#include "mirl/core/dictionary.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/function_ref.hpp"
#include "mirl/core/number.hpp"
#include "mirl/core/row.hpp"
#include "mirl/core/value.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Date;
using mirl::Dictionary;
using mirl::Number;
using mirl::Row;
using mirl::Value;

// NaN comes in both widths because Number keeps a float apart from a double in its kind, yet the
// two must compare equal.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// As a double this maximum rounds up to 2^63, which no int64 can hold. The cases on equality and
// saturation turn on that.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kUint64Max = std::numeric_limits<std::uint64_t>::max();

// 2^53 + 1 is the first integer a double cannot hold: converting it rounds to 2^53.
constexpr std::int64_t kTwoTo53 = std::int64_t{1} << 53;

// A bool would otherwise slip in as an integer and a null pointer as some pointer type, so both
// must fail to compile. A null value is written Value() or Value::null().
static_assert(!std::is_constructible_v<Number, bool>);
static_assert(!std::is_constructible_v<Value, bool>);
static_assert(!std::is_constructible_v<Value, std::nullptr_t>);
// A cell is one Value, so a member that made it larger would enlarge the storage of all rows. Such
// a change stops the build here.
static_assert(sizeof(Value) <= 24);

// ---------------------------------------------------------------------------------------------
// Number

TEST(Number, KindFollowsTheConstructorAndSurvivesCopies) {
  struct Case {
    Number number;
    Number::Kind kind;
  };
  // The integers listed here all become kInt64, whatever their width or sign, while float and
  // double keep kinds of their own.
  const Case cases[] = {
      {Number(5), Number::Kind::kInt64},
      {Number(std::uint8_t{5}), Number::Kind::kInt64},
      {Number(short{-5}), Number::Kind::kInt64},
      {Number(5u), Number::Kind::kInt64},
      {Number(std::uint64_t{5}), Number::Kind::kInt64},
      {Number(5.0f), Number::Kind::kFloat32},
      {Number(kNaNf), Number::Kind::kFloat32},
      {Number(5.0), Number::Kind::kDouble},
  };
  for (const Case& c : cases) {
    const Number copy = c.number;
    // Starts as a double, so the assignment has to replace the kind along with the number.
    Number assigned(0.0);
    assigned = c.number;
    EXPECT_EQ(copy.kind(), c.kind);
    EXPECT_EQ(assigned.kind(), c.kind);
    // The kind must also survive being wrapped in a Value, and below it must survive a copy of
    // that Value.
    EXPECT_EQ(Value(c.number).number().kind(), c.kind);
    const Value value(c.number);
    // The copy is under test.
    const Value valueCopy = value;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(valueCopy.number().kind(), c.kind);
  }
  EXPECT_TRUE(Number(1).isInt64());
  EXPECT_TRUE(Number(1.0f).isFloat32());
  EXPECT_TRUE(Number(1.0).isDouble());
  EXPECT_FALSE(Number(1).isDouble());
}

TEST(Number, ReadsAsDoubleAndFloat) {
  EXPECT_EQ(Number(-7).doubleValue(), -7.0);
  // A float widens exactly, so it is not the double nearest to its decimal spelling.
  EXPECT_EQ(Number(0.1f).doubleValue(), static_cast<double>(0.1f));
  // The float 0.1f widens to about 0.10000000149, which differs from the double 0.1.
  EXPECT_NE(Number(0.1f).doubleValue(), 0.1);
  EXPECT_EQ(Number(0.1).floatValue(), 0.1f);
  EXPECT_EQ(Number(42).floatValue(), 42.0f);
  EXPECT_TRUE(std::isnan(Number(kNaNf).doubleValue()));
  EXPECT_TRUE(std::isnan(Number(kNaN).floatValue()));
}

// Both sides are compared as the exact numbers they stand for. Converting the integer to double
// first would make 2^53 + 1 equal to 2^53.
TEST(Number, EqualityIsExactByValueAcrossKinds) {
  struct Case {
    Number a;
    Number b;
    bool equal;
  };
  // The range has to be checked before a double is turned into an integer, because converting 2^63
  // to int64 is undefined in C++. At the other end -2^63 is a power of two that int64, double and
  // float all hold exactly, so the minimum does equal its floating forms.
  const Case cases[] = {
      {Number(5), Number(5.0), true},
      {Number(5), Number(5.0f), true},
      {Number(5.0f), Number(5.0), true},
      {Number(5), Number(6), false},
      {Number(5), Number(5.5), false},
      {Number(0.1f), Number(0.1), false},
      {Number(0.1f), Number(static_cast<double>(0.1f)), true},
      {Number(0), Number(-0.0), true},
      {Number(0.0f), Number(-0.0), true},
      {Number(kInf), Number(std::numeric_limits<float>::infinity()), true},
      {Number(kInf), Number(-kInf), false},
      {Number(kInf), Number(kInt64Max), false},
      // Large integers: equal to a double only when the double is that very integer.
      {Number(kTwoTo53), Number(9007199254740992.0), true},
      {Number(kTwoTo53 + 1), Number(9007199254740992.0), false},
      {Number(kTwoTo53 + 1), Number(9007199254740994.0), false},
      {Number(kTwoTo53 + 1), Number(9007199254740992.0f), false},
      {Number(kTwoTo53 + 1), Number(kTwoTo53 + 1), true},
      {Number(kTwoTo53 + 1), Number(kTwoTo53), false},
      {Number(kInt64Max), Number(9223372036854775808.0), false},  // 2^63 is one above the max
      {Number(kInt64Max), Number(9223372036854775807.0f), false},
      // 2^63 itself lies outside the integers: it must never convert (and wrap to the minimum).
      {Number(kInt64Min), Number(9223372036854775808.0), false},
      {Number(kInt64Min), Number(9223372036854775808.0f), false},
      {Number(kInt64Max - 1), Number(kInt64Max), false},
      {Number(kInt64Min), Number(-9223372036854775808.0), true},
      {Number(kInt64Min), Number(-9223372036854775808.0f), true},
      {Number(kInt64Min + 1), Number(-9223372036854775808.0), false},
      {Number(std::int64_t{1} << 62), Number(std::ldexp(1.0, 62)), true},
      {Number(-3), Number(-3.0000000000000004), false},
      // NaN equals NaN, whatever its kind, sign or payload.
      {Number(kNaN), Number(kNaN), true},
      {Number(kNaN), Number(kNaNf), true},
      {Number(kNaN), Number(-kNaN), true},
      {Number(kNaN), Number(std::numeric_limits<double>::signaling_NaN()), true},
      {Number(kNaN), Number(0), false},
      {Number(kNaN), Number(0.0), false},
      {Number(kNaNf), Number(kInf), false},
  };
  for (const Case& c : cases) {
    // The trace shows both sides as doubles, so 2^53 + 1 and 2^53 look the same in a failure
    // message.
    SCOPED_TRACE(testing::Message() << c.a.doubleValue() << " vs " << c.b.doubleValue());
    EXPECT_EQ(c.a == c.b, c.equal);
    // The kinds may take different paths depending on which side they stand, so each case is also
    // tried the other way round.
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
    if (c.equal) {
      // Equal numbers must hash alike, or a hashed set would keep both. That binds 5 to 5.0, 0 to
      // -0.0 and the NaNs to one another, although their bits differ. Unequal numbers may collide,
      // so nothing is asked of their hashes.
      EXPECT_EQ(c.a.hash(), c.b.hash());
      // Value has to follow the rules of Number for equality and hash alike.
      EXPECT_EQ(Value(c.a), Value(c.b));
      EXPECT_EQ(Value(c.a).hash(), Value(c.b).hash());
    } else {
      EXPECT_NE(Value(c.a), Value(c.b));
    }
  }
}

// The conversion drops the fraction, clamps to the ends of the range and turns NaN into 0. It thus
// has a defined result where a plain cast of the same double would be undefined.
TEST(Number, Int64ValueTruncatesSaturatesAndMapsNaNToZero) {
  struct Case {
    Number number;
    std::int64_t expected;
  };
  // Truncation goes toward zero, so -3.9 gives -3 and not -4. The double 2^63 is one too large and
  // clamps to the maximum, while -2^63 is the minimum itself. Doubles just below 2^63 lie 1024
  // apart, so the nearest one, 2^63 - 1024, still converts exactly.
  const Case cases[] = {
      {Number(kInt64Max), kInt64Max},
      {Number(kInt64Min), kInt64Min},
      {Number(kTwoTo53 + 1), kTwoTo53 + 1},
      {Number(3.9), 3},
      {Number(-3.9), -3},
      {Number(3.9f), 3},
      {Number(-0.5f), 0},
      {Number(1e30), kInt64Max},
      {Number(-1e30), kInt64Min},
      {Number(1e30f), kInt64Max},
      {Number(-1e30f), kInt64Min},
      {Number(9223372036854775808.0), kInt64Max},
      {Number(-9223372036854775808.0), kInt64Min},
      {Number(9223372036854774784.0), 9223372036854774784},  // largest double below 2^63
      {Number(kInf), kInt64Max},
      {Number(-kInf), kInt64Min},
      {Number(std::numeric_limits<float>::infinity()), kInt64Max},
      {Number(kNaN), 0},
      {Number(-kNaN), 0},
      {Number(kNaNf), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.number.doubleValue());
    EXPECT_EQ(c.number.int64Value(), c.expected);
  }
}

// Integers are kept as signed 64-bit numbers, so a larger unsigned one raises at construction and
// does not wrap to a negative.
TEST(Number, UnsignedAboveInt64MaxRaisesRangeFailure) {
  // This is 2^63 - 1, the last number accepted. Adding 1 is well defined for an unsigned type and
  // gives the first one refused.
  const auto largest = static_cast<std::uint64_t>(kInt64Max);
  EXPECT_EQ(Number(largest).int64Value(), kInt64Max);
  EXPECT_EQ(Number(std::numeric_limits<std::uint32_t>::max()).int64Value(), 4294967295);
  EXPECT_THROW(Number{largest + 1}, mirl::RangeFailure);
  EXPECT_THROW(Number{kUint64Max}, mirl::RangeFailure);
  // The types unsigned long and unsigned long long are distinct even where both have 64 bits, so
  // each needs its own check.
  EXPECT_THROW(Number{static_cast<unsigned long long>(kUint64Max)}, mirl::RangeFailure);
  EXPECT_THROW(Number{static_cast<unsigned long>(kUint64Max)}, mirl::RangeFailure);
  EXPECT_THROW(Value{kUint64Max}, mirl::RangeFailure);
  try {
    Number{kUint64Max};
    // Reached only if nothing was thrown; without it the test would pass in that case.
    ADD_FAILURE() << "no failure raised";
  } catch (const mirl::Failure& failure) {
    // The handler takes the base class, so the name must come from the object that was thrown.
    EXPECT_EQ(failure.name(), "RangeFailure");
  }
}

// ---------------------------------------------------------------------------------------------
// Date

TEST(Date, HoldsSecondsSinceTheReferenceInstant) {
  // These run at compile time, so the constructors, the addition and the comparison used here have
  // to stay constexpr. A default date is the reference instant itself.
  static_assert(Date().secondsSinceReference() == 0.0);
  static_assert(Date(900.0) + 60.0 == Date(960.0));
  EXPECT_EQ(Date(900.0).secondsSinceReference(), 900.0);
  EXPECT_EQ((Date(900.0) + 60.0).secondsSinceReference(), 960.0);
  // An instant before the reference is a negative number of seconds: 900 - 1000 = -100.
  EXPECT_EQ((Date(900.0) - 1000.0).secondsSinceReference(), -100.0);
  EXPECT_EQ((Date(900.0) + -900.0), Date());
  // A date minus seconds gives a date, but a date minus a date gives seconds, left minus right:
  // 900 - 1800 = -900.
  EXPECT_EQ(Date(900.0) - Date(1800.0), -900.0);
  EXPECT_EQ(Date(1800.0) - Date(900.0), 900.0);
}

// For NaN the two kinds of comparison part ways: == calls two NaN dates equal, while <=> leaves
// them unordered, as for plain doubles. So == cannot be derived from <=>.
TEST(Date, OrdersByInstantWithNaNUnorderedButEqualToNaN) {
  EXPECT_LT(Date(1.0), Date(2.0));
  EXPECT_GT(Date(2.0), Date(-2.0));
  EXPECT_LE(Date(2.0), Date(2.0));
  EXPECT_EQ(Date(2.0) <=> Date(2.0), std::partial_ordering::equivalent);
  EXPECT_NE(Date(2.0), Date(2.5));
  EXPECT_EQ(Date(0.0), Date(-0.0));

  const Date nan(kNaN);
  EXPECT_EQ(nan <=> Date(0.0), std::partial_ordering::unordered);
  EXPECT_EQ(nan <=> nan, std::partial_ordering::unordered);
  // A NaN date is neither before nor after another date. Sorting with plain < therefore needs such
  // dates set aside first.
  EXPECT_FALSE(nan < Date(0.0));
  EXPECT_FALSE(nan > Date(0.0));
  EXPECT_EQ(nan, nan);
  // The sign of a NaN does not count.
  EXPECT_EQ(nan, Date(-kNaN));
  EXPECT_NE(nan, Date(0.0));
  EXPECT_NE(Date(0.0), nan);
  // Shifting a NaN date leaves it NaN, which still equals the first one.
  EXPECT_EQ(nan + 5.0, nan);
}

// ---------------------------------------------------------------------------------------------
// Value

enum class Accessor { kNumber, kDate, kText, kArray, kDictionary, kRow };

// Calls one typed accessor; only its raising matters.
void access(const Value& value, Accessor accessor) {
  // There is no default case, so a compiler that warns of unhandled enumerators will point here
  // when one is added.
  switch (accessor) {
    case Accessor::kNumber:
      (void)value.number();
      break;
    case Accessor::kDate:
      (void)value.date();
      break;
    case Accessor::kText:
      (void)value.text();
      break;
    // Containers can be read as a reference or as a shared pointer. On a wrong type the first call
    // already raises, so the second runs only when the first succeeded.
    case Accessor::kArray:
      (void)value.array();
      (void)value.arrayPointer();
      break;
    case Accessor::kDictionary:
      (void)value.dictionary();
      (void)value.dictionaryPointer();
      break;
    case Accessor::kRow:
      (void)value.row();
      (void)value.rowPointer();
      break;
  }
}

// Pairs a value with the type it must report, plus a label for failure messages.
struct Sample {
  const char* label;
  Value value;
  Value::Type type;
};

// Numbers appear three times, once for each kind, because the kinds share one value type.
// Containers are made anew at each call and compare by identity, so a sample from one call does
// not equal its counterpart from another.
std::vector<Sample> oneOfEachType() {
  return {
      {"null", Value(), Value::Type::kNull},
      {"int64", Value(7), Value::Type::kNumber},
      {"float32", Value(7.5f), Value::Type::kNumber},
      {"double", Value(7.25), Value::Type::kNumber},
      {"date", Value(Date(900.0)), Value::Type::kDate},
      {"text", Value("abc"), Value::Type::kText},
      {"array", Value(Array{Value(1), Value("x")}), Value::Type::kArray},
      {"dictionary", Value(Dictionary{{Value("k"), Value(1)}}), Value::Type::kDictionary},
      {"row", Value(Row::make()), Value::Type::kRow},
  };
}

// Names the one accessor that may read a type. Null has none, which the empty optional expresses.
std::optional<Accessor> accessorFor(Value::Type type) {
  switch (type) {
    case Value::Type::kNull:
      return std::nullopt;
    case Value::Type::kNumber:
      return Accessor::kNumber;
    case Value::Type::kDate:
      return Accessor::kDate;
    case Value::Type::kText:
      return Accessor::kText;
    case Value::Type::kArray:
      return Accessor::kArray;
    case Value::Type::kDictionary:
      return Accessor::kDictionary;
    case Value::Type::kRow:
      return Accessor::kRow;
  }
  // The cases above return for each named type. This line gives a result for other values, which
  // an enum can hold as far as the compiler knows.
  return std::nullopt;
}

// Goes the other way from accessorFor, for the six types that have an accessor, so that a test can
// name the type an accessor asks for.
Value::Type typeOf(Accessor accessor) {
  switch (accessor) {
    case Accessor::kNumber:
      return Value::Type::kNumber;
    case Accessor::kDate:
      return Value::Type::kDate;
    case Accessor::kText:
      return Value::Type::kText;
    case Accessor::kArray:
      return Value::Type::kArray;
    case Accessor::kDictionary:
      return Value::Type::kDictionary;
    // Leaves the switch and shares the final return, so the function ends in a return on each
    // path.
    case Accessor::kRow:
      break;
  }
  return Value::Type::kRow;
}

TEST(Value, EachTypeAnswersItsPredicatesAndTypeName) {
  for (const Sample& sample : oneOfEachType()) {
    SCOPED_TRACE(sample.label);
    const Value& v = sample.value;
    EXPECT_EQ(v.type(), sample.type);
    // All seven predicates are compared with the type, not just the matching one, so a predicate
    // that is true for too much fails as well.
    EXPECT_EQ(v.isNull(), sample.type == Value::Type::kNull);
    EXPECT_EQ(v.isNumber(), sample.type == Value::Type::kNumber);
    EXPECT_EQ(v.isDate(), sample.type == Value::Type::kDate);
    EXPECT_EQ(v.isText(), sample.type == Value::Type::kText);
    EXPECT_EQ(v.isArray(), sample.type == Value::Type::kArray);
    EXPECT_EQ(v.isDictionary(), sample.type == Value::Type::kDictionary);
    EXPECT_EQ(v.isRow(), sample.type == Value::Type::kRow);
  }
  const std::pair<Value::Type, std::string_view> names[] = {
      {Value::Type::kNull, "null"},   {Value::Type::kNumber, "number"},
      {Value::Type::kDate, "date"},   {Value::Type::kText, "text"},
      {Value::Type::kArray, "array"}, {Value::Type::kDictionary, "dictionary"},
      {Value::Type::kRow, "row"},
  };
  // These words are also what the wrong-type test looks for in failure reasons, so a renamed type
  // shows up here first.
  for (const auto& [type, name] : names) EXPECT_EQ(Value::typeName(type), name);
  EXPECT_TRUE(Value::null().isNull());
}

TEST(Value, HoldsItsContents) {
  EXPECT_EQ(Value(7).number().int64Value(), 7);
  EXPECT_EQ(Value(std::int64_t{-7}).number(), Number(-7));
  EXPECT_EQ(Value(Number(2.5f)).number().floatValue(), 2.5f);
  EXPECT_EQ(Value(Date(900.0)).date(), Date(900.0));
  EXPECT_EQ(Value("abc").text(), "abc");
  EXPECT_EQ(Value(std::string("abc")).text(), "abc");
  // The view ends in the middle of a longer text, with e and not a zero after it, so the length
  // must come from the view.
  EXPECT_EQ(Value(std::string_view("abcdef").substr(1, 3)).text(), "bcd");
  EXPECT_EQ(Value("").text(), "");
  // A zero byte inside a text counts like any other: the size is 3, not 1.
  EXPECT_EQ(Value(std::string("a\0b", 3)).text().size(), 3u);

  const Value array(Array{Value(1), Value("x"), Value()});
  ASSERT_EQ(array.array().size(), 3u);
  EXPECT_EQ(array.array()[1].text(), "x");
  EXPECT_TRUE(array.array()[2].isNull());

  const Value dictionary(Dictionary{{Value("k"), Value(1)}});
  EXPECT_EQ(dictionary.dictionary().size(), 1u);
  EXPECT_EQ(dictionary.dictionary().get(Value("k")), Value(1));

  const auto row = Row::make();
  row->set("a", Value(3));
  const Value rowValue(row);
  // The address is the same, so the value refers to the row it was given and not to a copy.
  EXPECT_EQ(&rowValue.row(), row.get());
  EXPECT_EQ(rowValue.rowPointer(), row);
}

// Tries the six accessors on the nine samples, 54 pairs in all. A read may succeed only where the
// types match, and otherwise the reason must tell both types.
TEST(Value, WrongTypeAccessorRaisesInvalidArgumentNamingBothTypes) {
  const Accessor accessors[] = {Accessor::kNumber, Accessor::kDate,       Accessor::kText,
                                Accessor::kArray,  Accessor::kDictionary, Accessor::kRow};
  for (const Sample& sample : oneOfEachType()) {
    for (Accessor accessor : accessors) {
      SCOPED_TRACE(testing::Message()
                   << sample.label << " read as " << Value::typeName(typeOf(accessor)));
      // For null the optional is empty and equals no accessor, so all six reads of it have to
      // raise.
      if (accessorFor(sample.type) == accessor) {
        EXPECT_NO_THROW(access(sample.value, accessor));
        // Goes on to the next accessor, as the part below expects a throw.
        continue;
      }
      try {
        access(sample.value, accessor);
        ADD_FAILURE() << "no failure raised";
      } catch (const mirl::InvalidArgument& failure) {
        EXPECT_EQ(failure.name(), "InvalidArgument");
        // A date read as text must give a reason that contains both "text" and "date". Only the
        // two words are looked for, so the rest of the wording is free to change.
        EXPECT_NE(failure.reason().find(Value::typeName(typeOf(accessor))), std::string::npos)
            << failure.reason();
        EXPECT_NE(failure.reason().find(Value::typeName(sample.type)), std::string::npos)
            << failure.reason();
      }
    }
  }
}

TEST(Value, CopiesShareTextsAndContainers) {
  const Value text("a text long enough to live on the heap, not in a small buffer");
  const Value textCopy = text;  // NOLINT(performance-unnecessary-copy-initialization)
  // Equal addresses show one shared text, where equal contents could also come from a copy.
  EXPECT_EQ(&text.text(), &textCopy.text());

  const Value array(Array{Value(1)});
  // Starts as a number, so the assignment has to change the type and take a share of the array.
  Value arrayCopy(5);
  arrayCopy = array;
  EXPECT_EQ(&array.array(), &arrayCopy.array());
  // A push through the copy shows in the first value, whose size becomes 2. Whoever needs a
  // separate array must build one from the contents.
  arrayCopy.array().push_back(Value(2));
  EXPECT_EQ(array.array().size(), 2u);

  const Value dictionary(Dictionary{});
  const Value dictionaryCopy = dictionary;  // NOLINT(performance-unnecessary-copy-initialization)
  // The copy is const, yet its dictionary can be written: constness covers the value, not the
  // container it shares.
  dictionaryCopy.dictionary().set(Value("k"), Value(1));
  EXPECT_TRUE(dictionary.dictionary().contains(Value("k")));

  // A value made from a shared pointer refers to that very container.
  const auto shared = std::make_shared<Array>(Array{Value(1)});
  const Value fromPointer(shared);
  EXPECT_EQ(fromPointer.arrayPointer(), shared);
  const auto sharedDictionary = std::make_shared<Dictionary>();
  EXPECT_EQ(Value(sharedDictionary).dictionaryPointer(), sharedDictionary);
}

TEST(Value, ReleasesWhatItHeldWhenReassignedOrDestroyed) {
  // One maker for each value type, each giving a fresh value, so no holder is left over from
  // another pair.
  const auto makers = std::vector<std::function<Value()>>{
      [] { return Value(); },
      [] { return Value(1); },
      [] { return Value(Date(3.0)); },
      [] { return Value("some text"); },
      [] { return Value(std::make_shared<Array>()); },
      [] { return Value(std::make_shared<Dictionary>()); },
      [] { return Value(Row::make()); },
  };
  // For each of the 49 pairs an array is copied over the type from one maker and then replaced by
  // the type from the other. Taking and releasing a share is thus tried next to each type.
  for (std::size_t from = 0; from < makers.size(); ++from) {
    for (std::size_t to = 0; to < makers.size(); ++to) {
      SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
      // A fresh array with one owner lets use_count tell who still holds it. The count is 3 once
      // value and target share it, then 2, then 1.
      const auto held = std::make_shared<Array>(Array{Value("inner")});
      Value value(held);
      Value target = makers[to]();
      target = value;  // copy over another type
      EXPECT_EQ(target.arrayPointer(), held);
      target = makers[from]();  // move-assign away: the array loses one holder
      EXPECT_EQ(held.use_count(), 2);
      // Gives up the last share held by a value, so only the local pointer remains.
      value = makers[from]();
      EXPECT_EQ(held.use_count(), 1);
    }
  }
  const auto row = Row::make();
  { const Value holder{std::shared_ptr<Row>(row)}; }
  // The value in the inner scope gave its share back at the closing brace.
  EXPECT_EQ(row.use_count(), 1);
}

TEST(Value, SelfAssignmentKeepsTheValue) {
  for (const Sample& sample : oneOfEachType()) {
    SCOPED_TRACE(sample.label);
    Value v = sample.value;
    // Going through a reference makes both sides the same object. An assignment that dropped the
    // old contents before reading the new ones would have nothing left to copy.
    const Value& alias = v;
    v = alias;
    EXPECT_EQ(v, sample.value);
    EXPECT_EQ(v.type(), sample.type);
  }
}

// A moved-from value must be null, which promises more than the unspecified state the standard
// library leaves in many of its own types. Callers may test it with isNull.
TEST(Value, MovingLeavesNull) {
  for (const Sample& sample : oneOfEachType()) {
    SCOPED_TRACE(sample.label);
    Value source = sample.value;
    const Value constructed(std::move(source));
    EXPECT_TRUE(source.isNull());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(constructed, sample.value);

    Value again = sample.value;
    // Already holds a text, so the move must replace contents and not just fill an empty value.
    Value assigned("to be replaced");
    assigned = std::move(again);
    EXPECT_TRUE(again.isNull());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(assigned, sample.value);
    EXPECT_EQ(assigned.type(), sample.type);
  }
  // Moving does not add a holder of the container.
  const auto array = std::make_shared<Array>();
  Value source(array);
  const Value target(std::move(source));
  // The two holders are the local pointer and target. A count of 3 would mean that source had kept
  // its share.
  EXPECT_EQ(array.use_count(), 2);
}

// This read answers NaN where number() would raise. A date does not give its seconds this way, and
// a text is not parsed.
TEST(Value, DoubleValueIsNaNForEverythingButNumbers) {
  for (const Sample& sample : oneOfEachType()) {
    SCOPED_TRACE(sample.label);
    if (sample.type == Value::Type::kNumber) {
      EXPECT_EQ(sample.value.doubleValue(), sample.value.number().doubleValue());
    } else {
      EXPECT_TRUE(std::isnan(sample.value.doubleValue()));
    }
  }
  EXPECT_EQ(Value(7.5f).doubleValue(), 7.5);
  EXPECT_EQ(Value(-7).doubleValue(), -7.0);
}

TEST(Value, EqualityFollowsTypeThenContentOrIdentity) {
  const auto row = Row::make();
  // Made as shared pointers, so that two values can be built on the very same container.
  const auto array = std::make_shared<Array>(Array{Value(1)});
  const auto dictionary = std::make_shared<Dictionary>();
  struct Case {
    const char* label;
    Value a;
    Value b;
    bool equal;
  };
  // The type is compared first, so 900 and the date 900 differ although the seconds agree, and the
  // text 3 is not the number 3. Two arrays with the same contents differ when made apart, so a
  // container stays equal to itself however its contents change.
  const Case cases[] = {
      {"null, null", Value(), Value::null(), true},
      {"null, zero", Value(), Value(0), false},
      {"null, empty text", Value(), Value(""), false},
      {"null, NaN", Value(), Value(kNaN), false},
      {"int, double", Value(3), Value(3.0), true},
      {"int, float", Value(3), Value(3.0f), true},
      {"NaN double, NaN float", Value(kNaN), Value(kNaNf), true},
      {"number, date of the same seconds", Value(900.0), Value(Date(900.0)), false},
      {"int number, date of the same seconds", Value(900), Value(Date(900.0)), false},
      {"dates", Value(Date(900.0)), Value(Date(900.0)), true},
      {"different dates", Value(Date(900.0)), Value(Date(901.0)), false},
      {"NaN dates", Value(Date(kNaN)), Value(Date(-kNaN)), true},
      {"zero dates of either sign", Value(Date(0.0)), Value(Date(-0.0)), true},
      {"NaN date, NaN number", Value(Date(kNaN)), Value(kNaN), false},
      {"texts made apart", Value("abc"), Value(std::string("ab") + "c"), true},
      {"different texts", Value("abc"), Value("abd"), false},
      {"text, prefix", Value("abc"), Value("ab"), false},
      {"text, number", Value("3"), Value(3), false},
      {"same array", Value(array), Value(array), true},
      {"equal arrays made apart", Value(Array{Value(1)}), Value(Array{Value(1)}), false},
      {"same dictionary", Value(dictionary), Value(dictionary), true},
      {"empty dictionaries made apart", Value(Dictionary{}), Value(Dictionary{}), false},
      {"same row", Value(row), Value(row), true},
      {"rows made apart", Value(Row::make()), Value(Row::make()), false},
      {"array, dictionary", Value(std::make_shared<Array>()), Value(Dictionary{}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
      // Unordered containers use std::hash, so it must agree with the member function.
      EXPECT_EQ(std::hash<Value>{}(c.a), c.b.hash());
    }
  }
}

// Nine inserts leave five keys: the three forms of 1, the two NaNs and the two texts each fall
// together, while the date and the null stand alone.
TEST(Value, ServesAsAnUnorderedSetKey) {
  std::unordered_set<Value> set;
  set.insert(Value(1));
  set.insert(Value(1.0));
  set.insert(Value(1.0f));
  set.insert(Value(kNaN));
  set.insert(Value(kNaNf));
  set.insert(Value("1"));
  set.insert(Value(std::string("1")));
  set.insert(Value(Date(1.0)));
  set.insert(Value());
  EXPECT_EQ(set.size(), 5u);
  EXPECT_TRUE(set.contains(Value(Number(1.0f))));
  // With plain doubles a NaN key could not be found again, since NaN does not equal itself. Here
  // even a NaN of the other sign finds it.
  EXPECT_TRUE(set.contains(Value(-kNaN)));
  EXPECT_FALSE(set.contains(Value(Date(2.0))));
}

// ---------------------------------------------------------------------------------------------
// Failure

TEST(Failure, CarriesNameAndReasonAndJoinsThemInWhat) {
  const mirl::Failure failure("DiffArrayTooShort", "Cannot diff an array of length 0");
  EXPECT_EQ(failure.name(), "DiffArrayTooShort");
  EXPECT_EQ(failure.reason(), "Cannot diff an array of length 0");
  // The text of what() is the name, a colon with a space, and the reason.
  EXPECT_STREQ(failure.what(), "DiffArrayTooShort: Cannot diff an array of length 0");

  const mirl::Failure copy = failure;  // NOLINT(performance-unnecessary-copy-initialization)
  // Compares the characters and not the pointers, so a copy may keep its own buffer.
  EXPECT_STREQ(copy.what(), failure.what());
}

TEST(Failure, KindsAreNamedAndCaughtAsFailure) {
  const auto raiseRange = [] { throw mirl::RangeFailure("position 4 beyond 3"); };
  const auto raiseInvalid = [] { throw mirl::InvalidArgument("fixed row"); };
  try {
    raiseRange();
  } catch (const mirl::Failure& failure) {
    EXPECT_EQ(failure.name(), "RangeFailure");
    // The constant lets callers test for a kind without spelling the name again, so it has to
    // match the name the object carries.
    EXPECT_EQ(failure.name(), mirl::RangeFailure::kName);
    EXPECT_EQ(failure.reason(), "position 4 beyond 3");
    EXPECT_STREQ(failure.what(), "RangeFailure: position 4 beyond 3");
  }
  try {
    raiseInvalid();
  } catch (const std::exception& exception) {
    // Code that knows only std::exception still gets the name and the reason.
    EXPECT_STREQ(exception.what(), "InvalidArgument: fixed row");
    // The cast finds the derived type again, which shows that the handler got the whole object and
    // not a slice of it.
    const auto* failure = dynamic_cast<const mirl::InvalidArgument*>(&exception);
    // Ends the test on a null pointer, which the next line would dereference.
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->name(), mirl::InvalidArgument::kName);
  }
  EXPECT_THROW(raiseRange(), mirl::RangeFailure);
  EXPECT_THROW(raiseInvalid(), mirl::InvalidArgument);
}

// ---------------------------------------------------------------------------------------------
// FunctionRef

int twice(int x) { return 2 * x; }

// The reference is used only during the call, while a temporary lambda given as argument is still
// alive. Storing it for later would leave it pointing at a dead callable, because it does not own
// one.
int callWith(mirl::FunctionRef<int(int)> function, int argument) { return function(argument); }

TEST(FunctionRef, CallsLambdasAndPlainFunctions) {
  EXPECT_EQ(callWith([](int x) { return x + 1; }, 4), 5);
  // A bare function name and its address must both be accepted.
  EXPECT_EQ(callWith(twice, 4), 8);
  EXPECT_EQ(callWith(&twice, 5), 10);
  const int offset = twice(50);  // a run-time value, so the lambdas must capture it
  EXPECT_EQ(callWith([offset](int x) { return x + offset; }, 1), 101);
  // A const callable can be called only through a const call operator, so the reference must not
  // strip or require otherwise.
  const auto constLambda = [offset](int x) { return x - offset; };
  EXPECT_EQ(callWith(constLambda, 1), -99);
}

TEST(FunctionRef, RefersToTheCallableItselfNotACopy) {
  int calls = 0;
  // The lambda keeps a running sum in seen: 1 after the first call and 3 after the second. Had ref
  // made a copy, the lambda's own sum would still be 0 and counter(0) would answer 0. The count in
  // calls reaches 3 either way, so only the sum tells the two apart.
  auto counter = [&calls, seen = 0](int x) mutable {
    ++calls;
    seen += x;
    return seen;
  };
  const mirl::FunctionRef<int(int)> ref = counter;
  EXPECT_EQ(ref(1), 1);
  EXPECT_EQ(ref(2), 3);
  EXPECT_EQ(counter(0), 3);  // the lambda's own state moved on
  EXPECT_EQ(calls, 3);
}

TEST(FunctionRef, ConvertsResultsAndPassesArgumentsThrough) {
  // The callables in this test are named locals because a FunctionRef does not keep its target
  // alive; each must outlive the reference made from it.
  const auto doubleIt = [](double x) { return 2 * x; };
  const mirl::FunctionRef<std::optional<double>(double)> toOptional = doubleIt;
  // The lambda returns a plain double, 2 * 1.5 = 3, which is converted to the optional that the
  // signature asks for.
  EXPECT_EQ(toOptional(1.5), std::optional<double>(3.0));

  const auto maybe = [](double x) -> std::optional<double> {
    if (x < 0) return std::nullopt;
    return x;
  };
  const mirl::FunctionRef<std::optional<double>(double)> passThrough = maybe;
  // An empty optional must arrive empty and not be wrapped as the content of another.
  EXPECT_FALSE(passThrough(-1.0).has_value());

  int seen = 0;
  const auto record = [&seen](int x) { return seen = x; };
  // The lambda returns an int but the signature says void. The result is dropped, while the write
  // to seen still happens.
  const mirl::FunctionRef<void(int)> dropsTheResult = record;
  dropsTheResult(7);
  EXPECT_EQ(seen, 7);

  const auto toValue = [](int x) { return Value(x); };
  const mirl::FunctionRef<Value(int)> makesValue = toValue;
  // The value holds an int64 and is compared with a double, which works because equality ignores
  // the kind.
  EXPECT_EQ(makesValue(3), Value(3.0));

  const auto bump = [](int& x) { ++x; };
  // The argument must reach the lambda as the same object; a copy made on the way would leave n at
  // 1.
  const mirl::FunctionRef<void(int&)> byReference = bump;
  int n = 1;
  byReference(n);
  EXPECT_EQ(n, 2);

  const auto take = [](std::unique_ptr<int> p) { return *p; };
  // A unique_ptr cannot be copied, so this compiles only if the argument is moved on at each step.
  const mirl::FunctionRef<int(std::unique_ptr<int>)> moveOnly = take;
  EXPECT_EQ(moveOnly(std::make_unique<int>(9)), 9);

  const auto isText = [](const Value& v) { return v.isText(); };
  const mirl::FunctionRef<bool(const Value&)> predicate = isText;
  EXPECT_TRUE(predicate(Value("x")));
  EXPECT_FALSE(predicate(Value(1)));
}

}  // namespace
