/*
 * Loads one device model and runs it over a fleet, one task per device, with the const scorer
 * shared by the tasks. Library failures become `ToolError`s, so the caller gets a message and an
 * exit status. A task writes only to its own device's slots in `results` and `failures`; the
 * failures are looked at once the loop has returned.
 */
#include "fleet_model.hpp"

#include <optional>

#include "errors.hpp"
#include "mirl/core/failure.hpp"
#include "parallel.hpp"
#include "progress.hpp"
#include "timings.hpp"

namespace mirl::tool {

Scorer::Scorer(const ModelOptions& options) : options_(options) {
  try {
    model_ =
        mirl::DeviceModel::initWithOptions(static_cast<const mirl::DeviceModelOptions&>(options));
  } catch (const mirl::Failure& failure) {
    throw ToolError(ExitStatus::kBadInput,
                    std::string("cannot load the curves: ") + failure.what());
  }
}

DeviceResult Scorer::model(std::span<double> dates, std::span<double> levels,
                           BucketSeries* series) const {
  try {
    return model_->model(dates, levels, series);
  } catch (const mirl::InvalidArgument& failure) {
    throw inputError(failure.reason() + "; check the dates or use a larger --period");
  }
}

// `each`, when set, runs inside the device's task, so calls for different devices may overlap and
// come in no fixed order. A `ToolError` it throws counts as that device's failure, and other
// devices may already have been passed to it by then.
std::vector<DeviceResult> modelFleet(
    Fleet& fleet, const Scorer& scorer, Progress* progress,
    const std::function<void(std::size_t, const BucketSeries&, const DeviceResult&)>& each) {
  const std::size_t count = fleet.deviceCount();
  std::vector<DeviceResult> results(count);
  // Failures are kept per device and the first in device order is raised, so which one is
  // reported never depends on the threads.
  std::vector<std::optional<ToolError>> failures(count);
  if (progress != nullptr) progress->start("modelling", count);
  parallelFor(count, scorer.options().jobs, [&](std::size_t d) {
    try {
      BucketSeries series;
      // The bucketed series is asked for only when `each` will read it, and it dies with the task.
      results[d] = scorer.model(fleet.datesOf(d), fleet.levelsOf(d), each ? &series : nullptr);
      if (each) each(d, series, results[d]);
    } catch (const ToolError& error) {
      const std::string& name = fleet.devices[d];
      failures[d].emplace(
          error.status(),
          name.empty() ? error.what() : "device " + quotedForMessage(name) + ": " + error.what());
    }
    if (progress != nullptr) progress->add(1);
  });
  if (progress != nullptr) progress->finish();
  for (auto& failure : failures) {
    if (failure) throw *failure;
  }
  Timings::instance().mark("model");
  return results;
}

}  // namespace mirl::tool
