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

// Column positions of interest: slot 0 date, 1 level, 2 device, 3 plug state; and the byte
// between fields.
struct Wanted {
  static constexpr std::size_t kSlots = 4;
  static constexpr std::size_t kStateSlot = 3;
  std::array<std::size_t, kSlots> column{};
  std::size_t slots = 2;  // date and level, and the device when 3
  bool state = false;     // the plug state read too, from column[kStateSlot]
  char separator = ',';
};

// The wanted fields of one record, by slot, and the unescaped text of those that needed it.
using WantedFields = std::array<std::string_view, Wanted::kSlots>;
using WantedScratch = std::array<std::string, Wanted::kSlots>;

// Reads one record from [p, end) with every field unescaped into `out`; answers the position
// after its line end. The header's reader: the same grammar as RecordScanner, which it runs.
const char* readAllFields(const char* p, const char* end, std::vector<std::string>& out,
                          Record& record, char separator = ',');

// The CSV grammar, in two stages. Stage 1, the vector structural scan, finds in a window of the
// bytes every separator and line feed outside quotes and every quote, and the quote state at the
// window's end, which the next window starts in. Stage 2, `next`, slices the fields of one record
// from those positions: a quoted field runs from its opening quote to the quote that closes it,
// "" pairs read as one quote. Where the scan's quote state stops being the grammar's (a quote
// inside an unquoted field is data; a malformed record ends at the next line end whatever its
// quotes), the scan starts again from the first byte whose state is known, in a small window
// that grows back, so that input full of such quotes stays linear.
class MIRL_EXPORT RecordScanner {
 public:
  // The bytes one scan takes at most, unless told otherwise.
  static constexpr std::size_t kWindow = std::size_t{64} << 10;

  // Reads [begin, end), which starts at a record; `slotOf[i]` is the slot of column i, or -1.
  // `window` (at least 1) is the most bytes one scan takes; tests make it small to put window
  // ends everywhere.
  RecordScanner(const char* begin, const char* end, const Wanted& wanted,
                std::span<const std::int8_t> slotOf, std::size_t window = kWindow);

  // Reads the record at `position()`, its wanted fields into `fields` (views into the input, or
  // into `scratch` when a field needed unescaping, valid until the next call), and answers the
  // position after it; call only while `position()` is before the range's end.
  const char* next(WantedFields& fields, WantedScratch& scratch, Record& record);

  // Where the next record starts.
  const char* position() const noexcept { return p_; }

  // A caller that reads only the records starting before `cut` says so: the windows then end
  // there first, and the record over it is scanned in small windows, as far as it runs. The
  // records read are the same whatever the cut.
  void scanUpTo(const char* cut) noexcept;

 private:
  friend const char* readAllFields(const char* p, const char* end, std::vector<std::string>& out,
                                   Record& record, char separator);

  // The record at `position()` with `take(index, raw, escaped)` called for each field in order,
  // `raw` still holding its "" pairs when `escaped`.
  template <class Take>
  const char* read(Take&& take, Record& record);
  // The next position, or end_ when none is left.
  const char* nextPosition();
  // The scan taken again from `from`, a byte outside quotes.
  void restart(const char* from);
  void scanWindow(const char* from, std::size_t bytes, bool insideQuotes);
  // The record ends at the first line end from `from` on, whatever the quotes: answers the
  // position after it and starts the scan there.
  const char* endAtLineEnd(const char* from, Record& record);

  const char* p_;
  const char* end_;
  std::size_t windowBytes_;
  std::size_t nextWindow_;  // the bytes the next scan takes; smaller after a restart
  Wanted wanted_;
  std::span<const std::int8_t> slotOf_;
  std::vector<std::uint32_t> positions_;
  const char* cut_;                  // where the windows end first
  const char* window_ = nullptr;     // the scanned window's first byte
  const char* windowEnd_ = nullptr;  // one past its last
  std::size_t count_ = 0;            // positions found in it
  std::size_t at_ = 0;               // the first position not yet read
  bool inside_ = false;              // the quote state at windowEnd_
};

}  // namespace mirl::io
