/*
 * Turns a series of n values into its n − 1 neighbour differences, for doubles, dates and value
 * arrays. Value arrays are first unpacked into plain doubles, with each element's kind checked,
 * then go through the double kernel and are wrapped as values again; a span of dates runs the
 * templated loop here instead. An empty series raises, while a single value gives an empty result.
 */
#include "mirl/conditioning/diff.hpp"

#include <string>

#include "conditioning/internal/diff_simd.hpp"
#include "mirl/core/failure.hpp"
#include "conditioning/internal/series.hpp"

namespace {

[[noreturn]] void throwTooShort() {
  throw mirl::Failure(MIRLDiff::kTooShortName, MIRLDiff::kTooShortReason);
}

// The differencing loop for dates (doubles take the dispatched copy in diff_simd.cpp): out[i]
// receives values[i + 1] − values[i], for each place of `out` (values holding one more).
template <class T, class Read>
void differences(std::span<const T> values, Read read, std::span<double> out) {
  const T* in = values.data();
  double* result = out.data();
  for (std::size_t i = 0; i < out.size(); ++i) result[i] = read(in[i + 1]) - read(in[i]);
}

template <class T, class Read>
std::vector<double> differencesOf(std::span<const T> values, Read read) {
  // This must come before the size is reduced by one: for an empty span, the unsigned 0 − 1 would
  // wrap to a huge count.
  if (values.empty()) throwTooShort();
  return mirl::detail::filledInChunks(
      values.size() - 1, [&](std::span<double> out, std::size_t first) {
        // Neighbouring chunks share one input value. A chunk with first = 4 and four places reads
        // values[4] to values[8] and writes differences 4 to 7; the next starts by reading
        // values[8] again.
        differences(values.subspan(first, out.size() + 1), read, out);
      });
}

mirl::Array asNumbers(const std::vector<double>& values) {
  mirl::Array numbers = mirl::detail::reservedLarge<mirl::Value>(values.size());
  numbers.assign(values.begin(), values.end());
  return numbers;
}

}  // namespace

namespace mirl::kernel {

std::vector<double> diff(std::span<const double> values) {
  if (values.empty()) throwTooShort();
  std::vector<double> out = mirl::detail::reservedLarge<double>(values.size() - 1);
  conditioning::appendNeighbourDifferences(out, values.data(), values.size() - 1);
  return out;
}

void diff(std::span<const double> values, std::span<double> out) {
  if (values.empty()) throwTooShort();
  // The places must match exactly, so 5 values need 4; a longer or shorter span is refused before
  // anything is written.
  if (out.size() != values.size() - 1) {
    throw InvalidArgument("diff: " + std::to_string(values.size()) + " values need " +
                          std::to_string(values.size() - 1) +
                          " places for their differences, not " + std::to_string(out.size()));
  }
  conditioning::subtractNeighbours(values.data(), out.data(), out.size());
}

}  // namespace mirl::kernel

mirl::Array MIRLDiff::diffDoubles(const mirl::Array& series) {
  if (series.empty()) throwTooShort();
  return asNumbers(mirl::kernel::diff(mirl::conditioning::numbersOf(series, "diffDoubles")));
}

std::vector<double> MIRLDiff::diffDates(std::span<const mirl::Date> dates) {
  return differencesOf(dates, [](mirl::Date date) { return date.secondsSinceReference(); });
}

mirl::Array MIRLDiff::diffDates(const mirl::Array& dates) {
  if (dates.empty()) throwTooShort();
  // Dates become seconds first, so that the differences can use the same kernel as doubles.
  std::vector<double> seconds = mirl::detail::reservedLarge<double>(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (!dates[i].isDate()) mirl::conditioning::throwNotA("diffDates", i, dates[i], "date");
    seconds.push_back(dates[i].date().secondsSinceReference());
  }
  return asNumbers(mirl::kernel::diff(seconds));
}
