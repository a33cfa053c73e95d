#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "mirl/modelling/device_model.hpp"

namespace mirl::tool {

/// The most device panels one chart holds; later devices are named in a note instead.
inline constexpr std::size_t kMaxChartPanels = 12;

/// One device's panel: its events, its bucketed series and what the model said.
struct ChartPanel {
  std::string device;
  std::span<const double> eventDates;
  std::span<const double> eventLevels;
  const BucketSeries* series = nullptr;
  const DeviceResult* result = nullptr;
  const std::vector<Session>* sessions = nullptr;  ///< shaded where discharging, when given
};

/// A chart of battery level over time, one panel per device (at most `kMaxChartPanels`): the
/// discharge sessions shaded (darker where they count in the discharge rate), the observed
/// events as dots, the bucketed level as a step line (solid where a bucket was
/// measured, dashed where it was carried forward), the next-period forecast, and the discharge
/// rate, time to empty and drain score in each panel's title. `totalDevices` names how many devices there were in all.
std::string renderReportSvg(std::span<const ChartPanel> panels, std::size_t totalDevices,
                            const std::string& title);

/// One named curve for `renderCurvesSvg`.
struct CurveLine {
  std::string name;
  std::vector<std::pair<double, double>> points;
};

/// A chart of the shipped curves, one panel per curve.
std::string renderCurvesSvg(std::span<const CurveLine> curves);

}  // namespace mirl::tool
