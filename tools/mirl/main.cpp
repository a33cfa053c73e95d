// mirl: battery-event CSV in; bucketed series, drain rate, scores, forecasts and charts out.

#include <malloc.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "csv_reader.hpp"
#include "errors.hpp"
#include "fleet_model.hpp"
#include "html_report.hpp"
#include "mirl/version.hpp"
#include "output.hpp"
#include "parallel.hpp"
#include "progress.hpp"
#include "sample.hpp"
#include "svg_chart.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

constexpr std::size_t kMaxWarnings = 10;

// Options shared by the subcommands that read events.
struct InputOptions {
  std::string input;
  std::string output = "-";
  std::string dateColumn = "creationDate";
  std::string levelColumn = "batteryLevel";
  std::string deviceColumn;
  std::string epoch = "unix";
  std::string progress = "auto";
  bool keepGoing = false;
  bool timings = false;
  unsigned jobs = 0;
};

struct ModelCli {
  double period = 900.0;
  float minDecay = -1.0f;
  float maxDecay = -20.0f;
  bool linear = false;
  std::string filter = "1.5,0,-0.5";
};

void warn(const std::string& message) { std::cerr << "mirl: warning: " << message << '\n'; }

std::string displayName(const std::string& path) { return path == "-" ? "<stdin>" : path; }

void addInputOptions(CLI::App& command, InputOptions& in) {
  command.add_option("input", in.input, "event CSV file, or - for standard input")->required();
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
                  "plain-number dates count seconds since 1970 (unix) or 2001 (reference)")
      ->check(CLI::IsMember({"unix", "reference"}))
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
}

void addModelOptions(CLI::App& command, ModelCli& model, bool scoring) {
  // Checked in modelOptions, whose message is shorter than the range check's.
  command.add_option("--period", model.period, "bucket length in seconds (positive, finite)")
      ->capture_default_str();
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

std::vector<double> parseFilter(const std::string& text) {
  std::vector<double> filter;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = text.substr(start, comma - start);
    const auto value = parseLevelText(piece);
    if (piece.empty() || !value || std::isnan(*value))
      throw ToolError(ExitStatus::kUsage, "--filter: '" + piece + "' is not a number");
    filter.push_back(*value);
    start = comma + 1;
  }
  if (filter.empty()) throw ToolError(ExitStatus::kUsage, "--filter: no coefficients");
  return filter;
}

ModelOptions modelOptions(const ModelCli& cli, unsigned jobs) {
  ModelOptions options;
  options.period = cli.period;
  if (!std::isfinite(cli.period) || cli.period <= 0)
    throw ToolError(ExitStatus::kUsage, "--period: must be a positive number of seconds");
  options.minDecay = cli.minDecay;
  options.maxDecay = cli.maxDecay;
  if (!(cli.maxDecay < cli.minDecay))
    throw ToolError(ExitStatus::kUsage,
                    "--max-decay must be below --min-decay (the faster drain is more negative)");
  options.linear = cli.linear;
  options.filter = parseFilter(cli.filter);
  options.jobs = jobs;
  return options;
}

unsigned jobsOf(const InputOptions& in) { return in.jobs == 0 ? allCores() : in.jobs; }

bool progressWanted(const InputOptions& in) {
  if (in.progress == "always") return true;
  if (in.progress == "never") return false;
  return ::isatty(STDERR_FILENO) == 1;
}

// Reads the input and reports what was skipped.
Fleet readFleet(const InputOptions& in, Progress& progress) {
  if (in.timings) Timings::instance().enable();
  ReadOptions options;
  options.dateColumn = in.dateColumn;
  options.levelColumn = in.levelColumn;
  if (in.deviceColumn.empty()) {
    options.deviceColumn = "device";
    options.deviceColumnIfPresent = true;
  } else if (in.deviceColumn != "-") {
    options.deviceColumn = in.deviceColumn;
  }
  options.epoch = in.epoch == "reference" ? Epoch::kReference : Epoch::kUnix;
  options.keepGoing = in.keepGoing;
  options.jobs = jobsOf(in);
  options.progress = progress.enabled() ? &progress : nullptr;
  Fleet fleet = readEvents(in.input, displayName(in.input), options);
  for (const std::string& warning : fleet.warnings) warn(warning);
  if (!fleet.skipped.empty()) {
    for (std::size_t i = 0; i < fleet.skipped.size() && i < kMaxWarnings; ++i)
      std::cerr << "mirl: " << fleet.skipped[i].message << " (skipped)\n";
    if (fleet.skipped.size() > kMaxWarnings)
      std::cerr << "mirl: ... and " << fleet.skipped.size() - kMaxWarnings << " more\n";
    std::cerr << "mirl: " << displayName(in.input) << ": " << fleet.skipped.size() << " bad line"
              << (fleet.skipped.size() == 1 ? "" : "s") << " skipped\n";
  }
  return fleet;
}

