#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirl::io {

// One record as the tokenizer finds it. RFC 4180 quoting: a field starting with a double quote
// runs to the quote that closes it ("" stands for one quote inside) and may hold line breaks; a
// quote anywhere else in a field is data. A CR before a line feed belongs to the line end.
struct Record {
  std::size_t fieldCount = 0;
  std::size_t newlines = 0;  // line breaks inside quoted fields plus the record's own
  bool blank = false;
  // A malformed quote; the record's fields are unusable. An unterminated quote ends the record
  // at the first line end after it, so that a reader that goes on loses that line only.
  const char* error = nullptr;
  bool unterminated = false;  // the error is an unterminated quote
};

// Every reader below splits fields at `separator` (',', ';' or a tab), never a quote or a line
// feed.

// Column positions of interest: slot 0 date, 1 level, 2 device.
struct Wanted {
  std::array<std::size_t, 3> column{};
  std::size_t slots = 2;
};

// Reads one record from [p, end) and answers the position after its line end. Fields in
// `wanted` land in `fields` (views into the input, or into `scratch` when a field needed
// unescaping), valid until the next call.
const char* readRecord(const char* p, const char* end, const Wanted& wanted,
                       std::array<std::string_view, 3>& fields, std::array<std::string, 3>& scratch,
                       Record& record, char separator = ',');

// The common record: one line without quotes. Answers nullptr for a line holding a quote, which
// `readRecord` then reads; otherwise exactly what `readRecord` would answer. `slotOf[i]` is the
// slot of column i, or -1.
const char* readPlainRecord(const char* p, const char* end, std::span<const std::int8_t> slotOf,
                            std::array<std::string_view, 3>& fields, Record& record,
                            char separator = ',');

// Reads one record from [p, end) with every field unescaped into `out`; answers the position
// after its line end. One pass, however many fields.
const char* readAllFields(const char* p, const char* end, std::vector<std::string>& out,
                          Record& record, char separator = ',');

}  // namespace mirl::io
