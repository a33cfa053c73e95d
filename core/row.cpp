#include "mirl/core/row.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/internal/huge_pages.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/limits.hpp"

namespace mirl {
namespace {

constexpr std::size_t kScanLimit = 8;

std::size_t hashName(std::string_view name) noexcept { return std::hash<std::string_view>{}(name); }

}  // namespace

// KeySet

std::shared_ptr<const KeySet> KeySet::make(std::vector<std::string> names) {
  return std::make_shared<const KeySet>(Private{}, std::move(names));
}

KeySet::KeySet(Private, std::vector<std::string> names) {
  static std::atomic<std::uint64_t> lastId{0};
  id_ = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
  names_.reserve(names.size());
  for (auto& name : names) {
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) {
      names_.push_back(std::move(name));
    }
  }
  if (names_.size() <= kScanLimit) return;
  index_.reset(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) index_.insert(hashName(names_[i]), i);
}

std::size_t KeySet::slotOf(std::string_view name) const noexcept {
  if (index_.empty()) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return i;
    }
    return npos;
  }
  const std::size_t slot =
      index_.find(hashName(name), [&](std::size_t i) { return names_[i] == name; });
  return slot == detail::HashIndex::npos ? npos : slot;
}

// Row

// The holders own the key set that their rows point to.
struct Row::Single {
  Single(std::shared_ptr<const KeySet> keySet, bool fixed)
      : keys(std::move(keySet)), row(Private{}, keys.get(), fixed) {}
  std::shared_ptr<const KeySet> keys;
  Row row;
};

struct Row::Block {
  // Rows made empty, or each filled with `cellOf` right after it is made, while its cache line
  // is at hand.
  Block(std::shared_ptr<const KeySet> keySet, std::size_t count,
        const FunctionRef<Value(std::size_t, std::size_t)>* cellOf)
      : keys(std::move(keySet)),
        rows(static_cast<Row*>(detail::allocateLarge(count * sizeof(Row)))),
        capacity(count) {
    const std::size_t slots = keys ? keys->size() : 0;
    try {
      while (constructed < count) {
        const std::size_t i = constructed;
        Row* row = std::construct_at(rows + i, Private{}, keys.get(), false);
        // Counted before it is filled, so that a failing cell frees the cells before it.
        ++constructed;
        if (cellOf != nullptr) {
          // A hole holds no object, so each cell is made in its slot, with nothing to release.
          for (std::size_t j = 0; j < slots; ++j) {
            ::new (static_cast<void*>(&row->slot(j))) Value((*cellOf)(i, j));
          }
        }
      }
    } catch (...) {
      release();
      throw;
    }
  }
  ~Block() { release(); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  void release() noexcept {
    std::destroy_n(rows, constructed);
    detail::freeLarge(rows, capacity * sizeof(Row));
  }

  std::shared_ptr<const KeySet> keys;
  Row* rows;
  std::size_t capacity;
  std::size_t constructed = 0;
};

namespace {

// Each row's pointer shares the ownership of its block through one of a few owners, taken in
// turn: releasing (or copying) the pointers of consecutive rows then changes different reference
// counts, which the processor can overlap, instead of one count that every row's release must
// wait on. Each owner's count lies on a cache line of its own.
struct alignas(64) BlockShare {
  explicit BlockShare(std::shared_ptr<void> owned) : block(std::move(owned)) {}
  std::shared_ptr<void> block;
};

// Fewer rows than this share their block's own count: the owners would cost more than they save.
constexpr std::size_t kRowsForShares = 4096;
constexpr std::size_t kShares = 8;

// The shared pointers of a block's rows, each sharing the block's ownership.
template <class Block>
std::vector<std::shared_ptr<Row>> pointersInto(const std::shared_ptr<Block>& block) {
  const std::size_t count = block->constructed;
  // Huge pages for the list too: it is a sixth of the rows' memory, and as costly to fault in.
  std::vector<std::shared_ptr<Row>> rows = detail::reservedLarge<std::shared_ptr<Row>>(count);
  if (count < kRowsForShares) {
    for (std::size_t i = 0; i < count; ++i) rows.emplace_back(block, block->rows + i);
    return rows;
  }
  std::shared_ptr<BlockShare> shares[kShares];
  for (auto& share : shares) share = std::make_shared<BlockShare>(block);
  for (std::size_t i = 0; i < count; ++i) rows.emplace_back(shares[i % kShares], block->rows + i);
  return rows;
}

}  // namespace

std::shared_ptr<Row> Row::make() { return make(nullptr); }

std::shared_ptr<Row> Row::make(std::shared_ptr<const KeySet> keys) {
  auto single = std::make_shared<Single>(std::move(keys), false);
  return std::shared_ptr<Row>(single, &single->row);
}

std::vector<std::shared_ptr<Row>> Row::makeMany(std::shared_ptr<const KeySet> keys,
                                                std::size_t count) {
  if (count == 0) return {};
  // Each row costs its place in the block and its pointer in the list.
  requireHoldable(count, sizeof(Row) + sizeof(std::shared_ptr<Row>), "rows");
  return pointersInto(std::make_shared<Block>(std::move(keys), count, nullptr));
}

std::vector<std::shared_ptr<Row>> Row::makeManyFilled(
    std::shared_ptr<const KeySet> keys, std::size_t count,
    FunctionRef<Value(std::size_t row, std::size_t slot)> cellOf) {
  if (count == 0) return {};
  requireHoldable(count, sizeof(Row) + sizeof(std::shared_ptr<Row>), "rows");
  return pointersInto(std::make_shared<Block>(std::move(keys), count, &cellOf));
}

std::shared_ptr<Row> Row::makeFixed(std::shared_ptr<const KeySet> keys, std::vector<Value> cells) {
  const std::size_t expected = keys ? keys->size() : 0;
  if (cells.size() != expected) {
    throw InvalidArgument("a fixed row needs one cell per key: " + std::to_string(expected) +
                          " keys, " + std::to_string(cells.size()) + " cells");
  }
  auto single = std::make_shared<Single>(std::move(keys), true);
  for (std::size_t i = 0; i < cells.size(); ++i) single->row.slot(i) = std::move(cells[i]);
  return std::shared_ptr<Row>(single, &single->row);
}

std::shared_ptr<Row> Row::makeFixed(std::initializer_list<std::pair<std::string, Value>> cells) {
  std::vector<std::string> names;
  std::vector<Value> values;
  names.reserve(cells.size());
  values.reserve(cells.size());
  for (const auto& [name, value] : cells) {
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      throw InvalidArgument("a fixed row names the column \"" + name + "\" twice");
    }
    names.push_back(name);
    values.push_back(value);
  }
  return makeFixed(KeySet::make(std::move(names)), std::move(values));
}

