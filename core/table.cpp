/*
 * Checks a table's rows once, on construction, so that a position that passes the bounds check in
 * `at` yields a non-null row.
 */
#include "mirl/core/table.hpp"

#include <algorithm>
#include <string>

#include "mirl/core/failure.hpp"

namespace mirl {

Table::Table(std::vector<RowPointer> rows) : rows_(std::move(rows)) {
  const auto missing = std::find(rows_.begin(), rows_.end(), nullptr);
  // The distance from the start is the position of the first null: rows {a, null, null} report
  // position 1.
  if (missing != rows_.end()) {
    throw InvalidArgument("a table cannot hold a null row (position " +
                          std::to_string(missing - rows_.begin()) + ")");
  }
}

const RowPointer& Table::at(std::size_t position) const {
  if (position >= rows_.size()) {
    throw RangeFailure("row " + std::to_string(position) + " is beyond the end of a table of " +
                       std::to_string(rows_.size()) + " rows");
  }
  return rows_[position];
}

}  // namespace mirl
