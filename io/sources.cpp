// The sources beside a single export: plug-state words and maps, several files as one fleet,
// and the presets.

#include "mirl/io/read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "io/internal/message.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/parallel.hpp"

namespace mirl::io {
namespace {

// Only the ASCII letters A to Z change, by adding 32 ('A' 65 becomes 'a' 97), so the result does
// not depend on the locale and bytes of UTF-8 text pass through untouched.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return out;
}

}  // namespace

// Answers nullopt for a word not in the table, which is different from kUnknown: an empty text or
// "unknown" is a valid answer that says nothing about the plug.
std::optional<PlugState> parsePlugState(std::string_view text) {
  std::string word = lowered(text);
  // Underscores and spaces become hyphens, so the table needs one spelling of each word: "Fully
  // Charged" and "FULLY_CHARGED" both match "fully-charged". Nothing is trimmed: " full" becomes
  // "-full" and matches no word.
  for (char& c : word) c = c == '_' || c == ' ' ? '-' : c;
  static constexpr std::pair<std::string_view, PlugState> kWords[] = {
      {"", PlugState::kUnknown},
      {"unknown", PlugState::kUnknown},
      {"charging", PlugState::kCharging},
      {"pending-charge", PlugState::kCharging},
      {"ac", PlugState::kCharging},
      {"plugged", PlugState::kCharging},
      {"true", PlugState::kCharging},
      {"on", PlugState::kCharging},
      {"discharging", PlugState::kDischarging},
      {"pending-discharge", PlugState::kDischarging},
      {"battery", PlugState::kDischarging},
      {"unplugged", PlugState::kDischarging},
      {"false", PlugState::kDischarging},
      {"off", PlugState::kDischarging},
      {"empty", PlugState::kDischarging},  // UPower's word for a battery run flat
      {"full", PlugState::kFull},
      {"fully-charged", PlugState::kFull},
      {"not-charging", PlugState::kFull},
  };
  for (const auto& [name, state] : kWords)
    if (word == name) return state;
  return std::nullopt;
}

// Reads a list such as "0=unplugged,1=charging" into pairs in the order written. Codes may be
// negative, and a code given twice stays twice in the result. One bad entry throws for the whole
// text; an empty text or a trailing comma leaves an empty entry, which is bad too.
std::vector<StateCode> parseStateMap(std::string_view text) {
  std::vector<StateCode> map;
  for (bool more = true; more;) {
    const std::size_t comma = text.find(',');
    // Without a comma `comma` is npos, and substr then takes all that is left, so the last entry
    // needs no case of its own.
    const std::string_view entry = text.substr(0, comma);
    more = comma != std::string_view::npos;
    text = more ? text.substr(comma + 1) : std::string_view();
    const std::size_t equals = entry.find('=');
    std::int64_t code = 0;
    // Without an equals sign the range for from_chars is empty; the parse then fails, and the
    // entry is refused below.
    const char* const codeEnd = entry.data() + (equals == std::string_view::npos ? 0 : equals);
    const auto [end, error] = std::from_chars(entry.data(), codeEnd, code);
    const auto state = equals == std::string_view::npos
                           ? std::nullopt
                           : parsePlugState(entry.substr(equals + 1));
    // The number must fill everything before the equals sign: "1x=full" parses as 1 but stops
    // short of `codeEnd`. A code too large for 64 bits comes back as an error. The empty word
    // needs its own test, since parsePlugState takes "" as kUnknown and would let "1=" through.
    if (equals == std::string_view::npos || equals == 0 || error != std::errc() ||
        end != codeEnd || !state || entry.substr(equals + 1).empty())
      throw InvalidArgument("state map entry " + quotedForMessage(entry) +
                            " is not CODE=STATE (a whole number and a plug-state word)");
    map.emplace_back(code, *state);
  }
  return map;
}

namespace {

// "dir/phone.csv.gz" is "phone": the name without its directory and every extension.
std::string stemOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The search starts at the second character, so a leading dot stays part of the name:
  // ".phone.csv" gives ".phone", not an empty name.
  const std::size_t dot = name.find('.', 1);
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

}  // namespace

