#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/internal/split.hpp"
#include "mirl/core/parallel.hpp"
#include "mirl/core/progress.hpp"
#include "mirl/io/read.hpp"

namespace mirl::io {

// The CSV and the JSON-lines readers both parse their byte ranges into chunks with one chunk
// reader, `parseChunks`, and one join makes the Fleet of them.

// Consecutive events of one device: `count` events of local id `id`. An export sorted by device
// is a few runs per range, so that the join copies blocks instead of scattering events.
struct DeviceRun {
  std::uint32_t id = 0;
  std::uint32_t count = 0;
};

// A bad record: its first line within the range, the physical lines it covers (a quoted field
// may run on past line ends) and what is wrong with it.
struct ChunkError {
  ChunkError(std::uint64_t first, std::string what, std::uint64_t covered = 1)
      : line(first), lines(covered), message(std::move(what)) {}
  std::uint64_t line;
  std::uint64_t lines;
  std::string message;
};

// JSON lines: the lines of a range whose object holds one key read more than once.
struct KeyRepeat {
  std::uint64_t firstLine = 0;  // the first such line within the range
  std::uint64_t times = 0;      // how often its object holds the key
  std::uint64_t lines = 0;      // how many such lines, all told
};

// What one byte range of the input yields.
struct Chunk {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::vector<DeviceRun> runs;  // the events' local device ids, run by run
  std::vector<double> date;
  std::vector<double> level;
  std::vector<std::string> names;   // local ids to names, first appearance
  std::vector<std::size_t> counts;  // events per local id
  std::vector<std::size_t> cursor;  // where local id's next event goes
  std::vector<PlugState> state;     // beside date and level, when a state column is read
  std::vector<std::uint64_t> naCounts;  // per missing-value word, the cells that held it
  struct UnknownState {
    std::string word;
    std::uint64_t count = 0;
    std::uint64_t line = 0;  // the first, within the range
  };
  std::vector<UnknownState> unknownStates;
  std::vector<ChunkError> errors;
  std::uint64_t lines = 0;  // physical lines of the records read
  // Where the parse stopped: after the last record that starts before `end`, which may run on
  // past it (a quoted line break over the cut); before `end` when it stopped at an error.
  const char* stop = nullptr;
  // Stopped at `stop` before a record that runs into the end of the text held so far (streamed
  // input): what follows is read once more text has arrived.
  bool cut = false;
  // JSON lines: the objects holding the device key, the events read from objects without it
  // while it may be absent, and the keys read (date, level, device) that an object holds more
  // than once.
  std::uint64_t keyed = 0;
  std::uint64_t unkeyed = 0;
  std::array<KeyRepeat, 3> repeats{};
};

// Chunks for the ranges between consecutive `cuts`.
inline std::vector<Chunk> chunksAt(const std::vector<const char*>& cuts) {
  std::vector<Chunk> chunks(cuts.size() - 1);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].begin = cuts[i];
    chunks[i].end = cuts[i + 1];
  }
  return chunks;
}

// Parses the records of [begin, end) on `options.jobs` threads with `parse(chunk)`, which reads
// the records that start in [chunk.begin, chunk.end) from a record start and sets chunk.stop.
// The ranges are cut blind to quotes at line feeds, so a range may start inside a record; a
// range whose predecessor's last record ended elsewhere than at its start is parsed again from
// there, in file order, so that every range is read as the input in one piece would be. Without
// `keepGoing` the ranges after the first that failed are never looked at: its failure is the
// first in file order.
template <class Parse>
std::vector<Chunk> parseChunks(const char* begin, const char* end, const ReadOptions& options,
                               const Parse& parse) {
  if (options.progress != nullptr)
    options.progress->start("reading", static_cast<std::uint64_t>(end - begin));
  const std::size_t pieces =
      pieceCount(static_cast<std::size_t>(end - begin), options.jobs, options.chunkBytes);
  std::vector<Chunk> chunks = chunksAt(quickCuts(begin, end, pieces));
  parallelFor(chunks.size(), options.jobs, [&](std::size_t i) { parse(chunks[i]); });
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    if (!options.keepGoing && !chunks[i].errors.empty()) break;
    if (chunks[i].stop == chunks[i + 1].begin) continue;
    Chunk again;
    again.begin = chunks[i].stop;
    again.end = std::max(chunks[i + 1].end, again.begin);
    parse(again);
    chunks[i + 1] = std::move(again);
  }
  if (options.progress != nullptr) {
    options.progress->finish();
    options.progress->stageDone("parse");
  }
  return chunks;
}

// parseChunks for one window of text streamed in (no progress of its own): a range that stops
// at a record running into the window's end (`cut`) ends the window, the ranges after it
// dropped, and the bytes from the last range's stop on start the next window. Without
// `keepGoing` the ranges after the first that failed are dropped too, and `failed` is set.
template <class Parse>
std::vector<Chunk> parseWindow(const char* begin, const char* end, const ReadOptions& options,
                               const Parse& parse, bool& failed) {
  failed = false;
  if (begin == end) return {};
  const std::size_t pieces =
      pieceCount(static_cast<std::size_t>(end - begin), options.jobs, options.chunkBytes);
  std::vector<Chunk> chunks = chunksAt(quickCuts(begin, end, pieces));
  parallelFor(chunks.size(), options.jobs, [&](std::size_t i) { parse(chunks[i]); });
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!options.keepGoing && !chunks[i].errors.empty()) {
      failed = true;
      chunks.resize(i + 1);
      break;
    }
    if (chunks[i].cut) {
      chunks.resize(i + 1);
      break;
    }
    if (i + 1 == chunks.size() || chunks[i].stop == chunks[i + 1].begin) continue;
    Chunk again;
    again.begin = chunks[i].stop;
    again.end = std::max(chunks[i + 1].end, again.begin);
    parse(again);
    chunks[i + 1] = std::move(again);
  }
  return chunks;
}

