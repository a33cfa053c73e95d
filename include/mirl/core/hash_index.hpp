#pragma once

#include <cstddef>
#include <vector>

namespace mirl::detail {

/// The hash index of the dictionaries and key sets: open addressing with linear probing over
/// the positions of entries kept elsewhere, at most half full. Not part of the public interface.
class HashIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  bool empty() const noexcept { return buckets_.empty(); }

  /// Empties the index and sizes it for `entries` entries.
  void reset(std::size_t entries) {
    std::size_t count = 16;
    while (count < entries * 2) count *= 2;
    buckets_.assign(count, 0);
  }

  /// True when one more entry than `entries` would make the index more than half full.
  bool full(std::size_t entries) const noexcept { return (entries + 1) * 2 > buckets_.size(); }

  void insert(std::size_t hash, std::size_t entry) noexcept {
    const std::size_t mask = buckets_.size() - 1;
    std::size_t bucket = hash & mask;
    while (buckets_[bucket] != 0) bucket = (bucket + 1) & mask;
    buckets_[bucket] = entry + 1;
  }

  /// The first entry under `hash` for which `matches(entry)` holds, or `npos`.
  template <class Matches>
  std::size_t find(std::size_t hash, Matches&& matches) const {
    const std::size_t mask = buckets_.size() - 1;
    for (std::size_t bucket = hash & mask;; bucket = (bucket + 1) & mask) {
      const std::size_t stored = buckets_[bucket];
      if (stored == 0) return npos;
      if (matches(stored - 1)) return stored - 1;
    }
  }

 private:
  std::vector<std::size_t> buckets_;  // entry + 1, or 0 for a free bucket
};

}  // namespace mirl::detail
