#include "mirl/reporting/summary.hpp"

#include <string>
#include <vector>

#include "mirl/core/failure.hpp"

namespace mirl::kernel {
namespace {

[[noreturn]] void throwEmpty() {
  throw mirl::InvalidArgument(
      "cannot summarise an empty array: it has no least and no greatest entry");
}

// The least and the greatest entry as std::fmin/std::fmax pick them: a NaN is kept only until a
// number comes along, so that an all-NaN span answers position 0. Strict comparisons keep the first
// of equal entries.
struct Extremes {
  double least;
  double greatest;
  std::size_t leastIndex = 0;
  std::size_t greatestIndex = 0;

  explicit Extremes(double first) : least(first), greatest(first) {}

  void take(double x, std::size_t i) noexcept {
    if (x < least || (least != least && x == x)) {
      least = x;
      leastIndex = i;
    }
    if (x > greatest || (greatest != greatest && x == x)) {
      greatest = x;
      greatestIndex = i;
    }
  }
};

}  // namespace

NumberSummary summarizeNumbers(std::span<const double> x) {
  if (x.empty()) throwEmpty();
  Extremes extremes(x[0]);
  double sum = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += x[i];
    extremes.take(x[i], i);
  }
  return {sum, sum / static_cast<double>(x.size()), x.size(), extremes.leastIndex,
          extremes.greatestIndex};
}

DateSummary summarizeDates(std::span<const mirl::Date> dates) {
  if (dates.empty()) throwEmpty();
  Extremes extremes(dates[0].secondsSinceReference());
  for (std::size_t i = 0; i < dates.size(); ++i) extremes.take(dates[i].secondsSinceReference(), i);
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
