#include "svg_chart.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "device_text.hpp"
#include "output.hpp"

namespace mirl::tool {
namespace {

constexpr double kWidth = 960.0;
constexpr double kPanelHeight = 250.0;
constexpr double kLeft = 56.0;
constexpr double kRight = 20.0;
constexpr double kTop = 34.0;     // room for the panel title
constexpr double kBottom = 30.0;  // room for the time axis labels
constexpr double kHeader = 44.0;  // chart title and legend

// The most grid lines an axis draws, however wide the data's range: the axis steps through the
// range, never through fixed units up to the largest value.
constexpr int kMaxTicks = 10;

// The smallest step of 1, 2, 2.5 or 5 times a power of ten (or `least`, when larger) that
// covers [low, high] in at most kMaxTicks - 1 steps. Halves keep the width finite for any two
// finite ends.
double tickStep(double low, double high, double least) {
  const double halfWidth = high / 2 - low / 2;
  const double wanted = halfWidth / ((kMaxTicks - 1) / 2.0);
  if (!(wanted > least)) return least;
  const double magnitude = std::pow(10.0, std::floor(std::log10(wanted)));
  for (const double multiple : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (magnitude * multiple >= wanted) return magnitude * multiple;
  }
  return magnitude * 10.0;
}

// `value` rounded down (`up` false) or up to a whole number of `step`s, held within the finite
// range of doubles.
double onStep(double value, double step, bool up) {
  const double steps = up ? std::ceil(value / step) : std::floor(value / step);
  const double rounded = steps * step;
  return std::isfinite(rounded) ? rounded : value;
}

std::string f1(double value) { return fixedText(value, 1); }

// A tick's label: as many decimals as the step has, so that counted ticks read -0.3, not
// -0.30000000000000004, and the tick at zero reads 0.
std::string tickLabel(double value, double step) {
  if (!(std::fabs(value) < 1e15) || !(step > 0.0)) return numberText(value);
  int decimals = 0;
  while (decimals < 15 && std::fabs(step * std::pow(10.0, decimals) -
                                    std::round(step * std::pow(10.0, decimals))) > 1e-9) {
    ++decimals;
  }
  std::string text = fixedText(value, decimals);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text == "-0" ? "0" : text;
}

// Appends each piece in turn; it also keeps GCC 12 from a false -Wrestrict alarm that chains
// of `"literal" + std::string` raise.
template <class... Pieces>
void put(std::string& out, const Pieces&... pieces) {
  (out.append(pieces), ...);
}

class Frame {
 public:
  Frame(double top, double x0, double x1, double y0, double y1)
      : top_(top), x0_(x0), x1_(x1 > x0 ? x1 : x0 + 1.0), y0_(y0), y1_(y1) {}
  double x(double value) const { return kLeft + (value - x0_) / (x1_ - x0_) * plotWidth(); }
  double y(double value) const {
    const double clamped = std::clamp(value, y0_, y1_);
    // Halves, so that the widest finite range still gives a finite fraction.
    return top_ + kTop + (1.0 - (clamped / 2 - y0_ / 2) / (y1_ / 2 - y0_ / 2)) * plotHeight();
  }
  double plotWidth() const { return kWidth - kLeft - kRight; }
  double plotHeight() const { return kPanelHeight - kTop - kBottom; }
  double top() const { return top_; }
  double x0() const { return x0_; }
  double x1() const { return x1_; }

