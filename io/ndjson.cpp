#include "io/internal/ndjson.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A value of a key that is read, from either path: its kind as simdjson names kinds, a string as
// a view of the line or of the parser's buffer (valid for the line), a number as simdjson holds
// it, a boolean as the integer 1 or 0.
struct Value {
  dom::element_type type = dom::element_type::NULL_VALUE;
  std::string_view text;
  std::int64_t integer = 0;
  std::uint64_t unsignedInteger = 0;
  double real = 0.0;
};

Value valueOf(dom::element element) {
  Value value;
  value.type = element.type();
  switch (value.type) {
    case dom::element_type::STRING:
      value.text = element.get_string().value_unsafe();
      break;
    case dom::element_type::INT64:
      value.integer = element.get_int64().value_unsafe();
      break;
    case dom::element_type::UINT64:
      value.unsignedInteger = element.get_uint64().value_unsafe();
      break;
    case dom::element_type::DOUBLE:
      value.real = element.get_double().value_unsafe();
      break;
    case dom::element_type::BOOL:
      value.integer = element.get_bool().value_unsafe() ? 1 : 0;
      break;
    default:
      break;
  }
  return value;
}

// A JSON number as a double: integers beyond 2^53 round as a decimal text of them would.
inline std::optional<double> numberOf(const Value& value) {
  switch (value.type) {
    case dom::element_type::INT64:
      return static_cast<double>(value.integer);
    case dom::element_type::UINT64:
      return static_cast<double>(value.unsignedInteger);
    case dom::element_type::DOUBLE:
      return value.real;
    default:
      return std::nullopt;
  }
}

std::string numberText(double value) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

