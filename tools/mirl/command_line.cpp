// The command line: every subcommand's options registered with CLI11, the parse, and the run of
// the subcommand it names. The one translation unit of the tool that sees the parser.

#include "command_line.hpp"

#include <CLI/CLI.hpp>
#include <cctype>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "mirl/core/options.hpp"
#include "mirl/io/read.hpp"
#include "mirl/version.hpp"
#include "option_text.hpp"

namespace mirl::tool {
namespace {

// ---- Checks of an option's text before CLI11's own conversion ----

bool hasBasePrefix(const std::string& text) {
  std::size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  if (text.size() < at + 2 || text[at] != '0') return false;
  const char base = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 1])));
  return base == 'x' || base == 'b' || base == 'o';
}

// Text that some conversion would read as a number, though it is no plain decimal.
bool misleading(const std::string& text) {
  if (text.empty() || hasBasePrefix(text)) return true;
  for (const char c : text) {
    if (c == '_' || c == '\'' || std::isspace(static_cast<unsigned char>(c)) != 0) return true;
  }
  return false;
}

std::string inQuotes(const std::string& text) { return "'" + text + "'"; }

// Refuses the texts of a decimal number that CLI11 would otherwise read as something else:
// empty text (read as 0), hex, octal and binary forms ("0x10" read as 16), digit separators
// and surrounding spaces ("--min-decay: '' is not a number"). Anything else goes on to
// CLI11's own conversion and its messages.
CLI::Validator numberText() {
  return CLI::Validator(
      [](std::string& text) {
        return misleading(text) ? inQuotes(text) + " is not a number" : std::string();
      },
      "");
}

// The same for a whole number of 0 or more, which also refuses a sign ("-1" read as 2^64-1)
// and reads leading zeros as decimal ("--seed: '-1' is not a whole number of 0 or more"); added
// with `transform`, which keeps the text it rewrites.
CLI::Validator countText() {
  return CLI::Validator(
      [](std::string& text) {
        if (misleading(text) || text[0] == '-' || text[0] == '+')
          return inQuotes(text) + " is not a whole number of 0 or more";
        // Leading zeros are decimal here, never octal.
        if (text.find_first_not_of("0123456789") == std::string::npos) {
          const std::size_t first = text.find_first_not_of('0');
          text = first == std::string::npos ? "0" : text.substr(first);
        }
        return std::string();
      },
      "");
}

// Refuses empty text: `what` follows the quoted text ("--since: ''" + kNotADate).
CLI::Validator notEmpty(const std::string& what) {
  return CLI::Validator(
      [what](std::string& text) { return text.empty() ? "''" + what : std::string(); }, "");
}

// Adds the option `id` of the library's table to `command`: its flag, its help and the check
// of its kind. Answers the option for what a command adds (a default shown, a group).
template <typename T>
CLI::Option* addTableOption(CLI::App& command, mirl::OptionId id, T& value) {
  const mirl::OptionSpec& spec = mirl::optionSpec(id);
  const std::string flag(spec.flag);
  const std::string help(spec.help);
  if (spec.kind == mirl::OptionKind::kFlag) return command.add_flag(flag, value, help);
  CLI::Option* option = command.add_option(flag, value, help);
  if (spec.kind == mirl::OptionKind::kNumber) option->check(numberText());
  if (spec.kind == mirl::OptionKind::kCount) option->transform(countText());
  if (spec.kind == mirl::OptionKind::kDate) option->check(notEmpty(kNotADate));
  return option;
}

// ---- Options shared by several subcommands ----

// "… any case (default: empty, NA, nan, …)": the default words as the table holds them.
std::string naValuesHelp(const mirl::OptionSpec& spec) {
  std::string help(spec.help);
  help += " (default: ";
  const std::string_view words = spec.text;
  for (std::size_t at = 0; at <= words.size();) {
    const std::size_t comma = std::min(words.find(',', at), words.size());
    if (at > 0) help += ", ";
    help += comma == at ? std::string_view("empty") : words.substr(at, comma - at);
    at = comma + 1;
  }
  return help + ")";
}

void addSourceOptions(CLI::App& command, InputOptions& in) {
  using mirl::OptionId;
  const std::string group = "Source options";
  addTableOption(command, OptionId::kNoHeader, in.noHeader)->group(group);
  addTableOption(command, OptionId::kColumns, in.columns)->type_name("LIST")->group(group);
  const mirl::OptionSpec& naValues = mirl::optionSpec(OptionId::kNaValues);
  command
      .add_option_function<std::string>(
          std::string(naValues.flag),
          [&in](const std::string& words) {
            in.naValues = words;
            in.naValuesGiven = true;
          },
          naValuesHelp(naValues))
      ->type_name("LIST")
      ->group(group);
  addTableOption(command, OptionId::kStateColumn, in.stateColumn)->group(group);
  addTableOption(command, OptionId::kStateMap, in.stateMap)->type_name("MAP")->group(group);
  std::string presets = std::string(mirl::optionSpec(OptionId::kPreset).help) + ":";
  std::vector<std::string> names;
  for (const auto& [name, what] : mirl::io::presetNames()) {
    presets.append("\n  ").append(name).append(": ").append(what);
    names.push_back(name);
  }
  addTableOption(command, OptionId::kPreset, in.preset)
      ->description(presets)
      ->check(CLI::IsMember(names))
      ->type_name("NAME")
      ->group(group);
  addTableOption(command, OptionId::kUtcOffset, in.utcOffset)->type_name("OFFSET")->group(group);
}

