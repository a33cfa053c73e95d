#include "csv_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "errors.hpp"
#include "parallel.hpp"
#include "progress.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// The bytes of the input: a read-only mapping of a regular file, or standard input (or a pipe)
// read whole. Parsed pages of a mapping are handed back as the parse moves on, so that a large
// file never sits in the process's memory at once.
class InputText {
 public:
  InputText(const std::string& path, const std::string& displayName) {
    if (path == "-") {
      readAll(STDIN_FILENO, displayName);
      return;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw inputError(displayName + ": cannot open: " + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw inputError(displayName + ": is a directory");
      }
      readAll(fd, displayName);
      ::close(fd);
      return;
    }
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ > 0) {
      void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped == MAP_FAILED) {
        ::close(fd);
        throw inputError(displayName + ": cannot map: " + std::strerror(errno));
      }
      mapped_ = static_cast<char*>(mapped);
      data_ = mapped_;
    }
    ::close(fd);
  }
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;
  ~InputText() {
    if (mapped_ != nullptr) ::munmap(mapped_, size_);
  }

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

  // Drops the whole pages inside [from, to) from this process; they stay in the page cache.
  void release(const char* from, const char* to) const noexcept {
    if (mapped_ == nullptr) return;
    // Whole pages only: from the first page boundary at or after `from` to the last at or before
    // `to`, as offsets from `from` so that no integer turns back into a pointer.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(from) % page;
    const std::uintptr_t skip = misalignment == 0 ? 0 : page - misalignment;
    const auto length = static_cast<std::uintptr_t>(to - from);
    if (length <= skip) return;
    const std::uintptr_t whole = (length - skip) / page * page;
    if (whole > 0) ::madvise(const_cast<char*>(from) + skip, whole, MADV_DONTNEED);
  }

 private:
  void readAll(int fd, const std::string& displayName) {
    std::array<char, 1 << 16> block{};
    for (;;) {
      const ssize_t got = ::read(fd, block.data(), block.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        throw inputError(displayName + ": cannot read: " + std::strerror(errno));
      }
      if (got == 0) break;
      buffer_.insert(buffer_.end(), block.data(), block.data() + got);
    }
    data_ = buffer_.data();
    size_ = buffer_.size();
  }

  std::vector<char> buffer_;
  char* mapped_ = nullptr;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// One record's fields as the tokenizer finds them. Fields that need unescaping ("" inside
// quotes) are copied into `scratch`; all others are views into the input.
struct Record {
  std::size_t fieldCount = 0;
  std::size_t newlines = 0;  // line breaks inside quoted fields plus the record's own
  bool blank = false;
  const char* error = nullptr;  // a malformed quote; the record's other fields are unusable
};

// Column positions of interest: slot 0 date, 1 level, 2 device.
struct Wanted {
  std::array<std::size_t, 3> column{};
  std::size_t slots = 2;
};

// Reads one record from [p, end) and answers the position after its line end. Fields in
// `wanted` land in `fields` (views valid until the next call, or into `scratch`).
const char* readRecord(const char* p, const char* end, const Wanted& wanted,
                       std::array<std::string_view, 3>& fields, std::array<std::string, 3>& scratch,
                       Record& record) {
  record = Record{};
  const char* const start = p;
  std::size_t index = 0;
  bool firstFieldEmpty = false;
  for (;;) {
    std::string_view field;
    if (p < end && *p == '"') {
      const char* q = p + 1;
      bool escaped = false;
      for (;;) {
        const void* found = std::memchr(q, '"', static_cast<std::size_t>(end - q));
        if (found == nullptr) {
          record.error = "unterminated quoted field";
          record.newlines += static_cast<std::size_t>(std::count(p, end, '\n'));
          return end;
        }
        const char* quote = static_cast<const char*>(found);
        if (quote + 1 < end && quote[1] == '"') {
          escaped = true;
          q = quote + 2;
          continue;
        }
        record.newlines += static_cast<std::size_t>(std::count(p + 1, quote, '\n'));
        field = std::string_view(p + 1, static_cast<std::size_t>(quote - p - 1));
        p = quote + 1;
        break;
      }
      if (p < end && *p == '\r' && (p + 1 == end || p[1] == '\n')) ++p;
      if (p < end && *p != ',' && *p != '\n') {
        record.error = "text after a closing quote";
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        record.newlines += nl != nullptr ? 1 : 0;
        return nl != nullptr ? static_cast<const char*>(nl) + 1 : end;
      }
      if (escaped) {
        for (std::size_t s = 0; s < wanted.slots; ++s) {
          if (wanted.column[s] != index) continue;
          std::string& out = scratch[s];
          out.clear();
          for (std::size_t i = 0; i < field.size(); ++i) {
            out.push_back(field[i]);
            if (field[i] == '"') ++i;  // the second quote of a "" pair
          }
          field = out;
        }
      }
    } else {
      const char* s = p;
      while (p < end && *p != ',' && *p != '\n') ++p;
      const char* fieldEnd = p;
      if (fieldEnd > s && fieldEnd[-1] == '\r' && (p == end || *p == '\n')) --fieldEnd;
      field = std::string_view(s, static_cast<std::size_t>(fieldEnd - s));
    }
    for (std::size_t s = 0; s < wanted.slots; ++s) {
      if (wanted.column[s] == index) fields[s] = field;
    }
    // Settled only once the whole line has read cleanly: a malformed quote later in the line
    // makes it an error, never a blank line to skip.
    if (index == 0) firstFieldEmpty = field.empty() && *start != '"';
    ++index;
    if (p >= end) break;
    if (*p == ',') {
      ++p;
      continue;
    }
    ++p;  // the line feed
    ++record.newlines;
    break;
  }
  record.fieldCount = index;
  record.blank = firstFieldEmpty && index == 1;
  return p;
}

