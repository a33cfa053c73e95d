// mirl report: a short summary per device, and a chart.

#include <cmath>

#include "command.hpp"
#include "device_text.hpp"
#include "html_report.hpp"
#include "output.hpp"
#include "svg_chart.hpp"

namespace mirl::tool {
namespace {

std::string dateOrNone(double date) { return std::isnan(date) ? "none" : dateText(date); }

// A change with its sign: "+0.28", "-0.01", "+0.00".
std::string signedText(const std::string& text) {
  return text.starts_with('-') ? text : "+" + text;
}

std::string scoreWords(std::uint64_t score) {
  return score == kInvalidBONScore ? "insufficient data" : std::to_string(score) + " of 101";
}

class Report final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    addInputOptions(command, in_);
    addModelOptions(command, model_, true);
    command.add_option("--svg", svg_, "also draw a chart (SVG) into this file")
        ->check(notEmpty(" names no file"));
    command.add_option("--html", html_, "also write a fleet page (one self-contained HTML file)")
        ->check(notEmpty(" names no file"));
    command.add_option("--html-devices", htmlDevices_, "worst devices whose history the page charts")
        ->transform(countText())
        ->capture_default_str();
  }

  int run() override {
    requireDistinctOutputs({{"-o", in_.output}, {"--svg", svg_}, {"--html", html_}});
    std::size_t charted = 0;
    std::vector<BucketSeries> series;
    auto keep = [&](std::size_t d, const BucketSeries& s, const DeviceResult&) {
      if (d < charted) series[d] = s;
    };
    mirl::DeviceOutput each = keep;
    std::vector<std::vector<Session>> sessions;
    const Modelled m = readAndModel(
        in_, model_, &each,
        [&](const mirl::Fleet& fleet, const mirl::DeviceModel&) {
          charted = svg_.empty() ? 0 : std::min(fleet.deviceCount(), kMaxChartPanels);
          series.resize(charted);
        },
        svg_.empty() ? nullptr : &sessions);
    const double period = m.model->options().period;
    std::string out;
    for (std::size_t d = 0; d < m.results.size(); ++d) {
      const DeviceResult& r = m.results[d];
      const std::string& name = m.fleet.deviceName(d);
      // What a fleet owner asks first: how fast it drains, what it does now and for how long.
      out += terminalText(name.empty() ? in_.name() : name) + ": " + leadWords(r) + "\n";
      if (!std::isnan(r.dischargeRatePerHour)) {
        out += "  recent rate " + readableText(r.recentDischargeRatePerHour) +
               " %/h; fleet percentile " + fixedText(r.fleetPercentile, 0) +
               " (100: the fastest); " + std::to_string(r.dischargeSessions) +
               " discharge session" + (r.dischargeSessions == 1 ? "" : "s") + " over " +
               readableText(r.dischargeHours) + " h, " + fixedText(r.cycles, 2) + " cycles\n";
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
      out += "  " + std::to_string(r.events) + " events from " + dateOrNone(r.firstDate) +
             " to " + dateOrNone(r.lastDate) + "; buckets of " + numberText(period) +
             " s: " + std::to_string(r.buckets) + ", " + std::to_string(r.measuredBuckets) +
             " measured, " + std::to_string(r.buckets - r.measuredBuckets) +
             " carried forward\n";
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
    if (!svg_.empty()) {
      std::vector<ChartPanel> panels(charted);
      for (std::size_t d = 0; d < charted; ++d) {
        const auto events = m.results[d].modelled;
        const std::size_t count = events.last - events.first;
        panels[d] = {m.fleet.deviceName(d), m.fleet.datesOf(d).subspan(events.first, count),
                     m.fleet.levelsOf(d).subspan(events.first, count), &series[d],
                     &m.results[d], &sessions[d]};
      }
      writeOutput(svg_, renderReportSvg(panels, m.fleet.deviceCount(),
                                        "mirl report: " + in_.name()));
    }
    if (!html_.empty()) {
      writeOutput(html_, renderHtmlReport(htmlReportFor(m.fleet, m.results, *m.model,
                                                        "mirl report: " + in_.name(),
                                                        htmlDevices_)));
    }
    writeOutput(in_.output, out);
    return 0;
  }

 private:
  InputOptions in_;
  ModelCli model_;
  std::string svg_;
  std::string html_;
  std::size_t htmlDevices_ = kDefaultHtmlDetailDevices;
};

}  // namespace

std::unique_ptr<Command> makeReportCommand() { return std::make_unique<Report>(); }

}  // namespace mirl::tool
