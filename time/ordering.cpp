#include "mirl/time/ordering.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>

#include "time/internal/date_column.hpp"
#include "mirl/core/dictionary.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/row.hpp"
#include "mirl/time/alignment.hpp"

namespace mirl::kernel {
namespace {

template <class Keep>
std::vector<std::uint64_t> positionsWhere(std::span<const double> values, Keep keep) {
  std::vector<std::uint64_t> positions;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (keep(values[i])) positions.push_back(i);
  }
  return positions;
}

// A date other than NaN beside its position.
struct Keyed {
  double key;
  std::uint64_t position;
};

// Whether date b belongs before date a: it is earlier, or a is NaN and b is not (NaN dates go
// last). A plain < would leave NaN unordered.
bool before(double b, double a) { return b < a || (std::isnan(a) && !std::isnan(b)); }

// Sorts by key, keeping the order of equal keys. Nearly ordered input (events arriving a little
// late) is put in order by insertion, which costs one move per place an event is out; past a
// budget of moves the input is not nearly ordered and a general sort takes over from where the
// insertion stopped.
void sortStably(std::span<Keyed> keyed) {
  const std::size_t n = keyed.size();
  std::size_t budget = 4 * n + 64;
  std::size_t i = 1;
  for (; i < n; ++i) {
    const Keyed item = keyed[i];
    std::size_t j = i;
    while (j > 0 && keyed[j - 1].key > item.key) {
      keyed[j] = keyed[j - 1];
      --j;
    }
    keyed[j] = item;
    const std::size_t moves = i - j;
    if (moves > budget) break;
    budget -= moves;
  }
  if (i < n) {
    // Ordered by key and then position, no two alike: any sort gives the stable order.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      return a.key < b.key || (a.key == b.key && a.position < b.position);
    });
  }
}

}  // namespace

std::vector<std::uint64_t> ascendingOrder(std::span<const double> dates) {
  const std::size_t n = dates.size();
  std::vector<std::uint64_t> order(n);
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  // Most series come in order: one pass of plain comparisons answers them.
  std::size_t firstOut = 1;
  while (firstOut < n && !before(dates[firstOut], dates[firstOut - 1])) ++firstOut;
  if (firstOut >= n) return order;
  // Newest first, without ties: the reverse.
  if (firstOut == 1) {
    std::size_t descending = 1;
    while (descending < n && dates[descending] < dates[descending - 1]) ++descending;
    if (descending == n) {
      std::reverse(order.begin(), order.end());
      return order;
    }
  }
  // The dates as keys beside their positions, so that the sort reads neighbours rather than
  // jumps through the dates; NaN dates aside, in input order, to go last.
  // Left unset until written (a vector would first clear it).
  const std::unique_ptr<Keyed[]> keyed(new Keyed[n]);
  std::size_t dated = 0;
  std::size_t undated = 0;
  for (std::size_t p = 0; p < n; ++p) {
    if (std::isnan(dates[p])) {
      order[undated++] = p;
    } else {
      keyed[dated++] = {dates[p], p};
    }
  }
  sortStably(std::span(keyed.get(), dated));
  if (dated > 0) {
    std::copy_backward(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(undated),
                       order.end());
  }
  for (std::size_t k = 0; k < dated; ++k) order[k] = keyed[k].position;
  return order;
}

std::vector<std::uint64_t> closedRangePositions(std::span<const double> values, double from,
                                                double to) {
  return positionsWhere(values, [=](double v) { return v >= from && v <= to; });
}

std::vector<std::uint64_t> halfOpenRangePositions(std::span<const double> dates, double from,
                                                  double to) {
  return positionsWhere(dates, [=](double d) { return d >= from && d < to; });
}

std::vector<std::uint64_t> trimmedPositions(std::span<const double> dates, double period) {
  if (dates.empty()) return {};
  const Date from = MIRLRound::dateWithCeilingForAlignment(Date(dates.front()), period);
  const Date to = MIRLRound::dateWithFloorForAlignment(Date(dates.back()), period);
  return halfOpenRangePositions(dates, from.secondsSinceReference(), to.secondsSinceReference());
}

}  // namespace mirl::kernel

