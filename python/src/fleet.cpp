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
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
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
#include "mirl/modelling/metrics_exposition.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "mirl/modelling/sessions.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace mirl::python {

namespace {

// The fields of a result beyond the score schema's columns that the Python layer reads (the
// session figures and the hygiene counts); every schema column comes through its accessor.
struct Field {
  const char* name;
  // A plain function pointer, so that one loop in fieldColumns can read members of different
  // types.
  std::size_t (*count)(const mirl::DeviceResult&);
};

// The member is a template argument, so each instantiation is an ordinary function whose address
// fits Field::count: countOf<&R::duplicates> reads r.duplicates. The cast gives them all one
// return type.
template <auto kMember>
std::size_t countOf(const mirl::DeviceResult& r) {
  return static_cast<std::size_t>(r.*kMember);
}

using R = mirl::DeviceResult;

// fieldColumns adds these after the schema's columns, so an entry named like a schema column would
// replace that column in the dict.
const Field kExtraCounts[] = {
    {"dischargeSessions", countOf<&R::dischargeSessions>},
    {"outOfOrder", countOf<&R::outOfOrder>},
    {"duplicates", countOf<&R::duplicates>},
    {"outOfRange", countOf<&R::outOfRange>},
    {"missingLevels", countOf<&R::missingLevels>},
};

// T sets the numpy dtype, while the accessor answers a double for every column. An integer T needs
// a finite value within its range, since casting any other double to it is undefined in C++.
template <class T>
py::array columnOf(const std::vector<mirl::DeviceResult>& results,
                   double (*value)(const mirl::DeviceResult&)) {
  std::vector<T> values(results.size());
  for (std::size_t d = 0; d < results.size(); ++d) values[d] = static_cast<T>(value(results[d]));
  return toArray(std::move(values));
}

// Every column of the score schema as a numpy column of the width its cells need (counts
// int64, scores uint64 with the invalid score, flag masks uint8, every other a double), one
// entry per device, and the extra fields.
py::dict fieldColumns(const std::vector<mirl::DeviceResult>& results) {
  py::dict out;
  for (const mirl::ResultColumn& column : mirl::scoreColumns()) {
    // A column without an accessor can't be read from a result, and calling the null pointer would
    // crash.
    if (column.value == nullptr) continue;
    const py::str name(std::string(column.name));
    // The cell kind alone decides the dtype, so columns of one kind look alike to the Python
    // layer. A kind not listed falls to the default and comes out as float64, which changes the
    // dtype Python sees but still compiles.
    switch (column.cell) {
      case mirl::ResultCell::kCount:
        out[name] = columnOf<std::int64_t>(results, column.value);
        break;
      case mirl::ResultCell::kScore:
        out[name] = columnOf<std::uint64_t>(results, column.value);
        break;
      case mirl::ResultCell::kFlags:
      case mirl::ResultCell::kWord:
      case mirl::ResultCell::kFlag:
        out[name] = columnOf<std::uint8_t>(results, column.value);
        break;
      default:
        out[name] = columnOf<double>(results, column.value);
    }
  }
  for (const Field& field : kExtraCounts) {
    std::vector<std::int64_t> values(results.size());
    for (std::size_t d = 0; d < results.size(); ++d)
      values[d] = static_cast<std::int64_t>(field.count(results[d]));
    out[field.name] = toArray(std::move(values));
  }
  // Kept apart from kExtraCounts because hours are fractional, and a Field function answers
  // std::size_t, which would cut 2.5 hours to 2.
  std::vector<double> hours(results.size());
  for (std::size_t d = 0; d < results.size(); ++d) hours[d] = results[d].dischargeHours;
  out["dischargeHours"] = toArray(std::move(hours));
  return out;
}

// The library's one check of the options, under the keyword names.
void checkOptions(const mirl::DeviceModelOptions& options, const char* where) {
  // Rethrown as a plain ValueError that starts with the entry point the caller used. Each fleet
  // function runs this before it builds the model, so a bad option is reported here and not from
  // inside the model's set-up.
  try {
    mirl::checkDeviceModelOptions(options, mirl::OptionHost::kPython);
  } catch (const mirl::InvalidArgument& failure) {
    throw py::value_error(std::string(where) + ": " + failure.reason());
  }
}

// Threads beyond the cores never help work that only computes; a caller's large count is cut
// to them rather than starting a thread per device.
unsigned threadsFor(unsigned jobs) {
  // Zero asks for every core. With 8 cores, 0 gives 8, 3 gives 3 and 64 gives 8. The bindings call
  // this before handing jobs on, so the functions above them get the settled number.
  const unsigned cores = mirl::allCores();
  return jobs == 0 || jobs > cores ? cores : jobs;
}

// The keyword options of the scorer and the session splitter, as the library takes them.
struct ModelKeywords {
  // The defaults are read from the library's own option structs and also serve as the defaults of
  // the Python keywords, so the two can't drift apart when the library changes one.
  double period = mirl::DeviceModelOptions{}.period;
  float minDecay = mirl::DeviceModelOptions{}.minDecay;
  float maxDecay = mirl::DeviceModelOptions{}.maxDecay;
  bool linear = mirl::DeviceModelOptions{}.linear;
  double hysteresis = mirl::SessionOptions{}.hysteresis;
  double minSessionHours = mirl::SessionOptions{}.minSessionHours;
  double minSessionDrop = mirl::SessionOptions{}.minSessionDrop;
  double recentHours = mirl::SessionOptions{}.recentHours;
  double wearThreshold = mirl::SessionOptions{}.wearThreshold;

