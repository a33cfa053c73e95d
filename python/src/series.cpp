// The bucketed series and the next-period forecasts behind mirl.pandas.bucket and
// mirl.pandas.forecast: the library's device model (the pipeline `mirl bucket` and `mirl
// forecast` run) for every device of a batch of events, with the GIL released.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "frames.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/parallel.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/core/fleet.hpp"
#include "mirl/modelling/fleet_model.hpp"
#include "mirl/modelling/result_schema.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace mirl::python {
namespace {

// The events as a fleet, and the model of checked options; raises ValueError (or mirl.Failure
// for unreadable curves) naming `where`.
struct Prepared {
  // Filled last in prepare, after the arguments and options have been checked and the model has
  // been built.
  mirl::Fleet fleet;
  std::shared_ptr<mirl::DeviceModel> model;
};

// Checks run from cheap to costly: array shapes, then dates and levels, then options, and only
// then are the model and the fleet built. Errors about codes and shapes name `where`, the internal
// function; those about dates, levels and options name `caller`, the pandas function the user
// called.
Prepared prepare(py::handle codesArgument, std::int64_t deviceCount, const Doubles& dates,
                 const Doubles& levels, const mirl::DeviceModelOptions& options, unsigned jobs,
                 const char* where, const char* caller) {
  // The type must already be int64. Without this test ensure would convert, for example, an array
  // of floats and accept it as codes.
  if (!py::isinstance<py::array_t<std::int64_t>>(codesArgument)) {
    refuse(where, "codes", "an int64 array");
  }
  // Copies only when the array is not contiguous, which the span built from data() below requires.
  // A failed conversion leaves codes null, and that is tested before its shape is read.
  const auto codes = py::array_t<std::int64_t, py::array::c_style>::ensure(codesArgument);
  if (!codes || codes.ndim() != 1 || static_cast<std::size_t>(codes.shape(0)) != dates.size() ||
      dates.size() != levels.size()) {
    throw py::value_error(std::string(where) +
                          ": codes, dates and levels must be 1-D and equal in length");
  }
  // A negative count would become a huge size_t in the cast below.
  if (deviceCount < 0) refuse(where, "device_count", "non-negative");
  requireEventDates(dates.span(), caller, "dates");
  requireEventLevels(levels.span(), caller, "levels");
  try {
    mirl::checkDeviceModelOptions(options, mirl::OptionHost::kPython);
  } catch (const mirl::InvalidArgument& failure) {
    throw py::value_error(std::string(caller) + ": " + failure.reason());
  }
  Prepared p;
  // Built while the GIL is still held; only the grouping of the events runs without it.
  p.model = mirl::DeviceModel::initWithOptions(options);  // may raise mirl.Failure
  // Declared after codes and therefore destroyed before it, so the GIL is held again when the
  // reference to the numpy array is dropped.
  py::gil_scoped_release release;
  try {
    p.fleet = mirl::Fleet::fromDeviceCodes(
        std::span<const std::int64_t>(codes.data(), dates.size()),
        static_cast<std::size_t>(deviceCount), dates.span(), levels.span(), jobs);
  } catch (const mirl::InvalidArgument& failure) {
    // Throwing without the GIL works because py::value_error is a plain C++ exception. Unwinding
    // takes the GIL back before pybind11 turns it into a Python error.
    throw py::value_error(std::string(where) + ": " + failure.reason());
  }
  return p;
}

// It only builds C++ strings, so the callers may use it while the GIL is released. The number
// shown is the device's index in the fleet.
[[noreturn]] void deviceFailed(const mirl::DeviceFailure& failure) {
  throw py::value_error("device #" + std::to_string(failure.device()) + ": " +
                        failure.deviceReason() + "; check the dates or use a larger period");
}

// Zero asks for all cores and a larger request is capped: on 8 cores, 0 gives 8, 3 stays 3 and 64
// gives 8. The bindings apply this, so the functions that do the work receive the settled number.
unsigned threadsFor(unsigned jobs) {
  const unsigned cores = mirl::allCores();
  return jobs == 0 || jobs > cores ? cores : jobs;
}

py::dict bucketFleet(py::handle codes, std::int64_t deviceCount, py::handle datesArgument,
                     py::handle levelsArgument, const mirl::DeviceModelOptions& options,
                     bool fill, unsigned jobs) {
  const char* where = "mirl._mirl.bucket_fleet";
  const Doubles dates(datesArgument, where, "dates");
  const Doubles levels(levelsArgument, where, "levels");
  Prepared p = prepare(codes, deviceCount, dates, levels, options, jobs, where,
                       "mirl.pandas.bucket");
  std::vector<std::int64_t> device;
  // The schema's columns: flags as bytes (numpy's bool), every other as doubles.
  const auto columns = mirl::bucketColumns();
  // Both vectors run parallel to columns, so one index serves all three. A column fills only the
  // vector that fits its cell type and leaves its slot in the other empty.
  std::vector<std::vector<double>> numbers(columns.size());
  std::vector<std::vector<std::uint8_t>> flags(columns.size());
  {
    py::gil_scoped_release release;
    // Each device's rows are appended on its turn, in device order.
    auto append = [&](std::size_t d, const mirl::BucketSeries& s, const mirl::DeviceResult&) {
      // The device's code is repeated once per row, which keeps this column as long as the others.
      // A device with no rows adds nothing.
      device.insert(device.end(), s.size(), static_cast<std::int64_t>(d));
      for (std::size_t i = 0; i < s.size(); ++i) {
        // The flag comes from the measured value even when the filled one is written. Measured 80,
        // NaN, 70 with fill gives levels 80, 80, 70 and flags true, false, true; without fill the
        // middle level stays NaN.
        const mirl::BucketRow row{s.dateAt(i), fill ? s.filled[i] : s.measured[i],
                                  !std::isnan(s.measured[i])};
        for (std::size_t c = 0; c < columns.size(); ++c) {
          // A column without an accessor has no data here. The loop that builds the result skips
          // the same columns, so none shows up in Python as an empty array.
          if (columns[c].value == nullptr) continue;
          if (columns[c].cell == mirl::ResultCell::kFlag)
            flags[c].push_back(columns[c].value(row) != 0.0 ? 1 : 0);
          else
            numbers[c].push_back(columns[c].value(row));
        }
      }
    };
    // The options take a pointer to this callback, so it needs a name and must live until
    // modelFleet returns.
    mirl::DeviceOutput each = append;
    try {
      // append writes to shared vectors without a lock and relies on ordered = true to be called
      // for one device at a time; out of turn, the rows of different devices would mix.
      mirl::modelFleet(p.fleet, *p.model, {.jobs = jobs, .each = &each, .ordered = true});
    } catch (const mirl::DeviceFailure& failure) {
      deviceFailed(failure);
    }
  }
  py::dict result;
  result["device"] = toArray(std::move(device));
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].value == nullptr) continue;
    const py::str name(std::string(columns[c].name));
    // Flags are gathered as bytes because std::vector<bool> packs its bits and has no plain buffer
    // to hand over; astype then makes the real numpy bool column.
    if (columns[c].cell == mirl::ResultCell::kFlag)
      result[name] = toArray(std::move(flags[c])).attr("astype")("bool");
    else
      result[name] = toArray(std::move(numbers[c]));
  }
  return result;
}