 private:
  double top_, x0_, x1_, y0_, y1_;
};

void axes(std::string& svg, const Frame& frame, double y0, double y1, double yStep,
          const char* unit) {
  const double plotTop = frame.top() + kTop;
  svg += "<rect x=\"" + f1(kLeft) + "\" y=\"" + f1(plotTop) + "\" width=\"" +
         f1(frame.plotWidth()) + "\" height=\"" + f1(frame.plotHeight()) +
         "\" fill=\"#fbfbfd\" stroke=\"#c8c8d0\"/>\n";
  // Counted, not summed: far from zero a step may no longer move a running sum on.
  const double steps = std::floor(y1 / yStep - y0 / yStep + 1e-9);
  const int ticks = static_cast<int>(std::clamp(steps, 0.0, double{kMaxTicks})) + 1;
  for (int i = 0; i < ticks; ++i) {
    const double v = y0 + static_cast<double>(i) * yStep;
    const double y = frame.y(v);
    svg += "<line x1=\"" + f1(kLeft) + "\" y1=\"" + f1(y) + "\" x2=\"" +
           f1(kLeft + frame.plotWidth()) + "\" y2=\"" + f1(y) +
           "\" stroke=\"#e4e4ea\" stroke-width=\"1\"/>\n";
    svg += "<text x=\"" + f1(kLeft - 6) + "\" y=\"" + f1(y + 4) +
           "\" text-anchor=\"end\" class=\"tick\">" + tickLabel(v, yStep) + unit + "</text>\n";
  }
}

void timeAxis(std::string& svg, const Frame& frame) {
  const double span = frame.x1() - frame.x0();
  static constexpr double kSteps[] = {900,       1800,      3600,       2 * 3600,
                                      3 * 3600,  6 * 3600,  12 * 3600,  86400,
                                      2 * 86400, 7 * 86400, 14 * 86400, 28 * 86400};
  // Past four weeks a step, a round number of days keeps the count of lines bounded over any
  // span of dates.
  double step = 0.0;
  for (const double candidate : kSteps) {
    if (span / candidate <= 10) {
      step = candidate;
      break;
    }
  }
  if (step == 0.0) step = 86400.0 * tickStep(0.0, span / 86400.0, 28.0);
  const double first = onStep(frame.x0(), step, true);
  const double bottom = frame.top() + kTop + frame.plotHeight();
  for (int i = 0; i <= kMaxTicks + 1; ++i) {
    const double t = first + static_cast<double>(i) * step;
    if (!(t <= frame.x1())) break;
    const double x = frame.x(t);
    svg += "<line x1=\"" + f1(x) + "\" y1=\"" + f1(frame.top() + kTop) + "\" x2=\"" + f1(x) +
           "\" y2=\"" + f1(bottom) + "\" stroke=\"#eeeef2\" stroke-width=\"1\"/>\n";
    const std::string date = dateText(t);  // "2026-03-01 12:00:00 +0000"
    const std::string label = step > 28 * 86400 ? date.substr(0, 10)
                              : step >= 86400   ? date.substr(5, 5)
                                                : date.substr(5, 11);
    svg += "<text x=\"" + f1(x) + "\" y=\"" + f1(bottom + 16) +
           "\" text-anchor=\"middle\" class=\"tick\">" + label + "</text>\n";
  }
}

std::string scoreText(std::uint64_t score) {
  return score == kInvalidBONScore ? "insufficient data" : std::to_string(score);
}

// A title that would run past the panel's right edge is set smaller to fit, so that all of it
// shows, the flags at its end too (a smaller font, which every renderer honours, rather than
// textLength, which some ignore). Its width is estimated from its characters: bold 14 px DejaVu
// Sans averages about 8 px a character.
std::string fitToPanel(const std::string& title) {
  std::size_t characters = 0;
  for (const char c : title) characters += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  constexpr double kFontSize = 14.0;
  constexpr double kCharacterWidth = 8.4;
  const double width = static_cast<double>(characters) * kCharacterWidth;
  const double room = kWidth - kLeft - kRight;
  if (width <= room) return "";
  return " style=\"font-size:" + f1(std::floor(kFontSize * room / width * 10.0) / 10.0) + "px\"";
}

// Leads with what a fleet owner asks first: how fast it drains and how long it lasts.
std::string panelTitle(const ChartPanel& panel) {
  const DeviceResult& r = *panel.result;
  std::string title = panel.device.empty() ? std::string("events") : panel.device;
  title += ": ";
  title += leadWords(r);
  if (!std::isnan(r.dischargeRatePerHour)) title += "; score " + scoreText(r.drainScore);
  const std::string flags = r.flags();
  if (!flags.empty()) title += " [" + flags + "]";
  return title;
}

// The discharge sessions as bands behind the levels.
void shadeSessions(std::string& svg, const ChartPanel& panel, const Frame& frame) {
  if (panel.sessions == nullptr) return;
  const double plotTop = frame.top() + kTop;
  for (const Session& session : *panel.sessions) {
    if (session.kind != SessionKind::kDischarge) continue;
    const double from = frame.x(session.startDate);
    const double to = frame.x(session.endDate);
    put(svg, "<rect x=\"", f1(from), "\" y=\"", f1(plotTop), "\" width=\"",
        f1(std::max(to - from, 0.5)), "\" height=\"", f1(frame.plotHeight()),
        session.qualifies ? "\" fill=\"#f4c7c0\" opacity=\"0.55\"/>\n"
                          : "\" fill=\"#f4c7c0\" opacity=\"0.25\"/>\n");
  }
}

void appendPanel(std::string& svg, const ChartPanel& panel, double top) {
  const BucketSeries& s = *panel.series;
  const DeviceResult& r = *panel.result;
  double x0 = panel.eventDates.empty() ? 0.0 : panel.eventDates.front();
  double x1 = panel.eventDates.empty() ? 1.0 : panel.eventDates.back();
  if (r.hasForecast) x1 = std::max(x1, r.forecastDate);
  x1 = std::max(x1, s.dateAt(s.size()));
  // The level axis spans 0 to 100 and whatever the levels reach beyond, in steps of 25, or of
  // a wider round step when the range would need more than a few grid lines.
  double y0 = 0.0;
  double y1 = 100.0;
  for (const double level : panel.eventLevels) {
    if (std::isfinite(level)) {
      y0 = std::min(y0, level);
      y1 = std::max(y1, level);
    }
  }
  const double yStep = tickStep(y0, y1, 25.0);
  y0 = onStep(y0, yStep, false);
  y1 = onStep(y1, yStep, true);
  const Frame frame(top, x0, x1, y0, y1);
  const std::string title = panelTitle(panel);
  svg += "<g>\n<text x=\"" + f1(kLeft) + "\" y=\"" + f1(top + 22) + "\" class=\"title\"" +
         fitToPanel(title) + ">" + xmlText(title) + "</text>\n";
  axes(svg, frame, y0, y1, yStep, "%");
  shadeSessions(svg, panel, frame);
  timeAxis(svg, frame);

  // The events themselves, thinned evenly when there are very many.
  const std::size_t n = panel.eventDates.size();
  const std::size_t stride = std::max<std::size_t>(1, n / 4000);
  std::string dots;
  for (std::size_t i = 0; i < n; i += stride) {
    if (std::isnan(panel.eventLevels[i])) continue;
    put(dots, "M", f1(frame.x(panel.eventDates[i])), " ", f1(frame.y(panel.eventLevels[i])), "h0");
  }
  if (!dots.empty())
    svg +=
        "<path d=\"" + dots +
        "\" stroke=\"#8a8f99\" stroke-width=\"3.2\" stroke-linecap=\"round\" opacity=\"0.6\"/>\n";

  // The bucketed level as steps: one path for measured buckets, one for carried-forward ones.
  std::string measured;
  std::string carried;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (std::isnan(s.filled[i])) continue;
    std::string& path = std::isnan(s.measured[i]) ? carried : measured;
    put(path, "M", f1(frame.x(s.dateAt(i))), " ", f1(frame.y(s.filled[i])), "H",
        f1(frame.x(s.dateAt(i + 1))));
  }
  if (!carried.empty())
    svg += "<path d=\"" + carried +
           "\" fill=\"none\" stroke=\"#f0a04b\" stroke-width=\"2\" stroke-dasharray=\"4 3\"/>\n";
  if (!measured.empty())
    svg += "<path d=\"" + measured + "\" fill=\"none\" stroke=\"#2f6db5\" stroke-width=\"1.6\"/>\n";

