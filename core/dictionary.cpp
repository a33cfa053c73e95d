#include "mirl/core/dictionary.hpp"

#include <algorithm>

namespace mirl {
namespace {

// Up to this many entries a scan beats hashing; past it the dictionary keeps a hash index.
constexpr std::size_t kScanLimit = 8;
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

std::size_t bucketCountFor(std::size_t entries) {
  std::size_t count = 16;
  while (count < entries * 2) count *= 2;  // load factor at most one half
  return count;
}

}  // namespace

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  reserve(entries.size());
  for (const auto& [key, value] : entries) set(key, value);
}

void Dictionary::reserve(std::size_t count) {
  entries_.reserve(count);
  if (count > kScanLimit && bucketCountFor(count) > buckets_.size()) {
    hashes_.reserve(count);
    rebuildIndex(bucketCountFor(count));
  }
}

std::size_t Dictionary::findIndex(const Value& key, std::size_t hash) const noexcept {
  if (buckets_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) return i;
    }
    return kNotFound;
  }
  const std::size_t mask = buckets_.size() - 1;
  for (std::size_t bucket = hash & mask;; bucket = (bucket + 1) & mask) {
    const std::size_t slot = buckets_[bucket];
    if (slot == 0) return kNotFound;
    const std::size_t entry = slot - 1;
    if (hashes_[entry] == hash && entries_[entry].first == key) return entry;
  }
}

const Value* Dictionary::find(const Value& key) const noexcept {
  const std::size_t entry = findIndex(key, buckets_.empty() ? 0 : key.hash());
  return entry == kNotFound ? nullptr : &entries_[entry].second;
}

std::optional<Value> Dictionary::get(const Value& key) const {
  const Value* value = find(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

void Dictionary::set(Value key, Value value) {
  const bool indexed = !buckets_.empty();
  const std::size_t hash = indexed ? key.hash() : 0;
  const std::size_t entry = findIndex(key, hash);
  if (entry != kNotFound) {
    entries_[entry].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  if (indexed) {
    hashes_.push_back(hash);
    if (entries_.size() * 2 > buckets_.size()) {
      rebuildIndex(buckets_.size() * 2);
    } else {
      indexEntry(entries_.size() - 1);
    }
  } else if (entries_.size() > kScanLimit) {
    rebuildIndex(bucketCountFor(entries_.size()));
  }
}

bool Dictionary::erase(const Value& key) {
  const std::size_t entry = findIndex(key, buckets_.empty() ? 0 : key.hash());
  if (entry == kNotFound) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(entry));
  if (!buckets_.empty()) {
    hashes_.erase(hashes_.begin() + static_cast<std::ptrdiff_t>(entry));
    rebuildIndex(buckets_.size());
  }
  return true;
}

void Dictionary::rebuildIndex(std::size_t bucketCount) {
  if (hashes_.size() != entries_.size()) {
    hashes_.clear();
    hashes_.reserve(entries_.capacity());
    for (const auto& entry : entries_) hashes_.push_back(entry.first.hash());
  }
  buckets_.assign(bucketCount, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) indexEntry(i);
}

void Dictionary::indexEntry(std::size_t entry) {
  const std::size_t mask = buckets_.size() - 1;
  std::size_t bucket = hashes_[entry] & mask;
  while (buckets_[bucket] != 0) bucket = (bucket + 1) & mask;
  buckets_[bucket] = entry + 1;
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

bool operator==(const Dictionary& a, const Dictionary& b) noexcept {
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&b](const Dictionary::Entry& entry) {
    const Value* other = b.find(entry.first);
    return other != nullptr && *other == entry.second;
  });
}

}  // namespace mirl
