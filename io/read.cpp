#include "mirl/io/read.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <numeric>
#include <new>
#include <string_view>
#include <utility>

#include "core/internal/huge_pages.hpp"
#include "io/internal/battery_report.hpp"
#include "io/internal/batterystats.hpp"
#include "io/internal/chunk.hpp"
#include "io/internal/date_text.hpp"
#include "io/internal/gzip.hpp"
#include "io/internal/header.hpp"
#include "io/internal/input.hpp"
#include "io/internal/iso_date.hpp"
#include "io/internal/level_text.hpp"
#include "io/internal/message.hpp"
#include "io/internal/ndjson.hpp"
#include "io/internal/split.hpp"
#include "io/internal/tokenizer.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/limits.hpp"
#include "mirl/core/parallel.hpp"
#include "mirl/core/progress.hpp"

namespace mirl::io {
namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// A number, one optional sign, finite; nothing for any other text.
std::optional<double> parseLevelNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* const last = text.data() + text.size();
  // One sign only: the parser below takes a minus of its own, so none may follow a plus.
  if (*first == '+') {
    ++first;
    if (first == last || *first == '-') return std::nullopt;
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return out;
}

class ChunkParser {
 public:
  // Reads records of the text that ends at `end`; `input`, when given, holds that text and is
  // handed back what was parsed.
  ChunkParser(const InputText* input, const char* end, const Columns& columns,
              const ReadOptions& options)
      : input_(input),
        end_(end),
        wanted_(columns.wanted),
        headerFields_(columns.fields),
        options_(options),
        slotOf_(columns.fields, -1) {
    for (std::size_t slot = 0; slot < wanted_.slots; ++slot) {
      if (wanted_.column[slot] < slotOf_.size())
        slotOf_[wanted_.column[slot]] = static_cast<std::int8_t>(slot);
    }
    if (wanted_.state) {
      // A state column that is also one of the others (a name by position standing in for
      // its role) is read from that one's slot.
      const std::size_t column = wanted_.column[Wanted::kStateSlot];
      if (slotOf_[column] >= 0) {
        stateSlot_ = static_cast<unsigned char>(slotOf_[column]);
      } else {
        slotOf_[column] = static_cast<std::int8_t>(Wanted::kStateSlot);
      }
    }
    for (const std::string& word : options.naValues ? *options.naValues : defaultNaValues())
      naValues_.push_back(lowered(word));
  }

  // The text streamed in so far ends at `end`; more follows unless `last`. A record that may
  // run on past `end` stops a range there (Chunk::cut), to be read with the text after it.
  void window(const char* end, bool last) noexcept {
    end_ = end;
    last_ = last;
  }

  void parse(Chunk& chunk) const {
    chunk.naCounts.assign(naValues_.size(), 0);
    const std::size_t bytes = static_cast<std::size_t>(chunk.end - chunk.begin);
    const std::size_t guess = bytes / 16 + 16;
    chunk.date.reserve(guess);
    chunk.level.reserve(guess);
    if (wanted_.state) chunk.state.reserve(guess);
    const bool named = wanted_.slots == 3;

    ChunkDevices devices(chunk);
    StateCells states;

    WantedFields fields{};
    WantedScratch scratch{};
    DateReader dateReader(options_.epoch);
    detail::IsoDateReader isoDates;
    // The last record may run on past the range's end, up to the input's.
    RecordScanner records(chunk.begin, end_, wanted_, slotOf_);
    records.scanUpTo(chunk.end);
    Record record;
    const char* p = chunk.begin;
    const char* released = chunk.begin;
    constexpr std::size_t kReleaseStep = 4u << 20;
    std::uint64_t line = 0;
    while (p < chunk.end) {
      const char* const recordStart = p;
      const char* const next = records.next(fields, scratch, record);
      if (runsOn(record, next)) {
        chunk.cut = true;
        break;
      }
      const std::uint64_t recordLine = line;
      line += record.newlines;
      if (static_cast<std::size_t>(next - released) >= kReleaseStep) {
        // Device names are copied before their bytes go, so releasing is safe here.
        if (options_.progress != nullptr)
          options_.progress->add(static_cast<std::uint64_t>(p - released));
        release(released, p);
        released = p;
      }
      p = next;
      if (record.blank) continue;
      std::string message;
      double date = 0.0;
      double level = 0.0;
      std::optional<double> parsedDate;
      if (record.error == nullptr && record.fieldCount == headerFields_) {
        // The fixed-position reader first; what it does not read, the general one decides.
        const detail::FastDate fast = isoDates.read(fields[0]);
        parsedDate = fast.kind == detail::FastDateKind::kDate ? std::optional<double>(fast.seconds)
                                                              : dateReader.read(fields[0]);
      }
      if (record.error != nullptr) {
        message = record.error;
      } else if (record.fieldCount != headerFields_) {
        message = "ragged line: " + std::to_string(record.fieldCount) + " field" +
                  (record.fieldCount == 1 ? "" : "s") + fieldsWanted() +
                  otherDelimiterHint(recordStart, next);
      } else if (!parsedDate) {
        message = options_.dateColumn + " " + quotedForMessage(fields[0]) +
                  (isOutOfRangeDate(fields[0], options_.epoch) ? outOfRangeText(options_.epoch)
                                                               : " is not a date");
      } else if (auto parsedLevel = readWholeLevel(fields[1]);
                 !parsedLevel && !(parsedLevel = readLevel(fields[1], chunk))) {
        message = options_.levelColumn + " " + quotedForMessage(fields[1]) + " is not a number";
      } else {
        date = *parsedDate;
        level = *parsedLevel;
      }
      if (!message.empty()) {
        // The record's physical lines: its line feeds, and the unended last line at the end.
        const std::uint64_t covered = record.newlines + (next[-1] == '\n' ? 0 : 1);
        chunk.errors.emplace_back(recordLine, std::move(message), covered);
        if (!options_.keepGoing) break;
        continue;
      }
      if (named) devices.add(fields[2]);
      chunk.date.push_back(date);
      chunk.level.push_back(level);
      if (wanted_.state)
        chunk.state.push_back(
            states.read(fields[stateSlot_], options_.stateMap, recordLine, chunk));
    }
    if (!named && !chunk.date.empty()) {
      chunk.names.emplace_back();
      chunk.counts.push_back(chunk.date.size());
    }
    if (options_.progress != nullptr)
      options_.progress->add(static_cast<std::uint64_t>(chunk.end - released));
    release(released, chunk.end);
    chunk.lines = line;
    chunk.stop = p;
  }

