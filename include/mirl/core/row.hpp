#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirl/core/function_ref.hpp"
#include "mirl/core/hash_index.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

namespace mirl {

/// An immutable, ordered set of column names, shared by every row that one table constructor
/// makes. It lays the rows out (one cell slot per name) but fixes no cells.
class MIRL_EXPORT KeySet {
 public:
  /// Repeated names are kept once, at their first place.
  static std::shared_ptr<const KeySet> make(std::vector<std::string> names);

  std::size_t size() const noexcept { return names_.size(); }
  const std::vector<std::string>& names() const noexcept { return names_; }
  /// The slot of `name`, or `npos` when the set lacks it.
  std::size_t slotOf(std::string_view name) const noexcept;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  /// A number no other key set of this process bears, never 0.
  std::uint64_t id() const noexcept { return id_; }

 private:
  struct Private {};

 public:
  KeySet(Private, std::vector<std::string> names);

 private:
  std::vector<std::string> names_;
  detail::HashIndex index_;  // over names_, used for larger sets
  std::uint64_t id_;
};

/// A record of named cells: for any column name it holds a cell or nothing.
///
/// Writable rows accept new cells under any name and replacements; fixed rows are made whole
/// once and refuse writes with `mirl::InvalidArgument`. A row made with a key set keeps the cells
/// of those names in slots and any other name in a short overflow list. Rows list their names
/// key-set order first (the names that hold a cell), then the other names in the order they were
/// first written: that order is the column order of CSV text.
///
/// Rows are shared, never copied; they are always held by `std::shared_ptr`. The rows made by
/// one `makeMany` or `makeManyFilled` call live in one block of memory, which stays alive while
/// any of them is held.
class MIRL_EXPORT Row {
  struct Private {};

 public:
  /// A new empty writable row without a key set.
  static std::shared_ptr<Row> make();
  /// A new empty writable row laid out for `keys` (which may be null).
  static std::shared_ptr<Row> make(std::shared_ptr<const KeySet> keys);
  /// `count` new empty writable rows laid out for `keys` (which may be null), made in one
  /// allocation. Raises `mirl::InvalidArgument`, before allocating, for a count that this
  /// machine's memory cannot hold (see `mirl::requireHoldable`).
  static std::vector<std::shared_ptr<Row>> makeMany(std::shared_ptr<const KeySet> keys,
                                                    std::size_t count);
  /// `count` new writable rows laid out for `keys` (which may be null), made in one allocation
  /// as `makeMany` makes them, each holding a cell under every name of `keys`: row i holds
  /// `cellOf(i, j)` under the j-th name. Rows are filled in order; a failure raised by `cellOf`
  /// frees every row made so far and reaches the caller. Raises `mirl::InvalidArgument` as
  /// `makeMany` does.
  ///
  /// **Example**: `makeManyFilled(KeySet::make({"level"}), 3, [](std::size_t i, std::size_t)
  /// { return mirl::Value(100 - static_cast<int>(i)); })` makes rows holding 100, 99 and 98.
  static std::vector<std::shared_ptr<Row>> makeManyFilled(
      std::shared_ptr<const KeySet> keys, std::size_t count,
      FunctionRef<Value(std::size_t row, std::size_t slot)> cellOf);
  /// A new fixed row holding `cells[i]` under the i-th name of `keys`. Raises
  /// `mirl::InvalidArgument` when the counts differ.
  static std::shared_ptr<Row> makeFixed(std::shared_ptr<const KeySet> keys,
                                        std::vector<Value> cells);
  /// A new fixed row with a key set of its own. Raises `mirl::InvalidArgument` on a repeated name.
  static std::shared_ptr<Row> makeFixed(std::initializer_list<std::pair<std::string, Value>> cells);

  Row(Private, const KeySet* keys, bool fixed);
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;
  ~Row();

  bool isFixed() const noexcept { return (keysAndFixed_ & kFixedBit) != 0; }
  /// The key set the row was laid out for, or null; it lives as long as the row.
  const KeySet* keySet() const noexcept {
    // The fixed flag rides in the lowest bit of the key set's address.
    return reinterpret_cast<const KeySet*>(  // NOLINT(performance-no-int-to-ptr)
        keysAndFixed_ & ~kFixedBit);
  }

  /// The cell of `name`, or null when the row lacks it.
  const Value* find(std::string_view name) const noexcept;
  /// The cell of `name`, or absent.
  std::optional<Value> get(std::string_view name) const;
  bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }

