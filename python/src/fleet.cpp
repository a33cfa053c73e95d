// The fleet scorer behind mirl.pandas.score and mirl.dask.score: the library's device model (the
// pipeline `mirl score` runs) for every device of a batch of events, with the GIL released and
// the devices spread over threads.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/modelling/device_model.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace mirl::python {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum Flag : std::uint8_t {
  kInsufficient = 1,
  kFlat = 2,
  kFastDrain = 4,
  kLevelOutOfRange = 8,
};

// One column per field of the result, one entry per device.
struct Columns {
  explicit Columns(std::size_t n)
      : events(n),
        firstDate(n, kNaN),
        lastDate(n, kNaN),
        buckets(n),
        measuredBuckets(n),
        lastLevel(n, kNaN),
        drainRate(n, kNaN),
        hoursToEmpty(n, kNaN),
        drainBON(n, mirl::kInvalidBONScore),
        levelBON(n, kNaN),
        adjustedBON(n, mirl::kInvalidBONScore),
        flags(n),
        outOfOrder(n),
        duplicates(n),
        outOfRange(n),
        missingLevels(n) {}
  std::vector<std::int64_t> events;
  std::vector<double> firstDate;
  std::vector<double> lastDate;
  std::vector<std::int64_t> buckets;
  std::vector<std::int64_t> measuredBuckets;
  std::vector<double> lastLevel;
  std::vector<double> drainRate;  // 32-bit values, widened
  std::vector<double> hoursToEmpty;
  std::vector<std::uint64_t> drainBON;
  std::vector<double> levelBON;  // 32-bit values, widened
  std::vector<std::uint64_t> adjustedBON;
  std::vector<std::uint8_t> flags;
  std::vector<std::int64_t> outOfOrder;
  std::vector<std::int64_t> duplicates;
  std::vector<std::int64_t> outOfRange;
  std::vector<std::int64_t> missingLevels;

  // Device d's entries from the library's device model.
  void write(std::size_t d, const mirl::DeviceResult& r) {
    const auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
    events[d] = count(r.events);
    if (r.events > 0) {
      firstDate[d] = r.firstDate;
      lastDate[d] = r.lastDate;
    }
    buckets[d] = count(r.buckets);
    measuredBuckets[d] = count(r.measuredBuckets);
    lastLevel[d] = r.lastLevel;
    drainRate[d] = static_cast<double>(r.drainRate);
    hoursToEmpty[d] = r.hoursToEmpty;
    drainBON[d] = r.drainScore;
    levelBON[d] = static_cast<double>(r.levelScore);
    adjustedBON[d] = r.adjustedScore;
    flags[d] = static_cast<std::uint8_t>((r.insufficient() ? kInsufficient : 0) |
                                         (r.flat ? kFlat : 0) | (r.fastDrain ? kFastDrain : 0) |
                                         (r.outOfRange > 0 ? kLevelOutOfRange : 0));
    outOfOrder[d] = count(r.outOfOrder);
    duplicates[d] = count(r.duplicates);
    outOfRange[d] = count(r.outOfRange);
    missingLevels[d] = count(r.missingLevels);
  }
};

void scoreDevice(const mirl::DeviceModel& model, std::size_t d, std::span<double> dates,
                 std::span<double> levels, Columns& out) {
  try {
    out.write(d, model.model(dates, levels));
  } catch (const mirl::InvalidArgument& failure) {
    throw py::value_error(failure.reason() + "; check the dates or use a larger period");
  }
}

// The events grouped by device, each device's events in input order: a stable counting sort
// of the codes, checking the codes and dates on the way. The buffers are left uninitialised
// until the scatter fills them: zeroing them first would be one more pass over memory.
struct Grouped {
  std::vector<std::size_t> starts;       // device d's events are [starts[d], starts[d + 1])
  std::vector<std::int64_t> firstEvent;  // the input position of device d's first event
  std::unique_ptr<double[]> dates;
  std::unique_ptr<double[]> levels;
};

