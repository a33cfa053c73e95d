/*
 * Teaches googletest to print a mirl::Value by its content, so that a failed comparison can be
 * read.
 */
#pragma once

// Readable values in failure messages instead of raw bytes.

#include <ostream>

#include "mirl/core/value.hpp"

namespace mirl {

// Googletest finds PrintTo by argument-dependent lookup, so it has to stay in Value's own
// namespace.
inline void PrintTo(const Value& value, std::ostream* out) {
  switch (value.type()) {
    case Value::Type::kNull:
      *out << "null";
      return;
    case Value::Type::kNumber: {
      const Number number = value.number();
      // Integers avoid the double branch, which would round those beyond 2^53.
      if (number.isInt64()) {
        *out << number.int64Value();
      } else {
        *out << number.doubleValue() << (number.isFloat32() ? "f" : "");
      }
      return;
    }
    case Value::Type::kDate:
      *out << "Date(" << value.date().secondsSinceReference() << ")";
      return;
    case Value::Type::kText:
      *out << '"' << value.text() << '"';
      return;
    // Containers print only their address, so equal ones can look different.
    case Value::Type::kArray:
      *out << "array@" << static_cast<const void*>(value.arrayPointer().get());
      return;
    case Value::Type::kDictionary:
      *out << "dictionary@" << static_cast<const void*>(value.dictionaryPointer().get());
      return;
    case Value::Type::kRow:
      *out << "row@" << static_cast<const void*>(value.rowPointer().get());
      return;
  }
}

}  // namespace mirl
