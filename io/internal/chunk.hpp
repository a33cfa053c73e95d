#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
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

class NameIds;

// What one byte range of the input yields.
struct Chunk {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::vector<DeviceRun> runs;  // the events' local device ids, run by run
  // As parsed, each event's local device id and the runs of one id they make; groupByDevice
  // turns them into `runs`.
  std::vector<std::uint32_t> ids;
  std::size_t idRuns = 0;
  std::vector<double> date;
  std::vector<double> level;
  std::vector<std::string> names;   // local ids to names, first appearance
  // Set before the parse: the dictionary the ranges of a read on one thread share, whose ids the
  // events then carry (`names` left empty), so that the join maps no names.
  NameIds* sharedIds = nullptr;
  // With a shared dictionary that names many more devices than the chunk has events: the
  // chunk's ids made local again, in order of first appearance, and their ids in it, so that
  // the chunk's counts stay as few as its devices.
  std::vector<std::uint32_t> sharedOf;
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
  // while it may be absent, the objects holding the state key, and the keys read (date, level,
  // then device and state where read) that an object holds more than once.
  std::uint64_t keyed = 0;
  std::uint64_t unkeyed = 0;
  std::uint64_t stated = 0;
  std::array<KeyRepeat, 4> repeats{};
};

// A plug-state cell, as both readers take it: a word, or a code of `codes`; anything else is
// unknown, and counted in `chunk.unknownStates` (first at `line`, within the range) for the
// join's warnings.
PlugState readStateCell(std::string_view cell, const std::vector<StateCode>& codes,
                        std::uint64_t line, Chunk& chunk);

// `readStateCell` for a range's cells in turn, the last known one kept: an export repeats its
// state over long runs, and each word is read once a run. A cell read as unknown is never kept,
// so that every unknown one is counted.
class StateCells {
 public:
  PlugState read(std::string_view cell, const std::vector<StateCode>& codes, std::uint64_t line,
                 Chunk& chunk) {
    if (held_ && cell == last_) return state_;
    state_ = readStateCell(cell, codes, line, chunk);
    held_ = state_ != PlugState::kUnknown;
    if (held_) last_.assign(cell);
    return state_;
  }

