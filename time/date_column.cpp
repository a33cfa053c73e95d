#include "date_column.hpp"

#include <string>

#include "room.hpp"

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

std::vector<double> dateColumnSeconds(const Table& table, std::string_view column) {
  std::vector<double> seconds = largeVector(table.size(), 0.0);
  ColumnCursor cursor(column);
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    const Value* cell = cursor.find(*table[i]);
    if (cell == nullptr || !cell->isDate()) throwNotADate(i, column, cell);
    seconds[i] = cell->date().secondsSinceReference();
  }
  return seconds;
}

std::vector<double> secondsOf(const std::vector<Date>& dates) {
  std::vector<double> seconds(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) seconds[i] = dates[i].secondsSinceReference();
  return seconds;
}

}  // namespace mirl::detail
