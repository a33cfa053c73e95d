// CSV text of tables built from fuzz bytes, read back through the library's reader: every row the
// reader can take (a date within the years 0 to 9999, a finite or NaN level) comes back with
// the same cells, in the reader's device order; every other row is skipped at its own line. The
// number texts are checked against snprintf's %.16g and %.7g on the way.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "mirl/io/read.hpp"
#include "mirl/collections/table.hpp"
#include "mirl/reporting/csv.hpp"
#include "mirl/reporting/text.hpp"

namespace {

using mirl_fuzz::Bytes;
using mirl_fuzz::check;
using mirl_fuzz::MemoryFile;

constexpr double kYear0 = -63145526400.0;      // 0000-01-01 00:00:00 in reference seconds
constexpr double kYear10000 = 252423993600.0;  // 10000-01-01 00:00:00

// printf's text, with the words the library uses for NaN (never "-nan") and the infinities.
std::string printfText(const char* format, double value) {
  if (std::isnan(value)) return "nan";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

struct Expected {
  bool readable = false;
  double date = 0.0;
  double level = 0.0;
  std::string device;
  std::uint64_t line = 0;
};

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile file;
  Bytes bytes(data, size);
  const std::size_t rows = bytes.byte() % 24;
  mirl::Array dates;
  mirl::Array levels;
  mirl::Array devices;
  std::vector<Expected> expected(rows);
  std::uint64_t line = 2;
  for (std::size_t i = 0; i < rows; ++i) {
    Expected& row = expected[i];
    const std::uint8_t kind = bytes.byte();
    const double date =
        kind & 1 ? bytes.take<double>()
                 : static_cast<double>(bytes.take<std::int32_t>()) * 37.0 + (kind & 2 ? 0.5 : 0.0);
    dates.emplace_back(mirl::Date(date));
    const double whole = std::floor(date);
    row.readable = whole >= kYear0 && whole < kYear10000;
    row.date = whole;

    std::string text;
    switch ((kind >> 2) % 3) {
      case 0: {
        const auto integer = bytes.take<std::int64_t>();
        levels.emplace_back(integer);
        mirl::kernel::appendInt64(text, integer);
        check(text == std::to_string(integer), "integers as their digits");
        row.level = static_cast<double>(integer);
        break;
      }
      case 1: {
        const auto single = bytes.take<float>();
        levels.emplace_back(single);
        mirl::kernel::appendFloat(text, single);
        check(text == printfText("%.7g", single), "single precision as %.7g");
        row.level = std::isnan(single) ? single : std::strtod(text.c_str(), nullptr);
        break;
      }
      default: {
        const auto real = bytes.take<double>();
        levels.emplace_back(real);
        mirl::kernel::appendDouble(text, real);
        check(text == printfText("%.16g", real), "doubles as %.16g");
        row.level = std::isnan(real) ? real : std::strtod(text.c_str(), nullptr);
        break;
      }
    }
    if (std::isinf(row.level)) row.readable = false;  // the reader takes no infinite level

    row.device = std::string(bytes.text(12));
    devices.emplace_back(row.device);
    row.line = line;
    for (const char c : row.device) line += c == '\n' ? 1 : 0;
    ++line;
  }

  const mirl::Table table =
      MIRLTable::arrayTableWithKeysAndLength({"creationDate", "batteryLevel", "device"}, rows);
  MIRLTable::setTableColumnWithValues(table, "creationDate", dates);
  MIRLTable::setTableColumnWithValues(table, "batteryLevel", levels);
  MIRLTable::setTableColumnWithValues(table, "device", devices);
  file.write(MIRLArrayDictWriter::toCSV(table));

  // The typed writer of bucketed tables writes what the table writer writes for them.
  std::vector<mirl::Date> typedDates;
  std::vector<double> typedLevels;
  mirl::Array doubleLevels;
  for (std::size_t i = 0; i < rows; ++i) {
    typedDates.push_back(dates[i].date());
    typedLevels.push_back(levels[i].doubleValue());
    doubleLevels.emplace_back(typedLevels.back());
  }
  const mirl::Table bucketed = MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", dates}, {"batteryLevel", doubleLevels}});
  check(mirl::kernel::bucketedCsv(typedDates, typedLevels) == MIRLArrayDictWriter::toCSV(bucketed),
        "the typed bucketed writer writes what the table writer writes");

  mirl::io::ReadOptions options;
  options.deviceColumn = "device";
  options.keepGoing = true;
  std::size_t readable = 0;
  for (const Expected& row : expected) readable += row.readable ? 1 : 0;
  mirl::io::ReadResult result;
  try {
    result = mirl::io::readFile(file.path(), "table.csv", options);
  } catch (const mirl::io::ReadFailure&) {
    check(readable == 0, "a text with a readable row is read");
    return 0;
  }
  const mirl::Fleet& fleet = result.fleet;
  check(fleet.eventCount() == readable, "every readable row is read");

  // The reader's order: devices by first appearance, rows in file order within each.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Expected*>> byDevice;
  std::vector<std::uint64_t> skippedLines;
  for (const Expected& row : expected) {
    if (!row.readable) {
      skippedLines.push_back(row.line);
      continue;
    }
    if (byDevice.find(row.device) == byDevice.end()) order.push_back(row.device);
    byDevice[row.device].push_back(&row);
  }
  check(fleet.deviceNames() == order, "devices in order of first appearance");
  for (std::size_t d = 0; d < order.size(); ++d) {
    const auto& wanted = byDevice[order[d]];
    const auto readDates = fleet.datesOf(d);
    const auto readLevels = fleet.levelsOf(d);
    check(readDates.size() == wanted.size(), "each device keeps its rows");
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      check(readDates[i] == wanted[i]->date, "dates read back to the whole second");
      check(same(readLevels[i], wanted[i]->level), "levels read back as their texts say");
    }
  }
  check(result.skipped.size() == skippedLines.size(), "every unreadable row is skipped");
  for (std::size_t i = 0; i < skippedLines.size(); ++i) {
    check(result.skipped[i].line == skippedLines[i], "skipped at its own line");
  }
  return 0;
}
