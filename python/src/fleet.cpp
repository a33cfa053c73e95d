// The fleet scorer behind mirl.pandas.score and mirl.dask.score: the `mirl score` pipeline for
// every device of a batch of events, on the library's kernels, with the GIL released and the
// devices spread over threads.
//
// Per device, as the tool does it: order the events by creation date (stably, so of events
// sharing a date the earlier one in the input counts), set aside events without a level, lay
// buckets from the first measured event to the last, take each bucket's first event, carry levels
// forward, take the hourly rate between the first and last buckets, score it through the decay
// gradient, score the last level through the direct curve and post-adjust the drain score by it.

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
#include "mirl/bucketing/bucketer.hpp"
#include "mirl/conditioning/kernels.hpp"
#include "mirl/scoring/bon_curves.hpp"
#include "mirl/scoring/gradient.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace mirl::python {

namespace {

// A device whose dates would need more buckets than this has dates that cannot be meant; the
// tool refuses it with the same limit rather than running out of memory.
constexpr double kMaxBucketsPerDevice = 20'000'000;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum Flag : std::uint8_t {
  kInsufficient = 1,
  kFlat = 2,
  kFastDrain = 4,
  kLevelOutOfRange = 8,
};

struct Options {
  double period = 900.0;
  float minDecay = -1.0f;
  float maxDecay = -20.0f;
  bool linear = false;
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
};

class DeviceScorer {
 public:
  explicit DeviceScorer(const Options& options)
      : options_(options),
        gradient_(options.linear ? MIRLGradient::initWithMinDecayAndMaxDecay(options.minDecay,
                                                                             options.maxDecay)
                                 : MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(
                                       options.minDecay, options.maxDecay)),
        direct_(MIRLBONDirect::bonDirect()),
        postAdjust_(MIRLBONPostAdjust::bonPostAdjust()) {}

  // Scores device d from its events (ordered here in place); `scratch` is reused across calls.
  void score(std::size_t d, std::span<double> dates, std::span<double> levels, Columns& out,
             std::vector<std::size_t>& scratch) const {
    out.events[d] = static_cast<std::int64_t>(dates.size());
    order(d, dates, levels, out, scratch);
    // An event without a level is no measurement: it neither claims a bucket nor stretches the
    // span, and dates the device only when nothing was measured.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < dates.size(); ++i) {
      if (std::isnan(levels[i])) {
        if (out.missingLevels[d]++ == 0) out.firstDate[d] = dates[i];
        out.lastDate[d] = dates[i];
        continue;
      }
      dates[kept] = dates[i];
      levels[kept] = levels[i];
      ++kept;
    }
    dates = dates.first(kept);
    levels = levels.first(kept);
    if (dates.empty()) {
      out.flags[d] = kInsufficient;
      return;
    }
    out.firstDate[d] = dates.front();
    out.lastDate[d] = dates.back();
    std::uint8_t flags = 0;
    checkLevels(d, levels, out, flags);

    const double period = options_.period;
    if ((dates.back() - dates.front()) / period > kMaxBucketsPerDevice) {
      throw py::value_error("the dates of this device span more than " +
                            std::to_string(static_cast<std::int64_t>(kMaxBucketsPerDevice)) +
                            " buckets; check the dates or use a larger period");
    }
    const std::vector<double> bucketDates =
        mirl::kernel::bucketDatesFromTo(dates.front(), dates.back(), period);
    std::vector<double> filled = mirl::kernel::bucketLevels(dates, levels, bucketDates, period);
    const auto measured = std::count_if(filled.begin(), filled.end(),
                                        [](double level) { return !std::isnan(level); });
    mirl::kernel::forwardFill(filled);
    const std::size_t n = filled.size();
    out.buckets[d] = static_cast<std::int64_t>(n);
    out.measuredBuckets[d] = static_cast<std::int64_t>(measured);

    float rate = std::numeric_limits<float>::quiet_NaN();
    if (n >= 2) {
      rate = mirl::kernel::hourlyDecayRateBetween(bucketDates.front(), filled.front(),
                                                  bucketDates.back(), filled.back());
    }
    const std::uint64_t drain = gradient_->calculateBONfromDrainRate(rate);
    out.drainRate[d] = static_cast<double>(rate);
    out.drainBON[d] = drain;
    if (drain == mirl::kInvalidBONScore) flags |= kInsufficient;
    if (rate < options_.maxDecay) flags |= kFastDrain;
    if (n > 0) {
      const double last = filled.back();
      out.lastLevel[d] = last;
      if (rate < 0.0f && !std::isnan(last)) out.hoursToEmpty[d] = last / -static_cast<double>(rate);
      if (!std::isnan(last)) {
        const float level = static_cast<float>(last);
        out.levelBON[d] = static_cast<double>(direct_->lookupForBatteryLevel(level));
        // A drain score that could not be computed stays "insufficient data", never a guess.
        if (drain != mirl::kInvalidBONScore) {
          out.adjustedBON[d] = postAdjust_->adjustBONForLevel(drain, level);
        }
      }
    }
    out.flags[d] = flags;
  }

