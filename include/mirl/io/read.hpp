#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/export.hpp"
#include "mirl/modelling/fleet.hpp"

namespace mirl {
class ProgressSink;
}

namespace mirl::io {

/// How a plain number in a date column is read.
enum class Epoch {
  kUnix,       ///< seconds since 1970-01-01 00:00:00 UTC
  kReference,  ///< seconds since 2001-01-01 00:00:00 UTC, the library's own reference instant
  kUnixMilliseconds,  ///< milliseconds since 1970-01-01 00:00:00 UTC
  kUnixMicroseconds,  ///< microseconds since 1970-01-01 00:00:00 UTC
};

/// What to read from an event export and how.
struct ReadOptions {
  std::string dateColumn = "creationDate";
  std::string levelColumn = "batteryLevel";
  std::optional<std::string> deviceColumn;  ///< none: the whole input is one device
  bool deviceColumnIfPresent = false;       ///< a header without `deviceColumn` means one device
  /// The CSV field delimiter: ',', ';' or '\t'. None: the header shows it (the one of the three
  /// it holds most often outside quotes; ',' when it holds none).
  std::optional<char> delimiter;
  Epoch epoch = Epoch::kUnix;
  /// The most bytes that gzip input may inflate to; more is refused as soon as the inflating
  /// passes it, so that a small file that inflates to more than the machine holds (a gzip bomb)
  /// fails cleanly. 0: half of `mirl::memoryLimit()`, room for the text and the columns parsed
  /// from it. Never more than `mirl::memoryLimit()`, whatever is asked.
  std::uint64_t maxInflatedBytes = 0;
  bool keepGoing = false;  ///< skip bad lines (counted, reported) instead of failing
  unsigned jobs = 1;       ///< threads; 0 is refused, the host picks
  ProgressSink* progress = nullptr;
  /// 0: the reader sizes the byte ranges it parses in parallel. Otherwise ranges of about this
  /// many bytes, for tests that read the same bytes in many chunkings: the result never
  /// depends on it, nor on `jobs`.
  std::size_t chunkBytes = 0;
};

/// Something a reader of the input should hear about that did not stop the read, at `line`
/// (1 for the header). `message` is the whole text: "file:line: what", or "file:first-last:
/// what" for a skipped record whose quoted field ran on over `lines` physical lines.
struct ReadWarning {
  std::uint64_t line = 0;
  std::string message;
  std::uint64_t lines = 1;  ///< the physical lines it covers, from `line` on
};

/// What a read yields: the events grouped by device, the warnings (about the header), and the
/// bad lines skipped under `keepGoing`, in file order.
struct ReadResult {
  Fleet fleet;
  std::vector<ReadWarning> warnings;
  std::vector<ReadWarning> skipped;
};

/// The physical lines the skipped records of a read cover, all told.
MIRL_EXPORT std::uint64_t skippedLines(const std::vector<ReadWarning>& skipped);
/// "N bad line(s) skipped", N counting physical lines.
MIRL_EXPORT std::string skippedText(const std::vector<ReadWarning>& skipped);

/// Input that cannot be read as an event export: "file:line: what". Its name is "ReadFailure".
class MIRL_EXPORT ReadFailure : public Failure {
 public:
  explicit ReadFailure(std::string reason);
  static constexpr const char* kName = "ReadFailure";
};

/// Reads the event export at `path` ("-" for standard input); `displayName` names it in
/// messages. The export is CSV or newline-delimited JSON, either of them gzip-compressed.
///
/// gzip is known by its magic bytes, whatever the name; every member of a concatenation is read,
/// and the text is read as below once inflated (at most `maxInflatedBytes` of it).
///
/// CSV: the input is split into byte ranges at record ends (a quoted field may hold line
/// breaks), the ranges are parsed on `jobs` threads, and the columns are joined in file order,
/// so the result never depends on the thread count or the ranges. Fields are split at
/// `delimiter` (or the one the header shows). RFC 4180 quoting, CRLF line ends and a UTF-8
/// byte-order mark are accepted; blank lines are skipped; a quote that does not start a field
/// is data. An unterminated quote makes its line bad up to the next line end.
///
/// Newline-delimited JSON (a name ending in ".ndjson" or ".jsonl", before any ".gz", or a first
/// byte that is no blank being '{'): one object per line, blank lines skipped, read in parallel
/// ranges and joined as CSV is. The columns are the object's keys: the date a string (any date
/// text a CSV cell may hold) or a number (counted from `epoch`); the level a number, null or
/// missing for a missing level; the device a string or a whole number. Under
/// `deviceColumnIfPresent` there are devices when any object holds the device key (a line
/// without it is then bad), one device when none does. A key read that an object holds twice
/// is a warning (the first value counts).
///
/// Raises `mirl::InvalidArgument`, before reading, for `jobs` 0, a delimiter other than the
/// three, or one column named for two roles. Raises `ReadFailure` when the input cannot be read;
/// gzip data is truncated, corrupt, or inflates past the limit; it is empty; a CSV header lacks
/// a named column (asking "is the delimiter ';'?" when the header is one column holding
/// another delimiter) or holds two delimiters equally often; no event follows the header; a
/// CSV line has another number of fields than the header or a malformed quote, a JSON line is
/// no JSON object or lacks the date or device key; a date is no date or lies outside the years
/// 0000 to 9999 UTC; a level is no number (the first such line in file order, unless
/// `keepGoing`, which skips them into `skipped`).
MIRL_EXPORT ReadResult readFile(const std::string& path, const std::string& displayName,
                                const ReadOptions& options);

/// Reads an event export held in memory, as `readFile` reads a file (`displayName` standing in
/// for its name).
MIRL_EXPORT ReadResult readBytes(std::string_view bytes, const std::string& displayName,
                                 const ReadOptions& options);

/// Parses a level cell: a number (one optional sign), or NaN for an empty cell, "nan" or "NA"
/// (any case). Answers nothing for anything else, infinities included.
MIRL_EXPORT std::optional<double> parseLevelText(std::string_view text);

/// Reads a date cell as seconds since 2001-01-01 00:00:00 UTC, or nothing when it is no date.
/// Accepted: the library's CSV date text ("2001-01-01 00:15:00 +0000", any offset, also
/// "+00:00"), ISO 8601 ("2026-03-01T12:00:00Z", with a fraction of a second and an offset, or
/// with a blank for the "T"), a date and time without an offset (read as UTC), and a plain
/// number (counted in `epoch`'s unit from its start), each naming an instant from 0000-01-01
/// 00:00:00 UTC to 9999-12-31 23:59:59 UTC.
///
/// **Example**: `parseDateText("2001-01-01 00:15:00 +0000", Epoch::kUnix)` is 900.
MIRL_EXPORT std::optional<double> parseDateText(std::string_view text, Epoch epoch);

}  // namespace mirl::io
