#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "mirl/core/dictionary.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/time/ordering.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Date;
using mirl::IndexSet;
using mirl::Row;
using mirl::Table;
using mirl::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Table rowsDated(const std::vector<double>& seconds) {
  std::vector<mirl::RowPointer> rows;
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    rows.push_back(Row::makeFixed({{"creationDate", Date(seconds[i])},
                                   {"batteryLevel", Value(static_cast<std::int64_t>(i))}}));
  }
  return Table(std::move(rows));
}

std::vector<Date> datesAt(const std::vector<double>& seconds) {
  std::vector<Date> dates;
  for (const double s : seconds) dates.emplace_back(s);
  return dates;
}

// The positions in the source table of the rows of `table` (rows are shared, so by identity).
std::vector<std::size_t> positionsIn(const Table& source, const Table& table) {
  std::vector<std::size_t> positions;
  for (const auto& row : table) {
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source[i] == row) positions.push_back(i);
    }
  }
  return positions;
}

auto failsWithInvalidArgument(const std::string& text) {
  return testing::Throws<mirl::InvalidArgument>(
      testing::Property(&mirl::Failure::reason, testing::HasSubstr(text)));
}

TEST(MIRLDateSorter, SortsStablyByCreationDateAndKeepsTheInput) {
  const struct {
    std::vector<double> dates;
    std::vector<std::size_t> order;
  } cases[] = {
      {{30, 10, 20}, {1, 2, 0}},    {{}, {}},
      {{5, 5, 1, 5}, {2, 0, 1, 3}}, {{kNaN, 2, kNaN, 1}, {3, 1, 0, 2}},
      {{1, 2, 3}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    const Table events = rowsDated(c.dates);
    const std::vector<mirl::RowPointer> before = events.rows();
    EXPECT_EQ(positionsIn(events, MIRLDateSorter::sortVeskByCreationDate(events)), c.order);
    EXPECT_EQ(events.rows(), before);
  }
}

TEST(MIRLDateSorter, RefusesARowWithoutADate) {
  std::vector<mirl::RowPointer> rows = rowsDated({1, 2}).rows();
  rows.push_back(Row::makeFixed({{"creationDate", Value("yesterday")}}));
  EXPECT_THAT([&] { MIRLDateSorter::sortVeskByCreationDate(Table(rows)); },
              failsWithInvalidArgument("row 2 holds a text, not a date, under \"creationDate\""));
}

TEST(MIRLWindow, KeepsTheClosedRangeInOrder) {
  const Array numbers{1, 5, 3, 7};
  EXPECT_EQ(MIRLWindow::windowInFromTo(numbers, 3, 5), (Array{5, 3}));
  EXPECT_EQ(MIRLWindow::windowInFromTo(numbers, 5, 3), Array{});
  EXPECT_EQ(MIRLWindow::windowInFromTo(numbers, 1.0, 7.0f), numbers);
  EXPECT_EQ(MIRLWindow::windowInFromTo(Array{1.5, kNaN, 2}, 0, 10), (Array{1.5, 2}));
  const Array dates{Date(0), Date(900), Date(1800)};
  EXPECT_EQ(MIRLWindow::windowInFromTo(dates, Date(900), Date(1800)),
            (Array{Date(900), Date(1800)}));
}

TEST(MIRLWindow, ForAKeyReadsTheCellOfRowsAndDictionaries) {
  const Table events = rowsDated({0, 900, 1800, 2700});
  Array rows;
  for (const auto& row : events) rows.emplace_back(row);
  const Array kept = MIRLWindow::windowForKeyInFromTo("creationDate", rows, Date(900), Date(1800));
  ASSERT_EQ(kept.size(), 2U);
  EXPECT_EQ(kept[0].rowPointer(), events[1]);
  EXPECT_EQ(kept[1].rowPointer(), events[2]);  // the upper bound is included

  const Array dictionaries{mirl::Dictionary{{"level", 50}}, mirl::Dictionary{{"level", 10}}};
  EXPECT_EQ(MIRLWindow::windowForKeyInFromTo("level", dictionaries, 20, 60),
            (Array{dictionaries[0]}));
}

TEST(MIRLWindow, RefusesValuesThatCannotBeCompared) {
  const Array rows{Value(Row::makeFixed({{"creationDate", Date(0)}})),
                   Value(Row::makeFixed({{"batteryLevel", 5}}))};
  EXPECT_THAT([&] { MIRLWindow::windowForKeyInFromTo("creationDate", rows, Date(0), Date(1)); },
              failsWithInvalidArgument("element 1 has no cell \"creationDate\""));
  EXPECT_THAT(
      [] {
        MIRLWindow::windowInFromTo(Array{1, "two"}, 0, 5);
      },
      failsWithInvalidArgument(
          "element 1 holds a text under \"self\", which cannot be compared with numbers"));
  EXPECT_THAT([] { MIRLWindow::windowInFromTo(Array{Date(1)}, 0, 5); },
              failsWithInvalidArgument("element 0 holds a date"));
  EXPECT_THAT(
      [] { MIRLWindow::windowInFromTo(Array{1}, Date(0), 5); },
      failsWithInvalidArgument("two dates or two numbers as bounds, not a date and a number"));
}

TEST(MIRLDateArrayRoundTrim, TrimsToTheWholePeriodsCovered) {
  const struct {
    std::vector<double> dates;
    double period;
    IndexSet expected;
  } cases[] = {
      {{100, 1000, 1900, 2800}, 900, {1, 2}},
      {{0, 900, 1800}, 900, {0, 1}},
      {{900}, 900, {}},
      {{1000}, 900, {}},
      {{}, 900, {}},
      {{0, 900, 1800}, 0.5, {}},
      {{900.5, 1000, 1900}, 900, {0, 1}},
      {{2800, 100, 1000, 1900}, 900, {}},  // first and last by position, not by date
      {{-500, 100, 1900}, 900, {1}},       // before the reference instant aligns to it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        MIRLDateArrayRoundTrim::indexSetForDateArrayTrimmedWithPeriod(datesAt(c.dates), c.period),
        c.expected);
    const Table table = rowsDated(c.dates);
    std::vector<std::size_t> expected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(positionsIn(table, MIRLDateArrayRoundTrim::trimTableWithPeriod(table, c.period)),
              expected);
  }
}

TEST(MIRLDateArrayRoundTrim, HalfOpenRangeIncludesTheStartOnly) {
  const std::vector<Date> dates = datesAt({900, 100, 1800, 900, kNaN, 1799});
  EXPECT_EQ(
      MIRLDateArrayRoundTrim::indexSetForDateArrayFromDateToDate(dates, Date(900), Date(1800)),
      (IndexSet{0, 3, 5}));
  EXPECT_EQ(MIRLDateArrayRoundTrim::indexSetForDateArrayFromDateToDate(dates, Date(900), Date(900)),
            IndexSet{});
}

TEST(MIRLDateArrayRoundTrim, RefusesATableRowWithoutADate) {
  std::vector<mirl::RowPointer> rows = rowsDated({1, 2}).rows();
  rows.insert(rows.begin() + 1, Row::makeFixed({{"batteryLevel", 1}}));
  EXPECT_THAT([&] { MIRLDateArrayRoundTrim::trimTableWithPeriod(Table(rows), 900); },
              failsWithInvalidArgument("row 1 has no cell \"creationDate\""));
}

}  // namespace
