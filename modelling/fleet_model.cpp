#include "mirl/modelling/fleet_model.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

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

// Devices handed out together out of order: enough for a few thousand events, at most 256.
std::size_t devicesPerRun(const Fleet& fleet) {
  constexpr std::size_t kRunEvents = 4096;
  constexpr std::size_t kMostDevices = 256;
  const std::size_t devices = std::max<std::size_t>(1, fleet.deviceCount());
  const std::size_t perDevice = std::max<std::size_t>(1, fleet.eventCount() / devices);
  return std::clamp<std::size_t>(kRunEvents / perDevice, 1, kMostDevices);
}

// Admits devices while their buckets fit together; one device always runs. In order, it also
// admits the lowest device not yet handed out whatever the others hold, since the devices
// parked for their turn hold buckets and the one they wait for must not wait on them.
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

  // A device modelled out of turn, kept with its buckets until the devices before it are out.
  struct Parked {
    BucketSeries series;
    std::size_t buckets = 0;
  };
  // Parks `device` unless it is the next to hand out; answers whether it was parked. A device
  // not parked makes its thread the one that hands out: no other thread is then handing out.
  bool parkUnlessNext(std::size_t device, Parked& parked) {
    const std::lock_guard lock(mutex_);
    if (device == next_) return false;
    parked_.emplace(device, std::move(parked));
    return true;
  }
  // The device handed out is done: answers the next one when it is parked (taken out, its
  // thread now this one), or nothing.
  std::optional<std::pair<std::size_t, Parked>> advance() {
    std::optional<std::pair<std::size_t, Parked>> next;
    {
      const std::lock_guard lock(mutex_);
      ++next_;
      const auto found = parked_.find(next_);
      if (found != parked_.end()) {
        next.emplace(found->first, std::move(found->second));
        parked_.erase(found);
      }
    }
    freed_.notify_all();
    return next;
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t inFlight_ = 0;
  std::size_t next_ = 0;
  std::map<std::size_t, Parked> parked_;
  bool ordered_;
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

std::vector<DeviceResult> modelDevices(Fleet& fleet, const DeviceModel& model,
                                       const FleetRequest& request) {
  const unsigned jobs = request.jobs;
  ProgressSink* const progress = request.progress;
  DeviceOutput* const each = request.each;
  const bool ordered = request.ordered;
  DeviceOutput* const early = ordered ? request.early : nullptr;
  std::vector<std::vector<Session>>* const sessions = request.sessions;
  const std::size_t count = fleet.deviceCount();
  std::vector<DeviceResult> results(count);
  if (sessions != nullptr) sessions->assign(count, {});
  // Failures are kept per device and the first in device order is raised, so which one is
  // reported never depends on the threads.
  std::vector<std::exception_ptr> failures(count);
  const double period = model.options().period;
  BucketBudget budget(ordered);
  WorkspacePool pool;
  // In order: set once a device failed, so that nothing after it is handed out. Only the one
  // thread handing out reads or writes it, and the budget's lock orders those threads.
  bool stopped = false;
  auto handOut = [&](std::size_t d, const BucketSeries& series) {
    if (failures[d]) stopped = true;
    if (stopped || each == nullptr) return;
    try {
      (*each)(d, series, results[d]);
    } catch (...) {
      failures[d] = std::current_exception();
      stopped = true;
    }
  };
  if (progress != nullptr) progress->start("modelling", count);
  // Out of order, devices are handed out in runs of neighbours, and a run takes its workspace
  // and its buckets once, for the most any of its devices needs (a thread models one device at a
  // time): a fleet of many small devices then takes no lock per device, which more threads
  // would queue on. In order, a run is one device, since each is parked on its own.
  const std::size_t run = ordered ? 1 : devicesPerRun(fleet);
  const std::size_t runs = (count + run - 1) / run;
  parallelFor(runs, jobs == 0 ? allCores() : jobs, [&](std::size_t r) {
    const std::size_t first = r * run;
    const std::size_t last = std::min(count, first + run);
    std::size_t buckets = 0;
    for (std::size_t d = first; d < last; ++d)
      buckets = std::max(buckets, bucketsNeeded(fleet.datesOf(d), period));
    budget.acquire(buckets, first);
    std::unique_ptr<WorkspacePool::Slot> slot;
    bool reuse = buckets <= kReusedEntries;
    BucketBudget::Parked done;
    for (std::size_t d = first; d < last; ++d) {
      try {
        if (!slot) slot = pool.take();
        results[d] = model.model(fleet.datesOf(d), fleet.levelsOf(d), fleet.statesOf(d),
                                 slot->workspace,
                                 each ? &done.series : nullptr,
                                 sessions != nullptr ? &(*sessions)[d] : nullptr);
        if (early != nullptr) (*early)(d, done.series, results[d]);
        if (!ordered && each != nullptr) (*each)(d, done.series, results[d]);
      } catch (const InvalidArgument& failure) {
        failures[d] = std::make_exception_ptr(DeviceFailure(d, failure.reason()));
      } catch (...) {
        failures[d] = std::current_exception();
      }
      reuse = reuse && fleet.datesOf(d).size() <= kReusedEntries;
    }
    if (slot && reuse) pool.give(std::move(slot));
    if (progress != nullptr) progress->add(last - first);
    if (!ordered) {
      budget.release(buckets);
      return;
    }
    // A device finished out of turn is parked and its thread goes on to the next device; the
    // thread that finishes the next one to hand out hands it out, and every parked one after it.
    done.buckets = buckets;
    if (budget.parkUnlessNext(first, done)) return;
    std::size_t device = first;
    for (;;) {
      handOut(device, done.series);
      budget.release(done.buckets);
      auto next = budget.advance();
      if (!next) return;
      device = next->first;
      done = std::move(next->second);
    }
  });
  if (progress != nullptr) progress->finish();
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  std::vector<double> rates(count);
  for (std::size_t d = 0; d < count; ++d) rates[d] = results[d].dischargeRatePerHour;
  const std::vector<double> percentiles = kernel::fleetPercentiles(rates);
  for (std::size_t d = 0; d < count; ++d) {
    results[d].fleetPercentile = percentiles[d];
    results[d].healthPercent = fleet.healthPercent(d);
  }
  if (progress != nullptr) progress->stageDone("model");
  return results;
}

}  // namespace

DeviceFailure::DeviceFailure(std::size_t device, std::string deviceReason)
    : InvalidArgument(std::move(deviceReason)), device_(device) {}

std::vector<DeviceResult> modelFleet(Fleet& fleet, const DeviceModel& model,
                                     const FleetRequest& request) {
  return modelDevices(fleet, model, request);
}

double newestDate(const Fleet& fleet) noexcept {
  double newest = std::numeric_limits<double>::quiet_NaN();
  for (const double date : fleet.dates()) {
    if (date > newest || (std::isnan(newest) && !std::isnan(date))) newest = date;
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
