/*
 * Groups rows of device, date and level by device, so that events offsets[d] up to offsets[d + 1]
 * belong to device d. Columns that are already grouped are checked and taken over by
 * fromGroupedColumns, and the two other routes end there: fromDeviceCodes, a counting sort split
 * over threads, and FleetBuilder, which collects rows one by one and sorts them in build. Both
 * sorts keep a device's rows in the order they came, which need not be date order.
 */
#include "mirl/modelling/fleet.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <unordered_map>

#include "mirl/core/failure.hpp"
#include "mirl/core/parallel.hpp"

namespace mirl {

Fleet Fleet::fromGroupedColumns(std::vector<std::string> devices, std::vector<std::size_t> offsets,
                                std::unique_ptr<double[]> dates, std::unique_ptr<double[]> levels,
                                bool named) {
  // The size test runs first, so front() never reads an empty vector; a fleet without devices
  // passes with offsets {0}.
  if (offsets.size() != devices.size() + 1 || offsets.front() != 0) {
    throw InvalidArgument("a fleet of " + std::to_string(devices.size()) +
                          " devices needs as many offsets and one more, starting at 0, not " +
                          std::to_string(offsets.size()));
  }
  for (std::size_t d = 0; d + 1 < offsets.size(); ++d) {
    if (offsets[d + 1] < offsets[d])
      throw InvalidArgument("fleet offsets decrease at device " + std::to_string(d));
  }
  // Starting at 0 and never decreasing, the offsets end with the event count. Bare pointers carry
  // no length, so the caller must provide that many values in both columns; null is accepted only
  // for zero events.
  if (offsets.back() > 0 && (!dates || !levels))
    throw InvalidArgument("a fleet of " + std::to_string(offsets.back()) +
                          " events needs its date and level columns");
  Fleet fleet;
  fleet.devices_ = std::move(devices);
  fleet.offsets_ = std::move(offsets);
  fleet.dates_ = std::move(dates);
  fleet.levels_ = std::move(levels);
  fleet.named_ = named;
  return fleet;
}

Fleet Fleet::fromDeviceCodes(std::span<const std::int64_t> codes, std::size_t deviceCount,
                             std::span<const double> dates, std::span<const double> levels,
                             unsigned jobs, std::vector<std::int64_t>* firstEvent) {
  if (codes.size() != dates.size() || dates.size() != levels.size())
    throw InvalidArgument("device codes, dates and levels must be equal in length");
  constexpr std::size_t kEventsPerChunk = 1 << 20;
  // One counter per device and chunk: more chunks than that memory is worth run as one.
  constexpr std::size_t kMaxCounters = 1 << 24;
  const std::size_t n = codes.size();
  const std::size_t devices = deviceCount;
  // One chunk per started 2^20 events, at most `jobs`: 2,500,000 events with 8 jobs make 3 chunks
  // of up to 833,334.
  std::size_t chunks =
      std::min<std::size_t>(std::max(1u, jobs), (n + kEventsPerChunk - 1) / kEventsPerChunk);
  // No events would give zero chunks and a division by zero below.
  if (chunks == 0 || devices * chunks > kMaxCounters) chunks = 1;
  const std::size_t chunkLength = (n + chunks - 1) / chunks;
  const auto chunkOf = [&](std::size_t t) {
    const std::size_t begin = std::min(n, t * chunkLength);
    return std::pair{begin, std::min(n, begin + chunkLength)};
  };
  // Chunk t's count (then place) of device d at t * devices + d.
  std::vector<std::size_t> place(chunks * devices, 0);
  parallelFor(chunks, static_cast<unsigned>(chunks), [&](std::size_t t) {
    const auto [begin, end] = chunkOf(t);
    std::size_t* count = place.data() + t * devices;
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t code = codes[i];
      // The sign is tested before the cast, which would turn a negative code into a huge index.
      // The scatter below relies on this check and repeats none.
      if (code < 0 || static_cast<std::size_t>(code) >= devices) {
        throw InvalidArgument("device code " + std::to_string(code) + " is outside 0.." +
                              std::to_string(devices) + " - 1");
      }
      ++count[code];
    }
  });
  std::vector<std::size_t> offsets(devices + 1, 0);
  std::size_t running = 0;
  // Turns counts into first slots, device by device and chunk by chunk within each, which keeps
  // input order. With counts {2, 1} in chunk 0 and {1, 3} in chunk 1, device 0 starts at 0 and 2,
  // device 1 at 3 and 4, and the offsets become {0, 3, 7}.
  for (std::size_t d = 0; d < devices; ++d) {
    offsets[d] = running;
    for (std::size_t t = 0; t < chunks; ++t) {
      const std::size_t count = place[t * devices + d];
      place[t * devices + d] = running;
      running += count;
    }
  }
  offsets[devices] = running;
  // Stays -1 for a device without events.
  std::vector<std::int64_t> first(devices, -1);
  // Left uninitialised until the scatter fills them: zeroing first would be one more pass.
  std::unique_ptr<double[]> groupedDates(new double[n]);
  std::unique_ptr<double[]> groupedLevels(new double[n]);
  // Chars, not bools: vector<bool> packs its bits, so threads setting neighbouring flags would
  // race.
  std::vector<char> missingDate(chunks, 0);
  parallelFor(chunks, static_cast<unsigned>(chunks), [&](std::size_t t) {
    const auto [begin, end] = chunkOf(t);
    std::size_t* next = place.data() + t * devices;
    bool missing = false;
    for (std::size_t i = begin; i < end; ++i) {
      const auto device = static_cast<std::size_t>(codes[i]);
      // Slot ranges of different chunks never overlap, so the threads write without a lock.
      const std::size_t at = next[device]++;
      // Only the chunk that holds a device's first event writes its first slot.
      if (at == offsets[device]) first[device] = static_cast<std::int64_t>(i);
      missing |= std::isnan(dates[i]);
      groupedDates[at] = dates[i];
      groupedLevels[at] = levels[i];
    }
    missingDate[t] = missing ? 1 : 0;
  });
  if (std::find(missingDate.begin(), missingDate.end(), 1) != missingDate.end())
    throw InvalidArgument("a date is missing (NaN)");
  if (firstEvent != nullptr) *firstEvent = std::move(first);
  return fromGroupedColumns(std::vector<std::string>(devices), std::move(offsets),
                            std::move(groupedDates), std::move(groupedLevels), false);
}

