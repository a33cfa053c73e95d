#include "mirl/core/fleet.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <unordered_map>

#include "core/internal/huge_pages.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/parallel.hpp"

namespace mirl {

Fleet Fleet::fromGroupedColumns(std::vector<std::string> devices, std::vector<std::size_t> offsets,
                                std::unique_ptr<double[]> dates, std::unique_ptr<double[]> levels,
                                bool named) {
  if (offsets.size() != devices.size() + 1 || offsets.front() != 0) {
    throw InvalidArgument("a fleet of " + std::to_string(devices.size()) +
                          " devices needs as many offsets and one more, starting at 0, not " +
                          std::to_string(offsets.size()));
  }
  for (std::size_t d = 0; d + 1 < offsets.size(); ++d) {
    if (offsets[d + 1] < offsets[d])
      throw InvalidArgument("fleet offsets decrease at device " + std::to_string(d));
  }
  if (offsets.back() > 0 && (!dates || !levels))
    throw InvalidArgument("a fleet of " + std::to_string(offsets.back()) +
                          " events needs its date and level columns");
  Fleet fleet;
  fleet.devices_ = std::move(devices);
  fleet.offsets_ = std::move(offsets);
  fleet.dates_ = Column(dates.release());
  fleet.levels_ = Column(levels.release());
  fleet.named_ = named;
  return fleet;
}

Fleet Fleet::fromGroupedColumns(std::vector<std::string> devices, std::vector<std::size_t> offsets,
                                std::unique_ptr<double[]> dates, std::unique_ptr<double[]> levels,
                                std::unique_ptr<PlugState[]> states, bool named) {
  Fleet fleet = fromGroupedColumns(std::move(devices), std::move(offsets), std::move(dates),
                                   std::move(levels), named);
  fleet.states_ = std::move(states);
  return fleet;
}

void Fleet::freeLargeColumn(double* column, std::size_t bytes) noexcept {
  detail::freeLarge(column, bytes);
}

void Fleet::setCapacities(std::vector<Capacity> capacities) {
  if (!capacities.empty() && capacities.size() != devices_.size())
    throw InvalidArgument("a fleet of " + std::to_string(devices_.size()) +
                          " devices takes as many capacities, not " +
                          std::to_string(capacities.size()));
  capacities_ = std::move(capacities);
}

namespace {

// An event on its way to its device, in the partition by group of devices; its device's place
// within the group travels beside it, in a byte array of its own.
struct alignas(16) Routed {
  double date;
  double level;
};

// Devices per group of the partition, 2^bits: the partition writes a few hundred streams at a
// time instead of one per device, and a group's events (about 32,000, half a megabyte) stay in
// the cache while they are laid out by device.
unsigned groupBitsFor(std::size_t devices, std::size_t events) {
  constexpr std::size_t kGroupEvents = std::size_t{1} << 15;
  const std::size_t perDevice =
      std::max<std::size_t>(1, events / std::max<std::size_t>(1, devices));
  unsigned bits = 0;
  while (bits < 7 && (devices >> (bits + 1)) >= 64 && (perDevice << (bits + 1)) <= kGroupEvents)
    ++bits;
  return bits;
}

// Stores that go to memory without passing through the cache, where the machine has them. They
// are weakly ordered: finishStreamingStores makes them visible before other threads read.
#if defined(__SSE2__)
void streamTo(Routed* to, const Routed& event) {
  _mm_stream_pd(reinterpret_cast<double*>(to), _mm_load_pd(&event.date));
}
void finishStreamingStores() { _mm_sfence(); }
#else
void streamTo(Routed* to, const Routed& event) { *to = event; }
void finishStreamingStores() {}
#endif

// One part's events of one group on their way to the partition: four cache lines of events,
// written out whole.
struct Batch {
  static constexpr std::uint32_t kEvents = 16;
  alignas(64) Routed events[kEvents]{};
  std::uint8_t places[kEvents]{};
  std::uint32_t size = 0;

