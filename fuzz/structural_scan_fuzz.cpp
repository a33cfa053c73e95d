// The vector structural scan against the byte-at-a-time reference on arbitrary bytes: the same
// positions and the same quote state at the end, from either starting state, and the same
// again when the bytes are scanned in two pieces with the state carried from one to the other.
// A byte of the input picks the instruction set, among those the machine has, that scans.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <hwy/targets.h>

#include "fuzz_support.hpp"
#include "io/internal/structural_scan.hpp"

namespace {

using mirl::io::detail::scanCapacity;
using mirl::io::detail::ScanEnd;
using mirl::io::detail::scanStructure;
using mirl::io::detail::scanStructureScalar;
using mirl_fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mirl_fuzz::Bytes bytes(data, size);
  const auto separatorByte = static_cast<char>(bytes.byte());
  const char separator = separatorByte == '"' || separatorByte == '\n' ? ',' : separatorByte;
  const std::uint8_t flags = bytes.byte();
  const bool inside = (flags & 1) != 0;
  const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
  hwy::SetSupportedTargetsForTest(targets[(flags >> 1) % targets.size()]);
  const auto cutByte = bytes.take<std::uint16_t>();
  const std::string_view text = bytes.rest();

  std::vector<std::uint32_t> expected(scanCapacity(text.size()));
  std::vector<std::uint32_t> found(scanCapacity(text.size()));
  const ScanEnd reference = scanStructureScalar(text, separator, inside, expected);
  const ScanEnd scan = scanStructure(text, separator, inside, found);
  check(scan.count == reference.count, "the scans find as many positions");
  check(scan.insideQuotes == reference.insideQuotes, "the scans end in the same quote state");
  for (std::size_t i = 0; i < reference.count; ++i)
    check(found[i] == expected[i], "the scans find the same positions");

  const std::size_t cut = text.empty() ? 0 : cutByte % (text.size() + 1);
  std::vector<std::uint32_t> head(scanCapacity(cut));
  std::vector<std::uint32_t> tail(scanCapacity(text.size() - cut));
  const ScanEnd first = scanStructure(text.substr(0, cut), separator, inside, head);
  const ScanEnd second = scanStructure(text.substr(cut), separator, first.insideQuotes, tail);
  check(first.count + second.count == reference.count, "pieces find as many positions");
  check(second.insideQuotes == reference.insideQuotes, "pieces end in the same quote state");
  for (std::size_t i = 0; i < first.count; ++i)
    check(head[i] == expected[i], "the first piece finds the same positions");
  for (std::size_t i = 0; i < second.count; ++i)
    check(tail[i] + cut == expected[first.count + i], "the second piece finds the same positions");
  return 0;
}