 private:
  // Whether the record that ends at `next` may read otherwise once more text arrives: a quote
  // still open (an unterminated field ends at the first line end only for want of its close),
  // or a last line not yet ended.
  bool runsOn(const Record& record, const char* next) const noexcept {
    return !last_ && (record.unterminated || (next == end_ && next[-1] != '\n'));
  }

  void release(const char* from, const char* to) const noexcept {
    if (input_ != nullptr) input_->release(from, to);
  }

  // " where the header has 3", or where the names by position give 3.
  std::string fieldsWanted() const {
    return (options_.header ? " where the header has " : " where the column names give ") +
           std::to_string(headerFields_);
  }

  // A level that is no plain number: any other number, or a missing-value word (counted).
  std::optional<double> readLevel(std::string_view cell, Chunk& chunk) const {
    if (const auto number = parseLevelNumber(cell)) return number;
    for (std::size_t i = 0; i < naValues_.size(); ++i) {
      if (equalsIgnoringCase(cell, naValues_[i])) {
        ++chunk.naCounts[i];
        return kMissing;
      }
    }
    return std::nullopt;
  }

  const InputText* input_;
  const char* end_;
  bool last_ = true;
  Wanted wanted_;
  std::size_t headerFields_;
  std::size_t stateSlot_ = Wanted::kStateSlot;  // where a record's plug state is read
  std::vector<std::string> naValues_;  // lower case
  // A line split by another delimiter than the header is ragged; its message says so.
  std::string otherDelimiterHint(const char* from, const char* to) const {
    for (const char d : {',', ';', '\t'}) {
      if (d != wanted_.separator &&
          std::memchr(from, d, static_cast<std::size_t>(to - from)) != nullptr)
        return "; the line holds " + delimiterName(d) + " where the header is split by " +
               delimiterName(wanted_.separator);
    }
    return {};
  }

