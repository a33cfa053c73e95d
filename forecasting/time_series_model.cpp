/*
 * Forecasts battery levels together with their dates: the level comes from a linear filter over
 * past levels, the date from stepping one fixed period on. A table is first read by readColumns
 * into two parallel columns of doubles, which go with the model's filter and period to a dated
 * kernel; the result is wrapped back into a row or a table. Rows are taken in the order given:
 * dates are neither sorted nor checked for spacing. The factories all end in withVectorModel,
 * which refuses an empty filter.
 */
#include "mirl/forecasting/time_series_model.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "mirl/collections/table.hpp"
#include "mirl/core/dictionary.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/time/date_seq.hpp"
#include "forecasting/internal/numbers.hpp"

namespace {

constexpr const char* kEmptyFilter =
    "a time-series model needs a filter of at least one coefficient to date its forecasts";

}  // namespace

namespace mirl::kernel {
namespace {

// Both dated kernels rely on this check. With an empty filter, filter.size() − 1 in
// predictAllDated would wrap around, and with fewer dates than levels a window's position could
// lie past the last date.
void requireUsableColumns(std::span<const double> filter, std::span<const double> dates,
                          std::span<const double> levels) {
  if (filter.empty()) throw mirl::InvalidArgument(kEmptyFilter);
  if (dates.size() != levels.size()) {
    throw mirl::InvalidArgument("a dated series needs as many dates as levels, not " +
                                std::to_string(dates.size()) + " dates and " +
                                std::to_string(levels.size()) + " levels");
  }
}

}  // namespace

// The date is the last row's date plus one period, whatever the spacing of the rows: dates 0, 900
// and 2000 with a period of 900 give 2900.
DatedForecast predictSingleDated(std::span<const double> filter, double period,
                                 std::span<const double> dates, std::span<const double> levels) {
  requireUsableColumns(filter, dates, levels);
  // The level first: it raises for a series too short to forecast, which an empty one is.
  const double level = predictSingle(filter, levels);
  return {dates.back() + period, level};
}

// The first forecast follows the window of the first k rows, so it is dated one period after row k
// − 1. With two coefficients, dates 0, 900, 1800 and a period of 900, that is 900 + 900 = 1800.
// Later dates are counted on from there by the period, not read from the rows.
DatedForecasts predictAllDated(std::span<const double> filter, double period,
                               std::span<const double> dates, std::span<const double> levels) {
  requireUsableColumns(filter, dates, levels);
  DatedForecasts forecasts;
  forecasts.levels = predictAll(filter, levels);
  // This must come before the date lookup: with no forecasts there may be fewer than k rows, and
  // then dates[k − 1] does not exist.
  if (forecasts.levels.empty()) return forecasts;
  forecasts.dates =
      dateSequenceCount(dates[filter.size() - 1] + period, forecasts.levels.size(), period);
  return forecasts;
}

}  // namespace mirl::kernel

namespace {

// These names are both read from the input and written to the forecasts, so a forecast table has
// the columns readColumns looks for.
constexpr const char* kDate = "creationDate";
constexpr const char* kLevel = "batteryLevel";

// Parallel columns: position i in both belongs to row i of the table. Dates are seconds since the
// reference date.
struct Columns {
  std::vector<double> dates;
  std::vector<double> levels;
};

// Rows count from 0, and `why` must read on into the column name: row 2 without a level gives: row
// 2 holds no cell under "batteryLevel". Since this never returns, readColumns can use its cell
// pointers right after the null checks.
[[noreturn]] void refuseRow(std::size_t row, const char* column, const std::string& why) {
  throw mirl::InvalidArgument("row " + std::to_string(row) + " " + why + " under \"" + column +
                              "\"");
}

// Both columns as doubles, every row checked before anything is forecast.
Columns readColumns(const mirl::Table& table) {
  mirl::ColumnCursor dateCursor(kDate);
  mirl::ColumnCursor levelCursor(kLevel);
  Columns columns;
  columns.dates.reserve(table.size());
  columns.levels.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const mirl::Row& row = *table[i];
    const mirl::Value* date = dateCursor.find(row);
    if (date == nullptr) refuseRow(i, kDate, "holds no cell");
    if (!date->isDate()) {
      refuseRow(i, kDate,
                std::string("holds ") + mirl::Value::typeName(date->type()) + ", not a date,");
    }
    const mirl::Value* level = levelCursor.find(row);
    if (level == nullptr) refuseRow(i, kLevel, "holds no cell");
    if (!level->isNumber()) {
      refuseRow(i, kLevel,
                std::string("holds ") + mirl::Value::typeName(level->type()) + ", not a number,");
    }
    columns.dates.push_back(date->date().secondsSinceReference());
    columns.levels.push_back(level->doubleValue());
  }
  return columns;
}

}  // namespace