namespace {

using mirl::Array;
using mirl::InvalidArgument;
using mirl::Table;
using mirl::Value;

constexpr const char* kCreationDate = "creationDate";

Table rowsAt(const Table& table, const std::vector<std::uint64_t>& positions) {
  std::vector<mirl::RowPointer> rows;
  rows.reserve(positions.size());
  for (const std::uint64_t p : positions) rows.push_back(table[static_cast<std::size_t>(p)]);
  return Table(std::move(rows));
}

mirl::IndexSet indexSetOf(const std::vector<std::uint64_t>& ascending) {
  mirl::IndexSet set;
  std::size_t i = 0;
  while (i < ascending.size()) {
    std::size_t j = i + 1;
    while (j < ascending.size() && ascending[j] == ascending[j - 1] + 1) ++j;
    set.addRange(ascending[i], j - i);
    i = j;
  }
  return set;
}

// The value the window compares for one element, or null when the element has no cell there.
const Value* windowValue(const Value& element, std::string_view key) {
  if (key == MIRLWindow::kSelf) return &element;
  if (element.isRow()) return element.row().find(key);
  if (element.isDictionary()) return element.dictionary().find(Value(key));
  return nullptr;
}

}  // namespace

Table MIRLDateSorter::sortVeskByCreationDate(const Table& events) {
  return rowsAt(
      events, mirl::kernel::ascendingOrder(mirl::detail::dateColumnSeconds(events, kCreationDate)));
}

Array MIRLWindow::windowInFromTo(const Array& array, const Value& from, const Value& to) {
  return windowForKeyInFromTo(kSelf, array, from, to);
}

Array MIRLWindow::windowForKeyInFromTo(std::string_view key, const Array& array, const Value& from,
                                       const Value& to) {
  const bool dates = from.isDate() && to.isDate();
  if (!dates && !(from.isNumber() && to.isNumber())) {
    throw InvalidArgument(std::string("a window needs two dates or two numbers as bounds, not a ") +
                          Value::typeName(from.type()) + " and a " + Value::typeName(to.type()));
  }
  const auto seconds = [&](const Value& v) {
    return dates ? v.date().secondsSinceReference() : v.doubleValue();
  };
  std::vector<double> values(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    const Value* value = windowValue(array[i], key);
    if (value == nullptr) {
      throw InvalidArgument("element " + std::to_string(i) + " has no cell \"" + std::string(key) +
                            "\"");
    }
    if (dates ? !value->isDate() : !value->isNumber()) {
      throw InvalidArgument("element " + std::to_string(i) + " holds a " +
                            Value::typeName(value->type()) + " under \"" + std::string(key) +
                            "\", which cannot be compared with " + (dates ? "dates" : "numbers"));
    }
    values[i] = seconds(*value);
  }
  Array kept;
  for (const std::uint64_t p :
       mirl::kernel::closedRangePositions(values, seconds(from), seconds(to))) {
    kept.push_back(array[static_cast<std::size_t>(p)]);
  }
  return kept;
}

mirl::IndexSet MIRLDateArrayRoundTrim::indexSetForDateArrayFromDateToDate(
    const std::vector<mirl::Date>& dates, mirl::Date from, mirl::Date to) {
  return indexSetOf(mirl::kernel::halfOpenRangePositions(
      mirl::detail::secondsOf(dates), from.secondsSinceReference(), to.secondsSinceReference()));
}

mirl::IndexSet MIRLDateArrayRoundTrim::indexSetForDateArrayTrimmedWithPeriod(
    const std::vector<mirl::Date>& dates, double period) {
  return indexSetOf(mirl::kernel::trimmedPositions(mirl::detail::secondsOf(dates), period));
}

Table MIRLDateArrayRoundTrim::trimTableWithPeriod(const Table& table, double period) {
  return rowsAt(table, mirl::kernel::trimmedPositions(
                           mirl::detail::dateColumnSeconds(table, kCreationDate), period));
}
