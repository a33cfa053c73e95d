/*
 * Implements a tagged value that holds either a scalar in place or a shared pointer to a text,
 * array, dictionary or row. The tag says which payload member is alive, so the constructors,
 * copies, moves and destruction must keep the two in step by hand. Copies of an object value share
 * that object. Accessors check the tag and throw `InvalidArgument` on a mismatch. Hashing and
 * equality follow one rule: numbers and texts go by content, while arrays, dictionaries and rows
 * go by identity.
 */
#include "mirl/core/value.hpp"

#include <bit>
#include <cmath>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "mirl/core/dictionary.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/row.hpp"

namespace mirl {

// The number's kind is kept in the tag rather than widened to double, so `number()` gives back the
// same kind and a large 64-bit integer loses no digits.
Value::Value(Number number) noexcept {
  switch (number.kind()) {
    case Number::Kind::kInt64:
      tag_ = Tag::kInt64;
      payload_.scalar.int64 = number.int64Value();
      break;
    case Number::Kind::kFloat32:
      tag_ = Tag::kFloat32;
      payload_.scalar.float32 = number.floatValue();
      break;
    case Number::Kind::kDouble:
      tag_ = Tag::kDouble;
      payload_.scalar.real = number.doubleValue();
      break;
  }
}

Value::Value(std::string text) : tag_(Tag::kText) {
  // Placement new is needed because no shared pointer lives in the payload yet; assigning to it
  // would first release whatever the raw bytes seemed to point to.
  new (&payload_.text)
      std::shared_ptr<const std::string>(std::make_shared<const std::string>(std::move(text)));
}

Value::Value(std::string_view text) : Value(std::string(text)) {}

// The null check sits inside the argument because building a `std::string` from a null pointer is
// undefined, and the delegated constructor would run too late to catch it.
Value::Value(const char* text)
    : Value(text != nullptr
                ? std::string(text)
                : throw InvalidArgument("a text value needs a text, not a null pointer")) {}

Value::Value(Array array) : Value(std::make_shared<Array>(std::move(array))) {}

Value::Value(std::shared_ptr<Array> array) : tag_(Tag::kArray) {
  // Throwing here is sound although the tag already says array: the destructor does not run for a
  // value whose constructor failed, so the pointer not yet made is never destroyed.
  if (!array) throw InvalidArgument("an array value needs an array, not a null pointer");
  new (&payload_.array) std::shared_ptr<Array>(std::move(array));
}

Value::Value(Dictionary dictionary) : Value(std::make_shared<Dictionary>(std::move(dictionary))) {}

Value::Value(std::shared_ptr<Dictionary> dictionary) : tag_(Tag::kDictionary) {
  if (!dictionary) {
    throw InvalidArgument("a dictionary value needs a dictionary, not a null pointer");
  }
  new (&payload_.dictionary) std::shared_ptr<Dictionary>(std::move(dictionary));
}

Value::Value(std::shared_ptr<Row> row) : tag_(Tag::kRow) {
  if (!row) throw InvalidArgument("a row value needs a row, not a null pointer");
  new (&payload_.row) std::shared_ptr<Row>(std::move(row));
}

// Switches on this value's own tag, so the caller must already have set it to `other`'s tag, with
// no live pointer in this payload. Scalars are not copied here. The new pointer shares the object:
// a change made through one copy of an array value is seen through the other.
void Value::copyObject(const Value& other) noexcept {
  switch (tag_) {
    case Tag::kText:
      new (&payload_.text) std::shared_ptr<const std::string>(other.payload_.text);
      break;
    case Tag::kArray:
      new (&payload_.array) std::shared_ptr<Array>(other.payload_.array);
      break;
    case Tag::kDictionary:
      new (&payload_.dictionary) std::shared_ptr<Dictionary>(other.payload_.dictionary);
      break;
    case Tag::kRow:
      new (&payload_.row) std::shared_ptr<Row>(other.payload_.row);
      break;
    default:
      break;
  }
}

// Has the same precondition as `copyObject`: the tag is already taken over from `other`, and this
// payload holds no live pointer.
void Value::moveObject(Value&& other) noexcept {
  switch (tag_) {
    case Tag::kText:
      new (&payload_.text) std::shared_ptr<const std::string>(std::move(other.payload_.text));
      break;
    case Tag::kArray:
      new (&payload_.array) std::shared_ptr<Array>(std::move(other.payload_.array));
      break;
    case Tag::kDictionary:
      new (&payload_.dictionary) std::shared_ptr<Dictionary>(std::move(other.payload_.dictionary));
      break;
    case Tag::kRow:
      new (&payload_.row) std::shared_ptr<Row>(std::move(other.payload_.row));
      break;
    default:
      break;
  }
  // A moved-from object value becomes the null placeholder.
  other.destroyObject();
  // The tag changes only after `destroyObject`, which reads it to pick the destructor. The emptied
  // pointer is still an object that has to be destroyed, and the null tag then keeps it from being
  // destroyed a second time.
  other.tag_ = Tag::kNull;
  other.payload_.scalar.int64 = 0;
}

// Ends the pointer's lifetime but leaves the tag as it was, so the caller must set a new tag or
// payload before anything reads or destroys this value again.
void Value::destroyObject() noexcept {
  switch (tag_) {
    case Tag::kText:
      payload_.text.~shared_ptr();
      break;
    case Tag::kArray:
      payload_.array.~shared_ptr();
      break;
    case Tag::kDictionary:
      payload_.dictionary.~shared_ptr();
      break;
    case Tag::kRow:
      payload_.row.~shared_ptr();
      break;
    default:
      break;
  }
}

// Folds the three number tags into one type, which lets `hash` seed an integer and a double alike.
// A tag without a case of its own reads as null.
Value::Type Value::type() const noexcept {
  switch (tag_) {
    case Tag::kInt64:
    case Tag::kFloat32:
    case Tag::kDouble:
      return Type::kNumber;
    case Tag::kDate:
      return Type::kDate;
    case Tag::kText:
      return Type::kText;
    case Tag::kArray:
      return Type::kArray;
    case Tag::kDictionary:
      return Type::kDictionary;
    case Tag::kRow:
      return Type::kRow;
    default:
      return Type::kNull;
  }
}

const char* Value::typeName(Type type) noexcept {
  switch (type) {
    case Type::kNull:
      return "null";
    case Type::kNumber:
      return "number";
    case Type::kDate:
      return "date";
    case Type::kText:
      return "text";
    case Type::kArray:
      return "array";
    case Type::kDictionary:
      return "dictionary";
    case Type::kRow:
      return "row";
  }
  return "unknown";
}

void Value::throwWrongType(Type wanted) const {
  throw InvalidArgument(std::string("expected a ") + typeName(wanted) + " value, found a " +
                        typeName(type()) + " value");
}

Number Value::number() const {
  switch (tag_) {
    case Tag::kInt64:
      return Number(payload_.scalar.int64);
    case Tag::kFloat32:
      return Number(payload_.scalar.float32);
    case Tag::kDouble:
      return Number(payload_.scalar.real);
    default:
      throwWrongType(Type::kNumber);
  }
}

const std::string& Value::text() const {
  if (tag_ != Tag::kText) throwWrongType(Type::kText);
  return *payload_.text;
}

// Constant only as far as the pointer goes: the caller gets a mutable reference to the shared
// object, valid while some owner keeps that object alive.
Array& Value::array() const { return *arrayPointer(); }

Dictionary& Value::dictionary() const { return *dictionaryPointer(); }

Row& Value::row() const { return *rowPointer(); }

const std::shared_ptr<Array>& Value::arrayPointer() const {
  if (tag_ != Tag::kArray) throwWrongType(Type::kArray);
  return payload_.array;
}

const std::shared_ptr<Dictionary>& Value::dictionaryPointer() const {
  if (tag_ != Tag::kDictionary) throwWrongType(Type::kDictionary);
  return payload_.dictionary;
}

const std::shared_ptr<Row>& Value::rowPointer() const {
  if (tag_ != Tag::kRow) throwWrongType(Type::kRow);
  return payload_.row;
}

// Must agree with `==`: equal values need equal hashes. The seed comes from `type()`, not the tag,
// so integer 5 and double 5.0 both give the number seed combined with the hash of integer 5.
std::size_t Value::hash() const noexcept {
  constexpr std::size_t kMix = 0x9e3779b97f4a7c15ULL;
  const auto typeSeed = static_cast<std::size_t>(type()) * kMix;
  switch (tag_) {
    case Tag::kInt64:
    case Tag::kFloat32:
    case Tag::kDouble:
      return typeSeed ^ number().hash();
    case Tag::kDate: {
      const double seconds = payload_.scalar.real;
      // NaN has many bit patterns, so they are all given one hash instead of hashing their bits.
      if (std::isnan(seconds)) return typeSeed ^ 0x7ff8000000000000ULL;
      // +0.0 and -0.0 are one instant.
      return typeSeed ^ std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(seconds + 0.0));
    }
    case Tag::kText:
      return typeSeed ^ std::hash<std::string>{}(*payload_.text);
    case Tag::kArray:
      // The address is hashed, not the elements, so the hash stays the same while the array's
      // contents change, and two separate arrays with the same elements are different keys.
      return typeSeed ^ std::hash<const void*>{}(payload_.array.get());
    case Tag::kDictionary:
      return typeSeed ^ std::hash<const void*>{}(payload_.dictionary.get());
    case Tag::kRow:
      return typeSeed ^ std::hash<const void*>{}(payload_.row.get());
    default:
      return typeSeed;
  }
}

bool operator==(const Value& a, const Value& b) noexcept {
  // Numbers are compared before the tags, since integer 5 and double 5.0 have different tags yet
  // are equal.
  if (a.isNumber() && b.isNumber()) return a.number() == b.number();
  if (a.tag_ != b.tag_) return false;
  switch (a.tag_) {
    case Value::Tag::kDate:
      return Date(a.payload_.scalar.real) == Date(b.payload_.scalar.real);
    case Value::Tag::kText:
      // Copies share one string, so comparing the pointers first spares comparing the characters.
      return a.payload_.text == b.payload_.text || *a.payload_.text == *b.payload_.text;
    case Value::Tag::kArray:
      return a.payload_.array == b.payload_.array;
    case Value::Tag::kDictionary:
      return a.payload_.dictionary == b.payload_.dictionary;
    case Value::Tag::kRow:
      return a.payload_.row == b.payload_.row;
    default:
      // What is left has the same tag and no content to compare, so two nulls are equal.
      return true;
  }
}

}  // namespace mirl
