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
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/parallel.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/modelling/fleet.hpp"
#include "mirl/modelling/fleet_model.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "mirl/modelling/sessions.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace mirl::python {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
    flags[d] = r.flagMask();
    outOfOrder[d] = count(r.outOfOrder);
    duplicates[d] = count(r.duplicates);
    outOfRange[d] = count(r.outOfRange);
    missingLevels[d] = count(r.missingLevels);
  }
};

// The library's one check of the options, under the keyword names.
void checkOptions(const mirl::DeviceModelOptions& options, const char* where) {
  try {
    mirl::checkDeviceModelOptions(options, {"period", "min_decay", "max_decay", "filter"});
  } catch (const mirl::InvalidArgument& failure) {
    throw py::value_error(std::string(where) + ": " + failure.reason());
  }
}

// Threads beyond the cores never help work that only computes; a caller's large count is cut
// to them rather than starting a thread per device.
unsigned threadsFor(unsigned jobs) {
  const unsigned cores = mirl::allCores();
  return jobs == 0 || jobs > cores ? cores : jobs;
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
  requireEventDates(dates.span(), "mirl.pandas.score", "dates");
  requireEventLevels(levels.span(), "mirl.pandas.score", "levels");
  const std::span<const std::int64_t> codeSpan(codes.data(), dates.size());
  const auto devices = static_cast<std::size_t>(deviceCount);
  checkOptions(options, where);
  // Reads the curves: may raise mirl.Failure.
  const std::shared_ptr<mirl::DeviceModel> model = mirl::DeviceModel::initWithOptions(options);
  Columns columns(devices);
  std::map<std::string, std::vector<double>> schemaColumns;
  std::vector<std::int64_t> firstEvent;
  {
    py::gil_scoped_release release;
    mirl::Fleet fleet;
    try {
      fleet = mirl::Fleet::fromDeviceCodes(codeSpan, devices, dates.span(), levels.span(), jobs,
                                           &firstEvent);
    } catch (const mirl::InvalidArgument& failure) {
      throw py::value_error(std::string(where) + ": " + failure.reason());
    }
    std::vector<mirl::DeviceResult> results;
    try {
      results = mirl::modelFleet(fleet, *model, jobs);
    } catch (const mirl::DeviceFailure& failure) {
      throw py::value_error("device #" + std::to_string(failure.device()) + ": " +
                            failure.deviceReason() + "; check the dates or use a larger period");
    }
    for (std::size_t d = 0; d < devices; ++d) columns.write(d, results[d]);
    // The schema's other columns through their own accessors, as doubles.
    for (const mirl::ResultColumn& column : mirl::scoreColumns()) {
      if (column.value == nullptr) continue;
      std::vector<double>& values = schemaColumns[std::string(column.name)];
      values.resize(devices);
      for (std::size_t d = 0; d < devices; ++d) values[d] = column.value(results[d]);
    }
  }
  py::dict result;
  for (auto& [name, values] : schemaColumns) result[py::str(name)] = toArray(std::move(values));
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
  // The library's flag table, (bit, word) in the order the words are written.
  py::list flags;
  for (const mirl::DeviceFlagName& name : mirl::kDeviceFlagNames)
    flags.append(py::make_tuple(static_cast<int>(name.flag), std::string(name.word)));
  m.attr("FLAGS") = flags;
  m.attr("FLAG_INSUFFICIENT") = static_cast<int>(mirl::DeviceFlag::kInsufficientData);
  m.attr("FLAG_FLAT") = static_cast<int>(mirl::DeviceFlag::kFlat);
  m.attr("FLAG_FAST_DRAIN") = static_cast<int>(mirl::DeviceFlag::kFastDrain);
  m.attr("FLAG_LEVEL_OUT_OF_RANGE") = static_cast<int>(mirl::DeviceFlag::kLevelOutOfRange);
  // The library's result schema: (name, Python dtype, in the CSV) per column.
  const auto schema = [](std::span<const mirl::ResultColumn> columns) {
    py::list out;
    for (const mirl::ResultColumn& c : columns)
      out.append(py::make_tuple(std::string(c.name), std::string(c.pythonDtype), c.inCsv));
    return out;
  };
  m.attr("SCORE_COLUMNS") = schema(mirl::scoreColumns());
  m.attr("FORECAST_COLUMNS") = schema(mirl::forecastColumns());
  m.def(
      "fleet_percentiles",
      [](py::handle rates) {
        const Doubles values(rates, "mirl._mirl.fleet_percentiles", "rates");
        std::vector<double> out = mirl::kernel::fleetPercentiles(values.span());
        return toArray(std::move(out));
      },
      "rates"_a,
      "Each device's fleet percentile: the percentage of the rates (not NaN) at most its own "
      "(the fastest has 100); NaN for a NaN rate. The score's fleetPercentile, over many "
      "partitions' devices at once.");
  m.def(
      "check_options",
      [](double period, float minDecay, float maxDecay) {
        mirl::DeviceModelOptions options;
        options.period = period;
        options.minDecay = minDecay;
        options.maxDecay = maxDecay;
        checkOptions(options, "mirl");
      },
      "period"_a, "min_decay"_a, "max_decay"_a,
      "Raises ValueError for model options the library refuses, as `mirl score` does.");
  m.def(
      "score_fleet",
      [](py::handle codes, std::int64_t deviceCount, py::handle dates, py::handle levels,
         double period, float minDecay, float maxDecay, bool linear, unsigned jobs) {
        mirl::DeviceModelOptions options;
        options.period = period;
        options.minDecay = minDecay;
        options.maxDecay = maxDecay;
        options.linear = linear;
        return scoreFleet(codes, deviceCount, dates, levels, options, threadsFor(jobs));
      },
      "codes"_a, "device_count"_a, "dates"_a, "levels"_a, py::kw_only(), "period"_a = 900.0,
      "min_decay"_a = -1.0f, "max_decay"_a = -20.0f, "linear"_a = false, "jobs"_a = 0u,
      R"(The `mirl score` pipeline for every device: codes (int64, 0..device_count-1) name each
event's device; dates are float64 seconds since 2001-01-01 UTC, levels float64 (NaN: missing).
Answers a dict of per-device columns, indexed by code ("firstEvent": the position of the
device's first event in the input). Used by mirl.pandas.score.)");
}

}  // namespace mirl::python
