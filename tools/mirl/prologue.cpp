// The prologue shared by the subcommands that read events: options -> read -> model.

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <optional>

#include "command.hpp"
#include "errors.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/parallel.hpp"
#include "mirl/io/read.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

bool progressWanted(const InputOptions& in) {
  if (in.progress == "always") return true;
  if (in.progress == "never") return false;
  return ::isatty(STDERR_FILENO) == 1;
}

mirl::io::Epoch epochOf(const InputOptions& in) {
  return in.epoch == "reference" ? mirl::io::Epoch::kReference
         : in.epoch == "unix-ms" ? mirl::io::Epoch::kUnixMilliseconds
         : in.epoch == "unix-us" ? mirl::io::Epoch::kUnixMicroseconds
                                 : mirl::io::Epoch::kUnix;
}

std::optional<char> delimiterOf(const InputOptions& in) {
  if (in.delimiter == "tab" || in.delimiter == "\t") return '\t';
  if (in.delimiter == "auto") return std::nullopt;
  return in.delimiter[0];
}

// ---- Source options: headerless input, missing-value words, the plug state, presets ----

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    items.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) return items;
    at = comma + 1;
  }
}

// The source options over the reader's options built from the others. A preset is applied
// first; the options given beside it (those that differ from their defaults) override it.
void applySourceOptions(const InputOptions& in, mirl::io::ReadOptions& options) {
  const InputOptions defaults;
  if (!in.columns.empty() && !in.noHeader)
    throw ToolError(ExitStatus::kUsage, "--columns: names fields of input without a header; "
                                        "add --no-header");
  if (in.noHeader && in.columns.empty())
    throw ToolError(ExitStatus::kUsage,
                    "--no-header: name the fields by position with --columns (e.g. "
                    "--columns date,level,state)");
  // Without a state column named, "state" where the header has it (unless another role has it).
  if (in.stateColumn.empty()) {
    if (options.levelColumn != "state" && options.dateColumn != "state") {
      options.stateColumn = "state";
      options.stateColumnIfPresent = true;
    }
  } else if (in.stateColumn != "-") {
    options.stateColumn = in.stateColumn;
  }
  if (!in.preset.empty()) {
    try {
      options = mirl::io::presetOptions(in.preset, std::move(options));
    } catch (const mirl::InvalidArgument& failure) {
      throw ToolError(ExitStatus::kUsage, "--preset: " + failure.reason());
    }
    if (in.dateColumn != defaults.dateColumn) options.dateColumn = in.dateColumn;
    if (in.levelColumn != defaults.levelColumn) options.levelColumn = in.levelColumn;
    if (!in.deviceColumn.empty()) {
      options.deviceColumn = in.deviceColumn == "-" ? std::nullopt
                                                    : std::optional<std::string>(in.deviceColumn);
      options.deviceColumnIfPresent = false;
    }
    if (!in.stateColumn.empty()) {
      options.stateColumn = in.stateColumn == "-" ? std::nullopt
                                                  : std::optional<std::string>(in.stateColumn);
      options.stateColumnIfPresent = false;
    }
    if (in.epoch != defaults.epoch) options.epoch = epochOf(in);
    if (in.delimiter != defaults.delimiter) options.delimiter = delimiterOf(in);
  }
  if (in.noHeader) {
    options.header = false;
    options.columns = splitList(in.columns);
  }
  if (in.naValuesGiven) options.naValues = splitList(in.naValues);
  if (!in.stateMap.empty()) {
    try {
      options.stateMap = mirl::io::parseStateMap(in.stateMap);
    } catch (const mirl::InvalidArgument& failure) {
      throw ToolError(ExitStatus::kUsage, "--state-map: " + failure.reason());
    }
  }
  if (!in.utcOffset.empty()) {
    options.utcOffset = mirl::io::parseUtcOffset(in.utcOffset);
    if (!options.utcOffset)
      throw ToolError(ExitStatus::kUsage, "--utc-offset: '" + in.utcOffset +
                                              "' is no UTC offset (e.g. +08:00, -05:30, Z)");
    if (options.format != mirl::io::SourceFormat::kAndroidBatterystats)
      throw ToolError(ExitStatus::kUsage,
                      "--utc-offset: read for --preset android-batterystats only");
  }
}

