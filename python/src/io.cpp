// The readers behind mirl.read_csv and mirl.read_events: the library's event reader (mirl::io)
// with the GIL released, its fleet handed over as numpy arrays.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/parallel.hpp"
#include "mirl/io/read.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace mirl::python {
namespace {

constexpr std::int64_t kUnixToReference = 978307200;
// The instants datetime64[ns] holds, in reference seconds (1677-09-21 to 2262-04-11).
constexpr double kEarliestNanoseconds = -9223372036.0 - static_cast<double>(kUnixToReference);
constexpr double kLatestNanoseconds = 9223372035.0 - static_cast<double>(kUnixToReference);

template <class T>
py::array_t<T> arrayOf(std::size_t n) {
  return py::array_t<T>(static_cast<py::ssize_t>(n));
}

// Calls `work(begin, end)` over [0, n) in blocks on `jobs` threads.
template <class Work>
void inBlocks(std::size_t n, unsigned jobs, Work&& work) {
  constexpr std::size_t kBlock = 1u << 20;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  parallelFor(blocks, jobs, [&](std::size_t b) {
    work(b * kBlock, std::min(n, (b + 1) * kBlock));
  });
}

// Text from the file as Python text with `errors`: device names with "surrogateescape", so that
// names whose bytes are no UTF-8 stay distinct and give their bytes back
// (name.encode("utf-8", "surrogateescape")); messages with "backslashreplace", shown as \xHH.
py::str decoded(const std::string& text, const char* errors) {
  PyObject* object =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), errors);
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

py::str message(const std::string& text) { return decoded(text, "backslashreplace"); }

