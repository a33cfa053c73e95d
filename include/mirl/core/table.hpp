#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "mirl/core/row.hpp"
#include "mirl/export.hpp"

namespace mirl {

/// A row table: an ordered sequence of shared rows whose number is fixed once built.
///
/// Rows are shared, never copied: a table made from another (a trimmed table, say) holds the
/// very rows of its source, and column writes change them in place.
class MIRL_EXPORT Table {
 public:
  using const_iterator = std::vector<RowPointer>::const_iterator;

  Table() = default;
  /// Raises `mirl::InvalidArgument` when a row pointer is null.
  explicit Table(std::vector<RowPointer> rows);

  std::size_t size() const noexcept { return rows_.size(); }
  bool empty() const noexcept { return rows_.empty(); }
  const RowPointer& operator[](std::size_t position) const noexcept { return rows_[position]; }
  /// Raises `mirl::RangeFailure` for a position at or beyond the end.
  const RowPointer& at(std::size_t position) const;
  const std::vector<RowPointer>& rows() const noexcept { return rows_; }
  const_iterator begin() const noexcept { return rows_.begin(); }
  const_iterator end() const noexcept { return rows_.end(); }

 private:
  std::vector<RowPointer> rows_;
};

}  // namespace mirl
