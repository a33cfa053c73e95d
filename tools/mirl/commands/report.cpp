// mirl report: a short summary per device, and a chart.

#include <cmath>

#include "command.hpp"
#include "command_line.hpp"
#include "device_text.hpp"
#include "html_report.hpp"
#include "output.hpp"
#include "svg_chart.hpp"

namespace mirl::tool {
namespace {

// Writes a text summary per device and, on request, an SVG chart and an HTML report, from a single
// modelling pass. The text and the HTML need the results that pass returns; the chart also needs
// series and sessions, which are kept only when --svg is given. Small helpers here turn missing
// values, held as NaN or a sentinel score, into words.
std::string dateOrNone(double date) { return std::isnan(date) ? "none" : dateText(date); }

// A change with its sign: "+0.28", "-0.01", "+0.00".
std::string signedText(const std::string& text) {
  return text.starts_with('-') ? text : "+" + text;
}

// The sentinel has to be caught before the number is printed, or it would read as a real score.
std::string scoreWords(std::uint64_t score) {
  return score == kInvalidBONScore ? "insufficient data" : std::to_string(score) + " of 101";
}

class Report final : public Command {
 public:
  explicit Report(CLI::App& command) { addReportOptions(command, options_); }

  int run() override {
    requireDistinctOutputs(
        {{"-o", options_.in.output}, {"--svg", options_.svg}, {"--html", options_.html}});
    // Number of leading devices whose series are kept for the chart. It stays 0 until the start
    // callback sets it, and for the whole run without --svg.
    std::size_t charted = 0;
    std::vector<BucketSeries> series;
    auto keep = [&](std::size_t d, const BucketSeries& s, const DeviceResult&) {
      // Takes a copy, because the panels read the series after modelling has ended. Devices past
      // the chart's limit are skipped, which bounds the memory held for a large fleet.
      if (d < charted) series[d] = s;
    };
    mirl::DeviceOutput each = keep;
    std::vector<std::vector<Session>> sessions;
    const Modelled m = readAndModel(
        options_.in, options_.model, &each,
        [&](const mirl::Fleet& fleet, const mirl::DeviceModel&) {
          // Sized once, before any device is handed to keep, so that series[d] exists for each d
          // below charted.
          charted = options_.svg.empty() ? 0 : std::min(fleet.deviceCount(), kMaxChartPanels);
          series.resize(charted);
        },
        options_.svg.empty() ? nullptr : &sessions);
    const double period = m.model->options().period;
    std::string out;
    for (std::size_t d = 0; d < m.results.size(); ++d) {
      const DeviceResult& r = m.results[d];
      // Empty for an input without device names; the heading then uses the input's own name.
      const std::string& name = m.fleet.deviceName(d);
      // What a fleet owner asks first: how fast it drains, what it does now and for how long.
      out += terminalText(name.empty() ? options_.in.name() : name) + ": " + leadWords(r) + "\n";
      // Without a discharge rate the rate, wear and charge lines are all left out; the lines after
      // this block are written for every device.
      if (!std::isnan(r.dischargeRatePerHour)) {
        out += "  recent rate " + readableText(r.recentDischargeRatePerHour) +
               " %/h; fleet percentile " + fixedText(r.fleetPercentile, 0) +
               " (100: the fastest); " + std::to_string(r.dischargeSessions) +
               " discharge session" + (r.dischargeSessions == 1 ? "" : "s") + " over " +
               readableText(r.dischargeHours) + " h, " + fixedText(r.cycles, 2) + " cycles\n";
        // Wear and charge rate are tested separately, as either can be missing although the
        // discharge rate is known.
        out += "  wear: " +
               (std::isnan(r.wearPer30Days)
                    ? std::string("insufficient data")
                    : signedText(readableText(r.wearPer30Days)) + " %/h per 30 days") +
               "; charges " +
               (std::isnan(r.chargeRatePerHour) ? std::string("at an unknown rate")
                                                : readableText(r.chargeRatePerHour) + " %/h") +
               "\n";
      }
      out += "  last level: " +
             (std::isnan(r.lastLevel) ? std::string("insufficient data")
                                      : fixedText(r.lastLevel, 1) + " %") +
             "\n";
      // Carried-forward buckets are the remainder: 10 buckets with 7 measured give 3. The
      // subtraction relies on measuredBuckets not exceeding buckets.
      out += "  " + std::to_string(r.events) + " events from " + dateOrNone(r.firstDate) + " to " +
             dateOrNone(r.lastDate) + "; buckets of " + numberText(period) +
             " s: " + std::to_string(r.buckets) + ", " + std::to_string(r.measuredBuckets) +
             " measured, " + std::to_string(r.buckets - r.measuredBuckets) + " carried forward\n";
      out += "  drain score: " + scoreWords(r.drainScore) + "; level score: " +
             (std::isnan(r.levelScore) ? std::string("insufficient data")
                                       : fixedText(r.levelScore, 2)) +
             "; adjusted score: " + scoreWords(r.adjustedScore) + "\n";
      if (r.hasForecast) {
        out += "  next period (" + dateText(r.forecastDate) +
               "): " + fixedText(r.forecastLevel, 1) + " %, prediction score " +
               (std::isnan(r.predictionScore) ? std::string("insufficient data")
                                              : fixedText(r.predictionScore, 2)) +
               "\n";
      } else {
        out += "  next period: insufficient data\n";
      }
      const std::string flags = r.flags();
      out += "  flags: " + (flags.empty() ? std::string("none") : flags) + "\n";
    }
    if (!options_.svg.empty()) {
      std::vector<ChartPanel> panels(charted);
      for (std::size_t d = 0; d < charted; ++d) {
        // The range of events the model used, with last exclusive: first 10 and last 25 give 15
        // events. Dates and levels are cut by the same range so that they stay paired by index.
        const auto events = m.results[d].modelled;
        const std::size_t count = events.last - events.first;
        // The panel holds pointers into series, m.results and sessions, so none of these may be
        // resized or destroyed before the chart is rendered.
        panels[d] = {m.fleet.deviceName(d),
                     m.fleet.datesOf(d).subspan(events.first, count),
                     m.fleet.levelsOf(d).subspan(events.first, count),
                     &series[d],
                     &m.results[d],
                     &sessions[d]};
      }
      writeOutput(options_.svg, renderReportSvg(panels, m.fleet.deviceCount(),
                                                "mirl report: " + options_.in.name()));
    }
    // Built from the full fleet and results rather than the charted devices, so it works without
    // --svg; htmlDevices is passed on as its own limit.
    if (!options_.html.empty()) {
      writeOutput(options_.html, renderHtmlReport(htmlReportFor(
                                     m.fleet, m.results, *m.model,
                                     "mirl report: " + options_.in.name(), options_.htmlDevices)));
    }
    writeOutput(options_.in.output, out);
    return 0;
  }

 private:
  ReportOptions options_;
};

}  // namespace

std::unique_ptr<Command> makeReportCommand(CLI::App& command) {
  return std::make_unique<Report>(command);
}

}  // namespace mirl::tool