// Whether two short texts are the same, without a call for each.
bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() >= 8) {
    // Two overlapping words cover texts of 8 to 16 bytes; longer ones compare the rest too.
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    if (x != y) return false;
    if (a.size() > 16) return a.substr(8) == b.substr(8);
    std::memcpy(&x, a.data() + a.size() - 8, 8);
    std::memcpy(&y, b.data() + b.size() - 8, 8);
    return x == y;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The most keys a line is read by: date, level, device and state.
constexpr std::size_t kMostKeys = 4;
using KeyNames = std::array<std::string_view, kMostKeys>;

// What a line's object holds of the keys read: the first value of each, and how many times the
// object gives it.
struct Fields {
  std::array<Value, kMostKeys> values{};
  std::array<std::uint64_t, kMostKeys> times{};

  void add(std::string_view key, const Value& value, const KeyNames& names, std::size_t wanted) {
    for (std::size_t k = 0; k < wanted; ++k) {
      if (!sameText(key, names[k])) continue;
      if (times[k]++ == 0) values[k] = value;
      break;
    }
  }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes around the values of the last line read whole. Lines of one shape differ in their
// values alone, so the next line is matched against these bytes and only its values are scanned;
// where the bytes are the same, the whole read would find the same keys at the same places.
struct LineShape {
  static constexpr std::size_t kMembers = 8;
  static constexpr std::size_t kBytes = 256;

  struct Span {
    std::uint16_t from = 0;
    std::uint16_t length = 0;
  };
  // The bytes before each value (from the line's start, or from the last value's end), and the
  // read key's slot, or -1.
  std::array<Span, kMembers> before{};
  std::array<std::int8_t, kMembers> slot{};
  std::size_t members = 0;
  Span close;  // from the last value's end through the closing brace
  std::uint16_t brace = 0;
  bool live = false;
  // Padded, so that sixteen bytes may be loaded from any place of a span.
  std::array<char, kBytes + 16> bytes{};
};

// Reads the common line without simdjson: one flat object whose strings hold no escape and whose
// values are strings, numbers, true, false or null. It answers false for whatever else a line
// holds (an escape, a nested value, a number simdjson keeps in another kind, bad JSON of any
// sort), the counts of `fields` then the caller's to reset: the general path reads that line, so
// every result and every message stays simdjson's. What it accepts is valid JSON that simdjson
// reads alike.
class FlatLine {
 public:
  // Reads from a line's first byte; `end` may lie lines later (a range's end).
  FlatLine(const char* start, const char* end) : start_(start), p_(start), end_(end) {}

  // On success [first, last) is the line's object, its blanks trimmed, and `lineEnd` the line's
  // line feed, or the end when no line feed follows. The line is matched against `shape` first,
  // which then takes the line's own shape.
  bool read(const KeyNames& names, std::size_t wanted, LineShape& shape, Fields& fields,
            const char*& first, const char*& last, const char*& lineEnd) {
    if (shape.live) {
      if (readShaped(shape, fields, first, last, lineEnd)) return true;
      fields.times = {};
      p_ = start_;
    }
    std::array<LineShape::Span, LineShape::kMembers> before{};
    std::array<std::int8_t, LineShape::kMembers> slots{};
    std::size_t members = 0;
    const char* valueEnd = start_;
    shape.live = false;
    skipBlanks();
    if (p_ == end_ || *p_ != '{') return false;
    first = p_++;
    skipBlanks();
    if (p_ != end_ && *p_ == '}') {
      if (!close(last, lineEnd)) return false;
      keep(shape, {}, {}, 0, first, first, last);
      return true;
    }
    while (true) {
      std::string_view key;
      if (p_ == end_ || *p_ != '"' || !string(key)) return false;
      skipBlanks();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skipBlanks();
      const char* const valueStart = p_;
      Value value;
      if (!this->value(value)) return false;
      std::int8_t slot = -1;
      for (std::size_t k = 0; k < wanted; ++k) {
        if (!sameText(key, names[k])) continue;
        if (fields.times[k]++ == 0) fields.values[k] = value;
        slot = static_cast<std::int8_t>(k);
        break;
      }
      if (members < LineShape::kMembers) {
        before[members] = span(valueEnd, valueStart);
        slots[members] = slot;
      }
      ++members;
      valueEnd = p_;
      skipBlanks();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skipBlanks();
        continue;
      }
      if (*p_ != '}') return false;
      if (!close(last, lineEnd)) return false;
      keep(shape, before, slots, members, valueEnd, first, last);
      return true;
    }
  }

  // The line read by `shape` alone: false where its bytes between the values differ.
  bool readShaped(const LineShape& shape, Fields& fields, const char*& first, const char*& last,
                  const char*& lineEnd) {
    for (std::size_t m = 0; m < shape.members; ++m) {
      if (!matches(shape, shape.before[m])) return false;
      p_ += shape.before[m].length;
      Value value;
      if (!this->value(value)) return false;
      const std::int8_t slot = shape.slot[m];
      if (slot < 0) continue;
      const std::size_t at = static_cast<unsigned char>(slot);
      if (fields.times[at]++ == 0) fields.values[at] = value;
    }
    if (!matches(shape, shape.close)) return false;
    p_ += shape.close.length;
    first = start_ + shape.brace;
    last = p_;
    skipBlanks();
    if (p_ != end_ && *p_ != '\n') return false;
    lineEnd = p_;
    return true;
  }

 private:
  // The line's shape, when it fits in bytes and members: `closeFrom` is the last value's end,
  // or the brace of an empty object, `first` the brace.
  void keep(LineShape& shape, const std::array<LineShape::Span, LineShape::kMembers>& before,
            const std::array<std::int8_t, LineShape::kMembers>& slots, std::size_t members,
            const char* closeFrom, const char* first, const char* last) const {
    if (members > LineShape::kMembers ||
        last - start_ > static_cast<std::ptrdiff_t>(LineShape::kBytes))
      return;
    shape.before = before;
    shape.slot = slots;
    shape.members = members;
    shape.close = span(closeFrom, last);
    shape.brace = static_cast<std::uint16_t>(first - start_);
    std::memcpy(shape.bytes.data(), start_, static_cast<std::size_t>(last - start_));
    shape.live = true;
  }

  LineShape::Span span(const char* from, const char* to) const {
    return {static_cast<std::uint16_t>(from - start_), static_cast<std::uint16_t>(to - from)};
  }

  // Whether the line's next bytes are those of `span` in `shape`.
  bool matches(const LineShape& shape, LineShape::Span span) const {
    const char* const expected = shape.bytes.data() + span.from;
    std::size_t length = span.length;
    if (static_cast<std::size_t>(end_ - p_) < length) return false;
#if defined(__SSE2__)
    if (static_cast<std::size_t>(end_ - p_) >= length + 16) {
      for (std::size_t at = 0; at < length; at += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at));
        const __m128i there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(expected + at));
        const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, there)));
        const std::size_t n = std::min<std::size_t>(16, length - at);
        const unsigned wanted = n == 16 ? 0xFFFFu : (1u << n) - 1u;
        if ((same & wanted) != wanted) return false;
      }
      return true;
    }
