// The library's newline-delimited JSON reader on arbitrary bytes, options from the first byte.
// A read either succeeds with a consistent fleet (and its warnings) or fails as a ReadFailure
// naming the input and a line of it; nothing else may escape, and no byte outside the input may be
// read (simdjson reads past a line's end: the reader must hand it padding where the input has
// none). The outcome never depends on the byte ranges or the threads, the file reads as the bytes
// in memory, and the same bytes gzip-compressed read the same.

#include <zlib.h>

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
using mirl_fuzz::MemoryFile;

// Everything a read answers, as text: the events bit for bit, the skipped lines, or the message.
template <class Read>
std::string outcomeOf(Read&& read, const std::string& name, const mirl::io::ReadOptions& options) {
  std::string out;
  auto bits = [&](double value) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, &value, sizeof raw);
    out += std::to_string(raw) + ' ';
  };
  try {
    const mirl::io::ReadResult result = read();
    const mirl::Fleet& fleet = result.fleet;
    check(fleet.eventCount() > 0, "a successful read holds events");
    for (std::size_t d = 0; d < fleet.deviceCount(); ++d) {
      out += "device " + fleet.deviceName(d) + '\n';
      for (const double date : fleet.datesOf(d)) {
        check(std::isfinite(date), "every date is finite");
        bits(date);
      }
      for (const double level : fleet.levelsOf(d)) {
        check(!std::isinf(level), "no level is infinite");
        // NaN payloads are not the reader's to keep: every missing level reads as one.
        bits(std::isnan(level) ? std::nan("") : level);
      }
      check(!fleet.hasStates() || fleet.statesOf(d).size() == fleet.eventsOf(d),
            "a state per event, where states are held");
      for (const mirl::PlugState state : fleet.statesOf(d))
        out += std::to_string(static_cast<int>(state)) + ' ';
      out += '\n';
    }
    for (std::size_t i = 0; i < result.skipped.size(); ++i) {
      const auto& skipped = result.skipped[i];
      check(i == 0 || result.skipped[i - 1].line < skipped.line, "skipped lines in file order");
      check(skipped.message.rfind(name + ":" + std::to_string(skipped.line) + ": ", 0) == 0,
            "a skipped line is named by file and line");
      out += "skipped " + skipped.message + "\n";
    }
    check(options.keepGoing || result.skipped.empty(), "lines are skipped only when asked");
    for (const auto& warning : result.warnings) out += "warning " + warning.message + "\n";
  } catch (const mirl::io::ReadFailure& failure) {
    check(failure.reason().rfind(name + ":", 0) == 0, "a message names the input");
    out = "failed " + failure.reason();
  }
  return out;
}

std::string outcome(std::string_view text, const std::string& name,
                    const mirl::io::ReadOptions& options) {
  return outcomeOf([&] { return mirl::io::readBytes(text, name, options); }, name, options);
}

std::string gzipped(std::string_view text) {
  z_stream stream{};
  if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile file;
  Bytes bytes(data, size);
  const std::uint8_t flags = bytes.byte();
  const std::uint8_t chunk = bytes.byte();
  mirl::io::ReadOptions options;
  static constexpr mirl::io::Epoch kEpochs[] = {mirl::io::Epoch::kUnix, mirl::io::Epoch::kReference,
                                                mirl::io::Epoch::kUnixMilliseconds,
                                                mirl::io::Epoch::kUnixMicroseconds};
  options.epoch = kEpochs[flags & 3];
  options.keepGoing = (flags & 4) != 0;
  if (flags & 8) options.deviceColumn = "device";
  options.deviceColumnIfPresent = (flags & 16) != 0;
  if (flags & 64) {
    options.stateColumn = "state";
    options.stateMap = {{2, mirl::PlugState::kCharging}, {3, mirl::PlugState::kFull}};
  }
  options.stateColumnIfPresent = (flags & 128) != 0;
  // Short keys, so that the fuzzer finds objects that hold them.
  if (flags & 32) {
    options.dateColumn = "d";
    options.levelColumn = "l";
    if (options.deviceColumn) options.deviceColumn = "i";
    if (options.stateColumn) options.stateColumn = "s";
  }
  const std::string_view text = bytes.rest();
  const std::string name = "input.ndjson";

  options.chunkBytes = text.size() + 1;
  const std::string whole = outcome(text, name, options);
  options.chunkBytes = static_cast<std::size_t>(chunk % 32) + 1;
  options.jobs = static_cast<unsigned>(chunk >> 5) % 4 + 1;
  const std::string chunked = outcome(text, name, options);
  if (chunked != whole)
    std::fprintf(stderr, "one range:\n%s\nin ranges of %zu bytes:\n%s\n", whole.c_str(),
                 options.chunkBytes, chunked.c_str());
  check(chunked == whole, "a chunked read answers what the one-range read does");

  options.chunkBytes = 0;
  options.jobs = 1;
  // A file's name is no ".ndjson": its first byte says what it is.
  std::string_view start = text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
  while (!start.empty() &&
         (start[0] == ' ' || start[0] == '\t' || start[0] == '\r' || start[0] == '\n'))
    start.remove_prefix(1);
  if (!start.empty() && start[0] == '{') {
    file.write(text);
    check(outcomeOf([&] { return mirl::io::readFile(file.path(), name, options); }, name,
                    options) == whole,
          "the file reads as the bytes in memory");
  }
  // Bytes that are gzip themselves inflate once, not twice.
  if (text.substr(0, 2) != "\x1F\x8B") {
    const std::string gz = gzipped(text);
    check(outcome(gz, name, options) == whole, "gzip bytes read as the text they inflate to");
  }
  return 0;
}
