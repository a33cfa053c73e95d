/*
 * Forecasts a series with a linear filter: a forecast is the sum of k coefficients times k
 * consecutive entries, with coefficient 0 on the newest. The kernel functions work on spans; the
 * model's array methods convert with readNumbers, call their span overloads, and so reach the same
 * kernels. Forecasting all windows uses vector instructions for as many as fill whole vectors and
 * windowSum for the remainder, both adding in the same order so that a result does not depend on
 * which path made it.
 */
#include "mirl/forecasting/vector_model.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/internal/huge_pages.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/time/date_seq.hpp"
#include "forecasting/internal/numbers.hpp"
#include "forecasting/internal/predict_all_simd.hpp"

namespace mirl::kernel {
namespace {

[[noreturn]] void throwNotEnoughData() {
  throw mirl::DateRangeFailure(MIRLVectorModel::kNotEnoughDataReason);
}

// The one window sum every forecast is made of: from 0.0, newest value first.
double windowSum(std::span<const double> filter, const double* newest) noexcept {
  double sum = 0.0;
  // Reads backwards, so filter.size() − 1 entries must lie before `newest`. With filter {0.5,
  // 0.25} and a newest value of 80 after 60, the sum is 0.5 · 80 + 0.25 · 60 = 55.
  for (std::size_t i = 0; i < filter.size(); ++i) sum += filter[i] * *(newest - i);
  return sum;
}

// Ranges are half-open, so buffers that merely touch do not overlap, and an empty one overlaps
// nothing.
bool overlaps(std::span<const double> a, std::span<double> b) noexcept {
  if (a.empty() || b.empty()) return false;
  // std::less orders pointers into unrelated arrays consistently, which the built-in < does not
  // promise.
  const std::less<const double*> before;
  return before(a.data(), b.data() + b.size()) && before(b.data(), a.data() + a.size());
}

// Checks nothing: the callers must supply at least forecasts.size() + k − 1 series entries. An
// empty filter is an empty sum, 0.0 for each forecast, and is settled first because the vector
// routine needs k ≥ 1.
void predictAllInto(std::span<const double> filter, std::span<const double> series,
                    std::span<double> forecasts) noexcept {
  const std::size_t k = filter.size();
  if (forecasts.empty()) return;
  if (k == 0) {
    std::fill(forecasts.begin(), forecasts.end(), 0.0);
    return;
  }
  std::size_t j = mirl::forecasting::detail::predictWholeVectorsOfWindows(
      filter.data(), k, series.data(), forecasts.data(), forecasts.size());
  // Window j has its newest entry at j + k − 1. With four doubles to a vector, ten forecasts and k
  // = 3, the loop starts at j = 8 and that window ends at entry 10.
  for (; j < forecasts.size(); ++j) forecasts[j] = windowSum(filter, series.data() + j + k - 1);
}

}  // namespace

double predictSingle(std::span<const double> filter, std::span<const double> series) {
  return predictSingleForOffset(filter, series, 0);
}

// An offset of 0 forecasts from the whole series and −1 leaves out the newest entry: for {10, 20,
// 30, 40} and filter {1, 0.5}, offset −1 gives 30 + 0.5 · 20 = 40. Positive offsets raise, as does
// leaving fewer entries than coefficients. An empty filter answers 0.0 before any of these checks.
double predictSingleForOffset(std::span<const double> filter, std::span<const double> series,
                              std::int64_t offset) {
  if (filter.empty()) return 0.0;
  if (offset > 0) throwNotEnoughData();
  // −offset without overflow, also for the most negative offset.
  const std::uint64_t leftOut = static_cast<std::uint64_t>(-(offset + 1)) + 1U;
  // The first comparison keeps the unsigned subtraction in the second from wrapping around.
  if (leftOut > series.size() || series.size() - leftOut < filter.size()) throwNotEnoughData();
  const std::size_t end = series.size() - static_cast<std::size_t>(leftOut);
  return windowSum(filter, series.data() + end - 1);
}

std::vector<double> predictAll(std::span<const double> filter, std::span<const double> series) {
  const std::size_t k = filter.size();
  // Neighbouring chunks share k − 1 series entries, since windows cross the chunk border: with k =
  // 3, four windows from position 4 on read entries 4 to 9.
  return mirl::detail::filledInChunks(
      predictAllCount(series.size(), k), [&](std::span<double> chunk, std::size_t first) {
        // Windows first … first + chunk − 1 read the entries from first on.
        predictAllInto(filter, series.subspan(first, chunk.size() + k - 1), chunk);
      });
}

void predictAll(std::span<const double> filter, std::span<const double> series,
                std::span<double> forecasts) {
  const std::size_t count = predictAllCount(series.size(), filter.size());
  if (forecasts.size() != count) {
    throw mirl::InvalidArgument("predictAll needs a buffer of " + std::to_string(count) +
                                " forecasts for a series of " + std::to_string(series.size()) +
                                " entries and a filter of " + std::to_string(filter.size()) +
                                ", not " + std::to_string(forecasts.size()));
  }
  // Writing a forecast into the series or filter would change values that later windows still
  // read, and the vector routine is compiled on the promise that its buffers are distinct.
  if (overlaps(series, forecasts) || overlaps(filter, forecasts)) {
    throw mirl::InvalidArgument("predictAll's forecast buffer overlaps its series or filter");
  }
  predictAllInto(filter, series, forecasts);
}

}  // namespace mirl::kernel

