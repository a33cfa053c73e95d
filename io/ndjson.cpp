#include "io/internal/ndjson.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "io/internal/chunk.hpp"
#include "io/internal/date_text.hpp"
#include "io/internal/input.hpp"
#include "io/internal/iso_date.hpp"
#include "io/internal/message.hpp"
#include "io/internal/split.hpp"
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
  // The device key may be absent: a line without it is bad only when another line holds it.
  bool tentative = false;
};

// The lines of a range parsed many at once by simdjson's document stream: one stage 1 over a
// batch of lines instead of one per line. A document counts only when it is the object that
// spans its whole line; at the first line that is not (an error, two documents on a line, one
// over several, a scalar), the batches stop for the rest of the range and each line is parsed
// alone, so that every line reads, and fails, as it does alone. While every line so far was
// one whole object, the stream's string state at each line start is right.
class LineBatches {
 public:
  // [begin, end) starts at a line; the stream reads padding past the lines it takes, so it
  // takes only lines that end far enough before `inputEnd`.
  LineBatches(const char* begin, const char* end, const char* inputEnd) {
    const char* streamEnd = end;
    if (static_cast<std::size_t>(inputEnd - end) < simdjson::SIMDJSON_PADDING) {
      streamEnd = begin;
      const auto room = static_cast<std::size_t>(inputEnd - begin);
      if (room > simdjson::SIMDJSON_PADDING) {
        const char* const limit = inputEnd - simdjson::SIMDJSON_PADDING;
        for (const char* c = std::min(limit, end); c > begin; --c) {
          if (c[-1] == '\n') {
            streamEnd = c;
            break;
          }
        }
      }
    }
    streamEnd_ = streamEnd;
    if (streamEnd <= begin) return;
    if (batchParser()
            .parse_many(begin, static_cast<std::size_t>(streamEnd - begin), kBatchBytes)
            .get(stream_) != simdjson::SUCCESS)
      return;
    at_ = stream_.begin();
    end_ = stream_.end();
    live_ = true;
  }

  // The document of the line [first, first + length), its blanks trimmed, when the stream holds
  // it whole; valid until the next call.
  bool take(const char* first, std::size_t length, dom::element& document) {
    if (!live_) return false;
    if (advance_) ++at_;
    advance_ = false;
    live_ = false;
    if (first >= streamEnd_ || *first != '{' || !(at_ != end_)) return false;
    auto result = *at_;
    if (result.error() != simdjson::SUCCESS) return false;
    const std::string_view source = at_.source();
    if (source.data() != first || source.size() != length) return false;
    document = result.value_unsafe();
    live_ = true;
    advance_ = true;
    return true;
  }

 private:
  static constexpr std::size_t kBatchBytes = std::size_t{256} << 10;

  // One parser per thread for its lifetime: a parser's buffers taken and given back range after
  // range leave the heap fragmented, to a tenth of the input.
  static dom::parser& batchParser() {
    static thread_local dom::parser parser = [] {
      dom::parser made;
      made.threaded = false;
      return made;
    }();
    return parser;
  }

  dom::document_stream stream_;
  dom::document_stream::iterator at_;
  dom::document_stream::iterator end_;
  const char* streamEnd_ = nullptr;
  bool live_ = false;
  bool advance_ = false;
};

bool holdsKey(const dom::object& object, std::string_view key) {
  for (const dom::key_value_pair field : object) {
    if (field.key == key) return true;
  }
  return false;
}

class LineParser {
 public:
  LineParser(const InputText& input, const Keys& keys, const ReadOptions& options)
      : input_(input), keys_(keys), options_(options) {}