 private:
  std::string last_;
  PlugState state_ = PlugState::kUnknown;
  bool held_ = false;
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
// there, in file order, so that every range is read as the input in one piece would be. On one
// thread each range is parsed in file order from where the one before stopped, and none twice.
// Without `keepGoing` the ranges after the first that failed are never looked at (on one thread,
// dropped): its failure is the first in file order.
template <class Parse>
std::vector<Chunk> parseChunks(const char* begin, const char* end, const ReadOptions& options,
                               const Parse& parse) {
  if (options.progress != nullptr)
    options.progress->start("reading", static_cast<std::uint64_t>(end - begin));
  const std::size_t pieces =
      pieceCount(static_cast<std::size_t>(end - begin), options.jobs, options.chunkBytes);
  std::vector<Chunk> chunks = chunksAt(quickCuts(begin, end, pieces));
  if (options.jobs == 1) {
    // One after another, each range from where the one before stopped: none is read twice, and
    // the ranges are parsed in file order, as a dictionary they share needs.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i > 0) {
        chunks[i].begin = chunks[i - 1].stop;
        chunks[i].end = std::max(chunks[i].end, chunks[i].begin);
      }
      parse(chunks[i]);
      if (!options.keepGoing && !chunks[i].errors.empty()) {
        chunks.resize(i + 1);
        break;
      }
    }
  } else {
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

// One range's device names to its local ids, by the names' bytes: buckets of 8 slots, one cache
// line each, a slot holding a tag of its name's hash and its id; each id's key (its name's first
// 16 bytes) and size beside them. An export ordered by time names another device on every line:
// a lookup is one line, its 8 tags compared at once, and the key of the one whose tag matches,
// so that the branches it takes are the same from one name to the next and nothing waits on
// them. A name of up to 16 bytes is never read from its string; the key is read with a few
// fixed-size loads, no call.
class NameIds {
 public:
  static constexpr std::size_t kInlineBytes = 16;
  // A name's first 16 bytes, zero after its end.
  using Key = std::array<std::uint64_t, 2>;

  explicit NameIds(std::vector<std::string>& names) : names_(names), buckets_(8) {}

  // Word by word: a comparison of the arrays may call the library's memcmp.
  static bool sameKey(const Key& a, const Key& b) noexcept {
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
  }

  static Key keyOf(std::string_view name) noexcept {
    const char* const p = name.data();
    const std::size_t n = name.size();
    if constexpr (std::endian::native == std::endian::little) {
      // Two loads that overlap where the name is shorter than they are, the bytes past its end
      // shifted out: nothing is read outside the name.
      if (n >= 8) {
        const std::uint64_t low = load<std::uint64_t>(p);
        if (n >= 16) return {low, load<std::uint64_t>(p + 8)};
        if (n == 8) return {low, 0};
        return {low, load<std::uint64_t>(p + n - 8) >> (8 * (16 - n))};
      }
      if (n >= 4) {
        const std::uint64_t low = load<std::uint32_t>(p);
        const std::uint64_t high = load<std::uint32_t>(p + n - 4);
        return {low | ((high >> (8 * (8 - n))) << 32), 0};
      }
    }
    Key key{};
    for (std::size_t i = 0; i < std::min(n, kInlineBytes); ++i)
      key[i / 8] |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * (i % 8));
    return key;
  }

  // The id of `name`, a new one (the next in order) when it is new.
  std::uint32_t idOf(std::string_view name) { return idOf(name, keyOf(name)); }

  // As above, `key` being keyOf(name).
  std::uint32_t idOf(std::string_view name, const Key& key) {
    const std::uint64_t hash = hashOf(name, key);
    if (name.size() <= kInlineBytes) return idOfInline(key, name.size(), hash);
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t at = bucketOf(hash);; at = (at + 1) & (buckets_.size() - 1)) {
      const Bucket& bucket = buckets_[at];
      for (unsigned match = bucket.matches(tag); match != 0; match &= match - 1) {
        const std::uint32_t id = bucket.ids[static_cast<std::size_t>(std::countr_zero(match))];
        if (sizes_[id] == sizeOf(name.size()) && sameKey(keys_[id], key) && names_[id] == name)
          return id;
      }
      if (!bucket.full()) return added(name, key, hash);
    }
  }

  // The id of the name of `size` bytes, at most 16, that `key` holds; `hash` is
  // hashOfInline(key, size).
  std::uint32_t idOfInline(const Key& key, std::size_t size, std::uint64_t hash) {
    // The first slot whose tag matches in the first bucket: nearly always the name.
    const Bucket& first = buckets_[bucketOf(hash)];
    if (const unsigned match = first.matches(tagOf(hash)); match != 0) {
      const std::uint32_t id = first.ids[static_cast<std::size_t>(std::countr_zero(match))];
      if (sizes_[id] == sizeOf(size) && sameKey(keys_[id], key)) return id;
    }
    return searched(key, size, hash);
  }

  // The hash of a name of at most 16 bytes, from its key and size: the words multiplied apart,
  // then folded once.
  static std::uint64_t hashOfInline(const Key& key, std::size_t size) noexcept {
    std::uint64_t hash = (key[0] * 0x9E3779B97F4A7C15) ^ ((key[1] + size) * 0xC2B2AE3D27D4EB4F);
    hash = (hash ^ (hash >> 32)) * 0x94D049BB133111EB;
    return hash ^ (hash >> 29);
  }

  // How many names the table holds.
  std::size_t size() const noexcept { return names_.size(); }

  // Starts loading the bucket where a lookup of `hash` begins, for a lookup a little later.
  void prefetch(std::uint64_t hash) const noexcept {
#if defined(__GNUC__)
    __builtin_prefetch(&buckets_[bucketOf(hash)]);
#else
    static_cast<void>(hash);
#endif
  }

 private:
  static constexpr unsigned kSlots = 8;

  // idOfInline past its first guess: every slot on the way, and a new id when none holds the
  // name.
  std::uint32_t searched(const Key& key, std::size_t size, std::uint64_t hash) {
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t at = bucketOf(hash);; at = (at + 1) & (buckets_.size() - 1)) {
      const Bucket& bucket = buckets_[at];
      for (unsigned match = bucket.matches(tag); match != 0; match &= match - 1) {
        const std::uint32_t id = bucket.ids[static_cast<std::size_t>(std::countr_zero(match))];
        if (sizes_[id] == sizeOf(size) && sameKey(keys_[id], key)) return id;
      }
      if (!bucket.full()) break;
    }
    // A new name: its bytes, out of the key.
    char bytes[kInlineBytes];
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>(key[i / 8] >> (8 * (i % 8)));
    return added(std::string_view(bytes, size), key, hash);
  }

  // A bucket's slots fill from the first: an empty one (tag 0) ends a full search.
  struct alignas(64) Bucket {
    std::array<std::uint32_t, kSlots> tags{};
    std::array<std::uint32_t, kSlots> ids{};

    // The slots whose tag is `tag`, a bit each; the compiler compares them side by side.
    unsigned matches(std::uint32_t tag) const noexcept {
      unsigned mask = 0;
      for (unsigned i = 0; i < kSlots; ++i) mask |= static_cast<unsigned>(tags[i] == tag) << i;
      return mask;
    }
    bool full() const noexcept { return tags[kSlots - 1] != 0; }
  };

  template <typename T>
  static T load(const char* p) noexcept {
    T word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }

  // The high half of the hash, never 0 (an empty slot); the bucket is read off the low bits.
  static std::uint32_t tagOf(std::uint64_t hash) noexcept {
    return static_cast<std::uint32_t>(hash >> 32) | 1;
  }
  std::size_t bucketOf(std::uint64_t hash) const noexcept {
    return static_cast<std::size_t>(hash) & (buckets_.size() - 1);
  }

  static std::uint64_t mix(std::uint64_t hash, std::uint64_t word) noexcept {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15;
    hash = (hash ^ word) * kMultiplier;
    return hash ^ (hash >> 29) ^ (hash >> 47);
  }

  // Up to 16 bytes, from the key and size; beyond, the bytes past the key too: every byte of
  // the name counts.
  static std::uint64_t hashOf(std::string_view name, const Key& key) noexcept {
    if (name.size() <= kInlineBytes) return hashOfInline(key, name.size());
    std::uint64_t hash = hashOfInline(key, name.size());
    std::size_t at = kInlineBytes;
    for (; at + 8 <= name.size(); at += 8) hash = mix(hash, load<std::uint64_t>(name.data() + at));
    if (at < name.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, name.data() + at, name.size() - at);
      hash = mix(hash, word);
    }
    return mix(hash, 0);
  }

  // The next id, for `name`, which the table does not hold.
  std::uint32_t added(std::string_view name, const Key& key, std::uint64_t hash) {
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(name);
    keys_.push_back(key);
    sizes_.push_back(sizeOf(name.size()));
    // At most 5 names to 8 slots: a bucket then seldom overflows into the next.
    if (names_.size() * 8 > buckets_.size() * kSlots * 5) {
      grow();
    } else {
      insert(tagOf(hash), hash, id);
    }
    return id;
  }

  void insert(std::uint32_t tag, std::uint64_t hash, std::uint32_t id) {
    for (std::size_t at = bucketOf(hash);; at = (at + 1) & (buckets_.size() - 1)) {
      Bucket& bucket = buckets_[at];
      if (bucket.full()) continue;
      unsigned slot = 0;
      while (bucket.tags[slot] != 0) ++slot;
      bucket.tags[slot] = tag;
      bucket.ids[slot] = id;
      return;
    }
  }

  void grow() {
    buckets_.assign(buckets_.size() * 2, Bucket{});
    for (std::size_t id = 0; id < names_.size(); ++id) {
      const std::uint64_t hash = hashOf(names_[id], keys_[id]);
      insert(tagOf(hash), hash, static_cast<std::uint32_t>(id));
    }
  }

  // A name's size as kept, sizes past 32 bits as the most: the names' strings tell those apart.
  static std::uint32_t sizeOf(std::size_t size) noexcept {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
  }

  std::vector<std::string>& names_;
  std::vector<Bucket> buckets_;
  std::vector<Key> keys_;            // by id
  std::vector<std::uint32_t> sizes_;  // by id
};