  if (r.hasForecast && s.size() > 0) {
    const double lastX = frame.x(s.dateAt(s.size() - 1));
    const double lastY = frame.y(r.lastLevel);
    const double fx = frame.x(r.forecastDate);
    const double fy = frame.y(r.forecastLevel);
    svg += "<line x1=\"" + f1(lastX) + "\" y1=\"" + f1(lastY) + "\" x2=\"" + f1(fx) + "\" y2=\"" +
           f1(fy) + "\" stroke=\"#c0392b\" stroke-width=\"1.5\" stroke-dasharray=\"3 2\"/>\n";
    svg += "<circle cx=\"" + f1(fx) + "\" cy=\"" + f1(fy) +
           "\" r=\"4\" fill=\"#c0392b\"><title>forecast " + fixedText(r.forecastLevel, 1) +
           "%</title></circle>\n";
  }
  svg += "</g>\n";
}

std::string header(double height, const std::string& title) {
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + f1(kWidth) + "\" height=\"" +
         f1(height) + "\" viewBox=\"0 0 " + f1(kWidth) + " " + f1(height) + "\">\n";
  svg +=
      "<style>text{font-family:DejaVu Sans,Verdana,sans-serif;fill:#222}"
      ".title{font-size:14px;font-weight:bold}.tick{font-size:10px;fill:#555}"
      ".legend{font-size:11px}.heading{font-size:16px;font-weight:bold}</style>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + f1(kLeft) + "\" y=\"22\" class=\"heading\">" + xmlText(title) + "</text>\n";
  return svg;
}

}  // namespace