#endif
    return std::memcmp(p_, expected, length) == 0;
  }

  // At the object's closing brace: only blanks may follow it on its line.
  bool close(const char*& last, const char*& lineEnd) {
    last = ++p_;
    skipBlanks();
    if (p_ != end_ && *p_ != '\n') return false;
    lineEnd = p_;
    return true;
  }

  // A line feed is no blank here: it ends the line.
  void skipBlanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  // At a quote: the text to the closing quote, when it holds no escape and no control byte and
  // is UTF-8.
  bool string(std::string_view& text) {
    const char* const start = ++p_;
    unsigned high = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time while the end is that far: the first quote, backslash or control
    // byte stops the scan, and any byte above 0x7F before it asks for the UTF-8 check.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    while (end_ - p_ >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i stops =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                       _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl));
      const auto stop = static_cast<unsigned>(_mm_movemask_epi8(stops));
      const auto above = static_cast<unsigned>(_mm_movemask_epi8(bytes));
      if (stop != 0) {
        const int at = __builtin_ctz(stop);
        high |= above & ((1u << at) - 1u);
        p_ += at;
        break;
      }
      high |= above;
      p_ += 16;
    }
#endif
    while (true) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      high |= c & 0x80u;
      ++p_;
    }
    text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return high == 0 || simdjson::validate_utf8(text.data(), text.size());
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  bool value(Value& value) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        value.type = dom::element_type::STRING;
        return string(value.text);
      case 't':
        value.type = dom::element_type::BOOL;
        value.integer = 1;
        return literal("true");
      case 'f':
        value.type = dom::element_type::BOOL;
        value.integer = 0;
        return literal("false");
      case 'n':
        value.type = dom::element_type::NULL_VALUE;
        return literal("null");
      default:
        return number(value);
    }
  }

  // A number in JSON's grammar. Integers of up to 18 digits are simdjson's int64 (but "-0",
  // which it may keep as a double); longer ones are left to it. Anything with a fraction or an
  // exponent is a double, correctly rounded as simdjson rounds it, unless out of range.
  bool number(Value& value) {
    const char* const start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && isDigit(*p_)) ++p_;
    } else {
      return false;
    }
    const char* const wholeEnd = p_;
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !isDigit(*p_)) return false;
      while (p_ != end_ && isDigit(*p_)) ++p_;
    }
    if (integral) {
      const char* digit = start + (negative ? 1 : 0);
      if (wholeEnd - digit > 18) return false;
      std::int64_t whole = 0;
      for (; digit != wholeEnd; ++digit) whole = whole * 10 + (*digit - '0');
      if (negative && whole == 0) return false;
      value.type = dom::element_type::INT64;
      value.integer = negative ? -whole : whole;
      return true;
    }
    double real = 0.0;
    const auto [end, error] = std::from_chars(start, p_, real);
    if (error != std::errc() || end != p_ || !std::isfinite(real)) return false;
    value.type = dom::element_type::DOUBLE;
    value.real = real;
    return true;
  }

  const char* const start_;
  const char* p_;
  const char* const end_;
};

// The keys an event line is read by: slot 0 date, 1 level, then device (when `named`) and
// state (when `stated`), in that order, in the slots after.
struct Keys {
  std::string date;
  std::string level;
  std::string device;
  std::string state;
  bool named = false;
  // The device key may be absent: a line without it is bad only when another line holds it.
  bool tentative = false;
  bool stated = false;

  std::size_t count() const { return std::size_t{2} + (named ? 1u : 0u) + (stated ? 1u : 0u); }
  std::size_t stateSlot() const { return named ? 3u : 2u; }
  KeyNames names() const {
    KeyNames out{date, level};
    if (named) out[2] = device;
    if (stated) out[stateSlot()] = state;
    return out;
  }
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

class LineParser {
 public:
  // Reads lines of the text that ends at `end`; `input`, when given, holds that text and is
  // handed back what was parsed. A parser that `scans` only looks for a line whose object holds
  // the device key (Chunk::keyed), past a failure that may turn on it.
  LineParser(const InputText* input, const char* end, const Keys& keys, const ReadOptions& options,
             bool scans = false)
      : input_(input), end_(end), keys_(keys), options_(options), scans_(scans) {}