 private:
  // Stable order by date; counts the events that came before an earlier one and the repeats.
  static void order(std::size_t d, std::span<double> dates, std::span<double> levels, Columns& out,
                    std::vector<std::size_t>& scratch) {
    const std::size_t n = dates.size();
    std::int64_t late = 0;
    for (std::size_t i = 1; i < n; ++i) late += dates[i] < dates[i - 1] ? 1 : 0;
    out.outOfOrder[d] = late;
    if (late > 0) {
      scratch.resize(n);
      std::iota(scratch.begin(), scratch.end(), std::size_t{0});
      std::stable_sort(scratch.begin(), scratch.end(),
                       [&](std::size_t a, std::size_t b) { return dates[a] < dates[b]; });
      std::vector<double> sorted(2 * n);
      for (std::size_t i = 0; i < n; ++i) {
        sorted[i] = dates[scratch[i]];
        sorted[n + i] = levels[scratch[i]];
      }
      std::copy_n(sorted.begin(), n, dates.begin());
      std::copy_n(sorted.begin() + static_cast<std::ptrdiff_t>(n), n, levels.begin());
    }
    std::int64_t repeats = 0;
    for (std::size_t i = 1; i < n; ++i) repeats += dates[i] == dates[i - 1] ? 1 : 0;
    out.duplicates[d] = repeats;
  }

  // Over the measured levels: the ones outside 0 … 100, and whether any moves from the first.
  static void checkLevels(std::size_t d, std::span<const double> levels, Columns& out,
                          std::uint8_t& flags) {
    bool moves = false;
    for (const double level : levels) {
      if (level < 0.0 || level > 100.0) ++out.outOfRange[d];
      if (level != levels.front()) moves = true;
    }
    if (levels.size() >= 2 && !moves) flags |= kFlat;
    if (out.outOfRange[d] > 0) flags |= kLevelOutOfRange;
  }

  Options options_;
  std::shared_ptr<MIRLGradient> gradient_;
  std::shared_ptr<MIRLBONDirect> direct_;
  std::shared_ptr<MIRLBONPostAdjust> postAdjust_;
};

// The events grouped by device, each device's events in input order: a stable counting sort
// of the codes, checking the codes and dates on the way. The buffers are left uninitialised
// until the scatter fills them: zeroing them first would be one more pass over memory.
struct Grouped {
  std::vector<std::size_t> starts;       // device d's events are [starts[d], starts[d + 1])
  std::vector<std::int64_t> firstEvent;  // the input position of device d's first event
  std::unique_ptr<double[]> dates;
  std::unique_ptr<double[]> levels;
};

Grouped group(std::span<const std::int64_t> codes, std::size_t devices,
              std::span<const double> dates, std::span<const double> levels) {
  Grouped g;
  g.starts.assign(devices + 1, 0);
  for (const std::int64_t code : codes) {
    if (code < 0 || static_cast<std::size_t>(code) >= devices) {
      throw py::value_error("mirl._mirl.score_fleet: device code " + std::to_string(code) +
                            " is outside 0.." + std::to_string(devices) + " - 1");
    }
    ++g.starts[static_cast<std::size_t>(code) + 1];
  }
  std::partial_sum(g.starts.begin(), g.starts.end(), g.starts.begin());
  std::vector<std::size_t> next(g.starts.begin(), g.starts.end() - 1);
  g.firstEvent.assign(devices, -1);
  g.dates.reset(new double[codes.size()]);
  g.levels.reset(new double[codes.size()]);
  bool missingDate = false;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const auto device = static_cast<std::size_t>(codes[i]);
    if (next[device] == g.starts[device]) g.firstEvent[device] = static_cast<std::int64_t>(i);
    const std::size_t at = next[device]++;
    missingDate |= std::isnan(dates[i]);
    g.dates[at] = dates[i];
    g.levels[at] = levels[i];
  }
  if (missingDate) throw py::value_error("mirl._mirl.score_fleet: a date is missing (NaN)");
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
    std::vector<std::size_t> scratch;
    for (std::size_t d; (d = nextDevice.fetch_add(1)) < devices;) {
      try {
        score(d, scratch);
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
                    py::handle levelsArgument, const Options& options, unsigned jobs) {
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
  const DeviceScorer scorer(options);  // reads the curve resources: may raise mirl.Failure
  Columns columns(devices);
  std::vector<std::int64_t> firstEvent;
  {
    py::gil_scoped_release release;
    Grouped g = group(codeSpan, devices, dates.span(), levels.span());
    firstEvent = std::move(g.firstEvent);
    forEachDevice(devices, jobs, [&](std::size_t d, std::vector<std::size_t>& scratch) {
      const std::size_t begin = g.starts[d];
      const std::size_t length = g.starts[d + 1] - begin;
      scorer.score(d, std::span(g.dates.get() + begin, length),
                   std::span(g.levels.get() + begin, length), columns, scratch);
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
        Options options;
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