  // Spreads the flat keywords over the nested structure, with the session settings under
  // o.sessions. A new keyword must be copied here too; if it is left out, the library's default
  // stays in force whatever the caller passes.
  mirl::DeviceModelOptions options() const {
    mirl::DeviceModelOptions o;
    o.period = period;
    o.minDecay = minDecay;
    o.maxDecay = maxDecay;
    o.linear = linear;
    o.sessions.hysteresis = hysteresis;
    o.sessions.minSessionHours = minSessionHours;
    o.sessions.minSessionDrop = minSessionDrop;
    o.sessions.recentHours = recentHours;
    o.sessions.wearThreshold = wearThreshold;
    return o;
  }
};

// The events of a call, checked, grouped into a fleet by device code.
struct FleetInput {
  // Either the caller's array or a contiguous copy of it. It is held here because groupFleet takes
  // a raw span over its buffer.
  py::array_t<std::int64_t, py::array::c_style> codes;
  // Behind a pointer because Doubles has no default constructor, and readInput creates the struct
  // first and fills it afterwards.
  std::unique_ptr<Doubles> dates;
  std::unique_ptr<Doubles> levels;
  std::size_t devices = 0;
};

// Checks types, then lengths, then values, so each check can rely on the one before. `where` names
// the binding in messages about types and lengths, and `host` names the public Python function in
// messages about the values themselves. Both event columns may come back converted, since Doubles
// also takes sequences and integer arrays.
FleetInput readInput(const char* where, const char* host, py::handle codesArgument,
                     std::int64_t deviceCount, py::handle datesArgument,
                     py::handle levelsArgument) {
  // Tested before ensure, which would quietly widen an int32 array. A strided int64 array passes
  // this test and is made contiguous below.
  if (!py::isinstance<py::array_t<std::int64_t>>(codesArgument)) {
    refuse(where, "codes", "an int64 array");
  }
  FleetInput in;
  in.codes = py::array_t<std::int64_t, py::array::c_style>::ensure(codesArgument);
  in.dates = std::make_unique<Doubles>(datesArgument, where, "dates");
  in.levels = std::make_unique<Doubles>(levelsArgument, where, "levels");
  // The order matters: a null array is caught before ndim is asked, and ndim before shape(0).
  // Entry i of the three columns describes one event, so lengths of 5, 5 and 4 are refused.
  if (!in.codes || in.codes.ndim() != 1 ||
      static_cast<std::size_t>(in.codes.shape(0)) != in.dates->size() ||
      in.dates->size() != in.levels->size()) {
    throw py::value_error(std::string(where) +
                          ": codes, dates and levels must be 1-D and equal "
                          "in length");
  }
  // Must come before the cast to std::size_t below, where -1 would become the largest value of the
  // type, and sessionsOfFleet sizes a vector by it.
  if (deviceCount < 0) refuse(where, "device_count", "non-negative");
  {
    // A pass over every event: without the GIL, so that threads scoring side by side run.
    const py::gil_scoped_release release;
    // Both checks may throw while the GIL is released. Unwinding destroys `release`, which takes
    // the GIL back before pybind11 turns the exception into a Python one.
    requireEventDates(in.dates->span(), host, "dates");
    requireEventLevels(in.levels->span(), host, "levels");
  }
  in.devices = static_cast<std::size_t>(deviceCount);
  return in;
}

// Called with the GIL released, so it touches no reference counts: it reads buffer pointers and
// sizes, and py::value_error is an ordinary C++ exception until it reaches pybind11. `firstEvent`
// is filled on the way, for the caller to hand to Python later.
mirl::Fleet groupFleet(const FleetInput& in, unsigned jobs, std::vector<std::int64_t>& firstEvent,
                       const char* where) {
  // The length comes from `dates`; readInput has already made sure that `codes` has as many
  // entries.
  const std::span<const std::int64_t> codeSpan(in.codes.data(), in.dates->size());
  try {
    return mirl::Fleet::fromDeviceCodes(codeSpan, in.devices, in.dates->span(), in.levels->span(),
                                        jobs, &firstEvent);
  } catch (const mirl::InvalidArgument& failure) {
    throw py::value_error(std::string(where) + ": " + failure.reason());
  }
}

// The callers here know devices by code alone, so the message gives the number, as in "device #7:
// …". It builds only C++ strings and may therefore run without the GIL.
[[noreturn]] void refuseDevice(const mirl::DeviceFailure& failure) {
  throw py::value_error("device #" + std::to_string(failure.device()) + ": " +
                        failure.deviceReason() + "; check the dates or use a larger period");
}

// Works in three stages: arguments and options are checked and the model built with the GIL held,
// the events are grouped and modelled without it, and the numpy columns are made once it is back.
// Any failure on the way is raised as an exception, so a dict that is returned covers every
// device; scoreFrame differs in this.
py::dict scoreFleet(py::handle codesArgument, std::int64_t deviceCount, py::handle datesArgument,
                    py::handle levelsArgument, const mirl::DeviceModelOptions& options,
                    unsigned jobs) {
  const char* where = "mirl._mirl.score_fleet";
  const FleetInput in = readInput(where, "mirl.pandas.score", codesArgument, deviceCount,
                                  datesArgument, levelsArgument);
  checkOptions(options, where);
  // Reads the curves: may raise mirl.Failure.
  const std::shared_ptr<mirl::DeviceModel> model = mirl::DeviceModel::initWithOptions(options);
  // Declared outside the block below because both are turned into numpy arrays after it, when the
  // GIL is held again.
  std::vector<std::int64_t> firstEvent;
  std::vector<mirl::DeviceResult> results;
  {
    py::gil_scoped_release release;
    // Declared after `release`, so it is destroyed before it: freeing a large fleet does not hold
    // up other Python threads.
    mirl::Fleet fleet = groupFleet(in, jobs, firstEvent, where);
    try {
      results = mirl::modelFleet(fleet, *model, {.jobs = jobs});
    } catch (const mirl::DeviceFailure& failure) {
      refuseDevice(failure);
    }
  }
  py::dict result = fieldColumns(results);
  result["firstEvent"] = toArray(std::move(firstEvent));
  return result;
}

// One column of the sessions table, every device's sessions in turn. The schema reads each
// cell as a double; whole cells (counts, scores, flags, word indices) fit one exactly.
template <class T>
py::array sessionArray(const std::vector<std::vector<mirl::Session>>& perDevice,
                       const mirl::SessionColumn& column, std::size_t rows) {
  // Walks devices and then sessions, the same order in which sessionsOfFleet writes its "device"
  // column. Row i of one column belongs to row i of the others only as long as both keep that
  // order.
  std::vector<T> values;
  values.reserve(rows);
  for (const auto& sessions : perDevice)
    for (const mirl::Session& s : sessions) values.push_back(static_cast<T>(column.value(s)));
  return toArray(std::move(values));
}

// Every device's sessions through the device model (the pipeline `mirl score` runs, so the
// sessions are the ones its figures come from), as columns of one row per session: devices in
// code order, each device's sessions in date order.
py::dict sessionsOfFleet(py::handle codesArgument, std::int64_t deviceCount,
                         py::handle datesArgument, py::handle levelsArgument,
                         const mirl::DeviceModelOptions& options, unsigned jobs) {
  const char* where = "mirl._mirl.sessions_fleet";
  const FleetInput in = readInput(where, "mirl.pandas.sessions", codesArgument, deviceCount,
                                  datesArgument, levelsArgument);
  checkOptions(options, where);
  const std::shared_ptr<mirl::DeviceModel> model = mirl::DeviceModel::initWithOptions(options);
  std::vector<std::int64_t> firstEvent;
  // One list per device, indexed by code. A device without sessions keeps an empty list and adds
  // no row.
  std::vector<std::vector<mirl::Session>> perDevice(in.devices);
  {
    py::gil_scoped_release release;
    mirl::Fleet fleet = groupFleet(in, jobs, firstEvent, where);
    // The per-device results are dropped here; the call is made for the sessions it writes into
    // perDevice.
    try {
      (void)mirl::modelFleet(fleet, *model, {.jobs = jobs, .sessions = &perDevice});
    } catch (const mirl::DeviceFailure& refused) {
      refuseDevice(refused);
    }
  }
  // Counted once up front, so that each column can reserve its full size before it is filled.
  std::size_t rows = 0;
  for (const auto& sessions : perDevice) rows += sessions.size();
  std::vector<std::int64_t> device;
  device.reserve(rows);
  // Repeats each code once per session: lists of 2, 0 and 3 sessions give 0, 0, 2, 2, 2. Code 1
  // does not appear, so a reader must not take the codes to be consecutive.
  for (std::size_t d = 0; d < perDevice.size(); ++d)
    device.insert(device.end(), perDevice[d].size(), static_cast<std::int64_t>(d));
  py::dict result;
  result["device"] = toArray(std::move(device));
  // Every other column of the schema, each as an array of the width its cells need.
  for (const mirl::SessionColumn& column : mirl::sessionColumns()) {
    // A session can't answer such a column. The device code, for one, comes from the position in
    // perDevice and was written above.
    if (column.value == nullptr) continue;
    const py::str name(std::string(column.name));
    switch (column.cell) {
      case mirl::ResultCell::kWord:
      case mirl::ResultCell::kFlag:
        result[name] = sessionArray<std::uint8_t>(perDevice, column, rows);
        break;
      case mirl::ResultCell::kCount:
        result[name] = sessionArray<std::int64_t>(perDevice, column, rows);
        break;
      case mirl::ResultCell::kScore:
        result[name] = sessionArray<std::uint64_t>(perDevice, column, rows);
        break;
      default:
        result[name] = sessionArray<double>(perDevice, column, rows);
    }
  }
  // One entry per device and not per session, so its length differs from that of the other
  // columns; a row finds its entry through its "device" code.
  result["firstEvent"] = toArray(std::move(firstEvent));
  return result;
}

// Does the work of scoreFleet on a frame's own columns: FrameEvents groups the events by device,
// and the result columns are filled before the GIL is taken back. A device the model refuses is
// not raised as an exception but answered under "refused", as its index and the reason, with no
// frame beside it. Problems with the events themselves are raised as ValueError.
py::tuple scoreFrame(py::handle devices, py::handle dates, py::handle levels,
                     bool negativeIsMissing, std::string missingDevice, std::string missingDate,
                     const mirl::DeviceModelOptions& options, unsigned jobs) {
  const char* where = "mirl._mirl.score_frame";
  // Takes Python objects, so it is constructed with the GIL held. It also comes before the option
  // check: when both the columns and the options are wrong, an exception thrown here is the one
  // the caller sees.
  FrameEvents events(where, "mirl.pandas.score", devices, dates, levels, negativeIsMissing,
                     std::move(missingDevice), std::move(missingDate));
  checkOptions(options, where);
  const std::shared_ptr<mirl::DeviceModel> model = mirl::DeviceModel::initWithOptions(options);
  std::vector<std::int64_t> firsts;
  // Constructed with the GIL held, filled without it, and turned into a dict when it is held
  // again.
  FrameColumns<mirl::DeviceResult> frame(mirl::scoreColumns(), true);
  std::vector<double> rates;
  // Holds the refusal as plain C++ values, because the Python tuple made from it may be built only
  // with the GIL held.
  std::optional<std::pair<std::size_t, std::string>> refused;
  {
    const py::gil_scoped_release release;
    // Without a fleet there is nothing to model, and control falls through to the look at
    // events.problem() after the block.
    std::optional<mirl::Fleet> fleet = events.group(jobs, firsts, where);
    if (fleet) {
      std::vector<mirl::DeviceResult> results;
      try {
        results = mirl::modelFleet(*fleet, *model, {.jobs = jobs});
      } catch (const mirl::DeviceFailure& failure) {
        // Copies the index and the text, since the exception object is gone once the handler ends.
        refused.emplace(failure.device(), refusal(failure));
      }
      if (!refused) {
        // Points into `results`, which must not grow or shrink from here on and ends with the
        // enclosing block. The columns therefore have to be filled here and not after the GIL is
        // back.
        std::vector<const mirl::DeviceResult*> rows(results.size());
        for (std::size_t d = 0; d < results.size(); ++d) rows[d] = &results[d];
        frame.fill(rows);
        // Copied for the same reason: the array is made after the block, when `results` no longer
        // exists.
        rates.resize(results.size());
        for (std::size_t d = 0; d < results.size(); ++d)
          rates[d] = results[d].dischargeRatePerHour;
      }
    }
  }
  // Looked at before an answer is built, so trouble with the events ends in a ValueError and not
  // in a frame without rows.
  if (!events.problem().empty()) throw py::value_error(events.problem());
  py::dict extras;
  if (refused) {
    extras["refused"] = py::make_tuple(refused->first, refused->second);
    // std::nullopt takes the place of the frame, and the extras hold only "refused", so a caller
    // has to look for that key before it reads any other.
    return frameAnswer(std::nullopt, std::move(firsts), extras);
  }
  // Makes a copy on purpose: toArray empties the vector it is given, and `firsts` itself is still
  // needed for frameAnswer below.
  extras["firstEvent"] = toArray(std::vector<std::int64_t>(firsts));
  extras["dischargeRatePerHour"] = toArray(std::move(rates));
  return frameAnswer(frame.toDict(), std::move(firsts), extras);
}

// Follows the same steps as scoreFrame, with a row for each session instead of each device, and
// reports problems and refusals in the same two ways. The code of each row's device travels in the
// extras, as "device".
py::tuple sessionsFrame(py::handle devices, py::handle dates, py::handle levels,
                        bool negativeIsMissing, std::string missingDevice,
                        std::string missingDate, const mirl::DeviceModelOptions& options,
                        unsigned jobs) {
  const char* where = "mirl._mirl.sessions_frame";
  FrameEvents events(where, "mirl.pandas.sessions", devices, dates, levels, negativeIsMissing,
                     std::move(missingDevice), std::move(missingDate));
  checkOptions(options, where);
  const std::shared_ptr<mirl::DeviceModel> model = mirl::DeviceModel::initWithOptions(options);
  std::vector<std::int64_t> firsts;
  FrameColumns<mirl::Session> frame(mirl::sessionColumns(), false);
  // Parallel to the rows of the frame: entry i is the code of the device that session i belongs
  // to.
  std::vector<std::int64_t> device;
  std::optional<std::pair<std::size_t, std::string>> refused;
  {
    const py::gil_scoped_release release;
    std::optional<mirl::Fleet> fleet = events.group(jobs, firsts, where);
    if (fleet) {
      // Taken from the fleet because perDevice starts out empty. The loop below indexes it up to
      // this count, so it relies on modelFleet leaving one list per device.
      const std::size_t count = fleet->deviceCount();
      std::vector<std::vector<mirl::Session>> perDevice;
      try {
        (void)mirl::modelFleet(*fleet, *model, {.jobs = jobs, .sessions = &perDevice});
      } catch (const mirl::DeviceFailure& failed) {
        refused.emplace(failed.device(), refusal(failed));
      }
      if (!refused) {
        // The pointers lead into the lists of perDevice, which stay unchanged until the frame is
        // filled. Each push here is paired with one to `device`, which keeps the two equally long
        // and in the same order.
        std::vector<const mirl::Session*> rows;
        for (std::size_t d = 0; d < count; ++d) {
          for (const mirl::Session& s : perDevice[d]) {
            rows.push_back(&s);
            device.push_back(static_cast<std::int64_t>(d));
          }
        }
        // Has to run inside this block, because perDevice and the sessions it holds end with it.
        frame.fill(rows);
      }
    }
  }
  if (!events.problem().empty()) throw py::value_error(events.problem());
  py::dict extras;
  if (refused) {
    extras["refused"] = py::make_tuple(refused->first, refused->second);
    return frameAnswer(std::nullopt, std::move(firsts), extras);
  }
  extras["firstEvent"] = toArray(std::vector<std::int64_t>(firsts));
  extras["device"] = toArray(std::move(device));
  return frameAnswer(frame.toDict(), std::move(firsts), extras);
}

}  // namespace

