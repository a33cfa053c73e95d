// The records read from the vector scan, 64 bytes at a time, give the same result wherever a
// hazard falls in a block: a quoted line break, a separator or an escaped quote inside quotes,
// a CRLF line end, the bytes of a byte-order mark, a NUL, and the malformed quotes that the
// scalar tokenizer reads. A note column nobody reads moves the hazard over every offset of a
// block, on every instruction set this machine has.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <hwy/targets.h>

#include "io/internal/tokenizer.hpp"
#include "mirl/io.hpp"
#include "tests/support/csv_reference.hpp"

namespace {

using mirl::io::ReadOptions;

std::string outcome(const std::string& text, const ReadOptions& options) {
  std::string out;
  try {
    const mirl::io::ReadResult result = mirl::io::readBytes(text, "in.csv", options);
    const mirl::Fleet& fleet = result.fleet;
    for (std::size_t d = 0; d < fleet.deviceCount(); ++d) {
      out += "device '" + fleet.deviceName(d) + "':";
      for (const double date : fleet.datesOf(d)) out += " " + std::to_string(date);
      out += " |";
      for (const double level : fleet.levelsOf(d)) out += " " + std::to_string(level);
      out += "\n";
    }
    for (const auto& skipped : result.skipped)
      out += "skipped " + std::to_string(skipped.line) + " " + skipped.message + "\n";
  } catch (const mirl::io::ReadFailure& failure) {
    out += "failure " + failure.reason() + "\n";
  }
  return out;
}

struct Hazard {
  const char* name;
  std::string record;  // the record holding it, line end included
  std::string device;  // the device it names, empty when the record is bad
};

const std::vector<Hazard>& hazards() {
  using namespace std::string_literals;
  static const std::vector<Hazard> kHazards = {
      {"quoted line break", "\"dev\nice\",2026-03-01T00:00:01Z,41,n\n", "dev\nice"},
      {"quoted CRLF", "\"dev\r\nice\",2026-03-01T00:00:01Z,41,n\n", "dev\r\nice"},
      {"quoted separator", "\"dev,ice\",2026-03-01T00:00:01Z,41,n\n", "dev,ice"},
      {"escaped quote", "\"dev\"\"ice\",2026-03-01T00:00:01Z,41,n\n", "dev\"ice"},
      {"CRLF line end", "device,2026-03-01T00:00:01Z,41,n\r\n", "device"},
      {"CRLF after a quoted field", "device,2026-03-01T00:00:01Z,41,\"n\"\r\n", "device"},
      {"byte-order mark", "dev\xEF\xBB\xBFice,2026-03-01T00:00:01Z,41,n\n", "dev\xEF\xBB\xBFice"},
      {"NUL", "dev\0ice,2026-03-01T00:00:01Z,41,n\n"s, "dev\0ice"s},
      {"blank line", "\n", ""},
      {"quote inside a field", "dev\"ice,2026-03-01T00:00:01Z,41,n\n", "dev\"ice"},
      {"text after a closing quote", "\"dev\"ice,2026-03-01T00:00:01Z,41,n\n", ""},
      {"unterminated quote", "\"device,2026-03-01T00:00:01Z,41,n\n", ""},
  };
  return kHazards;
}

// The header, a record whose unread note is `pad` bytes long, the hazard, and a record after it
// that must read whatever the hazard did to the scan's quote state.
std::string fileWith(const Hazard& hazard, std::size_t pad) {
  return "device,creationDate,batteryLevel,note\n"
         "first,2026-03-01T00:00:00Z,40," +
         std::string(pad, 'x') + "\n" + hazard.record + "last,2026-03-01T00:00:02Z,42,n\n";
}

TEST(IoBlock, AHazardReadsTheSameAtEveryOffsetOfABlock) {
  ReadOptions options;
  options.deviceColumn = "device";
  options.keepGoing = true;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    for (const Hazard& hazard : hazards()) {
      SCOPED_TRACE(hazard.name);
      const std::string expected = outcome(fileWith(hazard, 0), options);
      // Read right at one offset, then the same at every other.
      EXPECT_NE(expected.find("device 'first'"), std::string::npos) << expected;
      EXPECT_NE(expected.find("device 'last'"), std::string::npos) << expected;
      if (!hazard.device.empty()) {
        EXPECT_NE(expected.find("device '" + hazard.device + "'"), std::string::npos) << expected;
      } else if (hazard.record != "\n") {
        EXPECT_NE(expected.find("skipped 3 "), std::string::npos) << expected;
      }
      for (std::size_t pad = 1; pad < 130; ++pad)
        ASSERT_EQ(outcome(fileWith(hazard, pad), options), expected) << "pad " << pad;
    }
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The scanner against the scalar tokenizer with windows of every small size, so that a window
// ends before, inside and after each hazard: the same records, fields and next starts.
TEST(IoBlock, TheScannerReadsAsTheScalarTokenizerWhereverAWindowEnds) {
  std::string text;
  for (const Hazard& hazard : hazards())
    text += hazard.record + "plain,2026-03-01T00:00:03Z,43,n\n";
  text += "no,line,end,at all";
  mirl::io::Wanted wanted;
  wanted.column = {1, 2, 0, 3};
  wanted.slots = 3;
  wanted.state = true;
  const std::array<std::int8_t, 4> slotOf{2, 0, 1, 3};
  const char* const end = text.data() + text.size();
  for (std::size_t window = 1; window <= 600; ++window) {
    for (const std::size_t cut : {text.size(), text.size() / 3, text.size() / 2 + 1}) {
      SCOPED_TRACE("window " + std::to_string(window) + ", windows ending first at " +
                   std::to_string(cut));
      mirl::io::RecordScanner scanner(text.data(), end, wanted, slotOf, window);
      scanner.scanUpTo(text.data() + cut);
      mirl::io::WantedFields fields{}, expectedFields{};
      mirl::io::WantedScratch scratch{}, expectedScratch{};
      mirl::io::Record record, expected;
      for (const char* p = text.data(); p < end;) {
        const char* const next = scanner.next(fields, scratch, record);
        const char* const expectedNext = mirl::io::reference::readRecord(
            p, end, wanted, expectedFields, expectedScratch, expected);
        ASSERT_EQ(next - text.data(), expectedNext - text.data()) << "at " << p - text.data();
        ASSERT_EQ(record.fieldCount, expected.fieldCount);
        ASSERT_EQ(record.newlines, expected.newlines);
        ASSERT_EQ(record.blank, expected.blank);
        ASSERT_EQ(record.error == nullptr, expected.error == nullptr);
        if (expected.error == nullptr && expected.fieldCount == 4) {
          ASSERT_EQ(fields, expectedFields);
        }
        p = next;
      }
    }
  }
}

}  // namespace