  void writeTo(Routed* to, std::uint8_t* placesTo) {
    for (std::uint32_t k = 0; k < size; ++k) streamTo(to + k, events[k]);
    std::copy_n(places, size, placesTo);
    size = 0;
  }
};

// One device's next cache line of dates and of levels, gathered in this core's cache until the
// line is whole. `from` is the line's first slot this part writes: a line the part writes whole
// leaves with stores past the cache, which spare reading the line in first; the part's first and
// last lines of the device, which it may share with the parts beside it, leave with plain stores.
struct LineBatch {
  static constexpr std::size_t kSlots = 64 / sizeof(double);
  alignas(64) double dates[kSlots];
  double levels[kSlots];
};

#if defined(__SSE2__)
void streamLine(double* to, const double* line) {
  for (std::size_t k = 0; k < LineBatch::kSlots; k += 2)
    _mm_stream_pd(to + k, _mm_load_pd(line + k));
}
#else
void streamLine(double* to, const double* line) { std::copy_n(line, LineBatch::kSlots, to); }
#endif

// Whether the columns start on cache lines, so that the batches' lines are theirs.
bool onCacheLines(const double* dates, const double* levels) {
  return reinterpret_cast<std::uintptr_t>(dates) % 64 == 0 &&
         reinterpret_cast<std::uintptr_t>(levels) % 64 == 0;
}

}  // namespace

Fleet Fleet::fromDeviceCodes(std::span<const std::int64_t> codes, std::size_t deviceCount,
                             std::span<const double> dates, std::span<const double> levels,
                             unsigned jobs, std::vector<std::int64_t>* firstEvent) {
  if (codes.size() != dates.size() || dates.size() != levels.size())
    throw InvalidArgument("device codes, dates and levels must be equal in length");
  // Events per part of the input below which another thread is not worth starting, and the
  // most batches one part keeps (more groups are written event by event).
  constexpr std::size_t kEventsPerPart = std::size_t{1} << 16;
  constexpr std::size_t kMaxBatches = std::size_t{1} << 12;
  // Up to this many devices the events go straight to their places, one stream per device;
  // past it, through the partition by group, which keeps the streams few.
  constexpr std::size_t kDirectDevices = 2048;
  const std::size_t n = codes.size();
  const std::size_t devices = deviceCount;
  const bool direct = devices <= kDirectDevices;
  // Direct, a group is one device and the partition is the result.
  const unsigned bits = direct ? 0 : groupBitsFor(devices, n);
  const std::size_t groupSize = std::size_t{1} << bits;
  const std::size_t groups = (devices + groupSize - 1) >> bits;
  const std::size_t parts = std::clamp<std::size_t>((n + kEventsPerPart - 1) / kEventsPerPart, 1,
                                                    std::max(1u, jobs));
  const auto partOf = [&](std::size_t t) {
    return std::pair{n * t / parts, n * (t + 1) / parts};
  };
  const auto threads = static_cast<unsigned>(parts);

  // The partition by group, stable: each part counts its slice, then writes its events behind
  // those of the parts before it. next[t * groups + g]: part t's count, then its next place.
  std::vector<std::size_t> next(parts * groups, 0);
  parallelFor(parts, threads, [&](std::size_t t) {
    const auto [begin, end] = partOf(t);
    std::size_t* count = next.data() + t * groups;
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t code = codes[i];
      if (code < 0 || static_cast<std::size_t>(code) >= devices) {
        throw InvalidArgument("device code " + std::to_string(code) + " is outside 0.." +
                              std::to_string(devices) + " - 1");
      }
      ++count[static_cast<std::size_t>(code) >> bits];
    }
  });
  std::vector<std::size_t> groupOffsets(groups + 1, 0);
  std::size_t running = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    groupOffsets[g] = running;
    for (std::size_t t = 0; t < parts; ++t) {
      std::size_t& slot = next[t * groups + g];
      const std::size_t count = slot;
      slot = running;
      running += count;
    }
  }
  groupOffsets[groups] = running;

  std::vector<std::size_t> offsets(devices + 1, 0);
  // From the reused large blocks: a caller grouping one fleet after another (or several side
  // by side) finds their pages already there instead of faulting in fresh ones.
  const auto largeColumn = [](std::size_t count) {
    return Column(static_cast<double*>(detail::allocateLarge(count * sizeof(double))),
                  ColumnFree{true, count * sizeof(double)});
  };
  Column groupedDates = largeColumn(n);
  Column groupedLevels = largeColumn(n);
  detail::LargeBuffer<Routed> routedBuffer(direct ? 0 : n);
  detail::LargeBuffer<std::uint8_t> placesBuffer(direct ? 0 : n);
  Routed* const routed = routedBuffer.span().data();
  std::uint8_t* const places = placesBuffer.span().data();
  // Few events per device leave most lines part-filled: the batches would only add a copy.
  constexpr std::size_t kBatchedFrom = 4 * LineBatch::kSlots;
  const bool lineBatches = direct && n >= kBatchedFrom * devices &&
                           onCacheLines(groupedDates.get(), groupedLevels.get());
  std::vector<char> missingDate(parts, 0);
  const std::uint64_t mask = groupSize - 1;
  parallelFor(parts, threads, [&](std::size_t t) {
    const auto [begin, end] = partOf(t);
    std::size_t* at = next.data() + t * groups;
    bool missing = false;
    if (direct && lineBatches) {
      // The events of a device gather in its batch, by their slot in the cache line they go
      // to; a line leaves the batch when its last slot is filled.
      constexpr std::size_t kSlots = LineBatch::kSlots;
      std::vector<LineBatch> batches(devices);
      std::vector<std::uint8_t> from(devices);
      for (std::size_t d = 0; d < devices; ++d) from[d] = static_cast<std::uint8_t>(at[d] % kSlots);
      double* const toDates = groupedDates.get();
      double* const toLevels = groupedLevels.get();
      for (std::size_t i = begin; i < end; ++i) {
        const auto d = static_cast<std::size_t>(codes[i]);
        const std::size_t to = at[d]++;
        const std::size_t slot = to % kSlots;
        missing |= std::isnan(dates[i]);
        LineBatch& batch = batches[d];
        batch.dates[slot] = dates[i];
        batch.levels[slot] = levels[i];
        if (slot == kSlots - 1) {
          const std::size_t line = to - slot;
          if (from[d] == 0) {
            streamLine(toDates + line, batch.dates);
            streamLine(toLevels + line, batch.levels);
          } else {
            std::copy(batch.dates + from[d], batch.dates + kSlots, toDates + line + from[d]);
            std::copy(batch.levels + from[d], batch.levels + kSlots, toLevels + line + from[d]);
            from[d] = 0;
          }
        }
      }
      // What is left of each device's last line, with plain stores.
      for (std::size_t d = 0; d < devices; ++d) {
        const std::size_t slots = at[d] % kSlots;
        if (slots <= from[d]) continue;
        const std::size_t line = at[d] - slots;
        std::copy(batches[d].dates + from[d], batches[d].dates + slots, toDates + line + from[d]);
        std::copy(batches[d].levels + from[d], batches[d].levels + slots,
                  toLevels + line + from[d]);
      }
      finishStreamingStores();
    } else if (direct) {
      for (std::size_t i = begin; i < end; ++i) {
        const std::size_t to = at[static_cast<std::size_t>(codes[i])]++;
        missing |= std::isnan(dates[i]);
        groupedDates[to] = dates[i];
        groupedLevels[to] = levels[i];
      }
    } else if (groups <= kMaxBatches) {
      // Each group's events gather in a batch of whole cache lines that stays in this core's
      // cache, and leave it with stores past the cache.
      std::vector<Batch> batches(groups);
      for (std::size_t i = begin; i < end; ++i) {
        const auto device = static_cast<std::uint64_t>(codes[i]);
        const std::size_t g = device >> bits;
        missing |= std::isnan(dates[i]);
        Batch& batch = batches[g];
        batch.events[batch.size] = {dates[i], levels[i]};
        batch.places[batch.size] = static_cast<std::uint8_t>(device & mask);
        if (++batch.size == Batch::kEvents) {
          batch.writeTo(routed + at[g], places + at[g]);
          at[g] += Batch::kEvents;
        }
      }
      for (std::size_t g = 0; g < groups; ++g)
        batches[g].writeTo(routed + at[g], places + at[g]);
      finishStreamingStores();
    } else {
      for (std::size_t i = begin; i < end; ++i) {
        const auto device = static_cast<std::uint64_t>(codes[i]);
        const std::size_t to = at[device >> bits]++;
        missing |= std::isnan(dates[i]);
        routed[to] = {dates[i], levels[i]};
        places[to] = static_cast<std::uint8_t>(device & mask);
      }
    }
    missingDate[t] = missing ? 1 : 0;
  });
  if (std::find(missingDate.begin(), missingDate.end(), 1) != missingDate.end())
    throw InvalidArgument("a date is missing (NaN)");

  if (direct) std::copy(groupOffsets.begin(), groupOffsets.end(), offsets.begin());
  // Each group laid out by device, in the cache: its devices' counts, then their events.
  parallelFor(direct ? 0 : groups, std::max(1u, jobs), [&](std::size_t g) {
    const std::size_t from = groupOffsets[g];
    const std::size_t to = groupOffsets[g + 1];
    const std::size_t firstDevice = g << bits;
    const std::size_t members = std::min(groupSize, devices - firstDevice);
    std::size_t cursor[256] = {};
    for (std::size_t i = from; i < to; ++i) ++cursor[places[i]];
    std::size_t place = from;
    for (std::size_t k = 0; k < members; ++k) {
      offsets[firstDevice + k] = place;
      const std::size_t count = cursor[k];
      cursor[k] = place;
      place += count;
    }
    for (std::size_t i = from; i < to; ++i) {
      const std::size_t at = cursor[places[i]]++;
      groupedDates[at] = routed[i].date;
      groupedLevels[at] = routed[i].level;
    }
  });
  offsets[devices] = n;
  if (firstEvent != nullptr) {
    firstEvent->assign(devices, -1);
    for (std::size_t i = n; i-- > 0;) (*firstEvent)[static_cast<std::size_t>(codes[i])] =
        static_cast<std::int64_t>(i);
  }
  Fleet fleet;
  fleet.devices_.resize(devices);
  fleet.offsets_ = std::move(offsets);
  fleet.dates_ = std::move(groupedDates);
  fleet.levels_ = std::move(groupedLevels);
  return fleet;
}

struct FleetBuilder::Index {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids;
};

FleetBuilder::FleetBuilder() = default;
FleetBuilder::~FleetBuilder() = default;
FleetBuilder::FleetBuilder(FleetBuilder&&) noexcept = default;
FleetBuilder& FleetBuilder::operator=(FleetBuilder&&) noexcept = default;

FleetBuilder::FleetBuilder(const FleetBuilder& other)
    : names_(other.names_),
      device_(other.device_),
      date_(other.date_),
      level_(other.level_),
      counts_(other.counts_),
      index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}

FleetBuilder& FleetBuilder::operator=(const FleetBuilder& other) {
  if (this != &other) *this = FleetBuilder(other);
  return *this;
}

void FleetBuilder::append(std::string_view device, double date, double level) {
  if (!index_) index_ = std::make_unique<Index>();
  auto found = index_->ids.find(device);
  if (found == index_->ids.end()) {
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
