#pragma once

#include <cstddef>
#include <vector>

namespace mirl::io {

// How many byte ranges `bytes` of records are parsed in: several per thread even for one thread
// (a joined range is freed whole, so small ranges keep the parsed and the joined columns from
// both sitting in memory at once), none under a megabyte. `chunkBytes` > 0 asks for ranges of
// about that size instead, whatever the size of the input.
std::size_t pieceCount(std::size_t bytes, unsigned jobs, std::size_t chunkBytes);

// Range boundaries (begin first, end last, ascending, no repeats) at the first line feed at or
// after each of `pieces` even cuts of [begin, end), blind to quotes. Right unless a quoted field
// holding a line break straddles a cut, which the parse of the range before it then reads on
// past the cut (see parseChunks).
std::vector<const char*> quickCuts(const char* begin, const char* end, std::size_t pieces);

}  // namespace mirl::io