// The common record: one line without quotes. Answers nullptr for a line holding a quote, which
// `readRecord` then reads; otherwise exactly what `readRecord` would answer, found with two
// vectorised scans and one pass over the line. `slotOf[i]` is the slot of column i, or -1.
const char* readPlainRecord(const char* p, const char* end, std::span<const std::int8_t> slotOf,
                            std::array<std::string_view, 3>& fields, Record& record) {
  const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  const char* const lineFeed = found != nullptr ? static_cast<const char*>(found) : end;
  const char* lineEnd = lineFeed;
  if (lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
  if (std::memchr(p, '"', static_cast<std::size_t>(lineEnd - p)) != nullptr) return nullptr;
  record = Record{};
  std::size_t index = 0;
  const char* start = p;
  for (;;) {
    const void* comma = std::memchr(start, ',', static_cast<std::size_t>(lineEnd - start));
    const char* q = comma != nullptr ? static_cast<const char*>(comma) : lineEnd;
    if (index < slotOf.size() && slotOf[index] >= 0) {
      fields[static_cast<unsigned char>(slotOf[index])] =
          std::string_view(start, static_cast<std::size_t>(q - start));
    }
    ++index;
    if (q == lineEnd) break;
    start = q + 1;
  }
  record.fieldCount = index;
  record.newlines = found != nullptr ? 1 : 0;
  record.blank = index == 1 && lineEnd == p;
  return found != nullptr ? lineFeed + 1 : end;
}

// The number of '"' bytes in [from, to), by memchr, which skips quote-free stretches at
// vector speed.
std::size_t countQuotes(const char* from, const char* to) {
  std::size_t count = 0;
  while (from < to) {
    const void* found = std::memchr(from, '"', static_cast<std::size_t>(to - from));
    if (found == nullptr) break;
    ++count;
    from = static_cast<const char*>(found) + 1;
  }
  return count;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// What one byte range of the file yields.
struct Chunk {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::vector<std::uint32_t> device;  // local device ids
  std::vector<double> date;
  std::vector<double> level;
  std::vector<std::string> names;   // local ids to names, first appearance
  std::vector<std::size_t> counts;  // events per local id
  std::vector<std::size_t> cursor;  // where local id's next event goes
  std::vector<std::pair<std::uint64_t, std::string>> errors;  // (line within chunk, message)
  std::uint64_t lines = 0;                                    // physical lines in the range
  std::size_t quotes = 0;                                     // '"' bytes in the range
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

class ChunkParser {
 public:
  ChunkParser(const InputText& input, const Wanted& wanted, std::size_t headerFields,
              const ReadOptions& options)
      : input_(input),
        wanted_(wanted),
        headerFields_(headerFields),
        options_(options),
        slotOf_(headerFields, -1) {
    for (std::size_t slot = 0; slot < wanted.slots; ++slot) {
      if (wanted.column[slot] < slotOf_.size())
        slotOf_[wanted.column[slot]] = static_cast<std::int8_t>(slot);
    }
  }

  void parse(Chunk& chunk) const {
    const std::size_t bytes = static_cast<std::size_t>(chunk.end - chunk.begin);
    const std::size_t guess = bytes / 16 + 16;
    chunk.date.reserve(guess);
    chunk.level.reserve(guess);
    const bool devices = wanted_.slots == 3;
    if (devices) chunk.device.reserve(guess);
    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> ids;
    std::string_view lastName;
    std::uint32_t lastId = 0;
    bool haveLast = false;

    std::array<std::string_view, 3> fields{};
    std::array<std::string, 3> scratch{};
    DateReader dateReader(options_.epoch);
    Record record;
    const char* p = chunk.begin;
    const char* released = chunk.begin;
    constexpr std::size_t kReleaseStep = 4u << 20;
    std::uint64_t line = 0;
    while (p < chunk.end) {
      const char* next = readPlainRecord(p, chunk.end, slotOf_, fields, record);
      if (next == nullptr) next = readRecord(p, chunk.end, wanted_, fields, scratch, record);
      const std::uint64_t recordLine = line;
      line += record.newlines;
      if (static_cast<std::size_t>(next - released) >= kReleaseStep) {
        // Device names are copied before their bytes go, so releasing is safe here.
        if (options_.progress != nullptr)
          options_.progress->add(static_cast<std::uint64_t>(p - released));
        chunk.quotes += static_cast<std::size_t>(countQuotes(released, p));
        input_.release(released, p);
        released = p;
      }
      p = next;
      if (record.blank) continue;
      std::string message;
      double date = 0.0;
      double level = 0.0;
      if (record.error != nullptr) {
        message = record.error;
      } else if (record.fieldCount != headerFields_) {
        message = "ragged line: " + std::to_string(record.fieldCount) + " field" +
                  (record.fieldCount == 1 ? "" : "s") + " where the header has " +
                  std::to_string(headerFields_);
      } else if (const auto parsedDate = dateReader.read(fields[0]); !parsedDate) {
        message =
            options_.dateColumn + " " + quotedForMessage(fields[0]) +
            (isPlainNumber(fields[0]) ? " is outside the years 0000 to 9999" : " is not a date");
      } else if (const auto parsedLevel = parseLevelText(fields[1]); !parsedLevel) {
        message = options_.levelColumn + " " + quotedForMessage(fields[1]) + " is not a number";
      } else {
        date = *parsedDate;
        level = *parsedLevel;
      }
      if (!message.empty()) {
        chunk.errors.emplace_back(recordLine, std::move(message));
        if (!options_.keepGoing) break;
        continue;
      }
      if (devices) {
        const std::string_view name = fields[2];
        if (!haveLast || name != lastName) {
          auto found = ids.find(name);
          if (found == ids.end()) {
            found = ids.emplace(std::string(name), static_cast<std::uint32_t>(chunk.names.size()))
                        .first;
            chunk.names.emplace_back(name);
            chunk.counts.push_back(0);
          }
          lastId = found->second;
          lastName = found->first;
          haveLast = true;
        }
        chunk.device.push_back(lastId);
        ++chunk.counts[lastId];
      }
      chunk.date.push_back(date);
      chunk.level.push_back(level);
    }
    if (!devices && !chunk.date.empty()) {
      chunk.names.emplace_back();
      chunk.counts.push_back(chunk.date.size());
    }
    if (options_.progress != nullptr)
      options_.progress->add(static_cast<std::uint64_t>(chunk.end - released));
    chunk.quotes += static_cast<std::size_t>(countQuotes(released, chunk.end));
    input_.release(released, chunk.end);
    chunk.lines = line;
  }

 private:
  const InputText& input_;
  Wanted wanted_;
  std::size_t headerFields_;
  const ReadOptions& options_;
  std::vector<std::int8_t> slotOf_;
};

// Chunk boundaries at line ends. The fast split takes the first line feed after each even cut
// and is right unless a quoted field holding a line break straddles a cut; the parse counts the
// quotes of every chunk, and when a chunk turns out to start inside quotes the exact split is
// made and the file parsed again. The exact split counts quotes first: a quote's parity up to any
// byte tells whether the byte lies inside a quoted field ("" pairs keep the parity).
std::vector<const char*> splitAtLineEnds(const InputText& input, const char* begin, const char* end,
                                         unsigned jobs, bool exact) {
  const auto bytes = static_cast<std::size_t>(end - begin);
  constexpr std::size_t kMinChunk = 1u << 20;
  // Several chunks per thread even for one thread: a joined chunk is freed whole, so small
  // chunks keep the parsed and the joined columns from both sitting in memory at once.
  const std::size_t pieces = std::max<std::size_t>(
      1,
      std::min<std::size_t>(bytes / kMinChunk, std::max<std::size_t>(64, std::size_t{jobs} * 4)));
  std::vector<const char*> raw(pieces + 1);
  for (std::size_t i = 0; i <= pieces; ++i) raw[i] = begin + bytes / pieces * i;
  raw[pieces] = end;
  std::vector<std::size_t> quotes(pieces, 0);
  if (exact) {
    parallelFor(pieces, jobs, [&](std::size_t i) {
      quotes[i] = countQuotes(raw[i], raw[i + 1]);
      input.release(raw[i], raw[i + 1]);
    });
  }
  std::vector<const char*> cuts{begin};
  std::size_t parity = 0;
  for (std::size_t i = 1; i < pieces; ++i) {
    parity += quotes[i - 1];
    if (raw[i] < cuts.back()) continue;  // the previous cut lies past this one already
    bool inside = exact && parity % 2 == 1;
    const char* p = raw[i];
    while (p < end && (inside || *p != '\n')) {
      if (exact && *p == '"') inside = !inside;
      ++p;
    }
    if (p < end) cuts.push_back(p + 1);
  }
  cuts.push_back(end);
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

}  // namespace

std::optional<double> parseLevelText(std::string_view text) {
  // Whole levels of up to three digits, the common case, without the general parser.
  if (!text.empty() && text.size() <= 3) {
    unsigned value = 0;
    bool digits = true;
    for (const char c : text) {
      digits = digits && c >= '0' && c <= '9';
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits) return static_cast<double>(value);
  }
  if (text.empty() || equalsIgnoringCase(text, "nan") || equalsIgnoringCase(text, "na")) {
    return kMissing;
  }
  const char* first = text.data();
  if (*first == '+') ++first;
  double value = 0.0;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

Fleet readEvents(const std::string& path, const std::string& displayName,
                 const ReadOptions& options) {
  const InputText input(path, displayName);
  const char* begin = input.data();
  const char* const end = begin + input.size();
  if (input.size() >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;
  if (begin == end) throw inputError(displayName + ": empty file, expected a header line");

  // The header: every field is a column name.
  std::vector<std::string> header;
  const char* p = begin;
  std::uint64_t headerLines = 0;
  {
    // Read names one field at a time by asking for column i in slot 0.
    Record record;
    std::array<std::string_view, 3> fields{};
    std::array<std::string, 3> scratch{};
    Wanted probe;
    probe.slots = 1;
    const char* next = readRecord(p, end, probe, fields, scratch, record);
    if (record.error != nullptr) {
      std::string message = displayName;
      message += ":1: header: ";
      message += record.error;
      throw inputError(message);
    }
    header.resize(record.fieldCount);
    for (std::size_t i = 0; i < record.fieldCount; ++i) {
      probe.column[0] = i;
      fields[0] = {};
      readRecord(p, end, probe, fields, scratch, record);
      header[i] = std::string(fields[0]);
    }
    headerLines = record.newlines;
    p = next;
  }
  // Lone CR line ends read as one long header line, whose names then miss the wanted columns:
  // say so rather than name a column the header seems to hold.
  const char* const headerEnd = p;
  auto usesLoneCarriageReturns = [&] {
    for (const char* c = begin; c + 1 < headerEnd; ++c) {
      if (*c == '\r' && c[1] != '\n') return true;
    }
    return false;
  };
  Wanted wanted;
  auto column = [&](const std::string& name) {
    const auto found = std::find(header.begin(), header.end(), name);
    if (found == header.end() && usesLoneCarriageReturns())
      throw inputError(displayName +
                       ":1: the file uses lone CR line ends; convert them to LF or CRLF");
    if (found == header.end())
      throw inputError(displayName + ":1: no column '" + name + "' in the header");
    return static_cast<std::size_t>(found - header.begin());
  };
  wanted.column[0] = column(options.dateColumn);
  wanted.column[1] = column(options.levelColumn);
  if (options.deviceColumn &&
      (!options.deviceColumnIfPresent ||
       std::find(header.begin(), header.end(), *options.deviceColumn) != header.end())) {
    wanted.column[2] = column(*options.deviceColumn);
    wanted.slots = 3;
  }
  Fleet fleet;
  for (std::size_t slot = 0; slot < wanted.slots; ++slot) {
    const std::string& name = header[wanted.column[slot]];
    const auto times = std::count(header.begin(), header.end(), name);
    if (times > 1)
      fleet.warnings.push_back(displayName + ":1: column " + quotedForMessage(name) + " appears " +
                               std::to_string(times) + " times in the header; the first (field " +
                               std::to_string(wanted.column[slot] + 1) + ") is read");
  }

  if (options.progress != nullptr)
    options.progress->start("reading", static_cast<std::uint64_t>(end - p));
  const ChunkParser parser(input, wanted, header.size(), options);
  std::vector<Chunk> chunks;
  for (const bool exact : {false, true}) {
    const std::vector<const char*> cuts = splitAtLineEnds(input, p, end, options.jobs, exact);
    chunks.assign(cuts.size() - 1, Chunk{});
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      chunks[i].begin = cuts[i];
      chunks[i].end = cuts[i + 1];
    }
    parallelFor(chunks.size(), options.jobs, [&](std::size_t i) { parser.parse(chunks[i]); });
    std::size_t quotes = 0;
    bool cutInsideQuotes = false;
    for (const Chunk& chunk : chunks) {
      cutInsideQuotes = cutInsideQuotes || quotes % 2 == 1;
      quotes += chunk.quotes;
    }
    if (!cutInsideQuotes) break;
  }
  if (options.progress != nullptr) options.progress->finish();
  Timings::instance().mark("parse");

  // Errors in file order: line numbers are known only once every chunk has counted its lines.
  fleet.hasDeviceColumn = wanted.slots == 3;
  std::uint64_t firstLine = headerLines + 1;
  for (const Chunk& chunk : chunks) {
    for (const auto& [line, message] : chunk.errors) {
      std::string text = displayName;
      text += ':';
      text += std::to_string(firstLine + line);
      text += ": ";
      text += message;
      if (!options.keepGoing) throw inputError(text);
      fleet.skipped.push_back({firstLine + line, std::move(text)});
    }
    firstLine += chunk.lines;
  }

  // Devices in order of first appearance, then each chunk's share of each device.
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> global;
  std::vector<std::vector<std::uint32_t>> toGlobal(chunks.size());
  std::vector<std::size_t> counts;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    Chunk& chunk = chunks[c];
    toGlobal[c].resize(chunk.names.size());
    for (std::size_t l = 0; l < chunk.names.size(); ++l) {
      auto found = global.find(chunk.names[l]);
      if (found == global.end()) {
        found =
            global.emplace(chunk.names[l], static_cast<std::uint32_t>(fleet.devices.size())).first;
        fleet.devices.push_back(chunk.names[l]);
        counts.push_back(0);
      }
      toGlobal[c][l] = found->second;
      counts[found->second] += chunk.counts[l];
    }
  }
  fleet.offsets.assign(fleet.devices.size() + 1, 0);
  for (std::size_t d = 0; d < counts.size(); ++d)
    fleet.offsets[d + 1] = fleet.offsets[d] + counts[d];
  fleet.eventCount = fleet.offsets.back();
  if (fleet.eventCount == 0) {
    if (!fleet.skipped.empty())
      throw inputError(displayName + ": no usable event; " + std::to_string(fleet.skipped.size()) +
                       " bad line" + (fleet.skipped.size() == 1 ? "" : "s") + " skipped");
    throw inputError(displayName + ": no events after the header");
  }
  std::vector<std::size_t> running(fleet.offsets.begin(), fleet.offsets.end() - 1);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    Chunk& chunk = chunks[c];
    chunk.cursor.resize(chunk.names.size());
    for (std::size_t l = 0; l < chunk.names.size(); ++l) {
      chunk.cursor[l] = running[toGlobal[c][l]];
      running[toGlobal[c][l]] += chunk.counts[l];
    }
  }

  // Uninitialised on purpose: pages are touched only as the chunks are scattered and freed, so
  // the parsed chunks and the joined columns never both sit whole in memory.
  fleet.dates.reset(new double[fleet.eventCount]);
  fleet.levels.reset(new double[fleet.eventCount]);
  parallelFor(chunks.size(), options.jobs, [&](std::size_t c) {
    Chunk& chunk = chunks[c];
    if (chunk.device.empty()) {
      if (!chunk.date.empty()) {
        std::copy(chunk.date.begin(), chunk.date.end(), fleet.dates.get() + chunk.cursor[0]);
        std::copy(chunk.level.begin(), chunk.level.end(), fleet.levels.get() + chunk.cursor[0]);
      }
    } else {
      for (std::size_t i = 0; i < chunk.device.size(); ++i) {
        const std::size_t at = chunk.cursor[chunk.device[i]]++;
        fleet.dates[at] = chunk.date[i];
        fleet.levels[at] = chunk.level[i];
      }
    }
    chunk = Chunk{};
  });
  Timings::instance().mark("join");
  return fleet;
}

}  // namespace mirl::tool