py::dict forecastFleet(py::handle codes, std::int64_t deviceCount, py::handle datesArgument,
                       py::handle levelsArgument, const mirl::DeviceModelOptions& options,
                       unsigned jobs) {
  const char* where = "mirl._mirl.forecast_fleet";
  const Doubles dates(datesArgument, where, "dates");
  const Doubles levels(levelsArgument, where, "levels");
  Prepared p = prepare(codes, deviceCount, dates, levels, options, jobs, where,
                       "mirl.pandas.forecast");
  // prepare has already refused a negative count, so this cast must stay below that call.
  const auto n = static_cast<std::size_t>(deviceCount);
  const auto columns = mirl::forecastColumns();
  std::vector<std::vector<double>> values(columns.size());
  {
    py::gil_scoped_release release;
    std::vector<mirl::DeviceResult> results;
    try {
      // No callback and no ordering are needed here: the results come back as one vector indexed
      // by device.
      results = mirl::modelFleet(p.fleet, *p.model, {.jobs = jobs});
    } catch (const mirl::DeviceFailure& failure) {
      deviceFailed(failure);
    }
    // The schema's accessors say what a device without a forecast has (NaN).
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].value == nullptr) continue;
      // Each column gets one slot per device, including devices without events, so that the
      // position in the array is the device's code.
      values[c].resize(n);
      for (std::size_t d = 0; d < n; ++d) values[c][d] = columns[c].value(results[d]);
    }
  }
  py::dict result;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].value != nullptr)
      result[py::str(std::string(columns[c].name))] = toArray(std::move(values[c]));
  }
  return result;
}

// The model of checked options for a frame call; raises ValueError naming `caller`.
std::shared_ptr<mirl::DeviceModel> frameModel(const mirl::DeviceModelOptions& options,
                                              const char* caller) {
  // The same check as in prepare, for the frame functions, which take their events through
  // FrameEvents and have no codes to test.
  try {
    mirl::checkDeviceModelOptions(options, mirl::OptionHost::kPython);
  } catch (const mirl::InvalidArgument& failure) {
    throw py::value_error(std::string(caller) + ": " + failure.reason());
  }
  return mirl::DeviceModel::initWithOptions(options);  // may raise mirl.Failure
}

