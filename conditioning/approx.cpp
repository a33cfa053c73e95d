#include "mirl/conditioning/approx.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "mirl/collections/table.hpp"
#include "mirl/core/failure.hpp"
#include "series.hpp"

namespace mirl::kernel {

namespace {
// The bucketer's marker for an empty period, widened.
constexpr double kMissing = static_cast<double>(std::numeric_limits<float>::quiet_NaN());
}  // namespace

void forwardFill(std::span<double> values) noexcept {
  conditioning::fillForward<double>(values, kMissing, conditioning::carryDouble,
                                    [values](std::size_t i, double x) { values[i] = x; });
}

std::vector<double> forwardFillCopy(std::span<const double> values) {
  double carried = kMissing;
  return conditioning::buildInChunks(values.size(), [&](std::size_t first, std::span<double> out) {
    carried = conditioning::fillForward<double>(values.subspan(first, out.size()), carried,
                                                conditioning::carryDouble,
                                                [out](std::size_t i, double x) { out[i] = x; });
  });
}

}  // namespace mirl::kernel

namespace {

constexpr const char* kVectorOperation = "approximateMissingValuesInVector";

const mirl::Value& carryValue(const mirl::Value& carried, const mirl::Value& element) {
  return std::isnan(element.doubleValue()) ? carried : element;
}

mirl::Array fill(const mirl::Array& series, std::string_view operation) {
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (!series[i].isNumber()) mirl::conditioning::throwNotA(operation, i, series[i], "number");
  }
  mirl::Array filled = mirl::conditioning::reserveResult<mirl::Value>(series.size());
  mirl::conditioning::fillForward<mirl::Value>(
      series, mirl::Value(std::numeric_limits<float>::quiet_NaN()), carryValue,
      [&filled](std::size_t, const mirl::Value& value) { filled.push_back(value); });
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