Row::Row(Private, const KeySet* keys, bool fixed)
    : keysAndFixed_(reinterpret_cast<std::uintptr_t>(keys) | (fixed ? kFixedBit : 0)),
      inline_{Value::hole(), Value::hole()} {
  static_assert(kInlineSlots == 2, "the initialiser above lays out every inline slot");
  static_assert(alignof(KeySet) > kFixedBit, "a key set's address leaves the fixed bit free");
  const std::size_t slots = keys != nullptr ? keys->size() : 0;
  if (slots > kInlineSlots) {
    extra_ = std::make_unique<Extra>();
    extra_->spill = std::make_unique<Value[]>(slots - kInlineSlots);
    for (std::size_t i = 0; i < slots - kInlineSlots; ++i) extra_->spill[i] = Value::hole();
  }
}

Row::~Row() = default;

const Value* Row::findOverflow(std::string_view name) const noexcept {
  if (!extra_) return nullptr;
  for (const auto& [cellName, cell] : extra_->overflow) {
    if (cellName == name) return &cell;
  }
  return nullptr;
}

const Value* Row::find(std::string_view name) const noexcept {
  if (const KeySet* keys = keySet()) {
    const std::size_t index = keys->slotOf(name);
    if (index != KeySet::npos) {
      const Value& cell = slot(index);
      return cell.isHole() ? nullptr : &cell;
    }
  }
  return findOverflow(name);
}

std::optional<Value> Row::get(std::string_view name) const {
  const Value* cell = find(name);
  if (cell == nullptr) return std::nullopt;
  return *cell;
}

void Row::set(std::string_view name, Value value) {
  if (isFixed()) throwFixed(name);
  if (const KeySet* keys = keySet()) {
    const std::size_t index = keys->slotOf(name);
    if (index != KeySet::npos) {
      slot(index) = std::move(value);
      return;
    }
  }
  writeOverflow(name, value);
}

void Row::writeOverflow(std::string_view name, const Value& value) {
  if (const Value* cell = findOverflow(name)) {
    *const_cast<Value*>(cell) = value;
    return;
  }
  if (!extra_) extra_ = std::make_unique<Extra>();
  extra_->overflow.emplace_back(std::string(name), value);
}

void Row::throwFixed(std::string_view name) const {
  throw InvalidArgument("cannot write the column \"" + std::string(name) + "\": the row is fixed");
}

std::size_t Row::size() const noexcept {
  std::size_t count = extra_ ? extra_->overflow.size() : 0;
  const KeySet* keys = keySet();
  const std::size_t slots = keys != nullptr ? keys->size() : 0;
  for (std::size_t i = 0; i < slots; ++i) count += slot(i).isHole() ? 0U : 1U;
  return count;
}

std::vector<std::string> Row::names() const {
  std::vector<std::string> result;
  result.reserve(size());
  forEachCell([&result](const std::string& name, const Value&) { result.push_back(name); });
  return result;
}

}  // namespace mirl