  const ReadOptions& options_;
  std::vector<std::int8_t> slotOf_;
};

ReadResult readInput(const InputText& input, const std::string& displayName,
                     const ReadOptions& options) {
  const char* begin = input.data();
  const char* const end = begin + input.size();
  if (input.size() >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
  if (begin == end)
    throw ReadFailure(displayName + (options.header ? ": empty file, expected a header line"
                                                    : ": empty file"));

  Columns columns = resolveHeader(begin, end, displayName, options);
  const char* const body = columns.body;
  ReadResult result;
  result.warnings = std::move(columns.warnings);

  const ChunkParser parser(&input, end, columns, options);
  const bool named = columns.wanted.slots == 3;
  // One thread parses the ranges one after another, in file order: they share the room to group
  // in and, where events name devices, one dictionary, the join's own.
  const bool oneThread = options.jobs == 1;
  std::vector<std::string> sharedNames;
  std::vector<Chunk> chunks;
  {
    GroupRoom room;
    NameIds sharedIds(sharedNames);
    chunks = parseChunks(body, end, options, [&](Chunk& chunk) {
      if (oneThread && named) chunk.sharedIds = &sharedIds;
      parser.parse(chunk);
      chunk.sharedIds = nullptr;
      groupByDevice(chunk, oneThread ? &room : nullptr);
    });
  }
  if (oneThread && named)
    return joinChunks(chunks, columns.lines + 1, named, displayName, options, std::move(result),
                      sharedNames);
  return joinChunks(chunks, columns.lines + 1, named, displayName, options, std::move(result));
}

template <typename T>
void releaseColumn(std::vector<T>& column);


bool isBlankByte(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether [begin, end) holds the whole first record (the header), and a byte that is no blank
// for the sniffing of the format, however the text after it goes on.
bool startIsWhole(const char* begin, const char* end) {
  if (std::find_if_not(begin, end, isBlankByte) == end) return false;
  std::vector<std::string> fields;
  Record record;
  const char* const next = readAllFields(begin, end, fields, record);
  return !record.unterminated && (next < end || next[-1] == '\n');
}

// gzip CSV parsed as it inflates, window by window, every window in ranges on the threads;
// the chunks of all windows are joined as those of plain text are. JSON lines stream alike.
std::optional<ReadResult> readGzipCsv(const InputText& input, std::string_view name,
                                      const std::string& displayName, const ReadOptions& options) {
  std::optional<GzipWindows> windows;
  windows.emplace(input, displayName, options);
  GzipWindows& text = *windows;
  // The format is told by the first byte that is no blank.
  while (!text.last() && std::find_if_not(text.begin(), text.end(), isBlankByte) == text.end())
    text.grow(text.begin());
  if (isNdjson(name,
               std::string_view(text.begin(), static_cast<std::size_t>(text.end() - text.begin()))))
    return readGzipNdjson(input, windows, displayName, options);
  while (!text.last() && !startIsWhole(text.begin(), text.end())) text.grow(text.begin());
  const char* begin = text.begin();
  const char* end = text.end();
  text.startProgress();
  if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
  if (begin == end)
    throw ReadFailure(displayName + (options.header ? ": empty file, expected a header line"
                                                    : ": empty file"));
  Columns columns;
  try {
    columns = resolveHeader(begin, end, displayName, options);
  } catch (const ReadFailure&) {
    // The data's own failure comes first, as it would were the text inflated before the parse.
    text.drain();
    throw;
  }
  ReadResult result;
  result.warnings = std::move(columns.warnings);

  ReadOptions each = options;
  each.progress = nullptr;
  // The inflater takes a thread of its own.
  each.jobs = std::max(1u, options.jobs - 1);
  ChunkParser parser(nullptr, end, columns, each);
  std::vector<Chunk> chunks;
  const char* from = columns.body;
  for (;;) {
    text.prefetch();
    const bool last = text.last();
    parser.window(text.end(), last);
    bool failed = false;
    std::vector<Chunk> parsed = parseWindow(from, text.end(), each, [&](Chunk& chunk) {
      parser.parse(chunk);
      groupByDevice(chunk);
    }, failed);
    const char* const stop = parsed.empty() ? from : parsed.back().stop;
    if (!parsed.empty()) chunks.push_back(mergedChunks(parsed));
    if (failed) {
      text.drain();
      break;
    }
    if (last) break;
    text.advance(stop);
    from = text.begin();
  }
  text.finishProgress();
  // The buffers go before the join fills the fleet.
  windows.reset();
  return joinChunks(chunks, columns.lines + 1, columns.wanted.slots == 3, displayName, options,
                    std::move(result));
}

// gzip input inflated whole before the parse, as a stage of its own.
void inflate(InputText& input, const std::string& displayName, const ReadOptions& options) {
  if (input.inflateIfGzip(inflateLimit(options), displayName) && options.progress != nullptr)
    options.progress->stageDone("inflate");
}

// CSV and JSON lines are parsed as their gzip data inflates; the other formats read their text
// whole.
bool streamsGzip(const InputText& input, const ReadOptions& options) {
  return options.format != SourceFormat::kWindowsBatteryReport &&
         options.format != SourceFormat::kAndroidBatterystats &&
         isGzip(std::string_view(input.data(), input.size()));
}

void checkOptions(const ReadOptions& options) {
  if (options.jobs == 0) throw InvalidArgument("jobs must be at least 1");
  if (options.delimiter && *options.delimiter != ',' && *options.delimiter != ';' &&
      *options.delimiter != '\t')
    throw InvalidArgument("the delimiter must be ',', ';' or a tab, not " +
                          quotedForMessage(std::string_view(&*options.delimiter, 1)));
  checkColumnRoles(options);
  if (options.utcOffset && options.format != SourceFormat::kAndroidBatterystats)
    throw InvalidArgument("a UTC offset is read for the android-batterystats source only");
}

// One column laid out device after device by the events' ids, into `spare` (resized to fit),
// which then swaps with it: `spare` is left with the parsed buffer, for the next column.
template <typename T>
void groupColumn(std::vector<T>& column, std::vector<T>& spare,
                 const std::vector<std::uint32_t>& ids, std::vector<std::size_t>& at,
                 const std::vector<std::size_t>& starts) {
  // Written whole below; resizing only claims the room where it is short.
  if (spare.size() < column.size()) spare.resize(column.size());
  std::copy(starts.begin(), starts.end(), at.begin());
  const T* const from = column.data();
  T* const to = spare.data();
  const std::uint32_t* const id = ids.data();
  for (std::size_t i = 0; i < ids.size(); ++i) to[at[id[i]]++] = from[i];
  spare.resize(column.size());
  column.swap(spare);
}

// Frees a parsed column, its whole pages handed back to the system first: a buffer the allocator
// took from its heap (as it does once others of its size were freed) would otherwise stay
// resident while the join fills the fleet beside it.
template <typename T>
void releaseColumn(std::vector<T>& column) {
#if defined(__linux__)
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(column.data());  // NOLINT(performance-no-int-to-ptr)
  const std::uintptr_t end = begin + column.capacity() * sizeof(T);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = end / page * page;
  if (column.data() != nullptr && first < last)
    // Pages are addresses: the whole pages inside the column, handed back.
    ::madvise(reinterpret_cast<void*>(first), last - first,  // NOLINT(performance-no-int-to-ptr)
              MADV_DONTNEED);
#endif
  std::vector<T>().swap(column);
}

// Hands the whole pages of column[0, count) back to the system; answers `count`. The column
// reads as zeros there afterwards.
template <typename T>
std::size_t releasePrefix(std::vector<T>& column, std::size_t count) {
#if defined(__linux__)
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(column.data());  // NOLINT(performance-no-int-to-ptr)
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + count * sizeof(T)) / page * page;
  if (first < last)
    ::madvise(reinterpret_cast<void*>(first), last - first,  // NOLINT(performance-no-int-to-ptr)
              MADV_DONTNEED);
#endif
  return count;
}

// Several ranges of a window as one chunk, for mergedChunks.
Chunk mergedOf(std::vector<Chunk>& parsed) {
  Chunk out;
  std::size_t events = 0;
  bool stated = false;
  for (const Chunk& chunk : parsed) {
    events += chunk.date.size();
    stated = stated || !chunk.state.empty();
  }
  // A range without states beside one with them: unknown, as the join would fill them.
  if (stated) {
    for (Chunk& chunk : parsed) {
      if (chunk.state.empty()) chunk.state.assign(chunk.date.size(), PlugState::kUnknown);
    }
  }
  out.date.reserve(events);
  out.level.reserve(events);
  if (stated) out.state.reserve(events);
  out.ids.reserve(events);
  std::vector<std::string> names;
  NameIds ids(names);
  std::vector<std::uint32_t> toMerged;
  for (Chunk& chunk : parsed) {
    for (ChunkError& error : chunk.errors) {
      error.line += out.lines;
      out.errors.push_back(std::move(error));
    }
    if (out.naCounts.size() < chunk.naCounts.size()) out.naCounts.resize(chunk.naCounts.size(), 0);
    for (std::size_t i = 0; i < chunk.naCounts.size(); ++i) out.naCounts[i] += chunk.naCounts[i];
    for (Chunk::UnknownState& unknown : chunk.unknownStates) {
      auto same = std::find_if(out.unknownStates.begin(), out.unknownStates.end(),
                               [&](const Chunk::UnknownState& u) { return u.word == unknown.word; });
      if (same != out.unknownStates.end()) {
        same->count += unknown.count;
      } else {
        unknown.line += out.lines;
        out.unknownStates.push_back(std::move(unknown));
      }
    }
    toMerged.resize(chunk.names.size());
    for (std::size_t l = 0; l < chunk.names.size(); ++l) {
      toMerged[l] = ids.idOf(chunk.names[l]);
      if (toMerged[l] == out.counts.size()) out.counts.push_back(0);
      out.counts[toMerged[l]] += chunk.counts[l];
    }
    // Each event's merged id, for groupByDevice to lay the window out device after device; a
    // device's events over the cut between two ranges are one run.
    for (const DeviceRun& run : chunk.runs) {
      const std::uint32_t id = toMerged[run.id];
      if (out.ids.empty() || out.ids.back() != id) ++out.idRuns;
      out.ids.insert(out.ids.end(), run.count, id);
    }
    out.date.insert(out.date.end(), chunk.date.begin(), chunk.date.end());
    out.level.insert(out.level.end(), chunk.level.begin(), chunk.level.end());
    out.state.insert(out.state.end(), chunk.state.begin(), chunk.state.end());
    out.keyed += chunk.keyed;
    out.unkeyed += chunk.unkeyed;
    out.stated += chunk.stated;
    for (std::size_t k = 0; k < out.repeats.size(); ++k) {
      const KeyRepeat& repeat = chunk.repeats[k];
      if (repeat.lines == 0) continue;
      if (out.repeats[k].lines == 0) {
        out.repeats[k].firstLine = out.lines + repeat.firstLine;
        out.repeats[k].times = repeat.times;
      }
      out.repeats[k].lines += repeat.lines;
    }
    out.lines += chunk.lines;
    // Handed back to the system, as the join hands back what it copied: the parsing threads'
    // heaps would otherwise keep them beside the chunks of every later window.
    releaseColumn(chunk.date);
    releaseColumn(chunk.level);
    releaseColumn(chunk.state);
    releaseColumn(chunk.runs);
    chunk = Chunk{};
  }
  out.names = std::move(names);
  groupByDevice(out);
  return out;
}

}  // namespace

Chunk mergedChunks(std::vector<Chunk>& parsed) {
  Chunk out = parsed.size() == 1 ? std::move(parsed.front()) : mergedOf(parsed);
  // The window's bytes are overwritten next: nothing may point into them.
  out.begin = out.end = out.stop = nullptr;
  return out;
}

PlugState readStateCell(std::string_view cell, const std::vector<StateCode>& codes,
                        std::uint64_t line, Chunk& chunk) {
  if (const auto word = parsePlugState(cell)) return *word;
  std::int64_t code = 0;
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), code);
  if (error == std::errc() && end == cell.data() + cell.size()) {
    for (const StateCode& entry : codes)
      if (entry.first == code) return entry.second;
  }
  for (Chunk::UnknownState& unknown : chunk.unknownStates) {
    if (unknown.word == cell) {
      ++unknown.count;
      return PlugState::kUnknown;
    }
  }
  chunk.unknownStates.push_back({std::string(cell), 1, line});
  return PlugState::kUnknown;
}

