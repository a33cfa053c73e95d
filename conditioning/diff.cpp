#include "mirl/conditioning/diff.hpp"

#include <string>

#include "mirl/core/failure.hpp"
#include "series.hpp"

namespace {

[[noreturn]] void throwTooShort() {
  throw mirl::Failure(MIRLDiff::kTooShortName, MIRLDiff::kTooShortReason);
}

// The one differencing loop, over anything that reads as seconds or levels; `emit(i, d)`
// receives difference i.
template <class T, class Read, class Emit>
void differences(std::span<const T> values, Read read, Emit emit) {
  if (values.empty()) throwTooShort();
  for (std::size_t i = 0; i + 1 < values.size(); ++i)
    emit(i, read(values[i + 1]) - read(values[i]));
}

template <class T, class Read>
std::vector<double> differencesOf(std::span<const T> values, Read read) {
  // Sized without a zero-filling pass that the loop would write over anyway.
  std::vector<double> out;
  out.reserve(values.empty() ? 0 : values.size() - 1);
  differences(values, read, [&out](std::size_t, double d) { out.push_back(d); });
  return out;
}

mirl::Array asNumbers(const std::vector<double>& values) {
  return mirl::Array(values.begin(), values.end());
}

}  // namespace

namespace mirl::kernel {

std::vector<double> diff(std::span<const double> values) {
  return differencesOf(values, [](double x) { return x; });
}

void diff(std::span<const double> values, std::span<double> out) {
  if (values.empty()) throwTooShort();
  if (out.size() != values.size() - 1) {
    throw InvalidArgument("diff: " + std::to_string(values.size()) + " values need " +
                          std::to_string(values.size() - 1) +
                          " places for their differences, not " + std::to_string(out.size()));
  }
  differences(
      values, [](double x) { return x; }, [out](std::size_t i, double d) { out[i] = d; });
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
  std::vector<double> seconds;
  seconds.reserve(dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    if (!dates[i].isDate()) mirl::conditioning::throwNotA("diffDates", i, dates[i], "date");
    seconds.push_back(dates[i].date().secondsSinceReference());
  }
  return asNumbers(mirl::kernel::diff(seconds));
}
