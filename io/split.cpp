/*
 * Decides how many pieces an input is divided into for reading in parallel, and where the cuts
 * fall. The cuts are pointers, each just past a line feed, and neighbouring ones bound a piece.
 * Quotes are not looked at, so a cut may land inside a quoted field.
 */
#include "io/internal/split.hpp"

#include <algorithm>
#include <cstring>

namespace mirl::io {
namespace {

const char* find(const char* from, const char* to, char byte) {
  if (from >= to) return nullptr;
  return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(to - from)));
}

}  // namespace

std::size_t pieceCount(std::size_t bytes, unsigned jobs, std::size_t chunkBytes) {
  // A given chunk size is followed without the upper limit below.
  if (chunkBytes > 0) return std::max<std::size_t>(1, bytes / chunkBytes);
  constexpr std::size_t kMinChunk = 1u << 20;
  // With 8 jobs, 10 MiB gives 10 pieces and 1 GiB gives 64.
  return std::max<std::size_t>(
      1,
      std::min<std::size_t>(bytes / kMinChunk, std::max<std::size_t>(64, std::size_t{jobs} * 4)));
}

std::vector<const char*> quickCuts(const char* begin, const char* end, std::size_t pieces) {
  const auto bytes = static_cast<std::size_t>(end - begin);
  std::vector<const char*> cuts{begin};
  for (std::size_t i = 1; i < pieces; ++i) {
    const char* target = begin + bytes / pieces * i;
    if (target < cuts.back()) continue;  // the previous cut lies past this one already
    const char* lineFeed = find(target, end, '\n');
    if (lineFeed == nullptr) break;  // no line end after here: none after any later cut either
    // A line feed that is the last byte adds no cut, as `end` closes the list anyway.
    if (lineFeed + 1 < end) cuts.push_back(lineFeed + 1);
  }
  cuts.push_back(end);
  // Empty input would list the same pointer twice; one is left, and so no piece.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

}  // namespace mirl::io
