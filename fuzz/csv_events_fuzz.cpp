// The library's CSV event reader on arbitrary file bytes, with options taken from the first
// byte. A read either succeeds with a consistent fleet or fails as a ReadFailure with a
// message; nothing else may escape, and no byte outside the file may be read. A plain reference
// reader written here from the reader's documented rules (RFC 4180 quoting, CRLF, a byte-order
// mark, blank lines skipped, an unterminated quote ending its line) must take the same events,
// refuse the same inputs and skip the same lines. The same bytes read from memory give the same
// result as the file.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "mirl/io/read.hpp"

namespace {

using mirl_fuzz::Bytes;
using mirl_fuzz::check;
using mirl_fuzz::MemoryFile;

struct Record {
  std::vector<std::string> fields;
  std::uint64_t line = 0;  // where the record starts, from 1
  bool badQuote = false;
  bool blank = false;
};

// Splits the text into records: a field starting with a double quote runs to the quote that
// closes it ("" stands for one quote inside), may be followed by a CR before the line end, and
// must end there or at the separator; any other field runs to the next separator or line feed,
// less a CR at its end when the line ends there (a CR before a separator is data). A record that breaks the
// quoting rules is bad and ends at the next line feed (for an unterminated quote, the first
// after the quote).
std::vector<Record> referenceRecords(std::string_view text, char separator) {
  const char stops[] = {separator, '\n', '\0'};
  std::vector<Record> records;
  std::size_t at = 0;
  std::uint64_t line = 1;
  while (at < text.size()) {
    Record record;
    record.line = line;
    const std::size_t start = at;
    for (;;) {
      std::string field;
      if (at < text.size() && text[at] == '"') {
        std::size_t q = at + 1;
        bool closed = false;
        while (q < text.size()) {
          if (text[q] == '"') {
            if (q + 1 < text.size() && text[q + 1] == '"') {
              field += '"';
              q += 2;
              continue;
            }
            closed = true;
            break;
          }
          field += text[q++];
        }
        if (!closed) {
          record.badQuote = true;
          const std::size_t next = text.find('\n', at);
          at = next == std::string_view::npos ? text.size() : next + 1;
          line += next == std::string_view::npos ? 0 : 1;
          break;
        }
        line += static_cast<std::uint64_t>(std::count(field.begin(), field.end(), '\n'));
        at = q + 1;
        if (at < text.size() && text[at] == '\r' && (at + 1 == text.size() || text[at + 1] == '\n'))
          ++at;
        if (at < text.size() && text[at] != separator && text[at] != '\n') {
          record.badQuote = true;
          const std::size_t next = text.find('\n', at);
          at = next == std::string_view::npos ? text.size() : next + 1;
          line += next == std::string_view::npos ? 0 : 1;
          break;
        }
      } else {
        const std::size_t end = std::min(text.find_first_of(stops, at), text.size());
        field = std::string(text.substr(at, end - at));
        // A CR belongs to the line end only when the line ends there.
        if (!field.empty() && field.back() == '\r' && (end == text.size() || text[end] == '\n')) {
          field.pop_back();
        }
        at = end;
      }
      record.fields.push_back(std::move(field));
      if (at >= text.size()) break;
      if (text[at] == separator) {
        ++at;
        continue;
      }
      ++at;  // the line feed
      ++line;
      break;
    }
    record.blank = !record.badQuote && record.fields.size() == 1 && record.fields[0].empty() &&
                   text[start] != '"';
    records.push_back(std::move(record));
  }
  return records;
}

struct Reading {
  bool failed = false;
  std::vector<std::string> devices;
  std::map<std::string, std::vector<std::pair<double, double>>> events;
  std::vector<std::uint64_t> skipped;
};

Reading referenceRead(std::string_view text, const mirl::io::ReadOptions& options) {
  Reading reading;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::vector<Record> records = referenceRecords(text, *options.delimiter);
  if (records.empty() || records[0].badQuote) {
    reading.failed = true;
    return reading;
  }
  const std::vector<std::string>& header = records[0].fields;
  auto column = [&](const std::string& name) -> std::optional<std::size_t> {
    const auto found = std::find(header.begin(), header.end(), name);
    if (found == header.end()) return std::nullopt;
    return static_cast<std::size_t>(found - header.begin());
  };
  const auto date = column(options.dateColumn);
  const auto level = column(options.levelColumn);
  const auto device = options.deviceColumn ? column(*options.deviceColumn) : std::nullopt;
  if (!date || !level || (options.deviceColumn && !device)) {
    reading.failed = true;
    return reading;
  }
  std::size_t taken = 0;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const Record& record = records[r];
    if (record.blank) continue;
    std::optional<double> when;
    std::optional<double> value;
    if (!record.badQuote && record.fields.size() == header.size()) {
      when = mirl::io::parseDateText(record.fields[*date], options.epoch);
      if (when) value = mirl::io::parseLevelText(record.fields[*level]);
    }
    if (!value) {
      if (!options.keepGoing) {
        reading.failed = true;
        return reading;
      }
      reading.skipped.push_back(record.line);
      continue;
    }
    const std::string name = device ? record.fields[*device] : std::string();
    if (reading.events.find(name) == reading.events.end()) reading.devices.push_back(name);
    reading.events[name].emplace_back(*when, *value);
    ++taken;
  }
  reading.failed = taken == 0;
  return reading;
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

void compareWithReference(std::string_view text, const mirl::io::ReadOptions& options,
                          const mirl::io::ReadResult* result) {
  const Reading expected = referenceRead(text, options);
  check(expected.failed == (result == nullptr), "the reference refuses the same inputs");
  if (result == nullptr) return;
  const mirl::Fleet* fleet = &result->fleet;
  check(fleet->deviceNames() == expected.devices, "the reference finds the same devices");
  for (std::size_t d = 0; d < fleet->deviceCount(); ++d) {
    const auto& events = expected.events.at(fleet->deviceName(d));
    const auto dates = fleet->datesOf(d);
    const auto levels = fleet->levelsOf(d);
    check(dates.size() == events.size(), "the reference takes as many events");
    for (std::size_t i = 0; i < events.size(); ++i) {
      check(same(dates[i], events[i].first) && same(levels[i], events[i].second),
            "the reference takes the same events");
    }
  }
  check(result->skipped.size() == expected.skipped.size(), "the reference skips as many lines");
  for (std::size_t i = 0; i < expected.skipped.size(); ++i) {
    check(result->skipped[i].line == expected.skipped[i], "the reference skips the same lines");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const MemoryFile file;
  Bytes bytes(data, size);
  const std::uint8_t flags = bytes.byte();
  mirl::io::ReadOptions options;
  options.epoch = flags & 1 ? mirl::io::Epoch::kReference : mirl::io::Epoch::kUnix;
  options.keepGoing = (flags & 2) != 0;
  if (flags & 4) options.deviceColumn = "device";
  // Short column names, so that the fuzzer finds headers that name them.
  if (flags & 8) {
    options.dateColumn = "d";
    options.levelColumn = "l";
  }
  // The delimiter given, as the reference splits at it; the shown one is the chunking target's.
  options.delimiter = flags & 16 ? ';' : ',';
  const std::string_view text = bytes.rest();
  // gzip and JSON lines are other readers', with targets of their own.
  std::string_view start = text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
  while (!start.empty() && (start[0] == ' ' || start[0] == '\t' || start[0] == '\r' ||
                            start[0] == '\n'))
    start.remove_prefix(1);
  if ((!start.empty() && start[0] == '{') || text.substr(0, 2) == "\x1F\x8B") return 0;
  file.write(text);

  mirl::io::ReadResult result;
  try {
    result = mirl::io::readFile(file.path(), "input.csv", options);
  } catch (const mirl::io::ReadFailure& error) {
    const std::string& message = error.reason();
    check(message.rfind("input.csv", 0) == 0, "a message names the input");
    try {
      mirl::io::readBytes(text, "input.csv", options);
      check(false, "bytes in memory fail as the file does");
    } catch (const mirl::io::ReadFailure& again) {
      check(again.reason() == message, "bytes in memory fail as the file does");
    }
    compareWithReference(text, options, nullptr);
    return 0;
  }
  const mirl::Fleet& fleet = result.fleet;
  check(fleet.eventCount() > 0, "a successful read holds events");
  check(fleet.offsets().size() == fleet.deviceCount() + 1, "one range per device");
  check(fleet.offsets().front() == 0 && fleet.offsets().back() == fleet.eventCount(),
        "ranges cover");
  for (std::size_t d = 0; d < fleet.deviceCount(); ++d) {
    check(fleet.offsets()[d] <= fleet.offsets()[d + 1], "ranges ascend");
    if (!options.deviceColumn) check(fleet.deviceName(d).empty(), "no device column, no name");
  }
  for (std::size_t i = 0; i < fleet.eventCount(); ++i) {
    check(std::isfinite(fleet.dates()[i]), "every date is finite");
    check(!std::isinf(fleet.levels()[i]), "no level is infinite");
  }
  for (std::size_t i = 1; i < result.skipped.size(); ++i) {
    check(result.skipped[i - 1].line < result.skipped[i].line, "skipped lines in file order");
  }
  check(options.keepGoing || result.skipped.empty(), "lines are skipped only when asked");
  const mirl::io::ReadResult fromMemory = mirl::io::readBytes(text, "input.csv", options);
  check(fromMemory.fleet.deviceNames() == fleet.deviceNames() &&
            fromMemory.fleet.offsets() == fleet.offsets() &&
            fromMemory.skipped.size() == result.skipped.size(),
        "bytes in memory read as the file does");
  compareWithReference(text, options, &result);
  return 0;
}
