/*
 * Exercises date sorting, range windows and whole-period trimming, mostly by comparing positions
 * instead of rows. The helpers build a table from plain seconds and map a result back to the
 * source positions of its rows, so an expected order reads as a list of indices. The kernel's
 * ascendingOrder is held first to orders written by hand, then to a reference order from
 * std::stable_sort over long series. Refused input is recognised by the text in the
 * InvalidArgument reason.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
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

// NaN is unequal even to itself, so the cases with NaN expect positions, or a result from which it
// is gone, never a NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Row i carries its own index as batteryLevel, so rows with equal dates still differ in content.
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
  // Positions come out in the order of `table`, so they show its order as well as its members. The
  // inner loop runs on after a match: a row held twice by the source would be listed twice.
  std::vector<std::size_t> positions;
  for (const auto& row : table) {
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source[i] == row) positions.push_back(i);
    }
  }
  return positions;
}

// Matches part of the reason, so a test pins the row number, cell name and kind of value without
// fixing the whole message. The callable handed to EXPECT_THAT must throw InvalidArgument or a
// type derived from it.
auto failsWithInvalidArgument(const std::string& text) {
  return testing::Throws<mirl::InvalidArgument>(
      testing::Property(&mirl::Failure::reason, testing::HasSubstr(text)));
}

TEST(MIRLDateSorter, SortsStablyByCreationDateAndKeepsTheInput) {
  // Each order lists source positions: for 30, 10, 20 the earliest is at 1, then 2, then 0. In 5,
  // 5, 1, 5 the equal dates stay as 0, 1, 3 behind position 2, and rows dated NaN go last in their
  // own order.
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
    // Copied before the sort, so reordering the input in place would show up in the comparison
    // below.
    const std::vector<mirl::RowPointer> before = events.rows();
    EXPECT_EQ(positionsIn(events, MIRLDateSorter::sortVeskByCreationDate(events)), c.order);
    EXPECT_EQ(events.rows(), before);
  }
}

TEST(MIRLDateSorter, RefusesARowWithoutADate) {
  std::vector<mirl::RowPointer> rows = rowsDated({1, 2}).rows();
  // Lands after two good rows, hence "row 2" in the message: rows are counted from zero.
  rows.push_back(Row::makeFixed({{"creationDate", Value("yesterday")}}));
  EXPECT_THAT([&] { MIRLDateSorter::sortVeskByCreationDate(Table(rows)); },
              failsWithInvalidArgument("row 2 holds a text, not a date, under \"creationDate\""));
}

// The order a plain stable sort of positions gives, NaN last: what ascendingOrder must answer
// for every input, whichever way it gets there.
std::vector<std::uint64_t> stableOrder(const std::vector<double>& dates) {
  std::vector<std::uint64_t> order(dates.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  // With a NaN on either side x < y is false, so the second clause alone puts numbers before NaN.
  // Two NaNs are equivalent both ways, which keeps this a strict weak ordering, as stable_sort
  // requires, and leaves them in input order.
  std::stable_sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
    const double x = dates[a];
    const double y = dates[b];
    return x < y || (!std::isnan(x) && std::isnan(y));
  });
  return order;
}

TEST(AscendingOrder, SmallCasesWithTiesZerosInfinitiesAndNaN) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Descending input with a tie is the trap: plainly reversing 3, 2, 2, 1 would give 3, 2, 1, 0,
  // but stability asks for 3, 1, 2, 0. 0.0 and -0.0 also tie, so they keep positions 0, 1, 3
  // behind -1e-300, and the sign of a NaN changes nothing.
  const struct {
    std::vector<double> dates;
    std::vector<std::uint64_t> order;
  } cases[] = {
      {{}, {}},
      {{7}, {0}},
      {{kNaN}, {0}},
      {{30, 10, 20}, {1, 2, 0}},
      {{1, 2, 3}, {0, 1, 2}},
      {{3, 2, 1}, {2, 1, 0}},
      {{3, 2, 2, 1}, {3, 1, 2, 0}},
      {{3, 2, 1, kNaN}, {2, 1, 0, 3}},
      {{kNaN, 3, 2, 1}, {3, 2, 1, 0}},
      {{5, 5, 1, 5}, {2, 0, 1, 3}},
      {{kNaN, 2, kNaN, 1}, {3, 1, 0, 2}},
      {{1, 2, kNaN}, {0, 1, 2}},
      {{kNaN, kNaN, kNaN}, {0, 1, 2}},
      {{kInf, kNaN, -kInf, kInf}, {2, 0, 3, 1}},
      {{0.0, -0.0, -1e-300, 0.0}, {2, 0, 1, 3}},
      {{-kNaN, 1, -2}, {2, 1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mirl::kernel::ascendingOrder(c.dates), c.order) << testing::PrintToString(c.dates);
  }
}

// Long series of the shapes that take different ways through the sort, each against a plain
// stable sort: in order, nearly in order (late arrivals, near and far), reversed (with and
// without ties), few distinct values, NaN scattered or in runs, and shuffled.
TEST(AscendingOrder, LongSeriesAgreeWithAStableSort) {
  // A fixed seed makes the drawn numbers the same on each run. Adding a draw in the middle changes
  // the series built after it.
  std::mt19937_64 random(11);
  const std::size_t n = 5000;
  std::vector<std::vector<double>> series;
  std::vector<double> ordered(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t tie = i / 3;  // three dates alike at a time
    ordered[i] = 100.0 * static_cast<double>(tie);
  }
  series.push_back(ordered);
  std::vector<double> late = ordered;
  for (std::size_t i = 0; i < n; ++i) {
    // Moves about one date in twenty back by at most 999, less than ten steps of 100, so in the
    // ordered series it passes at most nine whole groups of three.
    if (random() % 20 == 0) late[i] -= static_cast<double>(random() % 1000);
  }
  series.push_back(late);
  std::vector<double> farLate = ordered;
  // -1 is below the other dates, so the last position must travel to the front; 1e9 is above them,
  // since the ordered dates end at 166600, so the middle one must travel to the end.
  farLate[n - 1] = -1.0;
  farLate[n / 2] = 1e9;
  series.push_back(farLate);
  // Reversed with groups of equal dates: each group must still come out in ascending positions, so
  // reading the series backwards is not enough.
  series.emplace_back(ordered.rbegin(), ordered.rend());
  std::vector<double> newestFirst(n);
  // Runs from 5000 down to 1 with no ties, so here the exact reverse is the right order.
  for (std::size_t i = 0; i < n; ++i) newestFirst[i] = static_cast<double>(n - i);
  series.push_back(newestFirst);
  // Turns the final 1 into a 2 like its neighbour: one tie at the very end, where 4998 must come
  // before 4999.
  newestFirst[n - 1] = newestFirst[n - 2];
  series.push_back(newestFirst);
  std::vector<double> fewValues(n);
  for (double& d : fewValues) d = static_cast<double>(random() % 4);
  series.push_back(fewValues);
  std::vector<double> nanScattered = late;
  // Steps of 1 to 50 starting at position 0, so the series always opens with NaN.
  for (std::size_t i = 0; i < n; i += 1 + random() % 50) nanScattered[i] = kNaN;
  series.push_back(nanScattered);
  std::vector<double> nanRuns = ordered;
  std::fill(nanRuns.begin(), nanRuns.begin() + 100, kNaN);
  std::fill(nanRuns.end() - 100, nanRuns.end(), kNaN);
  series.push_back(nanRuns);
  std::vector<double> shuffled = ordered;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  shuffled[17] = kNaN;
  series.push_back(shuffled);
  // Nearly ordered, but with more moves than insertion is worth: each block reversed.
  std::vector<double> blocks = ordered;
  // 78 full blocks cover 4992 dates; the last 8 stay in order.
  for (std::size_t i = 0; i + 64 <= n; i += 64) {
    std::reverse(blocks.begin() + static_cast<std::ptrdiff_t>(i),
                 blocks.begin() + static_cast<std::ptrdiff_t>(i + 64));
  }
  series.push_back(blocks);
  // The number in a failure follows the order of the pushes above: 0 is the ordered series, 10 the
  // reversed blocks.
  for (std::size_t s = 0; s < series.size(); ++s) {
    EXPECT_EQ(mirl::kernel::ascendingOrder(series[s]), stableOrder(series[s])) << "series " << s;
  }
}

TEST(MIRLWindow, KeepsTheClosedRangeInOrder) {
  // Both bounds count, and a lower bound above the upper gives an empty array, not an error.
  // Integers and floating-point bounds mix freely, while NaN lies in no range.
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

  // Of levels 50 and 10 only the first lies within 20 to 60, and the whole dictionary is kept, not
  // just its level.
  const Array dictionaries{mirl::Dictionary{{"level", 50}}, mirl::Dictionary{{"level", 10}}};
  EXPECT_EQ(MIRLWindow::windowForKeyInFromTo("level", dictionaries, 20, 60),
            (Array{dictionaries[0]}));
}

TEST(MIRLWindow, RefusesValuesThatCannotBeCompared) {
  // Element 0 is acceptable, so the failure must name element 1, whose row lacks the cell.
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
  // The first date goes up to a period boundary and the last one down, and the range between is
  // half-open: 100 to 2800 by 900 becomes 900 up to 2700, keeping 1000 and 1900. 900.5 is itself
  // kept, so a fraction of a second does not push the start on to 1800. A period of 0.5 keeps
  // nothing.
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
    // The same dates as table rows must give the same positions as the bare dates.
    const Table table = rowsDated(c.dates);
    std::vector<std::size_t> expected(c.expected.begin(), c.expected.end());
    EXPECT_EQ(positionsIn(table, MIRLDateArrayRoundTrim::trimTableWithPeriod(table, c.period)),
              expected);
  }
}

TEST(MIRLDateArrayRoundTrim, HalfOpenRangeIncludesTheStartOnly) {
  // Dates need not be sorted: both 900s and 1799 are kept, 1800 is the excluded end and NaN never
  // matches. Equal bounds give an empty range.
  const std::vector<Date> dates = datesAt({900, 100, 1800, 900, kNaN, 1799});
  EXPECT_EQ(
      MIRLDateArrayRoundTrim::indexSetForDateArrayFromDateToDate(dates, Date(900), Date(1800)),
      (IndexSet{0, 3, 5}));
  EXPECT_EQ(MIRLDateArrayRoundTrim::indexSetForDateArrayFromDateToDate(dates, Date(900), Date(900)),
            IndexSet{});
}

TEST(MIRLDateArrayRoundTrim, RefusesATableRowWithoutADate) {
  std::vector<mirl::RowPointer> rows = rowsDated({1, 2}).rows();
  // Placed between two dated rows, so a check of the first and last row alone would miss it.
  rows.insert(rows.begin() + 1, Row::makeFixed({{"batteryLevel", 1}}));
  EXPECT_THAT([&] { MIRLDateArrayRoundTrim::trimTableWithPeriod(Table(rows), 900); },
              failsWithInvalidArgument("row 1 has no cell \"creationDate\""));
}

}  // namespace