// Runs work(t) for t = 0 … parts − 1, each on a thread of its own; the first failure is
// raised once all have stopped.
template <class Work>
void onThreads(std::size_t parts, Work work) {
  std::vector<std::exception_ptr> failures(parts);
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < parts; ++t) {
    pool.emplace_back([&, t] {
      try {
        work(t);
      } catch (...) {
        failures[t] = std::current_exception();
      }
    });
  }
  try {
    work(0);
  } catch (...) {
    failures[0] = std::current_exception();
  }
  for (auto& thread : pool) thread.join();
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// The counting sort in contiguous chunks of the input, one per thread: each chunk counts its
// devices, the counts give every chunk its own place within each device (chunks in input
// order, so the sort stays stable), then each chunk scatters its events there.
Grouped group(std::span<const std::int64_t> codes, std::size_t devices,
              std::span<const double> dates, std::span<const double> levels, unsigned jobs) {
  constexpr std::size_t kEventsPerChunk = 1 << 20;
  // One counter per device and chunk: more chunks than that memory is worth run as one.
  constexpr std::size_t kMaxCounters = 1 << 24;
  const std::size_t n = codes.size();
  std::size_t chunks = std::min<std::size_t>(jobs, (n + kEventsPerChunk - 1) / kEventsPerChunk);
  if (chunks == 0 || devices * chunks > kMaxCounters) chunks = 1;
  const std::size_t chunkLength = (n + chunks - 1) / chunks;
  const auto chunkOf = [&](std::size_t t) {
    const std::size_t begin = std::min(n, t * chunkLength);
    return std::pair{begin, std::min(n, begin + chunkLength)};
  };

  std::vector<std::size_t> place(chunks * devices, 0);  // chunk t, device d at t * devices + d
  onThreads(chunks, [&](std::size_t t) {
    const auto [begin, end] = chunkOf(t);
    std::size_t* count = place.data() + t * devices;
    for (std::size_t i = begin; i < end; ++i) {
      const std::int64_t code = codes[i];
      if (code < 0 || static_cast<std::size_t>(code) >= devices) {
        throw py::value_error("mirl._mirl.score_fleet: device code " + std::to_string(code) +
                              " is outside 0.." + std::to_string(devices) + " - 1");
      }
      ++count[code];
    }
  });
  Grouped g;
  g.starts.assign(devices + 1, 0);
  std::size_t running = 0;
  for (std::size_t d = 0; d < devices; ++d) {
    g.starts[d] = running;
    for (std::size_t t = 0; t < chunks; ++t) {
      const std::size_t count = place[t * devices + d];
      place[t * devices + d] = running;
      running += count;
    }
  }
  g.starts[devices] = running;
  g.firstEvent.assign(devices, -1);
  g.dates.reset(new double[n]);
  g.levels.reset(new double[n]);
  std::vector<char> missingDate(chunks, 0);
  onThreads(chunks, [&](std::size_t t) {
    const auto [begin, end] = chunkOf(t);
    std::size_t* next = place.data() + t * devices;
    bool missing = false;
    for (std::size_t i = begin; i < end; ++i) {
      const auto device = static_cast<std::size_t>(codes[i]);
      const std::size_t at = next[device]++;
      // Only the chunk that holds a device's first event writes its first slot.
      if (at == g.starts[device]) g.firstEvent[device] = static_cast<std::int64_t>(i);
      missing |= std::isnan(dates[i]);
      g.dates[at] = dates[i];
      g.levels[at] = levels[i];
    }
    missingDate[t] = missing ? 1 : 0;
  });
  if (std::find(missingDate.begin(), missingDate.end(), 1) != missingDate.end()) {
    throw py::value_error("mirl._mirl.score_fleet: a date is missing (NaN)");
  }
  return g;
}