// Timestamps (int64 nanoseconds since 1970, NaT being the smallest int64) as seconds since
// 2001-01-01.
py::array_t<double> timestampsToSeconds(py::handle timestamps) {
  const char* where = "mirl._mirl.timestamps_to_seconds";
  // Asks for int64 itself, so a datetime64 column has to be viewed as integers before it is passed
  // in.
  if (!py::isinstance<py::array_t<std::int64_t>>(timestamps)) {
    refuse(where, "timestamps", "an int64 array of nanoseconds");
  }
  // A strided array is copied into a contiguous one here, so that the loop can run over a plain
  // span.
  const auto ns = py::array_t<std::int64_t, py::array::c_style>::ensure(timestamps);
  if (!ns || ns.ndim() != 1) refuse(where, "timestamps", "a 1-D int64 array");
  const std::span<const std::int64_t> in(ns.data(), static_cast<std::size_t>(ns.shape(0)));
  std::vector<double> seconds(in.size());
  // Only noted in the loop and raised after it, once the GIL is back. A NaT is converted like any
  // other entry, but its value goes nowhere, since the whole result is dropped.
  bool missing = false;
  {
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < in.size(); ++i) {
      missing |= in[i] == std::numeric_limits<std::int64_t>::min();
      // The count must not simply be cast to a double first: a double holds every integer only up
      // to 2^53, about 104 days in nanoseconds, so the count of a present-day date would be
      // rounded. Counted from 2001, 978307200000000000 ns is 0 s.
      seconds[i] = referenceSecondsOfNanoseconds(in[i]);
    }
  }
  if (missing) throw py::value_error("missing dates (NaT)");
  return toArray(std::move(seconds));
}

