#include "mirl/conditioning/approx.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "conditioning/internal/forward_fill_simd.hpp"
#include "mirl/collections/table.hpp"
#include "mirl/core/failure.hpp"
#include "conditioning/internal/series.hpp"

namespace mirl::kernel {

namespace {

// The bucketer's marker for an empty period, widened.
constexpr double kMissing = static_cast<double>(std::numeric_limits<float>::quiet_NaN());

// Whole pairs go to the vector loops; an odd last element takes the plain rule.
double fillRange(std::span<const double> in, double* out, double carried) noexcept {
  const std::size_t pairs = in.size() & ~std::size_t{1};
  carried = conditioning::fillForwardPairs(in.data(), out, pairs, carried);
  return conditioning::fillForward<double>(
      in.subspan(pairs), carried, conditioning::carryDouble,
      [out, pairs](std::size_t i, double x) { out[pairs + i] = x; });
}

}  // namespace

void forwardFill(std::span<double> values) noexcept { fillRange(values, values.data(), kMissing); }

std::vector<double> forwardFillCopy(std::span<const double> values) {
  double carried = kMissing;
  return mirl::detail::filledInChunks(values.size(), [&](std::span<double> out, std::size_t first) {
    carried = fillRange(values.subspan(first, out.size()), out.data(), carried);
  });
}

}  // namespace mirl::kernel

namespace {

constexpr const char* kVectorOperation = "approximateMissingValuesInVector";

const mirl::Value& carryValue(const mirl::Value& carried, const mirl::Value& element) {
  return std::isnan(element.doubleValue()) ? carried : element;
}

mirl::Array fill(const mirl::Array& series, std::string_view operation) {
  mirl::Array filled = mirl::detail::reservedLarge<mirl::Value>(series.size());
  // A non-number reads as NaN and so carries nothing; it is refused as it is emitted, before
  // anything leaves this function.
  mirl::conditioning::fillForward<mirl::Value>(
      series, mirl::Value(std::numeric_limits<float>::quiet_NaN()), carryValue,
      [&](std::size_t i, const mirl::Value& value) {
        if (!series[i].isNumber()) mirl::conditioning::throwNotA(operation, i, series[i], "number");
        filled.push_back(value);
      });
  return filled;
}

}  // namespace

mirl::Array MIRLApprox::approximateMissingValuesInVector(const mirl::Array& series) {
  return fill(series, kVectorOperation);
}

void MIRLApprox::approximateMissingValuesByRightFlowInTableForField(const mirl::Table& table,
                                                                    std::string_view field) {
  const std::string operation =
      "approximateMissingValuesByRightFlowInTableForField(\"" + std::string(field) + "\")";
  // Everything is checked before the first write, so a refused table is left as it was.
  mirl::ColumnCursor cursor(field);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i]->isFixed()) {
      throw mirl::InvalidArgument(operation + ": row " + std::to_string(i) + " is fixed");
    }
    if (cursor.find(*table[i]) == nullptr) {
      throw mirl::InvalidArgument(operation + ": row " + std::to_string(i) + " lacks the cell");
    }
  }
  const mirl::Array filled = fill(MIRLTable::getTableColumn(table, field), operation);
  MIRLTable::setTableColumnWithValues(table, field, filled);
}
