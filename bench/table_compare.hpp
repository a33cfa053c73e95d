#pragma once

// The row table that the table rows of bench/compare build and read.

#include <cstddef>
#include <cstdint>

#include <mirl/mirl.hpp>

namespace mirl::bench {

/// `rows` rows of "creationDate" (dates 900 s apart from the reference instant) and
/// "batteryLevel" (the integers 100, 99, …, 1, repeating), as columns.
inline mirl::Dictionary levelColumns(std::size_t rows) {
  mirl::Array dates;
  mirl::Array levels;
  dates.reserve(rows);
  levels.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    dates.emplace_back(mirl::Date(900.0 * static_cast<double>(i)));
    levels.emplace_back(static_cast<std::int64_t>(100 - i % 100));
  }
  return {{"creationDate", std::move(dates)}, {"batteryLevel", std::move(levels)}};
}

/// The table of `levelColumns(rows)`.
inline mirl::Table levelTable(std::size_t rows) {
  return MIRLTable::arrayTableWithColumnsFromDictionary(levelColumns(rows));
}

}  // namespace mirl::bench
