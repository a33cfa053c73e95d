// The prologue shared by the subcommands that read events: options -> read -> model.

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <optional>

#include "command.hpp"
#include "errors.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/parallel.hpp"
#include "mirl/core/options.hpp"
#include "mirl/io/read.hpp"
#include "option_text.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

// The one reading of --epoch, for the input and the window alike (checked by the command line already).
mirl::io::Epoch epochOf(const InputOptions& in) {
  try {
    // Each use of the option converts it again through here, so a bad text gives the same usage
    // error whether the reader options or the window asks first.
    return mirl::io::epochOfOption(in.epoch, mirl::OptionHost::kTool);
  } catch (const mirl::OptionFailure& failure) {
    throw ToolError(ExitStatus::kUsage, failure.reason());
  }
}

// Words other than "always" and "never" fall through to the terminal test. It asks about stderr,
// where the bar is drawn, so redirecting standard output alone does not hide the bar.
bool progressWanted(const InputOptions& in) {
  if (in.progress == "always") return true;
  if (in.progress == "never") return false;
  return ::isatty(STDERR_FILENO) == 1;
}

// An empty result means that no delimiter was chosen. Both the word and a literal tab character
// give a tab; other text counts only by its first character.
std::optional<char> delimiterOf(const InputOptions& in) {
  if (in.delimiter == "tab" || in.delimiter == "\t") return '\t';
  if (in.delimiter == "auto") return std::nullopt;
  return in.delimiter[0];
}

// ---- Source options: headerless input, missing-value words, the plug state, presets ----

std::vector<std::string> splitList(const std::string& text) {
  // Empty items are kept: "a,,b" gives "a", "" and "b", a trailing comma adds an empty last item,
  // and empty text gives one empty item rather than an empty list.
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
  // Comparing with a fresh default is how an option counts as given. One typed with exactly its
  // default value looks the same as one left out, so the preset's choice stands over it.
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
    // Without this test, a level or date column called "state" would be claimed for two roles by a
    // name the user never asked for as the state.
    if (options.levelColumn != "state" && options.dateColumn != "state") {
      options.stateColumn = "state";
      options.stateColumnIfPresent = true;
    }
  } else if (in.stateColumn != "-") {
    options.stateColumn = in.stateColumn;
  }
  if (!in.preset.empty()) {
    try {
      // The options are moved into the call and replaced by its result. If it throws, the emptied
      // object is not used again, because the ToolError leaves the function.
      options = mirl::io::presetOptions(in.preset, std::move(options));
    } catch (const mirl::InvalidArgument& failure) {
      throw ToolError(ExitStatus::kUsage, "--preset: " + failure.reason());
    }
    // What the caller set before the preset may have been replaced by it, so explicit choices are
    // written a second time from here on.
    if (in.dateColumn != defaults.dateColumn) options.dateColumn = in.dateColumn;
    if (in.levelColumn != defaults.levelColumn) options.levelColumn = in.levelColumn;
    if (in.deviceColumn != defaults.deviceColumn) {
      // Here "-" has to clear the column actively, since the preset may have set one. Without a
      // preset it is enough not to set it.
      options.deviceColumn = in.deviceColumn == "-" ? std::nullopt
                                                    : std::optional<std::string>(in.deviceColumn);
      // A column the user named is no longer optional, even if the preset had marked its own as
      // such.
      options.deviceColumnIfPresent = false;
    }
    // An empty text is what "not given" means for this option, so no comparison with the defaults
    // is needed.
    if (!in.stateColumn.empty()) {
      options.stateColumn = in.stateColumn == "-" ? std::nullopt
                                                  : std::optional<std::string>(in.stateColumn);
      options.stateColumnIfPresent = false;
    }
    if (in.epoch != defaults.epoch) options.epoch = epochOf(in);
    if (in.delimiter != defaults.delimiter) options.delimiter = delimiterOf(in);
  }
  // This follows the preset so that positional columns win over whatever header setting it
  // returned.
  if (in.noHeader) {
    options.header = false;
    options.columns = splitList(in.columns);
  }
  // A separate flag is needed because an empty text is a usable value here: it splits into one
  // empty word, which differs from leaving the option out.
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
    // The offset is parsed before the format is looked at, so a malformed one is reported as such
    // even without the right preset. The format test relies on the preset having been applied
    // above.
    if (!options.utcOffset)
      throw ToolError(ExitStatus::kUsage, "--utc-offset: '" + in.utcOffset +
                                              "' is no UTC offset (e.g. +08:00, -05:30, Z)");
    if (options.format != mirl::io::SourceFormat::kAndroidBatterystats)
      throw ToolError(ExitStatus::kUsage,
                      "--utc-offset: read for --preset android-batterystats only");
  }
}