  // The text streamed in so far ends at `end`; more follows unless `last`. A range that ends
  // there stops before its last line when that has no line feed yet (Chunk::cut), to be read
  // with the text after it.
  void window(const char* end, bool last) noexcept {
    end_ = end;
    last_ = last;
  }

  void parse(Chunk& chunk) const {
    dom::parser parser;
    std::vector<char> padded;
    DateReader dateReader(options_.epoch);
    detail::IsoDateReader isoDates;
    // Room for the events of lines of 32 bytes and more, so that the columns seldom move; the
    // pages beyond those used are never touched.
    const auto bytes = static_cast<std::size_t>(chunk.end - chunk.begin);
    chunk.date.reserve(bytes / 32 + 16);
    chunk.level.reserve(bytes / 32 + 16);
    ChunkDevices devices(chunk);
    std::string deviceText;
    std::string stateText;
    StateCells states;
    const char* const inputEnd = end_;
    // The lines read: all the range's, but a last one that may run on into text to come.
    const char* stopAt = chunk.end;
    if (!last_ && chunk.end == end_) {
      while (stopAt > chunk.begin && stopAt[-1] != '\n') --stopAt;
    }
    const char* p = chunk.begin;
    const char* released = chunk.begin;
    constexpr std::size_t kReleaseStep = 4u << 20;
    std::uint64_t line = 0;
    const std::size_t wanted = keys_.count();
    const std::size_t stateSlot = keys_.stateSlot();
    // Lines the flat reader leaves are parsed alone, unless they are many: then in batches from
    // there on, until the batches stop (see LineBatches), and alone again.
    std::optional<LineBatches> batches;
    bool batched = false;
    LineShape shape;
    std::uint64_t declined = 0;
    std::uint64_t considered = 0;
    bool lookingForKey = scans_;
    // One for all lines: a value counts only where its key's count says the line gave it.
    Fields fields;
    while (p < stopAt) {
      const char* const lineStart = p;
      fields.times = {};
      const char* first = p;
      const char* last = nullptr;
      const char* lineEnd = nullptr;
      const bool flat = !batched && FlatLine(p, stopAt).read(keyNames_, wanted, shape, fields,
                                                             first, last, lineEnd);
      if (!flat) {
        const void* found = std::memchr(p, '\n', static_cast<std::size_t>(stopAt - p));
        lineEnd = found != nullptr ? static_cast<const char*>(found) : stopAt;
        first = p;
        last = lineEnd;
      }
      const bool fed = lineEnd != stopAt;
      const std::uint64_t lineIndex = line;
      line += fed ? 1 : 0;
      p = fed ? lineEnd + 1 : stopAt;
      if (static_cast<std::size_t>(p - released) >= kReleaseStep) {
        // Device names are copied before their bytes go, so releasing is safe here.
        if (options_.progress != nullptr)
          options_.progress->add(static_cast<std::uint64_t>(p - released));
        release(released, lineStart);
        released = lineStart;
      }
      if (!flat) {
        while (first < last && isBlank(*first)) ++first;
        while (last > first && isBlank(last[-1])) --last;
        if (first == last) continue;
      }

      const auto length = static_cast<std::size_t>(last - first);
      simdjson::error_code error = simdjson::SUCCESS;
      dom::element_type type = dom::element_type::OBJECT;
      ++considered;
      if (!flat) {
        fields.times = {};
        if (!batched && ++declined >= kBatchAfter && declined * 4 >= considered) {
          batches.emplace(lineStart, stopAt, inputEnd);
          batched = true;
        }
        dom::element document;
        if (batched && batches->take(first, length, document)) {
          error = simdjson::SUCCESS;
        } else {
          if (batched) {
            batched = false;
            declined = 0;
            considered = 0;
          }
          // simdjson reads a little past the text: the input's own bytes where it has them.
          if (static_cast<std::size_t>(inputEnd - last) >= simdjson::SIMDJSON_PADDING) {
            error = parser.parse(first, length, false).get(document);
          } else {
            padded.assign(first, last);
            padded.resize(length + simdjson::SIMDJSON_PADDING);
            error = parser.parse(padded.data(), length, false).get(document);
          }
        }
        if (error == simdjson::SUCCESS) {
          type = document.type();
          if (type == dom::element_type::OBJECT) {
            // One pass over the object's keys finds the values read and any key given twice;
            // the first value of a key counts.
            const dom::object object = document.get_object().value_unsafe();
            for (const dom::key_value_pair field : object) {
              for (std::size_t k = 0; k < wanted; ++k) {
                if (!sameText(field.key, keyNames_[k])) continue;
                if (fields.times[k]++ == 0) fields.values[k] = valueOf(field.value);
                break;
              }
            }
          }
        }
      }
      if (lookingForKey) {
        if (error == simdjson::SUCCESS && type == dom::element_type::OBJECT &&
            fields.times[2] > 0) {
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
      std::string_view stateCell;
      const std::array<Value, kMostKeys>& values = fields.values;
      const std::array<std::uint64_t, kMostKeys>& times = fields.times;
      if (error != simdjson::SUCCESS) {
        message = std::string("not JSON: ") + simdjson::error_message(error);
      } else if (type != dom::element_type::OBJECT) {
        message = std::string("the line is ") + kindName(type) + ", not an object";
      } else {
        bool read =
            readDate(times[0] > 0 ? &values[0] : nullptr, isoDates, dateReader, date, message) &&
            readLevel(times[1] > 0 ? &values[1] : nullptr, level, message);
        if (keys_.named) {
          if (times[2] > 0) ++chunk.keyed;
          if (read) {
            if (times[2] == 0 && keys_.tentative) {
              unkeyed = true;  // one device "", unless another line names devices
            } else {
              read = readDevice(times[2] > 0 ? &values[2] : nullptr, deviceText, device, message);
            }
          }
        }
        if (read && keys_.stated && times[stateSlot] > 0)
          read = readState(values[stateSlot], stateText, stateCell, message);
        if (read) {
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
      if (keys_.stated) {
        // States are held from a range's first line with the key on, the events before it
        // unknown, so that lines without the key cost nothing; the join fills in ranges of none.
        if (times[stateSlot] > 0) {
          if (chunk.stated++ == 0) chunk.state.resize(chunk.date.size() - 1, PlugState::kUnknown);
          chunk.state.push_back(states.read(stateCell, options_.stateMap, lineIndex, chunk));
        } else if (chunk.stated > 0) {
          chunk.state.push_back(PlugState::kUnknown);
        }
      }
    }
    if (!keys_.named && !chunk.date.empty()) {
      chunk.names.emplace_back();
      chunk.counts.push_back(chunk.date.size());
    }
    if (options_.progress != nullptr)
      options_.progress->add(static_cast<std::uint64_t>(chunk.end - released));
    release(released, chunk.end);
    chunk.lines = line;
    chunk.stop = p;
    chunk.cut = p == stopAt && stopAt != chunk.end;
  }

 private:
  void release(const char* from, const char* to) const noexcept {
    if (input_ != nullptr) input_->release(from, to);
  }

  // Each answers whether the value was read, and otherwise sets the message for it; the
  // message is left alone on the way that reads, which most lines take.
  bool readDate(const Value* found, detail::IsoDateReader& isoDates, DateReader& reader,
                double& date, std::string& message) const {
    if (found == nullptr) {
      message = "no " + quotedForMessage(keys_.date) + " in the object";
      return false;
    }
    const Value& value = *found;
    if (value.type == dom::element_type::STRING) {
      const std::string_view text = value.text;
      // The fixed-position reader first, as for a CSV cell; what it does not read, the general
      // one decides.
      const detail::FastDate fast = isoDates.read(text);
      if (fast.kind == detail::FastDateKind::kDate) {
        date = fast.seconds;
        return true;
      }
      if (const auto parsed = reader.read(text)) {
        date = *parsed;
        return true;
      }
      message = keys_.date + " " + quotedForMessage(text) +
                (isOutOfRangeDate(text, options_.epoch) ? outOfRangeText(options_.epoch)
                                                        : " is not a date");
      return false;
    }
    if (const auto number = numberOf(value)) {
      const double seconds = epochSeconds(*number, options_.epoch);
      if (isInDateRange(seconds)) {
        date = seconds;
        return true;
      }
      message = keys_.date + " " + numberText(*number) + outOfRangeText(options_.epoch);
      return false;
    }
    message = keys_.date + " is " + kindName(value.type) + ", not a date";
    return false;
  }

  bool readLevel(const Value* found, double& level, std::string& message) const {
    if (found == nullptr || found->type == dom::element_type::NULL_VALUE) {
      level = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    const Value& value = *found;
    if (const auto number = numberOf(value)) {
      level = *number;
      return true;
    }
    if (value.type == dom::element_type::STRING) {
      message = keys_.level + " " + quotedForMessage(value.text) + " is a string, not a number";
    } else {
      message = keys_.level + " is " + kindName(value.type) + ", not a number";
    }
    return false;
  }

  bool readDevice(const Value* found, std::string& scratch, std::string_view& device,
                  std::string& message) const {
    if (found == nullptr) {
      message = "no " + quotedForMessage(keys_.device) + " in the object";
      return false;
    }
    const Value& value = *found;
    switch (value.type) {
      case dom::element_type::STRING:
        device = value.text;
        return true;
      // Whole numbers name a device as their decimal text does in a CSV export.
      case dom::element_type::INT64:
        scratch = std::to_string(value.integer);
        device = scratch;
        return true;
      case dom::element_type::UINT64:
        scratch = std::to_string(value.unsignedInteger);
        device = scratch;
        return true;
      default:
        message = keys_.device + " is " + kindName(value.type) + ", not a name";
        return false;
    }
  }

  // The state as the text of the CSV cell that says the same: a string as itself, a whole
  // number as its decimal text (a code of the state map), true and false as those words, null
  // as an empty cell. A value no cell could hold (a fraction, an array, an object) is refused:
  // it is no code and no word, most likely another key's value read by mistake.
  bool readState(const Value& value, std::string& scratch, std::string_view& cell,
                 std::string& message) const {
    switch (value.type) {
      case dom::element_type::STRING:
        cell = value.text;
        return true;
      case dom::element_type::NULL_VALUE:
        cell = {};
        return true;
      case dom::element_type::BOOL:
        // simdjson's and the flat reader's booleans carry no text: the literal is the kind's.
        cell = value.integer != 0 ? "true" : "false";
        return true;
      case dom::element_type::INT64:
        scratch = std::to_string(value.integer);
        cell = scratch;
        return true;
      case dom::element_type::UINT64:
        scratch = std::to_string(value.unsignedInteger);
        cell = scratch;
        return true;
      case dom::element_type::DOUBLE:
        // 2.0 is the code 2, as JSON numbers are one kind whatever their spelling.
        if (std::trunc(value.real) == value.real && std::abs(value.real) < 0x1p63) {
          scratch = std::to_string(static_cast<std::int64_t>(value.real));
          cell = scratch;
          return true;
        }
        message =
            keys_.state + " " + numberText(value.real) + " is not a whole number, not a plug state";
        return false;
      default:
        message = keys_.state + " is " + kindName(value.type) + ", not a plug state";
        return false;
    }
  }

  const InputText* input_;
  const char* end_;
  bool last_ = true;
  const Keys& keys_;
  const ReadOptions& options_;
  bool scans_;
  // Declined lines, a quarter of those since the last batches at least, that start batches.
  static constexpr std::uint64_t kBatchAfter = 16;

  const KeyNames keyNames_ = keys_.names();
};

// The warnings for keys read that objects hold more than once: one per key, at the first line
// with the count of such lines, in file order. `names` are the keys in the slots they were read
// by.
void warnOfRepeats(const std::vector<Chunk>& chunks, const KeyNames& names,
                   const std::string& displayName, std::vector<ReadWarning>& warnings) {
  std::array<KeyRepeat, kMostKeys> first{};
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
                       quotedForMessage(names[k]) + " appears " + std::to_string(first[k].times) +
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

namespace detail {

std::string describeNdjsonLine(std::string_view line, std::span<const std::string_view> keys,
                               bool flat, std::string_view shapedBy) {
  KeyNames names{};
  const std::size_t wanted = std::min(keys.size(), names.size());
  std::copy_n(keys.begin(), wanted, names.begin());
  Fields fields;
  dom::element_type type = dom::element_type::OBJECT;
  // The strings simdjson answers live in its parser: it outlives the text made of them.
  dom::parser parser;
  if (flat) {
    const char* first = nullptr;
    const char* last = nullptr;
    const char* lineEnd = nullptr;
    LineShape shape;
    if (!shapedBy.empty()) {
      Fields scratch;
      FlatLine(shapedBy.data(), shapedBy.data() + shapedBy.size())
          .read(names, wanted, shape, scratch, first, last, lineEnd);
      if (!shape.live || !FlatLine(line.data(), line.data() + line.size())
                              .readShaped(shape, fields, first, last, lineEnd))
        return "declined";
    } else if (!FlatLine(line.data(), line.data() + line.size())
                    .read(names, wanted, shape, fields, first, last, lineEnd)) {
      return "declined";
    }
  } else {
    dom::element document;
    const simdjson::padded_string padded(line);
    const simdjson::error_code error = parser.parse(padded).get(document);
    if (error != simdjson::SUCCESS)
      return std::string("not JSON: ") + simdjson::error_message(error);
    type = document.type();
    if (type == dom::element_type::OBJECT) {
      const dom::object object = document.get_object().value_unsafe();
      for (const dom::key_value_pair field : object)
        fields.add(field.key, valueOf(field.value), names, wanted);
    }
  }
  if (type != dom::element_type::OBJECT) return kindName(type);
  std::string text;
  for (std::size_t k = 0; k < wanted; ++k) {
    const Value& value = fields.values[k];
    text += std::string(names[k]) + " x" + std::to_string(fields.times[k]);
    if (fields.times[k] > 0) {
      text += std::string(" ") + kindName(value.type);
      switch (value.type) {
        case dom::element_type::STRING:
          text += " '" + std::string(value.text) + "'";
          break;
        case dom::element_type::INT64:
          text += " int " + std::to_string(value.integer);
          break;
        case dom::element_type::UINT64:
          text += " uint " + std::to_string(value.unsignedInteger);
          break;
        case dom::element_type::BOOL:
          text += value.integer != 0 ? " true" : " false";
          break;
        case dom::element_type::DOUBLE: {
          std::uint64_t bits = 0;
          std::memcpy(&bits, &value.real, sizeof bits);
          text += " double " + std::to_string(bits);
          break;
        }
        default:
          break;
      }
    }
    text += "; ";
  }
  return text;
}

}  // namespace detail

namespace {

Keys keysOf(const ReadOptions& options) {
  Keys keys;
  keys.date = options.dateColumn;
  keys.level = options.levelColumn;
  if (options.deviceColumn) {
    keys.device = *options.deviceColumn;
    keys.named = true;
    keys.tentative = options.deviceColumnIfPresent;
  }
  if (options.stateColumn) {
    keys.state = *options.stateColumn;
    keys.stated = true;
  }
  return keys;
}

// Whether the lines read with the device key tentative must be read again with it required:
// `keyed` objects hold the key, and `chunks` read events from objects without it. With no object
// holding it, the events, all read as device "", are one device.
bool readAgainKeyed(Keys& keys, std::uint64_t keyed, const std::vector<Chunk>& chunks) {
  if (!keys.tentative) return false;
  std::uint64_t unkeyed = 0;
  for (const Chunk& chunk : chunks) unkeyed += chunk.unkeyed;
  if (keyed == 0) {
    keys.named = false;
    return false;
  }
  // Some objects name devices and some do not: those are bad lines, read again as such.
  if (unkeyed == 0) return false;
  keys.tentative = false;
  return true;
}

// The states, warnings and join of the chunks of every line, in file order.
ReadResult joinLines(std::vector<Chunk>& chunks, const Keys& keys, const KeyNames& slots,
                     const std::string& displayName, const ReadOptions& options) {
  if (keys.stated) {
    // The state key, like a CSV state column, is read where any object holds it: then every
    // event has a state, unknown where its object gives none.
    const bool stated = std::any_of(chunks.begin(), chunks.end(),
                                    [](const Chunk& chunk) { return chunk.stated > 0; });
    // Asked for by name, a key no object holds fails as a missing column does, unless a bad
    // line stopped the read first.
    const bool stopped =
        !options.keepGoing && std::any_of(chunks.begin(), chunks.end(),
                                          [](const Chunk& chunk) { return !chunk.errors.empty(); });
    if (!stated && !options.stateColumnIfPresent && !stopped)
      throw ReadFailure(displayName + ": no object holds the key " + quotedForMessage(keys.state));
    if (stated) {
      for (Chunk& chunk : chunks) {
        if (chunk.stated == 0) chunk.state.assign(chunk.date.size(), PlugState::kUnknown);
      }
    }
  }
  ReadResult result;
  warnOfRepeats(chunks, slots, displayName, result.warnings);
  return joinChunks(chunks, 1, keys.named, displayName, options, std::move(result));
}

bool isAllBlank(const char* begin, const char* end) {
  return std::find_if_not(begin, end, isBlank) == end;
}

// The chunks of the lines of gzip text, window by window, in file order; `keyed` counts the
// objects seen that hold the device key. Without `keepGoing` the windows after a failure are
// only inflated, for the data's own failures, but while the device key is tentative and no
// object has held it they are looked through for one: the lines are read again should one.
std::vector<Chunk> streamedChunks(GzipWindows& text, const Keys& keys,
                                  const std::string& displayName, const ReadOptions& options,
                                  std::uint64_t& keyed) {
  while (!text.last() && isAllBlank(text.begin(), text.end())) text.grow(text.begin());
  const char* from = text.begin();
  if (text.end() - from >= 3 && std::memcmp(from, "\xEF\xBB\xBF", 3) == 0) from += 3;
  if (isAllBlank(from, text.end())) throw ReadFailure(displayName + ": no events in the file");
  text.startProgress();

  ReadOptions each = options;
  each.progress = nullptr;
  // The inflater takes a thread of its own.
  each.jobs = std::max(1u, options.jobs - 1);
  LineParser parser(nullptr, text.end(), keys, each);
  LineParser scanner(nullptr, text.end(), keys, each, true);
  std::atomic<std::uint64_t> seen{0};
  std::vector<Chunk> chunks;
  bool stopped = false;
  for (;;) {
    text.prefetch();
    const bool last = text.last();
    LineParser& reader = stopped ? scanner : parser;
    reader.window(text.end(), last);
    bool failed = false;
    std::vector<Chunk> parsed = parseWindow(
        from, text.end(), each,
        [&](Chunk& chunk) {
          reader.parse(chunk);
          seen += chunk.keyed;
          groupByDevice(chunk);
        },
        failed);
    const char* const stop = parsed.empty() ? from : parsed.back().stop;
    if (!stopped && !parsed.empty()) chunks.push_back(mergedChunks(parsed));
    stopped = stopped || failed;
    if (stopped && !(keys.tentative && seen == 0)) {
      text.drain();
      break;
    }
    if (last) break;
    text.advance(stop);
    from = text.begin();
  }
  text.finishProgress();
  keyed = seen;
  return chunks;
}

}  // namespace

ReadResult readNdjson(const InputText& input, const std::string& displayName,
                      const ReadOptions& options) {
  const char* begin = input.data();
  const char* const end = begin + input.size();
  if (input.size() >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
  if (isAllBlank(begin, end)) throw ReadFailure(displayName + ": no events in the file");

  Keys keys = keysOf(options);
  // The slots the lines are read by, though a device key found in no object is dropped after.
  const KeyNames slots = keys.names();
  const LineParser parser(&input, end, keys, options);
  // JSON strings hold no raw line feed, so every line feed ends a record: the cuts hold.
  const auto parse = [&](Chunk& chunk) {
    parser.parse(chunk);
    groupByDevice(chunk);
  };
  std::vector<Chunk> chunks = parseChunks(begin, end, options, parse);
  std::uint64_t keyed = 0;
  for (const Chunk& chunk : chunks) keyed += chunk.keyed;
  if (readAgainKeyed(keys, keyed, chunks)) chunks = parseChunks(begin, end, options, parse);
  return joinLines(chunks, keys, slots, displayName, options);
}

ReadResult readGzipNdjson(const InputText& input, std::optional<GzipWindows>& windows,
                          const std::string& displayName, const ReadOptions& options) {
  Keys keys = keysOf(options);
  const KeyNames slots = keys.names();
  std::uint64_t keyed = 0;
  std::vector<Chunk> chunks = streamedChunks(*windows, keys, displayName, options, keyed);
  // The buffers go before the join fills the fleet (or the text is inflated anew).
  windows.reset();
  if (readAgainKeyed(keys, keyed, chunks)) {
    chunks.clear();
    windows.emplace(input, displayName, options);
    chunks = streamedChunks(*windows, keys, displayName, options, keyed);
    windows.reset();
  }
  return joinLines(chunks, keys, slots, displayName, options);
}

}  // namespace mirl::io