namespace {

// The exposition of a score frame's columns (float64, NaN where missing; dates in seconds since
// 2001-01-01, flags as their mask), as `mirl score --format openmetrics|prometheus` writes it.
std::string scoreExposition(const std::vector<std::string>& devices, const py::dict& columns,
                            bool openMetrics) {
  using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
  // Owns the numpy buffers that `exposed` points into, so it has to live until the text has been
  // written. An array converted by ensure below has no other owner.
  std::vector<Array> arrays;
  std::vector<mirl::ExpositionColumn> exposed;
  const auto schema = mirl::scoreColumns();
  arrays.reserve(schema.size());
  for (const mirl::ResultColumn& c : schema) {
    // Columns left out of the CSV or without a metric name are passed over before the lookup, so a
    // frame may lack them without an error.
    if (!c.inCsv || mirl::metricFamilyName(c.name, c.cell).empty()) continue;
    const py::str name(std::string(c.name));
    // Tested first so that a missing column is reported by name and not as a bare KeyError.
    if (!columns.contains(name))
      throw mirl::InvalidArgument("the score frame has no column " + std::string(c.name));
    // Integer and flag columns are converted to doubles here; a float64 column that is already
    // contiguous is used as it is.
    arrays.push_back(Array::ensure(columns[name]));
    // A failed conversion leaves a null array, so that is tested before ndim is asked.
    if (!arrays.back() || arrays.back().ndim() != 1)
      throw mirl::InvalidArgument("the score frame's column " + std::string(c.name) +
                                  " is no 1-D array of numbers");
    // The braces fill the fields by position, so their order must follow the declarations. The
    // second pair is a pointer and a length into the array just stored, not a copy of its values.
    exposed.push_back({{c.name, c.cell, c.inCsv, c.pythonDtype, c.meaning, c.words},
                       {arrays.back().data(), static_cast<std::size_t>(arrays.back().size())}});
  }
  // Views into the strings of `devices`, which the caller keeps alive for the whole call.
  const std::vector<std::string_view> names(devices.begin(), devices.end());
  std::string out;
  {
    py::gil_scoped_release release;
    const auto format =
        openMetrics ? mirl::ExpositionFormat::kOpenMetrics : mirl::ExpositionFormat::kPrometheus;
    // Uses no Python object: the names, the buffers and the text are all reached through plain C++
    // memory, which is why the GIL can be released around it.
    mirl::appendExposition(out, format, names, exposed);
  }
  return out;
}

}  // namespace