// ---- end of the source options ----

// Reads the input through the library's reader, reports what it skipped and warned of, and
// answers the events. A column named for two roles is a usage error; input that cannot be read
// is bad input.
mirl::Fleet readInput(const InputOptions& in, Progress& progress) {
  // Switched on before the reader runs, because `Progress::stageDone` marks finished stages on
  // this same instance.
  if (in.timings) Timings::instance().enable();
  mirl::io::ReadOptions options;
  options.dateColumn = in.dateColumn;
  options.levelColumn = in.levelColumn;
  // The default name is read where the header has it; any other must be there.
  if (in.deviceColumn == InputOptions{}.deviceColumn) {
    options.deviceColumn = in.deviceColumn;
    options.deviceColumnIfPresent = true;
  } else if (in.deviceColumn != "-") {
    options.deviceColumn = in.deviceColumn;
  }
  options.epoch = epochOf(in);
  options.delimiter = delimiterOf(in);
  options.keepGoing = in.keepGoing;
  options.jobs = in.threads();
  // Only a pointer is handed over, so the Progress must outlive the read; `readAndModel` keeps it
  // alive until it returns.
  options.progress = &progress;
  // Must come after the assignments above: it reads the date and level columns from `options`, and
  // a preset starts from these values.
  applySourceOptions(in, options);
  mirl::io::ReadResult read;
  try {
    // A single input carries its display name along, so that "-" appears as "<stdin>" in messages.
    read = in.inputs.size() == 1 ? mirl::io::readFile(in.inputs[0], in.name(), options)
                                 : mirl::io::readFiles(in.inputs, options);
  } catch (const mirl::io::ReadFailure& failure) {
    throw inputError(failure.reason());
  } catch (const mirl::InvalidArgument& failure) {
    throw ToolError(ExitStatus::kUsage, failure.reason());
  }
  for (const mirl::io::ReadWarning& warning : read.warnings) warn(warning.message);
  if (!read.skipped.empty()) {
    // With a limit of 3 and 5 skipped entries, this prints three messages, then "... and 2 more";
    // the summary line follows in either case.
    for (std::size_t i = 0; i < read.skipped.size() && i < kMaxWarnings; ++i)
      std::cerr << "mirl: " << read.skipped[i].message << " (skipped)\n";
    if (read.skipped.size() > kMaxWarnings)
      std::cerr << "mirl: ... and " << read.skipped.size() - kMaxWarnings << " more\n";
    std::cerr << "mirl: " << in.name() << ": " << mirl::io::skippedText(read.skipped) << '\n';
  }
  // The fleet is a member of a local, which a plain return would copy, so the move is spelled out.
  return std::move(read.fleet);
}

// Warnings a person would want: each kind for the first few devices, then a count.
void reportWarnings(const mirl::Fleet& fleet, const std::vector<DeviceResult>& results,
                    const std::string& name) {
  // The pointer to member lets one loop serve all these counts: adding a warning takes only a new
  // row in the table. The plural text also ends the closing total.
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
      // The count goes on rising past the limit while the messages stop, so the total printed
      // below includes the devices already named.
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
    // The tests run from the most basic lack to the least, so one reason is given per device.
    // Three events in one bucket read "3 events spanning 1 bucket"; the session reason is reached
    // only with two buckets or more.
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
  // The `<=` lets a trailing comma yield a last empty piece, which is then refused: in "1,2," the
  // start reaches 4, equal to the size. Empty text fails the same way, so a returned filter has at
  // least one value.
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
  // Only the length and the two dashes are tested; the digits are left to the parser, and a text
  // it rejects falls through to the usage error.
  const bool dayAlone = text.size() == 10 && text[4] == '-' && text[7] == '-';
  if (dayAlone) {
    // The end of the day is 86399.999 seconds after its midnight, so `--until 2024-03-05` stops at
    // 23:59:59.999 and the next midnight stays outside.
    if (auto day = mirl::io::parseDateText(text + " 00:00:00", epoch))
      return endOfDay ? *day + 86400.0 - 0.001 : *day;
  } else if (auto date = mirl::io::parseDateText(text, epoch)) {
    return *date;
  }
  throw ToolError(ExitStatus::kUsage, option + ": '" + text + "'" + kNotADate);
}

