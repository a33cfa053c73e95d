#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/internal/gzip.hpp"
#include "mirl/export.hpp"
#include "mirl/io/read.hpp"

namespace mirl::io {

class InputText;

// Whether an input is newline-delimited JSON: its name ends in ".ndjson" or ".jsonl" (before
// any ".gz"), or its first byte that is no blank (after any byte-order mark) is '{'.
bool isNdjson(std::string_view name, std::string_view bytes) noexcept;

// Reads newline-delimited JSON, one event object per line, with the columns of `options` as its
// keys; the byte ranges are parsed in parallel and joined as the CSV reader joins them. See
// `readFile` for the values each key takes and the failures.
ReadResult readNdjson(const InputText& input, const std::string& displayName,
                      const ReadOptions& options);

// readNdjson for gzip `input` parsed as it inflates, window by window from `windows` (its first
// window inflated, its sniffing done), the text never held whole: what it reads and its failures
// are those of the text inflated whole. `windows` is let go before the join, and made anew for
// `input` should the lines have to be read a second time.
ReadResult readGzipNdjson(const InputText& input, std::optional<GzipWindows>& windows,
                          const std::string& displayName, const ReadOptions& options);

namespace detail {

/// What one line (its blanks trimmed) holds of the keys `names` (date, level, then device and
/// state; at most four), as text:
/// the parse's failure, the kind of a line that is no object, or for each key how many times the
/// object gives it and its first value's kind and value. `flat` reads it by the reader's own
/// path for flat objects, which answers "declined" for a line it leaves to simdjson; otherwise
/// simdjson reads it. Where the flat path reads a line, it must answer what simdjson answers.
/// With `shapedBy`, the flat path reads the line only by matching it against the shape of that
/// line read before it (the bytes around its values), and declines where that does not match.
MIRL_EXPORT std::string describeNdjsonLine(std::string_view line,
                                           std::span<const std::string_view> names, bool flat,
                                           std::string_view shapedBy = {});

}  // namespace detail

}  // namespace mirl::io
