#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/core/function_ref.hpp"
#include "mirl/core/progress.hpp"
#include "mirl/export.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/core/fleet.hpp"

namespace mirl {

/// One device of a fleet could not be modelled. `what()` and `reason()` name neither the device
/// nor the host's remedy, so that each host says them its own way: `device()` is its index in
/// the fleet, `deviceReason()` the device model's own reason. Its name is "InvalidArgument".
class MIRL_EXPORT DeviceFailure : public InvalidArgument {
 public:
  DeviceFailure(std::size_t device, std::string deviceReason);
  std::size_t device() const noexcept { return device_; }
  const std::string& deviceReason() const noexcept { return reason(); }

 private:
  std::size_t device_;
};

/// Called on the modelling thread for each device once it is modelled: its index, bucketed
/// series and result, for output a host builds per device (bucket rows, every window's
/// forecast, a chart). Calls for different devices may run at the same time.
using DeviceOutput = FunctionRef<void(std::size_t, const BucketSeries&, const DeviceResult&)>;

/// What `modelFleet` is asked for: how many threads, who hears of progress, what is kept and
/// where each device's output goes, and whether it goes there in device order.
struct FleetRequest {
  unsigned jobs = 0;                 ///< threads to model on; 0: all cores
  ProgressSink* progress = nullptr;  ///< hears a "model" stage of one unit per device
  /// Receives each device's sessions, in device order, when given.
  std::vector<std::vector<Session>>* sessions = nullptr;
  /// Called per device as `DeviceOutput` says, when given: for output a host builds per device.
  DeviceOutput* each = nullptr;
  /// `each` called in device order, one device at a time, for output that streams device by
  /// device (`mirl bucket`). A device modelled before the ones ahead of it is parked with its
  /// series while its thread goes on to another device; whichever thread finishes the next
  /// device in order hands it out and every parked device after it, so no thread waits for a
  /// turn. Parked series count against the buckets in flight, except that the lowest device not
  /// yet handed out always runs (so memory is bounded by `kMaxBucketsInFlight` plus one device's
  /// buckets). After a device that fails, `each` is called for no later device.
  bool ordered = false;
  /// With `ordered`, called for each device on its modelling thread as soon as it is modelled,
  /// before it is parked (calls for different devices may overlap): work that needs no order,
  /// such as formatting the device's rows, runs there on every thread.
  DeviceOutput* early = nullptr;
};

/// Models every device of `fleet` with `model` as `request` asks; answers the results in device
/// order, each with its `fleetPercentile` among them (`mirl::kernel::fleetPercentiles` of their
/// discharge rates). Orders each device's events in place (each result's `modelled` says which
/// of them it read).
///
/// The buckets of the devices in flight are bounded together (`kMaxBucketsInFlight`): a device
/// waits until its buckets fit beside those of the devices being modelled, and one that alone
/// needs more runs by itself, so memory never grows with the thread count.
///
/// Raises `DeviceFailure` for the first device in device order that the model refuses, whatever
/// the threads did (every device is still modelled, though in order no device after it is handed
/// out). A failure thrown by `each` is raised as it is, for the first device in device order
/// that threw.
MIRL_EXPORT std::vector<DeviceResult> modelFleet(Fleet& fleet, const DeviceModel& model,
                                                 const FleetRequest& request = {});

/// The newest date among all of `fleet`'s events, passing over missing ones (NaN); NaN for a
/// fleet without a date.
MIRL_EXPORT double newestDate(const Fleet& fleet) noexcept;

/// Narrows `window` to the `seconds` up to the newest event of `fleet` (both ends included), so
/// that "the last 7 days" means the input's last 7 days, however old it is: `since` becomes
/// that start unless it is already later. Raises `mirl::InvalidArgument` for `seconds` that are
/// not positive and finite ("the window's length must be positive and finite").
MIRL_EXPORT void windowToNewest(SessionOptions& window, const Fleet& fleet, double seconds);

/// The buckets all devices being modelled at once may hold together: a few devices at the
/// largest bucket count a device may have.
inline constexpr std::size_t kMaxBucketsInFlight = 2 * DeviceModel::kMaxBuckets;

}  // namespace mirl
