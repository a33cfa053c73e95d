// The library's event reader over arbitrary bytes cut into many small ranges on several threads:
// the fleet, the warnings, the skipped lines and the failure must be those of the one-range read,
// byte for byte. The first bytes choose the options, the range size and the thread count.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "mirl/io/read.hpp"

namespace {

using mirl_fuzz::Bytes;
using mirl_fuzz::check;

// Everything a read answers, as one text; dates and levels by their bits.
std::string outcome(std::string_view text, const mirl::io::ReadOptions& options) {
  std::string out;
  auto bits = [&](double value) {
    std::uint64_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    if (std::isnan(value)) word = 1;  // one NaN, whatever its payload
    out += std::to_string(word);
    out += ' ';
  };
  try {
    const mirl::io::ReadResult result = mirl::io::readBytes(text, "in.csv", options);
    const mirl::Fleet& fleet = result.fleet;
    for (std::size_t d = 0; d < fleet.deviceCount(); ++d) {
      out += "device ";
      out += fleet.deviceName(d);
      out += '\n';
      for (const double date : fleet.datesOf(d)) bits(date);
      for (const double level : fleet.levelsOf(d)) bits(level);
      for (const mirl::PlugState state : fleet.statesOf(d))
        out += std::to_string(static_cast<int>(state)) + ' ';
      out += '\n';
    }
    for (const auto& warning : result.warnings) out += "warning " + warning.message + "\n";
    for (const auto& skipped : result.skipped)
      out += "skipped " + std::to_string(skipped.line) + " " + skipped.message + "\n";
  } catch (const mirl::io::ReadFailure& failure) {
    out += "failure " + failure.reason() + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  const std::uint8_t flags = bytes.byte();
  const std::uint8_t chunk = bytes.byte();
  const std::uint8_t jobs = bytes.byte();
  mirl::io::ReadOptions options;
  options.epoch = flags & 1 ? mirl::io::Epoch::kReference : mirl::io::Epoch::kUnix;
  options.keepGoing = (flags & 2) != 0;
  if (flags & 4) options.deviceColumn = "device";
  if (flags & 8) {
    options.dateColumn = "d";
    options.levelColumn = "l";
  }
  // A plug-state column (records then read whole) and input without a header.
  if (flags & 16) {
    options.stateColumn = "s";
    options.stateColumnIfPresent = true;
    options.stateMap = {{2, mirl::PlugState::kCharging}};
  }
  if (flags & 32) {
    options.header = false;
    options.columns = {"date", "level", "s"};
  }
  const std::string_view text = bytes.rest();
  options.chunkBytes = text.size() + 1;
  const std::string whole = outcome(text, options);
  options.chunkBytes = static_cast<std::size_t>(chunk % 32) + 1;
  options.jobs = jobs % 4 + 1u;
  const std::string chunked = outcome(text, options);
  if (chunked != whole)
    std::fprintf(stderr, "one range:\n%s\nin ranges of %zu bytes:\n%s\n", whole.c_str(),
                 options.chunkBytes, chunked.c_str());
  check(chunked == whole, "a chunked read answers what the one-range read does");
  options.chunkBytes = 1;
  check(outcome(text, options) == whole, "a read in one-byte ranges answers the same");
  return 0;
}