double* GroupRoom::doubles(std::size_t count) {
  if (count <= count_) return data_;
  // Whole huge pages, aligned to them.
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(double) - kHugePage)
    throw std::bad_alloc();
  const std::size_t bytes = (count * sizeof(double) + kHugePage - 1) / kHugePage * kHugePage;
  void* const memory = std::aligned_alloc(kHugePage, bytes);
  if (memory == nullptr) throw std::bad_alloc();
  mirl::detail::adviseHugePages(memory, bytes);
  std::free(data_);
  data_ = static_cast<double*>(memory);
  count_ = bytes / sizeof(double);
  return data_;
}

void groupByDevice(Chunk& chunk, GroupRoom* room) {
  // Runs this long or longer are copied as blocks by the join already.
  constexpr std::size_t kShortRun = 16;
  // Local ids, or a shared dictionary's ids up to the last one it held.
  const std::size_t ids = chunk.counts.size();
  const std::size_t events = chunk.ids.size();
  constexpr std::size_t kMostInRun = std::numeric_limits<std::uint32_t>::max();
  std::vector<DeviceRun> runs;
  if (events == 0) {
    // No device column: the chunk is one device's, copied whole.
  } else if (chunk.idRuns <= ids || chunk.idRuns * kShortRun <= events) {
    runs.reserve(chunk.idRuns);
    const std::uint32_t* const id = chunk.ids.data();
    for (std::size_t i = 0; i < events;) {
      std::size_t end = i + 1;
      while (end < events && id[end] == id[i] && end - i < kMostInRun) ++end;
      runs.push_back({id[i], static_cast<std::uint32_t>(end - i)});
      i = end;
    }
  } else {
    std::vector<std::size_t> starts(ids);
    std::size_t running = 0;
    for (std::size_t id = 0; id < ids; ++id) {
      starts[id] = running;
      running += chunk.counts[id];
    }
    std::vector<std::size_t> at(ids);
    if (room != nullptr) {
      double* const dates = room->doubles(2 * events);
      double* const levels = dates + events;
      const double* const date = chunk.date.data();
      const double* const level = chunk.level.data();
      const std::uint32_t* const id = chunk.ids.data();
      std::size_t* const next = at.data();
      std::copy(starts.begin(), starts.end(), at.begin());
      for (std::size_t i = 0; i < events; ++i) {
        const std::size_t to = next[id[i]]++;
        dates[to] = date[i];
        levels[to] = level[i];
      }
      std::copy_n(dates, events, chunk.date.data());
      std::copy_n(levels, events, chunk.level.data());
    } else {
      std::vector<double> spare;
      groupColumn(chunk.date, spare, chunk.ids, at, starts);
      groupColumn(chunk.level, spare, chunk.ids, at, starts);
      releaseColumn(spare);
    }
    if (!chunk.state.empty()) {
      std::vector<PlugState> spare;
      groupColumn(chunk.state, spare, chunk.ids, at, starts);
      releaseColumn(spare);
    }
    // One run per device now, split where a count passes what a run holds.
    runs.reserve(ids);
    for (std::size_t id = 0; id < ids; ++id) {
      for (std::size_t left = chunk.counts[id]; left > 0;) {
        const auto count = static_cast<std::uint32_t>(std::min(left, kMostInRun));
        runs.push_back({static_cast<std::uint32_t>(id), count});
        left -= count;
      }
    }
  }
  releaseColumn(chunk.ids);
  chunk.runs = std::move(runs);
  // Kept to the join: an interleaved export names every device in every chunk, and the room a
  // growing table leaves is as large again.
  chunk.names.shrink_to_fit();
  chunk.counts.shrink_to_fit();
}