// A chunk's events' devices, as one local id per event, and how many runs of one device they
// make. A name equal to the one before is the same device, without the names' table. Other
// names of up to 16 bytes wait a few events for their lookup, the slot it starts at loading
// meanwhile: in an export ordered by time every line names another device, and the table of a
// chunk naming thousands is far off in the cache.
class ChunkDevices {
 public:
  explicit ChunkDevices(Chunk& chunk)
      : chunk_(chunk), own_(chunk.names), ids_(chunk.sharedIds != nullptr ? *chunk.sharedIds : own_) {
    // Room for a short line's worth of events (untouched room costs no memory).
    chunk_.ids.reserve(static_cast<std::size_t>(chunk.end - chunk.begin) / 16 + 16);
  }
  ChunkDevices(const ChunkDevices&) = delete;
  ChunkDevices& operator=(const ChunkDevices&) = delete;
  // Looks up the names still waiting; not while an exception leaves the parse, whose chunk is
  // dropped then.
  ~ChunkDevices() noexcept(false) {
    if (std::uncaught_exceptions() == 0) finish();
  }

  // The next event's device is `name`.
  void add(std::string_view name) {
    const NameIds::Key key = NameIds::keyOf(name);
    const std::size_t size = name.size();
    const bool same = haveAdded_ && size == addedSize_ && NameIds::sameKey(key, addedKey_) &&
                      (size <= NameIds::kInlineBytes || name == added_);
    if (same) {
      flush();
      record(lastId_);
      return;
    }
    haveAdded_ = true;
    // Word by word: the key comes back in two registers, and a copy of the array whole would
    // store them apart and load them as one, which waits for the stores to land.
    addedKey_[0] = key[0];
    addedKey_[1] = key[1];
    addedSize_ = size;
    if (size > NameIds::kInlineBytes) {
      flush();
      added_.assign(name);
      resolved(ids_.idOf(name, key));
      return;
    }
    const std::uint64_t hash = NameIds::hashOfInline(key, size);
    ids_.prefetch(hash);
    Waiting& waiting = waiting_[(first_ + waitingCount_) % kAhead];
    waiting.key[0] = key[0];
    waiting.key[1] = key[1];
    waiting.hash = hash;
    waiting.size = size;
    if (++waitingCount_ == kAhead) resolveFirst();
  }