py::tuple bucketFrame(py::handle devices, py::handle dates, py::handle levels,
                      bool negativeIsMissing, std::string missingDevice, std::string missingDate,
                      const mirl::DeviceModelOptions& options, bool fill, unsigned jobs) {
  const char* where = "mirl._mirl.bucket_frame";
  const char* caller = "mirl.pandas.bucket";
  // The events are set up while the GIL is held, since the arguments are Python objects. Grouping
  // and modelling follow without it.
  FrameEvents events(where, caller, devices, dates, levels, negativeIsMissing,
                     std::move(missingDevice), std::move(missingDate));
  const std::shared_ptr<mirl::DeviceModel> model = frameModel(options, caller);
  std::vector<std::int64_t> firsts;
  FrameColumns<mirl::BucketRow> frame(mirl::bucketColumns(), false);
  std::vector<std::int64_t> device;
  // Holds the index of a device that failed and the message for it, so that both can leave the
  // block without the GIL and be turned into Python objects afterwards.
  std::optional<std::pair<std::size_t, std::string>> refused;
  {
    const py::gil_scoped_release release;
    // Also fills firsts, which goes into the answer whether or not a device is refused. Without a
    // fleet the modelling is skipped and events.problem() is looked at once the GIL is back.
    std::optional<mirl::Fleet> fleet = events.group(jobs, firsts, where);
    if (fleet) {
      // Each device's rows are appended on its turn, in device order.
      auto append = [&](std::size_t d, const mirl::BucketSeries& s, const mirl::DeviceResult&) {
        device.insert(device.end(), s.size(), static_cast<std::int64_t>(d));
        for (std::size_t i = 0; i < s.size(); ++i) {
          frame.append({s.dateAt(i), fill ? s.filled[i] : s.measured[i],
                        !std::isnan(s.measured[i])});
        }
      };
      mirl::DeviceOutput each = append;
      try {
        mirl::modelFleet(*fleet, *model, {.jobs = jobs, .each = &each, .ordered = true});
      } catch (const mirl::DeviceFailure& failure) {
        // Kept rather than thrown, unlike in bucketFleet: the caller gets the device's index
        // together with firsts.
        refused.emplace(failure.device(), refusal(failure));
      }
    }
  }
  // A problem with the events is raised before a refused device is considered.
  if (!events.problem().empty()) throw py::value_error(events.problem());
  py::dict extras;
  if (refused) {
    extras["refused"] = py::make_tuple(refused->first, refused->second);
    // Rows gathered before the failure are dropped: a refused device means no frame at all, not a
    // partial one.
    return frameAnswer(std::nullopt, std::move(firsts), extras);
  }
  // The device index of each row travels beside the frame, not as one of its columns.
  extras["device"] = toArray(std::move(device));
  return frameAnswer(frame.toDict(), std::move(firsts), extras);
}

py::tuple forecastFrame(py::handle devices, py::handle dates, py::handle levels,
                        bool negativeIsMissing, std::string missingDevice,
                        std::string missingDate, const mirl::DeviceModelOptions& options,
                        unsigned jobs) {
  const char* where = "mirl._mirl.forecast_frame";
  const char* caller = "mirl.pandas.forecast";
  FrameEvents events(where, caller, devices, dates, levels, negativeIsMissing,
                     std::move(missingDevice), std::move(missingDate));
  const std::shared_ptr<mirl::DeviceModel> model = frameModel(options, caller);
  std::vector<std::int64_t> firsts;
  FrameColumns<mirl::DeviceResult> frame(mirl::forecastColumns(), false);
  std::optional<std::pair<std::size_t, std::string>> refused;
  {
    const py::gil_scoped_release release;
    std::optional<mirl::Fleet> fleet = events.group(jobs, firsts, where);
    if (fleet) {
      std::vector<mirl::DeviceResult> results;
      try {
        // If this throws, results stays empty, so the loop below appends nothing and only refused
        // is reported.
        results = mirl::modelFleet(*fleet, *model, {.jobs = jobs});
      } catch (const mirl::DeviceFailure& failure) {
        refused.emplace(failure.device(), refusal(failure));
      }
      // The schema's accessors say what a device without a forecast has (NaN: NaT as a date).
      for (const mirl::DeviceResult& result : results) frame.append(result);
    }
  }
  if (!events.problem().empty()) throw py::value_error(events.problem());
  py::dict extras;
  if (refused) {
    extras["refused"] = py::make_tuple(refused->first, refused->second);
    return frameAnswer(std::nullopt, std::move(firsts), extras);
  }
  // No device column is needed, as there is one row per device in the order of the results.
  return frameAnswer(frame.toDict(), std::move(firsts), extras);
}

// Only these three options can be set from the series functions; all others keep the library's
// defaults.
mirl::DeviceModelOptions optionsOf(double period, std::vector<double> filter, bool align) {
  mirl::DeviceModelOptions options;
  options.period = period;
  options.filter = std::move(filter);
  options.align = align;
  return options;
}

}  // namespace

