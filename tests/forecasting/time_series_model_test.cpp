/*
 * Checks forecasts made from tables whose rows hold a date under "creationDate" and a number under
 * "batteryLevel". One helper builds such a table from second offsets and levels, and another turns
 * a forecast table back into pairs, so that expectations stay relative to kT. Levels are weighted
 * with the first filter coefficient on the newest row, while dates come from one input row plus
 * multiples of the period. The same sums are also checked on plain vectors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "forecasting/forecasting_support.hpp"
#include "mirl/collections/table.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/forecasting/time_series_model.hpp"
#include "mirl/time/date_seq.hpp"
#include "support/matchers.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Date;
using mirl::Table;
using mirl::Value;
using mirl_test::failsMentioning;
using mirl_test::failsWithNotEnoughData;
using testing::ElementsAre;
using testing::IsNan;

constexpr double kPeriod = 3600.0;
constexpr double kT = 9000000.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Levels may be fewer than dates: the rows beyond them then have no "batteryLevel" cell, which the
// test of refused rows relies on.
Table bucketed(const std::vector<double>& offsets, const Array& levels) {
  Array dates;
  for (const double offset : offsets) dates.emplace_back(Date(kT + offset));
  return MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", dates}, {"batteryLevel", levels}});
}

// The rows of a forecast table as (seconds after T, level) pairs.
std::vector<std::pair<double, double>> rowsOf(const Table& table) {
  std::vector<std::pair<double, double>> rows;
  for (const auto& row : table) {
    EXPECT_EQ(row->names(), (std::vector<std::string>{"creationDate", "batteryLevel"}));
    EXPECT_TRUE(row->get("batteryLevel")->number().isDouble());
    rows.emplace_back(row->get("creationDate")->date() - Date(kT),
                      row->get("batteryLevel")->doubleValue());
  }
  return rows;
}

class MIRLTimeSeriesModelTest : public testing::Test {
 protected:
  // Coefficient 0 weights the newest level, so the last window of table_ gives 0.5 · 40 + 0.25 ·
  // 30 + 0.25 · 20 = 32.5 and the one before it 0.5 · 30 + 0.25 · 20 + 0.25 · 10 = 22.5.
  const std::shared_ptr<MIRLTimeSeriesModel> model_ =
      MIRLTimeSeriesModel::modelWithPeriodAndFilter(kPeriod, Array{0.5, 0.25, 0.25});
  const Table table_ = bucketed({0, kPeriod, 2 * kPeriod, 3 * kPeriod}, {10, 20, 30, 40});
};

TEST_F(MIRLTimeSeriesModelTest, ForecastsTheWorkedExample) {
  const mirl::RowPointer next = model_->predictSingle(table_);
  EXPECT_EQ(next->names(), (std::vector<std::string>{"creationDate", "batteryLevel"}));
  EXPECT_EQ(next->get("creationDate")->date(), Date(kT + 4 * kPeriod));
  EXPECT_EQ(next->get("batteryLevel"), Value(32.5));
  EXPECT_FALSE(next->isFixed());

  EXPECT_THAT(rowsOf(model_->predictAll(table_)),
              ElementsAre(std::pair(3 * kPeriod, 22.5), std::pair(4 * kPeriod, 32.5)));
}

// With k = 3 coefficients, predictAll takes the date of row 2 and adds one period per forecast,
// whatever the dates of later rows: 5000 + 3600, then 5000 + 7200. predictSingle counts from the
// last row, 7000 + 3600, so on unevenly spaced rows the two date the same level differently.
TEST_F(MIRLTimeSeriesModelTest, DatesComeFromRowKMinusOneAndFromTheLastRow) {
  const Table irregular = bucketed({0, 10, 5000, 7000}, {10, 20, 30, 40});
  EXPECT_THAT(rowsOf(model_->predictAll(irregular)),
              ElementsAre(std::pair(5000 + kPeriod, 22.5), std::pair(5000 + 2 * kPeriod, 32.5)));
  EXPECT_EQ(model_->predictSingle(irregular)->get("creationDate")->date(),
            Date(kT + 7000 + kPeriod));

  const Table exact = bucketed({0, 100, 200}, {10, 20, 30});
  EXPECT_THAT(rowsOf(model_->predictAll(exact)), ElementsAre(std::pair(200 + kPeriod, 22.5)));

  const auto backwards = MIRLTimeSeriesModel::initWithPeriodAndFilter(-kPeriod, Array{1});
  EXPECT_THAT(rowsOf(backwards->predictAll(bucketed({0, 1}, {5, 6}))),
              ElementsAre(std::pair(-kPeriod, 5.0), std::pair(-2 * kPeriod, 6.0)));
}

// Two rows cannot fill a window of three: predictSingle has no forecast to give and throws, while
// predictAll answers an empty table.
TEST_F(MIRLTimeSeriesModelTest, TablesShorterThanTheFilter) {
  for (const Table& table : {bucketed({0, kPeriod}, {10, 20}), Table()}) {
    SCOPED_TRACE(table.size());
    EXPECT_THAT([&] { model_->predictSingle(table); }, failsWithNotEnoughData());
    EXPECT_TRUE(model_->predictAll(table).empty());
  }
}

// A zero period passes construction. predictAll fails on four rows, but on two rows there are no
// forecasts to date and the period does not matter; predictSingle merely adds 0 to the last date.
TEST_F(MIRLTimeSeriesModelTest, ZeroPeriodFailsOnlyWhereADateSequenceIsLaid) {
  const auto still = MIRLTimeSeriesModel::modelWithPeriodAndFilter(0.0, Array{0.5, 0.25, 0.25});
  EXPECT_THAT([&] { still->predictAll(table_); },
              failsMentioning<mirl::DateRangeFailure>("supplied period is zero (divide by zero)"));
  EXPECT_TRUE(still->predictAll(bucketed({0, 1}, {1, 2})).empty());
  const mirl::RowPointer next = still->predictSingle(table_);
  EXPECT_EQ(next->get("creationDate")->date(), Date(kT + 3 * kPeriod));
  EXPECT_EQ(next->get("batteryLevel"), Value(32.5));
}

// Row 2 lies in both windows, rows 0 to 2 and rows 1 to 3, so both levels turn NaN while the
// number of rows and their dates stay as usual.
TEST_F(MIRLTimeSeriesModelTest, NaNLevelsGiveNaNForecastsInRowsStillProduced) {
  const Table gap = bucketed({0, kPeriod, 2 * kPeriod, 3 * kPeriod}, {10, 20, kNaN, 40});
  EXPECT_THAT(model_->predictSingle(gap)->get("batteryLevel")->doubleValue(), IsNan());
  const auto rows = rowsOf(model_->predictAll(gap));
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_THAT(rows[0].second, IsNan());
  EXPECT_THAT(rows[1].second, IsNan());
  EXPECT_EQ(rows[1].first, 4 * kPeriod);
}

// The first date of predictAll builds on row k − 1, which does not exist for k = 0. The undated
// vector kernels accept an empty filter, so the dated model and kernel have to refuse it
// themselves.
TEST_F(MIRLTimeSeriesModelTest, RefusesAnEmptyFilter) {
  const std::string reason = "needs a filter of at least one coefficient";
  EXPECT_THAT([] { MIRLTimeSeriesModel::initWithPeriodAndFilter(900.0, Array{}); },
              failsMentioning<mirl::InvalidArgument>(reason));
  EXPECT_THAT([] { MIRLTimeSeriesModel::modelWithPeriodAndFilter(900.0, std::vector<double>{}); },
              failsMentioning<mirl::InvalidArgument>(reason));
  EXPECT_THAT(
      [] {
        mirl::kernel::predictAllDated({}, 900.0, std::vector<double>{0.0}, std::vector<double>{1});
      },
      failsMentioning<mirl::InvalidArgument>(reason));
}

TEST_F(MIRLTimeSeriesModelTest, RefusesRowsWithoutADateAndANumber) {
  const Table table = bucketed({0, kPeriod, 2 * kPeriod, 3 * kPeriod}, {10, 20, 30});
  EXPECT_THAT([&] { model_->predictAll(table); },
              failsMentioning<mirl::InvalidArgument>("row 3 holds no cell under \"batteryLevel\""));
  table_[1]->set("creationDate", 3600.0);
  EXPECT_THAT([&] { model_->predictSingle(table_); },
              failsMentioning<mirl::InvalidArgument>(
                  "row 1 holds number, not a date, under \"creationDate\""));
  // Any date will do to make row 1 valid again; otherwise the next call could stop there instead
  // of at the text in row 2.
  table_[1]->set("creationDate", Date(kT));
  table_[2]->set("batteryLevel", "thirty");
  EXPECT_THAT([&] { model_->predictAll(table_); },
              failsMentioning<mirl::InvalidArgument>(
                  "row 2 holds text, not a number, under \"batteryLevel\""));
  const Table levelsOnly =
      MIRLTable::arrayTableWithColumnsFromDictionary({{"batteryLevel", Array{1, 2, 3}}});
  EXPECT_THAT([&] { model_->predictSingle(levelsOnly); },
              failsMentioning<mirl::InvalidArgument>("row 0 holds no cell under \"creationDate\""));
}

TEST_F(MIRLTimeSeriesModelTest, KeepsItsFieldsAndDatedKernels) {
  EXPECT_EQ(model_->period(), kPeriod);
  EXPECT_EQ(model_->filter(), (Array{0.5, 0.25, 0.25}));
  EXPECT_EQ(model_->vectorModel()->filter(), model_->filter());

  const std::vector<double> filter{0.5, 0.25, 0.25};
  const std::vector<double> dates{0, 900, 1800, 2700};
  const std::vector<double> levels{10, 20, 30, 40};
  // The dated kernels take dates as plain numbers: the first forecast is dated 1800 + 900 = 2700
  // and the last 2700 + 900 = 3600, which is also the date predictSingleDated gives.
  const mirl::kernel::DatedForecasts all =
      mirl::kernel::predictAllDated(filter, 900.0, dates, levels);
  EXPECT_THAT(all.dates, ElementsAre(2700, 3600));
  EXPECT_THAT(all.levels, ElementsAre(22.5, 32.5));
  const mirl::kernel::DatedForecast next =
      mirl::kernel::predictSingleDated(filter, 900.0, dates, levels);
  EXPECT_EQ(next.date, 3600);
  EXPECT_EQ(next.level, 32.5);
  EXPECT_THAT([&] { mirl::kernel::predictAllDated(filter, 900.0, dates, std::vector<double>{1}); },
              failsMentioning<mirl::InvalidArgument>("as many dates as levels, not 4 dates and 1"));
}

}  // namespace
