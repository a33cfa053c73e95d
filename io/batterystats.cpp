/*
 * Reads the "Battery History" section of `dumpsys batterystats` text into a fleet of one device.
 * Each history line carries a time since the reset and either a clock, a marker or a level with
 * the changes since the line before, so plug and status are carried from line to line. A first
 * pass collects clock anchors and the readings where level or state changes, and a second dates
 * each reading from its anchor, since a clock may come after the readings it dates. Bad lines
 * throw `ReadFailure`, or are listed in `skipped` when `keepGoing` is set.
 */
#include "io/internal/batterystats.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "io/internal/message.hpp"

namespace mirl::io {
namespace {

// Takes ASCII digits only, whatever the locale, and is safe for negative `char` values, unlike
// `std::isdigit`.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "+1d02h03m04s005ms" (every part optional, in that order) or "0", as seconds.
std::optional<double> elapsedSeconds(std::string_view text) {
  if (text == "0") return 0.0;
  if (text.size() < 2 || text[0] != '+') return std::nullopt;
  // The first matching name wins, so "ms" must stand before "m": otherwise "005ms" would be read
  // as 5 minutes and a stray "s".
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"d", 86400.0}, {"h", 3600.0}, {"ms", 0.001}, {"m", 60.0}, {"s", 1.0}};
  // The units in the order they stand; "ms" is tried before "m" where both could start.
  static constexpr std::string_view kOrder[] = {"d", "h", "m", "s", "ms"};
  double seconds = 0.0;
  std::size_t at = 1, next = 0;
  while (at < text.size()) {
    std::int64_t amount = 0;
    std::size_t digits = 0;
    // At most 12 digits are taken, which keeps `amount` far from overflow; a thirteenth makes the
    // whole text invalid.
    for (; at < text.size() && isDigit(text[at]) && digits < 12; ++at, ++digits)
      amount = amount * 10 + (text[at] - '0');
    if (digits == 0 || (at < text.size() && isDigit(text[at]))) return std::nullopt;
    std::string_view unit;
    for (const auto& [name, scale] : kUnits) {
      if (text.compare(at, name.size(), name) != 0) continue;
      unit = name;
      seconds += static_cast<double>(amount) * scale;
      break;
    }
    if (unit.empty()) return std::nullopt;
    // Each unit once, larger before smaller.
    while (next < std::size(kOrder) && kOrder[next] != unit) ++next;
    if (next == std::size(kOrder)) return std::nullopt;
    ++next;
    at += unit.size();
  }
  return seconds;
}

// The clock "2026-01-31-13-30-02" as seconds since the reference instant, read as UTC.
std::optional<double> clockSeconds(std::string_view text) {
  if (text.size() != 19) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (dash ? text[i] != '-' : !isDigit(text[i])) return std::nullopt;
  }
  std::string date(text);
  // Three dashes are replaced to get the shape "2026-01-31 13:30:02" for `parseDateText`; the
  // dashes within the date stay.
  date[10] = ' ';
  date[13] = ':';
  date[16] = ':';
  return parseDateText(date, Epoch::kUnix);
}

// The change tokens of a line, split at blanks outside double quotes (wake-lock names and the
// like are quoted and may hold blanks).
std::vector<std::string_view> tokens(std::string_view text) {
  // The pieces are views into `text`, so they are valid only as long as it is.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t start = at;
    bool quoted = false;
    // A quote only flips the flag and stays part of the token; one that is never closed runs the
    // token to the end of the line.
    for (; at < text.size() && (quoted || text[at] != ' '); ++at)
      if (text[at] == '"') quoted = !quoted;
    if (at > start) out.push_back(text.substr(start, at - start));
  }
  return out;
}

// What the lines so far have said about the charger, kept apart from the status word because
// either may change without the other.
enum class Plug { kUnknown, kPlugged, kUnplugged };

