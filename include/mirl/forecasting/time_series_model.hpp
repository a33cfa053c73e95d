#pragma once

#include <memory>
#include <span>
#include <vector>

#include "mirl/core/row.hpp"
#include "mirl/core/table.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"
#include "mirl/forecasting/vector_model.hpp"

namespace mirl::kernel {

/// One forecast with its date, as seconds since the reference instant.
struct DatedForecast {
  double date = 0.0;
  double level = 0.0;
};

/// Forecasts with their dates, as seconds since the reference instant.
struct DatedForecasts {
  std::vector<double> dates;
  std::vector<double> levels;
};

/// The forecast of the period after the last row of a bucketed series held as two columns:
/// dated `dates.back() + period`, its level `predictSingle(filter, levels)`. Only the last date
/// is read. Raises `mirl::InvalidArgument` for an empty filter or columns of different lengths,
/// and the not-enough-data failure for fewer rows than coefficients (an empty series included).
/// A period of zero dates the forecast at the last row's date.
MIRL_EXPORT DatedForecast predictSingleDated(std::span<const double> filter, double period,
                                             std::span<const double> dates,
                                             std::span<const double> levels);

/// `predictAll(filter, levels)`, forecast j dated dates[k − 1] + period + j × period (one
/// multiplication each): in a series whose rows lie exactly one period apart, each forecast
/// carries the date of the row it predicts, the last one a period after the last row. Only
/// dates[k − 1] is read. Fewer rows than coefficients give no forecasts. Raises
/// `mirl::InvalidArgument` for an empty filter or columns of different lengths, and
/// `mirl::DateRangeFailure` "supplied period is zero (divide by zero)" for a zero period when
/// there is at least one forecast.
MIRL_EXPORT DatedForecasts predictAllDated(std::span<const double> filter, double period,
                                           std::span<const double> dates,
                                           std::span<const double> levels);

}  // namespace mirl::kernel

/// Forecasts a bucketed table (one row per period, ascending by date, each row holding a date
/// under "creationDate" and a number under "batteryLevel") with a vector model over one filter,
/// and dates the forecasts from the table's dates and the period. It fills no gaps: a NaN level
/// inside a window makes that forecast NaN, and the row is still produced.
///
/// Immutable: one model may serve any number of threads at once. Every row of a table it is
/// given must hold a date under "creationDate" and a number under "batteryLevel"; a row that
/// lacks either, or holds another kind of value there, raises `mirl::InvalidArgument` naming
/// the row, before anything is forecast.
class MIRL_EXPORT MIRLTimeSeriesModel {
  struct Private {};

 public:
  /// A model over `filter` (a number array, newest value's coefficient first) for rows `period`
  /// seconds apart; builds its vector model with `MIRLVectorModel::modelWithFilter`. Raises
  /// `mirl::InvalidArgument` for an empty filter (a forecast needs a newest row to be dated
  /// from) or at a coefficient that is not a number. Any period is accepted; a zero period
  /// fails only where a date sequence is laid on it (`predictAll`), and NaN or infinite periods
  /// give NaN or infinite dates.
  static std::shared_ptr<MIRLTimeSeriesModel> initWithPeriodAndFilter(double period,
                                                                      const mirl::Array& filter);
  static std::shared_ptr<MIRLTimeSeriesModel> initWithPeriodAndFilter(
      double period, std::span<const double> filter);
  /// The same model the initialiser makes.
  static std::shared_ptr<MIRLTimeSeriesModel> modelWithPeriodAndFilter(double period,
                                                                       const mirl::Array& filter);
  static std::shared_ptr<MIRLTimeSeriesModel> modelWithPeriodAndFilter(
      double period, std::span<const double> filter);

  /// The forecast of the next period as one new writable row of exactly two cells:
  /// "creationDate", the last row's date plus `period`, and "batteryLevel", the filter applied
  /// to the newest k levels (a double number). Raises the not-enough-data failure
  /// ("DATERANGENEGPERIOD") for fewer rows than coefficients, an empty table included.
  ///
  /// **Example**: period 3600, filter (0.5, 0.25, 0.25), rows at T … T + 3P with levels
  /// 10, 20, 30, 40 give the row (T + 4P, 32.5).
  mirl::RowPointer predictSingle(const mirl::Table& table) const;

  /// One row per window, built with `MIRLTable::arrayTableWithColumnsFromDictionary` from the
  /// columns "creationDate" and "batteryLevel": row j holds the date of row k − 1 plus
  /// (j + 1) × `period`, and the forecast of rows j … j + k − 1. Fewer rows than coefficients
  /// give an empty table; a zero period raises "supplied period is zero (divide by zero)" when
  /// there is at least one forecast.
  ///
  /// **Example**: with the table above, the rows (T + 3P, 22.5) and (T + 4P, 32.5).
  mirl::Table predictAll(const mirl::Table& table) const;

  const mirl::Array& filter() const noexcept { return vectorModel_->filter(); }
  double period() const noexcept { return period_; }
  const std::shared_ptr<MIRLVectorModel>& vectorModel() const noexcept { return vectorModel_; }

  MIRLTimeSeriesModel(Private, double period, std::shared_ptr<MIRLVectorModel> vectorModel);

 private:
  static std::shared_ptr<MIRLTimeSeriesModel> withVectorModel(
      double period, std::shared_ptr<MIRLVectorModel> vectorModel);

  double period_;
  std::shared_ptr<MIRLVectorModel> vectorModel_;
};