std::string deviceLabel(const Fleet& fleet, std::size_t d) {
  return fleet.devices[d].empty() ? std::string()
                                  : "device " + quotedForMessage(fleet.devices[d]) + ": ";
}

// Warnings a person would want: each kind for the first few devices, then a count.
void reportWarnings(const Fleet& fleet, const std::vector<DeviceResult>& results,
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
    if (results[d].buckets >= 2) continue;
    if (few++ < kMaxWarnings)
      warn(name + ": " + deviceLabel(fleet, d) + std::to_string(results[d].events) + " event" +
           (results[d].events == 1 ? "" : "s") + " spanning " + std::to_string(results[d].buckets) +
           " bucket" + (results[d].buckets == 1 ? "" : "s") +
           ": insufficient data for a drain rate");
  }
  if (few > kMaxWarnings)
    warn(name + ": " + std::to_string(few) + " devices in all with insufficient data");
}

std::string scoreCell(std::uint64_t score) {
  return score == kInvalidScore ? "NA" : std::to_string(score);
}

std::string floatText(float value) {
  std::string out;
  appendFloat(out, value);
  return out;
}

// Cells: 32-bit values (rates, curve values) with 7 significant digits, levels with 16, hours
// to empty rounded to a hundredth; "NA" where there is nothing to say.
std::string floatCell(float value) { return std::isnan(value) ? "NA" : floatText(value); }
std::string floatCell(double value) { return std::isnan(value) ? "NA" : numberText(value); }
std::string hoursCell(double value) { return std::isnan(value) ? "NA" : fixedText(value, 2); }

std::string jsonNumber(float value) { return std::isfinite(value) ? floatText(value) : "null"; }
std::string jsonNumber(double value) { return std::isfinite(value) ? numberText(value) : "null"; }
std::string jsonHours(double value) { return std::isfinite(value) ? fixedText(value, 2) : "null"; }

std::string jsonScore(std::uint64_t score) {
  return score == kInvalidScore ? "null" : std::to_string(score);
}

std::string deviceCell(const Fleet& fleet, std::size_t d) { return csvField(fleet.devices[d]); }

// --- subcommands -------------------------------------------------------------------------

