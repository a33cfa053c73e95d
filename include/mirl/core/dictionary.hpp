#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "mirl/core/hash_index.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

namespace mirl {

/// A collection of key–value entries with no two keys equal (equality as for `mirl::Value`:
/// `Number(1)` and `Number(1.0)` are one key).
///
/// It lists its entries in the order their keys were first stored; replacing a value keeps the
/// entry's place. Keys and values listings therefore pair up entry by entry. Lookups cost a
/// short scan for small dictionaries and a hash probe for larger ones.
///
/// **Example**: `mirl::Dictionary d{{"creationDate", dates}, {"batteryLevel", levels}};`
class MIRL_EXPORT Dictionary {
 public:
  using Entry = std::pair<Value, Value>;

  Dictionary() = default;
  /// Later entries with an equal key replace the value of earlier ones.
  Dictionary(std::initializer_list<Entry> entries);

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  /// Makes room for `count` entries. Raises `mirl::InvalidArgument`, changing nothing, for a
  /// count that this machine's memory cannot hold (see `mirl::requireHoldable`).
  void reserve(std::size_t count);

  /// The value stored under `key`, or null when there is none.
  const Value* find(const Value& key) const noexcept;
  std::optional<Value> get(const Value& key) const;
  bool contains(const Value& key) const noexcept { return find(key) != nullptr; }

  /// Stores `value` under `key`: a new key goes last, an existing key keeps its place.
  void set(Value key, Value value);
  /// Removes the entry of `key`, if any, keeping the order of the others; answers whether
  /// there was one. Costs a pass over the entries.
  bool erase(const Value& key);

  /// The keys, respectively the values, in listing order.
  Array keys() const;
  Array values() const;

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }

  /// Equal when both hold the same keys with equal values, whatever their listing orders.
  friend MIRL_EXPORT bool operator==(const Dictionary& a, const Dictionary& b) noexcept;

 private:
  // The key's hash when the index exists (0 otherwise), so that callers hash a key only once.
  std::size_t hashFor(const Value& key) const noexcept;
  std::size_t findEntry(const Value& key, std::size_t hash) const noexcept;
  void rebuildIndex(std::size_t capacity);

  std::vector<Entry> entries_;
  std::vector<std::size_t> hashes_;  // one per entry, kept only once the index exists
  detail::HashIndex index_;
};

}  // namespace mirl
