// The fixed-position date reader against the general date parser on arbitrary text: every date
// it reads, the general parser reads to the same bits; every instant it refuses as out of range,
// the general parser reads outside the four-digit years.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "date_text.hpp"
#include "fuzz_support.hpp"
#include "io/iso_date.hpp"

namespace {

using mirl::io::detail::FastDateKind;
using mirl::io::detail::kEarliestInstant;
using mirl::io::detail::kLatestInstant;
using mirl_fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fast = mirl::io::detail::readIsoDate(text);
  if (fast.kind == FastDateKind::kNotMine) return 0;
  const auto general = mirl::tool::parseDateText(text, mirl::tool::Epoch::kUnix);
  check(general.has_value(), "the general parser reads what the fast path reads");
  const bool inRange = *general >= kEarliestInstant && *general <= kLatestInstant;
  if (fast.kind == FastDateKind::kOutOfRange) {
    check(!inRange, "an instant refused as out of range lies outside the four-digit years");
    return 0;
  }
  check(std::memcmp(&*general, &fast.seconds, sizeof(double)) == 0,
        "the fast path reads the same seconds as the general parser");
  return 0;
}
