#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "date_text.hpp"

namespace mirl::tool {

class Progress;

/// What to read from an event CSV and how.
struct ReadOptions {
  std::string dateColumn = "creationDate";
  std::string levelColumn = "batteryLevel";
  std::optional<std::string> deviceColumn;  ///< none: the whole file is one device
  bool deviceColumnIfPresent = false;       ///< a header without `deviceColumn` means one device
  Epoch epoch = Epoch::kUnix;
  bool keepGoing = false;  ///< skip bad lines (counted, reported) instead of failing
  unsigned jobs = 1;
  Progress* progress = nullptr;
};

/// A line that was skipped under `keepGoing`, with its message ("file:line: what").
struct SkippedLine {
  std::uint64_t line;
  std::string message;
};

/// Every event of an input, grouped by device in order of first appearance; within a device the
/// events keep their file order. Dates are seconds since 2001-01-01 00:00:00 UTC; a missing
/// level is NaN.
struct Fleet {
  std::vector<std::string> devices;  ///< the device names ("" for a file without a device column)
  std::vector<std::size_t> offsets;  ///< device d's events are [offsets[d], offsets[d + 1])
  std::unique_ptr<double[]> dates;   ///< event dates, device by device
  std::unique_ptr<double[]> levels;  ///< event levels, device by device
  std::size_t eventCount = 0;
  bool hasDeviceColumn = false;
  std::vector<SkippedLine> skipped;   ///< bad lines skipped under `keepGoing`, in file order
  std::vector<std::string> warnings;  ///< about the header ("file:1: what"), for stderr

  std::size_t deviceCount() const noexcept { return devices.size(); }
  std::span<double> datesOf(std::size_t d) const noexcept {
    return {dates.get() + offsets[d], offsets[d + 1] - offsets[d]};
  }
  std::span<double> levelsOf(std::size_t d) const noexcept {
    return {levels.get() + offsets[d], offsets[d + 1] - offsets[d]};
  }
};

/// Reads the event CSV at `path` ("-" for standard input); `displayName` names it in messages.
///
/// The file is split into byte ranges at line ends (quote-aware, so a quoted field may hold line
/// breaks), the ranges are parsed on `jobs` threads into per-range columns, and the columns are
/// joined in file order, so the result never depends on the thread count. RFC 4180 quoting, CRLF
/// line ends and a UTF-8 byte-order mark are accepted; blank lines are skipped.
///
/// Failures (ToolError, status 1): the file cannot be read; it is empty; the header lacks a
/// named column; no event follows the header; a line has another number of fields than the
/// header, a date that is no date, a level that is no number (the first such line in file order,
/// unless `keepGoing`, which skips and counts them).
Fleet readEvents(const std::string& path, const std::string& displayName,
                 const ReadOptions& options);

/// Parses a level cell: a number, or NaN for an empty cell, "nan" or "NA" (any case). Answers
/// nothing for anything else, infinities included.
std::optional<double> parseLevelText(std::string_view text);

}  // namespace mirl::tool