  void parse(Chunk& chunk) const {
    dom::parser parser;
    std::vector<char> padded;
    DateReader dateReader(options_.epoch);
    detail::IsoDateReader isoDates;
    ChunkDevices devices(chunk);
    std::string deviceText;
    const char* const inputEnd = input_.data() + input_.size();
    const char* p = chunk.begin;
    const char* released = chunk.begin;
    constexpr std::size_t kReleaseStep = 4u << 20;
    std::uint64_t line = 0;
    LineBatches batches(chunk.begin, chunk.end, inputEnd);
    bool lookingForKey = false;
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
      if (batches.take(first, length, document)) {
        error = simdjson::SUCCESS;
      } else if (static_cast<std::size_t>(inputEnd - last) >= simdjson::SIMDJSON_PADDING) {
        error = parser.parse(first, length, false).get(document);
      } else {
        padded.assign(first, last);
        padded.resize(length + simdjson::SIMDJSON_PADDING);
        error = parser.parse(padded.data(), length, false).get(document);
      }
      if (lookingForKey) {
        if (error == simdjson::SUCCESS && document.type() == dom::element_type::OBJECT &&
            holdsKey(document.get_object().value_unsafe(), keys_.device)) {
          ++chunk.keyed;
          break;
        }
        continue;
      }
      std::string message;
      double date = 0.0;
      double level = 0.0;
      std::string_view device;
      bool unkeyed = false;
      if (error != simdjson::SUCCESS) {
        message = std::string("not JSON: ") + simdjson::error_message(error);
      } else if (document.type() != dom::element_type::OBJECT) {
        message = std::string("the line is ") + kindName(document.type()) + ", not an object";
      } else {
        // One pass over the object's keys finds the values read and any key given twice; the
        // first value of a key counts.
        std::array<dom::element, 3> values{};
        std::array<std::uint64_t, 3> times{};
        const std::size_t wanted = keys_.named ? 3 : 2;
        const dom::object object = document.get_object().value_unsafe();
        for (const dom::key_value_pair field : object) {
          for (std::size_t k = 0; k < wanted; ++k) {
            if (field.key != *keyNames_[k]) continue;
            if (times[k]++ == 0) values[k] = field.value;
            break;
          }
        }
        message = readDate(times[0] > 0 ? &values[0] : nullptr, isoDates, dateReader, date);
        if (message.empty()) message = readLevel(times[1] > 0 ? &values[1] : nullptr, level);
        if (keys_.named) {
          if (times[2] > 0) ++chunk.keyed;
          if (message.empty()) {
            if (times[2] == 0 && keys_.tentative) {
              unkeyed = true;  // one device "", unless another line names devices
            } else {
              message = readDevice(times[2] > 0 ? &values[2] : nullptr, deviceText, device);
            }
          }
        }
        if (message.empty()) {
          for (std::size_t k = 0; k < wanted; ++k) {
            if (times[k] < 2) continue;
            KeyRepeat& repeat = chunk.repeats[k];
            if (repeat.lines++ == 0) {
              repeat.firstLine = lineIndex;
              repeat.times = times[k];
            }
          }
        }
      }
      if (!message.empty()) {
        chunk.errors.emplace_back(lineIndex, std::move(message));
        if (options_.keepGoing) continue;
        // A line without the device key before this one, in this range or an earlier, is the
        // first failure if any line holds the key, even one after this: the range is looked
        // through for it, nothing else kept.
        if (keys_.tentative && chunk.keyed == 0) {
          lookingForKey = true;
          continue;
        }
        break;
      }
      if (unkeyed) ++chunk.unkeyed;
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
    chunk.stop = p;
  }