// Runs score(d) for every device on `jobs` threads; the first failure is raised after all
// threads have stopped, tagged with its device.
template <class Score>
void forEachDevice(std::size_t devices, unsigned jobs, Score score) {
  std::atomic<std::size_t> nextDevice{0};
  std::exception_ptr failure;
  std::size_t failedDevice = 0;
  std::mutex lock;
  auto work = [&] {
    for (std::size_t d; (d = nextDevice.fetch_add(1)) < devices;) {
      try {
        score(d);
      } catch (...) {
        const std::lock_guard guard(lock);
        if (!failure || d < failedDevice) {
          failure = std::current_exception();
          failedDevice = d;
        }
        nextDevice.store(devices);
      }
    }
  };
  const unsigned threads = static_cast<unsigned>(
      std::min<std::size_t>(std::max(1u, jobs), std::max<std::size_t>(devices, 1)));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const py::value_error& error) {
      throw py::value_error("device #" + std::to_string(failedDevice) + ": " + error.what());
    }
  }
}

py::dict scoreFleet(py::handle codesArgument, std::int64_t deviceCount, py::handle datesArgument,
                    py::handle levelsArgument, const mirl::DeviceModelOptions& options,
                    unsigned jobs) {
  const char* where = "mirl._mirl.score_fleet";
  if (!py::isinstance<py::array_t<std::int64_t>>(codesArgument)) {
    refuse(where, "codes", "an int64 array");
  }
  const auto codes = py::array_t<std::int64_t, py::array::c_style>::ensure(codesArgument);
  const Doubles dates(datesArgument, where, "dates");
  const Doubles levels(levelsArgument, where, "levels");
  if (!codes || codes.ndim() != 1 || static_cast<std::size_t>(codes.shape(0)) != dates.size() ||
      dates.size() != levels.size()) {
    throw py::value_error(std::string(where) +
                          ": codes, dates and levels must be 1-D and equal "
                          "in length");
  }
  if (deviceCount < 0) refuse(where, "device_count", "non-negative");
  const std::span<const std::int64_t> codeSpan(codes.data(), dates.size());
  const auto devices = static_cast<std::size_t>(deviceCount);
  if (!(options.period > 0.0) || !std::isfinite(options.period)) {
    throw py::value_error(std::string(where) + ": period must be a positive number of seconds");
  }
  if (!(options.maxDecay < options.minDecay)) {
    throw py::value_error(
        std::string(where) +
        ": max_decay must be below min_decay (the faster drain is more negative)");
  }
  // Reads the curves: may raise mirl.Failure.
  const std::shared_ptr<mirl::DeviceModel> model = mirl::DeviceModel::initWithOptions(options);
  Columns columns(devices);
  std::vector<std::int64_t> firstEvent;
  {
    py::gil_scoped_release release;
    Grouped g = group(codeSpan, devices, dates.span(), levels.span(), jobs);
    firstEvent = std::move(g.firstEvent);
    forEachDevice(devices, jobs, [&](std::size_t d) {
      const std::size_t begin = g.starts[d];
      const std::size_t length = g.starts[d + 1] - begin;
      scoreDevice(*model, d, std::span(g.dates.get() + begin, length),
                  std::span(g.levels.get() + begin, length), columns);
    });
  }
  py::dict result;
  result["events"] = toArray(std::move(columns.events));
  result["firstDate"] = toArray(std::move(columns.firstDate));
  result["lastDate"] = toArray(std::move(columns.lastDate));
  result["buckets"] = toArray(std::move(columns.buckets));
  result["measuredBuckets"] = toArray(std::move(columns.measuredBuckets));
  result["lastLevel"] = toArray(std::move(columns.lastLevel));
  result["drainRatePerHour"] = toArray(std::move(columns.drainRate));
  result["hoursToEmpty"] = toArray(std::move(columns.hoursToEmpty));
  result["drainBON"] = toArray(std::move(columns.drainBON));
  result["levelBON"] = toArray(std::move(columns.levelBON));
  result["adjustedBON"] = toArray(std::move(columns.adjustedBON));
  result["flags"] = toArray(std::move(columns.flags));
  result["outOfOrder"] = toArray(std::move(columns.outOfOrder));
  result["duplicates"] = toArray(std::move(columns.duplicates));
  result["outOfRange"] = toArray(std::move(columns.outOfRange));
  result["missingLevels"] = toArray(std::move(columns.missingLevels));
  result["firstEvent"] = toArray(std::move(firstEvent));
  return result;
}

}  // namespace

