#include "mirl/modelling/fleet_model.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>

#include "mirl/core/parallel.hpp"

namespace mirl {
namespace {

// The buckets a device will need, from its dates alone (before it is ordered): enough to wait
// on, never more than the model takes.
std::size_t bucketsNeeded(std::span<const double> dates, double period) {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  for (const double date : dates) {
    low = std::min(low, date);
    high = std::max(high, date);
  }
  if (!(high >= low)) return 1;
  const double buckets = (high - low) / period + 1.0;
  return buckets >= static_cast<double>(kMaxBucketsInFlight)
             ? kMaxBucketsInFlight
             : static_cast<std::size_t>(buckets);
}

// Admits devices while their buckets fit together; one device always runs.
class BucketBudget {
 public:
  void acquire(std::size_t buckets) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return inFlight_ == 0 || inFlight_ + buckets <= kMaxBucketsInFlight; });
    inFlight_ += buckets;
  }
  void release(std::size_t buckets) {
    {
      const std::lock_guard lock(mutex_);
      inFlight_ -= buckets;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t inFlight_ = 0;
};

}  // namespace

DeviceFailure::DeviceFailure(std::size_t device, std::string deviceReason)
    : InvalidArgument(std::move(deviceReason)), device_(device) {}

std::vector<DeviceResult> modelFleet(Fleet& fleet, const DeviceModel& model, unsigned jobs,
                                     ProgressSink* progress, DeviceOutput* each,
                                     std::vector<std::vector<Session>>* sessions) {
  const std::size_t count = fleet.deviceCount();
  std::vector<DeviceResult> results(count);
  if (sessions != nullptr) sessions->assign(count, {});
  // Failures are kept per device and the first in device order is raised, so which one is
  // reported never depends on the threads.
  std::vector<std::exception_ptr> failures(count);
  const double period = model.options().period;
  BucketBudget budget;
  if (progress != nullptr) progress->start("modelling", count);
  parallelFor(count, jobs == 0 ? allCores() : jobs, [&](std::size_t d) {
    const std::size_t buckets = bucketsNeeded(fleet.datesOf(d), period);
    budget.acquire(buckets);
    try {
      BucketSeries series;
      results[d] = model.model(fleet.datesOf(d), fleet.levelsOf(d), each ? &series : nullptr,
                               sessions != nullptr ? &(*sessions)[d] : nullptr);
      if (each != nullptr) (*each)(d, series, results[d]);
    } catch (const InvalidArgument& failure) {
      failures[d] = std::make_exception_ptr(DeviceFailure(d, failure.reason()));
    } catch (...) {
      failures[d] = std::current_exception();
    }
    budget.release(buckets);
    if (progress != nullptr) progress->add(1);
  });
  if (progress != nullptr) progress->finish();
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  std::vector<double> rates(count);
  for (std::size_t d = 0; d < count; ++d) rates[d] = results[d].dischargeRatePerHour;
  const std::vector<double> percentiles = kernel::fleetPercentiles(rates);
  for (std::size_t d = 0; d < count; ++d) results[d].fleetPercentile = percentiles[d];
  if (progress != nullptr) progress->stageDone("model");
  return results;
}

double newestDate(const Fleet& fleet) noexcept {
  double newest = std::numeric_limits<double>::quiet_NaN();
  for (const double date : fleet.dates()) {
    if (!(date <= newest)) newest = date;
  }
  return newest;
}

void windowToNewest(SessionOptions& window, const Fleet& fleet, double seconds) {
  if (!(seconds > 0.0) || !std::isfinite(seconds))
    throw InvalidArgument("the window's length must be positive and finite");
  const double newest = newestDate(fleet);
  if (std::isnan(newest)) return;
  window.since = std::max(window.since, newest - seconds);
}

}  // namespace mirl