namespace {
ReadResult joinAll(std::vector<Chunk>& chunks, std::uint64_t firstLine, bool named,
                   const std::string& displayName, const ReadOptions& options, ReadResult result,
                   std::vector<std::string>* sharedNames);
}  // namespace

ReadResult joinChunks(std::vector<Chunk>& chunks, std::uint64_t firstLine, bool named,
                      const std::string& displayName, const ReadOptions& options,
                      ReadResult result) {
  return joinAll(chunks, firstLine, named, displayName, options, std::move(result), nullptr);
}

ReadResult joinChunks(std::vector<Chunk>& chunks, std::uint64_t firstLine, bool named,
                      const std::string& displayName, const ReadOptions& options,
                      ReadResult result, std::vector<std::string>& sharedNames) {
  return joinAll(chunks, firstLine, named, displayName, options, std::move(result), &sharedNames);
}

namespace {

ReadResult joinAll(std::vector<Chunk>& chunks, std::uint64_t firstLine, bool named,
                   const std::string& displayName, const ReadOptions& options, ReadResult result,
                   std::vector<std::string>* sharedNames) {
  const std::uint64_t bodyLine = firstLine;
  // Errors in file order: line numbers are known only once every chunk has counted its lines.
  for (const Chunk& chunk : chunks) {
    for (const ChunkError& error : chunk.errors) {
      const std::uint64_t line = firstLine + error.line;
      std::string text = displayName;
      text += ':';
      text += std::to_string(line);
      if (error.lines > 1) {
        text += '-';
        text += std::to_string(line + error.lines - 1);
      }
      text += ": ";
      text += error.message;
      if (!options.keepGoing) throw ReadFailure(text);
      result.skipped.push_back({line, std::move(text), error.lines});
    }
    firstLine += chunk.lines;
  }

  // Missing-value words and unknown states: one warning each, counted over every chunk.
  {
    const std::vector<std::string> naWords =
        options.naValues ? *options.naValues : defaultNaValues();
    std::vector<std::uint64_t> na(naWords.size(), 0);
    std::vector<Chunk::UnknownState> unknown;
    std::uint64_t start = bodyLine;
    for (const Chunk& chunk : chunks) {
      for (std::size_t i = 0; i < chunk.naCounts.size() && i < na.size(); ++i)
        na[i] += chunk.naCounts[i];
      for (const Chunk::UnknownState& u : chunk.unknownStates) {
        auto same = std::find_if(unknown.begin(), unknown.end(),
                                 [&](const Chunk::UnknownState& v) { return v.word == u.word; });
        if (same == unknown.end()) {
          unknown.push_back({u.word, u.count, start + u.line});
        } else {
          same->count += u.count;
        }
      }
      start += chunk.lines;
    }
    std::uint64_t total = 0;
    std::string listed;
    for (std::size_t i = 0; i < na.size(); ++i) {
      // Empty cells, "nan" and "NA" have always stood for a missing level, unremarked.
      const std::string word = lowered(naWords[i]);
      if (na[i] == 0 || word.empty() || word == "nan" || word == "na") continue;
      total += na[i];
      listed += (listed.empty() ? "" : ", ") + quotedForMessage(naWords[i]) + " " +
               std::to_string(na[i]);
    }
    if (total > 0)
      result.warnings.push_back(
          {0, displayName + ": " + std::to_string(total) + " level" + (total == 1 ? "" : "s") +
                  " read as missing (" + listed + ")"});
    // A column of free text would name a word a line: the first few, then a count.
    constexpr std::size_t kNamedStates = 10;
    if (unknown.size() > kNamedStates) {
      std::uint64_t cells = 0;
      for (std::size_t i = kNamedStates; i < unknown.size(); ++i) cells += unknown[i].count;
      const std::size_t more = unknown.size() - kNamedStates;
      unknown.resize(kNamedStates);
      unknown.push_back({});
      unknown.back().count = cells;
      unknown.back().line = more;  // the words left, in the summary below
    }
    for (std::size_t i = 0; i < unknown.size(); ++i) {
      const Chunk::UnknownState& u = unknown[i];
      if (i == kNamedStates) {
        result.warnings.push_back(
            {0, displayName + ": " + std::to_string(u.line) + " more words that are no plug state (" +
                    std::to_string(u.count) + " cells), read as unknown"});
        break;
      }
      result.warnings.push_back(
          {u.line, displayName + ":" + std::to_string(u.line) + ": state " +
                       quotedForMessage(u.word) + " is no plug state; read as unknown" +
                       (u.count > 1 ? " (" + std::to_string(u.count) + " cells)" : "")});
    }
  }

  // Devices in order of first appearance, then each chunk's share of each device. A chunk's
  // names are freed once mapped: an interleaved export names every device in every chunk.
  // Chunks that shared one dictionary hold its ids already, in that order.
  std::vector<std::string> devices;
  NameIds global(devices);
  std::vector<std::vector<std::uint32_t>> toGlobal(chunks.size());
  std::vector<std::size_t> counts;
  if (sharedNames != nullptr) {
    devices = std::move(*sharedNames);
    counts.assign(devices.size(), 0);
  }
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    Chunk& chunk = chunks[c];
    if (sharedNames != nullptr) {
      if (chunk.sharedOf.empty()) {
        toGlobal[c].resize(chunk.counts.size());
        std::iota(toGlobal[c].begin(), toGlobal[c].end(), std::uint32_t{0});
      } else {
        toGlobal[c] = std::move(chunk.sharedOf);
      }
      for (std::size_t l = 0; l < chunk.counts.size(); ++l)
        counts[toGlobal[c][l]] += chunk.counts[l];
      continue;
    }
    toGlobal[c].resize(chunk.names.size());
    for (std::size_t l = 0; l < chunk.names.size(); ++l) {
      const std::uint32_t id = global.idOf(chunk.names[l]);
      if (id == counts.size()) counts.push_back(0);
      toGlobal[c][l] = id;
      counts[id] += chunk.counts[l];
    }
    std::vector<std::string>().swap(chunk.names);
  }
  std::vector<std::size_t> offsets(devices.size() + 1, 0);
  for (std::size_t d = 0; d < counts.size(); ++d) offsets[d + 1] = offsets[d] + counts[d];
  const std::size_t eventCount = offsets.back();
  if (eventCount == 0) {
    if (!result.skipped.empty())
      throw ReadFailure(displayName + ": no usable event; " + skippedText(result.skipped));
    throw ReadFailure(displayName + ": no events after the header");
  }
  // Each chunk's counts become where its devices' events go, in the same memory.
  std::vector<std::size_t> running(offsets.begin(), offsets.end() - 1);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    Chunk& chunk = chunks[c];
    for (std::size_t l = 0; l < toGlobal[c].size(); ++l) {
      const std::size_t count = chunk.counts[l];
      chunk.counts[l] = running[toGlobal[c][l]];
      running[toGlobal[c][l]] += count;
    }
    chunk.cursor = std::move(chunk.counts);
  }
  std::vector<std::vector<std::uint32_t>>().swap(toGlobal);
  std::vector<std::size_t>().swap(running);
