#include "io/ndjson.hpp"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "io/chunk.hpp"
#include "io/date_text.hpp"
#include "io/input.hpp"
#include "io/message.hpp"
#include "io/split.hpp"
#include "mirl/core/parallel.hpp"
#include "mirl/core/progress.hpp"

namespace mirl::io {
namespace {

namespace dom = simdjson::dom;

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* kindName(dom::element_type type) {
  switch (type) {
    case dom::element_type::ARRAY:
      return "an array";
    case dom::element_type::OBJECT:
      return "an object";
    case dom::element_type::STRING:
      return "a string";
    case dom::element_type::BOOL:
      return "a boolean";
    case dom::element_type::NULL_VALUE:
      return "null";
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      break;
  }
  return "a number";
}

// A JSON number as a double: integers beyond 2^53 round as a decimal text of them would.
std::optional<double> numberOf(dom::element value) {
  switch (value.type()) {
    case dom::element_type::INT64:
      return static_cast<double>(value.get_int64().value_unsafe());
    case dom::element_type::UINT64:
      return static_cast<double>(value.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE:
      return value.get_double().value_unsafe();
    default:
      return std::nullopt;
  }
}

std::string numberText(double value) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

// The keys an event line is read by: slot 0 date, 1 level, 2 device (when `named`).
struct Keys {
  std::string date;
  std::string level;
  std::string device;
  bool named = false;
};

class LineParser {
 public:
  LineParser(const InputText& input, const Keys& keys, const ReadOptions& options)
      : input_(input), keys_(keys), options_(options) {}

  void parse(Chunk& chunk) const {
    dom::parser parser;
    std::vector<char> padded;
    DateReader dateReader(options_.epoch);
    ChunkDevices devices(chunk);
    std::string deviceText;
    const char* const inputEnd = input_.data() + input_.size();
    const char* p = chunk.begin;
    const char* released = chunk.begin;
    constexpr std::size_t kReleaseStep = 4u << 20;
    std::uint64_t line = 0;
    while (p < chunk.end) {
      const void* found = std::memchr(p, '\n', static_cast<std::size_t>(chunk.end - p));
      const char* const lineEnd = found != nullptr ? static_cast<const char*>(found) : chunk.end;
      const char* const next = found != nullptr ? lineEnd + 1 : chunk.end;
      const std::uint64_t lineIndex = line;
      line += found != nullptr ? 1 : 0;
      const char* first = p;
      const char* last = lineEnd;
      p = next;
      if (static_cast<std::size_t>(p - released) >= kReleaseStep) {
        // Device names are copied before their bytes go, so releasing is safe here.
        if (options_.progress != nullptr)
          options_.progress->add(static_cast<std::uint64_t>(p - released));
        input_.release(released, first);
        released = first;
      }
      while (first < last && isBlank(*first)) ++first;
      while (last > first && isBlank(last[-1])) --last;
      if (first == last) continue;

      // simdjson reads a little past the text: the input's own bytes where it has them.
      const auto length = static_cast<std::size_t>(last - first);
      dom::element document;
      simdjson::error_code error{};
      if (static_cast<std::size_t>(inputEnd - last) >= simdjson::SIMDJSON_PADDING) {
        error = parser.parse(first, length, false).get(document);
      } else {
        padded.assign(first, last);
        padded.resize(length + simdjson::SIMDJSON_PADDING);
        error = parser.parse(padded.data(), length, false).get(document);
      }
      std::string message;
      double date = 0.0;
      double level = 0.0;
      std::string_view device;
      if (error != simdjson::SUCCESS) {
        message = std::string("not JSON: ") + simdjson::error_message(error);
      } else if (document.type() != dom::element_type::OBJECT) {
        message = std::string("the line is ") + kindName(document.type()) + ", not an object";
      } else {
        const dom::object object = document.get_object().value_unsafe();
        message = readDate(object, dateReader, date);
        if (message.empty()) message = readLevel(object, level);
        if (message.empty() && keys_.named) message = readDevice(object, deviceText, device);
      }
      if (!message.empty()) {
        chunk.errors.emplace_back(lineIndex, std::move(message));
        if (!options_.keepGoing) break;
        continue;
      }
      if (keys_.named) devices.add(device);
      chunk.date.push_back(date);
      chunk.level.push_back(level);
    }
    if (!keys_.named && !chunk.date.empty()) {
      chunk.names.emplace_back();
      chunk.counts.push_back(chunk.date.size());
    }
    if (options_.progress != nullptr)
      options_.progress->add(static_cast<std::uint64_t>(chunk.end - released));
    input_.release(released, chunk.end);
    chunk.lines = line;
  }

 private:
  // Each answers the message for a bad value, empty when the value was read.
  std::string readDate(const dom::object& object, DateReader& reader, double& date) const {
    dom::element value;
    if (object.at_key(keys_.date).get(value) != simdjson::SUCCESS)
      return "no " + quotedForMessage(keys_.date) + " in the object";
    if (value.type() == dom::element_type::STRING) {
      const std::string_view text = value.get_string().value_unsafe();
      if (const auto parsed = reader.read(text)) {
        date = *parsed;
        return {};
      }
      return keys_.date + " " + quotedForMessage(text) +
             (isOutOfRangeDate(text, options_.epoch) ? outOfRangeText(options_.epoch)
                                                     : " is not a date");
    }
    if (const auto number = numberOf(value)) {
      const double seconds = epochSeconds(*number, options_.epoch);
      if (isInDateRange(seconds)) {
        date = seconds;
        return {};
      }
      return keys_.date + " " + numberText(*number) + outOfRangeText(options_.epoch);
    }
    return keys_.date + " is " + kindName(value.type()) + ", not a date";
  }

  std::string readLevel(const dom::object& object, double& level) const {
    dom::element value;
    if (object.at_key(keys_.level).get(value) != simdjson::SUCCESS ||
        value.type() == dom::element_type::NULL_VALUE) {
      level = std::numeric_limits<double>::quiet_NaN();
      return {};
    }
    if (const auto number = numberOf(value)) {
      level = *number;
      return {};
    }
    if (value.type() == dom::element_type::STRING)
      return keys_.level + " " + quotedForMessage(value.get_string().value_unsafe()) +
             " is a string, not a number";
    return keys_.level + " is " + kindName(value.type()) + ", not a number";
  }

  std::string readDevice(const dom::object& object, std::string& scratch,
                         std::string_view& device) const {
    dom::element value;
    if (object.at_key(keys_.device).get(value) != simdjson::SUCCESS)
      return "no " + quotedForMessage(keys_.device) + " in the object";
    switch (value.type()) {
      case dom::element_type::STRING:
        device = value.get_string().value_unsafe();
        return {};
      // Whole numbers name a device as their decimal text does in a CSV export.
      case dom::element_type::INT64:
        scratch = std::to_string(value.get_int64().value_unsafe());
        device = scratch;
        return {};
      case dom::element_type::UINT64:
        scratch = std::to_string(value.get_uint64().value_unsafe());
        device = scratch;
        return {};
      default:
        return keys_.device + " is " + kindName(value.type()) + ", not a name";
    }
  }

  const InputText& input_;
  const Keys& keys_;
  const ReadOptions& options_;
};

// Whether the first line that is no blank names a device, for `deviceColumnIfPresent`: the key
// is read on every line when the first has it.
bool firstLineHasKey(const char* begin, const char* end, const std::string& key) {
  while (begin < end && isBlank(*begin)) ++begin;
  const void* found = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
  const char* const lineEnd = found != nullptr ? static_cast<const char*>(found) : end;
  dom::parser parser;
  dom::element document;
  if (parser.parse(begin, static_cast<std::size_t>(lineEnd - begin)).get(document) !=
      simdjson::SUCCESS)
    return true;  // the line is bad and says so; a missing key would only hide that
  if (document.type() != dom::element_type::OBJECT) return true;
  dom::element value;
  return document.get_object().value_unsafe().at_key(key).get(value) == simdjson::SUCCESS;
}

}  // namespace

bool isNdjson(std::string_view name, std::string_view bytes) noexcept {
  if (endsWith(name, ".gz")) name.remove_suffix(3);
  if (endsWith(name, ".ndjson") || endsWith(name, ".jsonl")) return true;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  for (const char c : bytes) {
    if (!isBlank(c)) return c == '{';
  }
  return false;
}

ReadResult readNdjson(const InputText& input, const std::string& displayName,
                      const ReadOptions& options) {
  const char* begin = input.data();
  const char* const end = begin + input.size();
  if (input.size() >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
  const char* firstText = begin;
  while (firstText < end && isBlank(*firstText)) ++firstText;
  if (firstText == end) throw ReadFailure(displayName + ": no events in the file");

  Keys keys;
  keys.date = options.dateColumn;
  keys.level = options.levelColumn;
  if (options.deviceColumn) {
    keys.device = *options.deviceColumn;
    keys.named = !options.deviceColumnIfPresent || firstLineHasKey(begin, end, keys.device);
  }

  if (options.progress != nullptr)
    options.progress->start("reading", static_cast<std::uint64_t>(end - begin));
  const LineParser parser(input, keys, options);
  // JSON strings hold no raw line feed, so every line feed ends a record: the quick cuts hold.
  const std::size_t pieces =
      pieceCount(static_cast<std::size_t>(end - begin), options.jobs, options.chunkBytes);
  std::vector<Chunk> chunks = chunksAt(quickCuts(begin, end, pieces));
  parallelFor(chunks.size(), options.jobs, [&](std::size_t i) {
    parser.parse(chunks[i]);
    groupByDevice(chunks[i]);
  });
  if (options.progress != nullptr) {
    options.progress->finish();
    options.progress->stageDone("parse");
  }
  return joinChunks(chunks, 1, keys.named, displayName, options, ReadResult{});
}

}  // namespace mirl::io
