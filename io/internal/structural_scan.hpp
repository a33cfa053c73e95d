#pragma once

// The structural scan of CSV bytes: where the separators and line ends outside quoted fields
// lie, found 64 bytes at a time with vector instructions, and whether the bytes end inside a
// quoted field.
//
// The quote state is the parity of the '"' bytes seen so far: a "" pair inside a quoted field
// keeps it, so for well-formed CSV the parity tells exactly which bytes lie inside quotes. A
// quote in the middle of an unquoted field (`ab"c`), which the record tokenizer reads as a
// plain byte, flips the parity all the same; the tokenizer (io/tokenizer.hpp) that reads its
// fields from the positions scans again from the first byte after such a quote whose state it
// knows.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "mirl/export.hpp"

namespace mirl::io::detail {

/// Where a scan of a byte range ends.
struct ScanEnd {
  std::size_t count = 0;      ///< positions written
  bool insideQuotes = false;  ///< whether the range ends inside a quoted field
};

/// The largest range one scan takes, since positions are 32-bit offsets; a longer input is
/// scanned in pieces, each started in the quote state the previous one ended in.
inline constexpr std::size_t kLargestScanRange = std::numeric_limits<std::uint32_t>::max();

/// The entries `positions` must hold for a scan of `size` bytes: the vector scan writes a few
/// entries past the last position it answers, never past a whole 64-byte block's worth.
constexpr std::size_t scanCapacity(std::size_t size) noexcept { return (size + 63) / 64 * 64; }

/// Writes into `positions`, in increasing order, the offset from the start of `bytes` of each
/// `separator` and line feed ('\n') that lies outside quotes, the range starting inside a quoted
/// field when `insideQuotes` is set; answers how many it wrote and the quote state after the
/// last byte. A carriage return is never a position: a CRLF line end is found at its line feed.
/// Dispatches at run time to the widest instruction set the processor offers.
///
/// Throws std::invalid_argument when `separator` is '"' or '\n', when `bytes` is longer than
/// kLargestScanRange, or when `positions` holds fewer than scanCapacity(bytes.size()) entries.
///
/// **Example**: `"a,\"b,c\"\nd"` from outside quotes gives the positions 1 and 7, ending outside.
MIRL_EXPORT ScanEnd scanStructure(std::string_view bytes, char separator, bool insideQuotes,
                                  std::span<std::uint32_t> positions);

/// scanStructure one byte at a time: the reference the vector scan is held to, with the same
/// contract and the same failures.
MIRL_EXPORT ScanEnd scanStructureScalar(std::string_view bytes, char separator, bool insideQuotes,
                                        std::span<std::uint32_t> positions);

/// scanStructure that also writes, in order among the others, the offset of every quote byte,
/// inside quoted fields or not: a tokenizer reading its fields from the positions learns so which
/// records hold a quote, and the parity of their quotes, without looking at the bytes again.
/// The same contract and failures as scanStructure.
MIRL_EXPORT ScanEnd scanStructureWithQuotes(std::string_view bytes, char separator,
                                            bool insideQuotes, std::span<std::uint32_t> positions);

/// scanStructureWithQuotes one byte at a time, its reference.
MIRL_EXPORT ScanEnd scanStructureWithQuotesScalar(std::string_view bytes, char separator,
                                                  bool insideQuotes,
                                                  std::span<std::uint32_t> positions);

}  // namespace mirl::io::detail
