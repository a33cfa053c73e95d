#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/core/date.hpp"
#include "mirl/core/number.hpp"
#include "mirl/export.hpp"

namespace mirl {

class Value;
class Dictionary;
class Row;

/// An ordered sequence of values at positions 0 to n − 1. It never holds an absent value; the
/// null placeholder stands in for one. A `std::vector`, so it is also the growable array.
using Array = std::vector<Value>;

/// What a cell of a row or an element of an array holds: a number, a date, a text, the null
/// placeholder, or a shared array, dictionary or row.
///
/// Numbers and dates are held inline (no allocation); texts and containers are shared, never
/// copied, so copying a value is cheap and the copy refers to the same text or container.
/// *Absent* (no value at all) is not a value: it is spelled `std::optional<mirl::Value>`.
///
/// Equality: numbers by numeric value whatever their kinds, NaN equal to NaN; dates by instant;
/// texts by content; arrays, dictionaries and rows by identity. `hash()` agrees with it, so
/// any value can be a dictionary key.
class MIRL_EXPORT Value {
 public:
  enum class Type : std::uint8_t { kNull, kNumber, kDate, kText, kArray, kDictionary, kRow };

  /// The null placeholder.
  Value() noexcept : tag_(Tag::kNull) { payload_.scalar.int64 = 0; }
  static Value null() noexcept { return Value(); }

  Value(Number number) noexcept;  // NOLINT(google-explicit-constructor)
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T integer)
      : Value(Number(integer)) {}                           // NOLINT(google-explicit-constructor)
  Value(float number) noexcept : Value(Number(number)) {}   // NOLINT
  Value(double number) noexcept : Value(Number(number)) {}  // NOLINT
  Value(Date date) noexcept : tag_(Tag::kDate) {            // NOLINT
    payload_.scalar.real = date.secondsSinceReference();
  }
  Value(std::string text);       // NOLINT(google-explicit-constructor)
  Value(std::string_view text);  // NOLINT(google-explicit-constructor)
  Value(const char* text);       // NOLINT(google-explicit-constructor)
  /// Moves the elements into a new shared array.
  Value(Array array);  // NOLINT(google-explicit-constructor)
  /// Shares the given container. A null pointer (or a null `const char*` text) raises
  /// `mirl::InvalidArgument`.
  Value(std::shared_ptr<Array> array);  // NOLINT(google-explicit-constructor)
  /// Moves the entries into a new shared dictionary.
  Value(Dictionary dictionary);                   // NOLINT(google-explicit-constructor)
  Value(std::shared_ptr<Dictionary> dictionary);  // NOLINT(google-explicit-constructor)
  Value(std::shared_ptr<Row> row);                // NOLINT(google-explicit-constructor)
  Value(bool) = delete;
  Value(std::nullptr_t) = delete;

  // Numbers and dates copy as plain bits; only texts and containers take the slow path.
  Value(const Value& other) noexcept : tag_(other.tag_) {
    if (holdsObject()) {
      copyObject(other);
    } else {
      payload_.scalar = other.payload_.scalar;
    }
  }
  /// A moved-from value is the null placeholder.
  Value(Value&& other) noexcept : tag_(other.tag_) {
    if (holdsObject()) {
      moveObject(std::move(other));
    } else {
      payload_.scalar = other.payload_.scalar;
      other.tag_ = Tag::kNull;
    }
  }
  Value& operator=(const Value& other) noexcept {
    if (!holdsObject() && !other.holdsObject()) {
      tag_ = other.tag_;
      payload_.scalar = other.payload_.scalar;
    } else if (this != &other) {
      destroy();
      tag_ = other.tag_;
      if (holdsObject()) {
        copyObject(other);
      } else {
        payload_.scalar = other.payload_.scalar;
      }
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      destroy();
      tag_ = other.tag_;
      if (holdsObject()) {
        moveObject(std::move(other));
      } else {
        payload_.scalar = other.payload_.scalar;
        other.tag_ = Tag::kNull;
      }
    }
    return *this;
  }
  ~Value() { destroy(); }

  Type type() const noexcept;
  bool isNull() const noexcept { return tag_ == Tag::kNull; }
  bool isNumber() const noexcept {
    return tag_ == Tag::kInt64 || tag_ == Tag::kFloat32 || tag_ == Tag::kDouble;
  }
  bool isDate() const noexcept { return tag_ == Tag::kDate; }
  bool isText() const noexcept { return tag_ == Tag::kText; }
  bool isArray() const noexcept { return tag_ == Tag::kArray; }
  bool isDictionary() const noexcept { return tag_ == Tag::kDictionary; }
  bool isRow() const noexcept { return tag_ == Tag::kRow; }

  /// The typed contents. Asking for a type the value does not hold raises
  /// `mirl::InvalidArgument` naming both types.
  Number number() const;
  Date date() const {
    if (tag_ != Tag::kDate) throwWrongType(Type::kDate);
    return Date(payload_.scalar.real);
  }
  const std::string& text() const;
  Array& array() const;
  Dictionary& dictionary() const;
  Row& row() const;
  const std::shared_ptr<Array>& arrayPointer() const;
  const std::shared_ptr<Dictionary>& dictionaryPointer() const;
  const std::shared_ptr<Row>& rowPointer() const;

  /// A number read as a double; NaN for every value that is not a number.
  double doubleValue() const noexcept {
    switch (tag_) {
      case Tag::kInt64:
        return static_cast<double>(payload_.scalar.int64);
      case Tag::kFloat32:
        return static_cast<double>(payload_.scalar.float32);
      case Tag::kDouble:
        return payload_.scalar.real;
      default:
        return std::numeric_limits<double>::quiet_NaN();
    }
  }

  std::size_t hash() const noexcept;
  friend MIRL_EXPORT bool operator==(const Value& a, const Value& b) noexcept;

  /// The name of a type, for messages: "null", "number", "date", "text", "array",
  /// "dictionary", "row".
  static const char* typeName(Type type) noexcept;

 private:
  friend class Row;
  friend class ColumnCursor;

  // Hole marks an empty cell slot inside a row; it never leaves the row.
  enum class Tag : std::uint8_t {
    kHole,
    kNull,
    kInt64,
    kFloat32,
    kDouble,
    kDate,
    kText,
    kArray,
    kDictionary,
    kRow
  };
  union Scalar {
    std::int64_t int64;
    float float32;
    double real;
  };
  union Payload {
    Scalar scalar;
    std::shared_ptr<const std::string> text;
    std::shared_ptr<mirl::Array> array;
    std::shared_ptr<mirl::Dictionary> dictionary;
    std::shared_ptr<mirl::Row> row;
    Payload() noexcept : scalar{0} {}
    ~Payload() {}
  };

  static Value hole() noexcept {
    Value value;
    value.tag_ = Tag::kHole;
    return value;
  }
  bool isHole() const noexcept { return tag_ == Tag::kHole; }
  bool holdsObject() const noexcept { return tag_ >= Tag::kText; }
  void copyObject(const Value& other) noexcept;
  void moveObject(Value&& other) noexcept;
  void destroy() noexcept {
    if (holdsObject()) destroyObject();
  }
  void destroyObject() noexcept;
  [[noreturn]] void throwWrongType(Type wanted) const;

  Payload payload_;
  Tag tag_;
};

static_assert(sizeof(Value) <= 24, "a value stays within three words");

}  // namespace mirl

template <>
struct std::hash<mirl::Value> {
  std::size_t operator()(const mirl::Value& value) const noexcept { return value.hash(); }
};