void addSourceOptions(CLI::App& command, InputOptions& in) {
  const std::string group = "Source options";
  command.add_flag("--no-header", in.noHeader, "the input has no header line (see --columns)")
      ->group(group);
  command
      .add_option("--columns", in.columns,
                  "names of the fields by position, for --no-header (- skips a field; date, "
                  "level and state name their roles)")
      ->type_name("LIST")
      ->group(group);
  command
      .add_option_function<std::string>(
          "--na-values",
          [&in](const std::string& words) {
            in.naValues = words;
            in.naValuesGiven = true;
          },
          "level words that mean a missing level, comma-separated, any case (default: empty, "
          "NA, nan, null, none, unavailable, unknown)")
      ->type_name("LIST")
      ->group(group);
  command
      .add_option("--state-column", in.stateColumn,
                  "name of a plug-state column (default: 'state' when the header has it; - for "
                  "none)")
      ->group(group);
  command
      .add_option("--state-map", in.stateMap,
                  "numeric states, e.g. Android's 2=charging,3=discharging,4=not charging,5=full")
      ->type_name("MAP")
      ->group(group);
  std::string presets = "a named set of the options for a source as it comes:";
  std::vector<std::string> names;
  for (const auto& [name, what] : mirl::io::presetNames()) {
    presets += "\n  " + name + ": " + what;
    names.push_back(name);
  }
  command.add_option("--preset", in.preset, presets)
      ->check(CLI::IsMember(names))
      ->type_name("NAME")
      ->group(group);
  command
      .add_option("--utc-offset", in.utcOffset,
                  "the UTC offset of a source's local clock, e.g. +08:00 (android-batterystats; "
                  "default UTC, with a warning)")
      ->type_name("OFFSET")
      ->group(group);
}

// ---- end of the source options ----

// Reads the input through the library's reader, reports what it skipped and warned of, and
// answers the events. A column named for two roles is a usage error; input that cannot be read
// is bad input.
mirl::Fleet readInput(const InputOptions& in, Progress& progress) {
  if (in.timings) Timings::instance().enable();
  mirl::io::ReadOptions options;
  options.dateColumn = in.dateColumn;
  options.levelColumn = in.levelColumn;
  if (in.deviceColumn.empty()) {
    options.deviceColumn = "device";
    options.deviceColumnIfPresent = true;
  } else if (in.deviceColumn != "-") {
    options.deviceColumn = in.deviceColumn;
  }
  options.epoch = epochOf(in);
  options.delimiter = delimiterOf(in);
  options.keepGoing = in.keepGoing;
  options.jobs = in.threads();
  options.progress = &progress;
  applySourceOptions(in, options);
  mirl::io::ReadResult read;
  try {
    read = in.inputs.size() == 1 ? mirl::io::readFile(in.inputs[0], in.name(), options)
                                 : mirl::io::readFiles(in.inputs, options);
  } catch (const mirl::io::ReadFailure& failure) {
    throw inputError(failure.reason());
  } catch (const mirl::InvalidArgument& failure) {
    throw ToolError(ExitStatus::kUsage, failure.reason());
  }
  for (const mirl::io::ReadWarning& warning : read.warnings) warn(warning.message);
  if (!read.skipped.empty()) {
    for (std::size_t i = 0; i < read.skipped.size() && i < kMaxWarnings; ++i)
      std::cerr << "mirl: " << read.skipped[i].message << " (skipped)\n";
    if (read.skipped.size() > kMaxWarnings)
      std::cerr << "mirl: ... and " << read.skipped.size() - kMaxWarnings << " more\n";
    std::cerr << "mirl: " << in.name() << ": " << mirl::io::skippedText(read.skipped) << '\n';
  }
  return std::move(read.fleet);
}

