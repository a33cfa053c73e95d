#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/core/plug_state.hpp"
#include "mirl/core/options.hpp"
#include "mirl/export.hpp"
#include "mirl/core/fleet.hpp"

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

/// The word of each epoch, as every host (the tool's --epoch, Python's `epoch=`) spells it.
struct EpochWord {
  std::string_view word;
  Epoch epoch;
};
inline constexpr EpochWord kEpochWords[] = {
    {"unix", Epoch::kUnix},
    {"reference", Epoch::kReference},
    {"unix-ms", Epoch::kUnixMilliseconds},
    {"unix-us", Epoch::kUnixMicroseconds},
};

/// The epoch a word of `kEpochWords` names; none for any other text.
constexpr std::optional<Epoch> epochOfWord(std::string_view word) noexcept {
  for (const EpochWord& entry : kEpochWords) {
    if (entry.word == word) return entry.epoch;
  }
  return std::nullopt;
}

/// A plain number's instant in seconds since 2001-01-01 00:00:00 UTC, the number counting
/// `epoch`'s unit from `epoch`'s start (the reader's reading of a number in a date column). Not
/// range-checked.
///
/// **Example**: `epochSeconds(978307200000.0, Epoch::kUnixMilliseconds)` is 0.
MIRL_EXPORT double epochSeconds(double value, Epoch epoch) noexcept;

/// The epoch a word names. Raises `mirl::OptionFailure` (for `OptionId::kEpoch`) naming the
/// option as `host` does for any other word ("epoch must be 'unix', 'reference', 'unix-ms' or
/// 'unix-us', not 'mars'").
MIRL_EXPORT Epoch epochOfOption(std::string_view word, OptionHost host = OptionHost::kLibrary);

/// What kind of source is read.
enum class SourceFormat {
  kEvents,  ///< an event export: CSV or newline-delimited JSON, either gzip-compressed
  /// The HTML report of Windows' `powercfg /batteryreport`: its "Recent usage" table (a row per
  /// change of power state; the date on a day's first row only; the offset of the report's
  /// header) read as one device, named by the report's computer name, with the power source of
  /// each row as its plug state, and the report's design and full-charge capacities.
  kWindowsBatteryReport,
  /// The text of Android's `adb shell dumpsys batterystats`: its "Battery History" section (a
  /// line per recorded change, `+3h23m28s051ms (2) 042 status=charging plug=ac +plugged`, up to
  /// the first blank line) read as one device, an event wherever the level or the plug state
  /// changes (the state from `status=`, `plug=` and `+plugged`/`-plugged`, carried over the
  /// lines that leave it unsaid), dated from the `RESET:TIME:` and `TIME:` clock lines (the
  /// device's local clock, read at `utcOffset`), a `START` (after a reboot) waiting for the
  /// clock line after it. The last line closes the record with the level it holds.
  kAndroidBatterystats,
};

/// A state code of a numeric state column and the plug state it stands for.
using StateCode = std::pair<std::int64_t, PlugState>;

/// The words a level cell may hold for a missing level unless told otherwise (any case).
MIRL_EXPORT std::vector<std::string> defaultNaValues();

