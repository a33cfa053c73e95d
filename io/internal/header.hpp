#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/internal/tokenizer.hpp"
#include "mirl/io/read.hpp"

namespace mirl::io {

// What the header line says about the records after it.
struct Columns {
  // The date, level, (slot 2) device and (when `wanted.state`) plug-state columns; the
  // delimiter given or shown.
  Wanted wanted;
  std::size_t fields = 0;             // fields per record
  std::uint64_t lines = 0;            // physical lines the header takes
  const char* body = nullptr;         // the first byte after the header
  std::vector<ReadWarning> warnings;  // a wanted name that appears more than once
};

// How a message names a delimiter: "','", "';'" or "tab".
std::string delimiterName(char separator);

// Refuses options that name one column for two roles (mirl::InvalidArgument), before anything
// is read.
void checkColumnRoles(const ReadOptions& options);

// Reads the header at `begin` (or, without one, takes the options' names by position and
// answers `body` = `begin`) (after any byte-order mark) and finds the wanted columns by name.
// Without a delimiter in `options`, the header shows it: of ',', ';' and tab outside quotes,
// the one it holds most often (',' when it holds none). Linear in the header's bytes. Failures
// are ReadFailure: a malformed header, a header that holds two delimiters equally often, a
// missing column (with a question about the delimiter when the header is one column that holds
// another), or lone CR line ends, which make the whole file one header line.
Columns resolveHeader(const char* begin, const char* end, const std::string& displayName,
                      const ReadOptions& options);

}  // namespace mirl::io