MIRLTimeSeriesModel::MIRLTimeSeriesModel(Private, double period,
                                         std::shared_ptr<MIRLVectorModel> vectorModel)
    : period_(period), vectorModel_(std::move(vectorModel)) {}

// `vectorModel` must not be null, as its filter is read at once. The check also has to precede the
// move, which leaves the pointer empty. Refusing an empty filter here reports it when the model is
// built rather than at the first forecast.
std::shared_ptr<MIRLTimeSeriesModel> MIRLTimeSeriesModel::withVectorModel(
    double period, std::shared_ptr<MIRLVectorModel> vectorModel) {
  if (vectorModel->filterValues().empty()) throw mirl::InvalidArgument(kEmptyFilter);
  return std::make_shared<MIRLTimeSeriesModel>(Private{}, period, std::move(vectorModel));
}

std::shared_ptr<MIRLTimeSeriesModel> MIRLTimeSeriesModel::initWithPeriodAndFilter(
    double period, const mirl::Array& filter) {
  return withVectorModel(period, MIRLVectorModel::modelWithFilter(filter));
}

std::shared_ptr<MIRLTimeSeriesModel> MIRLTimeSeriesModel::initWithPeriodAndFilter(
    double period, std::span<const double> filter) {
  return withVectorModel(period, MIRLVectorModel::modelWithFilter(filter));
}

std::shared_ptr<MIRLTimeSeriesModel> MIRLTimeSeriesModel::modelWithPeriodAndFilter(
    double period, const mirl::Array& filter) {
  return initWithPeriodAndFilter(period, filter);
}

std::shared_ptr<MIRLTimeSeriesModel> MIRLTimeSeriesModel::modelWithPeriodAndFilter(
    double period, std::span<const double> filter) {
  return initWithPeriodAndFilter(period, filter);
}

mirl::RowPointer MIRLTimeSeriesModel::predictSingle(const mirl::Table& table) const {
  const Columns columns = readColumns(table);
  const mirl::kernel::DatedForecast forecast = mirl::kernel::predictSingleDated(
      vectorModel_->filterValues(), period_, columns.dates, columns.levels);
  // Made on the first call and shared by the rows of later calls; the language makes this
  // initialisation safe across threads.
  static const std::shared_ptr<const mirl::KeySet> keys = mirl::KeySet::make({kDate, kLevel});
  mirl::RowPointer row = mirl::Row::make(keys);
  row->set(kDate, mirl::Date(forecast.date));
  row->set(kLevel, forecast.level);
  return row;
}

mirl::Table MIRLTimeSeriesModel::predictAll(const mirl::Table& table) const {
  const Columns columns = readColumns(table);
  const mirl::kernel::DatedForecasts forecasts = mirl::kernel::predictAllDated(
      vectorModel_->filterValues(), period_, columns.dates, columns.levels);
  // Nothing to forecast gives an empty table here, whereas predictSingle raises for a series
  // shorter than the filter.
  if (forecasts.levels.empty()) return {};
  mirl::Array dates;
  dates.reserve(forecasts.dates.size());
  for (const double seconds : forecasts.dates) dates.emplace_back(mirl::Date(seconds));
  return MIRLTable::arrayTableWithColumnsFromDictionary(
      {{kDate, std::move(dates)},
       {kLevel, mirl::forecasting::detail::doubleNumbers(forecasts.levels)}});
}
