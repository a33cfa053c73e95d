#pragma once

#include <span>
#include <string>
#include <string_view>

#include "mirl/export.hpp"
#include "mirl/modelling/device_model.hpp"

namespace mirl {

/// What a result column holds, which decides its CSV cell, its JSON value and its Python dtype.
enum class ResultCell {
  kDevice,      ///< the device's name: written by the host, which holds the names
  kDate,        ///< "YYYY-MM-DD HH:MM:SS +0000"; JSON: the same as a string
  kCount,       ///< a whole number
  kRate,        ///< a 32-bit value, 7 significant digits; "NA" / null when there is none
  kLevel,       ///< a 64-bit value, 16 significant digits; "NA" / null when there is none
  kHours,       ///< rounded to a hundredth; "NA" / null when there is none
  kHundredths,  ///< any other number rounded to a hundredth; "NA" / null when there is none
  kScore,       ///< a BON score; "NA" / null for the invalid score
  kFlags,       ///< flag words space-separated; JSON: an array of the words
  kForecastDate,   ///< as kDate, "NA" / null without a forecast
  kForecastLevel,  ///< as kLevel, "NA" / null without a forecast
  kForecastScore,  ///< as kRate, "NA" / null without a forecast
};

/// One column of the score or forecast result: its name, what its cells hold, whether the CSV
/// has it (the JSON has every column), the dtype of its column in Python's frames, and the
/// field of a result it shows (as a double: counts, scores and flag masks fit one exactly).
/// Adding a column is adding one row to its table.
struct ResultColumn {
  std::string_view name;
  ResultCell cell;
  bool inCsv;
  std::string_view pythonDtype;
  double (*value)(const DeviceResult&) = nullptr;  ///< none for the device column
};

/// The columns of `mirl score` in their order: the one place they are named.
MIRL_EXPORT std::span<const ResultColumn> scoreColumns() noexcept;
/// The columns of `mirl forecast` (one next-period forecast per device) in their order.
MIRL_EXPORT std::span<const ResultColumn> forecastColumns() noexcept;

/// Appends the CSV cell of `column` for `result` (nothing for the device column).
MIRL_EXPORT void appendCsvCell(std::string& out, const ResultColumn& column,
                               const DeviceResult& result);
/// Appends the JSON value of `column` for `result` (nothing for the device column).
MIRL_EXPORT void appendJsonValue(std::string& out, const ResultColumn& column,
                                 const DeviceResult& result);

}  // namespace mirl