 private:
  static constexpr std::size_t kAhead = 16;
  struct Waiting {
    NameIds::Key key{};
    std::uint64_t hash = 0;
    std::size_t size = 0;
  };

  void resolveFirst() {
    const Waiting& next = waiting_[first_];
    first_ = (first_ + 1) % kAhead;
    --waitingCount_;
    resolved(ids_.idOfInline(next.key, next.size, next.hash));
  }

  void flush() {
    while (waitingCount_ > 0) resolveFirst();
  }

  // The events per id, counted once the ids are known: counted event by event, the count of a
  // device far off in the cache would stall the parse, which the loads of a pass over the ids
  // alone do not.
  void finish() {
    flush();
    if (chunk_.ids.empty()) return;
    if (chunk_.sharedIds != nullptr && ids_.size() > chunk_.ids.size() / 8 + 64) {
      constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
      std::vector<std::uint32_t> local(ids_.size(), kNone);
      for (std::uint32_t& id : chunk_.ids) {
        std::uint32_t& to = local[id];
        if (to == kNone) {
          to = static_cast<std::uint32_t>(chunk_.sharedOf.size());
          chunk_.sharedOf.push_back(id);
          chunk_.counts.push_back(0);
        }
        id = to;
        ++chunk_.counts[to];
      }
      return;
    }
    chunk_.counts.assign(ids_.size(), 0);
    std::size_t* const counts = chunk_.counts.data();
    for (const std::uint32_t id : chunk_.ids) ++counts[id];
  }

