/*
 * Turns a table's date column, or a vector of dates, into plain seconds that numeric code can
 * scan. A single ColumnCursor serves the whole pass over the rows, and the first row without a
 * date ends it through throwNotADate.
 */
#include "time/internal/date_column.hpp"

#include <string>

#include "core/internal/huge_pages.hpp"

#include "mirl/core/failure.hpp"

namespace mirl::detail {

void throwNotADate(std::size_t position, std::string_view column, const Value* cell) {
  const std::string where = "row " + std::to_string(position) + " ";
  if (cell == nullptr) {
    throw InvalidArgument(where + "has no cell \"" + std::string(column) + "\"");
  }
  throw InvalidArgument(where + "holds a " + Value::typeName(cell->type()) +
                        ", not a date, under \"" + std::string(column) + "\"");
}

void dateColumnSecondsInto(const Table& table, std::string_view column, std::span<double> seconds) {
  if (seconds.size() != table.size()) {
    throw InvalidArgument("room for " + std::to_string(seconds.size()) + " dates of a table of " +
                          std::to_string(table.size()) + " rows");
  }
  ColumnCursor cursor(column);
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    // Each row is reached through its pointer; asking for the one a few dozen ahead keeps more
    // of them on their way from memory than the processor's own prefetching does.
    constexpr std::size_t kAhead = 32;
    // The bound keeps the look-ahead inside the table: with 100 rows the last prefetch is at i =
    // 67, for row 99.
    if (i + kAhead < seconds.size()) __builtin_prefetch(table[i + kAhead].get());
    const Value* cell = cursor.find(*table[i]);
    // The null test comes first because isDate needs a cell. On a throw, the entries before i are
    // already written.
    if (cell == nullptr || !cell->isDate()) throwNotADate(i, column, cell);
    seconds[i] = cell->date().secondsSinceReference();
  }
}

std::vector<double> dateColumnSeconds(const Table& table, std::string_view column) {
  // Sized to the table, so the length check in dateColumnSecondsInto passes.
  std::vector<double> seconds = largeVector(table.size(), 0.0);
  dateColumnSecondsInto(table, column, seconds);
  return seconds;
}

std::vector<double> secondsOf(const std::vector<Date>& dates) {
  std::vector<double> seconds(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) seconds[i] = dates[i].secondsSinceReference();
  return seconds;
}

}  // namespace mirl::detail
