// The reader's date column, which remembers the last day and reads the library's own date text
// by fixed positions, against the general date parser: every cell must be taken or refused as
// parseDateText takes or refuses it, with the same instant. The input is many cells, one per
// line, so that remembered days are hit, missed and replaced; each is written as a quoted field.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "mirl/io/read.hpp"

namespace {

using mirl_fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto epoch = (data[0] & 1) != 0 ? mirl::io::Epoch::kReference : mirl::io::Epoch::kUnix;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> cells;
  while (!rest.empty()) {
    const std::size_t lineFeed = rest.find('\n');
    cells.push_back(rest.substr(0, lineFeed));
    rest.remove_prefix(lineFeed == std::string_view::npos ? rest.size() : lineFeed + 1);
  }
  std::string csv = "creationDate,batteryLevel\n";
  for (const std::string_view cell : cells) {
    csv += '"';
    for (const char c : cell) {
      csv += c;
      if (c == '"') csv += '"';
    }
    csv += "\",1\n";
  }
  mirl::io::ReadOptions options;
  options.epoch = epoch;
  options.keepGoing = true;
  std::vector<double> dates;
  std::vector<std::uint64_t> skipped;
  try {
    const mirl::io::ReadResult result = mirl::io::readBytes(csv, "in.csv", options);
    dates.assign(result.fleet.dates().begin(), result.fleet.dates().end());
    for (const auto& line : result.skipped) skipped.push_back(line.line);
  } catch (const mirl::io::ReadFailure&) {
    // No cell was a date: every one must be refused below.
  }
  std::size_t event = 0;
  std::size_t refused = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::optional<double> expected = mirl::io::parseDateText(cells[i], epoch);
    if (expected) {
      check(event < dates.size() && dates[event] == *expected,
            "the column reader takes a date as the parser does");
      ++event;
    } else if (!skipped.empty() || !dates.empty()) {
      check(refused < skipped.size() && skipped[refused] == i + 2,
            "the column reader refuses what the parser refuses");
      ++refused;
    }
  }
  check(event == dates.size(), "the column reader takes no date the parser refuses");
  return 0;
}