// Warnings a person would want: each kind for the first few devices, then a count.
void reportWarnings(const mirl::Fleet& fleet, const std::vector<DeviceResult>& results,
                    const std::string& name) {
  struct Kind {
    const char* one;  // the warning for a count of one
    const char* what;
    std::size_t DeviceResult::*count;
  };
  static constexpr Kind kKinds[] = {
      {"event out of order, ordered by creation date",
       "events out of order, ordered by creation date", &DeviceResult::outOfOrder},
      {"event shares a creation date with the one before (the first counts)",
       "events share a creation date with the one before (the first counts)",
       &DeviceResult::duplicates},
      {"level outside 0..100, kept as it is", "levels outside 0..100, kept as they are",
       &DeviceResult::outOfRange},
      {"event without a level, left out of the buckets",
       "events without a level, left out of the buckets", &DeviceResult::missingLevels},
  };
  for (const Kind& kind : kKinds) {
    std::size_t devices = 0;
    for (std::size_t d = 0; d < results.size(); ++d) {
      const std::size_t count = results[d].*kind.count;
      if (count == 0) continue;
      if (devices++ < kMaxWarnings)
        warn(name + ": " + deviceLabel(fleet, d) + std::to_string(count) + " " +
             (count == 1 ? kind.one : kind.what));
    }
    if (devices > kMaxWarnings)
      warn(name + ": " + std::to_string(devices) + " devices in all with " + kind.what);
  }
  std::size_t few = 0;
  for (std::size_t d = 0; d < results.size(); ++d) {
    const DeviceResult& r = results[d];
    if (!r.insufficient()) continue;
    if (few++ >= kMaxWarnings) continue;
    std::string why;
    if (r.events == 0) {
      why = "no event in the window";
    } else if (r.buckets < 2) {
      why = std::to_string(r.events) + " event" + (r.events == 1 ? "" : "s") + " spanning " +
            std::to_string(r.buckets) + " bucket" + (r.buckets == 1 ? "" : "s");
    } else {
      why = "no discharge session of 1 h and 2 points or more";
    }
    std::string message = name + ": " + deviceLabel(fleet, d);
    message += why;
    message += ": insufficient data for a discharge rate";
    warn(message);
  }
  if (few > kMaxWarnings)
    warn(name + ": " + std::to_string(few) + " devices in all with insufficient data");
}

std::vector<double> parseFilter(const std::string& text) {
  std::vector<double> filter;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = text.substr(start, comma - start);
    const auto value = mirl::io::parseLevelText(piece);
    if (piece.empty() || !value || std::isnan(*value))
      throw ToolError(ExitStatus::kUsage, "--filter: '" + piece + "' is not a number");
    filter.push_back(*value);
    start = comma + 1;
  }
  return filter;
}

// A window edge: any date the reader takes, or a date alone (its midnight for --since, the
// end of the day for --until, so that --until names the last day to keep).
double parseWindowDate(const std::string& option, const std::string& text, mirl::io::Epoch epoch,
                       bool endOfDay) {
  const bool dayAlone = text.size() == 10 && text[4] == '-' && text[7] == '-';
  if (dayAlone) {
    if (auto day = mirl::io::parseDateText(text + " 00:00:00", epoch))
      return endOfDay ? *day + 86400.0 - 0.001 : *day;
  } else if (auto date = mirl::io::parseDateText(text, epoch)) {
    return *date;
  }
  throw ToolError(ExitStatus::kUsage, option + ": '" + text +
                                          "' is not a date (like 2026-03-01 or "
                                          "2026-03-01T12:00:00Z)");
}

// The window of the command line, into the model's options; checked by the library.
void applyWindow(const InputOptions& in, mirl::DeviceModelOptions& options) {
  const mirl::io::Epoch epoch =
      in.epoch == "reference" ? mirl::io::Epoch::kReference : mirl::io::Epoch::kUnix;
  if (!in.since.empty()) options.sessions.since = parseWindowDate("--since", in.since, epoch, false);
  if (!in.until.empty()) options.sessions.until = parseWindowDate("--until", in.until, epoch, true);
  try {
    mirl::checkDeviceModelOptions(options, {"--period", "--min-decay", "--max-decay", "--filter",
                                            "--since", "--until"});
  } catch (const mirl::InvalidArgument& failure) {
    throw ToolError(ExitStatus::kUsage, failure.reason());
  }
}

}  // namespace

