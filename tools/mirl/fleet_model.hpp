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
#include "mirl/modelling/device_model.hpp"

namespace mirl::tool {

/// The invalid BON score: no score could be computed.
inline constexpr std::uint64_t kInvalidScore = mirl::kInvalidBONScore;

using BucketSeries = mirl::BucketSeries;
using DeviceResult = mirl::DeviceResult;

/// How every device is modelled, and on how many threads.
struct ModelOptions : mirl::DeviceModelOptions {
  unsigned jobs = 1;
};

/// The library's device model, with its failures turned into the tool's messages.
class Scorer {
 public:
  /// Throws ToolError (status 1) when the curves cannot be loaded.
  explicit Scorer(const ModelOptions& options);

  /// `mirl::DeviceModel::model`; throws ToolError (status 1) for dates that would need more
  /// buckets than can be meant.
  DeviceResult model(std::span<double> dates, std::span<double> levels,
                     BucketSeries* series = nullptr) const;
  std::vector<std::pair<double, double>> forecastAll(const BucketSeries& series) const {
    return model_->forecastAll(series);
  }
  std::vector<mirl::DeviceModel::CurvePoint> curvePoints() const { return model_->curvePoints(); }
  const ModelOptions& options() const noexcept { return options_; }

 private:
  ModelOptions options_;
  std::shared_ptr<mirl::DeviceModel> model_;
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