#if defined(__GLIBC__)
  // The chunks' names and tables, freed, stay in the threads' heaps otherwise: an interleaved
  // export leaves every device's name in every chunk, megabytes that the fleet would sit beside.
  ::malloc_trim(0);
#endif

  // Uninitialised on purpose: pages are touched only as the chunks are scattered and freed, so
  // the parsed chunks and the joined columns never both sit whole in memory. One column at a
  // time: where every chunk holds every device, the first chunks touch a page of each device's
  // place in the column before it is full, and that costs one column's pages, not all of them.
  std::unique_ptr<double[]> dates(new double[eventCount]);
  std::unique_ptr<double[]> levels(new double[eventCount]);
  const bool withStates = std::any_of(chunks.begin(), chunks.end(),
                                      [](const Chunk& chunk) { return !chunk.state.empty(); });
  std::unique_ptr<PlugState[]> states(withStates ? new PlugState[eventCount] : nullptr);
  constexpr std::size_t kReleaseEvents = std::size_t{1} << 15;
  const auto scatter = [&](auto column, auto* to) {
    parallelFor(chunks.size(), options.jobs, [&](std::size_t c) {
      Chunk& chunk = chunks[c];
      auto& from = chunk.*column;
      if (from.empty()) return;
      if (chunk.runs.empty()) {
        std::copy(from.begin(), from.end(), to + chunk.cursor[0]);
      } else {
        std::vector<std::size_t> at(chunk.cursor);
        std::size_t next = 0;
        std::size_t released = 0;
        for (const DeviceRun& run : chunk.runs) {
          std::copy_n(from.data() + next, run.count, to + at[run.id]);
          at[run.id] += run.count;
          next += run.count;
          // What is copied goes as it goes: a chunk's column and its copy never both stay whole.
          if (next - released >= kReleaseEvents) released = releasePrefix(from, next);
        }
      }
      releaseColumn(from);
    });
  };
  scatter(&Chunk::date, dates.get());
  scatter(&Chunk::level, levels.get());
  if (withStates) scatter(&Chunk::state, states.get());
  for (Chunk& chunk : chunks) {
    releaseColumn(chunk.runs);
    chunk = Chunk{};
  }
  result.fleet = Fleet::fromGroupedColumns(std::move(devices), std::move(offsets), std::move(dates),
                                           std::move(levels), std::move(states), named);
  if (options.progress != nullptr) options.progress->stageDone("join");
  return result;
}

}  // namespace

