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

// Admits devices while their buckets fit together; one device always runs. In order, it also
// hands the devices out one at a time, in device order, and admits the lowest device not yet
// handed out whatever the others hold: the devices waiting for their turn hold buckets, and the
// one they wait for must not wait on them.
class BucketBudget {
 public:
  explicit BucketBudget(bool ordered) : ordered_(ordered) {}

  void acquire(std::size_t buckets, std::size_t device) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] {
      return inFlight_ == 0 || inFlight_ + buckets <= kMaxBucketsInFlight ||
             (ordered_ && device == next_);
    });
    inFlight_ += buckets;
  }
  void release(std::size_t buckets) {
    {
      const std::lock_guard lock(mutex_);
      inFlight_ -= buckets;
    }
    freed_.notify_all();
  }
  // Waits until the devices before `device` are handed out.
  void awaitTurn(std::size_t device) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return next_ == device; });
  }
  void handedOut() {
    {
      const std::lock_guard lock(mutex_);
      ++next_;
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t inFlight_ = 0;
  std::size_t next_ = 0;
  bool ordered_;
};

std::vector<DeviceResult> modelDevices(Fleet& fleet, const DeviceModel& model, unsigned jobs,
                                       ProgressSink* progress, DeviceOutput* each, bool ordered) {
  const std::size_t count = fleet.deviceCount();
  std::vector<DeviceResult> results(count);
  // Failures are kept per device and the first in device order is raised, so which one is
  // reported never depends on the threads.
  std::vector<std::exception_ptr> failures(count);
  const double period = model.options().period;
  BucketBudget budget(ordered);
  bool stopped = false;  // in order: a device failed, so nothing after it is handed out
  if (progress != nullptr) progress->start("modelling", count);
  parallelFor(count, jobs == 0 ? allCores() : jobs, [&](std::size_t d) {
    const std::size_t buckets = bucketsNeeded(fleet.datesOf(d), period);
    budget.acquire(buckets, d);
    try {
      BucketSeries series;
      results[d] = model.model(fleet.datesOf(d), fleet.levelsOf(d), each ? &series : nullptr);
      if (ordered) budget.awaitTurn(d);
      if (each != nullptr && !stopped) (*each)(d, series, results[d]);
    } catch (const InvalidArgument& failure) {
      failures[d] = std::make_exception_ptr(DeviceFailure(d, failure.reason()));
    } catch (...) {
      failures[d] = std::current_exception();
    }
    if (ordered) {
      // A device that failed before its turn still waits for it, so that the devices after it
      // see that it failed.
      budget.awaitTurn(d);
      if (failures[d]) stopped = true;
      budget.handedOut();
    }
    budget.release(buckets);
    if (progress != nullptr) progress->add(1);
  });
  if (progress != nullptr) progress->finish();
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  if (progress != nullptr) progress->stageDone("model");
  return results;
}

}  // namespace

DeviceFailure::DeviceFailure(std::size_t device, std::string deviceReason)
    : InvalidArgument(std::move(deviceReason)), device_(device) {}

std::vector<DeviceResult> modelFleet(Fleet& fleet, const DeviceModel& model, unsigned jobs,
                                     ProgressSink* progress, DeviceOutput* each) {
  return modelDevices(fleet, model, jobs, progress, each, false);
}

std::vector<DeviceResult> modelFleetInOrder(Fleet& fleet, const DeviceModel& model, unsigned jobs,
                                            DeviceOutput& each, ProgressSink* progress) {
  return modelDevices(fleet, model, jobs, progress, &each, true);
}

}  // namespace mirl
