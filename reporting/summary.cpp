#include "mirl/reporting/summary.hpp"

#include <algorithm>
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

// The least and the greatest entry as std::fmin/std::fmax pick them: leading NaNs are passed
// over (an all-NaN array answers position 0), and after the first number a NaN fails every
// comparison by itself. Strict comparisons keep the first of equal entries. `visit(x)` sees
// every entry in order, so that a sum can ride along in the same pass; `offset` is the position
// of the piece's first entry.
template <class Read, class Visit>
void track(Extremes& extremes, std::size_t offset, std::size_t count, Read read,
           Visit visit) noexcept {
  std::size_t i = 0;
  if (!extremes.anyNumber) {
    for (; i < count && std::isnan(read(i)); ++i) visit(read(i));
    if (i == count) return;
    extremes = {read(i), read(i), offset + i, offset + i, true};
    visit(read(i));
    ++i;
  }
  double least = extremes.least;
  double greatest = extremes.greatest;
  std::size_t leastIndex = extremes.leastIndex;
  std::size_t greatestIndex = extremes.greatestIndex;
  for (; i < count; ++i) {
    const double x = read(i);
    visit(x);
    if (x < least) {
      least = x;
      leastIndex = offset + i;
    }
    if (x > greatest) {
      greatest = x;
      greatestIndex = offset + i;
    }
  }
  extremes = {least, greatest, leastIndex, greatestIndex, true};
}

}  // namespace

void NumberSummarizer::add(std::span<const double> piece) noexcept {
  double sum = sum_;  // in order, one add after another
  track(
      extremes_, count_, piece.size(), [piece](std::size_t i) { return piece[i]; },
      [&sum](double value) { sum += value; });
  sum_ = sum;
  count_ += piece.size();
}

NumberSummary NumberSummarizer::summary() const {
  if (count_ == 0) throwEmpty();
  return {sum_, sum_ / static_cast<double>(count_), count_, extremes_.leastIndex,
          extremes_.greatestIndex};
}

void DateSummarizer::add(std::span<const mirl::Date> piece) noexcept {
  track(
      extremes_, count_, piece.size(),
      [piece](std::size_t i) { return piece[i].secondsSinceReference(); }, [](double) {});
  count_ += piece.size();
}

DateSummary DateSummarizer::summary() const {
  if (count_ == 0) throwEmpty();
  return {count_, extremes_.leastIndex, extremes_.greatestIndex};
}

NumberSummary summarizeNumbers(std::span<const double> x) {
  NumberSummarizer summarizer;
  summarizer.add(x);
  return summarizer.summary();
}

DateSummary summarizeDates(std::span<const mirl::Date> dates) {
  DateSummarizer summarizer;
  summarizer.add(dates);
  return summarizer.summary();
}

}  // namespace mirl::kernel

namespace {

[[noreturn]] void throwWrongEntry(const mirl::Array& x, std::size_t i, const char* wanted) {
  throw mirl::InvalidArgument("the entry at position " + std::to_string(i) + " is a " +
                              mirl::Value::typeName(x[i].type()) + ", not a " + wanted);
}

// The shells convert the values a piece at a time into a small buffer, so that a summary of
// millions of values needs no second array of them. `take(value, entry)` converts one value, or
// answers false for a value of the wrong type.
constexpr std::size_t kPiece = 1024;

template <class Entry, class Summarizer, class Take>
auto summarizeInPieces(const mirl::Array& values, const char* wanted, Take take) {
  Summarizer summarizer;
  Entry piece[kPiece];
  for (std::size_t start = 0; start < values.size(); start += kPiece) {
    const std::size_t count = std::min(kPiece, values.size() - start);
    for (std::size_t i = 0; i < count; ++i) {
      if (!take(values[start + i], piece[i])) throwWrongEntry(values, start + i, wanted);
    }
    summarizer.add({piece, count});
  }
  return summarizer.summary();
}

}  // namespace

mirl::Dictionary MIRLSummary::doubleSummary(const mirl::Array& x) {
  const mirl::kernel::NumberSummary summary =
      summarizeInPieces<double, mirl::kernel::NumberSummarizer>(
          x, "number", [](const mirl::Value& value, double& entry) {
            entry = value.doubleValue();
            return value.isNumber();
          });
  return {{"avg", summary.avg},
          {"sum", summary.sum},
          {"count", summary.count},
          {"min", x[summary.minIndex]},
          {"max", x[summary.maxIndex]}};
}

mirl::Dictionary MIRLSummary::dateSummary(const mirl::Array& dates) {
  const mirl::kernel::DateSummary summary =
      summarizeInPieces<mirl::Date, mirl::kernel::DateSummarizer>(
          dates, "date", [](const mirl::Value& value, mirl::Date& entry) {
            if (!value.isDate()) return false;
            entry = value.date();
            return true;
          });
  return {
      {"count", summary.count}, {"min", dates[summary.minIndex]}, {"max", dates[summary.maxIndex]}};
}
