/*
 * Expands sparse filters into dense coefficient lists and cuts a series into equally long slices,
 * one per lag, that line up in time. The functions in `mirl::kernel` do the index arithmetic on
 * plain numbers. The two class methods at the end take the library's own arrays, check and convert
 * their contents, and then call those functions. Malformed input raises `InvalidArgument`; an
 * empty set of offsets gives an empty filter.
 */
#include "mirl/forecasting/filter_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "mirl/collections/functional.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/limits.hpp"
#include "forecasting/internal/numbers.hpp"

namespace mirl::kernel {

// Places each coefficient at its offset and leaves zeros between: offsets {0, 2} with coefficients
// {0.5, 0.25} give {0.5, 0, 0.25}.
std::vector<double> denseFilterFromSparseFilter(std::span<const std::uint64_t> offsets,
                                                std::span<const double> coefficients) {
  if (offsets.empty()) return {};
  if (coefficients.size() != offsets.size()) {
    throw mirl::InvalidArgument("a sparse filter of " + std::to_string(offsets.size()) +
                                " offsets needs as many coefficients, not " +
                                std::to_string(coefficients.size()));
  }
  // Strict order rules out duplicates, which would overwrite each other, and makes the last offset
  // the largest, which sets the dense length below.
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] <= offsets[i - 1]) {
      throw mirl::InvalidArgument("sparse filter offsets must ascend strictly, but offset " +
                                  std::to_string(offsets[i]) + " at position " + std::to_string(i) +
                                  " follows " + std::to_string(offsets[i - 1]));
    }
  }
  std::vector<double> dense;
  const std::uint64_t largest = offsets.back();
  // Tested before 1 is added, since the largest 64-bit offset plus 1 would wrap to 0 and pass as
  // an empty filter.
  if (largest >= dense.max_size()) {
    throw mirl::InvalidArgument("a dense filter reaching offset " + std::to_string(largest) +
                                " has more coefficients than a vector can hold");
  }
  // A single huge offset is enough to ask for an enormous vector, so the size is also held against
  // this machine's memory before allocating.
  mirl::requireHoldable(largest + 1, sizeof(double), "dense-filter coefficients");
  dense.assign(static_cast<std::size_t>(largest) + 1, 0.0);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    dense[static_cast<std::size_t>(offsets[i])] = coefficients[i];
  }
  return dense;
}

// Finds where each lag's slice starts so that equal indices refer to the same moment. For 10
// points and lags {0, 1, 3} the length is 7 and the starts are {3, 2, 0}: index 0 then pairs point
// 3 with points 2 and 0, its values 1 and 3 steps earlier.
LaggedSlices laggedSlices(std::size_t seriesLength, std::span<const std::uint64_t> lags) {
  std::uint64_t largest = 0;
  for (const std::uint64_t lag : lags) largest = std::max(largest, lag);
  LaggedSlices slices;
  slices.starts.reserve(lags.size());
  // With a lag as long as the series no moment has all its lagged values, and the subtraction
  // below would wrap or give 0. Each lag still gets a start, so the results keep one entry per
  // lag.
  if (largest >= seriesLength) {
    slices.starts.assign(lags.size(), 0);
    return slices;
  }
  slices.length = seriesLength - static_cast<std::size_t>(largest);
  for (const std::uint64_t lag : lags) {
    slices.starts.push_back(static_cast<std::size_t>(largest - lag));
  }
  return slices;
}

std::vector<std::vector<double>> extractLaggedVectors(std::span<const double> series,
                                                      std::span<const std::uint64_t> lags) {
  const LaggedSlices slices = laggedSlices(series.size(), lags);
  std::vector<std::vector<double>> vectors;
  vectors.reserve(slices.starts.size());
  for (const std::size_t start : slices.starts) {
    const auto first = series.begin() + static_cast<std::ptrdiff_t>(start);
    vectors.emplace_back(first, first + static_cast<std::ptrdiff_t>(slices.length));
  }
  return vectors;
}

}  // namespace mirl::kernel

namespace {

// A lag as an unsigned whole number, or InvalidArgument naming its position.
std::uint64_t readLag(const mirl::Value& lag, std::size_t position) {
  const auto refuse = [&](const std::string& why) {
    throw mirl::InvalidArgument("lag at position " + std::to_string(position) + " " + why +
                                "; lags are whole numbers from 0 to 2^64 - 1");
  };
  if (!lag.isNumber()) refuse(std::string("is ") + mirl::Value::typeName(lag.type()));
  const mirl::Number number = lag.number();
  // Integers are read directly, because a detour through double would round those above 2^53.
  if (number.isInt64()) {
    if (number.int64Value() < 0) refuse("is negative");
    return static_cast<std::uint64_t>(number.int64Value());
  }
  const double value = number.doubleValue();
  // 2^64 exactly; every double below it and at least 0 converts without loss.
  constexpr double kBeyondLargest = 18446744073709551616.0;
  // NaN fails every ordered comparison, so without this test it would reach the last check and be
  // reported as not whole.
  if (std::isnan(value)) refuse("is NaN");
  if (value < 0.0) refuse("is negative");
  if (value >= kBeyondLargest) refuse("is too large");
  // By now the value is finite and in range: 3.0 converts to 3, while 2.5 is refused.
  if (value != std::floor(value)) refuse("is not a whole number");
  return static_cast<std::uint64_t>(value);
}

}  // namespace

mirl::Array MIRLFilterKernelGenerator::createDenseFilterFromSparseFilterWithOffsetsAndCoefficients(
    const mirl::IndexSet& offsets, const mirl::Array& coefficients) {
  if (offsets.empty()) return {};
  // Judged on the counts first, so that a huge offset set is never laid out for nothing.
  if (offsets.count() != coefficients.size()) {
    throw mirl::InvalidArgument("a sparse filter of " + std::to_string(offsets.count()) +
                                " offsets needs as many coefficients, not " +
                                std::to_string(coefficients.size()));
  }
  const std::vector<double> values =
      mirl::forecasting::detail::readNumbers(coefficients, "coefficient");
  const std::vector<std::uint64_t> positions(offsets.begin(), offsets.end());
  return mirl::forecasting::detail::doubleNumbers(
      mirl::kernel::denseFilterFromSparseFilter(positions, values));
}

mirl::Array MIRLLagExtractor::extractLaggedVectorsFromForLags(const mirl::Array& series,
                                                              const mirl::Array& lags) {
  std::vector<std::uint64_t> lagValues;
  lagValues.reserve(lags.size());
  // All lags are checked before any slice is cut, so a bad one raises an error naming its position
  // and no partial result is built.
  for (std::size_t i = 0; i < lags.size(); ++i) lagValues.push_back(readLag(lags[i], i));
  const mirl::kernel::LaggedSlices slices = mirl::kernel::laggedSlices(series.size(), lagValues);
  mirl::Array vectors;
  vectors.reserve(slices.starts.size());
  for (const std::size_t start : slices.starts) {
    // The series is sliced as it stands, without being read as numbers, unlike in
    // `extractLaggedVectors`.
    vectors.emplace_back(
        MIRLFunctional::objectsInRangeFromIndexWithLength(series, start, slices.length));
  }
  return vectors;
}