void addInputOptions(CLI::App& command, InputOptions& in) {
  command
      .add_option("input", in.inputs,
                  "event exports: CSV or JSON lines, either gzip-compressed; - for standard "
                  "input; several read as one fleet")
      ->required();
  command.add_option("-o,--output", in.output, "write the result here instead of stdout");
  using mirl::OptionId;
  addTableOption(command, OptionId::kDateColumn, in.dateColumn)->capture_default_str();
  addTableOption(command, OptionId::kLevelColumn, in.levelColumn)->capture_default_str();
  // Left out, the column is found by its usual name; given empty, it names nothing.
  addTableOption(command, OptionId::kDeviceColumn, in.deviceColumn)
      ->check(notEmpty(" names no column (a name, or - for none)"));
  std::vector<std::string> epochs;
  for (const mirl::io::EpochWord& word : mirl::io::kEpochWords) epochs.emplace_back(word.word);
  addTableOption(command, OptionId::kEpoch, in.epoch)
      ->check(CLI::IsMember(epochs))
      ->capture_default_str();
  addTableOption(command, OptionId::kDelimiter, in.delimiter)
      ->check(CLI::IsMember({"auto", ",", ";", "tab", "\t"}))
      ->capture_default_str();
  addTableOption(command, OptionId::kKeepGoing, in.keepGoing);
  addTableOption(command, OptionId::kJobs, in.jobs)
      ->check(CLI::Range(0u, 1024u))
      ->capture_default_str();
  command.add_flag("--timings", in.timings, "seconds and peak memory of each stage, on stderr")
      ->group("");
  command.add_option("--progress", in.progress, "progress bar on stderr: auto|always|never")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->capture_default_str();
  auto* since = addTableOption(command, OptionId::kSince, in.since)->type_name("DATE");
  auto* until = addTableOption(command, OptionId::kUntil, in.until)->type_name("DATE");
  command
      .add_option("--last", in.last,
                  "only the events of the last DURATION (90m, 36h, 7d, 2w) up to the newest "
                  "event in the input")
      ->type_name("DURATION")
      ->check(notEmpty(kNotADuration))
      ->excludes(since)
      ->excludes(until);
  addSourceOptions(command, in);
}

// --period, --align and --filter; with `scoring` also --min-decay, --max-decay and --linear.
void addModelOptions(CLI::App& command, ModelCli& model, bool scoring) {
  using mirl::OptionId;
  // Checked by the library, whose message is shorter than the range check's.
  addTableOption(command, OptionId::kPeriod, model.period)->capture_default_str();
  addTableOption(command, OptionId::kAlign, model.align);
  addTableOption(command, OptionId::kFilter, model.filter)->capture_default_str();
  if (!scoring) return;
  addTableOption(command, OptionId::kMinDecay, model.minDecay)->capture_default_str();
  addTableOption(command, OptionId::kMaxDecay, model.maxDecay)->capture_default_str();
  addTableOption(command, OptionId::kLinear, model.linear);
}

// `--format csv|json|ndjson` for a subcommand that writes rows, into `format`; with `metrics`,
// also `openmetrics|prometheus` (`expositionFormat`).
CLI::Option* addFormatOption(CLI::App& command, std::string& format, bool metrics = false) {
  if (metrics)
    return command
        .add_option("--format", format,
                    "csv, json (one array), ndjson (a line a row), or openmetrics or prometheus "
                    "(the text exposition 0.0.4) for a metrics scraper")
        ->check(CLI::IsMember({"csv", "json", "ndjson", "openmetrics", "prometheus"}))
        ->capture_default_str();
  return command.add_option("--format", format, "csv, json (one array) or ndjson (a line a row)")
      ->check(CLI::IsMember({"csv", "json", "ndjson"}))
      ->capture_default_str();
}

// `--json` as another way of saying `--format json` (the two exclude each other).
void addJsonAlias(CLI::App& command, CLI::Option* format, bool& json) {
  command.add_flag("--json", json, "the same as --format json")->excludes(format);
}

}  // namespace

// ---- Each subcommand's options ----

void addBucketOptions(CLI::App& command, BucketOptions& options) {
  addInputOptions(command, options.in);
  addModelOptions(command, options.model, false);
  command.add_flag("--fill", options.fill,
                   "carry levels forward into empty periods; adds a 'measured' column (1/0)");
  addFormatOption(command, options.in.format);
}

