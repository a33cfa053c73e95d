// Compiled once per instruction set by Highway's foreach_target; HWY_DYNAMIC_DISPATCH picks one
// at run time. Each 64-byte block becomes three bit masks (quotes, separators, line feeds); the
// quote state of every byte is the prefix XOR of the quote mask, by a carry-less multiply with
// all ones where the processor has one.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "io/structural_scan.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// foreach_target must come first
#include <hwy/highway.h>

#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "io/internal/structural_scan.hpp"

HWY_BEFORE_NAMESPACE();
namespace mirl::io::detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Bit i of the answer is the parity of bits 0 … i of `bits`.
HWY_INLINE std::uint64_t prefixXor(std::uint64_t bits) {
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SSSE3
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
#else
  const hn::FixedTag<std::uint64_t, 2> d;
  return hn::GetLane(hn::CLMulLower(hn::Set(d, bits), hn::Set(d, ~std::uint64_t{0})));
#endif
}

// The lanes of `mask` as the low bits of a word; a vector has at most 64 lanes here.
template <class D>
HWY_INLINE std::uint64_t maskBits(D d, hn::Mask<D> mask) {
  std::uint8_t bytes[8] = {};
  hn::StoreMaskBits(d, mask, bytes);
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

struct BlockMasks {
  std::uint64_t quotes = 0;
  std::uint64_t structural = 0;  // separators and line feeds, inside quotes or not
};

template <class D>
HWY_INLINE BlockMasks blockMasks(D d, const std::uint8_t* block, hn::Vec<D> quote,
                                 hn::Vec<D> separator, hn::Vec<D> lineFeed) {
  BlockMasks masks;
  const std::size_t lanes = hn::Lanes(d);
  for (std::size_t i = 0; i < 64; i += lanes) {
    const auto bytes = hn::LoadU(d, block + i);
    masks.quotes |= maskBits(d, hn::Eq(bytes, quote)) << i;
    masks.structural |= maskBits(d, hn::Or(hn::Eq(bytes, separator), hn::Eq(bytes, lineFeed))) << i;
  }
  return masks;
}

// Writes the offsets of the set bits of `bits`, plus `base`, from out[n] on, and answers the new
// count. Eight or sixteen entries are written whatever the count, so that the common block of
// a few fields takes no branch that depends on how many it has; the entries past the count are
// overwritten by the next block or left unread.
HWY_INLINE std::size_t writePositions(std::uint64_t bits, std::uint32_t base,
                                      std::uint32_t* HWY_RESTRICT out, std::size_t n) {
  const auto count = static_cast<std::size_t>(std::popcount(bits));
  std::uint32_t* const at = out + n;
  for (std::size_t i = 0; i < 8; ++i) {
    at[i] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
    bits &= bits - 1;
  }
  if (count > 8) {
    for (std::size_t i = 8; i < 16; ++i) {
      at[i] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
      bits &= bits - 1;
    }
  }
  for (std::size_t i = 16; bits != 0; ++i) {
    at[i] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
    bits &= bits - 1;
  }
  return n + count;
}

// `inside` is all ones when the range starts inside quotes, zero otherwise, and is left so for
// the range's end.
// `quoteBits` is all ones when every quote byte is a position too, zero otherwise.
std::size_t ScanRange(const char* HWY_RESTRICT data, std::size_t size, char separator,
                      std::uint64_t quoteBits, std::uint64_t* HWY_RESTRICT inside,
                      std::uint32_t* HWY_RESTRICT out) {
  const hn::CappedTag<std::uint8_t, 64> d;
  const auto quote = hn::Set(d, static_cast<std::uint8_t>('"'));
  const auto separatorByte = hn::Set(d, static_cast<std::uint8_t>(separator));
  const auto lineFeed = hn::Set(d, static_cast<std::uint8_t>('\n'));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  std::uint64_t carry = *inside;
  std::size_t n = 0;
  std::size_t at = 0;
  for (; size - at >= 64; at += 64) {
    const BlockMasks masks = blockMasks(d, bytes + at, quote, separatorByte, lineFeed);
    const std::uint64_t quoted = prefixXor(masks.quotes) ^ carry;
    n = writePositions((masks.structural & ~quoted) | (masks.quotes & quoteBits),
                       static_cast<std::uint32_t>(at), out, n);
    carry = std::uint64_t{0} - (quoted >> 63);
  }
  if (at < size) {
    // The last partial block from a copy, so that no load reads past the range; the bits of the
    // padding are cleared, which also leaves the top bit of `quoted` as the last byte's state.
    alignas(64) std::uint8_t tail[64] = {};
    std::memcpy(tail, bytes + at, size - at);
    const std::uint64_t valid = (std::uint64_t{1} << (size - at)) - 1;
    const BlockMasks masks = blockMasks(d, tail, quote, separatorByte, lineFeed);
    const std::uint64_t quoted = prefixXor(masks.quotes & valid) ^ carry;
    n = writePositions(((masks.structural & ~quoted) | (masks.quotes & quoteBits)) & valid,
                       static_cast<std::uint32_t>(at), out, n);
    carry = std::uint64_t{0} - (quoted >> 63);
  }
  *inside = carry;
  return n;
}

}  // namespace HWY_NAMESPACE
}  // namespace mirl::io::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace mirl::io::detail {
namespace {

void checkScanArguments(std::string_view bytes, char separator,
                        std::span<std::uint32_t> positions) {
  if (separator == '"' || separator == '\n')
    throw std::invalid_argument("structural scan: the separator cannot be a quote or a line feed");
  if (bytes.size() > kLargestScanRange)
    throw std::invalid_argument("structural scan: a range of " + std::to_string(bytes.size()) +
                                " bytes is longer than one scan takes");
  if (positions.size() < scanCapacity(bytes.size()))
    throw std::invalid_argument("structural scan: " + std::to_string(positions.size()) +
                                " entries for positions where " +
                                std::to_string(scanCapacity(bytes.size())) + " are needed");
}

}  // namespace

