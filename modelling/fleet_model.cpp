#include "mirl/modelling/fleet_model.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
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

// Scratch memory for the devices in flight: a thread takes one for each device and gives it
// back, so no device allocates what an earlier one on any thread already had. Only the memory of
// ordinary devices is kept: the few large ones free theirs, so that what the pool holds never
// grows past the bucket budget with the thread count.
constexpr std::size_t kReusedEntries = std::size_t{1} << 20;

class WorkspacePool {
 public:
  struct Slot {
    DeviceModelWorkspace workspace;
    BucketSeries series;
  };
  std::unique_ptr<Slot> take() {
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<Slot> slot = std::move(free_.back());
        free_.pop_back();
        return slot;
      }
    }
    return std::make_unique<Slot>();
  }
  void give(std::unique_ptr<Slot> slot) {
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(slot));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> free_;
};

}  // namespace

DeviceFailure::DeviceFailure(std::size_t device, std::string deviceReason)
    : InvalidArgument(std::move(deviceReason)), device_(device) {}

std::vector<DeviceResult> modelFleet(Fleet& fleet, const DeviceModel& model, unsigned jobs,
                                     ProgressSink* progress, DeviceOutput* each) {
  const std::size_t count = fleet.deviceCount();
  std::vector<DeviceResult> results(count);
  // Failures are kept per device and the first in device order is raised, so which one is
  // reported never depends on the threads.
  std::vector<std::exception_ptr> failures(count);
  const double period = model.options().period;
  BucketBudget budget;
  WorkspacePool pool;
  if (progress != nullptr) progress->start("modelling", count);
  parallelFor(count, jobs == 0 ? allCores() : jobs, [&](std::size_t d) {
    const std::size_t buckets = bucketsNeeded(fleet.datesOf(d), period);
    budget.acquire(buckets);
    std::unique_ptr<WorkspacePool::Slot> slot;
    try {
      slot = pool.take();
      BucketSeries* series = each != nullptr ? &slot->series : nullptr;
      results[d] = model.model(fleet.datesOf(d), fleet.levelsOf(d), slot->workspace, series);
      if (each != nullptr) (*each)(d, *series, results[d]);
    } catch (const InvalidArgument& failure) {
      failures[d] = std::make_exception_ptr(DeviceFailure(d, failure.reason()));
    } catch (...) {
      failures[d] = std::current_exception();
    }
    if (slot && buckets <= kReusedEntries && fleet.datesOf(d).size() <= kReusedEntries) {
      pool.give(std::move(slot));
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

}  // namespace mirl