void bindSeries(py::module_& m) {
  // The defaults of the keyword arguments are evaluated once, when the module is imported. As jobs
  // is unsigned, pybind11 refuses a negative number before the lambda runs.
  m.def(
      "bucket_fleet",
      [](py::handle codes, std::int64_t deviceCount, py::handle dates, py::handle levels,
         double period, bool align, bool fill, unsigned jobs) {
        // Bucketing offers no filter argument, so the library's default is passed to complete the
        // options, which are checked as a whole.
        return bucketFleet(codes, deviceCount, dates, levels, optionsOf(period, mirl::DeviceModelOptions{}.filter, align),
                           fill, threadsFor(jobs));
      },
      "codes"_a, "device_count"_a, "dates"_a, "levels"_a, py::kw_only(), "period"_a = mirl::optionDefault(mirl::OptionId::kPeriod),
      "align"_a = false, "fill"_a = true, "jobs"_a = 0u,
      R"(The bucketed series of every device, as `mirl bucket` writes it: codes (int64,
0..device_count-1) name each event's device; dates are float64 seconds since 2001-01-01 UTC,
levels float64 (NaN: missing). Answers a dict of row columns in device order: "device" (the
code), "creationDate" (the bucket's start), "batteryLevel" (carried forward with fill, else NaN
for a period without events) and "measured" (bool). Used by mirl.pandas.bucket.)");
  m.def(
      "forecast_fleet",
      [](py::handle codes, std::int64_t deviceCount, py::handle dates, py::handle levels,
         double period, std::vector<double> filter, bool align, unsigned jobs) {
        // The filter arrives as a fresh vector converted from the Python sequence, so moving it on
        // leaves the caller's list untouched.
        return forecastFleet(codes, deviceCount, dates, levels,
                             optionsOf(period, std::move(filter), align), threadsFor(jobs));
      },
      "codes"_a, "device_count"_a, "dates"_a, "levels"_a, py::kw_only(), "period"_a = mirl::optionDefault(mirl::OptionId::kPeriod),
      "filter"_a = mirl::DeviceModelOptions{}.filter, "align"_a = false, "jobs"_a = 0u,
      R"(The next period's forecast of every device, as `mirl forecast` writes it; arguments as
bucket_fleet's, with the filter (newest level first). Answers a dict of per-device columns,
indexed by code: "creationDate" and "batteryLevel" of the forecast (NaN without one),
"lastLevel", "predictionBON" (float32). Used by mirl.pandas.forecast.)");
  // Takes the device column itself where bucket_fleet takes ready codes and a count; the grouping
  // into devices then happens in C++.
  m.def(
      "bucket_frame",
      [](py::handle devices, py::handle dates, py::handle levels, bool negativeIsMissing,
         std::string missingDevice, std::string missingDate, double period, bool align,
         bool fill, unsigned jobs) {
        return bucketFrame(devices, dates, levels, negativeIsMissing, std::move(missingDevice),
                           std::move(missingDate),
                           optionsOf(period, mirl::DeviceModelOptions{}.filter, align), fill,
                           threadsFor(jobs));
      },
      "devices"_a, "dates"_a, "levels"_a, py::kw_only(), "negative_is_missing"_a = false,
      "missing_device"_a = "", "missing_date"_a = "",
      "period"_a = mirl::optionDefault(mirl::OptionId::kPeriod), "align"_a = false,
      "fill"_a = true, "jobs"_a = 0u,
      "The bucketed series of every device over a frame's event columns, answering the bucket "
      "frame's columns built without the GIL. Used by mirl.pandas.bucket.");
  m.def(
      "forecast_frame",
      [](py::handle devices, py::handle dates, py::handle levels, bool negativeIsMissing,
         std::string missingDevice, std::string missingDate, double period,
         std::vector<double> filter, bool align, unsigned jobs) {
        // The strings and the filter are the lambda's own copies and are moved all the way to
        // where they are kept.
        return forecastFrame(devices, dates, levels, negativeIsMissing, std::move(missingDevice),
                             std::move(missingDate), optionsOf(period, std::move(filter), align),
                             threadsFor(jobs));
      },
      "devices"_a, "dates"_a, "levels"_a, py::kw_only(), "negative_is_missing"_a = false,
      "missing_device"_a = "", "missing_date"_a = "",
      "period"_a = mirl::optionDefault(mirl::OptionId::kPeriod),
      "filter"_a = mirl::DeviceModelOptions{}.filter, "align"_a = false, "jobs"_a = 0u,
      "The next period's forecast of every device over a frame's event columns, answering the "
      "forecast frame's columns built without the GIL. Used by mirl.pandas.forecast.");
}

}  // namespace mirl::python
