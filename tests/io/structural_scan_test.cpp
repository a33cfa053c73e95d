#include "io/internal/structural_scan.hpp"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using mirl::io::detail::scanCapacity;
using mirl::io::detail::scanStructure;
using mirl::io::detail::scanStructureScalar;

struct Scan {
  std::vector<std::uint32_t> positions;
  bool insideQuotes = false;
  bool operator==(const Scan&) const = default;
};

template <class Scanner>
Scan scanWith(Scanner scanner, std::string_view bytes, char separator, bool insideQuotes) {
  std::vector<std::uint32_t> positions(scanCapacity(bytes.size()));
  const auto end = scanner(bytes, separator, insideQuotes, positions);
  positions.resize(end.count);
  return {positions, end.insideQuotes};
}

Scan vectorScan(std::string_view bytes, char separator = ',', bool insideQuotes = false) {
  return scanWith(scanStructure, bytes, separator, insideQuotes);
}

Scan scalarScan(std::string_view bytes, char separator = ',', bool insideQuotes = false) {
  return scanWith(scanStructureScalar, bytes, separator, insideQuotes);
}

// Runs `body` once on each instruction set this machine has and the build compiled.
template <class Body>
void onEveryTarget(Body body) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    body();
  }
  hwy::SetSupportedTargetsForTest(0);
}

// A fleet export's lines, long enough to span several 64-byte blocks.
std::string exportLines(std::size_t lines) {
  std::string text = "creationDate,batteryLevel,device\r\n";
  for (std::size_t i = 0; i < lines; ++i)
    text += "2026-03-01T00:0" + std::to_string(i % 10) + ":21Z," + std::to_string(i % 101) +
            ",dev" + std::to_string(i % 7) + "\n";
  return text;
}

TEST(MIRLStructuralScanTest, FindsSeparatorsAndLineFeedsOutsideQuotes) {
  const struct {
    std::string_view bytes;
    char separator;
    bool startsInside;
    std::vector<std::uint32_t> positions;
    bool endsInside;
  } cases[] = {
      {"", ',', false, {}, false},
      {"", ',', true, {}, true},
      {"a,b\n", ',', false, {1, 3}, false},
      {"a,\"b,c\"\nd", ',', false, {1, 7}, false},
      {"\"a\nb\",c\r\n", ',', false, {5, 8}, false},            // a quoted line break
      {"\"say \"\"hi\"\"\",x\n", ',', false, {12, 14}, false},  // "" pairs keep the state
      {"a,\"open\n,", ',', false, {1}, true},                   // ends inside quotes
      {"still\n\",x\n", ',', true, {7, 9}, false},              // starts inside quotes
      {"a;b,c\n", ';', false, {1, 5}, false},
      {"a\tb\n", '\t', false, {1, 3}, false},
      {std::string_view("a\0b\n", 4), '\0', false, {1, 3}, false},
      {"a\rb\r\n", ',', false, {4}, false},  // a lone CR is no line end
  };
  onEveryTarget([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.bytes));
      const Scan expected{c.positions, c.endsInside};
      EXPECT_EQ(scalarScan(c.bytes, c.separator, c.startsInside), expected);
      EXPECT_EQ(vectorScan(c.bytes, c.separator, c.startsInside), expected);
    }
  });
}

