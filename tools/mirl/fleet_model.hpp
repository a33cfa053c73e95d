#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "csv_reader.hpp"

namespace mirl::tool {

/// The invalid BON score: no score could be computed.
inline constexpr std::uint64_t kInvalidScore = 2147483647;

/// How every device is modelled.
struct ModelOptions {
  double period = 900.0;    ///< bucket length, seconds
  float minDecay = -1.0f;   ///< hourly rate at the slow-drain end of the scale (level points)
  float maxDecay = -20.0f;  ///< hourly rate at the fast-drain end of the scale
  bool linear = false;      ///< score along a straight line instead of the drain curve
  std::vector<double> filter{1.5, 0.0, -0.5};  ///< next-period filter, newest level first
  unsigned jobs = 1;
};

/// One device's bucketed series: bucket i starts at `from + i × period`.
struct BucketSeries {
  double from = 0.0;
  double period = 900.0;
  std::vector<double> measured;  ///< the first event's level per bucket, NaN for none
  std::vector<double> filled;    ///< `measured` with gaps carried forward
  std::size_t size() const noexcept { return measured.size(); }
  double dateAt(std::size_t i) const noexcept { return from + static_cast<double>(i) * period; }
};

/// What the pipeline says about one device.
struct DeviceResult {
  std::size_t events = 0;
  std::size_t measuredEvents = 0;  ///< events with a level, first in the ordered spans
  double firstDate = 0.0;
  double lastDate = 0.0;
  std::size_t buckets = 0;
  std::size_t measuredBuckets = 0;
  double lastLevel = std::numeric_limits<double>::quiet_NaN();  ///< last filled level
  float drainRate = std::numeric_limits<float>::quiet_NaN();    ///< level points per hour
  double hoursToEmpty = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t drainScore = kInvalidScore;                    ///< through the decay gradient
  float levelScore = std::numeric_limits<float>::quiet_NaN();  ///< direct curve of lastLevel
  std::uint64_t adjustedScore = kInvalidScore;  ///< drainScore post-adjusted by lastLevel
  bool hasForecast = false;
  double forecastDate = 0.0;
  double forecastLevel = std::numeric_limits<double>::quiet_NaN();
  float predictionScore = std::numeric_limits<float>::quiet_NaN();  ///< gap level − forecast
  // Flags and warnings.
  bool flat = false;              ///< the measured level never moves
  bool fastDrain = false;         ///< drains faster than maxDecay
  std::size_t outOfOrder = 0;     ///< events that came before an earlier one in the file
  std::size_t duplicates = 0;     ///< events sharing a creation date with the one before
  std::size_t outOfRange = 0;     ///< levels outside 0 … 100
  std::size_t missingLevels = 0;  ///< events without a level

  bool insufficient() const noexcept { return drainScore == kInvalidScore; }
  /// The flags as space-separated words ("insufficient-data", "flat", "fast-drain",
  /// "level-out-of-range"); empty when there are none.
  std::string flags() const;
};

/// The curves and the gradient, loaded once and shared by every device.
class Scorer {
 public:
  explicit Scorer(const ModelOptions& options);
  ~Scorer();
  Scorer(const Scorer&) = delete;
  Scorer& operator=(const Scorer&) = delete;

  /// Orders one device's events by creation date (stable) and models them. Events without a
  /// level are moved behind the others (`measuredEvents` tells how many have one) and take no
  /// part. `series`, when given, receives the bucketed series.
  DeviceResult model(std::span<double> dates, std::span<double> levels,
                     BucketSeries* series = nullptr) const;

  /// The forecast for every window of a filled series: (date, level) pairs.
  std::vector<std::pair<double, double>> forecastAll(const BucketSeries& series) const;

  const ModelOptions& options() const noexcept { return options_; }

  /// The four shipped curves sampled over their domains, for `mirl curves`:
  /// (curve name, domain point, value) in curve order.
  struct CurvePoint {
    std::string curve;
    double x;
    double value;
  };
  std::vector<CurvePoint> curvePoints() const;

 private:
  struct Curves;
  ModelOptions options_;
  std::unique_ptr<Curves> curves_;
};

/// Models every device of `fleet` on the scorer's `jobs` threads; results in device order.
/// Orders each device's events in place. `each`, when given, is called on the modelling thread
/// with every device's index, bucketed series and result (for output built per device). Throws
/// ToolError, naming the device, for the first device in device order whose dates would need
/// more buckets than can be meant.
std::vector<DeviceResult> modelFleet(
    Fleet& fleet, const Scorer& scorer, Progress* progress,
    const std::function<void(std::size_t, const BucketSeries&, const DeviceResult&)>& each = {});

}  // namespace mirl::tool
