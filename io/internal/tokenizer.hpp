#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/export.hpp"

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

// Column positions of interest: slot 0 date, 1 level, 2 device; and the byte between fields.
struct Wanted {
  std::array<std::size_t, 3> column{};
  std::size_t slots = 2;
  char separator = ',';
};

// Reads one record from [p, end) and answers the position after its line end. Fields in
// `wanted` land in `fields` (views into the input, or into `scratch` when a field needed
// unescaping), valid until the next call.
MIRL_EXPORT const char* readRecord(const char* p, const char* end, const Wanted& wanted,
                                   std::array<std::string_view, 3>& fields,
                                   std::array<std::string, 3>& scratch, Record& record);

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

// The records of a byte range, one after another, read from the vector structural scan's
// positions: a window of the range is scanned at once (separators, line feeds and every quote),
// and a record without a quote takes its fields straight from the positions. A record holding
// a quote is read by `readRecord`; the positions after it stay in use when its quotes pair up
// (the scan's quote state is then right again), otherwise the rest of the window is read by
// the scalar readers and the next window is scanned from a record start. Whatever the bytes,
// each record, its fields and the position after it are exactly what `readRecord` answers
// from the same start.
class MIRL_EXPORT RecordScanner {
 public:
  // The bytes one scan takes at most, unless told otherwise.
  static constexpr std::size_t kWindow = std::size_t{64} << 10;

  // Reads [begin, end), which starts at a record; `slotOf[i]` is the slot of column i, or -1.
  // `window` (at least 1) is the most bytes one scan takes; tests make it small to put window
  // ends everywhere.
  RecordScanner(const char* begin, const char* end, const Wanted& wanted,
                std::span<const std::int8_t> slotOf, std::size_t window = kWindow);

  // Reads the record at `position()` as `readRecord` would and answers the position after it;
  // call only while `position()` is before the range's end.
  const char* next(std::array<std::string_view, 3>& fields, std::array<std::string, 3>& scratch,
                   Record& record);

  // Where the next record starts.
  const char* position() const noexcept { return p_; }

 private:
  void scanFrom(const char* from);
  const char* readScalar(std::array<std::string_view, 3>& fields,
                         std::array<std::string, 3>& scratch, Record& record);

  const char* p_;
  const char* end_;
  std::size_t windowBytes_;
  Wanted wanted_;
  std::span<const std::int8_t> slotOf_;
  std::vector<std::uint32_t> positions_;
  const char* window_ = nullptr;     // the scanned window's first byte
  const char* windowEnd_ = nullptr;  // one past its last
  std::size_t count_ = 0;            // positions found in it
  std::size_t at_ = 0;               // the first position not yet read
  bool trusted_ = false;             // the positions from at_ on are right
};

}  // namespace mirl::io