 private:
  // Each answers the message for a bad value, empty when the value was read.
  std::string readDate(const dom::element* found, detail::IsoDateReader& isoDates,
                       DateReader& reader, double& date) const {
    if (found == nullptr) return "no " + quotedForMessage(keys_.date) + " in the object";
    const dom::element value = *found;
    if (value.type() == dom::element_type::STRING) {
      const std::string_view text = value.get_string().value_unsafe();
      // The fixed-position reader first, as for a CSV cell; what it does not read, the general
      // one decides.
      const detail::FastDate fast = isoDates.read(text);
      if (fast.kind == detail::FastDateKind::kDate) {
        date = fast.seconds;
        return {};
      }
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

  std::string readLevel(const dom::element* found, double& level) const {
    if (found == nullptr || found->type() == dom::element_type::NULL_VALUE) {
      level = std::numeric_limits<double>::quiet_NaN();
      return {};
    }
    const dom::element value = *found;
    if (const auto number = numberOf(value)) {
      level = *number;
      return {};
    }
    if (value.type() == dom::element_type::STRING)
      return keys_.level + " " + quotedForMessage(value.get_string().value_unsafe()) +
             " is a string, not a number";
    return keys_.level + " is " + kindName(value.type()) + ", not a number";
  }

  std::string readDevice(const dom::element* found, std::string& scratch,
                         std::string_view& device) const {
    if (found == nullptr) return "no " + quotedForMessage(keys_.device) + " in the object";
    const dom::element value = *found;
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
  const std::array<const std::string*, 3> keyNames_{&keys_.date, &keys_.level, &keys_.device};
};

// The warnings for keys read that objects hold more than once: one per key, at the first line
// with the count of such lines, in file order.
void warnOfRepeats(const std::vector<Chunk>& chunks, const Keys& keys,
                   const std::string& displayName, std::vector<ReadWarning>& warnings) {
  const std::array<const std::string*, 3> names{&keys.date, &keys.level, &keys.device};
  std::array<KeyRepeat, 3> first{};
  std::uint64_t line = 1;
  for (const Chunk& chunk : chunks) {
    for (std::size_t k = 0; k < first.size(); ++k) {
      const KeyRepeat& repeat = chunk.repeats[k];
      if (repeat.lines == 0) continue;
      if (first[k].lines == 0) {
        first[k].firstLine = line + repeat.firstLine;
        first[k].times = repeat.times;
      }
      first[k].lines += repeat.lines;
    }
    line += chunk.lines;
  }
  std::vector<ReadWarning> found;
  for (std::size_t k = 0; k < first.size(); ++k) {
    if (first[k].lines == 0) continue;
    std::string text = displayName + ":" + std::to_string(first[k].firstLine) + ": key " +
                       quotedForMessage(*names[k]) + " appears " + std::to_string(first[k].times) +
                       " times in the object; the first is read";
    if (first[k].lines > 1) text += " (so in " + std::to_string(first[k].lines) + " lines)";
    found.push_back({first[k].firstLine, std::move(text)});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ReadWarning& a, const ReadWarning& b) { return a.line < b.line; });
  for (ReadWarning& warning : found) warnings.push_back(std::move(warning));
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
    keys.named = true;
    keys.tentative = options.deviceColumnIfPresent;
  }

  const LineParser parser(input, keys, options);
  // JSON strings hold no raw line feed, so every line feed ends a record: the cuts hold.
  const auto parse = [&](Chunk& chunk) {
    parser.parse(chunk);
    groupByDevice(chunk);
  };
  std::vector<Chunk> chunks = parseChunks(begin, end, options, parse);
  if (keys.tentative) {
    std::uint64_t keyed = 0;
    std::uint64_t unkeyed = 0;
    for (const Chunk& chunk : chunks) {
      keyed += chunk.keyed;
      unkeyed += chunk.unkeyed;
    }
    if (keyed == 0) {
      // No object names a device: the events, all read as device "", are one device.
      keys.named = false;
    } else if (unkeyed > 0) {
      // Some objects name devices and some do not: those are bad lines, read again as such.
      keys.tentative = false;
      chunks = parseChunks(begin, end, options, parse);
    }
  }
  ReadResult result;
  warnOfRepeats(chunks, keys, displayName, result.warnings);
  return joinChunks(chunks, 1, keys.named, displayName, options, std::move(result));
}

}  // namespace mirl::io