// The sources: a list of paths (read as one fleet when several), or bytes held in memory
// (`displayName` naming them).
py::dict readEvents(const py::object& source, const std::string& displayName,
                    const std::string& dateColumn, const std::string& levelColumn,
                    const std::optional<std::string>& deviceColumn, bool deviceIfPresent,
                    const std::string& epoch, bool keepGoing, int jobs, bool forFrame,
                    const std::optional<std::string>& delimiter,
                    const std::optional<std::string>& stateColumn, bool stateIfPresent,
                    const std::optional<std::string>& stateMap, bool header,
                    const std::optional<std::vector<std::string>>& columns,
                    const std::optional<std::vector<std::string>>& naValues,
                    const std::optional<std::string>& preset) {
  std::vector<std::string> paths;
  std::string bytes;
  const bool inMemory = py::isinstance<py::bytes>(source);
  if (inMemory) {
    bytes = source.cast<std::string>();
  } else {
    paths = source.cast<std::vector<std::string>>();
    // The C library would stop at the NUL and read another file; Python's open() refuses it too.
    for (const std::string& path : paths)
      if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  }
  io::ReadOptions options;
  options.dateColumn = dateColumn;
  options.levelColumn = levelColumn;
  options.deviceColumn = deviceColumn;
  options.deviceColumnIfPresent = deviceColumn.has_value() && deviceIfPresent;
  options.epoch = io::epochOfOption(epoch, OptionHost::kPython);
  if (delimiter) {
    if (delimiter->size() != 1)
      throw InvalidArgument("delimiter must be ',', ';' or a tab, not '" + *delimiter + "'");
    options.delimiter = (*delimiter)[0];
  }
  options.stateColumn = stateColumn;
  options.stateColumnIfPresent = stateColumn.has_value() && stateIfPresent;
  // A preset first; the options given beside it (those apart from their defaults) override it,
  // as the tool applies them.
  if (preset) {
    const io::ReadOptions defaults;
    const io::ReadOptions given = options;
    options = io::presetOptions(*preset, options);
    if (given.dateColumn != defaults.dateColumn) options.dateColumn = given.dateColumn;
    if (given.levelColumn != defaults.levelColumn) options.levelColumn = given.levelColumn;
    if (!deviceIfPresent) {
      options.deviceColumn = given.deviceColumn;
      options.deviceColumnIfPresent = false;
    }
    if (!stateIfPresent) {
      options.stateColumn = given.stateColumn;
      options.stateColumnIfPresent = false;
    }
    if (given.epoch != defaults.epoch) options.epoch = given.epoch;
    if (given.delimiter) options.delimiter = given.delimiter;
  }
  if (!header) {
    if (!columns || columns->empty())
      throw InvalidArgument("header=False: name the fields by position with columns (e.g. "
                            "columns=['date', 'level', 'state'])");
    options.header = false;
    options.columns = *columns;
  } else if (columns) {
    throw InvalidArgument("columns: names fields of input without a header; add header=False");
  }
  if (naValues) options.naValues = *naValues;
  if (stateMap) options.stateMap = io::parseStateMap(*stateMap);
  options.keepGoing = keepGoing;
  if (jobs < 0) throw InvalidArgument("jobs must be 0 (all cores) or more, not " +
                                      std::to_string(jobs));
  options.jobs = jobs == 0 ? allCores() : static_cast<unsigned>(jobs);

  io::ReadResult result;
  {
    const py::gil_scoped_release release;
    if (inMemory) {
      result = io::readBytes(bytes, displayName, options);
    } else {
      result = paths.size() == 1 ? io::readFile(paths[0], displayName, options)
                                 : io::readFiles(paths, options);
    }
  }
  const Fleet& fleet = result.fleet;
  const std::size_t n = fleet.eventCount();
  const std::size_t devices = fleet.deviceCount();

  py::list names;
  for (const std::string& name : fleet.deviceNames()) names.append(decoded(name, "surrogateescape"));
  auto offsets = arrayOf<std::int64_t>(devices + 1);
  for (std::size_t d = 0; d <= devices; ++d)
    offsets.mutable_data()[d] = static_cast<std::int64_t>(fleet.offsets()[d]);
  auto levels = arrayOf<double>(n);
  py::dict out("devices"_a = names, "offsets"_a = offsets, "levels"_a = levels);
  py::list warnings;
  for (const auto& warning : result.warnings) warnings.append(message(warning.message));
  py::list skipped;
  for (const auto& line : result.skipped)
    skipped.append(py::make_tuple(line.line, message(line.message)));
  out["warnings"] = warnings;
  out["skipped"] = skipped;
  out["skipped_text"] = mirl::io::skippedText(result.skipped);
  // The column the devices came from (None: the input was one device), and the roles' names
  // as read, a preset's included.
  out["device_column"] = fleet.named() && options.deviceColumn ? py::object(py::str(*options.deviceColumn)) : py::object(py::none());
  out["date_column"] = options.dateColumn;
  out["level_column"] = options.levelColumn;
  out["state_column"] = options.stateColumn ? py::object(py::str(*options.stateColumn)) : py::object(py::none());
  if (fleet.hasStates()) {
    // Each event's plug state as its code: 0 unknown, 1 discharging, 2 charging, 3 full.
    auto states = arrayOf<std::int8_t>(n);
    std::int8_t* const stateData = states.mutable_data();
    const std::span<PlugState> read = fleet.states();
    for (std::size_t i = 0; i < n; ++i) stateData[i] = static_cast<std::int8_t>(read[i]);
    out["states"] = states;
  }

  double* const levelData = levels.mutable_data();
  if (!forFrame) {
    auto dates = arrayOf<double>(n);
    double* const dateData = dates.mutable_data();
    {
      const py::gil_scoped_release release;
      inBlocks(n, options.jobs, [&](std::size_t begin, std::size_t end) {
        std::memcpy(dateData + begin, fleet.dates().data() + begin, (end - begin) * sizeof(double));
        std::memcpy(levelData + begin, fleet.levels().data() + begin,
                    (end - begin) * sizeof(double));
      });
    }
    out["dates"] = dates;
    return out;
  }

  // For a DataFrame: each event's device code and its instant in Unix nanoseconds.
  for (std::size_t d = 0; d < devices; ++d) {
    for (const double date : fleet.datesOf(d)) {
      if (date < kEarliestNanoseconds || date > kLatestNanoseconds) {
        std::string reason = displayName;
        reason += ": ";
        reason += dateColumn;
        reason += " of device '";
        reason += fleet.deviceName(d);
        reason += "' lies outside the years datetime64[ns] holds (1677 to 2262); "
                  "mirl.read_events reads it";
        throw InvalidArgument(reason);
      }
    }
  }
  // Each event's code is its device's place among the names sorted as Python sorts them (the
  // frame's categories), so that an ordered categorical sorts as its names do.
  const py::module_ builtins = py::module_::import("builtins");
  const py::list sorted = builtins.attr("sorted")(builtins.attr("range")(devices),
                                                  "key"_a = names.attr("__getitem__"));
  std::vector<std::int32_t> rank(devices);
  py::list categories;
  for (std::size_t k = 0; k < devices; ++k) {
    const auto d = sorted[k].cast<std::size_t>();
    rank[d] = static_cast<std::int32_t>(k);
    categories.append(names[d]);
  }
  out["categories"] = categories;
  auto codes = arrayOf<std::int32_t>(n);
  auto nanoseconds = arrayOf<std::int64_t>(n);
  std::int32_t* const codeData = codes.mutable_data();
  std::int64_t* const nanosecondData = nanoseconds.mutable_data();
  {
    const py::gil_scoped_release release;
    parallelFor(devices, options.jobs, [&](std::size_t d) {
      const std::size_t first = fleet.offsets()[d];
      const std::span<const double> dates = fleet.datesOf(d);
      const std::span<const double> deviceLevels = fleet.levelsOf(d);
      for (std::size_t i = 0; i < dates.size(); ++i) {
        const double whole = std::floor(dates[i]);
        const auto fraction = static_cast<std::int64_t>(std::llround((dates[i] - whole) * 1e9));
        nanosecondData[first + i] =
            (static_cast<std::int64_t>(whole) + kUnixToReference) * 1000000000 + fraction;
        codeData[first + i] = rank[d];
        levelData[first + i] = deviceLevels[i];
      }
    });
  }
  out["codes"] = codes;
  out["nanoseconds"] = nanoseconds;
  return out;
}

}  // namespace

// Plain-number dates as seconds since 2001-01-01, as the reader reads them under `epoch`.
py::array_t<double> epochToSeconds(py::handle valuesArgument, const std::string& epoch) {
  const io::Epoch which = io::epochOfOption(epoch, OptionHost::kPython);
  const Doubles values(valuesArgument, "mirl._mirl.epoch_to_seconds", "values");
  std::vector<double> seconds(values.size());
  for (std::size_t i = 0; i < seconds.size(); ++i)
    seconds[i] = io::epochSeconds(values.span()[i], which);
  return toArray(std::move(seconds));
}

void bindIo(py::module_& m) {
  m.def("epoch_to_seconds", &epochToSeconds, "values"_a, "epoch"_a,
        "Plain-number dates (float64) as seconds since 2001-01-01 UTC, read under the epoch "
        "word as the reader reads them; mirl.Failure for a word that names no epoch.");
  m.def("_read_events", &readEvents, "source"_a, "display_name"_a, "date_column"_a,
        "level_column"_a, "device_column"_a, "device_if_present"_a, "epoch"_a, "keep_going"_a,
        "jobs"_a, "for_frame"_a, "delimiter"_a, "state_column"_a, "state_if_present"_a,
        "state_map"_a, "header"_a, "columns"_a, "na_values"_a, "preset"_a,
        "The library's event reader; use mirl.read_csv or mirl.read_events.");
}

}  // namespace mirl::python