struct FleetBuilder::Index {
  // Transparent, so append can look up a string_view without building a string for a device
  // already known.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids;
};

void FleetBuilder::append(std::string_view device, double date, double level) {
  if (!index_) index_ = std::make_shared<Index>();
  auto found = index_->ids.find(device);
  if (found == index_->ids.end()) {
    // The id is the name's position in names_, so it must be taken before the name is added;
    // devices are numbered by first appearance.
    found = index_->ids.emplace(std::string(device), static_cast<std::uint32_t>(names_.size()))
                .first;
    names_.emplace_back(device);
    counts_.push_back(0);
  }
  device_.push_back(found->second);
  date_.push_back(date);
  level_.push_back(level);
  ++counts_[found->second];
}

Fleet FleetBuilder::build(bool named) {
  std::vector<std::size_t> offsets(names_.size() + 1, 0);
  for (std::size_t d = 0; d < counts_.size(); ++d) offsets[d + 1] = offsets[d] + counts_[d];
  const std::size_t n = date_.size();
  auto dates = std::make_unique<double[]>(n);
  auto levels = std::make_unique<double[]>(n);
  // Next free slot per device, without the closing total.
  std::vector<std::size_t> cursor(offsets.begin(), offsets.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = cursor[device_[i]]++;
    dates[at] = date_[i];
    levels[at] = level_[i];
  }
  Fleet fleet = Fleet::fromGroupedColumns(std::move(names_), std::move(offsets), std::move(dates),
                                          std::move(levels), named);
  *this = FleetBuilder{};
  return fleet;
}

}  // namespace mirl
