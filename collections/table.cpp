/*
 * Converts between tables, which are lists of row pointers, and columns, which are arrays of
 * values. Dictionaries of columns are first checked and turned into a list of borrowed pointers,
 * then written one column at a time through the single-column setter. Writing changes the rows a
 * table points to, so a const table can still have its cells changed.
 */
#include "mirl/collections/table.hpp"

#include <algorithm>
#include <string>

#include "mirl/core/failure.hpp"

namespace MIRLTable {
namespace {

using mirl::Array;
using mirl::Dictionary;
using mirl::InvalidArgument;
using mirl::RangeFailure;
using mirl::Row;
using mirl::RowPointer;
using mirl::Table;

// Row counts arrive as 64-bit lengths; Row::makeMany refuses the ones no table can hold.
static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t));

Table tableOfRows(std::uint64_t length, std::shared_ptr<const mirl::KeySet> keys) {
  return Table(Row::makeMany(std::move(keys), static_cast<std::size_t>(length)));
}

// A column dictionary's columns, checked before any row is built or written.
struct Column {
  // Both pointers borrow from the dictionary, which must outlive the list and stay unmodified
  // while it is in use.
  const std::string* name;
  const Array* values;
};

std::vector<Column> columnsOf(const Dictionary& columns) {
  std::vector<Column> result;
  result.reserve(columns.size());
  for (const auto& [key, value] : columns) {
    if (!key.isText()) {
      throw InvalidArgument(std::string("a column name must be a text, not a ") +
                            mirl::Value::typeName(key.type()));
    }
    if (!value.isArray()) {
      throw InvalidArgument("the column \"" + key.text() + "\" must be an array, not a " +
                            mirl::Value::typeName(value.type()));
    }
    result.push_back({&key.text(), &value.array()});
  }
  return result;
}

void writeColumns(const Table& table, const std::vector<Column>& columns) {
  for (const Column& column : columns)
    setTableColumnWithValues(table, *column.name, *column.values);
}

}  // namespace

Table arrayTableWithLength(std::uint64_t length) { return tableOfRows(length, nullptr); }

Table arrayTableWithKeysAndLength(const std::vector<std::string>& keys, std::uint64_t length) {
  return tableOfRows(length, mirl::KeySet::make(keys));
}

Table arrayTableWithColumnsFromDictionary(const Dictionary& columns) {
  const std::vector<Column> checked = columnsOf(columns);
  std::vector<std::string> names;
  std::size_t length = 0;
  names.reserve(checked.size());
  for (const Column& column : checked) {
    names.push_back(*column.name);
    // The longest column sets the row count, so writing cannot run past the last row. Columns of 2
    // and 3 values give 3 rows, and the shorter one writes nothing to the third. No columns give a
    // table of no rows.
    length = std::max(length, column.values->size());
  }
  Table table = arrayTableWithKeysAndLength(names, length);
  writeColumns(table, checked);
  return table;
}

Array getTableColumn(const Table& table, std::string_view name) {
  mirl::ColumnCursor cursor(name);
  Array column;
  column.reserve(table.size());
  for (const RowPointer& row : table) {
    if (const mirl::Value* cell = cursor.find(*row)) {
      column.push_back(*cell);
    } else {
      // A row without this column adds a default value, so that entry i of the result belongs to
      // row i.
      column.emplace_back();
    }
  }
  return column;
}

void setTableColumnWithValues(const Table& table, std::string_view name, const Array& values) {
  mirl::ColumnCursor cursor(name);
  const std::size_t rows = table.size();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Checked as the rows are reached: 3 values for 2 rows write both rows and then throw. Fewer
    // values than rows leave the remaining rows as they were.
    if (i >= rows) {
      throw RangeFailure("the column \"" + std::string(name) + "\" has " +
                         std::to_string(values.size()) + " values for a table of " +
                         std::to_string(rows) + " rows");
    }
    Row& row = *table[i];
    if (row.isFixed()) {
      throw InvalidArgument("cannot write the column \"" + std::string(name) + "\" into row " +
                            std::to_string(i) + ": the row is fixed");
    }
    cursor.set(row, values[i]);
  }
}

void setTableColumnWithColumnsFromDictionary(const Table& table, const Dictionary& columns) {
  // Names and array types are checked for all columns before the first write. Lengths and fixed
  // rows are met only while writing, so columns handled before such a failure stay written.
  writeColumns(table, columnsOf(columns));
}

}  // namespace MIRLTable
