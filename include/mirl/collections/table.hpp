#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/core/dictionary.hpp"
#include "mirl/core/table.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

/// Building row tables and reading and writing them column by column.
///
/// A column dictionary maps column names (texts) to columns (arrays of values); its columns may
/// differ in length. Column reads put the null placeholder where a row lacks the cell; column
/// writes store the very values given, in place.
namespace MIRLTable {

/// A new table of `length` empty writable rows, each a separate record. Raises
/// `mirl::InvalidArgument`, before allocating, for a length whose rows this machine's memory
/// cannot hold (2^50 rows, say).
MIRL_EXPORT mirl::Table arrayTableWithLength(std::uint64_t length);

/// A new table of `length` empty writable rows that share one key set made from `keys`.
/// The rows still accept cells under any other name. Refuses a length too large to hold as
/// `arrayTableWithLength` does.
MIRL_EXPORT mirl::Table arrayTableWithKeysAndLength(const std::vector<std::string>& keys,
                                                    std::uint64_t length);

/// A new table holding the columns of `columns`, as long as its longest column; row i holds the
/// cell c = c[i] for each column c longer than i. Raises `mirl::InvalidArgument`, before
/// anything is built, when a key is not a text or a value is not an array.
///
/// **Example**: `arrayTableWithColumnsFromDictionary({{"batteryLevel", mirl::Array{50, 49}}})`
MIRL_EXPORT mirl::Table arrayTableWithColumnsFromDictionary(const mirl::Dictionary& columns);

/// A new array with one entry per row: the row's cell of `name`, or the null placeholder.
MIRL_EXPORT mirl::Array getTableColumn(const mirl::Table& table, std::string_view name);

/// Writes `values[i]` into the cell `name` of row i, for every i below the number of values;
/// later rows are not touched. Raises `mirl::RangeFailure` at the first value without a row and
/// `mirl::InvalidArgument` at a fixed row; the rows before either stay written.
MIRL_EXPORT void setTableColumnWithValues(const mirl::Table& table, std::string_view name,
                                          const mirl::Array& values);

/// `setTableColumnWithValues` for each column of `columns`, in the dictionary's order. A failure
/// stops the remaining columns; those already written stay written. Raises
/// `mirl::InvalidArgument` at a key that is not a text or a value that is not an array.
MIRL_EXPORT void setTableColumnWithColumnsFromDictionary(const mirl::Table& table,
                                                         const mirl::Dictionary& columns);

}  // namespace MIRLTable
