// The fixed-position date reader against the general date parser on arbitrary text: every date
// it reads, the general parser reads to the same bits; every instant it refuses as out of range,
// the general parser reads outside the four-digit years. The input's lines, fed in order to the
// day-remembering reader, read as the stateless path reads each alone.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mirl/io/read.hpp"
#include "fuzz_support.hpp"
#include "io/internal/iso_date.hpp"

namespace {

using mirl::io::detail::FastDate;
using mirl::io::detail::FastDateKind;
using mirl::io::detail::kEarliestInstant;
using mirl::io::detail::kLatestInstant;
using mirl_fuzz::check;

// Whether two readings are the same double to the last bit.
bool sameBits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void checkAgainstTheGeneralParser(std::string_view text) {
  const auto fast = mirl::io::detail::readIsoDate(text);
  if (fast.kind == FastDateKind::kNotMine) return;
  const auto general = mirl::io::parseDateText(text, mirl::io::Epoch::kUnix);
  if (fast.kind == FastDateKind::kOutOfRange) {
    // The general parser refuses such an instant too.
    check(!general || !(*general >= kEarliestInstant && *general <= kLatestInstant),
          "an instant refused as out of range lies outside the four-digit years");
    return;
  }
  check(general.has_value(), "the general parser reads what the fast path reads");
  check(sameBits(*general, fast.seconds),
        "the fast path reads the same seconds as the general parser");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkAgainstTheGeneralParser(text);
  mirl::io::detail::IsoDateReader reader;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    checkAgainstTheGeneralParser(line);
    const FastDate alone = mirl::io::detail::readIsoDate(line);
    const FastDate remembered = reader.read(line);
    check(alone.kind == remembered.kind && sameBits(alone.seconds, remembered.seconds),
          "the day-remembering reader reads as the stateless path reads");
  }
  return 0;
}
