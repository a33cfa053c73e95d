#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/export.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/modelling/sessions.hpp"

namespace mirl {

/// What a result column holds, which decides its CSV cell, its JSON value and how it is missing.
/// Every cell that holds a number is missing ("NA" in CSV, null in JSON) when the number is not
/// finite, so the two forms always agree.
enum class ResultCell {
  kDevice,      ///< the device's name: written by the host, which holds the names
  kText,        ///< a text of the library's (a curve's name); never missing
  kWord,        ///< one word of the column's fixed list, picked by the cell's value
  kDate,        ///< "YYYY-MM-DD HH:MM:SS +0000"; JSON: ISO 8601 UTC, "2026-03-01T00:01:21Z"
  kCount,       ///< a whole number; never missing
  kFlag,        ///< yes or no: CSV 1 or 0, JSON true or false; never missing
  kNumber,      ///< a 64-bit value (a level, a curve's point), 16 significant digits
  kRate,        ///< a 32-bit value, 7 significant digits
  kHours,       ///< rounded to a hundredth
  kHundredths,  ///< any other number rounded to a hundredth
  kScore,       ///< a BON score; missing for the invalid score
  kFlags,       ///< flag words space-separated; JSON: an array of the words; never missing
};

/// The tables the library hands out, one row schema each.
enum class ResultTable {
  kScore,            ///< one row per device: `mirl score`
  kSessions,         ///< one row per discharge or charge session: `mirl sessions`
  kBucket,           ///< one row per bucket of a device's series: `mirl bucket`
  kForecast,         ///< one row per device, its next period: `mirl forecast`
  kForecastWindows,  ///< one row per window of a device's filled series: `mirl forecast --all`
  kCurves,           ///< one row per point of the shipped curves: `mirl curves`
};

/// One bucket of a device's series as its table row.
struct BucketRow {
  double date = 0.0;      ///< the bucket's start, seconds since 2001-01-01 00:00:00 UTC
  double level = 0.0;     ///< the first event's level in it (carried forward when filled)
  bool measured = false;  ///< the bucket holds an event
};

/// One forecast of a window of a device's series as its table row.
struct ForecastWindowRow {
  double date = 0.0;   ///< the period forecast
  double level = 0.0;  ///< the level forecast for it
};

/// One column of a table whose rows are `Row`s: its name, what its cells hold, whether the CSV
/// has it (the JSON has every column), the dtype of its column in Python's frames, one plain
/// sentence saying what it means (a column reference and a metrics exporter's help text), and
/// the field of a row it shows. Numbers are read as doubles: counts, scores, flag masks and the
/// index of a word fit one exactly. Adding a column is adding one row to its table.
template <class Row>
struct RowColumn {
  std::string_view name;
  ResultCell cell = ResultCell::kDevice;
  bool inCsv = true;
  std::string_view pythonDtype;
  std::string_view meaning;
  double (*value)(const Row&) = nullptr;           ///< none for the device and text columns
  std::string_view (*text)(const Row&) = nullptr;  ///< a kText column's text
  std::span<const std::string_view> words = {};    ///< a kWord column's words
};

/// A column of the score or forecast table.
using ResultColumn = RowColumn<DeviceResult>;
using SessionColumn = RowColumn<Session>;
using BucketColumn = RowColumn<BucketRow>;
using ForecastWindowColumn = RowColumn<ForecastWindowRow>;
using CurveColumn = RowColumn<DeviceModel::CurvePoint>;

/// The columns of `mirl score` in their order: the one place they are named.
MIRL_EXPORT std::span<const ResultColumn> scoreColumns() noexcept;
/// The columns of `mirl forecast` (one next-period forecast per device) in their order.
MIRL_EXPORT std::span<const ResultColumn> forecastColumns() noexcept;
/// The columns of `mirl sessions` in their order.
MIRL_EXPORT std::span<const SessionColumn> sessionColumns() noexcept;
/// The columns of `mirl bucket`; `measured` is written only for a filled series.
MIRL_EXPORT std::span<const BucketColumn> bucketColumns() noexcept;
/// The columns of `mirl forecast --all`.
MIRL_EXPORT std::span<const ForecastWindowColumn> forecastWindowColumns() noexcept;
/// The columns of `mirl curves`.
MIRL_EXPORT std::span<const CurveColumn> curveColumns() noexcept;

/// A column described without its accessor: what a host that only names, types or documents
/// the columns needs.
struct ColumnInfo {
  std::string_view name;
  ResultCell cell = ResultCell::kDevice;
  bool inCsv = true;
  std::string_view pythonDtype;
  std::string_view meaning;
  std::span<const std::string_view> words;
};

/// The columns of `table` in their order.
MIRL_EXPORT std::vector<ColumnInfo> tableColumns(ResultTable table);
/// The table's name as its command names it ("score", "sessions", …, "forecast-all").
MIRL_EXPORT std::string_view tableName(ResultTable table) noexcept;
/// Every table, in the order `ResultTable` lists them.
MIRL_EXPORT std::span<const ResultTable> allTables() noexcept;
/// The cell kind's name as the column reference and the fleet page give it ("rate", …).
MIRL_EXPORT std::string_view cellName(ResultCell cell) noexcept;
/// How a cell of the kind is written in CSV and in JSON, and when it is missing: one line each.
struct CellForm {
  std::string_view csv;
  std::string_view json;
  std::string_view missing;
};
MIRL_EXPORT CellForm cellForm(ResultCell cell) noexcept;

/// The column reference (docs/columns.md) as the schema says it, in Markdown.
MIRL_EXPORT std::string columnReference();

/// Appends the cell of a column holding `number` (or `text`, or the word `number` picks);
/// answers false when the cell is missing, having written nothing (the caller writes "NA" or
/// null). Nothing for the device column.
MIRL_EXPORT bool appendCell(std::string& out, ResultCell cell, double number, std::string_view text,
                            std::span<const std::string_view> words, bool json);

/// Appends the CSV cell of `column` for `row` (nothing for the device column).
template <class Row>
void appendCsvCell(std::string& out, const RowColumn<Row>& column, const Row& row) {
  const double number = column.value != nullptr ? column.value(row) : 0.0;
  const std::string_view text = column.text != nullptr ? column.text(row) : std::string_view();
  if (!appendCell(out, column.cell, number, text, column.words, false)) out += "NA";
}

/// Appends the JSON value of `column` for `row` (nothing for the device column).
template <class Row>
void appendJsonValue(std::string& out, const RowColumn<Row>& column, const Row& row) {
  const double number = column.value != nullptr ? column.value(row) : 0.0;
  const std::string_view text = column.text != nullptr ? column.text(row) : std::string_view();
  if (!appendCell(out, column.cell, number, text, column.words, true)) out += "null";
}

}  // namespace mirl
