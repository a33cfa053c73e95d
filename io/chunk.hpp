#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mirl/io/read.hpp"

namespace mirl::io {

// What one byte range of the input yields. The CSV and the JSON-lines readers both parse their
// ranges into these, and one join makes the Fleet of them.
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
  bool unterminated = false;  // a quoted field ran to the range's end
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

// A chunk's device names as local ids, in order of first appearance; a run of one device's
// events costs one comparison each.
class ChunkDevices {
 public:
  std::uint32_t idOf(std::string_view name, Chunk& chunk) {
    if (haveLast_ && name == lastName_) return lastId_;
    auto found = ids_.find(name);
    if (found == ids_.end()) {
      found = ids_.emplace(std::string(name), static_cast<std::uint32_t>(chunk.names.size())).first;
      chunk.names.emplace_back(name);
      chunk.counts.push_back(0);
    }
    lastId_ = found->second;
    lastName_ = found->first;
    haveLast_ = true;
    return lastId_;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
  std::string_view lastName_;
  std::uint32_t lastId_ = 0;
  bool haveLast_ = false;
};

// Joins parsed chunks, in file order, into `result`'s Fleet and frees them. `firstLine` is the
// line number of the first chunk's first line; `named` whether the events carry device names.
// Raises the first error in file order as ReadFailure ("file:line: what"), or under `keepGoing`
// moves every error into `result.skipped`; raises ReadFailure when no event is left.
ReadResult joinChunks(std::vector<Chunk>& chunks, std::uint64_t firstLine, bool named,
                      const std::string& displayName, const ReadOptions& options,
                      ReadResult result);

}  // namespace mirl::io