HWY_EXPORT(ScanRange);

namespace {

ScanEnd scanWith(std::string_view bytes, char separator, bool insideQuotes,
                 std::span<std::uint32_t> positions, bool withQuotes) {
  checkScanArguments(bytes, separator, positions);
  std::uint64_t inside = insideQuotes ? ~std::uint64_t{0} : 0;
  const std::uint64_t quoteBits = withQuotes ? ~std::uint64_t{0} : 0;
  const std::size_t count = HWY_DYNAMIC_DISPATCH(ScanRange)(bytes.data(), bytes.size(), separator,
                                                            quoteBits, &inside, positions.data());
  return {count, inside != 0};
}

ScanEnd scanScalarWith(std::string_view bytes, char separator, bool insideQuotes,
                       std::span<std::uint32_t> positions, bool withQuotes) {
  checkScanArguments(bytes, separator, positions);
  bool inside = insideQuotes;
  std::size_t count = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '"') {
      inside = !inside;
      if (withQuotes) positions[count++] = static_cast<std::uint32_t>(i);
    } else if (!inside && (c == separator || c == '\n')) {
      positions[count++] = static_cast<std::uint32_t>(i);
    }
  }
  return {count, inside};
}

}  // namespace

ScanEnd scanStructure(std::string_view bytes, char separator, bool insideQuotes,
                      std::span<std::uint32_t> positions) {
  return scanWith(bytes, separator, insideQuotes, positions, false);
}

ScanEnd scanStructureScalar(std::string_view bytes, char separator, bool insideQuotes,
                            std::span<std::uint32_t> positions) {
  return scanScalarWith(bytes, separator, insideQuotes, positions, false);
}

ScanEnd scanStructureWithQuotes(std::string_view bytes, char separator, bool insideQuotes,
                                std::span<std::uint32_t> positions) {
  return scanWith(bytes, separator, insideQuotes, positions, true);
}

ScanEnd scanStructureWithQuotesScalar(std::string_view bytes, char separator, bool insideQuotes,
                                      std::span<std::uint32_t> positions) {
  return scanScalarWith(bytes, separator, insideQuotes, positions, true);
}

}  // namespace mirl::io::detail
#endif  // HWY_ONCE
