// The in-memory fleet pipeline: a fleet's events, interleaved in arrival order, grouped by
// device, ordered by date, bucketed from each device's first event, filled forward and reduced
// to an hourly drain rate, its BON score and the next period's forecast, on one thread and on
// every core. "fleet.pipeline" is the product: the library's grouping (Fleet::fromDeviceCodes)
// and mirl::modelFleet with the device model `mirl score` runs (linear scale here, so that the
// peers can score alike); "fleet.kernels" is the same work composed by hand from the kernels
// over the bench's own partition, kept beside it to show what the product's layer costs.
// bench/compare runs the same work through pandas, numpy and DuckDB and checks the answers agree.

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <mirl/core/options.hpp>
#include <mirl/bucketing.hpp>
#include <mirl/conditioning.hpp>
#include <mirl/forecasting.hpp>
#include <mirl/modelling.hpp>
#include <mirl/scoring.hpp>
#include <mirl/time.hpp>

#include "compare_task.hpp"

namespace {

// The model's own defaults for the bucket length and the filter (newest level first).
constexpr double kPeriod = mirl::optionDefault(mirl::OptionId::kPeriod);
// A rate between the ends of two weeks of charging and draining is a fraction of a level point
// per hour; these bounds spread the scores over such rates.
constexpr float kMinDecay = -0.02f;
constexpr float kMaxDecay = -0.25f;
constexpr const auto& kFilter = mirl::kDefaultFilter;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs `work(part)` for part 0 … parts − 1, one thread each (the caller's thread takes part 0).
template <class Work>
void forEachPart(unsigned parts, Work&& work) {
  std::vector<std::jthread> threads;
  threads.reserve(parts - 1);
  for (unsigned part = 1; part < parts; ++part) threads.emplace_back([&work, part] { work(part); });
  work(0u);
}

// The [begin, end) of part `part` of `size` items cut into `parts` nearly equal pieces.
struct Range {
  std::size_t begin;
  std::size_t end;
};
Range partOf(std::size_t size, unsigned part, unsigned parts) {
  return {size * part / parts, size * (part + 1) / parts};
}

struct FleetInput {
  std::vector<std::int64_t> device;  // 0 … devices − 1
  std::vector<double> date;          // seconds since the reference instant
  std::vector<double> level;
  std::size_t devices = 0;
};

struct FleetResult {
  std::vector<std::int64_t> buckets;
  std::vector<double> drainRate;  // the 32-bit rate, widened
  std::vector<std::int64_t> bon;
  std::vector<double> forecastDate;
  std::vector<double> forecastLevel;
};

// An event on its way to its device; the device's place within its group travels beside it,
// in a byte of its own.
struct alignas(16) Routed {
  double date;
  double level;
};

// Devices per group of the first partition, 2^groupBits: the partition writes a few hundred
// streams at a time instead of one per device, a group's events (about 32,000, half a megabyte
// each way) stay in the cache while they are laid out by device even with every core at work,
// and there are groups enough for every thread to take many, so that none waits long for the
// last.
unsigned groupBitsFor(std::size_t devices, std::size_t events) {
  constexpr std::size_t kGroupEvents = std::size_t{1} << 15;
  const std::size_t perDevice =
      std::max<std::size_t>(1, events / std::max<std::size_t>(1, devices));
  unsigned bits = 0;
  while (bits < 7 && (devices >> (bits + 1)) >= 64 && (perDevice << (bits + 1)) <= kGroupEvents) {
    ++bits;
  }
  return bits;
}

// Memory a run allocates and frees, offered to the kernel for huge pages (a 340 MB partition
// otherwise costs over eighty thousand page faults) and left unwritten until used. The
// environment variable MIRL_COMPARE_NO_HUGE_PAGES turns the offer off, for the row without them.
template <class T>
struct LargeBuffer {
  struct Free {
    void operator()(T* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<T[], Free> data;
  explicit LargeBuffer(std::size_t count) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t bytes =
        std::max<std::size_t>(kHuge, (count * sizeof(T) + kHuge - 1) / kHuge * kHuge);
    data.reset(static_cast<T*>(std::aligned_alloc(kHuge, bytes)));
    if (!data) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    if (useHugePages()) madvise(data.get(), bytes, MADV_HUGEPAGE);
#endif
  }
  static bool useHugePages() {
    static const bool wanted = std::getenv("MIRL_COMPARE_NO_HUGE_PAGES") == nullptr;
    return wanted;
  }
};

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

// One part's events of one group on their way to the partition: four cache lines of events.
struct Batch {
  static constexpr std::uint32_t kEvents = 16;
  alignas(64) Routed events[kEvents]{};
  std::uint8_t places[kEvents]{};
  std::uint32_t size = 0;

  // Writes the batch at `to` (16-byte aligned, as every Routed of the partition is) and empties it.
  void writeTo(Routed* to, std::uint8_t* placesTo) {
    for (std::uint32_t k = 0; k < size; ++k) streamTo(to + k, events[k]);
    std::copy_n(places, size, placesTo);
    size = 0;
  }
};

// The events stably partitioned by device group (device >> groupBits): each part counts its
// slice, then writes its events behind those of the parts before it.
struct Partitioned {
  LargeBuffer<Routed> events;
  LargeBuffer<std::uint8_t> devices;      // each event's device within its group
  std::vector<std::size_t> groupOffsets;  // groups + 1
  // Per part and group: first the part's count of events in the group, then where the part
  // writes its next one.
  std::vector<std::size_t> next;
  Partitioned(std::size_t n, std::size_t groups, unsigned parts)
      : events(n), devices(n), groupOffsets(groups + 1, 0), next(parts * groups, 0) {}
};

void countSlice(const FleetInput& in, Range r, unsigned groupBits, std::size_t* counts) {
  for (std::size_t i = r.begin; i < r.end; ++i) {
    ++counts[static_cast<std::uint64_t>(in.device[i]) >> groupBits];
  }
}

// Turns the counts into places: group by group, the parts one after another.
void placeSlices(Partitioned& out, std::size_t groups, unsigned parts) noexcept {
  std::size_t at = 0;
  for (std::size_t g = 0; g < groups; ++g) {
    out.groupOffsets[g] = at;
    for (unsigned part = 0; part < parts; ++part) {
      std::size_t& slot = out.next[static_cast<std::size_t>(part) * groups + g];
      const std::size_t count = slot;
      slot = at;
      at += count;
    }
  }
  out.groupOffsets[groups] = at;
}

void writeSlice(const FleetInput& in, Range r, unsigned groupBits, std::size_t groups,
                std::size_t* next, Partitioned& out) {
  Routed* events = out.events.data.get();
  std::uint8_t* places = out.devices.data.get();
  const std::uint64_t mask = (std::uint64_t{1} << groupBits) - 1;
  // Each group's events gather in a batch of whole cache lines that stays in this core's
  // cache, and leave it with stores past the cache: the partition is written once, without
  // first being read into the cache and without pushing the batches out of it.
  std::vector<Batch> batches(groups);
  for (std::size_t i = r.begin; i < r.end; ++i) {
    const auto device = static_cast<std::uint64_t>(in.device[i]);
    const std::size_t g = device >> groupBits;
    Batch& batch = batches[g];
    batch.events[batch.size] = {in.date[i], in.level[i]};
    batch.places[batch.size] = static_cast<std::uint8_t>(device & mask);
    if (++batch.size == Batch::kEvents) {
      batch.writeTo(events + next[g], places + next[g]);
      next[g] += Batch::kEvents;
    }
  }
  for (std::size_t g = 0; g < groups; ++g) batches[g].writeTo(events + next[g], places + next[g]);
  finishStreamingStores();
}

// Orders one device's events by date, stably, when they are not in order already.
void orderByDate(std::span<double> dates, std::span<double> levels, std::vector<double>& scratch) {
  const std::vector<std::uint64_t> order = mirl::kernel::ascendingOrder(dates);
  bool moved = false;
  for (std::size_t i = 0; i < order.size() && !moved; ++i) moved = order[i] != i;
  if (!moved) return;
  scratch.resize(dates.size());
  for (std::size_t i = 0; i < order.size(); ++i) scratch[i] = dates[order[i]];
  std::copy(scratch.begin(), scratch.end(), dates.begin());
  for (std::size_t i = 0; i < order.size(); ++i) scratch[i] = levels[order[i]];
  std::copy(scratch.begin(), scratch.end(), levels.begin());
}

void modelDevice(std::span<double> dates, std::span<double> levels, std::vector<double>& scratch,
                 FleetResult& out, std::size_t d) {
  orderByDate(dates, levels, scratch);
  mirl::kernel::BucketLevels bucketed = mirl::kernel::bucketLevelsForEvents(dates, levels, kPeriod);
  std::vector<double>& filled = bucketed.levels;
  mirl::kernel::forwardFill(filled);
  const std::size_t n = filled.size();
  out.buckets[d] = static_cast<std::int64_t>(n);
  if (n == 0) return;
  const double lastDate = bucketed.firstDate + static_cast<double>(n - 1) * kPeriod;
  const float rate = mirl::kernel::hourlyDecayRateBetween(bucketed.firstDate, filled.front(),
                                                          lastDate, filled.back());
  out.drainRate[d] = static_cast<double>(rate);
  out.bon[d] =
      static_cast<std::int64_t>(mirl::kernel::linearBONFromDrainRate(rate, kMinDecay, kMaxDecay));
  if (n >= std::size(kFilter)) {
    out.forecastDate[d] = lastDate + kPeriod;
    out.forecastLevel[d] = mirl::kernel::predictSingle(kFilter, filled);
  }
}

// One thread's room for a group: its events laid out by device, dates and levels apart.
struct GroupScratch {
  std::vector<std::size_t> offsets;
  std::vector<double> dates;
  std::vector<double> levels;
  std::vector<double> order;
};

void modelGroup(std::span<const Routed> events, const std::uint8_t* places, std::size_t firstDevice,
                std::size_t devices, GroupScratch& room, FleetResult& out) {
  room.offsets.assign(devices + 1, 0);
  for (std::size_t i = 0; i < events.size(); ++i) ++room.offsets[places[i] + 1];
  for (std::size_t d = 0; d < devices; ++d) room.offsets[d + 1] += room.offsets[d];
  room.dates.resize(events.size());
  room.levels.resize(events.size());
  // offsets[d] walks to the end of device d, which is where device d + 1 starts afterwards.
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::size_t to = room.offsets[places[i]]++;
    room.dates[to] = events[i].date;
    room.levels[to] = events[i].level;
  }
  std::size_t from = 0;
  for (std::size_t d = 0; d < devices; ++d) {
    const std::size_t count = room.offsets[d] - from;
    modelDevice(std::span(room.dates).subspan(from, count),
                std::span(room.levels).subspan(from, count), room.order, out, firstDevice + d);
    from = room.offsets[d];
  }
}

FleetResult modelFleet(const FleetInput& in, unsigned parts) {
  const std::size_t devices = in.devices;
  const std::size_t n = in.device.size();
  const unsigned groupBits = groupBitsFor(devices, n);
  const std::size_t groups = (devices + (std::size_t{1} << groupBits) - 1) >> groupBits;
  Partitioned partitioned(n, groups, parts);
  FleetResult out;
  out.buckets.assign(devices, 0);
  out.drainRate.assign(devices, kNaN);
  out.bon.assign(devices, static_cast<std::int64_t>(mirl::kInvalidBONScore));
  out.forecastDate.assign(devices, kNaN);
  out.forecastLevel.assign(devices, kNaN);
  // The same threads count, write the partition and model the groups, waiting for each other
  // between the steps; the last to finish counting places the slices.
  bool placed = false;
  std::barrier step(static_cast<std::ptrdiff_t>(parts), [&]() noexcept {
    if (!placed) placeSlices(partitioned, groups, parts);
    placed = true;
  });
  // Groups are taken one at a time by whichever thread is free.
  std::atomic<std::size_t> nextGroup{0};
  forEachPart(parts, [&](unsigned part) {
    const Range r = partOf(n, part, parts);
    std::size_t* mine = partitioned.next.data() + static_cast<std::size_t>(part) * groups;
    countSlice(in, r, groupBits, mine);
    step.arrive_and_wait();
    writeSlice(in, r, groupBits, groups, mine, partitioned);
    step.arrive_and_wait();
    GroupScratch room;
    for (std::size_t g = nextGroup++; g < groups; g = nextGroup++) {
      const std::size_t from = partitioned.groupOffsets[g];
      const std::size_t firstDevice = g << groupBits;
      modelGroup({partitioned.events.data.get() + from, partitioned.groupOffsets[g + 1] - from},
                 partitioned.devices.data.get() + from, firstDevice,
                 std::min(devices - firstDevice, std::size_t{1} << groupBits), room, out);
    }
  });
  return out;
}

FleetInput readFleet(const mirl::bench::TaskFiles& files) {
  FleetInput in{files.readInt64s("device"), files.readDoubles("date"), files.readDoubles("level"),
                0};
  if (in.date.size() != in.device.size() || in.level.size() != in.device.size()) {
    throw std::runtime_error("device, date and level differ in length");
  }
  for (const std::int64_t d : in.device) {
    if (d < 0) throw std::runtime_error("a negative device number");
    in.devices = std::max(in.devices, static_cast<std::size_t>(d) + 1);
  }
  return in;
}

mirl::bench::PreparedTask fleetTask(const mirl::bench::TaskFiles& files, unsigned parts) {
  auto input = std::make_shared<FleetInput>(readFleet(files));
  auto output = std::make_shared<FleetResult>();
  return mirl::bench::PreparedTask{[input, output, parts] {
                                     *output = FleetResult();
                                     *output = modelFleet(*input, parts);
                                   },
                                   [output, &files] {
                                     files.writeInt64s("buckets", output->buckets);
                                     files.writeDoubles("rate", output->drainRate);
                                     files.writeInt64s("bon", output->bon);
                                     files.writeDoubles("forecast_date", output->forecastDate);
                                     files.writeDoubles("forecast_level", output->forecastLevel);
                                   }};
}

// The product: the library's grouping and mirl::modelFleet with the device model.
mirl::bench::PreparedTask productTask(const mirl::bench::TaskFiles& files, unsigned parts) {
  auto input = std::make_shared<FleetInput>(readFleet(files));
  mirl::DeviceModelOptions options;
  options.period = kPeriod;
  options.minDecay = kMinDecay;
  options.maxDecay = kMaxDecay;
  options.linear = true;
  options.filter.assign(std::begin(kFilter), std::end(kFilter));
  auto model = mirl::DeviceModel::initWithOptions(options);
  auto output = std::make_shared<std::vector<mirl::DeviceResult>>();
  return mirl::bench::PreparedTask{
      [input, output, model, parts] {
        output->clear();
        mirl::Fleet fleet = mirl::Fleet::fromDeviceCodes(input->device, input->devices,
                                                         input->date, input->level, parts);
        *output = mirl::modelFleet(fleet, *model, {.jobs = parts});
      },
      [output, &files] {
        FleetResult out;
        for (const mirl::DeviceResult& r : *output) {
          out.buckets.push_back(static_cast<std::int64_t>(r.buckets));
          // The slope between the first and the last bucket is the span rate, scored on its own.
          out.drainRate.push_back(static_cast<double>(r.spanRatePerHour));
          out.bon.push_back(static_cast<std::int64_t>(r.spanScore));
          out.forecastDate.push_back(r.buckets >= std::size(kFilter) ? r.forecastDate : kNaN);
          out.forecastLevel.push_back(r.forecastLevel);
        }
        files.writeInt64s("buckets", out.buckets);
        files.writeDoubles("rate", out.drainRate);
        files.writeInt64s("bon", out.bon);
        files.writeDoubles("forecast_date", out.forecastDate);
        files.writeDoubles("forecast_level", out.forecastLevel);
      }};
}

// The library's grouping alone, the first step of the product.
mirl::bench::PreparedTask groupingTask(const mirl::bench::TaskFiles& files, unsigned parts) {
  auto input = std::make_shared<FleetInput>(readFleet(files));
  auto output = std::make_shared<std::vector<double>>();
  return mirl::bench::PreparedTask{
      [input, output, parts] {
        const mirl::Fleet fleet = mirl::Fleet::fromDeviceCodes(input->device, input->devices,
                                                               input->date, input->level, parts);
        const std::size_t n = fleet.eventCount();
        if (n > 0) *output = {fleet.dates()[n / 2], fleet.levels()[n - 1]};
      },
      [output, &files] { files.writeDoubles("sample", *output); }};
}

unsigned allCores() { return std::max(1u, std::thread::hardware_concurrency()); }

// The machine's limit for the pipeline on `parts` threads: a plain copy of the fleet's events
// (device, date and level) into new memory offered huge pages like the partition, each thread
// copying its slice. The pipeline reads the events and writes a partition of nearly their size,
// so it can scale with threads no better than this copy does.
mirl::bench::PreparedTask copyTask(const mirl::bench::TaskFiles& files, unsigned parts) {
  auto input = std::make_shared<FleetInput>(readFleet(files));
  auto output = std::make_shared<std::vector<double>>();
  return mirl::bench::PreparedTask{
      [input, output, parts] {
        const std::size_t n = input->device.size();
        LargeBuffer<std::int64_t> device(n);
        LargeBuffer<double> date(n);
        LargeBuffer<double> level(n);
        forEachPart(parts, [&](unsigned part) {
          const Range r = partOf(n, part, parts);
          const auto count = static_cast<std::ptrdiff_t>(r.end - r.begin);
          const auto from = static_cast<std::ptrdiff_t>(r.begin);
          std::copy_n(input->device.begin() + from, count, device.data.get() + from);
          std::copy_n(input->date.begin() + from, count, date.data.get() + from);
          std::copy_n(input->level.begin() + from, count, level.data.get() + from);
        });
        // A few values of the copy outlive it, so that the copy cannot be left out.
        if (n > 0) {
          *output = {static_cast<double>(device.data[n / 2]), date.data[n / 3], level.data[n - 1]};
        }
      },
      [output, &files] { files.writeDoubles("sample", *output); }};
}

// The pipeline and its copy limit on a few fixed thread counts, for the scaling with cores, and
// on every core.
[[maybe_unused]] const bool registered = [] {
  for (const unsigned threads : {1u, 2u, 4u, 8u, 0u}) {
    const std::string name = threads == 0 ? "all" : std::to_string(threads);
    const auto parts = [threads] { return threads == 0 ? allCores() : threads; };
    mirl::bench::registerTask(
        "fleet.pipeline." + name,
        [parts](const mirl::bench::TaskFiles& files) { return productTask(files, parts()); });
    mirl::bench::registerTask(
        "fleet.grouping." + name,
        [parts](const mirl::bench::TaskFiles& files) { return groupingTask(files, parts()); });
    mirl::bench::registerTask(
        "fleet.kernels." + name,
        [parts](const mirl::bench::TaskFiles& files) { return fleetTask(files, parts()); });
    mirl::bench::registerTask("fleet.copy." + name, [parts](const mirl::bench::TaskFiles& files) {
      return copyTask(files, parts());
    });
  }
  return true;
}();

}  // namespace