void addScoreOptions(CLI::App& command, RowsOptions& options) {
  addInputOptions(command, options.in);
  addModelOptions(command, options.model, true);
  addJsonAlias(command, addFormatOption(command, options.in.format, true), options.json);
}

void addSessionsOptions(CLI::App& command, RowsOptions& options) {
  addInputOptions(command, options.in);
  addModelOptions(command, options.model, true);
  addJsonAlias(command, addFormatOption(command, options.in.format), options.json);
}

void addForecastOptions(CLI::App& command, ForecastOptions& options) {
  addInputOptions(command, options.in);
  addModelOptions(command, options.model, true);
  command.add_flag("--all", options.all, "a forecast for every window of the filled series");
  addJsonAlias(command, addFormatOption(command, options.in.format), options.json);
}

void addReportOptions(CLI::App& command, ReportOptions& options) {
  addInputOptions(command, options.in);
  addModelOptions(command, options.model, true);
  command.add_option("--svg", options.svg, "also draw a chart (SVG) into this file")
      ->check(notEmpty(" names no file"));
  command
      .add_option("--html", options.html, "also write a fleet page (one self-contained HTML file)")
      ->check(notEmpty(" names no file"));
  command
      .add_option("--html-devices", options.htmlDevices,
                  "worst devices whose history the page charts")
      ->transform(countText())
      ->capture_default_str();
}

void addSampleOptions(CLI::App& command, SampleCommandOptions& options) {
  SampleOptions& sample = options.sample;
  command.add_option("--devices", sample.devices, "number of devices")
      ->transform(countText())
      ->check(CLI::Range(std::size_t{1}, std::size_t{10'000'000}))
      ->capture_default_str();
  command.add_option("--days", sample.days, "days of history per device")
      ->check(numberText())
      ->check(CLI::Range(0.0, 36500.0))
      ->capture_default_str();
  command
      .add_option("--events", sample.eventsPerDevice,
                  "exactly this many events per device (instead of --days)")
      ->transform(countText())
      ->check(CLI::Range(std::size_t{1}, std::size_t{100'000'000}));
  command.add_option("--seed", sample.seed, "random seed")
      ->transform(countText())
      ->capture_default_str();
  command.add_option("-o,--output", options.output, "write here instead of stdout");
  command.add_option("--truth", options.truth,
                     "also write each device's true discharge rate, charge rate and wear (CSV)");
  addTableOption(command, mirl::OptionId::kJobs, options.jobs)->check(CLI::Range(0u, 1024u));
  // --- Realistic devices and the recorded plug state ---
  CLI::Option* realistic =
      command.add_flag("--realistic", options.realistic,
                       "mix every kind: also failing batteries (bursts at over 100 %/h, recharged "
                       "within the hour), gauges that rebound 1-3 points on battery, and logs that "
                       "write a row only when the state changes (same as --kinds all)");
  command
      .add_option("--kinds", options.kinds,
                  "mix only these kinds, comma-separated: normal, worn, defective, stuck, "
                  "slow, failing, rebounding, on-change, or all")
      ->excludes(realistic);
  command.add_flag("--state", sample.stateColumn,
                   "add a column 'state' with the recorded plug state (discharging, charging, "
                   "full)");
}

void addCurvesOptions(CLI::App& command, CurvesOptions& options) {
  command.add_option("-o,--output", options.output, "write the CSV here instead of stdout");
  command.add_option("--svg", options.svg, "draw the curves (SVG) into this file instead of CSV")
      ->check(notEmpty(" names no file"));
  // The model's own options, with help that speaks of the curves alone.
  addTableOption(command, mirl::OptionId::kMinDecay, options.model.minDecay)
      ->description("the drain curve's slow end")
      ->capture_default_str();
  addTableOption(command, mirl::OptionId::kMaxDecay, options.model.maxDecay)
      ->description("the drain curve's fast end")
      ->capture_default_str();
  addFormatOption(command, options.format);
}

// ---- The parse and the run ----

int runCommandLine(int argc, char** argv) {
  CLI::App app{
      "mirl: battery-level events in; discharge rate, time to empty, sessions, BON scores, "
      "forecasts and charts out"};
  app.name("mirl");
  app.set_version_flag("--version", std::string("mirl ") + MIRL_VERSION_STRING);
  app.require_subcommand(1);

  struct Entry {
    CLI::App* app;
    std::unique_ptr<Command> command;
  };
  std::vector<Entry> entries;
  for (const CommandRow& row : commandTable()) {
    CLI::App* command = app.add_subcommand(row.name, row.summary);
    entries.push_back({command, row.make(*command)});
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    std::cerr << "mirl: " << error.what() << "\n";
    std::cerr << "Run with --help for more information.\n";
    return static_cast<int>(ExitStatus::kUsage);
  }
  for (const Entry& entry : entries) {
    if (*entry.app) return entry.command->run();
  }
  return static_cast<int>(ExitStatus::kUsage);
}

}  // namespace mirl::tool
