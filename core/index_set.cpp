/*
 * Keeps a set of 64-bit positions as ascending runs with inclusive ends and a gap of at least one
 * position between neighbours. Additions all end in addRun, which appends, inserts or merges and
 * keeps count_ in step. Lookups rely on that order.
 */
#include "mirl/core/index_set.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "mirl/core/failure.hpp"

namespace mirl {
namespace {

constexpr std::uint64_t kLargestPosition = std::numeric_limits<std::uint64_t>::max();

// Needs a count of at least 1, since count - 1 would wrap at zero; addRange returns early for
// that. Subtracting on both sides avoids overflow: from 2^64 - 2, a count of 2 fits and 3 throws.
IndexSet::Run runOf(std::uint64_t first, std::uint64_t count) {
  if (count - 1 > kLargestPosition - first) {
    throw RangeFailure("the " + std::to_string(count) + " positions from " + std::to_string(first) +
                       " reach past the largest position");
  }
  return {first, first + (count - 1)};
}

}  // namespace

IndexSet::IndexSet(std::initializer_list<std::uint64_t> positions) {
  for (const std::uint64_t position : positions) add(position);
}

IndexSet IndexSet::range(std::uint64_t first, std::uint64_t count) {
  IndexSet set;
  set.addRange(first, count);
  return set;
}

void IndexSet::add(std::uint64_t position) { addRun({position, position}); }

void IndexSet::addRange(std::uint64_t first, std::uint64_t count) {
  if (count == 0) return;
  addRun(runOf(first, count));
}

void IndexSet::addRun(Run run) {
  // Ascending additions, the common case, extend or follow the last run.
  if (runs_.empty() ||
      (runs_.back().last != kLargestPosition && run.first > runs_.back().last + 1)) {
    runs_.push_back(run);
    count_ += run.count();
    return;
  }
  // The runs that touch or overlap `run` form one stretch [begin, end) of runs_.
  auto begin = std::partition_point(runs_.begin(), runs_.end(), [&run](const Run& existing) {
    return existing.last != kLargestPosition && existing.last + 1 < run.first;
  });
  // Adjacent runs count as touching: adding 5 to 3-4 and 6-7 selects both and leaves 3-7. Testing
  // for the largest position first keeps last + 1 from wrapping to 0.
  auto end = std::partition_point(begin, runs_.end(), [&run](const Run& existing) {
    return run.last == kLargestPosition || existing.first <= run.last + 1;
  });
  if (begin == end) {
    runs_.insert(begin, run);
    count_ += run.count();
    return;
  }
  Run merged{std::min(begin->first, run.first), std::max((end - 1)->last, run.last)};
  if (merged.first == 0 && merged.last == kLargestPosition) {
    // Its count, 2^64, could not be told.
    throw RangeFailure("an index set cannot hold every position from 0 to 2^64 - 1");
  }
  // Nothing has changed before this point, so a refused merge leaves the set as it was.
  for (auto it = begin; it != end; ++it) count_ -= it->count();
  count_ += merged.count();
  *begin = merged;
  runs_.erase(begin + 1, end);
}

bool IndexSet::contains(std::uint64_t position) const noexcept {
  // The first run ending at or after the position is the only one that can hold it.
  auto it = std::partition_point(runs_.begin(), runs_.end(),
                                 [position](const Run& run) { return run.last < position; });
  return it != runs_.end() && it->first <= position;
}

std::optional<std::uint64_t> IndexSet::first() const noexcept {
  if (runs_.empty()) return std::nullopt;
  return runs_.front().first;
}

std::optional<std::uint64_t> IndexSet::last() const noexcept {
  if (runs_.empty()) return std::nullopt;
  return runs_.back().last;
}

}  // namespace mirl