std::uint64_t skippedLines(const std::vector<ReadWarning>& skipped) {
  std::uint64_t lines = 0;
  for (const ReadWarning& record : skipped) lines += record.lines;
  return lines;
}

std::string skippedText(const std::vector<ReadWarning>& skipped) {
  const std::uint64_t lines = skippedLines(skipped);
  return std::to_string(lines) + " bad line" + (lines == 1 ? "" : "s") + " skipped";
}

ReadFailure::ReadFailure(std::string reason) : Failure(kName, std::move(reason)) {}

std::optional<double> parseLevelText(std::string_view text) {
  if (const auto whole = readWholeLevel(text)) return whole;
  if (text.empty() || equalsIgnoringCase(text, "nan") || equalsIgnoringCase(text, "na")) {
    return kMissing;
  }
  return parseLevelNumber(text);
}

std::vector<std::string> defaultNaValues() {
  std::vector<std::string> words;
  const std::string_view text = optionSpec(OptionId::kNaValues).text;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    words.emplace_back(text.substr(at, comma == std::string_view::npos ? comma : comma - at));
    if (comma == std::string_view::npos) return words;
    at = comma + 1;
  }
}

ReadResult readFile(const std::string& path, const std::string& displayName,
                    const ReadOptions& options) {
  checkOptions(options);
  InputText input(path, displayName, inflateLimit(options));
  // A file that changed under the reader explains whatever the parse made of it.
  ReadResult result;
  try {
    if (streamsGzip(input, options)) {
      if (auto streamed = readGzipCsv(input, path, displayName, options)) {
        input.requireUnchanged(displayName);
        return std::move(*streamed);
      }
    }
    inflate(input, displayName, options);
    const std::string_view text(input.data(), input.size());
    if (options.format == SourceFormat::kWindowsBatteryReport)
      result = readBatteryReport(text, displayName);
    else if (options.format == SourceFormat::kAndroidBatterystats)
      result = readBatterystats(text, displayName, options);
    else if (isNdjson(path, text))
      result = readNdjson(input, displayName, options);
    else
      result = readInput(input, displayName, options);
  } catch (...) {
    input.requireUnchanged(displayName);
    throw;
  }
  input.requireUnchanged(displayName);
  return result;
}

ReadResult readBytes(std::string_view bytes, const std::string& displayName,
                     const ReadOptions& options) {
  checkOptions(options);
  InputText input(bytes);
  if (streamsGzip(input, options)) {
    if (auto streamed = readGzipCsv(input, displayName, displayName, options))
      return std::move(*streamed);
  }
  inflate(input, displayName, options);
  if (options.format == SourceFormat::kWindowsBatteryReport)
    return readBatteryReport(std::string_view(input.data(), input.size()), displayName);
  if (options.format == SourceFormat::kAndroidBatterystats)
    return readBatterystats(std::string_view(input.data(), input.size()), displayName, options);
  if (isNdjson(displayName, std::string_view(input.data(), input.size())))
    return readNdjson(input, displayName, options);
  return readInput(input, displayName, options);
}

}  // namespace mirl::io