// Registers the fleet functions, and the library's tables as module constants that are copied once
// at import. The fleet calls share one path: `keywords` gathers the arguments into a
// ModelKeywords, options() turns them into the library's structure, and threadsFor settles the
// thread count. The helper lambdas and `defaults` must be defined before the registrations that
// use them.
void bindFleet(py::module_& m) {
  m.def(
      "integer_codes",
      [](const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& values) {
        // Numbers the distinct values in order of first appearance, with the GIL released
        // so that threads scoring frames side by side are not held up by pandas' factorize.
        const std::size_t n = static_cast<std::size_t>(values.size());
        // Allocated while the GIL is held; the loop then writes through a raw pointer and needs no
        // Python call.
        auto codes = py::array_t<std::int64_t>(static_cast<py::ssize_t>(n));
        std::vector<std::int64_t> firsts;
        {
          const py::gil_scoped_release release;
          const std::int64_t* const in = values.data();
          std::int64_t* const out = codes.mutable_data();
          // Maps each value to the number it was given. It holds one entry per distinct value, so
          // memory grows with those and not with the input.
          std::unordered_map<std::int64_t, std::int64_t> seen;
          for (std::size_t i = 0; i < n; ++i) {
            // firsts.size() is the next free number, and try_emplace leaves an existing entry
            // alone. The values 7, 3, 7, 9 get the codes 0, 1, 0, 2, with first positions 0, 1, 3.
            // Pushing to `firsts` only for a new value keeps the numbers free of gaps.
            const auto [at, added] = seen.try_emplace(in[i], static_cast<std::int64_t>(firsts.size()));
            if (added) firsts.push_back(static_cast<std::int64_t>(i));
            out[i] = at->second;
          }
        }
        return py::make_tuple(codes, toArray(std::move(firsts)));
      },
      "values"_a,
      "(codes, firsts) of an int64 array: each value's number in order of first appearance, "
      "and the position of each number's first value.");
  m.def("timestamps_to_seconds", &timestampsToSeconds, "timestamps"_a,
        "int64 nanoseconds since 1970 as float64 seconds since 2001-01-01 UTC, exactly split "
        "into whole seconds and fraction; ValueError for NaT.");
  // The library's flag table, (bit, word) in the order the words are written.
  py::list flags;
  for (const mirl::DeviceFlagName& name : mirl::kDeviceFlagNames)
    flags.append(py::make_tuple(static_cast<int>(name.flag), std::string(name.word)));
  m.attr("FLAGS") = flags;
  // These constants are plain ints, so Python code can test them against a flag mask with the &
  // operator.
  m.attr("FLAG_INSUFFICIENT") = static_cast<int>(mirl::DeviceFlag::kInsufficientData);
  m.attr("FLAG_FLAT") = static_cast<int>(mirl::DeviceFlag::kFlat);
  m.attr("FLAG_FAST_DRAIN") = static_cast<int>(mirl::DeviceFlag::kFastDrain);
  m.attr("FLAG_LEVEL_OUT_OF_RANGE") = static_cast<int>(mirl::DeviceFlag::kLevelOutOfRange);
  m.attr("FLAG_WORSENING") = static_cast<int>(mirl::DeviceFlag::kWorsening);
  // The library's result schema: (name, Python dtype, in the CSV) per column.
  const auto schema = [](auto columns) {
    // Generic because the schemas don't share one column type; it needs only name, pythonDtype and
    // inCsv from each.
    py::list out;
    for (const auto& c : columns)
      out.append(py::make_tuple(std::string(c.name), std::string(c.pythonDtype), c.inCsv));
    return out;
  };
  m.attr("SCORE_COLUMNS") = schema(mirl::scoreColumns());
  m.def("score_exposition", &scoreExposition, "devices"_a, "columns"_a, "openmetrics"_a,
        "The metrics exposition of a score frame's columns (float64 arrays by name, NaN where "
        "missing), as `mirl score --format openmetrics` (or prometheus) writes it.");
  m.attr("FORECAST_COLUMNS") = schema(mirl::forecastColumns());
  m.attr("SESSION_COLUMNS") = schema(mirl::sessionColumns());
  m.attr("BUCKET_COLUMNS") = schema(mirl::bucketColumns());
  // The words of each column that holds one of a few (its cells their indices).
  const auto words = [](auto columns) {
    py::dict out;
    for (const auto& c : columns) {
      // Columns without words get no key, so looking a name up also tells whether its cells are
      // indices.
      if (c.words.empty()) continue;
      py::list list;
      // The order must be kept: a cell's value is the position of its word in this list.
      for (const std::string_view word : c.words) list.append(std::string(word));
      out[py::str(std::string(c.name))] = list;
    }
    return out;
  };
  m.attr("SCORE_WORDS") = words(mirl::scoreColumns());
  m.attr("SESSION_WORDS") = words(mirl::sessionColumns());
  // The model and session keywords every fleet call takes, with the library's defaults.
  const auto keywords = [](ModelKeywords& k, double period, float minDecay, float maxDecay,
                           bool linear, double hysteresis, double minSessionHours,
                           double minSessionDrop, double recentHours, double wearThreshold) {
    // Most of the parameters are neighbours of the same type, so two swapped arguments would
    // compile and set the wrong options. Each call below must pass them in exactly this order.
    k.period = period;
    k.minDecay = minDecay;
    k.maxDecay = maxDecay;
    k.linear = linear;
    k.hysteresis = hysteresis;
    k.minSessionHours = minSessionHours;
    k.minSessionDrop = minSessionDrop;
    k.recentHours = recentHours;
    k.wearThreshold = wearThreshold;
  };
  const ModelKeywords defaults;
  m.def(
      "check_options",
      [keywords](double period, float minDecay, float maxDecay, double hysteresis,
                 double minSessionHours, double minSessionDrop, double recentHours,
                 double wearThreshold) {
        ModelKeywords k;
        // `linear` is no keyword of check_options, so a fixed false fills its place; the other
        // settings are checked as given.
        keywords(k, period, minDecay, maxDecay, false, hysteresis, minSessionHours, minSessionDrop,
                 recentHours, wearThreshold);
        checkOptions(k.options(), "mirl");
      },
      "period"_a, "min_decay"_a, "max_decay"_a, py::kw_only(), "hysteresis"_a = defaults.hysteresis,
      "min_session_hours"_a = defaults.minSessionHours,
      "min_session_drop"_a = defaults.minSessionDrop, "recent_hours"_a = defaults.recentHours,
      "wear_threshold"_a = defaults.wearThreshold,
      "Raises ValueError for model or session options the library refuses, as `mirl score` "
      "does.");
  m.def(
      "score_fleet",
      [keywords](py::handle codes, std::int64_t deviceCount, py::handle dates, py::handle levels,
                 double period, float minDecay, float maxDecay, bool linear, double hysteresis,
                 double minSessionHours, double minSessionDrop, double recentHours,
                 double wearThreshold, unsigned jobs) {
        // Starts from the library's defaults, and `keywords` then overwrites every field with what
        // Python passed or pybind11 filled in.
        ModelKeywords k;
        keywords(k, period, minDecay, maxDecay, linear, hysteresis, minSessionHours, minSessionDrop,
                 recentHours, wearThreshold);
        return scoreFleet(codes, deviceCount, dates, levels, k.options(), threadsFor(jobs));
      },
      "codes"_a, "device_count"_a, "dates"_a, "levels"_a, py::kw_only(), "period"_a = defaults.period,
      "min_decay"_a = defaults.minDecay, "max_decay"_a = defaults.maxDecay,
      "linear"_a = defaults.linear,
      "hysteresis"_a = defaults.hysteresis, "min_session_hours"_a = defaults.minSessionHours,
      "min_session_drop"_a = defaults.minSessionDrop, "recent_hours"_a = defaults.recentHours,
      "wear_threshold"_a = defaults.wearThreshold, "jobs"_a = 0u,
      R"(The `mirl score` pipeline for every device: codes (int64, 0..device_count-1) name each
event's device; dates are float64 seconds since 2001-01-01 UTC, levels float64 (NaN: missing).
Answers a dict of per-device columns, indexed by code: every result field under its score column
name ("fleetPercentile" ranks the devices of this call; "firstEvent": the position of the
device's first event in the input). Used by mirl.pandas.score.)");
  m.def(
      "sessions_fleet",
      [keywords](py::handle codes, std::int64_t deviceCount, py::handle dates, py::handle levels,
                 double period, float minDecay, float maxDecay, bool linear, double hysteresis,
                 double minSessionHours, double minSessionDrop, double recentHours,
                 double wearThreshold, unsigned jobs) {
        ModelKeywords k;
        keywords(k, period, minDecay, maxDecay, linear, hysteresis, minSessionHours, minSessionDrop,
                 recentHours, wearThreshold);
        // Differs from score_fleet only in the function called, so both accept the same arguments
        // and settle `jobs` in the same way.
        return sessionsOfFleet(codes, deviceCount, dates, levels, k.options(), threadsFor(jobs));
      },
      "codes"_a, "device_count"_a, "dates"_a, "levels"_a, py::kw_only(), "period"_a = defaults.period,
      "min_decay"_a = defaults.minDecay, "max_decay"_a = defaults.maxDecay,
      "linear"_a = defaults.linear,
      "hysteresis"_a = defaults.hysteresis, "min_session_hours"_a = defaults.minSessionHours,
      "min_session_drop"_a = defaults.minSessionDrop, "recent_hours"_a = defaults.recentHours,
      "wear_threshold"_a = defaults.wearThreshold, "jobs"_a = 0u,
      R"(Every device's discharge and charge sessions, as the device model splits them: columns
of one row per session, under the names of the library's session schema (SESSION_COLUMNS):
"device" its code; a word column ("kind") the index of its word in SESSION_WORDS; "start", "end"
in seconds since 2001-01-01 UTC; "bon" the invalid score for a charge; flags 1 or 0. Devices in
code order and each one's sessions in date order, and "firstEvent" per device. Used by
mirl.pandas.sessions.)");
  // Wraps scoreFrame or sessionsFrame in a lambda with the Python signature, so the long parameter
  // list is written once for both. `function` is a plain function pointer captured by value, which
  // keeps the wrapper valid after bindFleet returns.
  const auto frameCall = [keywords](auto function) {
    return [keywords, function](py::handle devices, py::handle dates, py::handle levels,
                                bool negativeIsMissing, std::string missingDevice,
                                std::string missingDate, double period, float minDecay,
                                float maxDecay, bool linear, double hysteresis,
                                double minSessionHours, double minSessionDrop,
                                double recentHours, double wearThreshold, unsigned jobs) {
      ModelKeywords k;
      keywords(k, period, minDecay, maxDecay, linear, hysteresis, minSessionHours, minSessionDrop,
               recentHours, wearThreshold);
      // The two strings arrive by value and are not used again here, so they are moved on instead
      // of copied.
      return function(devices, dates, levels, negativeIsMissing, std::move(missingDevice),
                      std::move(missingDate), k.options(), threadsFor(jobs));
    };
  };
  // Both tuples must have the same type to form one list, so scoreFrame and sessionsFrame must
  // keep identical signatures. A change to one has to be made to the other, and to the lambda in
  // frameCall.
  for (const auto& [name, function, doc] :
       {std::tuple{"score_frame", &scoreFrame,
                   "The `mirl score` pipeline over a frame's event columns, answering the score "
                   "frame's columns built without the GIL. Used by mirl.pandas.score."},
        std::tuple{"sessions_frame", &sessionsFrame,
                   "Every device's sessions over a frame's event columns, answering the session "
                   "frame's columns built without the GIL. Used by mirl.pandas.sessions."}}) {
    // The names are matched to the lambda's parameters by position, so their order must follow the
    // parameter list above. The three columns may be passed by position; everything after
    // py::kw_only() has to be named.
    m.def(name, frameCall(function), "devices"_a, "dates"_a, "levels"_a, py::kw_only(),
          "negative_is_missing"_a = false, "missing_device"_a = "", "missing_date"_a = "",
          "period"_a = defaults.period, "min_decay"_a = defaults.minDecay,
          "max_decay"_a = defaults.maxDecay, "linear"_a = defaults.linear,
          "hysteresis"_a = defaults.hysteresis, "min_session_hours"_a = defaults.minSessionHours,
          "min_session_drop"_a = defaults.minSessionDrop, "recent_hours"_a = defaults.recentHours,
          "wear_threshold"_a = defaults.wearThreshold, "jobs"_a = 0u, doc);
  }
  m.def(
      "fleet_percentiles",
      [](py::handle ratesArgument) {
        // Keeps the array alive for as long as the kernel reads the span. A list of numbers is
        // accepted too, and is converted once.
        const Doubles rates(ratesArgument, "mirl._mirl.fleet_percentiles", "rates");
        // Rates of 1, 2, NaN and 4 leave three that count, so the answers are about 33.3, 66.7,
        // NaN and 100. The vector that comes back is moved into the numpy array without a copy.
        return toArray(mirl::kernel::fleetPercentiles(rates.span()));
      },
      "rates"_a,
      "For each discharge rate, the percentage of the rates (NaN left out) at most it, so the "
      "fastest has 100; NaN for NaN.");
}

}  // namespace mirl::python
