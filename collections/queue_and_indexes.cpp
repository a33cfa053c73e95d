#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "mirl/collections/functional.hpp"
#include "mirl/core/failure.hpp"

namespace MIRLQueue {

void enqueue(mirl::Array& queue, std::optional<mirl::Value> value) {
  if (!value) throw mirl::InvalidArgument("an absent value cannot be enqueued");
  queue.push_back(std::move(*value));
}

std::optional<mirl::Value> dequeue(mirl::Array& queue) {
  if (queue.empty()) return std::nullopt;
  mirl::Value oldest = std::move(queue.front());
  queue.erase(queue.begin());
  return oldest;
}

bool empty(const mirl::Array& queue) noexcept { return queue.empty(); }

}  // namespace MIRLQueue

namespace MIRLSoftIndex {

std::optional<mirl::Value> objectOrNilAtIndex(const mirl::Array& array,
                                              std::int64_t position) noexcept {
  if (position < 0 || static_cast<std::uint64_t>(position) >= array.size()) return std::nullopt;
  return array[static_cast<std::size_t>(position)];
}

}  // namespace MIRLSoftIndex

namespace MIRLIndexes {

mirl::IndexSet indexSet(const mirl::Array& array) { return mirl::IndexSet::range(0, array.size()); }

}  // namespace MIRLIndexes

namespace MIRLOps {
using Run = mirl::IndexSet::Run;

mirl::IndexSet intersect(const mirl::IndexSet& receiver, const mirl::IndexSet& other) {
  mirl::IndexSet result;
  const auto otherRuns = other.runs();
  auto candidate = otherRuns.begin();
  for (const Run& run : receiver.runs()) {
    // Receiver runs ascend, so the search for each one starts where the previous one's began:
    // the other run overlapping the end of one receiver run may overlap the next one too.
    candidate = std::partition_point(candidate, otherRuns.end(),
                                     [&run](const Run& o) { return o.last < run.first; });
    for (auto it = candidate; it != otherRuns.end() && it->first <= run.last; ++it) {
      const std::uint64_t first = std::max(it->first, run.first);
      result.addRange(first, std::min(it->last, run.last) - first + 1);
    }
  }
  return result;
}

}  // namespace MIRLOps
