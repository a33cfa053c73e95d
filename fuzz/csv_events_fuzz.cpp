// The tool's CSV event reader on arbitrary file bytes, with options taken from the first byte.
// A read either succeeds with a consistent fleet or fails as the tool's own error with a
// message; nothing else may escape, and no byte outside the file may be read.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "csv_reader.hpp"
#include "errors.hpp"
#include "fuzz_support.hpp"

namespace {

using mirl_fuzz::Bytes;
using mirl_fuzz::check;
using mirl_fuzz::MemoryFile;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile file;
  Bytes bytes(data, size);
  const std::uint8_t flags = bytes.byte();
  mirl::tool::ReadOptions options;
  options.epoch = flags & 1 ? mirl::tool::Epoch::kReference : mirl::tool::Epoch::kUnix;
  options.keepGoing = (flags & 2) != 0;
  if (flags & 4) options.deviceColumn = "device";
  // Short column names, so that the fuzzer finds headers that name them.
  if (flags & 8) {
    options.dateColumn = "d";
    options.levelColumn = "l";
  }
  file.write(bytes.rest());

  mirl::tool::Fleet fleet;
  try {
    fleet = mirl::tool::readEvents(file.path(), "input.csv", options);
  } catch (const mirl::tool::ToolError& error) {
    const std::string message = error.what();
    check(message.rfind("input.csv", 0) == 0, "a message names the input");
    check(error.status() == mirl::tool::ExitStatus::kBadInput, "bad input is status 1");
    return 0;
  }
  check(fleet.eventCount > 0, "a successful read holds events");
  check(fleet.offsets.size() == fleet.devices.size() + 1, "one range per device");
  check(fleet.offsets.front() == 0 && fleet.offsets.back() == fleet.eventCount, "ranges cover");
  for (std::size_t d = 0; d < fleet.deviceCount(); ++d) {
    check(fleet.offsets[d] <= fleet.offsets[d + 1], "ranges ascend");
    if (!options.deviceColumn) check(fleet.devices[d].empty(), "no device column, no name");
  }
  for (std::size_t i = 0; i < fleet.eventCount; ++i) {
    check(std::isfinite(fleet.dates[i]), "every date is finite");
    check(!std::isinf(fleet.levels[i]), "no level is infinite");
  }
  for (std::size_t i = 1; i < fleet.skipped.size(); ++i) {
    check(fleet.skipped[i - 1].line < fleet.skipped[i].line, "skipped lines in file order");
  }
  check(options.keepGoing || fleet.skipped.empty(), "lines are skipped only when asked");
  return 0;
}