  /// Adds or replaces the cell of `name`. Raises `mirl::InvalidArgument` on a fixed row.
  void set(std::string_view name, Value value);

  /// The number of cells held.
  std::size_t size() const noexcept;
  /// The names of the cells held, in listing order.
  std::vector<std::string> names() const;

  /// Calls `visit(name, value)` for each cell, in listing order.
  template <class Visit>
  void forEachCell(Visit&& visit) const {
    if (const KeySet* keys = keySet()) {
      const auto& keyNames = keys->names();
      for (std::size_t i = 0; i < keyNames.size(); ++i) {
        const Value& cell = slot(i);
        if (!cell.isHole()) visit(keyNames[i], cell);
      }
    }
    if (extra_) {
      for (const auto& [name, cell] : extra_->overflow) visit(name, cell);
    }
  }

 private:
  friend class ColumnCursor;
  struct Block;
  struct Single;
  static constexpr std::size_t kInlineSlots = 2;

  // What few rows need: slots past the inline ones, and cells under names outside the key set.
  struct Extra {
    std::unique_ptr<Value[]> spill;
    std::vector<std::pair<std::string, Value>> overflow;
  };

  Value& slot(std::size_t i) noexcept {
    return i < kInlineSlots ? inline_[i] : extra_->spill[i - kInlineSlots];
  }
  const Value& slot(std::size_t i) const noexcept {
    return i < kInlineSlots ? inline_[i] : extra_->spill[i - kInlineSlots];
  }
  const Value* findOverflow(std::string_view name) const noexcept;
  void writeOverflow(std::string_view name, const Value& value);
  [[noreturn]] void throwFixed(std::string_view name) const;

  // The key set (owned by the row's holder) with the fixed flag in its lowest bit, so that a
  // row of two cells fills one cache line.
  static constexpr std::uintptr_t kFixedBit = 1;
  std::uintptr_t keysAndFixed_;
  Value inline_[kInlineSlots];
  std::unique_ptr<Extra> extra_;
};

static_assert(sizeof(Row) <= 64, "a row of two cells fills at most one cache line");

/// Whether the memory of large freed row blocks, fleet columns and work buffers is kept for the next
/// large allocation of about its size (on by default). Building a table of millions of rows
/// into fresh memory costs a page fault and a zeroed page for every few kilobytes, often more
/// than filling the rows; a kept block is reused without either. The blocks of a megabyte or
/// more are kept, up to 32 of them and 512 MiB (or a sixteenth of the machine's memory,
/// where that is less), the oldest freed first to make room; their pages are offered back to
/// the kernel, which takes them under memory pressure. Turning reuse off frees what is kept.
/// Safe to call from any thread.
MIRL_EXPORT void setLargeBlockReuse(bool reuse) noexcept;

using RowPointer = std::shared_ptr<Row>;

/// Reads or writes one column across many rows, finding the column's slot once per key set
/// instead of once per row: the fast path of the column operations.
///
/// The cursor refers to `name` without copying it: the name must outlive the cursor.
class MIRL_EXPORT ColumnCursor {
 public:
  explicit ColumnCursor(std::string_view name) noexcept : name_(name) {}

  std::string_view name() const noexcept { return name_; }
  /// The row's cell of this column, or null when it lacks one.
  const Value* find(const Row& row) noexcept {
    const std::size_t index = slotFor(row);
    if (index != KeySet::npos) {
      const Value& cell = row.slot(index);
      return cell.isHole() ? nullptr : &cell;
    }
    return row.findOverflow(name_);
  }
  /// Adds or replaces the row's cell. Raises `mirl::InvalidArgument` on a fixed row.
  void set(Row& row, const Value& value) {
    if (row.isFixed()) row.throwFixed(name_);
    const std::size_t index = slotFor(row);
    if (index != KeySet::npos) {
      row.slot(index) = value;
    } else {
      row.writeOverflow(name_, value);
    }
  }

 private:
  // Cached by key-set id rather than address: a freed key set's address may be reused.
  std::size_t slotFor(const Row& row) noexcept {
    const KeySet* keys = row.keySet();
    const std::uint64_t id = keys != nullptr ? keys->id() : 0;
    if (id != cachedId_) {
      cachedId_ = id;
      cachedSlot_ = keys != nullptr ? keys->slotOf(name_) : KeySet::npos;
    }
    return cachedSlot_;
  }

  std::string_view name_;
  std::uint64_t cachedId_ = 0;
  std::size_t cachedSlot_ = KeySet::npos;
};

}  // namespace mirl