// One range's device names to its local ids, by the names' bytes: open addressing over a table
// of at least 10 slots to 7 names, each slot holding its name's hash, id and, for a name of up
// to 16 bytes, the name itself. An export ordered by time names another device on every line,
// so a lookup touches one slot of a small table and never the name's string.
class NameIds {
 public:
  explicit NameIds(std::vector<std::string>& names) : names_(names), slots_(64) {}

  // The id of `name`, a new one (the next in order) when it is new.
  std::uint32_t idOf(std::string_view name) {
    const std::uint64_t hash = hashOf(name);
    const Key key = keyOf(name);
    const bool inline_ = name.size() <= kInlineBytes;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.id == 0) break;
      if (slot.hash == hash && slot.size == name.size() && slot.key[0] == key[0] &&
          slot.key[1] == key[1] && (inline_ || names_[slot.id - 1] == name))
        return slot.id - 1;
    }
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(name);
    if (names_.size() * 10 > slots_.size() * 7) {
      grow();
    } else {
      insert(hash, id, name);
    }
    return id;
  }

 private:
  static constexpr std::size_t kInlineBytes = 16;
  using Key = std::array<std::uint64_t, 2>;

  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t id = 0;  // the id plus one; 0 for an empty slot
    std::uint32_t size = 0;
    Key key{};  // the name's first bytes, zero after its end
  };

  static Key keyOf(std::string_view name) noexcept {
    Key key{};
    // An empty name may have no bytes at all to copy from.
    if (!name.empty()) std::memcpy(key.data(), name.data(), std::min(name.size(), kInlineBytes));
    return key;
  }

  static std::uint64_t hashOf(std::string_view name) noexcept {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15;
    std::uint64_t hash = name.size() * kMultiplier;
    std::size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, name.data() + at, 8);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 29;
    }
    if (at < name.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, name.data() + at, name.size() - at);
      hash = (hash ^ word) * kMultiplier;
    }
    return hash ^ (hash >> 32);
  }

  void insert(std::uint64_t hash, std::uint32_t id, std::string_view name) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>(hash) & mask;
    while (slots_[at].id != 0) at = (at + 1) & mask;
    slots_[at] = {hash, id + 1, static_cast<std::uint32_t>(name.size()), keyOf(name)};
  }

  void grow() {
    slots_.assign(slots_.size() * 2, Slot{});
    for (std::size_t id = 0; id < names_.size(); ++id)
      insert(hashOf(names_[id]), static_cast<std::uint32_t>(id), names_[id]);
  }

  std::vector<std::string>& names_;
  std::vector<Slot> slots_;
};

// A chunk's events' devices, as runs of local ids: a run of one device's events costs one
// comparison each, against a copy of the run's name kept here (the names' table is far off in
// memory when every line names another device).
class ChunkDevices {
 public:
  explicit ChunkDevices(Chunk& chunk) : chunk_(chunk), ids_(chunk.names) {}

  // The next event's device is `name`.
  void add(std::string_view name) {
    if (!haveLast_ || name != last_) {
      lastId_ = ids_.idOf(name);
      last_.assign(name);
      if (lastId_ == chunk_.counts.size()) chunk_.counts.push_back(0);
      haveLast_ = true;
      chunk_.runs.push_back({lastId_, 0});
    } else if (chunk_.runs.back().count == std::numeric_limits<std::uint32_t>::max()) {
      chunk_.runs.push_back({lastId_, 0});
    }
    ++chunk_.runs.back().count;
    ++chunk_.counts[lastId_];
  }

 private:
  Chunk& chunk_;
  NameIds ids_;
  std::string last_;
  std::uint32_t lastId_ = 0;
  bool haveLast_ = false;
};

// Lays a parsed chunk's events out device after device, each device's in file order, when its
// runs are short (events of many devices interleaved, as in an export ordered by time): in the
// range's thread, so that the join copies one block per device and chunk instead of an event at
// a time across every device's place. A chunk of long runs is left as it is.
void groupByDevice(Chunk& chunk);

// Joins parsed chunks, in file order, into `result`'s Fleet and frees them. `firstLine` is the
// line number of the first chunk's first line; `named` whether the events carry device names.
// Raises the first error in file order as ReadFailure ("file:line: what"), or under `keepGoing`
// moves every error into `result.skipped`; raises ReadFailure when no event is left.
ReadResult joinChunks(std::vector<Chunk>& chunks, std::uint64_t firstLine, bool named,
                      const std::string& displayName, const ReadOptions& options,
                      ReadResult result);

}  // namespace mirl::io