std::string renderReportSvg(std::span<const ChartPanel> panels, std::size_t totalDevices,
                            const std::string& title) {
  const std::size_t shown = std::min(panels.size(), kMaxChartPanels);
  const double note = totalDevices > shown ? 20.0 : 0.0;
  const double height = kHeader + static_cast<double>(shown) * kPanelHeight + note;
  std::string svg = header(height, title);
  // Legend.
  double x = kLeft;
  const double y = 38;
  auto legend = [&](const std::string& mark, const char* text) {
    svg += mark;
    svg += "<text x=\"" + f1(x + 26) + "\" y=\"" + f1(y + 4) + "\" class=\"legend\">" + text +
           "</text>\n";
    x += 190;
  };
  legend("<path d=\"M" + f1(x + 10) + " " + f1(y) +
             "h0\" stroke=\"#8a8f99\" stroke-width=\"3.2\" stroke-linecap=\"round\"/>\n",
         "observed event");
  legend("<line x1=\"" + f1(x) + "\" y1=\"" + f1(y) + "\" x2=\"" + f1(x + 20) + "\" y2=\"" + f1(y) +
             "\" stroke=\"#2f6db5\" stroke-width=\"2\"/>\n",
         "bucketed level (measured)");
  legend("<line x1=\"" + f1(x) + "\" y1=\"" + f1(y) + "\" x2=\"" + f1(x + 20) + "\" y2=\"" + f1(y) +
             "\" stroke=\"#f0a04b\" stroke-width=\"2\" stroke-dasharray=\"4 3\"/>\n",
         "carried forward");
  legend("<circle cx=\"" + f1(x + 10) + "\" cy=\"" + f1(y) + "\" r=\"4\" fill=\"#c0392b\"/>\n",
         "next-period forecast");
  legend("<rect x=\"" + f1(x) + "\" y=\"" + f1(y - 6) +
             "\" width=\"20\" height=\"12\" fill=\"#f4c7c0\" opacity=\"0.55\"/>\n",
         "discharge session");
  for (std::size_t i = 0; i < shown; ++i) {
    appendPanel(svg, panels[i], kHeader + static_cast<double>(i) * kPanelHeight);
  }
  if (note > 0) {
    svg += "<text x=\"" + f1(kLeft) + "\" y=\"" + f1(height - 6) + "\" class=\"legend\">" +
           "showing the first " + std::to_string(shown) + " of " + std::to_string(totalDevices) +
           " devices</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

std::string renderCurvesSvg(std::span<const CurveLine> curves) {
  const double height = kHeader + static_cast<double>(curves.size()) * kPanelHeight;
  std::string svg = header(height, "mirl: the shipped curves");
  for (std::size_t c = 0; c < curves.size(); ++c) {
    const CurveLine& curve = curves[c];
    const double top = kHeader + static_cast<double>(c) * kPanelHeight;
    double x0 = std::numeric_limits<double>::infinity();
    double x1 = -x0;
    double y0 = x0;
    double y1 = -x0;
    for (const auto& [px, py] : curve.points) {
      x0 = std::min(x0, px);
      x1 = std::max(x1, px);
      if (std::isfinite(py)) {
        y0 = std::min(y0, py);
        y1 = std::max(y1, py);
      }
    }
    if (!std::isfinite(y0)) {
      y0 = 0;
      y1 = 1;
    }
    const double span = y1 - y0 > 0 ? y1 - y0 : 1.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(span)));
    const double step = span / magnitude > 5   ? magnitude * 2
                        : span / magnitude > 2 ? magnitude
                                               : magnitude / 2;
    y0 = std::floor(y0 / step) * step;
    y1 = std::max(y0 + step, std::ceil(y1 / step) * step);
    const Frame frame(top, x0, x1, y0, y1);
    svg += "<g>\n<text x=\"" + f1(kLeft) + "\" y=\"" + f1(top + 22) + "\" class=\"title\">" +
           xmlText(curve.name) + "</text>\n";
    axes(svg, frame, y0, y1, step, "");
    std::string path;
    for (const auto& [px, py] : curve.points) {
      if (!std::isfinite(py)) continue;
      put(path, path.empty() ? "M" : "L", f1(frame.x(px)), " ", f1(frame.y(py)));
    }
    if (!path.empty())
      svg += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#2f6db5\" stroke-width=\"2\"/>\n";
    svg += "<text x=\"" + f1(kLeft + frame.plotWidth()) + "\" y=\"" + f1(top + kPanelHeight - 6) +
           "\" text-anchor=\"end\" class=\"tick\">" + numberText(x0) + " … " + numberText(x1) +
           "</text>\n</g>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace mirl::tool
