/*
 * A map that keeps its entries in insertion order in one vector. Small dictionaries are scanned by
 * key equality; larger ones go through a hash index that maps a key's hash to its entry's
 * position. While the index is in use, hashes_ runs parallel to entries_, so both must change
 * together and positions in the index must follow every shift.
 */
#include "mirl/core/dictionary.hpp"

#include <algorithm>

#include "mirl/core/limits.hpp"

namespace mirl {
namespace {

// Up to this many entries a scan beats hashing; past it the dictionary keeps a hash index.
constexpr std::size_t kScanLimit = 8;
constexpr std::size_t kNotFound = detail::HashIndex::npos;

}  // namespace

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  reserve(entries.size());
  // Going through set() means a repeated key keeps its first place and takes the last value.
  for (const auto& [key, value] : entries) set(key, value);
}

void Dictionary::reserve(std::size_t count) {
  requireHoldable(count, sizeof(Entry) + sizeof(std::size_t), "dictionary entries");
  entries_.reserve(count);
  if (count > kScanLimit && (index_.empty() || index_.full(count - 1))) rebuildIndex(count);
}

// The 0 is a placeholder for the scan, which ignores it, and saves hashing the key.
std::size_t Dictionary::hashFor(const Value& key) const noexcept {
  return index_.empty() ? 0 : key.hash();
}

std::size_t Dictionary::findEntry(const Value& key, std::size_t hash) const noexcept {
  if (index_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) return i;
    }
    return kNotFound;
  }
  return index_.find(hash, [&](std::size_t entry) {
    // Comparing the stored hashes first spares most key comparisons; equality still decides, since
    // different keys can share a hash.
    return hashes_[entry] == hash && entries_[entry].first == key;
  });
}

// The pointer leads into entries_, so adding or erasing entries can invalidate it.
const Value* Dictionary::find(const Value& key) const noexcept {
  const std::size_t entry = findEntry(key, hashFor(key));
  return entry == kNotFound ? nullptr : &entries_[entry].second;
}

std::optional<Value> Dictionary::get(const Value& key) const {
  const Value* value = find(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

void Dictionary::set(Value key, Value value) {
  const std::size_t hash = hashFor(key);
  const std::size_t entry = findEntry(key, hash);
  if (entry != kNotFound) {
    entries_[entry].second = std::move(value);
    return;
  }
  if (!index_.empty()) {
    entries_.emplace_back(std::move(key), std::move(value));
    hashes_.push_back(hash);
    // The new entry is already in entries_ but not yet in the index, hence the size less one.
    // Rebuilding for twice the entries also indexes the new one and keeps rebuilds rare as the
    // dictionary grows.
    if (index_.full(entries_.size() - 1)) {
      rebuildIndex(entries_.size() * 2);
    } else {
      index_.insert(hash, entries_.size() - 1);
    }
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  // The ninth entry brings in the index, and rebuildIndex hashes all nine keys then.
  if (entries_.size() > kScanLimit) rebuildIndex(entries_.size());
}

bool Dictionary::erase(const Value& key) {
  const std::size_t entry = findEntry(key, hashFor(key));
  if (entry == kNotFound) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(entry));
  if (!index_.empty()) {
    hashes_.erase(hashes_.begin() + static_cast<std::ptrdiff_t>(entry));
    // Erasing shifts later entries down: removing entry 2 of 10 moves 3 to 9 into 2 to 8, which
    // makes their indexed positions stale. An erase therefore takes linear time, and the index
    // remains even at eight entries or fewer.
    rebuildIndex(entries_.capacity());
  }
  return true;
}

// Sizes the index for `capacity` entries and indexes every entry, hashing the keys once.
void Dictionary::rebuildIndex(std::size_t capacity) {
  // Sizes differ when entries were added by scanning, without hashes. After an indexed set() or
  // erase() they match, and the stored hashes are reused.
  if (hashes_.size() != entries_.size()) {
    hashes_.clear();
    hashes_.reserve(entries_.capacity());
    for (const auto& entry : entries_) hashes_.push_back(entry.first.hash());
  }
  index_.reset(std::max(capacity, entries_.size()));
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.insert(hashes_[i], i);
}

Array Dictionary::keys() const {
  Array keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

Array Dictionary::values() const {
  Array values;
  values.reserve(entries_.size());
  for (const auto& entry : entries_) values.push_back(entry.second);
  return values;
}

// Order does not count. Keys are unique within each dictionary, so with equal sizes, finding each
// entry of `a` in `b` is enough.
bool operator==(const Dictionary& a, const Dictionary& b) noexcept {
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&b](const Dictionary::Entry& entry) {
    const Value* other = b.find(entry.first);
    return other != nullptr && *other == entry.second;
  });
}

}  // namespace mirl
