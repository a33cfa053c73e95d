/*
 * Describes the output tables as constant arrays and turns their values into CSV or JSON text. An
 * entry pairs a column's name and cell kind with an accessor that reads the row as a double, or as
 * text for a text cell. The cell writer takes that value with the cell kind and answers false when
 * there is nothing to show, so a NaN from an accessor travels through as a missing value. The
 * reference page is built from the same arrays, so its columns follow them in content and order.
 */
#include "mirl/modelling/result_schema.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "mirl/core/date.hpp"
#include "mirl/reporting/text.hpp"

namespace mirl {
namespace {

// The mark for a missing figure: `appendCell` tests dates, rates, scores and the other measured
// cells for a finite number and returns false on this. A count or a flag has no such test and
// would print 0 or false, so it must not be used for those.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The field a column shows, as a double.
template <auto Field>
double field(const DeviceResult& r) {
  // Each member pointer makes its own plain function, so integer, float and double members fit the
  // same column type. A float widens exactly, and a rate cell narrows it back to the same float.
  return static_cast<double>(r.*Field);
}
// `field` reads data members, and the mask comes from a call, so it needs its own accessor.
// `appendCell` casts the number back to eight bits.
double flagsOf(const DeviceResult& r) { return r.flagMask(); }
// A device without events (in the window) has no dates.
template <auto Field>
double dateField(const DeviceResult& r) {
  return r.events > 0 ? r.*Field : kNaN;
}
// A forecast's figures are missing for a device without one.
template <auto Field>
double forecastField(const DeviceResult& r) {
  // Tests the device's own flag, so a leftover or default value in the forecast members cannot
  // show up as a real forecast.
  return r.hasForecast ? static_cast<double>(r.*Field) : kNaN;
}

template <auto Field>
double sessionField(const Session& s) {
  return static_cast<double>(s.*Field);
}
// The number is an index into `kSessionKinds`: 1 picks "charge" and 0 picks "discharge". The two
// must change together.
double sessionKind(const Session& s) { return s.kind == SessionKind::kCharge ? 1.0 : 0.0; }
constexpr std::string_view kSessionKinds[] = {"discharge", "charge"};
// The enumerator's own value is the index into the words below, so reordering `SessionCut` without
// reordering them would print the wrong word with no error.
double sessionCut(const Session& s) { return static_cast<double>(s.decidedBy); }
// In `SessionCut` order.
constexpr std::string_view kSessionCuts[] = {"level", "state"};
// Also an index by enumerator value: a state of value 2 prints "charging". A new state needs its
// word at the matching place, because `appendCell` writes an empty word for an index past the end.
double plugState(const DeviceResult& r) { return static_cast<double>(r.state); }
// In `PlugState` order.
constexpr std::string_view kPlugStates[] = {"unknown", "discharging", "charging", "full"};

// Read as a fleet owner asks: how fast it drains and how long it lasts first, then how it
// compares and ages, the scores and flags, and what the figures were read from last.
constexpr ResultColumn kScoreColumns[] = {
    {.name = "device",
     .cell = ResultCell::kDevice,
     .pythonDtype = "object",
     .meaning = "The device's name."},
    {.name = "dischargeRatePerHour",
     .cell = ResultCell::kRate,
     .pythonDtype = "float32",
     .meaning = "Level points lost per hour over the device's counted discharge sessions.",
     .value = field<&DeviceResult::dischargeRatePerHour>},
    {.name = "recentDischargeRatePerHour",
     .cell = ResultCell::kRate,
     .pythonDtype = "float32",
     .meaning = "Level points lost per hour over the newest counted discharging hours.",
     .value = field<&DeviceResult::recentDischargeRatePerHour>},
    {.name = "hoursToEmpty",
     .cell = ResultCell::kHours,
     .pythonDtype = "float64",
     .meaning = "Hours until the last level reaches zero at the recent discharge rate, while "
                "discharging.",
     .value = field<&DeviceResult::hoursToEmpty>},
    {.name = "hoursToFull",
     .cell = ResultCell::kHours,
     .pythonDtype = "float64",
     .meaning = "Hours until the last level reaches 100 at the charge rate, while charging.",
     .value = field<&DeviceResult::hoursToFull>},
    {.name = "state",
     .cell = ResultCell::kWord,
     .pythonDtype = "object",
     .meaning = "Whether the device is discharging, charging or full at its newest reading, from "
                "the recorded plug state or else its newest session.",
     .value = plugState,
     .words = kPlugStates},
    {.name = "lastLevel",
     .cell = ResultCell::kNumber,
     .pythonDtype = "float64",
     .meaning = "The level of the newest event with a level in the window.",
     .value = field<&DeviceResult::lastLevel>},
    {.name = "fleetPercentile",
     .cell = ResultCell::kHundredths,
     .pythonDtype = "float64",
     .meaning = "The percentage of the fleet's devices that drain at most as fast (100: the "
                "fastest).",
     .value = field<&DeviceResult::fleetPercentile>},
    {.name = "wearPer30Days",
     .cell = ResultCell::kRate,
     .pythonDtype = "float32",
     .meaning = "How much the discharge rate rises per 30 days, in level points per hour.",
     .value = field<&DeviceResult::wearPer30Days>},
    {.name = "healthPercent",
     .cell = ResultCell::kHundredths,
     .pythonDtype = "float64",
     .meaning = "The battery's full-charge capacity as a percentage of its design capacity, where "
                "the source records both.",
     .value = field<&DeviceResult::healthPercent>},
    {.name = "chargeRatePerHour",
     .cell = ResultCell::kRate,
     .pythonDtype = "float32",
     .meaning = "Level points gained per hour over the device's counted charge sessions.",
     .value = field<&DeviceResult::chargeRatePerHour>},
    {.name = "cycles",
     .cell = ResultCell::kHundredths,
     .pythonDtype = "float64",
     .meaning = "Equivalent full cycles: the counted discharge drops over 100.",
     .value = field<&DeviceResult::cycles>},
    {.name = "drainBON",
     .cell = ResultCell::kScore,
     .pythonDtype = "Int64",
     .meaning = "The discharge rate's score through the decay gradient (101: the best).",
     .value = field<&DeviceResult::drainScore>},
    {.name = "adjustedBON",
     .cell = ResultCell::kScore,
     .pythonDtype = "Int64",
     .meaning = "The drain score adjusted by the last level.",
     .value = field<&DeviceResult::adjustedScore>},
    {.name = "levelBON",
     .cell = ResultCell::kRate,
     .pythonDtype = "float32",
     .meaning = "The last level's score through the direct curve.",
     .value = field<&DeviceResult::levelScore>},
    {.name = "flags",
     .cell = ResultCell::kFlags,
     .pythonDtype = "object",
     .meaning = "The words of the flags raised for the device.",
     .value = flagsOf},
    {.name = "firstDate",
     .cell = ResultCell::kDate,
     .pythonDtype = "datetime64[ns, UTC]",
     .meaning = "The date of the device's first event in the window.",
     .value = dateField<&DeviceResult::firstDate>},
    {.name = "lastDate",
     .cell = ResultCell::kDate,
     .pythonDtype = "datetime64[ns, UTC]",
     .meaning = "The date of the device's last event in the window.",
     .value = dateField<&DeviceResult::lastDate>},
    {.name = "events",
     .cell = ResultCell::kCount,
     .pythonDtype = "int64",
     .meaning = "The device's events in the window, with or without a level.",
     .value = field<&DeviceResult::events>},
    {.name = "buckets",
     .cell = ResultCell::kCount,
     .pythonDtype = "int64",
     .meaning = "The periods of the device's bucketed series.",
     .value = field<&DeviceResult::buckets>},
    {.name = "spanRatePerHour",
     .cell = ResultCell::kRate,
     .pythonDtype = "float32",
     .meaning = "Level points per hour between the first and last buckets of the series.",
     .value = field<&DeviceResult::spanRatePerHour>},
    {.name = "spanBON",
     .cell = ResultCell::kScore,
     .pythonDtype = "Int64",
     .meaning = "The span rate's score through the decay gradient.",
     .value = field<&DeviceResult::spanScore>},
    // Only in the JSON: the drain rate repeats the discharge rate with the sign of a slope.
    {.name = "measuredBuckets",
     .cell = ResultCell::kCount,
     .inCsv = false,
     .pythonDtype = "int64",
     .meaning = "The buckets of the series that hold an event.",
     .value = field<&DeviceResult::measuredBuckets>},
    {.name = "drainRatePerHour",
     .cell = ResultCell::kRate,
     .inCsv = false,
     .pythonDtype = "float32",
     .meaning = "The discharge rate as a slope: negative while the level falls.",
     .value = field<&DeviceResult::drainRate>},
};

// Rows are the same `DeviceResult` as in the score table, one device to a row. The last level is
// read without the forecast test, so a device without a forecast still shows it, while its date,
// forecast level and prediction are missing.
constexpr ResultColumn kForecastColumns[] = {
    {.name = "device",
     .cell = ResultCell::kDevice,
     .pythonDtype = "object",
     .meaning = "The device's name."},
    {.name = "creationDate",
     .cell = ResultCell::kDate,
     .pythonDtype = "datetime64[ns, UTC]",
     .meaning = "The start of the period forecast, the one after the newest event.",
     .value = forecastField<&DeviceResult::forecastDate>},
    {.name = "batteryLevel",
     .cell = ResultCell::kNumber,
     .pythonDtype = "float64",
     .meaning = "The level the filter forecasts for that period.",
     .value = forecastField<&DeviceResult::forecastLevel>},
    {.name = "lastLevel",
     .cell = ResultCell::kNumber,
     .pythonDtype = "float64",
     .meaning = "The level of the newest event with a level in the window.",
     .value = field<&DeviceResult::lastLevel>},
    {.name = "predictionBON",
     .cell = ResultCell::kRate,
     .pythonDtype = "float32",
     .meaning = "The prediction curve's value for the gap between the last level and the "
                "forecast.",
     .value = forecastField<&DeviceResult::predictionScore>},
};

// Dates are read straight from the session, without the event test that `dateField` makes for a
// device. The two word columns carry both an accessor giving an index and the words it indexes,
// and neither works without the other.
constexpr SessionColumn kSessionColumns[] = {
    {.name = "device",
     .cell = ResultCell::kDevice,
     .pythonDtype = "object",
     .meaning = "The device's name."},
    {.name = "kind",
     .cell = ResultCell::kWord,
     .pythonDtype = "object",
     .meaning = "Whether the level fell (discharge) or rose (charge).",
     .value = sessionKind,
     .words = kSessionKinds},
    {.name = "start",
     .cell = ResultCell::kDate,
     .pythonDtype = "datetime64[ns, UTC]",
     .meaning = "The date of the session's first event.",
     .value = sessionField<&Session::startDate>},
    {.name = "end",
     .cell = ResultCell::kDate,
     .pythonDtype = "datetime64[ns, UTC]",
     .meaning = "The date of the session's last event.",
     .value = sessionField<&Session::endDate>},
    {.name = "startLevel",
     .cell = ResultCell::kNumber,
     .pythonDtype = "float64",
     .meaning = "The level at the session's first event.",
     .value = sessionField<&Session::startLevel>},
    {.name = "endLevel",
     .cell = ResultCell::kNumber,
     .pythonDtype = "float64",
     .meaning = "The level at the session's last event.",
     .value = sessionField<&Session::endLevel>},
    {.name = "hours",
     .cell = ResultCell::kHours,
     .pythonDtype = "float64",
     .meaning = "The hours from the session's first event to its last.",
     .value = sessionField<&Session::hours>},
    {.name = "ratePerHour",
     .cell = ResultCell::kRate,
     .pythonDtype = "float32",
     .meaning = "Level points per hour between the session's ends, negative while discharging.",
     .value = sessionField<&Session::ratePerHour>},
    {.name = "events",
     .cell = ResultCell::kCount,
     .pythonDtype = "int64",
     .meaning = "The events from the session's start to its end, both included.",
     .value = sessionField<&Session::events>},
    {.name = "bon",
     .cell = ResultCell::kScore,
     .pythonDtype = "Int64",
     .meaning = "The discharge's rate scored through the decay gradient; none for a charge.",
     .value = sessionField<&Session::bon>},
    {.name = "offline",
     .cell = ResultCell::kFlag,
     .pythonDtype = "bool",
     .meaning = "Whether the charge's rise lies across a silence (made offline).",
     .value = sessionField<&Session::offline>},
    {.name = "counted",
     .cell = ResultCell::kFlag,
     .pythonDtype = "bool",
     .meaning = "Whether the session counts in the device's figures (long and deep enough).",
     .value = sessionField<&Session::qualifies>},
    {.name = "decidedBy",
     .cell = ResultCell::kWord,
     .pythonDtype = "object",
     .meaning = "What cut the session: the recorded plug state, or the level rules where none is "
                "known.",
     .value = sessionCut,
     .words = kSessionCuts},
};

// The accessors are lambdas without captures, which keeps the whole table a compile-time constant.
// `measured` becomes exactly 1.0 or 0.0, which the flag cell prints as `1` or `0`, or as `true` or
// `false` in JSON.
constexpr BucketColumn kBucketColumns[] = {
    {.name = "device",
     .cell = ResultCell::kDevice,
     .pythonDtype = "object",
     .meaning = "The device's name."},
    {.name = "creationDate",
     .cell = ResultCell::kDate,
     .pythonDtype = "datetime64[ns, UTC]",
     .meaning = "The start of the bucket's period.",
     .value = [](const BucketRow& b) { return b.date; }},
    {.name = "batteryLevel",
     .cell = ResultCell::kNumber,
     .pythonDtype = "float64",
     .meaning = "The first event's level in the bucket (carried forward into an empty one when "
                "filled).",
     .value = [](const BucketRow& b) { return b.level; }},
    {.name = "measured",
     .cell = ResultCell::kFlag,
     .pythonDtype = "bool",
     .meaning = "Whether the bucket holds an event (a filled series only).",
     .value = [](const BucketRow& b) { return b.measured ? 1.0 : 0.0; }},
};

// Neither accessor guards its value, so a date or level that is not finite is caught only by the
// tests in `appendCell`.
constexpr ForecastWindowColumn kForecastWindowColumns[] = {
    {.name = "device",
     .cell = ResultCell::kDevice,
     .pythonDtype = "object",
     .meaning = "The device's name."},
    {.name = "creationDate",
     .cell = ResultCell::kDate,
     .pythonDtype = "datetime64[ns, UTC]",
     .meaning = "The start of the period forecast from the window before it.",
     .value = [](const ForecastWindowRow& w) { return w.date; }},
    {.name = "batteryLevel",
     .cell = ResultCell::kNumber,
     .pythonDtype = "float64",
     .meaning = "The level the filter forecasts for that period.",
     .value = [](const ForecastWindowRow& w) { return w.level; }},
};

// The curve's name goes through `.text` instead of `.value`, since a double cannot carry it. The
// view does not own its characters, so the point must outlive the use of the cell.
constexpr CurveColumn kCurveColumns[] = {
    {.name = "curve",
     .cell = ResultCell::kText,
     .pythonDtype = "object",
     .meaning = "The shipped curve the point lies on.",
     .text = [](const DeviceModel::CurvePoint& p) { return std::string_view(p.curve); }},
    {.name = "x",
     .cell = ResultCell::kNumber,
     .pythonDtype = "float64",
     .meaning = "Where on the curve's axis the point lies.",
     .value = [](const DeviceModel::CurvePoint& p) { return p.x; }},
    {.name = "value",
     .cell = ResultCell::kNumber,
     .pythonDtype = "float64",
     .meaning = "The curve's value there.",
     .value = [](const DeviceModel::CurvePoint& p) { return p.value; }},
};

// The order here is the order of the sections in `columnReference`. A new table must be added here
// as well as to `tableColumns` and `tableName`, or it gets no section.
constexpr ResultTable kTables[] = {ResultTable::kScore,           ResultTable::kSessions,
                                   ResultTable::kBucket,          ResultTable::kForecast,
                                   ResultTable::kForecastWindows, ResultTable::kCurves};

// Drops the accessors, whose type depends on the row, so that tables over different row types can
// be returned as one type by `tableColumns`.
template <class Row>
std::vector<ColumnInfo> describe(std::span<const RowColumn<Row>> columns) {
  std::vector<ColumnInfo> out;
  out.reserve(columns.size());
  // The braces fill `ColumnInfo` by position, so this order must follow its declaration.
  for (const RowColumn<Row>& c : columns)
    out.push_back({c.name, c.cell, c.inCsv, c.pythonDtype, c.meaning, c.words});
  return out;
}

// Writes two decimals whatever the locale, so 7.5 gives "7.50". It expects a finite value:
// `to_chars` would write an infinity or NaN as a word, and `appendCell` filters those out first.
void appendFixed2(std::string& out, double value) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  // Fixed notation spells out every digit before the point, so a huge value overflows the buffer:
  // 1e70 needs 71 digits and ".00", 74 characters in all. Such a value is written in the general
  // form instead of being cut short.
  if (error != std::errc()) {
    kernel::appendDouble(out, value);
    return;
  }
  // The sign is judged on the rounded text, not on the value: -0.004 rounds to "-0.00" and becomes
  // "0.00", while "-0.01" holds a 1 and keeps its sign.
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  // "-0.00" is written without its sign.
  if (text.find_first_not_of("-0.") == std::string_view::npos && text.front() == '-')
    text.remove_prefix(1);
  out += text;
}

// Escapes what JSON forbids inside a string: the quote, the backslash and control bytes below
// 0x20. Other bytes pass unchanged, so multi-byte UTF-8 characters stay whole.
void appendJsonText(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "\\u00";
      out += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xFU];
      out += kDigits[static_cast<unsigned char>(c) & 0xFU];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

// These spans point at constants that live as long as the program, so callers may keep them and
// have nothing to free.
std::span<const ResultColumn> scoreColumns() noexcept { return kScoreColumns; }
std::span<const ResultColumn> forecastColumns() noexcept { return kForecastColumns; }
std::span<const SessionColumn> sessionColumns() noexcept { return kSessionColumns; }
std::span<const BucketColumn> bucketColumns() noexcept { return kBucketColumns; }
std::span<const ForecastWindowColumn> forecastWindowColumns() noexcept {
  return kForecastWindowColumns;
}
std::span<const CurveColumn> curveColumns() noexcept { return kCurveColumns; }
std::span<const ResultTable> allTables() noexcept { return kTables; }

// Builds a new vector on each call, for readers that want the columns' descriptions and not their
// values. Code that writes rows needs the typed spans above, which still hold the accessors.
std::vector<ColumnInfo> tableColumns(ResultTable table) {
  switch (table) {
    case ResultTable::kScore:
      return describe(scoreColumns());
    case ResultTable::kSessions:
      return describe(sessionColumns());
    case ResultTable::kBucket:
      return describe(bucketColumns());
    case ResultTable::kForecast:
      return describe(forecastColumns());
    case ResultTable::kForecastWindows:
      return describe(forecastWindowColumns());
    case ResultTable::kCurves:
      return describe(curveColumns());
  }
  // Reached only by a value that is none of the enumerators above; the caller then sees a table
  // without columns.
  return {};
}

// These names are also the section headings in `columnReference`, so renaming one changes the
// page. Note that `kForecastWindows` is called "forecast-all".
std::string_view tableName(ResultTable table) noexcept {
  switch (table) {
    case ResultTable::kScore:
      return "score";
    case ResultTable::kSessions:
      return "sessions";
    case ResultTable::kBucket:
      return "bucket";
    case ResultTable::kForecast:
      return "forecast";
    case ResultTable::kForecastWindows:
      return "forecast-all";
    case ResultTable::kCurves:
      return "curves";
  }
  return "";
}

// Used twice in `columnReference`, for the rows of the cell table and for the cell column of each
// result table, so a reader can look one up in the other.
std::string_view cellName(ResultCell cell) noexcept {
  switch (cell) {
    case ResultCell::kDevice:
      return "device";
    case ResultCell::kText:
      return "text";
    case ResultCell::kWord:
      return "word";
    case ResultCell::kDate:
      return "date";
    case ResultCell::kCount:
      return "count";
    case ResultCell::kFlag:
      return "flag";
    case ResultCell::kNumber:
      return "number";
    case ResultCell::kRate:
      return "rate";
    case ResultCell::kHours:
      return "hours";
    case ResultCell::kHundredths:
      return "hundredths";
    case ResultCell::kScore:
      return "score";
    case ResultCell::kFlags:
      return "flags";
  }
  return "";
}

// Puts into words what `appendCell` does, in the order CSV, JSON, missing. Nothing ties the two
// together in code, so a change to a cell's format there needs the matching change here. "never"
// stands for the kinds for which `appendCell` always returns true.
CellForm cellForm(ResultCell cell) noexcept {
  // The returned views stay valid after the call because they point at string literals, not at
  // this local.
  constexpr std::string_view kNotFinite = "NA / null when not finite";
  switch (cell) {
    case ResultCell::kDevice:
      return {"the name, quoted as RFC 4180 asks", "a string", "never"};
    case ResultCell::kText:
      return {"the text, quoted as RFC 4180 asks", "a string", "never"};
    case ResultCell::kWord:
      return {"one of the words listed", "a string", "never"};
    case ResultCell::kDate:
      return {"`2026-03-01 00:01:21 +0000`", "`\"2026-03-01T00:01:21Z\"`", kNotFinite};
    case ResultCell::kCount:
      return {"a whole number", "a number", "never"};
    case ResultCell::kFlag:
      return {"`1` or `0`", "`true` or `false`", "never"};
    case ResultCell::kNumber:
      return {"16 significant digits", "a number", kNotFinite};
    case ResultCell::kRate:
      return {"7 significant digits (a 32-bit value)", "a number", kNotFinite};
    case ResultCell::kHours:
    case ResultCell::kHundredths:
      return {"rounded to a hundredth", "a number", kNotFinite};
    case ResultCell::kScore:
      return {"a whole number, 0 to 101", "a number", "NA / null for insufficient data"};
    case ResultCell::kFlags:
      return {"the words, space-separated", "an array of the words", "never (empty)"};
  }
  return {};
}

// Builds the whole page as Markdown: first the cell kinds, then a section for each table. The
// result depends only on the constants in this code, so it is the same on every call, and
// rewording a column's meaning changes the page.
std::string columnReference() {
  std::string out =
      "# Columns\n\n"
      "Every table mirl hands out (the tool's CSV, JSON and NDJSON, the Python frames, the "
      "fleet page) has these columns, in this order. This page is held equal to the library's "
      "row schema by a test.\n\n## Cells\n\n| cell | CSV | JSON | missing |\n|---|---|---|---|\n";
  // This list is kept by hand, so a new cell kind is absent from the page until it is added here
  // too.
  for (const ResultCell cell :
       {ResultCell::kDevice, ResultCell::kText, ResultCell::kWord, ResultCell::kDate,
        ResultCell::kCount, ResultCell::kFlag, ResultCell::kNumber, ResultCell::kRate,
        ResultCell::kHours, ResultCell::kHundredths, ResultCell::kScore, ResultCell::kFlags}) {
    const CellForm form = cellForm(cell);
    // The views are wrapped in strings because `+` does not join a string and a `string_view`.
    out += "| " + std::string(cellName(cell)) + " | " + std::string(form.csv) + " | " +
           std::string(form.json) + " | " + std::string(form.missing) + " |\n";
  }
  for (const ResultTable table : allTables()) {
    out += "\n## " + std::string(tableName(table)) +
           "\n\n| column | cell | Python dtype | meaning |\n|---|---|---|---|\n";
    for (const ColumnInfo& c : tableColumns(table)) {
      // Adds the allowed words after the kind, so the session's `kind` column reads "word:
      // `discharge`, `charge`". The first word follows a space and the later ones a comma and a
      // space.
      std::string cell(cellName(c.cell));
      if (!c.words.empty()) {
        cell += ':';
        for (std::size_t w = 0; w < c.words.size(); ++w)
          cell += (w == 0 ? " `" : ", `") + std::string(c.words[w]) + '`';
      }
      // Marks columns such as `measuredBuckets`, which reads "count (JSON only)".
      if (!c.inCsv) cell += " (JSON only)";
      out += "| `" + std::string(c.name) + "` | " + cell + " | " + std::string(c.pythonDtype) +
             " | " + std::string(c.meaning) + " |\n";
    }
  }
  return out;
}

// Appends one cell and returns true, or returns false for a missing value. Each false return comes
// before anything is appended, so the caller can write its own NA or null in that place. `text` is
// read only for a text cell and `words` only for a word cell; the other kinds that write something
// use `number`.
bool appendCell(std::string& out, ResultCell cell, double number, std::string_view text,
                std::span<const std::string_view> words, bool json) {
  // Counts, scores, flag masks and word indices are whole and in range; only they read
  // `whole`, and a number far out of range (an infinity) must not reach the conversion.
  const std::uint64_t whole =
      number >= 0.0 && number < 18446744073709551616.0 ? static_cast<std::uint64_t>(number) : 0;
  // By now NaN, negative numbers and anything from 2^64 up have become 0 in `whole`. Kinds that
  // can be missing therefore have to test `number` itself.
  switch (cell) {
    // Nothing is appended for the name, although the result is true, so whoever writes the row has
    // to put it there. The device columns have no accessor for the same reason.
    case ResultCell::kDevice:
      return true;
    case ResultCell::kText:
      if (json)
        appendJsonText(out, text);
      else
        kernel::appendCsvField(out, text);
      return true;
    case ResultCell::kWord: {
      // The bound keeps a bad index from reading past the words; it gives an empty word instead.
      // With `kPlugStates`, 3 gives "full" and 4 gives nothing.
      const std::string_view word = whole < words.size() ? words[whole] : std::string_view();
      // Words go out without escaping in either format, so the word lists must not hold quotes,
      // backslashes, commas or control characters.
      if (json) out += '"';
      out += word;
      if (json) out += '"';
      return true;
    }
    case ResultCell::kDate:
      // A device whose window holds no event has no dates.
      if (!std::isfinite(number)) return false;
      // JSON has no date type, so the date goes out as a string and needs the quotes added here.
      if (json) {
        out += '"';
        kernel::appendIsoDate(out, Date(number));
        out += '"';
      } else {
        kernel::appendDate(out, Date(number));
      }
      return true;
    case ResultCell::kCount:
      // Printing the integer keeps a large count in plain digits, without a decimal point or an
      // exponent.
      out += std::to_string(whole);
      return true;
    case ResultCell::kFlag:
      // Tests the truncated number, so a fraction such as 0.5 would read as false. The accessors
      // give exactly 1 or 0.
      if (json)
        out += whole != 0 ? "true" : "false";
      else
        out += whole != 0 ? '1' : '0';
      return true;
    case ResultCell::kRate: {
      // Narrowing comes first so that the finite test sees the value that is written. It also
      // avoids false digits: a float 0.1 widened to double is about 0.100000001490116, and as a
      // float it is 0.1 again.
      const auto rate = static_cast<float>(number);
      if (!std::isfinite(rate)) return false;
      kernel::appendFloat(out, rate);
      return true;
    }
    case ResultCell::kNumber:
      if (!std::isfinite(number)) return false;
      kernel::appendDouble(out, number);
      return true;
    case ResultCell::kHours:
    case ResultCell::kHundredths:
      // Must come before `appendFixed2`, which has no form for a missing value.
      if (!std::isfinite(number)) return false;
      appendFixed2(out, number);
      return true;
    case ResultCell::kScore:
      // Both tests are needed. The first catches the score that stands for insufficient data; the
      // second catches NaN and infinities, which have become 0 in `whole` and would otherwise pass
      // for a score of 0.
      if (whole == kInvalidBONScore || !std::isfinite(number)) return false;
      out += std::to_string(whole);
      return true;
    case ResultCell::kFlags: {
      // The words come back as one string with spaces between them, which is already the CSV form.
      // No flags give an empty cell, not a missing one.
      const std::string flagWords = deviceFlagWords(static_cast<std::uint8_t>(whole));
      if (!json) {
        out += flagWords;
        return true;
      }
      out += '[';
      // Splits the string at its spaces into a JSON array. For "ab cd" the first pass finds the
      // space at 2, writes "ab" and moves to 3; the second finds none, writes "cd" up to the end
      // at 5 and moves to 6, which ends the loop. An empty string never enters it and gives `[]`.
      for (std::size_t start = 0; start < flagWords.size();) {
        // `find` returns `npos` after the last word, and the minimum turns that into the string's
        // length. Without it, adding 1 below would wrap `start` round to 0 and the loop would
        // never end.
        const std::size_t space = std::min(flagWords.find(' ', start), flagWords.size());
        if (start > 0) out += ", ";
        out += '"';
        out.append(flagWords, start, space - start);
        out += '"';
        start = space + 1;
      }
      out += ']';
      return true;
    }
  }
  // Only a value outside the enumerators gets here. It writes nothing and does not count as
  // missing.
  return true;
}

}  // namespace mirl