// Reads all paths at once, then merges them in two passes: the first names the devices and counts
// their events, the second copies the events to the places those counts give. Devices of the same
// name in different files become one, with its events in the order of `paths`.
ReadResult readFiles(const std::vector<std::string>& paths, const ReadOptions& options) {
  // Checked first because the division that shares out the threads below would otherwise divide by
  // zero.
  if (options.jobs == 0) throw InvalidArgument("jobs must be at least 1");
  if (paths.empty()) throw InvalidArgument("no input to read");
  // A single input keeps all the threads and the progress callback, and its result is handed back
  // as read: a fleet without names is not given the file's stem here.
  if (paths.size() == 1) return readFile(paths[0], paths[0] == "-" ? "<stdin>" : paths[0], options);
  // The files share the threads; each reads on its share.
  std::vector<ReadResult> parts(paths.size());
  ReadOptions each = options;
  // With 8 jobs and 3 files each file reads on 8 / 3 = 2 threads; with 2 jobs and 5 files the
  // divisor is 2, so each reads on one.
  each.jobs = std::max(1u, options.jobs / static_cast<unsigned>(std::min<std::size_t>(
                                              paths.size(), options.jobs)));
  each.progress = nullptr;
  // Each file has its own slot, so the workers write without a lock. Once all are done, the
  // failure of the earliest path is thrown, whichever thread failed first.
  std::vector<std::exception_ptr> failures(paths.size());
  parallelFor(paths.size(), options.jobs, [&](std::size_t i) {
    try {
      parts[i] = readFile(paths[i], paths[i] == "-" ? "<stdin>" : paths[i], each);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);

  // Devices by name across files, in order of first appearance; each file's devices' places
  // among them.
  ReadResult result;
  std::vector<std::string> devices;
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::vector<std::size_t>> placeOf(parts.size());
  // While counting, offsets[d + 1] holds the number of events of device d; the leading zero stays.
  // Counts of 3 and 5 give {0, 3, 5}, which the running sum below turns into {0, 3, 8}: device 1
  // owns places 3 to 7.
  std::vector<std::size_t> offsets(1, 0);
  bool withStates = false;
  bool withCapacities = false;
  for (std::size_t f = 0; f < parts.size(); ++f) {
    const Fleet& fleet = parts[f].fleet;
    withStates = withStates || fleet.hasStates();
    placeOf[f].reserve(fleet.deviceCount());
    for (std::size_t d = 0; d < fleet.deviceCount(); ++d) {
      // A fleet without device names goes by its file's stem, so "a/phone.csv" and "b/phone.csv"
      // are merged as one device, "phone".
      std::string name = fleet.named() ? fleet.deviceName(d) : stemOf(paths[f]);
      withCapacities = withCapacities || !std::isnan(fleet.capacityOf(d).design);
      // The key is copied into the index, which leaves `name` free to be moved into `devices`
      // afterwards. For a name seen before, emplace changes nothing and `at` points to its
      // existing place.
      auto [at, fresh] = index.emplace(name, devices.size());
      if (fresh) {
        devices.push_back(std::move(name));
        offsets.push_back(0);
      }
      placeOf[f].push_back(at->second);
      offsets[at->second + 1] += fleet.eventsOf(d);
    }
    for (ReadWarning& warning : parts[f].warnings) result.warnings.push_back(std::move(warning));
    for (ReadWarning& skipped : parts[f].skipped) result.skipped.push_back(std::move(skipped));
  }
  for (std::size_t d = 0; d < devices.size(); ++d) offsets[d + 1] += offsets[d];
  const std::size_t count = offsets.back();
  // The columns are filled file after file, each file's fleet let go once its events are in:
  // beside the result's pages written so far, only the files not yet copied are held, so that
  // the merge holds no more than one file's columns beyond the events themselves.
  std::unique_ptr<double[]> dates(new double[count]);
  std::unique_ptr<double[]> levels(new double[count]);
  std::unique_ptr<PlugState[]> states(withStates ? new PlugState[count] : nullptr);
  std::vector<Fleet::Capacity> capacities(withCapacities ? devices.size() : 0);
  // The next free place of each device, starting at its offset and moved on by every file that
  // holds the device.
  std::vector<std::size_t> next(offsets.begin(), offsets.end() - 1);
  // One device's events of one file at its place `d`, after those of the files before.
  const auto copyDevice = [&](const Fleet& fleet, std::size_t e, std::size_t d) {
    const std::size_t at = next[d];
    std::copy(fleet.datesOf(e).begin(), fleet.datesOf(e).end(), dates.get() + at);
    std::copy(fleet.levelsOf(e).begin(), fleet.levelsOf(e).end(), levels.get() + at);
    if (withStates) {
      if (fleet.hasStates()) {
        std::copy(fleet.statesOf(e).begin(), fleet.statesOf(e).end(), states.get() + at);
      } else {
        // A file without plug states still has to fill its stretch of the column once another file
        // brings states.
        std::fill_n(states.get() + at, fleet.eventsOf(e), PlugState::kUnknown);
      }
    }
    // A device's capacities: the last file's that gives them, the newest report read.
    if (withCapacities && !std::isnan(fleet.capacityOf(e).design))
      capacities[d] = fleet.capacityOf(e);
    next[d] += fleet.eventsOf(e);
  };
  for (std::size_t f = 0; f < parts.size(); ++f) {
    const Fleet& fleet = parts[f].fleet;
    // A file names each device once: its devices' places are apart, copied on the threads in
    // blocks of devices.
    const std::size_t deviceCount = fleet.deviceCount();
    // At most eight blocks per job, and never more blocks than devices. With 10 devices in 8
    // blocks, block 3 covers 3 * 10 / 8 = 3 up to 4 * 10 / 8 = 5, so devices 3 and 4; neighbouring
    // blocks share a bound, and no device is missed or copied twice.
    const std::size_t blocks = std::min<std::size_t>(deviceCount, std::size_t{options.jobs} * 8);
    parallelFor(blocks, options.jobs, [&](std::size_t b) {
      for (std::size_t e = b * deviceCount / blocks; e < (b + 1) * deviceCount / blocks; ++e)
        copyDevice(fleet, e, placeOf[f][e]);
    });
    // `fleet` refers into this part, so it can go only after the parallel copy has finished.
    parts[f] = ReadResult{};
  }
  result.fleet = Fleet::fromGroupedColumns(std::move(devices), std::move(offsets), std::move(dates),
                                           std::move(levels), std::move(states), true);
  result.fleet.setCapacities(std::move(capacities));
  return result;
}

// Changes only the options the preset is about; everything else in `base` stays as the caller set
// it.
ReadOptions presetOptions(std::string_view name, ReadOptions base) {
  if (name == "upower") {
    base.delimiter = '\t';
    base.header = false;
    base.columns = {"date", "level", "state"};
    base.epoch = Epoch::kUnix;
    base.stateColumn = "state";
    base.stateColumnIfPresent = false;
  } else if (name == "home-assistant") {
    base.dateColumn = "last_changed";
    base.levelColumn = "state";
    base.deviceColumn = "entity_id";
    base.deviceColumnIfPresent = false;
    // The column called "state" holds the level here, so a plug-state column set in `base` is
    // dropped.
    base.stateColumn.reset();
  } else if (name == "windows-battery-report") {
    base.format = SourceFormat::kWindowsBatteryReport;
  } else if (name == "android-batterystats") {
    base.format = SourceFormat::kAndroidBatterystats;
  } else {
    std::string known;
    for (const auto& [preset, what] : presetNames()) known += (known.empty() ? "" : ", ") + preset;
    throw InvalidArgument("no preset " + quotedForMessage(name) + "; the presets are " + known);
  }
  return base;
}

// The names must match the branches of presetOptions, whose error message lists them from here.
std::vector<std::pair<std::string, std::string>> presetNames() {
  return {{"upower", "UPower history-charge/-rate files: tab, no header, Unix time, value, state"},
          {"home-assistant", "Home Assistant history CSV: entity_id,state,last_changed"},
          {"windows-battery-report", "the HTML of powercfg /batteryreport"},
          {"android-batterystats",
           "the text of adb shell dumpsys batterystats (its local clock: see --utc-offset)"}};
}

}  // namespace mirl::io
