// The records read by the two-stage tokenizer against the scalar reference tokenizer on
// arbitrary bytes: from every record start the same record (fields, count, line breaks, blank,
// error), the same wanted fields and the same next start. The first bytes pick the separator,
// the wanted columns (the plug state in the first column the others leave), the scan window
// (small, so that window ends fall everywhere), where the windows end first and the
// instruction set that scans.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <hwy/targets.h>

#include "fuzz_support.hpp"
#include "io/internal/tokenizer.hpp"
#include "tests/support/csv_reference.hpp"

namespace {

using mirl::io::Record;
using mirl::io::RecordScanner;
using mirl::io::Wanted;
using mirl_fuzz::check;

bool sameError(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mirl_fuzz::Bytes bytes(data, size);
  constexpr char kSeparators[] = {',', ';', '\t', '|'};
  const std::uint8_t flags = bytes.byte();
  const std::uint8_t columns = bytes.byte();
  const std::uint8_t windowByte = bytes.byte();
  Wanted wanted;
  wanted.separator = kSeparators[flags & 3];
  wanted.slots = (flags & 4) != 0 ? 3 : 2;
  wanted.column = {std::size_t{columns} & 3, (std::size_t{columns} >> 2) & 3,
                   (std::size_t{columns} >> 4) & 3};
  const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
  hwy::SetSupportedTargetsForTest(targets[(flags >> 3) % targets.size()]);
  // Windows of 1 to 128 bytes, or the reader's own.
  const std::size_t window =
      windowByte >= 128 ? RecordScanner::kWindow : windowByte + std::size_t{1};
  const std::string_view text = bytes.rest();

  const bool distinct = wanted.column[0] != wanted.column[1] &&
                        (wanted.slots == 2 || (wanted.column[2] != wanted.column[0] &&
                                               wanted.column[2] != wanted.column[1]));
  if (!distinct) return 0;  // the reader never wants one column twice
  std::array<std::int8_t, 4> slotOf{-1, -1, -1, -1};
  for (std::size_t slot = 0; slot < wanted.slots; ++slot)
    slotOf.at(wanted.column[slot]) = static_cast<std::int8_t>(slot);
  // The plug state from the first of the four columns the others leave.
  for (std::size_t column = 0; column < slotOf.size(); ++column) {
    if (slotOf[column] >= 0) continue;
    wanted.column[Wanted::kStateSlot] = column;
    wanted.state = true;
    slotOf[column] = static_cast<std::int8_t>(Wanted::kStateSlot);
    break;
  }

  const char* const begin = text.data();
  const char* const end = begin + text.size();
  RecordScanner scanner(begin, end, wanted, slotOf, window);
  // Where the windows end first: the top bits of the columns byte pick a third of the bytes.
  scanner.scanUpTo(begin + text.size() * (std::size_t{columns} >> 6) / 3);
  mirl::io::WantedFields fields{};
  mirl::io::WantedScratch scratch{};
  mirl::io::WantedFields expectedFields{};
  mirl::io::WantedScratch expectedScratch{};
  Record record;
  Record expected;
  const char* p = begin;
  while (p < end) {
    check(scanner.position() == p, "the scanner starts each record where the tokenizer does");
    const char* const next = scanner.next(fields, scratch, record);
    const char* const expectedNext =
        mirl::io::reference::readRecord(p, end, wanted, expectedFields, expectedScratch, expected);
    check(next == expectedNext, "the same next record start");
    check(record.fieldCount == expected.fieldCount, "the same field count");
    check(record.newlines == expected.newlines, "the same line breaks");
    check(record.blank == expected.blank, "the same blank line");
    check(sameError(record.error, expected.error), "the same error");
    check(record.unterminated == expected.unterminated, "the same unterminated quote");
    if (expected.error == nullptr) {
      for (std::size_t slot = 0; slot < Wanted::kSlots; ++slot) {
        if (slotOf[wanted.column[slot]] != static_cast<std::int8_t>(slot)) continue;
        if (wanted.column[slot] < expected.fieldCount)
          check(fields[slot] == expectedFields[slot], "the same wanted field");
      }
    }
    check(next > p, "every record moves on");
    p = next;
  }
  return 0;
}
