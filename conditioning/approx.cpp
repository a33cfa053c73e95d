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
  conditioning::fillForward<double>(
      values, kMissing, [](double x) { return std::isnan(x); },
      [values](std::size_t i, double x) { values[i] = x; });
}

std::vector<double> forwardFillCopy(std::span<const double> values) {
  std::vector<double> filled;
  filled.reserve(values.size());
  conditioning::fillForward<double>(
      values, kMissing, [](double x) { return std::isnan(x); },
      [&filled](std::size_t, double x) { filled.push_back(x); });
  return filled;
}

}  // namespace mirl::kernel

namespace {

constexpr const char* kVectorOperation = "approximateMissingValuesInVector";

bool isMissing(const mirl::Value& element) {
  return element.isNumber() && std::isnan(element.doubleValue());
}

mirl::Array fill(const mirl::Array& series, std::string_view operation) {
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (!series[i].isNumber()) mirl::conditioning::throwNotA(operation, i, series[i], "number");
  }
  mirl::Array filled;
  filled.reserve(series.size());
  mirl::conditioning::fillForward<mirl::Value>(
      series, mirl::Value(std::numeric_limits<float>::quiet_NaN()), isMissing,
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