namespace {

using mirl::forecasting::detail::doubleNumbers;
using mirl::forecasting::detail::readNumbers;

}  // namespace

// Both members hold the same numbers and must stay in step: `filter` as an array of values,
// `coefficients` as the doubles the forecasts use.
MIRLVectorModel::MIRLVectorModel(Private, mirl::Array filter, std::vector<double> coefficients)
    : filter_(std::move(filter)), coefficients_(std::move(coefficients)) {}

std::shared_ptr<MIRLVectorModel> MIRLVectorModel::initWithFilter(const mirl::Array& filter) {
  return std::make_shared<MIRLVectorModel>(Private{}, filter, readNumbers(filter, "filter"));
}

std::shared_ptr<MIRLVectorModel> MIRLVectorModel::initWithFilter(std::span<const double> filter) {
  return std::make_shared<MIRLVectorModel>(Private{}, doubleNumbers(filter),
                                           std::vector<double>(filter.begin(), filter.end()));
}

std::shared_ptr<MIRLVectorModel> MIRLVectorModel::modelWithFilter(const mirl::Array& filter) {
  return initWithFilter(filter);
}

std::shared_ptr<MIRLVectorModel> MIRLVectorModel::modelWithFilter(std::span<const double> filter) {
  return initWithFilter(filter);
}

double MIRLVectorModel::predictSingle(const mirl::Array& series) const {
  return predictSingle(readNumbers(series, "series"));
}

double MIRLVectorModel::predictSingle(std::span<const double> series) const {
  return mirl::kernel::predictSingle(coefficients_, series);
}

double MIRLVectorModel::predictSingleForOffset(const mirl::Array& series,
                                               std::int64_t offset) const {
  return predictSingleForOffset(readNumbers(series, "series"), offset);
}

double MIRLVectorModel::predictSingleForOffset(std::span<const double> series,
                                               std::int64_t offset) const {
  return mirl::kernel::predictSingleForOffset(coefficients_, series, offset);
}

mirl::Array MIRLVectorModel::predictAll(const mirl::Array& series) const {
  return doubleNumbers(predictAll(readNumbers(series, "series")));
}

std::vector<double> MIRLVectorModel::predictAll(std::span<const double> series) const {
  return mirl::kernel::predictAll(coefficients_, series);
}

mirl::Array MIRLVectorModel::predictSequenceForTimes(const mirl::Array& /*series*/,
                                                     const mirl::Array& /*times*/) const {
  return {};
}