double parseDuration(const std::string& option, const std::string& text) {
  const auto bad = [&]() {
    return ToolError(ExitStatus::kUsage, option + ": '" + text +
                                             "' is not a duration (a number and m, h, d or w, "
                                             "like 90m, 36h or 7d)");
  };
  if (text == "0") throw ToolError(ExitStatus::kUsage, option + ": must be longer than 0");
  if (text.size() < 2) throw bad();
  double unit = 0.0;
  switch (text.back()) {
    case 'm': unit = 60.0; break;
    case 'h': unit = 3600.0; break;
    case 'd': unit = 86400.0; break;
    case 'w': unit = 7.0 * 86400.0; break;
    default: throw bad();
  }
  const std::string number = text.substr(0, text.size() - 1);
  // Digits and one point only: no sign, exponent or "nan".
  if (number.find_first_not_of("0123456789.") != std::string::npos) throw bad();
  const auto value = mirl::io::parseLevelText(number);
  if (!value || std::isnan(*value)) throw bad();
  if (!(*value > 0.0)) throw ToolError(ExitStatus::kUsage, option + ": must be longer than 0");
  return *value * unit;
}

unsigned InputOptions::threads() const { return jobs == 0 ? allCores() : jobs; }

std::string InputOptions::name() const {
  if (inputs.empty()) return "<stdin>";
  const std::string first = inputs[0] == "-" ? "<stdin>" : inputs[0];
  if (inputs.size() == 1) return first;
  return first + " and " + std::to_string(inputs.size() - 1) + " more";
}

void warn(const std::string& message) { std::cerr << "mirl: warning: " << message << '\n'; }

std::string deviceLabel(const mirl::Fleet& fleet, std::size_t d) {
  const std::string& name = fleet.deviceName(d);
  return name.empty() ? std::string() : "device " + quotedForMessage(name) + ": ";
}

void addInputOptions(CLI::App& command, InputOptions& in) {
  command
      .add_option("input", in.inputs,
                  "event exports: CSV or JSON lines, either gzip-compressed; - for standard "
                  "input; several read as one fleet")
      ->required();
  command.add_option("-o,--output", in.output, "write the result here instead of stdout");
  command.add_option("--date-column", in.dateColumn, "name of the date column")
      ->capture_default_str();
  command.add_option("--level-column", in.levelColumn, "name of the level column")
      ->capture_default_str();
  command.add_option("--device-column", in.deviceColumn,
                     "name of a device column: each device is modelled on its own (default: "
                     "'device' when the header has it; - for none)");
  command
      .add_option("--epoch", in.epoch,
                  "plain-number dates count seconds since 1970 (unix) or 2001 (reference), or "
                  "milliseconds (unix-ms) or microseconds (unix-us) since 1970")
      ->check(CLI::IsMember({"unix", "reference", "unix-ms", "unix-us"}))
      ->capture_default_str();
  command
      .add_option("--delimiter", in.delimiter,
                  "CSV field delimiter: ',', ';' or tab (auto: the one the header shows)")
      ->check(CLI::IsMember({"auto", ",", ";", "tab", "\t"}))
      ->capture_default_str();
  command.add_flag("--keep-going", in.keepGoing,
                   "skip bad lines (counted and reported on stderr) instead of failing");
  command.add_option("-j,--jobs", in.jobs, "threads to use (0: all cores)")
      ->check(CLI::Range(0u, 1024u))
      ->capture_default_str();
  command.add_flag("--timings", in.timings, "seconds and peak memory of each stage, on stderr")
      ->group("");
  command.add_option("--progress", in.progress, "progress bar on stderr: auto|always|never")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->capture_default_str();
  auto* since = command
                    .add_option("--since", in.since,
                                "only events at or after DATE (a date alone: from its midnight)")
                    ->type_name("DATE");
  auto* until = command
                    .add_option("--until", in.until,
                                "only events at or before DATE (a date alone: through that day)")
                    ->type_name("DATE");
  command
      .add_option("--last", in.last,
                  "only the events of the last DURATION (90m, 36h, 7d, 2w) up to the newest "
                  "event in the input")
      ->type_name("DURATION")
      ->excludes(since)
      ->excludes(until);
  addSourceOptions(command, in);
}

