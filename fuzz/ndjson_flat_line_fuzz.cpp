// The JSON-lines reader's scanner of flat objects on arbitrary lines, held to simdjson: on every
// line it reads, it finds what simdjson finds (each read key's count, its first value's kind and
// value); a line simdjson refuses, or reads as no object, the scanner must leave to it. So too
// each line matched against the shape of the line before it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "io/internal/ndjson.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mirl_fuzz::Bytes bytes(data, size);
  // Short keys, so that the fuzzer finds objects that hold them; or the default ones.
  static constexpr std::array<std::string_view, 4> kShort{"d", "l", "i", "s"};
  static constexpr std::array<std::string_view, 4> kDefault{"creationDate", "batteryLevel",
                                                            "device", "state"};
  const auto& names = (bytes.byte() & 1) != 0 ? kShort : kDefault;
  std::string_view text = bytes.rest();
  std::string_view previous;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    // As the reader hands lines over: their blanks trimmed.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r'))
      line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string general = mirl::io::detail::describeNdjsonLine(line, names, false);
    for (const bool shaped : {false, true}) {
      if (shaped && previous.empty()) continue;
      const std::string flat =
          mirl::io::detail::describeNdjsonLine(line, names, true, shaped ? previous : "");
      if (flat == "declined") continue;
      if (flat != general)
        std::fprintf(stderr, "line: %.*s\nscanner: %s\nsimdjson: %s\n",
                     static_cast<int>(line.size()), line.data(), flat.c_str(), general.c_str());
      mirl_fuzz::check(flat == general, "a line the scanner reads reads as simdjson reads it");
    }
    previous = line;
  }
  return 0;
}