  // The next event's device is `id`, another than the event's before.
  void resolved(std::uint32_t id) {
    lastId_ = id;
    ++chunk_.idRuns;
    record(id);
  }

  void record(std::uint32_t id) { chunk_.ids.push_back(id); }

  Chunk& chunk_;
  NameIds own_;    // the chunk's own, unless it shares one
  NameIds& ids_;
  // The name added last, and the id of the last one looked up.
  NameIds::Key addedKey_{};
  std::size_t addedSize_ = 0;
  std::string added_;  // when longer than its key
  bool haveAdded_ = false;
  std::uint32_t lastId_ = 0;
  std::array<Waiting, kAhead> waiting_{};
  std::size_t first_ = 0;
  std::size_t waitingCount_ = 0;
};

// Turns a parsed chunk's per-event device ids into runs, and frees the ids. A chunk of long runs
// (an export grouped by device) keeps its events where they are, its runs read off the ids; a
// chunk of short runs (events of many devices interleaved, as in an export ordered by time) is
// laid out device after device, each device's events in file order, one run per device: in the
// range's thread, so that the join copies one block per device and chunk instead of an event at
// a time across every device's place. With `room` (a read on one thread), dates and levels are
// laid out in one pass, in that room, and copied back.
class GroupRoom;
void groupByDevice(Chunk& chunk, GroupRoom* room = nullptr);

// Room for groupByDevice to lay the chunks of a read on one thread out in, one after another: the
// same pages for every chunk instead of fresh ones faulted in for each, and huge pages where the
// system gives them, so that the scatter's writes, thousands of devices apart, fall in a few
// pages. Freed whole with the room, before the join fills the fleet.
class GroupRoom {
 public:
  GroupRoom() = default;
  GroupRoom(const GroupRoom&) = delete;
  GroupRoom& operator=(const GroupRoom&) = delete;
  ~GroupRoom() { std::free(data_); }

  // Room for `count` doubles, what it held before kept only where it still fits. Raises
  // std::bad_alloc.
  double* doubles(std::size_t count);

 private:
  double* data_ = nullptr;
  std::size_t count_ = 0;
};

// The grouped chunks of one window of streamed input as one, in file order, device after device
// (errors, warnings' counts and lines carried over): a window is parsed in many ranges, and an
// export ordered by time names nearly every device in each, so that ranges kept apart would hold
// the device names many times over and make the join copy an event at a time. The result points
// into no text: the window's bytes are overwritten by the next.
Chunk mergedChunks(std::vector<Chunk>& parsed);

// Joins parsed chunks, in file order, into `result`'s Fleet and frees them. `firstLine` is the
// line number of the first chunk's first line; `named` whether the events carry device names.
// Raises the first error in file order as ReadFailure ("file:line: what"), or under `keepGoing`
// moves every error into `result.skipped`; raises ReadFailure when no event is left.
ReadResult joinChunks(std::vector<Chunk>& chunks, std::uint64_t firstLine, bool named,
                      const std::string& displayName, const ReadOptions& options,
                      ReadResult result);

// As above, for chunks that were parsed with one shared dictionary (Chunk::sharedIds), whose ids
// go to `sharedNames`, moved from.
ReadResult joinChunks(std::vector<Chunk>& chunks, std::uint64_t firstLine, bool named,
                      const std::string& displayName, const ReadOptions& options,
                      ReadResult result, std::vector<std::string>& sharedNames);

}  // namespace mirl::io