void addModelOptions(CLI::App& command, ModelCli& model, bool scoring) {
  // Checked by the library, whose message is shorter than the range check's.
  command.add_option("--period", model.period, "bucket length in seconds (positive, finite)")
      ->capture_default_str();
  command.add_flag("--align", model.align,
                   "start buckets on period boundaries counted from 1970-01-01 UTC (quarter "
                   "hours for 900 s), so that devices share bucket dates");
  command
      .add_option("--filter", model.filter,
                  "next-period filter c0,c1,... (c0 weighs the newest level)")
      ->capture_default_str();
  if (!scoring) return;
  command
      .add_option("--min-decay", model.minDecay,
                  "hourly rate (level points) at the slow-drain end of the scale")
      ->capture_default_str();
  command
      .add_option("--max-decay", model.maxDecay, "hourly rate at the fast-drain end of the scale")
      ->capture_default_str();
  command.add_flag("--linear", model.linear, "score on the linear scale, not the drain curve");
}

mirl::DeviceModelOptions modelOptions(const ModelCli& cli) {
  mirl::DeviceModelOptions options;
  options.period = cli.period;
  options.minDecay = cli.minDecay;
  options.maxDecay = cli.maxDecay;
  options.linear = cli.linear;
  options.align = cli.align;
  // The filter's text is read here, but its message comes after the library's on the period and
  // the decays, in the order the options are checked.
  std::optional<ToolError> badFilter;
  try {
    options.filter = parseFilter(cli.filter);
  } catch (const ToolError& error) {
    badFilter = error;
    options.filter = {1.0};
  }
  try {
    mirl::checkDeviceModelOptions(options, {"--period", "--min-decay", "--max-decay", "--filter"});
  } catch (const mirl::InvalidArgument& failure) {
    throw ToolError(ExitStatus::kUsage, failure.reason());
  }
  if (badFilter) throw *badFilter;
  return options;
}

std::shared_ptr<mirl::DeviceModel> loadModel(const mirl::DeviceModelOptions& options) {
  try {
    return mirl::DeviceModel::initWithOptions(options);
  } catch (const mirl::Failure& failure) {
    throw ToolError(ExitStatus::kBadInput,
                    std::string("cannot load the curves: ") + failure.what());
  }
}

Modelled readAndModel(const InputOptions& in, const ModelCli& cli, mirl::DeviceOutput* each,
                      const std::function<void(const mirl::Fleet&, const mirl::DeviceModel&)>& ready,
                      std::vector<std::vector<mirl::Session>>* sessions,
                      mirl::DeviceOutput* inOrder) {
  mirl::DeviceModelOptions options = modelOptions(cli);
  applyWindow(in, options);
  const double last = in.last.empty() ? 0.0 : parseDuration("--last", in.last);
  Progress progress(progressWanted(in));
  Modelled m;
  m.fleet = readInput(in, progress);
  if (last > 0.0) mirl::windowToNewest(options.sessions, m.fleet, last);
  m.model = loadModel(options);
  if (ready) ready(m.fleet, *m.model);
  try {
    m.results = inOrder != nullptr && each != nullptr
                    ? mirl::modelFleetInOrder(m.fleet, *m.model, in.threads(), *each, &progress,
                                              inOrder)
                    : mirl::modelFleet(m.fleet, *m.model, in.threads(), &progress, each, sessions);
  } catch (const mirl::DeviceFailure& failure) {
    throw inputError(deviceLabel(m.fleet, failure.device()) + failure.deviceReason() +
                     "; check the dates or use a larger --period");
  }
  reportWarnings(m.fleet, m.results, in.name());
  return m;
}

}  // namespace mirl::tool
