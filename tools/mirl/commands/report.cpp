// mirl report: a short summary per device, and a chart.

#include <cmath>

#include "command.hpp"
#include "html_report.hpp"
#include "output.hpp"
#include "svg_chart.hpp"

namespace mirl::tool {
namespace {

std::string scoreWords(std::uint64_t score) {
  return score == kInvalidBONScore ? "insufficient data" : std::to_string(score) + " of 101";
}

class Report final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    addInputOptions(command, in_);
    addModelOptions(command, model_, true);
    command.add_option("--svg", svg_, "also draw a chart (SVG) into this file");
    command.add_option("--html", html_, "also write a fleet page (one self-contained HTML file)");
    command.add_option("--html-devices", htmlDevices_, "worst devices whose history the page charts")
        ->capture_default_str();
  }

  int run() override {
    std::size_t charted = 0;
    std::vector<BucketSeries> series;
    auto keep = [&](std::size_t d, const BucketSeries& s, const DeviceResult&) {
      if (d < charted) series[d] = s;
    };
    mirl::DeviceOutput each = keep;
    const Modelled m =
        readAndModel(in_, model_, &each, [&](const mirl::Fleet& fleet, const mirl::DeviceModel&) {
          charted = svg_.empty() ? 0 : std::min(fleet.deviceCount(), kMaxChartPanels);
          series.resize(charted);
        });
    const double period = m.model->options().period;
    std::string out;
    for (std::size_t d = 0; d < m.results.size(); ++d) {
      const DeviceResult& r = m.results[d];
      const std::string& name = m.fleet.deviceName(d);
      out += terminalText(name.empty() ? in_.name() : name) + ": " + std::to_string(r.events) +
             " events from " + dateText(r.firstDate) + " to " + dateText(r.lastDate) + "\n";
      out += "  buckets of " + numberText(period) + " s: " + std::to_string(r.buckets) + ", " +
             std::to_string(r.measuredBuckets) + " measured, " +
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
        panels[d] = {m.fleet.deviceName(d), m.fleet.datesOf(d).first(m.results[d].measuredEvents),
                     m.fleet.levelsOf(d).first(m.results[d].measuredEvents), &series[d],
                     &m.results[d]};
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