// Each awkward piece placed at every offset across the first two 64-byte blocks of an export,
// from outside and from inside quotes: the vector scan answers what the reference answers.
TEST(MIRLStructuralScanTest, AwkwardBytesAtEveryOffsetOfABlockScanAsTheReferenceScans) {
  const std::string base = exportLines(8);
  ASSERT_GT(base.size(), 200U);
  const std::string_view pieces[] = {
      "\"quoted\nline\"",         // a quoted line break
      ",",                        // a separator
      "\r\n",                     // CRLF
      "\xEF\xBB\xBF",             // a byte order mark
      std::string_view("\0", 1),  // a NUL
      "\"a,b\"",                  // a quoted separator
      "\"\"",                     // an escaped quote
      "\"",                       // a lone quote, which turns the rest of the range over
  };
  onEveryTarget([&] {
    for (const std::string_view piece : pieces) {
      for (std::size_t offset = 0; offset <= 130; ++offset) {
        std::string text = base;
        text.insert(offset, piece);
        for (const bool inside : {false, true}) {
          SCOPED_TRACE(testing::Message() << "piece " << testing::PrintToString(std::string(piece))
                                          << " at " << offset << (inside ? " inside" : ""));
          const Scan reference = scalarScan(text, ',', inside);
          ASSERT_EQ(vectorScan(text, ',', inside), reference);
          // Scanning the bytes before and after the piece separately, the state carried over,
          // is the same as scanning them at once.
          const std::string_view all(text);
          const Scan head = vectorScan(all.substr(0, offset), ',', inside);
          const Scan rest = vectorScan(all.substr(offset), ',', head.insideQuotes);
          std::vector<std::uint32_t> joined = head.positions;
          for (const std::uint32_t p : rest.positions)
            joined.push_back(p + static_cast<std::uint32_t>(offset));
          ASSERT_EQ((Scan{joined, rest.insideQuotes}), reference);
        }
      }
    }
  });
}

TEST(MIRLStructuralScanTest, AQuotedLineBreakOnABlockBoundaryIsNoLineEnd) {
  onEveryTarget([] {
    for (std::size_t at = 56; at <= 72; ++at) {
      std::string text(at, 'x');
      text += "\"a\nb\",c\n";
      const Scan scan = vectorScan(text);
      const std::vector<std::uint32_t> expected{static_cast<std::uint32_t>(at + 5),
                                                static_cast<std::uint32_t>(at + 7)};
      EXPECT_EQ(scan.positions, expected) << "quote at " << at;
      EXPECT_FALSE(scan.insideQuotes);
    }
  });
}

TEST(MIRLStructuralScanTest, RandomBytesOfEveryLengthScanAsTheReferenceScans) {
  std::mt19937 random(1234);
  const char alphabet[] = {'a',  '0',  ',',  ',',  ';',    '"',    '"', '\n',
                           '\n', '\r', '\0', '\t', '\xEF', '\xFF', ' '};
  const char separators[] = {',', ';', '\t', '\0', '\xFF'};
  onEveryTarget([&] {
    for (int round = 0; round < 3000; ++round) {
      const std::size_t length = random() % 400;
      std::string text(length, ' ');
      // Dense structure in some rounds, sparse in others, to reach blocks with more than eight
      // and more than sixteen positions.
      const std::size_t plain = random() % 4 == 0 ? 0 : 1 + random() % 12;
      for (char& c : text)
        c = random() % (plain + 1) == 0 ? alphabet[random() % sizeof alphabet] : 'x';
      const char separator = separators[random() % sizeof separators];
      const bool inside = random() % 2 == 0;
      SCOPED_TRACE(testing::Message() << "round " << round);
      ASSERT_EQ(vectorScan(text, separator, inside), scalarScan(text, separator, inside));
    }
  });
}

TEST(MIRLStructuralScanTest, EveryByteStructuralFillsTheWholeCapacity) {
  onEveryTarget([] {
    for (const std::size_t length : {1U, 63U, 64U, 65U, 200U}) {
      const std::string text(length, ',');
      const Scan scan = vectorScan(text);
      ASSERT_EQ(scan.positions.size(), length);
      EXPECT_EQ(scan, scalarScan(text));
    }
  });
}

TEST(MIRLStructuralScanTest, RefusesAQuoteOrLineFeedSeparatorAndTooFewEntries) {
  std::vector<std::uint32_t> positions(64);
  for (auto* scan : {&scanStructure, &scanStructureScalar}) {
    EXPECT_THROW(scan("a,b", '"', false, positions), std::invalid_argument);
    EXPECT_THROW(scan("a,b", '\n', false, positions), std::invalid_argument);
    const std::string longer(65, 'a');
    EXPECT_THROW(scan(longer, ',', false, positions), std::invalid_argument);
    EXPECT_NO_THROW(scan(std::string(64, 'a'), ',', false, positions));
  }
}

}  // namespace
