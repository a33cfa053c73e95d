// Forward fill on arbitrary series, against a plain reference: every NaN takes the nearest
// present value before it. The kernel, its copying form, the value-array form (numbers keep
// their kinds) and the table form must all agree with it; a series holding something other
// than a number is refused with a named failure and left as it was.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_support.hpp"
#include "mirl/collections/table.hpp"
#include "mirl/conditioning/approx.hpp"
#include "mirl/conditioning/kernels.hpp"
#include "mirl/core/failure.hpp"

namespace {

using mirl_fuzz::Bytes;
using mirl_fuzz::check;

// Bit-for-bit equality keeps NaNs apart from numbers and -0 apart from 0.
bool same(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::vector<double> referenceFill(std::vector<double> values) {
  double last = std::numeric_limits<double>::quiet_NaN();
  for (double& value : values) {
    if (std::isnan(value)) {
      value = last;
    } else {
      last = value;
    }
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  const std::size_t count = bytes.byte() % 64;
  std::vector<double> values(count);
  mirl::Array cells;
  bool allNumbers = true;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t kind = bytes.byte();
    switch (kind % 6) {
      case 0:
        values[i] = bytes.take<double>();
        cells.emplace_back(values[i]);
        break;
      case 1:
        values[i] = std::numeric_limits<double>::quiet_NaN();
        cells.emplace_back(std::numeric_limits<float>::quiet_NaN());
        break;
      case 2: {
        const float single = bytes.take<float>();
        values[i] = single;
        cells.emplace_back(single);
        break;
      }
      case 3:
        // A text among the numbers makes the value form refuse the series.
        if (kind & 0x80) {
          allNumbers = false;
          cells.emplace_back("x");
          values[i] = 0.0;
          break;
        }
        [[fallthrough]];
      default:
        values[i] = bytes.take<std::int8_t>();
        cells.emplace_back(static_cast<std::int64_t>(values[i]));
        break;
    }
  }

  const std::vector<double> expected = referenceFill(values);
  std::vector<double> inPlace = values;
  mirl::kernel::forwardFill(inPlace);
  const std::vector<double> copied = mirl::kernel::forwardFillCopy(values);
  for (std::size_t i = 0; i < count; ++i) {
    check(same(inPlace[i], expected[i]), "the kernel fills as the reference does");
    check(same(copied[i], expected[i]), "the copying kernel fills as the reference does");
  }

  const mirl::Array before = cells;
  try {
    const mirl::Array filled = MIRLApprox::approximateMissingValuesInVector(cells);
    check(allNumbers, "a series holding a text is refused");
    check(filled.size() == count, "one entry per entry");
    for (std::size_t i = 0; i < count; ++i) {
      check(filled[i].isNumber() && same(filled[i].doubleValue(), expected[i]),
            "the value form fills as the reference does");
      // A present entry, or the one it copies, keeps its kind.
      if (!std::isnan(values[i]))
        check(filled[i].number().kind() == cells[i].number().kind(), "kinds kept");
    }
  } catch (const mirl::InvalidArgument&) {
    check(!allNumbers, "only a series holding no number at some position is refused");
  }
  check(cells == before, "the series is not changed");

  const mirl::Table table =
      MIRLTable::arrayTableWithColumnsFromDictionary({{"batteryLevel", cells}});
  try {
    MIRLApprox::approximateMissingValuesByRightFlowInTableForField(table, "batteryLevel");
    check(allNumbers, "a table holding a text is refused");
    const mirl::Array column = MIRLTable::getTableColumn(table, "batteryLevel");
    for (std::size_t i = 0; i < count; ++i) {
      check(same(column[i].doubleValue(), expected[i]), "the table form fills in place");
    }
  } catch (const mirl::InvalidArgument&) {
    check(!allNumbers, "only a table holding no number at some row is refused");
    check(MIRLTable::getTableColumn(table, "batteryLevel") == before,
          "a refused table is unchanged");
  }
  return 0;
}