int runScore(const InputOptions& in, const ModelCli& cli, bool json) {
  const ModelOptions options = modelOptions(cli, jobsOf(in));
  Progress progress(progressWanted(in));
  Fleet fleet = readFleet(in, progress);
  const Scorer scorer(options);
  const std::vector<DeviceResult> results =
      modelFleet(fleet, scorer, progress.enabled() ? &progress : nullptr);
  reportWarnings(fleet, results, displayName(in.input));
  std::string out;
  if (json) {
    out += "[\n";
    for (std::size_t d = 0; d < results.size(); ++d) {
      const DeviceResult& r = results[d];
      out += "  {\"device\": " + jsonString(fleet.devices[d]) +
             ", \"firstDate\": " + jsonString(dateText(r.firstDate)) +
             ", \"lastDate\": " + jsonString(dateText(r.lastDate)) +
             ", \"events\": " + std::to_string(r.events) +
             ", \"buckets\": " + std::to_string(r.buckets) +
             ", \"measuredBuckets\": " + std::to_string(r.measuredBuckets) +
             ", \"lastLevel\": " + jsonNumber(r.lastLevel) +
             ", \"drainRatePerHour\": " + jsonNumber(r.drainRate) +
             ", \"hoursToEmpty\": " + jsonHours(r.hoursToEmpty) +
             ", \"drainBON\": " + jsonScore(r.drainScore) +
             ", \"levelBON\": " + jsonNumber(r.levelScore) +
             ", \"adjustedBON\": " + jsonScore(r.adjustedScore) + ", \"flags\": [";
      const std::string flags = r.flags();
      std::size_t start = 0;
      while (start < flags.size()) {
        const std::size_t space = std::min(flags.find(' ', start), flags.size());
        if (start > 0) out += ", ";
        out += jsonString(flags.substr(start, space - start));
        start = space + 1;
      }
      out += "]}";
      out += d + 1 < results.size() ? ",\n" : "\n";
    }
    out += "]\n";
  } else {
    out +=
        "device,firstDate,lastDate,events,buckets,drainRatePerHour,hoursToEmpty,drainBON,"
        "levelBON,adjustedBON,flags\n";
    for (std::size_t d = 0; d < results.size(); ++d) {
      const DeviceResult& r = results[d];
      out += deviceCell(fleet, d);
      out += ',';
      appendDate(out, r.firstDate);
      out += ',';
      appendDate(out, r.lastDate);
      out += ',' + std::to_string(r.events) + ',' + std::to_string(r.buckets) + ',' +
             floatCell(r.drainRate) + ',' + hoursCell(r.hoursToEmpty) + ',' +
             scoreCell(r.drainScore) + ',' + floatCell(r.levelScore) + ',' +
             scoreCell(r.adjustedScore) + ',' + r.flags() + '\n';
    }
  }
  writeOutput(in.output, out);
  Timings::instance().mark("write");
  return 0;
}

int runBucket(const InputOptions& in, const ModelCli& cli, bool fill) {
  const ModelOptions options = modelOptions(cli, jobsOf(in));
  Progress progress(progressWanted(in));
  Fleet fleet = readFleet(in, progress);
  const Scorer scorer(options);
  const bool devices = fleet.hasDeviceColumn;
  std::vector<std::string> blocks(fleet.deviceCount());
  const auto results =
      modelFleet(fleet, scorer, progress.enabled() ? &progress : nullptr,
                 [&](std::size_t d, const BucketSeries& series, const DeviceResult&) {
                   std::string& out = blocks[d];
                   const std::string device = devices ? deviceCell(fleet, d) + ',' : std::string();
                   for (std::size_t i = 0; i < series.size(); ++i) {
                     out += device;
                     appendDate(out, series.dateAt(i));
                     out += ',';
                     appendNumber(out, fill ? series.filled[i] : series.measured[i]);
                     if (fill) out += std::isnan(series.measured[i]) ? ",0" : ",1";
                     out += '\n';
                   }
                 });
  reportWarnings(fleet, results, displayName(in.input));
  std::string header = devices ? "device," : "";
  header += fill ? "creationDate,batteryLevel,measured\n" : "creationDate,batteryLevel\n";
  std::vector<std::string_view> pieces{header};
  pieces.insert(pieces.end(), blocks.begin(), blocks.end());
  writeOutput(in.output, pieces);
  return 0;
}

