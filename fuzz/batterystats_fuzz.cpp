// The reader of Android's batterystats history on arbitrary bytes, options from the first byte.
// A read either succeeds with one device of finite dates, levels from 0 to 100 and a plug state
// per event, or fails as a ReadFailure naming the input; nothing else may escape. Skipped lines
// come in file order, each named by file and line, and only when asked for.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "mirl/io/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using mirl_fuzz::check;
  mirl_fuzz::Bytes bytes(data, size);
  const std::uint8_t flags = bytes.byte();
  mirl::io::ReadOptions options = mirl::io::presetOptions("android-batterystats");
  options.keepGoing = (flags & 1) != 0;
  if (flags & 2) options.utcOffset = std::chrono::minutes((flags >> 2) * 30 - 720);
  const std::string name = "batterystats.txt";
  try {
    const mirl::io::ReadResult result = mirl::io::readBytes(bytes.rest(), name, options);
    const mirl::Fleet& fleet = result.fleet;
    check(fleet.deviceCount() == 1 && fleet.eventCount() > 0, "one device with events");
    check(fleet.hasStates(), "a plug state per event");
    for (const double date : fleet.dates()) check(std::isfinite(date), "every date is finite");
    for (const double level : fleet.levels())
      check(level >= 0.0 && level <= 100.0, "every level is a percentage");
    for (std::size_t i = 0; i < result.skipped.size(); ++i) {
      const auto& skipped = result.skipped[i];
      check(i == 0 || result.skipped[i - 1].line < skipped.line, "skipped lines in file order");
      check(skipped.message.rfind(name + ":" + std::to_string(skipped.line) + ": ", 0) == 0,
            "a skipped line is named by file and line");
    }
    check(options.keepGoing || result.skipped.empty(), "lines are skipped only when asked");
  } catch (const mirl::io::ReadFailure& failure) {
    check(failure.reason().rfind(name + ":", 0) == 0, "a message names the input");
  }
  return 0;
}
