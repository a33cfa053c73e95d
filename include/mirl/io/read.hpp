#pragma once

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
};

/// What to read from an event export and how.
struct ReadOptions {
  std::string dateColumn = "creationDate";
  std::string levelColumn = "batteryLevel";
  std::optional<std::string> deviceColumn;  ///< none: the whole input is one device
  bool deviceColumnIfPresent = false;       ///< a header without `deviceColumn` means one device
  Epoch epoch = Epoch::kUnix;
  bool keepGoing = false;  ///< skip bad lines (counted, reported) instead of failing
  unsigned jobs = 1;       ///< threads; 0 is refused, the host picks
  ProgressSink* progress = nullptr;
};

/// Something a reader of the input should hear about that did not stop the read, at `line`
/// (1 for the header). `message` is the whole text: "file:line: what".
struct ReadWarning {
  std::uint64_t line = 0;
  std::string message;
};

/// What a read yields: the events grouped by device, the warnings (about the header), and the
/// bad lines skipped under `keepGoing`, in file order.
struct ReadResult {
  Fleet fleet;
  std::vector<ReadWarning> warnings;
  std::vector<ReadWarning> skipped;
};

/// Input that cannot be read as an event export: "file:line: what". Its name is "ReadFailure".
class MIRL_EXPORT ReadFailure : public Failure {
 public:
  explicit ReadFailure(std::string reason);
  static constexpr const char* kName = "ReadFailure";
};

/// Reads the event CSV at `path` ("-" for standard input); `displayName` names it in messages.
MIRL_EXPORT ReadResult readFile(const std::string& path, const std::string& displayName,
                                const ReadOptions& options);

/// Reads an event CSV held in memory.
MIRL_EXPORT ReadResult readBytes(std::string_view bytes, const std::string& displayName,
                                 const ReadOptions& options);

/// Parses a level cell: a number, or NaN for an empty cell, "nan" or "NA" (any case). Answers
/// nothing for anything else, infinities included.
MIRL_EXPORT std::optional<double> parseLevelText(std::string_view text);

/// Reads a date cell as seconds since 2001-01-01 00:00:00 UTC, or nothing when it is no date.
MIRL_EXPORT std::optional<double> parseDateText(std::string_view text, Epoch epoch);

}  // namespace mirl::io