int runForecast(const InputOptions& in, const ModelCli& cli, bool all, bool json) {
  const ModelOptions options = modelOptions(cli, jobsOf(in));
  Progress progress(progressWanted(in));
  Fleet fleet = readFleet(in, progress);
  const Scorer scorer(options);
  const bool devices = fleet.hasDeviceColumn;
  std::vector<std::vector<std::pair<double, double>>> windows(fleet.deviceCount());
  const auto results =
      modelFleet(fleet, scorer, progress.enabled() ? &progress : nullptr,
                 [&](std::size_t d, const BucketSeries& series, const DeviceResult&) {
                   if (all) windows[d] = scorer.forecastAll(series);
                 });
  reportWarnings(fleet, results, displayName(in.input));
  std::size_t unforecast = 0;
  for (std::size_t d = 0; d < results.size(); ++d) {
    if (results[d].hasForecast) continue;
    if (unforecast++ < kMaxWarnings)
      warn(displayName(in.input) + ": " + deviceLabel(fleet, d) +
           std::to_string(results[d].buckets) + " buckets for a filter of " +
           std::to_string(options.filter.size()) + ": insufficient data for a forecast");
  }
  if (unforecast > kMaxWarnings)
    warn(displayName(in.input) + ": " + std::to_string(unforecast) +
         " devices in all with insufficient data for a forecast");
  std::string out;
  if (json) {
    out += "[\n";
    for (std::size_t d = 0; d < results.size(); ++d) {
      const DeviceResult& r = results[d];
      out += "  {\"device\": " + jsonString(fleet.devices[d]);
      if (all) {
        out += ", \"forecasts\": [";
        for (std::size_t i = 0; i < windows[d].size(); ++i) {
          out += (i ? ", " : "") + std::string("{\"creationDate\": ") +
                 jsonString(dateText(windows[d][i].first)) +
                 ", \"batteryLevel\": " + jsonNumber(windows[d][i].second) + "}";
        }
        out += "]}";
      } else {
        out += ", \"creationDate\": " +
               (r.hasForecast ? jsonString(dateText(r.forecastDate)) : std::string("null")) +
               ", \"batteryLevel\": " + (r.hasForecast ? jsonNumber(r.forecastLevel) : "null") +
               ", \"lastLevel\": " + jsonNumber(r.lastLevel) +
               ", \"predictionBON\": " + (r.hasForecast ? jsonNumber(r.predictionScore) : "null") +
               "}";
      }
      out += d + 1 < results.size() ? ",\n" : "\n";
    }
    out += "]\n";
  } else if (all) {
    out += devices ? "device,creationDate,batteryLevel\n" : "creationDate,batteryLevel\n";
    for (std::size_t d = 0; d < results.size(); ++d) {
      for (const auto& [date, level] : windows[d]) {
        if (devices) out += deviceCell(fleet, d) + ',';
        appendDate(out, date);
        out += ',';
        appendNumber(out, level);
        out += '\n';
      }
    }
  } else {
    out += devices ? "device," : "";
    out += "creationDate,batteryLevel,lastLevel,predictionBON\n";
    for (std::size_t d = 0; d < results.size(); ++d) {
      const DeviceResult& r = results[d];
      if (devices) out += deviceCell(fleet, d) + ',';
      if (r.hasForecast) {
        appendDate(out, r.forecastDate);
        out += ',';
        appendNumber(out, r.forecastLevel);
      } else {
        out += "NA,NA";
      }
      out += ',' + floatCell(r.lastLevel) + ',' +
             (r.hasForecast ? floatCell(r.predictionScore) : "NA") + '\n';
    }
  }
  writeOutput(in.output, out);
  return 0;
}

std::string scoreWords(std::uint64_t score) {
  return score == kInvalidScore ? "insufficient data" : std::to_string(score) + " of 101";
}

