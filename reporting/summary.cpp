#include "mirl/reporting/summary.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "mirl/core/failure.hpp"

namespace mirl::kernel {
namespace {

[[noreturn]] void throwEmpty() {
  throw mirl::InvalidArgument(
      "cannot summarise an empty array: it has no least and no greatest entry");
}

// The positions of the least and the greatest entry as std::fmin/std::fmax pick them: leading
// NaNs are passed over (an all-NaN span answers position 0), and after the first number a NaN
// fails every comparison by itself. Strict comparisons keep the first of equal entries.
struct Extremes {
  std::size_t leastIndex = 0;
  std::size_t greatestIndex = 0;
};

// `visit(x)` sees every entry in order, so that a sum can ride along in the same pass.
template <class Read, class Visit>
Extremes extremesOf(std::size_t count, Read read, Visit visit) noexcept {
  std::size_t first = 0;
  for (; first < count && std::isnan(read(first)); ++first) visit(read(first));
  if (first == count) return {};
  Extremes extremes{first, first};
  double least = read(first);
  double greatest = least;
  visit(least);
  for (std::size_t i = first + 1; i < count; ++i) {
    const double x = read(i);
    visit(x);
    if (x < least) {
      least = x;
      extremes.leastIndex = i;
    }
    if (x > greatest) {
      greatest = x;
      extremes.greatestIndex = i;
    }
  }
  return extremes;
}

}  // namespace

NumberSummary summarizeNumbers(std::span<const double> x) {
  if (x.empty()) throwEmpty();
  double sum = 0.0;  // in order, one add after another
  const Extremes extremes = extremesOf(
      x.size(), [x](std::size_t i) { return x[i]; }, [&sum](double value) { sum += value; });
  return {sum, sum / static_cast<double>(x.size()), x.size(), extremes.leastIndex,
          extremes.greatestIndex};
}

DateSummary summarizeDates(std::span<const mirl::Date> dates) {
  if (dates.empty()) throwEmpty();
  const Extremes extremes = extremesOf(
      dates.size(), [dates](std::size_t i) { return dates[i].secondsSinceReference(); },
      [](double) {});
  return {dates.size(), extremes.leastIndex, extremes.greatestIndex};
}

}  // namespace mirl::kernel

namespace {

[[noreturn]] void throwWrongEntry(const mirl::Array& x, std::size_t i, const char* wanted) {
  throw mirl::InvalidArgument("the entry at position " + std::to_string(i) + " is a " +
                              mirl::Value::typeName(x[i].type()) + ", not a " + wanted);
}

}  // namespace

mirl::Dictionary MIRLSummary::doubleSummary(const mirl::Array& x) {
  std::vector<double> values(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!x[i].isNumber()) throwWrongEntry(x, i, "number");
    values[i] = x[i].doubleValue();
  }
  const mirl::kernel::NumberSummary summary = mirl::kernel::summarizeNumbers(values);
  return {{"avg", summary.avg},
          {"sum", summary.sum},
          {"count", summary.count},
          {"min", x[summary.minIndex]},
          {"max", x[summary.maxIndex]}};
}

mirl::Dictionary MIRLSummary::dateSummary(const mirl::Array& dates) {
  std::vector<mirl::Date> values(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (!dates[i].isDate()) throwWrongEntry(dates, i, "date");
    values[i] = dates[i].date();
  }
  const mirl::kernel::DateSummary summary = mirl::kernel::summarizeDates(values);
  return {
      {"count", summary.count}, {"min", dates[summary.minIndex]}, {"max", dates[summary.maxIndex]}};
}
