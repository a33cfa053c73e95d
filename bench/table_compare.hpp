#pragma once

// The row table that the table rows of bench/compare build and read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <mirl/mirl.hpp>

namespace mirl::bench {

/// Turns the process's transparent huge pages off (the library asks for them for its large
/// blocks) when the environment variable MIRL_COMPARE_NO_HUGE_PAGES is set, for the rows that
/// show a figure without them. Raises `std::runtime_error` where that cannot be done.
inline void turnHugePagesOffWhenAsked() {
  if (std::getenv("MIRL_COMPARE_NO_HUGE_PAGES") == nullptr) return;
#if defined(__linux__)
  if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0) return;
#endif
  throw std::runtime_error("this system cannot turn transparent huge pages off");
}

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
