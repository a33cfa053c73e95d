#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "mirl/export.hpp"

namespace mirl {

/// An ordered set of non-negative positions, kept as runs of consecutive positions.
///
/// It holds at most 2^64 − 1 positions, so that its count can always be told: an addition that
/// would fill every position from 0 to 2^64 − 1 raises `mirl::RangeFailure`.
///
/// **Example**: `mirl::IndexSet{0, 1, 2, 5}` holds the runs [0, 2] and [5, 5].
class MIRL_EXPORT IndexSet {
 public:
  /// The positions first … last, both included.
  struct Run {
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t count() const noexcept { return last - first + 1; }
    friend bool operator==(const Run&, const Run&) = default;
  };

  /// Visits the positions in ascending order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::uint64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::uint64_t*;
    using reference = std::uint64_t;

    const_iterator() = default;
    std::uint64_t operator*() const noexcept { return position_; }
    const_iterator& operator++() noexcept {
      if (position_ == run_->last) {
        ++run_;
        if (run_ != end_) position_ = run_->first;
      } else {
        ++position_;
      }
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      return a.run_ == b.run_ && (a.run_ == a.end_ || a.position_ == b.position_);
    }

   private:
    friend class IndexSet;
    const_iterator(const Run* run, const Run* end) noexcept
        : run_(run), end_(end), position_(run != end ? run->first : 0) {}
    const Run* run_ = nullptr;
    const Run* end_ = nullptr;
    std::uint64_t position_ = 0;
  };

  IndexSet() = default;
  IndexSet(std::initializer_list<std::uint64_t> positions);
  /// The `count` positions from `first` on; raises `mirl::RangeFailure` past 2^64 − 1.
  static IndexSet range(std::uint64_t first, std::uint64_t count);

  void add(std::uint64_t position);
  /// Adds the `count` positions from `first` on; raises `mirl::RangeFailure` past 2^64 − 1.
  void addRange(std::uint64_t first, std::uint64_t count);

  bool contains(std::uint64_t position) const noexcept;
  /// The number of positions held.
  std::uint64_t count() const noexcept { return count_; }
  bool empty() const noexcept { return runs_.empty(); }
  std::optional<std::uint64_t> first() const noexcept;
  std::optional<std::uint64_t> last() const noexcept;
  /// The runs, ascending and separated by at least one missing position.
  std::span<const Run> runs() const noexcept { return runs_; }

  const_iterator begin() const noexcept { return {runs_.data(), runs_.data() + runs_.size()}; }
  const_iterator end() const noexcept {
    return {runs_.data() + runs_.size(), runs_.data() + runs_.size()};
  }

  friend bool operator==(const IndexSet& a, const IndexSet& b) noexcept {
    return a.runs_ == b.runs_;
  }

 private:
  void addRun(Run run);

  std::vector<Run> runs_;
  std::uint64_t count_ = 0;
};

}  // namespace mirl
