#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/core/plug_state.hpp"
#include "mirl/export.hpp"

namespace mirl {

/// The battery-level events of many devices, held as columns and grouped by device: device d's
/// events are [offsets[d], offsets[d + 1]) of `dates` and `levels`. Devices are numbered in order
/// of first appearance; within a device the events keep the order they were added or read in.
/// Dates are seconds since 2001-01-01 00:00:00 UTC; a missing level is NaN.
///
/// Made by `mirl::io` from an export, by `FleetBuilder` one event at a time, or by
/// `fromGroupedColumns` from columns already grouped. `mirl::modelFleet` models it.
class MIRL_EXPORT Fleet {
 public:
  Fleet() = default;
  Fleet(Fleet&&) noexcept = default;
  Fleet& operator=(Fleet&&) noexcept = default;
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  /// Takes columns already grouped by device. `offsets` has one entry more than `devices`,
  /// starts at 0 and never decreases; `dates` and `levels` hold `offsets.back()` entries each.
  /// `named` tells whether the names came from a device column ("" names the one device of an
  /// input without one). Raises `mirl::InvalidArgument` for offsets that do not fit.
  static Fleet fromGroupedColumns(std::vector<std::string> devices,
                                  std::vector<std::size_t> offsets,
                                  std::unique_ptr<double[]> dates,
                                  std::unique_ptr<double[]> levels, bool named);

  /// As above, with each event's plug state beside its date and level (`states` holding
  /// `offsets.back()` entries, or null for a source that records none).
  static Fleet fromGroupedColumns(std::vector<std::string> devices,
                                  std::vector<std::size_t> offsets,
                                  std::unique_ptr<double[]> dates,
                                  std::unique_ptr<double[]> levels,
                                  std::unique_ptr<PlugState[]> states, bool named);

  /// Groups events given with a device code each (0 … deviceCount − 1), stably: each device's
  /// events keep their input order. Runs on up to `jobs` threads in contiguous chunks of the
  /// input, each chunk placed within every device after the chunks before it. The devices are
  /// unnamed (""). `firstEvent`, when given, receives each device's first input position (−1
  /// for a device without events). Raises `mirl::InvalidArgument` for spans of other lengths,
  /// a code outside the range ("device code 7 is outside 0..3 - 1") or a missing date (NaN).
  static Fleet fromDeviceCodes(std::span<const std::int64_t> codes, std::size_t deviceCount,
                               std::span<const double> dates, std::span<const double> levels,
                               unsigned jobs, std::vector<std::int64_t>* firstEvent = nullptr);

  std::size_t deviceCount() const noexcept { return devices_.size(); }
  std::size_t eventCount() const noexcept { return offsets_.empty() ? 0 : offsets_.back(); }
  /// Whether the device names came from a device column.
  bool named() const noexcept { return named_; }

  const std::string& deviceName(std::size_t d) const noexcept { return devices_[d]; }
  const std::vector<std::string>& deviceNames() const noexcept { return devices_; }
  std::size_t eventsOf(std::size_t d) const noexcept { return offsets_[d + 1] - offsets_[d]; }

  /// Device d's dates and levels. Writable: modelling orders them in place.
  std::span<double> datesOf(std::size_t d) const noexcept {
    return {dates_.get() + offsets_[d], eventsOf(d)};
  }
  std::span<double> levelsOf(std::size_t d) const noexcept {
    return {levels_.get() + offsets_[d], eventsOf(d)};
  }

  /// Whether the source recorded a plug state per event.
  bool hasStates() const noexcept { return states_ != nullptr; }
  /// Device d's plug states, one per event beside `datesOf(d)` as read; empty when the source
  /// recorded none. Modelling orders them in place with the dates.
  std::span<PlugState> statesOf(std::size_t d) const noexcept {
    if (!states_) return {};
    return {states_.get() + offsets_[d], eventsOf(d)};
  }
  /// Every event's plug state, device by device; empty when the source recorded none.
  std::span<PlugState> states() const noexcept {
    if (!states_) return {};
    return {states_.get(), eventCount()};
  }

  /// A device's battery capacities as its source gives them (mWh), NaN where it gives none.
  struct Capacity {
    double design = std::numeric_limits<double>::quiet_NaN();
    double fullCharge = std::numeric_limits<double>::quiet_NaN();
  };
  /// Sets the capacities, one per device (or none at all). Raises `mirl::InvalidArgument` for
  /// another count.
  void setCapacities(std::vector<Capacity> capacities);
  /// Device d's capacities; NaN both where the source gives none.
  Capacity capacityOf(std::size_t d) const noexcept {
    return d < capacities_.size() ? capacities_[d] : Capacity{};
  }
  /// Full charge over design capacity, in percent, or NaN where the source gives no capacities.
  double healthPercent(std::size_t d) const noexcept {
    const Capacity c = capacityOf(d);
    return c.design > 0.0 ? 100.0 * c.fullCharge / c.design
                          : std::numeric_limits<double>::quiet_NaN();
  }

  /// Every event's date and level, device by device.
  std::span<double> dates() const noexcept { return {dates_.get(), eventCount()}; }
  std::span<double> levels() const noexcept { return {levels_.get(), eventCount()}; }
  const std::vector<std::size_t>& offsets() const noexcept { return offsets_; }

 private:
  std::vector<std::string> devices_;
  std::vector<std::size_t> offsets_{0};
  // A column made by the caller with new[], or by the library from a large block, which goes
  // back for reuse (see `mirl::setLargeBlockReuse`).
  struct ColumnFree {
    ColumnFree() noexcept : large(false), bytes(0) {}
    ColumnFree(bool isLarge, std::size_t size) noexcept : large(isLarge), bytes(size) {}
    bool large;
    std::size_t bytes;
    void operator()(double* column) const noexcept {
      if (large) {
        freeLargeColumn(column, bytes);
      } else {
        delete[] column;
      }
    }
  };
  using Column = std::unique_ptr<double[], ColumnFree>;
  static void freeLargeColumn(double* column, std::size_t bytes) noexcept;

  Column dates_;
  Column levels_;
  std::unique_ptr<PlugState[]> states_;  // null: no state recorded, at no cost
  std::vector<Capacity> capacities_;     // empty, or one per device
  bool named_ = false;
};

/// Builds a `Fleet` one event at a time, in any order of devices: events are grouped (stably)
/// when `build` is called.
class MIRL_EXPORT FleetBuilder {
 public:
  FleetBuilder();
  ~FleetBuilder();
  /// A copy holds the same events and goes on apart from the builder it came from.
  FleetBuilder(const FleetBuilder& other);
  FleetBuilder& operator=(const FleetBuilder& other);
  FleetBuilder(FleetBuilder&&) noexcept;
  FleetBuilder& operator=(FleetBuilder&&) noexcept;

  /// Adds one event of the device named `device`.
  void append(std::string_view device, double date, double level);
  /// The fleet of every event appended so far, grouped by device in order of first appearance;
  /// the builder is left empty.
  Fleet build(bool named = true);

 private:
  std::vector<std::string> names_;
  std::vector<std::uint32_t> device_;
  std::vector<double> date_;
  std::vector<double> level_;
  std::vector<std::size_t> counts_;
  // The device names' numbers, made on the first append.
  struct Index;
  std::unique_ptr<Index> index_;
};

}  // namespace mirl