// The plug state of a line: off the charger is on battery whatever the status says; on it (or
// not known) the status decides, "not-charging" on a charger being full as elsewhere.
PlugState plugStateOf(Plug plug, std::optional<PlugState> status) {
  // For example, unplugged with a status of charging gives discharging, while plugged with no
  // usable status gives charging.
  if (plug == Plug::kUnplugged) return PlugState::kDischarging;
  if (status && *status != PlugState::kUnknown) return *status;
  return plug == Plug::kPlugged ? PlugState::kCharging : PlugState::kUnknown;
}

// A level and state waiting for its date, which can be worked out only once all the anchors are
// known.
struct Event {
  double elapsed = 0.0;
  // An index into `anchors`, which may point one past the end while the clock it waits for has not
  // been read.
  std::size_t anchor = 0;  // the clock anchor that dates it
  double level = 0.0;
  PlugState state = PlugState::kUnknown;
  // Counted from 1, so 0 is free to mark an event dropped in the dating pass.
  std::uint64_t line = 0;
};

// Ties a time since the reset to a clock reading; other readings are dated by their distance from
// it.
struct Anchor {
  double elapsed = 0.0;
  double date = 0.0;  // seconds since the reference instant, still local
};

}  // namespace

// Accepts "Z", "UTC", "+08:00", "+0800" and "+08", the last three all giving 480 minutes; "-05:30"
// gives -330. Minutes above 59 and offsets beyond 18 hours either way give nothing.
std::optional<std::chrono::minutes> parseUtcOffset(std::string_view text) {
  if (text == "Z" || text == "UTC") return std::chrono::minutes(0);
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  std::string_view rest = text.substr(1);
  std::string digits;
  if (rest.size() == 5 && rest[2] == ':') {
    digits = std::string(rest.substr(0, 2)) + std::string(rest.substr(3));
  } else if (rest.size() == 4 || rest.size() == 2) {
    digits = std::string(rest) + (rest.size() == 2 ? "00" : "");
  } else {
    return std::nullopt;
  }
  if (!std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
  const int hours = (digits[0] - '0') * 10 + (digits[1] - '0');
  const int minutes = (digits[2] - '0') * 10 + (digits[3] - '0');
  if (minutes > 59 || hours * 60 + minutes > 18 * 60) return std::nullopt;
  return std::chrono::minutes((text[0] == '-' ? -1 : 1) * (hours * 60 + minutes));
}

ReadResult readBatterystats(std::string_view text, const std::string& displayName,
                            const ReadOptions& options) {
  ReadResult result;
  std::uint64_t lineNumber = 0;
  std::size_t at = 0;
  // Shared by the header search and the history loop, so the second goes on where the first
  // stopped and line numbers count from the top of the text. A last line without a newline is
  // still returned, and a carriage return is cut off.
  const auto nextLine = [&]() -> std::optional<std::string_view> {
    if (at >= text.size()) return std::nullopt;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  std::uint64_t headerLine = 0;
  while (const auto line = nextLine()) {
    if (line->substr(0, 15) == "Battery History") {
      headerLine = lineNumber;
      break;
    }
  }
  if (headerLine == 0)
    throw ReadFailure(displayName +
                      ": no \"Battery History\" section (is this `dumpsys batterystats` text?)");

  std::vector<Anchor> anchors;
  std::vector<Event> events;
  std::optional<Event> pending;  // the newest line's reading; an instant's last line decides it
  bool awaitingClock = true;     // before the first clock and after a START: the next one dates
  Plug plug = Plug::kUnknown;
  std::optional<PlugState> status;
  std::vector<std::string> unknownWords;
  std::uint64_t firstClockLine = 0;
  // Keeps a reading only if its level or state differs from the last one kept: 91 at 10 s, 91 at
  // 60 s and 90 at 100 s leave those at 10 and 100.
  const auto flush = [&](bool closing) {
    if (!pending) return;
    const bool changed = events.empty() || events.back().level != pending->level ||
                         events.back().state != pending->state;
    // The last line closes the record: the level held until then.
    if (changed || (closing && pending->elapsed > events.back().elapsed)) events.push_back(*pending);
    pending.reset();
  };
  // Returns only with `keepGoing` set, so each caller must go on to the next line itself.
  const auto bad = [&](const std::string& what) {
    std::string message = displayName + ":" + std::to_string(lineNumber) + ": " + what;
    if (!options.keepGoing) throw ReadFailure(std::move(message));
    result.skipped.push_back({lineNumber, std::move(message), 1});
  };
  const auto unknownWord = [&](std::string_view token) {
    // Each unknown token is reported once, at the line where it first stands, however often it
    // comes back.
    if (std::find(unknownWords.begin(), unknownWords.end(), token) != unknownWords.end()) return;
    unknownWords.emplace_back(token);
    result.warnings.push_back({lineNumber, displayName + ":" + std::to_string(lineNumber) + ": " +
                                               quotedForMessage(token) +
                                               " is no plug state: read as unknown"});
  };

  while (const auto found = nextLine()) {
    const std::string_view line = *found;
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;  // the history ends at the first blank line
    // Lines that do not start with a time continue the one before ("Details: cpu=...").
    if (line[start] != '+' && line[start] != '-' && !isDigit(line[start])) continue;
    const std::size_t blank = std::min(line.find(' ', start), line.size());
    const auto elapsed = elapsedSeconds(line.substr(start, blank - start));
    if (!elapsed) {
      bad(quotedForMessage(line.substr(start, blank - start)) + " is no time since the reset");
      continue;
    }
    // " (n) ": the record's command code, not needed.
    std::string_view rest = line.substr(std::min(blank + 1, line.size()));
    const std::size_t close = rest.find(") ");
    if (rest.empty() || rest[0] != '(' || close == std::string_view::npos) {
      bad("no \"(n)\" and changes after the time");
      continue;
    }
    rest = rest.substr(close + 2);
    if (rest.substr(0, 12) == "RESET:TIME: " || rest.substr(0, 6) == "TIME: ") {
      const std::string_view clock = rest.substr(rest.find(' ') + 1);
      const auto date = clockSeconds(clock);
      if (!date) {
        bad(quotedForMessage(clock) + " is no clock (YYYY-MM-DD-hh-mm-ss)");
        continue;
      }
      if (firstClockLine == 0) firstClockLine = lineNumber;
      // A clock can also come without a START; later readings then count from this newer anchor.
      anchors.push_back({*elapsed, *date});
      awaitingClock = false;
      continue;
    }
    if (rest == "START") {
      awaitingClock = true;  // the clock ran on while the device was off
      continue;
    }
    if (rest == "SHUTDOWN" || rest == "*OVERFLOW*") continue;
    // The level must be exactly three digits, followed by a blank or the end of the line: "091" is
    // 91, while "91" and "0910" are refused.
    if (rest.size() < 3 || !isDigit(rest[0]) || !isDigit(rest[1]) || !isDigit(rest[2]) ||
        (rest.size() > 3 && rest[3] != ' ')) {
      bad(quotedForMessage(rest) + " is neither a level (three digits) nor a clock, SHUTDOWN or "
                                   "START");
      continue;
    }
    const int level = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    if (level > 100) {
      bad("level " + quotedForMessage(rest.substr(0, 3)) + " is more than 100");
      continue;
    }
    // Lines list only what changed, so `plug` and `status` keep their values when a line has no
    // token for them.
    for (const std::string_view token : tokens(rest.substr(3))) {
      if (token.substr(0, 7) == "status=") {
        const std::string_view word = token.substr(7);
        // An unknown word clears the earlier status, leaving the plug alone to decide the state.
        status = parsePlugState(word);
        if (!status) unknownWord(token);
      } else if (token.substr(0, 5) == "plug=") {
        const std::string_view word = token.substr(5);
        if (word == "none") {
          plug = Plug::kUnplugged;
        } else if (word == "ac" || word == "usb" || word == "wireless" || word == "dock") {
          plug = Plug::kPlugged;
        } else {
          plug = Plug::kUnknown;
          unknownWord(token);
        }
      } else if (token == "+plugged") {
        plug = Plug::kPlugged;
      } else if (token == "-plugged") {
        plug = Plug::kUnplugged;
      }
    }
    // While a clock is awaited this is the index the next anchor will get, otherwise that of the
    // newest one. The flag is cleared only after a push, so 1 is never taken from an empty list.
    const std::size_t anchor = anchors.size() - (awaitingClock ? 0 : 1);
    // A line with the same time and anchor replaces the pending reading instead of adding one, so
    // an instant gives one reading with all its changes applied.
    if (pending && (pending->elapsed != *elapsed || pending->anchor != anchor)) flush(false);
    pending = Event{*elapsed, anchor, static_cast<double>(level), plugStateOf(plug, status),
                    lineNumber};
  }
  flush(true);
  // Must come before the dating loop, which takes `anchors.size() - 1`.
  if (anchors.empty())
    throw ReadFailure(displayName + ": the battery history has no RESET:TIME: or TIME: line to "
                                    "give its clock");
  if (events.empty()) throw ReadFailure(displayName + ": no levels in the battery history");

  // Local clock to UTC: the offset given, or none with a word about it.
  double offset = 0.0;
  if (options.utcOffset) {
    // Subtracted from the local date below: +08:00 gives 28800 seconds, so 13:30 local becomes
    // 05:30 UTC.
    offset = 60.0 * static_cast<double>(options.utcOffset->count());
  } else {
    result.warnings.insert(
        result.warnings.begin(),
        ReadWarning{firstClockLine, displayName + ":" + std::to_string(firstClockLine) +
                             ": the battery history's clock is local time and the file gives "
                             "no UTC offset: read as UTC (give the offset, e.g. +08:00)"});
  }
  // The years the reader takes; a time since the reset far past them is no date.
  static const double kFirst = *parseDateText("0000-01-01 00:00:00 +0000", Epoch::kUnix);
  static const double kLast = *parseDateText("9999-12-31 23:59:59 +0000", Epoch::kUnix);
  std::vector<double> kept;
  kept.reserve(events.size());
  bool skippedDates = false;
  for (Event& event : events) {
    // Readings after a START that no clock followed keep the clock from before it.
    const Anchor& anchor = anchors[std::min(event.anchor, anchors.size() - 1)];
    // The difference may be negative: a reading at 5 s whose clock was read at 8 s is dated 3
    // seconds before that clock.
    const double date = anchor.date + (event.elapsed - anchor.elapsed) - offset;
    if (date >= kFirst && date <= kLast) {
      kept.push_back(date);
      continue;
    }
    std::string message = displayName + ":" + std::to_string(event.line) +
                          ": the date this line gives lies outside the years 0000 to 9999 UTC";
    if (!options.keepGoing) throw ReadFailure(std::move(message));
    result.skipped.push_back({event.line, std::move(message), 1});
    event.line = 0;  // not kept
    skippedDates = true;
  }
  if (skippedDates)
    std::stable_sort(result.skipped.begin(), result.skipped.end(),
                     [](const ReadWarning& a, const ReadWarning& b) { return a.line < b.line; });
  if (kept.empty()) throw ReadFailure(displayName + ": no levels in the battery history");
  const std::size_t count = kept.size();
  std::unique_ptr<double[]> dates(new double[count]);
  std::unique_ptr<double[]> levels(new double[count]);
  std::unique_ptr<PlugState[]> states(new PlugState[count]);
  std::copy(kept.begin(), kept.end(), dates.get());
  // `kept` was filled in the order of `events`, leaving out those marked 0; skipping the same ones
  // here keeps levels and states in line with their dates.
  std::size_t next = 0;
  for (const Event& event : events) {
    if (event.line == 0) continue;
    levels[next] = event.level;
    states[next] = event.state;
    ++next;
  }
  // All kept rows form the single device's group, from 0 to `count`, and the three columns pass to
  // the fleet.
  result.fleet = Fleet::fromGroupedColumns({std::string()}, {0, count}, std::move(dates),
                                           std::move(levels), std::move(states), false);
  return result;
}

}  // namespace mirl::io