// Timestamps (int64 nanoseconds since 1970, NaT being the smallest int64) as seconds since
// 2001-01-01: whole seconds and the fraction apart, so the seconds stay exact beyond 2^53 ns,
// and nothing overflows near the ends of the nanosecond range.
py::array_t<double> timestampsToSeconds(py::handle timestamps) {
  const char* where = "mirl._mirl.timestamps_to_seconds";
  if (!py::isinstance<py::array_t<std::int64_t>>(timestamps)) {
    refuse(where, "timestamps", "an int64 array of nanoseconds");
  }
  const auto ns = py::array_t<std::int64_t, py::array::c_style>::ensure(timestamps);
  if (!ns || ns.ndim() != 1) refuse(where, "timestamps", "a 1-D int64 array");
  const std::span<const std::int64_t> in(ns.data(), static_cast<std::size_t>(ns.shape(0)));
  std::vector<double> seconds(in.size());
  bool missing = false;
  {
    py::gil_scoped_release release;
    constexpr std::int64_t kSecond = 1'000'000'000;
    constexpr std::int64_t kReferenceUnixSeconds = 978'307'200;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::int64_t t = in[i];
      missing |= t == std::numeric_limits<std::int64_t>::min();
      std::int64_t whole = t / kSecond;
      std::int64_t fraction = t % kSecond;
      if (fraction < 0) {
        fraction += kSecond;
        whole -= 1;
      }
      seconds[i] =
          static_cast<double>(whole - kReferenceUnixSeconds) + static_cast<double>(fraction) / 1e9;
    }
  }
  if (missing) throw py::value_error("missing dates (NaT)");
  return toArray(std::move(seconds));
}

void bindFleet(py::module_& m) {
  m.def("timestamps_to_seconds", &timestampsToSeconds, "timestamps"_a,
        "int64 nanoseconds since 1970 as float64 seconds since 2001-01-01 UTC, exactly split "
        "into whole seconds and fraction; ValueError for NaT.");
  m.attr("FLAG_INSUFFICIENT") = static_cast<int>(kInsufficient);
  m.attr("FLAG_FLAT") = static_cast<int>(kFlat);
  m.attr("FLAG_FAST_DRAIN") = static_cast<int>(kFastDrain);
  m.attr("FLAG_LEVEL_OUT_OF_RANGE") = static_cast<int>(kLevelOutOfRange);
  m.def(
      "score_fleet",
      [](py::handle codes, std::int64_t deviceCount, py::handle dates, py::handle levels,
         double period, float minDecay, float maxDecay, bool linear, unsigned jobs) {
        mirl::DeviceModelOptions options;
        options.period = period;
        options.minDecay = minDecay;
        options.maxDecay = maxDecay;
        options.linear = linear;
        if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
        return scoreFleet(codes, deviceCount, dates, levels, options, jobs);
      },
      "codes"_a, "device_count"_a, "dates"_a, "levels"_a, py::kw_only(), "period"_a = 900.0,
      "min_decay"_a = -1.0f, "max_decay"_a = -20.0f, "linear"_a = false, "jobs"_a = 0u,
      R"(The `mirl score` pipeline for every device: codes (int64, 0..device_count-1) name each
event's device; dates are float64 seconds since 2001-01-01 UTC, levels float64 (NaN: missing).
Answers a dict of per-device columns, indexed by code ("firstEvent": the position of the
device's first event in the input). Used by mirl.pandas.score.)");
}

}  // namespace mirl::python
