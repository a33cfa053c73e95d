// The in-memory fleet pipeline through the library's kernels: a fleet's events, interleaved in
// arrival order, grouped by device, ordered by date, bucketed from each device's first event,
// filled forward and reduced to an hourly drain rate, its BON score and the next period's
// forecast, on one thread and on every core. bench/compare runs the same work through pandas,
// numpy and DuckDB and checks the answers agree.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <mirl/bucketing.hpp>
#include <mirl/conditioning.hpp>
#include <mirl/forecasting.hpp>
#include <mirl/scoring.hpp>
#include <mirl/time.hpp>

#include "compare_task.hpp"

namespace {

constexpr double kPeriod = 900.0;
// A rate between the ends of two weeks of charging and draining is a fraction of a level point
// per hour; these bounds spread the scores over such rates.
constexpr float kMinDecay = -0.02f;
constexpr float kMaxDecay = -0.25f;
// The next-period filter, newest level first.
constexpr double kFilter[] = {1.5, 0.0, -0.5};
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

// Every device's events side by side, in arrival order within a device: a counting sort by
// device, its counts and its scatter cut into `parts` slices of the events.
struct GroupedEvents {
  std::vector<std::size_t> offsets;  // devices + 1
  std::vector<double> date;
  std::vector<double> level;
};

GroupedEvents groupByDevice(const FleetInput& in, unsigned parts) {
  const std::size_t n = in.device.size();
  const std::size_t devices = in.devices;
  std::vector<std::size_t> counts(static_cast<std::size_t>(parts) * devices, 0);
  forEachPart(parts, [&](unsigned part) {
    const Range r = partOf(n, part, parts);
    std::size_t* mine = counts.data() + static_cast<std::size_t>(part) * devices;
    for (std::size_t i = r.begin; i < r.end; ++i) ++mine[in.device[i]];
  });
  GroupedEvents out;
  out.offsets.assign(devices + 1, 0);
  std::size_t at = 0;
  for (std::size_t d = 0; d < devices; ++d) {
    out.offsets[d] = at;
    for (unsigned part = 0; part < parts; ++part) {
      std::size_t& slot = counts[static_cast<std::size_t>(part) * devices + d];
      const std::size_t count = slot;
      slot = at;  // where this part writes its first event of device d
      at += count;
    }
  }
  out.offsets[devices] = at;
  out.date.resize(n);
  out.level.resize(n);
  forEachPart(parts, [&](unsigned part) {
    const Range r = partOf(n, part, parts);
    std::size_t* next = counts.data() + static_cast<std::size_t>(part) * devices;
    for (std::size_t i = r.begin; i < r.end; ++i) {
      const std::size_t to = next[in.device[i]]++;
      out.date[to] = in.date[i];
      out.level[to] = in.level[i];
    }
  });
  return out;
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

FleetResult modelFleet(const FleetInput& in, unsigned parts) {
  GroupedEvents grouped = groupByDevice(in, parts);
  const std::size_t devices = in.devices;
  FleetResult out;
  out.buckets.assign(devices, 0);
  out.drainRate.assign(devices, kNaN);
  out.bon.assign(devices, static_cast<std::int64_t>(mirl::kInvalidBONScore));
  out.forecastDate.assign(devices, kNaN);
  out.forecastLevel.assign(devices, kNaN);
  // Devices have nearly the same number of events, so equal slices of devices are equal work.
  forEachPart(parts, [&](unsigned part) {
    const Range r = partOf(devices, part, parts);
    std::vector<double> scratch;
    for (std::size_t d = r.begin; d < r.end; ++d) {
      const std::size_t from = grouped.offsets[d];
      const std::size_t count = grouped.offsets[d + 1] - from;
      modelDevice(std::span(grouped.date).subspan(from, count),
                  std::span(grouped.level).subspan(from, count), scratch, out, d);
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

unsigned allCores() { return std::max(1u, std::thread::hardware_concurrency()); }

// A few fixed thread counts, for the scaling with cores.
MIRL_COMPARE_TASK("fleet.pipeline.1",
                  [](const mirl::bench::TaskFiles& files) { return fleetTask(files, 1); });
MIRL_COMPARE_TASK("fleet.pipeline.2",
                  [](const mirl::bench::TaskFiles& files) { return fleetTask(files, 2); });
MIRL_COMPARE_TASK("fleet.pipeline.4",
                  [](const mirl::bench::TaskFiles& files) { return fleetTask(files, 4); });
MIRL_COMPARE_TASK("fleet.pipeline.8",
                  [](const mirl::bench::TaskFiles& files) { return fleetTask(files, 8); });

MIRL_COMPARE_TASK("fleet.pipeline.all",
                  [](const mirl::bench::TaskFiles& files) { return fleetTask(files, allCores()); });

}  // namespace
