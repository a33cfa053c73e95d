#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "mirl/export.hpp"

namespace mirl {

/// Every option of the device model and the reader, one id each. The id is the row of
/// `kOptionTable` that describes the option; `mirl::OptionFailure::option()` answers one.
enum class OptionId : std::uint8_t {
  kPeriod,
  kAlign,
  kFilter,
  kMinDecay,
  kMaxDecay,
  kLinear,
  kHysteresis,
  kMinSessionHours,
  kMinSessionDrop,
  kOfflineGapHours,
  kRecentHours,
  kWearThreshold,
  kWearMinSessions,
  kWearMinDays,
  kDeepSessionDrop,
  kDeepSessionMinHours,
  kReboundPoints,
  kWearClarity,
  kSince,
  kUntil,
  kDateColumn,
  kLevelColumn,
  kDeviceColumn,
  kEpoch,
  kDelimiter,
  kNoHeader,
  kColumns,
  kNaValues,
  kStateColumn,
  kStateMap,
  kPreset,
  kUtcOffset,
  kKeepGoing,
  kJobs,
};

/// What an option's value is, which also says how a host reads it from text.
enum class OptionKind : std::uint8_t {
  kNumber,   ///< a decimal number (no hex, no digit separators, not empty)
  kCount,    ///< a whole number of 0 or more, written in decimal digits only
  kFlag,     ///< on or off; its default is 1 or 0
  kNumbers,  ///< decimal numbers separated by commas
  kDate,     ///< a date as the reader takes it
  kText,     ///< any text (a column name); may be absent
  kWord,     ///< one of a few words
};

/// Whose names a message uses for the options it mentions.
enum class OptionHost : std::uint8_t {
  kLibrary,  ///< the C++ field, as `DeviceModelOptions` spells it
  kTool,     ///< the tool's flag (the field for an option the tool lacks)
  kPython,   ///< the Python keyword (the field for an option Python lacks)
};

/// One option: what it is called in each host, its default, what it takes and what it does.
/// Everything a host says of an option comes from its row.
struct OptionSpec {
  OptionId id;
  OptionKind kind;
  std::string_view field;    ///< the C++ field of the options struct (dotted below it)
  std::string_view flag;     ///< the tool's flag; empty when the tool has none
  std::string_view keyword;  ///< the Python keyword; empty when Python has none
  /// The default of a number, count or flag (flags: 1 on, 0 off); NaN for the others.
  double number;
  std::span<const double> numbers;  ///< the default of a list of numbers
  std::string_view text;  ///< the default of a text or word option; empty: none
  std::string_view check;  ///< what the option takes, in a few words
  std::string_view help;   ///< one line of what it does, as the tool's --help says it
};

/// The default next-period filter (newest level first).
inline constexpr double kDefaultFilter[] = {1.5, 0.0, -0.5};

namespace detail {
inline constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
}  // namespace detail

/// Every option, in `OptionId` order. Adding an option is one row here and its id above; its
/// field in the options struct takes the default from the row (`optionDefault`, or the row's
/// `text`), and its check raises `OptionFailure` naming it through `optionName`. The tool adds
/// its flag with `addTableOption`, Python's keywords default to `mirl._options.DEFAULTS`, and
/// docs/options.md is written from the rows (its test says where the new page lies).
inline constexpr OptionSpec kOptionTable[] = {
    {OptionId::kPeriod, OptionKind::kNumber, "period", "--period", "period", 900.0, {}, "",
     "seconds, positive and finite", "bucket length in seconds (positive, finite)"},
    {OptionId::kAlign, OptionKind::kFlag, "align", "--align", "align", 0.0, {}, "",
     "with a whole number of seconds as the period",
     "start buckets on period boundaries counted from 1970-01-01 UTC (quarter hours for 900 s), "
     "so that devices share bucket dates"},
    {OptionId::kFilter, OptionKind::kNumbers, "filter", "--filter", "filter", detail::kNoNumber,
     kDefaultFilter, "", "one finite number or more",
     "next-period filter c0,c1,... (c0 weighs the newest level)"},
    {OptionId::kMinDecay, OptionKind::kNumber, "minDecay", "--min-decay", "min_decay", -1.0, {},
     "", "a finite hourly rate above max-decay",
     "hourly rate (level points) at the slow-drain end of the scale"},
    {OptionId::kMaxDecay, OptionKind::kNumber, "maxDecay", "--max-decay", "max_decay", -20.0, {},
     "", "a finite hourly rate below min-decay",
     "hourly rate at the fast-drain end of the scale"},
    {OptionId::kLinear, OptionKind::kFlag, "linear", "--linear", "linear", 0.0, {}, "", "",
     "score on the linear scale, not the drain curve"},
    {OptionId::kHysteresis, OptionKind::kNumber, "sessions.hysteresis", "", "hysteresis", 2.0, {},
     "", "level points, positive and finite",
     "level points the level must move against its running extreme before a reversal counts"},
    {OptionId::kMinSessionHours, OptionKind::kNumber, "sessions.minSessionHours", "",
     "min_session_hours", 1.0, {}, "", "hours, 0 or more and finite",
     "shorter discharge sessions are left out of the figures"},
    {OptionId::kMinSessionDrop, OptionKind::kNumber, "sessions.minSessionDrop", "",
     "min_session_drop", 2.0, {}, "", "level points, 0 or more and finite",
     "discharge sessions that lose fewer level points are left out of the figures"},
    {OptionId::kOfflineGapHours, OptionKind::kNumber, "sessions.offlineGapHours", "", "", 1.0, {},
     "", "hours, 0 or more and finite",
     "a rise across a longer silence is a charge made offline, left out of the charge rate"},
    {OptionId::kRecentHours, OptionKind::kNumber, "sessions.recentHours", "", "recent_hours",
     24.0, {}, "", "hours, positive and finite",
     "the newest discharging hours that the recent rate covers"},
    {OptionId::kWearThreshold, OptionKind::kNumber, "sessions.wearThreshold", "",
     "wear_threshold", 0.15, {}, "", "a fraction, 0 or more and finite",
     "worsening: the discharge rate rises by at least this fraction of itself per 30 days"},
    {OptionId::kWearMinSessions, OptionKind::kCount, "sessions.wearMinSessions", "", "", 8.0, {},
     "", "a count", "worsening needs at least this many qualifying discharge sessions"},
    {OptionId::kWearMinDays, OptionKind::kNumber, "sessions.wearMinDays", "", "", 7.0, {}, "",
     "days, 0 or more and finite",
     "worsening needs discharge sessions whose mid-times span at least this many days"},
    {OptionId::kDeepSessionDrop, OptionKind::kNumber, "sessions.deepSessionDrop", "", "", 10.0,
     {}, "", "level points, 0 or more and finite",
     "a discharge that loses at least this many level points counts however short it is"},
    {OptionId::kDeepSessionMinHours, OptionKind::kNumber, "sessions.deepSessionMinHours", "", "",
     0.1, {}, "", "hours, 0 or more and finite",
     "a deep discharge counts once its ends lie at least this many hours apart"},
    {OptionId::kReboundPoints, OptionKind::kNumber, "sessions.reboundPoints", "", "", 3.0, {},
     "", "level points, 0 or more and finite",
     "a rise of at most this many points that the discharge then falls through is a gauge "
     "rebound, not a charge"},
    {OptionId::kWearClarity, OptionKind::kNumber, "sessions.wearClarity", "", "", 4.0, {}, "",
     "a multiple, 0 or more and finite",
     "worsening needs the slope of the session rates to be at least this many times its "
     "standard error"},
    {OptionId::kSince, OptionKind::kDate, "sessions.since", "--since", "", -detail::kInfinity, {},
     "", "a date, not after until",
     "only events at or after DATE (a date alone: from its midnight)"},
    {OptionId::kUntil, OptionKind::kDate, "sessions.until", "--until", "", detail::kInfinity, {},
     "", "a date, not before since",
     "only events at or before DATE (a date alone: through that day)"},
    {OptionId::kDateColumn, OptionKind::kText, "dateColumn", "--date-column", "date_column",
     detail::kNoNumber, {}, "creationDate", "a column name", "name of the date column"},
    {OptionId::kLevelColumn, OptionKind::kText, "levelColumn", "--level-column", "level_column",
     detail::kNoNumber, {}, "batteryLevel", "a column name", "name of the level column"},
    {OptionId::kDeviceColumn, OptionKind::kText, "deviceColumn", "--device-column",
     "device_column", detail::kNoNumber, {}, "device", "a column name",
     "name of a device column: each device is modelled on its own (default: 'device' when the "
     "header has it; - for none)"},
    {OptionId::kEpoch, OptionKind::kWord, "epoch", "--epoch", "epoch", detail::kNoNumber, {},
     "unix", "unix, reference, unix-ms or unix-us",
     "plain-number dates count seconds since 1970 (unix) or 2001 (reference), or milliseconds "
     "(unix-ms) or microseconds (unix-us) since 1970"},
    {OptionId::kDelimiter, OptionKind::kWord, "delimiter", "--delimiter", "delimiter",
     detail::kNoNumber, {}, "auto", "auto, ',', ';' or tab",
     "CSV field delimiter: ',', ';' or tab (auto: the one the header shows)"},
    {OptionId::kNoHeader, OptionKind::kFlag, "header", "--no-header", "", 0.0, {}, "", "",
     "the input has no header line (see --columns)"},
    {OptionId::kColumns, OptionKind::kText, "columns", "--columns", "", detail::kNoNumber, {}, "",
     "column names, comma-separated, with --no-header",
     "names of the fields by position, for --no-header (- skips a field; date, level and state "
     "name their roles)"},
    {OptionId::kNaValues, OptionKind::kText, "naValues", "--na-values", "", detail::kNoNumber,
     {}, ",NA,nan,null,none,unavailable,unknown", "words, comma-separated",
     "level words that mean a missing level, comma-separated, any case"},
    {OptionId::kStateColumn, OptionKind::kText, "stateColumn", "--state-column", "",
     detail::kNoNumber, {}, "", "a column name",
     "name of a plug-state column (default: 'state' when the header, or a JSON object, has it; "
     "- for none)"},
    {OptionId::kStateMap, OptionKind::kText, "stateMap", "--state-map", "", detail::kNoNumber, {},
     "", "code=state pairs, comma-separated",
     "numeric states, e.g. Android's 2=charging,3=discharging,4=not charging,5=full"},
    {OptionId::kPreset, OptionKind::kWord, "format", "--preset", "", detail::kNoNumber, {}, "",
     "upower, home-assistant, windows-battery-report, android-batterystats",
     "a named set of the options for a source as it comes"},
    {OptionId::kUtcOffset, OptionKind::kText, "utcOffset", "--utc-offset", "", detail::kNoNumber,
     {}, "", "an offset such as +08:00, -05:30 or Z, up to 18 h",
     "the UTC offset of a source's local clock, e.g. +08:00 (android-batterystats; default UTC, "
     "with a warning)"},
    {OptionId::kKeepGoing, OptionKind::kFlag, "keepGoing", "--keep-going", "keep_going", 0.0, {},
     "", "", "skip bad lines (counted and reported on stderr) instead of failing"},
    {OptionId::kJobs, OptionKind::kCount, "jobs", "-j,--jobs", "jobs", 0.0, {}, "",
     "a count up to 1024", "threads to use (0: all cores)"},
};

namespace detail {
constexpr bool tableInIdOrder() {
  for (std::size_t i = 0; i < std::size(kOptionTable); ++i) {
    if (static_cast<std::size_t>(kOptionTable[i].id) != i) return false;
  }
  return true;
}
static_assert(tableInIdOrder(), "kOptionTable rows must follow OptionId order");
}  // namespace detail

/// The row of an option.
constexpr const OptionSpec& optionSpec(OptionId id) noexcept {
  return kOptionTable[static_cast<std::size_t>(id)];
}

/// The default of a number, count or flag option.
///
/// **Example**: `DeviceModelOptions{}.period == optionDefault(OptionId::kPeriod)`.
constexpr double optionDefault(OptionId id) noexcept { return optionSpec(id).number; }

/// The name `host` gives an option in its messages: its flag without a short form ("--jobs"),
/// its keyword, or its field without the struct it lies in ("minSessionHours"); the field when
/// the host has none of its own.
MIRL_EXPORT std::string_view optionName(OptionId id, OptionHost host) noexcept;

}  // namespace mirl
