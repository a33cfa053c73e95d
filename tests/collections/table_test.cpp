/*
 * Pins down how MIRLTable builds tables and reads and writes their columns. A table is a sequence
 * of pointers to rows, and a row may lack a cell that others have; reading a column fills such
 * gaps with null so that the result has one value per row. Writes go down the rows in order and
 * are not undone on failure, so several tests read the table again after a failure to see how far
 * it got. Tables are passed as const even for writes, because it is the rows behind the pointers
 * that change.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mirl/collections/table.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/limits.hpp"
#include "support/matchers.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Date;
using mirl::Dictionary;
using mirl::Row;
using mirl::Table;
using mirl::Value;

// Builds rows that refuse writes, for the tests that need a refusal or a mix of row layouts.
Table fixedTable(std::size_t rows) {
  std::vector<mirl::RowPointer> events;
  for (std::size_t i = 0; i < rows; ++i) {
    // Row i is dated 900 * i, so the rows get 0, 900, 1800 and so on, while batteryLevel is 50 in
    // each.
    events.push_back(Row::makeFixed(
        {{"creationDate", Date(900.0 * static_cast<double>(i))}, {"batteryLevel", 50}}));
  }
  return Table(std::move(events));
}

// What reading a column gives when none of the rows has a cell for it.
Array nulls(std::size_t count) { return Array(count, Value::null()); }

TEST(MIRLTable, ConstructorsMakeEmptyWritableSeparateRows) {
  for (std::uint64_t length : {0U, 1U, 3U}) {
    SCOPED_TRACE(length);
    const Table plain = MIRLTable::arrayTableWithLength(length);
    const Table keyed =
        MIRLTable::arrayTableWithKeysAndLength({"creationDate", "batteryLevel"}, length);
    for (const Table* table : {&plain, &keyed}) {
      ASSERT_EQ(table->size(), length);
      for (const auto& row : *table) {
        EXPECT_FALSE(row->isFixed());
        // Holds for the keyed table too: naming keys in advance creates no cells.
        EXPECT_EQ(row->size(), 0U);
      }
      // Compares row pointers, which takes at least two rows. If one row were repeated, a write to
      // it would appear at every place.
      if (length > 1) {
        EXPECT_NE((*table)[0], (*table)[1]);
      }
    }
  }
}

TEST(MIRLTable, KeyedRowsShareOneKeySetAndStartEmpty) {
  const Table table = MIRLTable::arrayTableWithKeysAndLength({"creationDate", "batteryLevel"}, 3);
  // The first and last rows refer to the same key set, so the names are not stored again for each
  // row.
  EXPECT_EQ(table[0]->keySet(), table[2]->keySet());
  EXPECT_EQ(MIRLTable::getTableColumn(table, "creationDate"), nulls(3));
  // The key set lists both names although the rows hold no cells yet.
  EXPECT_THAT(table[0]->keySet()->names(), testing::ElementsAre("creationDate", "batteryLevel"));
}

TEST(MIRLTable, KeyedRowsAcceptCellsUnderOtherNames) {
  const Table table = MIRLTable::arrayTableWithKeysAndLength({"creationDate"}, 2);
  MIRLTable::setTableColumnWithValues(table, "creationDate", {Date(0.0), Date(900.0)});
  // batteryLevel was not among the keys given at construction, so this write has to extend the
  // rows.
  MIRLTable::setTableColumnWithValues(table, "batteryLevel", {50, 49});
  EXPECT_EQ(MIRLTable::getTableColumn(table, "batteryLevel"), (Array{50, 49}));
  // The declared key stays first and the added one follows it.
  EXPECT_THAT(table[1]->names(), testing::ElementsAre("creationDate", "batteryLevel"));
}

TEST(MIRLTable, LargeTablesHoldEveryRow) {
  // Large enough for the rows to be laid out in huge pages.
  constexpr std::int64_t kRows = 200'000;
  Array levels;
  // Each row's value is its own number, so a row that was skipped, repeated or misplaced would
  // change the column.
  for (std::int64_t i = 0; i < kRows; ++i) levels.emplace_back(i);
  const Table table = MIRLTable::arrayTableWithColumnsFromDictionary({{"batteryLevel", levels}});
  ASSERT_EQ(table.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(MIRLTable::getTableColumn(table, "batteryLevel"), levels);
  const mirl::RowPointer& last = table[kRows - 1];
  EXPECT_EQ(last->get("batteryLevel"), Value(kRows - 1));
}

TEST(MIRLTable, RefusesLengthsNoTableCanHold) {
  const auto absurd = std::numeric_limits<std::uint64_t>::max();
  EXPECT_THROW(MIRLTable::arrayTableWithLength(absurd), mirl::InvalidArgument);
  EXPECT_THROW(MIRLTable::arrayTableWithKeysAndLength({"a"}, absurd), mirl::InvalidArgument);
  // Counts a vector could index but whose rows' bytes overflow a size.
  EXPECT_THROW(Row::makeMany(nullptr, std::size_t{1} << 58), mirl::InvalidArgument);
}

TEST(MIRLTable, RefusesLengthsThisMachineCannotHoldBeforeAllocating) {
  using mirl_test::failsMentioning;
  // 2^50 rows fit a vector's size type; only their bytes exceed any machine.
  const std::uint64_t huge = std::uint64_t{1} << 50;
  // The message gives the count in full; 1125899906842624 is 2^50.
  EXPECT_THAT([&] { MIRLTable::arrayTableWithLength(huge); },
              failsMentioning<mirl::InvalidArgument>("1125899906842624 rows"));
  EXPECT_THAT([&] { MIRLTable::arrayTableWithKeysAndLength({"creationDate"}, huge); },
              failsMentioning<mirl::InvalidArgument>("1125899906842624 rows"));
  // Just past what the memory holds, even at one byte per row.
  const std::uint64_t pastMemory = mirl::memoryLimit() + 1;
  EXPECT_THROW(MIRLTable::arrayTableWithLength(pastMemory), mirl::InvalidArgument);
  // An ordinary length must still get through the same check.
  EXPECT_EQ(MIRLTable::arrayTableWithLength(1000).size(), 1000u);
}

// The longest column, with three dates, sets the number of rows. The shorter one leaves row 2
// without a batteryLevel cell.
TEST(MIRLTable, ColumnsFromDictionaryTakeTheLongestLength) {
  const Table table = MIRLTable::arrayTableWithColumnsFromDictionary({
      {"creationDate", Array{Date(0.0), Date(900.0), Date(1800.0)}},
      {"batteryLevel", Array{50, 49}},
  });
  ASSERT_EQ(table.size(), 3U);
  EXPECT_EQ(MIRLTable::getTableColumn(table, "batteryLevel"), (Array{50, 49, Value::null()}));
  EXPECT_THAT(table[0]->names(), testing::ElementsAre("creationDate", "batteryLevel"));
  // A column read shows null both for a missing cell and for a stored null; the names of the row
  // tell them apart, and here the cell is missing.
  EXPECT_THAT(table[2]->names(), testing::ElementsAre("creationDate"));
  // Lacking a cell does not give a row a key set of its own.
  EXPECT_EQ(table[0]->keySet(), table[2]->keySet());
}

TEST(MIRLTable, ColumnsFromDictionaryKeepNumberKinds) {
  const Table table =
      MIRLTable::arrayTableWithColumnsFromDictionary({{"batteryLevel", Array{50, 49.5f, 48.25}}});
  // Integer, float and double are checked by kind, since a column that converted them all to
  // double could still hold equal numbers.
  const Array column = MIRLTable::getTableColumn(table, "batteryLevel");
  ASSERT_EQ(column.size(), 3U);
  EXPECT_EQ(column[0].number().kind(), mirl::Number::Kind::kInt64);
  EXPECT_EQ(column[1].number().kind(), mirl::Number::Kind::kFloat32);
  EXPECT_EQ(column[2].number().kind(), mirl::Number::Kind::kDouble);
}

TEST(MIRLTable, EmptyColumnDictionariesGiveEmptyTables) {
  EXPECT_TRUE(MIRLTable::arrayTableWithColumnsFromDictionary({}).empty());
  // Columns that are named but empty have a longest length of 0, so there are no rows either.
  EXPECT_TRUE(MIRLTable::arrayTableWithColumnsFromDictionary(
                  {{"creationDate", Array{}}, {"batteryLevel", Array{}}})
                  .empty());
}

TEST(MIRLTable, ColumnDictionaryMustMapTextsToArrays) {
  // The key is a number instead of a text here; in the next check the value is a number instead of
  // an array.
  EXPECT_THROW(MIRLTable::arrayTableWithColumnsFromDictionary({{1, Array{1}}}),
               mirl::InvalidArgument);
  EXPECT_THROW(MIRLTable::arrayTableWithColumnsFromDictionary({{"batteryLevel", 50}}),
               mirl::InvalidArgument);
  // Checked before anything is written.
  const Table table = MIRLTable::arrayTableWithLength(1);
  EXPECT_THROW(MIRLTable::setTableColumnWithColumnsFromDictionary(
                   table, {{"a", Array{1}}, {"b", "not a column"}}),
               mirl::InvalidArgument);
  // "a" is valid and listed first, yet nothing of it was written: the kinds of all the columns are
  // checked before the first write. Lengths are not, as DictionaryWritesStopAtTheFirstFailure
  // shows.
  EXPECT_EQ(table[0]->size(), 0U);
}

TEST(MIRLTable, ColumnReadsNeverSkipARow) {
  EXPECT_TRUE(MIRLTable::getTableColumn(Table(), "batteryLevel").empty());
  const Table table = MIRLTable::arrayTableWithLength(2);
  // Two rows without the cell give two nulls, not an empty array, so places in a column always
  // match row numbers.
  EXPECT_EQ(MIRLTable::getTableColumn(table, "batteryLevel"), nulls(2));
}

TEST(MIRLTable, ColumnReadsCrossRowsOfDifferentLayouts) {
  const Table keyed = MIRLTable::arrayTableWithKeysAndLength({"a", "b", "c"}, 1);
  const Table plain = MIRLTable::arrayTableWithLength(1);
  const Table fixed = fixedTable(1);
  // Copies pointers, not rows. The writes below go through the original tables and still show up
  // here, and keyed[0], listed twice, gives its 1 at both ends of the column.
  const Table mixed({keyed[0], plain[0], fixed[0], keyed[0]});
  keyed[0]->set("batteryLevel", 1);
  plain[0]->set("batteryLevel", 2);
  EXPECT_EQ(MIRLTable::getTableColumn(mixed, "batteryLevel"), (Array{1, 2, 50, 1}));
}

TEST(MIRLTable, ColumnReadsShareTheCellValues) {
  const auto samples = std::make_shared<Array>(Array{1, 2});
  const Table table = MIRLTable::arrayTableWithColumnsFromDictionary({{"samples", Array{samples}}});
  const Array column = MIRLTable::getTableColumn(table, "samples");
  ASSERT_EQ(column.size(), 1U);
  // Reading the column hands out the same inner array, so a change made through one holder would
  // be seen by the others.
  EXPECT_EQ(column[0].arrayPointer(), samples);
}

TEST(MIRLTable, ColumnWritesTouchOnlyTheRowsWithValues) {
  const Table table =
      MIRLTable::arrayTableWithColumnsFromDictionary({{"batteryLevel", Array{50, 49, 48}}});
  // An empty list of values writes nothing; it does not clear the column.
  MIRLTable::setTableColumnWithValues(table, "batteryLevel", {});
  EXPECT_EQ(MIRLTable::getTableColumn(table, "batteryLevel"), (Array{50, 49, 48}));
  // One value reaches row 0 only, and the 49 and 48 below it stay.
  MIRLTable::setTableColumnWithValues(table, "batteryLevel", {7});
  MIRLTable::setTableColumnWithValues(table, "note", {"x"});
  EXPECT_EQ(MIRLTable::getTableColumn(table, "batteryLevel"), (Array{7, 49, 48}));
  // Rows 1 and 2 were given no "note" and read as null.
  EXPECT_EQ(MIRLTable::getTableColumn(table, "note"), (Array{"x", Value::null(), Value::null()}));
}

TEST(MIRLTable, MoreValuesThanRowsFailAfterWritingTheRows) {
  const Table table = MIRLTable::arrayTableWithLength(3);
  // Caught by hand because both the name and the reason of the failure are examined.
  try {
    MIRLTable::setTableColumnWithValues(table, "batteryLevel", {1, 2, 3, 4});
    // Reached only if nothing was thrown; FAIL ends the test here.
    FAIL() << "expected a range failure";
  } catch (const mirl::RangeFailure& failure) {
    EXPECT_EQ(failure.name(), "RangeFailure");
    EXPECT_THAT(failure.reason(), testing::HasSubstr("batteryLevel"));
  }
  // The first three values stay in the table: the surplus fourth is noticed only after the rows
  // have been written.
  EXPECT_EQ(MIRLTable::getTableColumn(table, "batteryLevel"), (Array{1, 2, 3}));
}

TEST(MIRLTable, FixedRowsRefuseWritesAtTheirRow) {
  const Table fixed = fixedTable(2);
  try {
    MIRLTable::setTableColumnWithValues(fixed, "batteryLevel", {1});
    FAIL() << "expected an invalid-argument failure";
  } catch (const mirl::InvalidArgument& failure) {
    EXPECT_EQ(failure.name(), "InvalidArgument");
    // The reason names the row that refused, counted from 0.
    EXPECT_THAT(failure.reason(), testing::HasSubstr("row 0"));
  }
  EXPECT_EQ(MIRLTable::getTableColumn(fixed, "batteryLevel"), (Array{50, 50}));

  const Table writable = MIRLTable::arrayTableWithLength(1);
  // Row 0 accepts its value and row 1 refuses, so the failure comes after one write, and the
  // column then reads 1 and 50.
  const Table mixed({writable[0], fixed[0]});
  EXPECT_THROW(MIRLTable::setTableColumnWithValues(mixed, "batteryLevel", {1, 2}),
               mirl::InvalidArgument);
  EXPECT_EQ(MIRLTable::getTableColumn(mixed, "batteryLevel"), (Array{1, 50}));
}

TEST(MIRLTable, DictionaryWritesStopAtTheFirstFailure) {
  const Table table = MIRLTable::arrayTableWithLength(2);
  // "b" has three values for two rows. "a" is written in full, "b" fills both rows before its
  // third value fails, and "c" is not reached.
  const Dictionary columns{{"a", Array{1, 2}}, {"b", Array{1, 2, 3}}, {"c", Array{1}}};
  EXPECT_THROW(MIRLTable::setTableColumnWithColumnsFromDictionary(table, columns),
               mirl::RangeFailure);
  EXPECT_EQ(MIRLTable::getTableColumn(table, "a"), (Array{1, 2}));
  EXPECT_EQ(MIRLTable::getTableColumn(table, "b"), (Array{1, 2}));
  EXPECT_EQ(MIRLTable::getTableColumn(table, "c"), nulls(2));
}

TEST(MIRLTable, ReadAndWriteBackKeepsValuesAndFillsGapsWithNull) {
  const Table table = MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", Array{Date(0.0), Date(900.0)}},
       {"batteryLevel", Array{std::numeric_limits<double>::quiet_NaN()}}});
  // The column reads as NaN and null, so writing it back puts a real null cell into row 1, which
  // had none before.
  MIRLTable::setTableColumnWithValues(table, "batteryLevel",
                                      MIRLTable::getTableColumn(table, "batteryLevel"));
  // NaN is not equal to itself, so it is tested with isnan.
  EXPECT_TRUE(std::isnan(table[0]->get("batteryLevel")->doubleValue()));
  // Must hold before the next line looks inside; it also shows that the cell now exists, where a
  // column read alone would show null either way.
  ASSERT_TRUE(table[1]->get("batteryLevel").has_value());
  EXPECT_TRUE(table[1]->get("batteryLevel")->isNull());
}

}  // namespace