// The window of the command line, into the model's options; checked by the library.
void applyWindow(const InputOptions& in, mirl::DeviceModelOptions& options) {
  const mirl::io::Epoch epoch = epochOf(in);
  if (!in.since.empty()) options.sessions.since = parseWindowDate("--since", in.since, epoch, false);
  if (!in.until.empty()) options.sessions.until = parseWindowDate("--until", in.until, epoch, true);
  try {
    // `modelOptions` ran this check before the window was known; the second pass covers the edges
    // just set.
    mirl::checkDeviceModelOptions(options, mirl::OptionHost::kTool);
  } catch (const mirl::InvalidArgument& failure) {
    throw ToolError(ExitStatus::kUsage, failure.reason());
  }
}

}  // namespace

// Answers seconds from a number and a one-letter unit: "90m" is 90 * 60 = 5400, and "1.5h" gives
// the same. The result is always above 0, which lets `readAndModel` use 0 for "no --last".
double parseDuration(const std::string& option, const std::string& text) {
  const auto bad = [&]() {
    return ToolError(ExitStatus::kUsage, option + ": '" + text + "'" + kNotADuration);
  };
  // A bare zero has no unit and would otherwise be called malformed by the length test; this names
  // the real problem.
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
  // The character test still lets through texts such as "." or "1.2.3", so the parser has the last
  // word.
  const auto value = mirl::io::parseLevelText(number);
  if (!value || std::isnan(*value)) throw bad();
  // Catches zero with a unit, such as "0h".
  if (!(*value > 0.0)) throw ToolError(ExitStatus::kUsage, option + ": must be longer than 0");
  return *value * unit;
}

unsigned InputOptions::threads() const { return jobs == 0 ? allCores() : jobs; }

// For three inputs starting with a.csv this gives "a.csv and 2 more"; an empty list reads as
// standard input.
std::string InputOptions::name() const {
  if (inputs.empty()) return "<stdin>";
  std::string first = inputs[0] == "-" ? "<stdin>" : inputs[0];
  if (inputs.size() == 1) return first;
  return first + " and " + std::to_string(inputs.size() - 1) + " more";
}

void warn(const std::string& message) { std::cerr << "mirl: warning: " << message << '\n'; }

std::string deviceLabel(const mirl::Fleet& fleet, std::size_t d) {
  const std::string& name = fleet.deviceName(d);
  // The label brings its own ": ", so callers append their text directly, and an unnamed device
  // adds nothing to the message.
  return name.empty() ? std::string() : "device " + quotedForMessage(name) + ": ";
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
    mirl::checkDeviceModelOptions(options, mirl::OptionHost::kTool);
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
  // Options, window and duration are all parsed before the input is read, so a mistake in them is
  // reported without waiting for a long read.
  mirl::DeviceModelOptions options = modelOptions(cli);
  applyWindow(in, options);
  const double last = in.last.empty() ? 0.0 : parseDuration("--last", in.last);
  // Its destructor stops the drawing thread and clears the line, also when a later step throws.
  Progress progress(progressWanted(in));
  Modelled m;
  m.fleet = readInput(in, progress);
  // The newest event is known only after reading, and the model is built from these options, so
  // the window is narrowed exactly between the two.
  if (last > 0.0) mirl::windowToNewest(options.sessions, m.fleet, last);
  m.model = loadModel(options);
  // The callback runs once the input and the model are both good but before modelling starts, so
  // it is not reached when either fails.
  if (ready) ready(m.fleet, *m.model);
  try {
    // Ordered delivery needs both outputs. In that mode no sessions are collected, so a caller
    // passing all three finds its `sessions` vector unused by the model.
    const bool ordered = inOrder != nullptr && each != nullptr;
    m.results = mirl::modelFleet(m.fleet, *m.model,
                                 {.jobs = in.threads(),
                                  .progress = &progress,
                                  .sessions = ordered ? nullptr : sessions,
                                  .each = each,
                                  .ordered = ordered,
                                  .early = inOrder});
  } catch (const mirl::DeviceFailure& failure) {
    // The failure carries a device index, which is turned into a name here because the fleet is at
    // hand.
    throw inputError(deviceLabel(m.fleet, failure.device()) + failure.deviceReason() +
                     "; check the dates or use a larger --period");
  }
  reportWarnings(m.fleet, m.results, in.name());
  return m;
}

}  // namespace mirl::tool
