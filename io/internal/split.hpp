#pragma once

#include <cstddef>
#include <vector>

namespace mirl::io {

class InputText;

// How many byte ranges `bytes` of records are parsed in: several per thread even for one thread
// (a joined range is freed whole, so small ranges keep the parsed and the joined columns from
// both sitting in memory at once), none under a megabyte. `chunkBytes` > 0 asks for ranges of
// about that size instead, whatever the size of the input.
std::size_t pieceCount(std::size_t bytes, unsigned jobs, std::size_t chunkBytes);

// Range boundaries (begin first, end last, ascending, no repeats) at the first line feed at or
// after each of `pieces` even cuts of [begin, end), blind to quotes. Right unless a quoted field
// holding a line break straddles a cut, which the parse of the range before it then finds as
// an unterminated quote.
std::vector<const char*> quickCuts(const char* begin, const char* end, std::size_t pieces);

// The same boundaries chosen at record ends only: one pass over [begin, end), which must start
// at a record, that follows the tokenizer's quote rules exactly (a quote opens a field only at
// the field's start; an unterminated quote ends its record at the next line end), so that
// every range parses as it would in one piece. Fields are split at `separator`. Linear in the bytes
// whatever the quotes; the pages scanned are released as it goes.
std::vector<const char*> exactCuts(const InputText& input, const char* begin, const char* end,
                                   std::size_t pieces, char separator = ',');

}  // namespace mirl::io
