#pragma once

#include <span>
#include <string>
#include <string_view>

#include "mirl/export.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/modelling/result_schema.hpp"

namespace mirl {

/// The text formats a Prometheus server (or node_exporter's textfile collector) reads.
enum class ExpositionFormat {
  kPrometheus,   ///< the text exposition format 0.0.4
  kOpenMetrics,  ///< OpenMetrics 1.0 text: `# UNIT` for the families in seconds, `# EOF` at the end
};

/// One column of the score table as the exposition reads it: its schema entry and one value per
/// device, as the schema's accessor reads it (a date in seconds since 2001-01-01 00:00:00 UTC,
/// the flags as their mask, a score as its number); NaN where no figure exists.
struct ExpositionColumn {
  ColumnInfo column;
  std::span<const double> values;
};

/// The metric family a score column becomes, "" for one the exposition leaves out. Numeric
/// columns become gauges named `mirl_` and the name in snake case ("dischargeRatePerHour":
/// `mirl_discharge_rate_per_hour`, "drainBON": `mirl_drain_bon`); a date column `<x>Date`
/// becomes `mirl_<x>_event_timestamp_seconds` (Unix seconds); an hours column `hours<X>`
/// becomes `mirl_time_<x>_seconds`, in seconds, the format's base unit ("hoursToEmpty":
/// `mirl_time_to_empty_seconds`); a number stays within its word ("wearPer30Days":
/// `mirl_wear_per30days`), since the format's linters read a word `days` as a unit; the flags
/// become `mirl_flag`. Device and text columns are left out.
MIRL_EXPORT std::string metricFamilyName(std::string_view columnName, ResultCell cell);

/// Appends `text` as a label value's content (without the quotes): backslash, quote and line
/// feed escaped as both formats ask, and each byte that is no well-formed UTF-8 as U+FFFD, so
/// that whatever a device is called the exposition stays parseable.
MIRL_EXPORT void appendLabelValue(std::string& out, std::string_view text);

/// Appends the exposition of a table of devices: for each column of `columns` in order that
/// `metricFamilyName` names, its HELP line (the schema's meaning), its TYPE line (gauge) and one
/// sample per device that has a figure (a missing value is left out, never NaN); the flags as
/// `mirl_flag{device,flag}` 0 or 1 for every word of `kDeviceFlagNames`. Columns the CSV leaves
/// out are left out here too. Each column holds `devices.size()` values. `# EOF` ends
/// OpenMetrics.
MIRL_EXPORT void appendExposition(std::string& out, ExpositionFormat format,
                                  std::span<const std::string_view> devices,
                                  std::span<const ExpositionColumn> columns);

/// The exposition of `mirl score`'s rows: `results[d]` is the device `devices[d]`'s.
MIRL_EXPORT std::string scoreExposition(ExpositionFormat format,
                                        std::span<const DeviceResult> results,
                                        std::span<const std::string_view> devices);

}  // namespace mirl
