#pragma once

#include <string>
#include <string_view>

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

}  // namespace mirl::io