/// What to read from an event export and how.
struct ReadOptions {
  SourceFormat format = SourceFormat::kEvents;
  std::string dateColumn{optionSpec(OptionId::kDateColumn).text};
  std::string levelColumn{optionSpec(OptionId::kLevelColumn).text};
  std::optional<std::string> deviceColumn;  ///< none: the whole input is one device
  bool deviceColumnIfPresent = false;       ///< a header without `deviceColumn` means one device
  /// The CSV field delimiter: ',', ';' or '\t'. None: the header shows it (the one of the three
  /// it holds most often outside quotes; ',' when it holds none).
  std::optional<char> delimiter;
  /// False: the input has no header line; `columns` names its fields by position ("-" for a
  /// field not read) and every record holds as many fields. The role columns are found among
  /// those names; where `dateColumn`, `levelColumn` or `stateColumn` is not among them, a
  /// field named "date", "level" or "state" takes that role.
  bool header = true;
  std::vector<std::string> columns;
  /// Level cells that stand for a missing level (compared ignoring case): read as missing,
  /// counted, and named in one warning (empty cells, "nan" and "NA" silently). None:
  /// `defaultNaValues()`.
  std::optional<std::vector<std::string>> naValues;
  /// A plug-state column, read where the header has it. None: no plug state is read.
  std::optional<std::string> stateColumn;
  bool stateColumnIfPresent = false;  ///< a header without `stateColumn` means no plug state
  /// Numbers in the state column: what each code stands for; a code not listed is unknown.
  std::vector<StateCode> stateMap;
  Epoch epoch = epochOfWord(optionSpec(OptionId::kEpoch).text).value_or(Epoch::kUnix);
  /// The UTC offset of a source whose clock is local and which does not say its offset (read
  /// for `SourceFormat::kAndroidBatterystats` only; refused with another format). None: UTC,
  /// with a warning that the source gives no offset.
  std::optional<std::chrono::minutes> utcOffset;
  /// The most bytes that the text of an input held in memory may take: gzip input's
  /// compressed bytes and the text they inflate to together (all the text inflated, for CSV
  /// and JSON lines, parsed as they inflate; for the other formats, inflated whole, at their
  /// peak: while the text's buffer grows, the old one and the new), and input that is no
  /// regular file (standard input, a FIFO, a device such as /dev/zero), which is read whole.
  /// More is refused as soon as the inflating or the reading passes it, so that a small file
  /// that inflates to more than the machine holds (a gzip bomb) or a stream that never ends
  /// fails cleanly. Regular files are mapped, not held, and are not limited. 0: half of
  /// `mirl::memoryLimit()`, room for the text and the columns parsed from it. Never more than
  /// `mirl::memoryLimit()`, whatever is asked.
  std::uint64_t maxInflatedBytes = 0;
  bool keepGoing = optionDefault(OptionId::kKeepGoing) != 0.0;  ///< skip bad lines (counted, reported) instead of failing
  unsigned jobs = 1;       ///< threads; 0 is refused, the host picks
  ProgressSink* progress = nullptr;
  /// 0: the reader sizes the byte ranges it parses in parallel. Otherwise ranges of about this
  /// many bytes, for tests that read the same bytes in many chunkings: the result never
  /// depends on it, nor on `jobs`. gzip CSV and JSON lines are then inflated in pieces of
  /// three times this size too.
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

/// Reads a plug-state word, ignoring case, with '-', '_' and ' ' alike: "charging" and
/// "pending-charge" are charging; "discharging", "pending-discharge", "battery", "unplugged",
/// "false", "off" and "empty" (UPower's) are on battery; "full", "fully-charged" and "not charging" are full; "ac",
/// "plugged", "true" and "on" (on a charger, whether the level still rises not said) are read
/// as charging; an empty cell and "unknown" are unknown. Answers nothing for any other word.
MIRL_EXPORT std::optional<PlugState> parsePlugState(std::string_view text);

/// Parses a state map "2=charging,3=discharging,5=full": whole numbers, each to a word that
/// `parsePlugState` reads. Raises `mirl::InvalidArgument` naming the entry that does not parse.
MIRL_EXPORT std::vector<StateCode> parseStateMap(std::string_view text);

/// Reads a UTC offset: "+08:00", "+0800", "+08", "-05:30", "Z" or "UTC", at most 18 hours.
/// Answers nothing for anything else.
MIRL_EXPORT std::optional<std::chrono::minutes> parseUtcOffset(std::string_view text);

/// A named set of options for a source as it comes: "upower" (UPower's `history-charge-*.dat`
/// and `history-rate-*.dat`: tab, no header, Unix time, value, state), "home-assistant" (its
/// history CSV `entity_id,state,last_changed`, the state holding the level or a missing-value
/// word, a device per entity) and "windows-battery-report" (the HTML of `powercfg
/// /batteryreport`) and "android-batterystats" (the text of `dumpsys batterystats`). Applied over `base`; raises `mirl::InvalidArgument` for another name.
MIRL_EXPORT ReadOptions presetOptions(std::string_view name, ReadOptions base = {});
/// The preset names with a line saying what each reads, for help texts.
MIRL_EXPORT std::vector<std::pair<std::string, std::string>> presetNames();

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
/// and the text is read as below (at most `maxInflatedBytes` of it). gzip CSV is parsed as it
/// inflates, a piece of some MiB at a time, one thread inflating the next piece while the
/// others parse the last, so that its text is never held whole; gzip JSON lines are inflated
/// whole first.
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
/// A regular file that shrinks or is written while it is read is refused as a `ReadFailure`
/// "file: changed while being read", never a signal (a page past a shrunken file's end would
/// otherwise raise SIGBUS; the reader handles SIGBUS for its own mappings, passing any other
/// on to the handler installed before).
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

/// Reads several sources as one fleet, the files in parallel on `options.jobs` threads: a
/// device's events from every file in file order, devices in order of first appearance. The
/// device of a file without a device column is named by the file's name without its
/// directory and extensions ("dir/phone.csv.gz" is "phone"). Warnings and skipped lines of
/// every file, in file order. One path reads as `readFile` reads it.
MIRL_EXPORT ReadResult readFiles(const std::vector<std::string>& paths,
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
/// with a blank for the "T"), each also to the minute ("2025-08-31 11:41", "2025-08-31T11:41
/// +02:00"), a date and time without an offset (read as UTC), and a plain
/// number (counted in `epoch`'s unit from its start), each naming an instant from 0000-01-01
/// 00:00:00 UTC to 9999-12-31 23:59:59 UTC.
///
/// **Example**: `parseDateText("2001-01-01 00:15:00 +0000", Epoch::kUnix)` is 900.
MIRL_EXPORT std::optional<double> parseDateText(std::string_view text, Epoch epoch);

}  // namespace mirl::io
