/*
 * Pins the exact CSV text that MIRLArrayDictWriter::toCSV makes from a table, and holds
 * mirl::kernel::bucketedCsv to the same bytes for a date and a level column. Tables are built from
 * whole columns, from cells set row by row, or from a single fixed row, and the full text is
 * compared. Most expected texts are literals; the wide-row test assembles its own from the
 * kernel's append functions, and the last test uses one writer as the reference for the other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mirl/collections/table.hpp"
#include "mirl/core/row.hpp"
#include "mirl/reporting/csv.hpp"
#include "mirl/reporting/text.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Date;
using mirl::Dictionary;
using mirl::Row;
using mirl::Table;
using mirl::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The order of the list is the order of the columns, since the header follows the order in which a
// row holds its cells.
Table oneRow(std::initializer_list<std::pair<std::string, Value>> cells) {
  return Table({Row::makeFixed(cells)});
}

TEST(MIRLArrayDictWriter, WorkedExamples) {
  // The level column is one entry shorter than the dates, so the third row has no level and prints
  // NA. A level that is present but NaN prints nan, which keeps the two cases apart in the text.
  const Table table = MIRLTable::arrayTableWithColumnsFromDictionary({
      {"creationDate", Array{Date(0.0), Date(900.0), Date(1800.0)}},
      {"batteryLevel", Array{50, kNaN}},
  });
  EXPECT_EQ(MIRLArrayDictWriter::toCSV(table),
            "creationDate,batteryLevel\n"
            "2001-01-01 00:00:00 +0000,50\n"
            "2001-01-01 00:15:00 +0000,nan\n"
            "2001-01-01 00:30:00 +0000,NA\n");
  EXPECT_EQ(MIRLArrayDictWriter::toCSV(oneRow({{"batteryLevel", 12.5}})), "batteryLevel\n12.5\n");
}

TEST(MIRLArrayDictWriter, EmptyTablesAndRows) {
  // No rows means no header either, not even a newline.
  EXPECT_EQ(MIRLArrayDictWriter::toCSV(Table()), "");
  // A first row without cells: an empty header and an empty line per row, even when later rows
  // hold cells.
  const Table table = MIRLTable::arrayTableWithLength(3);
  table[2]->set("batteryLevel", 5);
  // One newline ends the empty header and three end the rows. The 5 in the third row appears
  // nowhere, because the first row names no column for it.
  EXPECT_EQ(MIRLArrayDictWriter::toCSV(table), "\n\n\n\n");
}

TEST(MIRLArrayDictWriter, ColumnsComeFromTheFirstRowAlone) {
  const Table table = MIRLTable::arrayTableWithLength(3);
  // Set before "a", so the header reads b,a: columns keep insertion order and are not sorted.
  table[0]->set("b", 1);
  table[0]->set("a", 2);
  table[1]->set("a", 3);
  table[1]->set("late", 99);  // the first row lacks it: written nowhere
  table[2]->set("b", kNaN);
  EXPECT_EQ(MIRLArrayDictWriter::toCSV(table), "b,a\n1,2\nNA,3\nnan,NA\n");
}

TEST(MIRLArrayDictWriter, CellTextsByKind) {
  const auto nested = std::make_shared<Array>(Array{1, 2.5, "x"});
  const Table table = oneRow({
      {"int", std::int64_t{-42}},
      {"double", 0.1},
      {"float", 0.1F},
      {"inf", -std::numeric_limits<double>::infinity()},
      {"date", Date(-0.25)},
      {"text", "plain text"},
      {"null", Value::null()},
      {"array", nested},
      {"empty", Array{}},
      {"dictionary", Dictionary{{"k", 1}}},
      {"row", Row::makeFixed({{"batteryLevel", 50}})},
  });
  // A quarter second before the reference instant prints as the second below it, 23:59:59, not
  // rounded up to midnight. The single-precision 0.1 prints as 0.1 without the digits that
  // widening to double would show. A null cell reads null, unlike the NA of a missing one. Only
  // the array with commas in its text needs quotes.
  EXPECT_EQ(MIRLArrayDictWriter::toCSV(table),
            "int,double,float,inf,date,text,null,array,empty,dictionary,row\n"
            "-42,0.1,0.1,-inf,2000-12-31 23:59:59 +0000,plain text,null,\"[1,2.5,x]\",[],{k:1},"
            "{batteryLevel:50}\n");
}

TEST(MIRLArrayDictWriter, WideRowsMixingShortAndLongFields) {
  // Lines far longer than any buffer, with texts between the numbers and dates.
  const mirl::RowPointer row = Row::make();
  std::string header;
  std::string line;
  for (int j = 0; j < 300; ++j) {
    std::string name = std::to_string(j);
    name.insert(0, 1, 'c');
    if (j > 0) {
      header.push_back(',');
      line.push_back(',');
    }
    header.append(name);
    // Tested before the date branch, so column 57, though a multiple of 3, holds text: 100 times
    // 'f', as 57 % 26 is 5.
    if (j % 50 == 7) {
      const std::string text(100, static_cast<char>('a' + j % 26));
      row->set(name, text);
      line += text;
    } else if (j % 3 == 0) {
      row->set(name, Date(86400.0 * j));
      mirl::kernel::appendDate(line, Date(86400.0 * j));
    } else {
      row->set(name, 1.0 / (j + 1));
      mirl::kernel::appendDouble(line, 1.0 / (j + 1));
    }
  }
  // Both rows are the same shared row, so the one expected line appears twice.
  EXPECT_EQ(MIRLArrayDictWriter::toCSV(Table({row, row})),
            header + "\n" + line + "\n" + line + "\n");
}

TEST(MIRLArrayDictWriter, QuotesFieldsThatWouldBreakTheLine) {
  const Table table = oneRow({{"name, with comma", "a,b"},
                              {"quote", "say \"hi\""},
                              {"lines", "one\ntwo"},
                              {"plain", "unchanged;text"}});
  // A comma, a double quote or a newline brings on quoting, in column names as in cells, and inner
  // quotes are doubled. A semicolon does not.
  EXPECT_EQ(MIRLArrayDictWriter::toCSV(table),
            "\"name, with comma\",quote,lines,plain\n"
            "\"a,b\",\"say \"\"hi\"\"\",\"one\ntwo\",unchanged;text\n");
}

TEST(MIRLArrayDictWriter, ContainersInsideThemselvesAreElided) {
  const auto loop = std::make_shared<Array>(Array{1});
  // The array now holds a pointer to itself, so a writer that followed it without a check would
  // never finish.
  loop->push_back(Value(loop));
  Value deep = Array{};
  for (int i = 0; i < 1000; ++i) deep = Array{deep};
  const Table table = oneRow({{"loop", loop}, {"deep", deep}});
  const std::string text = MIRLArrayDictWriter::toCSV(table);
  // The cycle is cut where the array meets itself again, while plain nesting is cut after 64
  // levels. The second text has no comma and so stays unquoted.
  EXPECT_EQ(text,
            "loop,deep\n\"[1,...]\"," + std::string(64, '[') + "..." + std::string(64, ']') + "\n");
  loop->clear();  // breaks the cycle so the array can be freed
}

TEST(BucketedCsv, WritesWhatToCSVWritesForTheSameColumns) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> levels(0.0, 100.0);
  std::bernoulli_distribution missing(0.05);
  // The unequal pairs make either column the longer one, so both writers must fill the gaps alike.
  for (const auto& [dateCount, levelCount] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 0}, {1, 1}, {500, 500}, {3, 5}, {5, 3}, {0, 2}}) {
    std::vector<Date> dates;
    std::vector<double> values;
    Array dateColumn;
    Array levelColumn;
    for (std::size_t i = 0; i < dateCount; ++i) {
      // Every seventh date, from the first on, carries half a second, so the writers must also
      // agree on fractions.
      dates.push_back(Date(4e8 + 900.0 * static_cast<double>(i) + (i % 7 == 0 ? 0.5 : 0.0)));
      dateColumn.emplace_back(dates.back());
    }
    for (std::size_t i = 0; i < levelCount; ++i) {
      // The order of the cases matters: index 33 is rounded as a multiple of 3 and never reaches
      // the infinity case, which index 11 does unless it was drawn as missing.
      const double level = missing(random) ? kNaN
                           : i % 3 == 0    ? std::round(levels(random))
                           : i % 11 == 0   ? -std::numeric_limits<double>::infinity()
                                           : levels(random);
      values.push_back(level);
      levelColumn.emplace_back(level);
    }
    const Table table = MIRLTable::arrayTableWithColumnsFromDictionary(
        {{"creationDate", dateColumn}, {"batteryLevel", levelColumn}});
    EXPECT_EQ(mirl::kernel::bucketedCsv(dates, values), MIRLArrayDictWriter::toCSV(table))
        << dateCount << " dates, " << levelCount << " levels";
  }
  std::string text = "kept";
  // Empty columns append nothing, not even a header, and leave the text already there alone.
  mirl::kernel::appendBucketedCsv(text, {}, {});
  EXPECT_EQ(text, "kept");
}

}  // namespace