int runReport(const InputOptions& in, const ModelCli& cli, const std::string& svgPath,
              const std::string& htmlPath, std::size_t htmlDevices) {
  const ModelOptions options = modelOptions(cli, jobsOf(in));
  Progress progress(progressWanted(in));
  Fleet fleet = readFleet(in, progress);
  const Scorer scorer(options);
  const std::size_t charted = svgPath.empty() ? 0 : std::min(fleet.deviceCount(), kMaxChartPanels);
  std::vector<BucketSeries> series(charted);
  const auto results = modelFleet(fleet, scorer, progress.enabled() ? &progress : nullptr,
                                  [&](std::size_t d, const BucketSeries& s, const DeviceResult&) {
                                    if (d < charted) series[d] = s;
                                  });
  reportWarnings(fleet, results, displayName(in.input));
  std::string out;
  for (std::size_t d = 0; d < results.size(); ++d) {
    const DeviceResult& r = results[d];
    out += (fleet.devices[d].empty() ? displayName(in.input) : fleet.devices[d]) + ": " +
           std::to_string(r.events) + " events from " + dateText(r.firstDate) + " to " +
           dateText(r.lastDate) + "\n";
    out += "  buckets of " + numberText(options.period) + " s: " + std::to_string(r.buckets) +
           ", " + std::to_string(r.measuredBuckets) + " measured, " +
           std::to_string(r.buckets - r.measuredBuckets) + " carried forward\n";
    out += "  last level: " +
           (std::isnan(r.lastLevel) ? std::string("insufficient data")
                                    : fixedText(r.lastLevel, 1) + " %") +
           "\n";
    if (std::isnan(r.drainRate)) {
      out += "  drain rate: insufficient data\n";
    } else {
      out += "  drain rate: " + fixedText(r.drainRate, 2) + " %/h";
      if (!std::isnan(r.hoursToEmpty))
        out += ", about " + fixedText(r.hoursToEmpty, 1) + " h to empty at that rate";
      else if (r.drainRate >= 0)
        out += " (not draining)";
      out += "\n";
    }
    out +=
        "  drain score: " + scoreWords(r.drainScore) + "; level score: " +
        (std::isnan(r.levelScore) ? std::string("insufficient data") : fixedText(r.levelScore, 2)) +
        "; adjusted score: " + scoreWords(r.adjustedScore) + "\n";
    if (r.hasForecast) {
      out += "  next period (" + dateText(r.forecastDate) + "): " + fixedText(r.forecastLevel, 1) +
             " %, prediction score " +
             (std::isnan(r.predictionScore) ? std::string("insufficient data")
                                            : fixedText(r.predictionScore, 2)) +
             "\n";
    } else {
      out += "  next period: insufficient data\n";
    }
    const std::string flags = r.flags();
    out += "  flags: " + (flags.empty() ? std::string("none") : flags) + "\n";
  }
  if (!svgPath.empty()) {
    std::vector<ChartPanel> panels(charted);
    for (std::size_t d = 0; d < charted; ++d) {
      panels[d] = {fleet.devices[d], fleet.datesOf(d).first(results[d].measuredEvents),
                   fleet.levelsOf(d).first(results[d].measuredEvents), &series[d], &results[d]};
    }
    const std::string svg =
        renderReportSvg(panels, fleet.deviceCount(), "mirl report: " + displayName(in.input));
    writeOutput(svgPath, svg);
  }
  if (!htmlPath.empty())
    writeOutput(htmlPath,
                renderHtmlReport(htmlReportFor(
                    fleet, results, scorer, "mirl report: " + displayName(in.input), htmlDevices)));
  writeOutput(in.output, out);
  return 0;
}

int runCurves(const ModelCli& cli, const std::string& output, const std::string& svgPath) {
  const ModelOptions options = modelOptions(cli, 1);
  const Scorer scorer(options);
  const auto points = scorer.curvePoints();
  std::string out = "curve,x,value\n";
  std::vector<CurveLine> lines;
  for (const auto& point : points) {
    out += point.curve + ',' + numberText(point.x) + ',' + numberText(point.value) + '\n';
    if (lines.empty() || lines.back().name != point.curve) lines.push_back({point.curve, {}});
    lines.back().points.emplace_back(point.x, point.value);
  }
  if (!svgPath.empty()) writeOutput(svgPath, renderCurvesSvg(lines));
  if (svgPath.empty() || output != "-") writeOutput(output, out);
  return 0;
}

int runSample(const SampleOptions& options, const std::string& output) {
  writeOutput(output, generateSample(options));
  return 0;
}

int run(int argc, char** argv) {
  CLI::App app{
      "mirl: battery-level events in; bucketed series, drain rate, BON scores, "
      "forecasts and charts out"};
  app.name("mirl");
  app.set_version_flag("--version", std::string("mirl ") + MIRL_VERSION_STRING);
  app.require_subcommand(1);

  InputOptions in;
  ModelCli model;
  bool fill = false;
  bool all = false;
  bool json = false;
  std::string svg;

  CLI::App* bucket = app.add_subcommand(
      "bucket", "the bucketed series as CSV: one row per period, the first event's level");
  addInputOptions(*bucket, in);
  addModelOptions(*bucket, model, false);
  bucket->add_flag("--fill", fill,
                   "carry levels forward into empty periods; adds a 'measured' column (1/0)");

  CLI::App* score = app.add_subcommand(
      "score", "one row per device: dates, buckets, drain rate, hours to empty, BON scores, flags");
  addInputOptions(*score, in);
  addModelOptions(*score, model, true);
  score->add_flag("--json", json, "JSON instead of CSV");

  CLI::App* forecast =
      app.add_subcommand("forecast", "the next period's level per device (or every window)");
  addInputOptions(*forecast, in);
  addModelOptions(*forecast, model, true);
  forecast->add_flag("--all", all, "a forecast for every window of the filled series");
  forecast->add_flag("--json", json, "JSON instead of CSV");

  CLI::App* report = app.add_subcommand("report", "a short summary per device, and a chart");
  addInputOptions(*report, in);
  addModelOptions(*report, model, true);
  report->add_option("--svg", svg, "also draw a chart (SVG) into this file");
  std::string html;
  std::size_t htmlDevices = kDefaultHtmlDetailDevices;
  report->add_option("--html", html, "also write a fleet page (one self-contained HTML file)");
  report->add_option("--html-devices", htmlDevices, "worst devices whose history the page charts")
      ->capture_default_str();

  SampleOptions sampleOptions;
  std::string sampleOutput = "-";
  CLI::App* sample = app.add_subcommand(
      "sample", "synthetic irregular events of charge and discharge cycles, seeded");
  sample->add_option("--devices", sampleOptions.devices, "number of devices")
      ->check(CLI::Range(std::size_t{1}, std::size_t{10'000'000}))
      ->capture_default_str();
  sample->add_option("--days", sampleOptions.days, "days of history per device")
      ->check(CLI::Range(0.0, 36500.0))
      ->capture_default_str();
  sample
      ->add_option("--events", sampleOptions.eventsPerDevice,
                   "exactly this many events per device (instead of --days)")
      ->check(CLI::Range(std::size_t{0}, std::size_t{100'000'000}));
  sample->add_option("--seed", sampleOptions.seed, "random seed")->capture_default_str();
  sample->add_option("-o,--output", sampleOutput, "write here instead of stdout");
  unsigned sampleJobs = 0;
  sample->add_option("-j,--jobs", sampleJobs, "threads to use (0: all cores)")
      ->check(CLI::Range(0u, 1024u));

  std::string curvesOutput = "-";
  ModelCli curvesModel;
  CLI::App* curves = app.add_subcommand("curves", "the four shipped curves as CSV, or a chart");
  curves->add_option("-o,--output", curvesOutput, "write the CSV here instead of stdout");
  curves->add_option("--svg", svg, "draw the curves (SVG) into this file instead of CSV");
  curves->add_option("--min-decay", curvesModel.minDecay, "the drain curve's slow end")
      ->capture_default_str();
  curves->add_option("--max-decay", curvesModel.maxDecay, "the drain curve's fast end")
      ->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    std::cerr << "mirl: " << error.what() << "\n";
    std::cerr << "Run with --help for more information.\n";
    return static_cast<int>(ExitStatus::kUsage);
  }

  if (*bucket) return runBucket(in, model, fill);
  if (*score) return runScore(in, model, json);
  if (*forecast) return runForecast(in, model, all, json);
  if (*report) return runReport(in, model, svg, html, htmlDevices);
  if (*curves) return runCurves(curvesModel, curvesOutput, svg);
  if (*sample) {
    sampleOptions.jobs = sampleJobs == 0 ? allCores() : sampleJobs;
    return runSample(sampleOptions, sampleOutput);
  }
  return static_cast<int>(ExitStatus::kUsage);
}

}  // namespace
}  // namespace mirl::tool

int main(int argc, char** argv) {
  // A fixed threshold keeps glibc from raising it after the first large free, which would put
  // the parsed chunks (freed as they are joined) on the heap, where freeing keeps them resident.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  try {
    return mirl::tool::run(argc, argv);
  } catch (const mirl::tool::ToolError& error) {
    std::cerr << "mirl: " << error.what() << '\n';
    return static_cast<int>(error.status());
  } catch (const std::bad_alloc&) {
    std::cerr << "mirl: out of memory\n";
    return static_cast<int>(mirl::tool::ExitStatus::kBadInput);
  } catch (const std::exception& error) {
    std::cerr << "mirl: " << error.what() << '\n';
    return static_cast<int>(mirl::tool::ExitStatus::kBadInput);
  }
}
