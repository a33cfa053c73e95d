/*
 * Turns the start of a delimited text into the field positions a reader needs: which field holds
 * date, level, device and state, and where the body begins. The delimiter is taken from the
 * options or counted in the first line, the names come from the header record or from the options
 * by position, and each role is then looked up by name. checkColumnRoles judges the options alone,
 * without any input; resolveHeader does not repeat its checks. Problems that leave a role without
 * a field are thrown, while repeated names among the fields read only become warnings.
 */
#include "io/internal/header.hpp"

#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "io/internal/message.hpp"
#include "mirl/core/failure.hpp"

namespace mirl::io {
namespace {

// Whether the first physical line ends in a lone CR somewhere: such a file reads as one long
// header line, whose names then miss the wanted columns. Looked for before the header is read,
// over the first line only.
bool usesLoneCarriageReturns(const char* begin, const char* end) {
  const void* lineFeed = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
  // With no line feed the whole input counts as the first line, which is just the case of a file
  // with only CR line ends.
  const char* const lineEnd = lineFeed != nullptr ? static_cast<const char*>(lineFeed) : end;
  for (const char* c = begin; c < lineEnd;) {
    const void* found = std::memchr(c, '\r', static_cast<std::size_t>(lineEnd - c));
    if (found == nullptr) return false;
    const char* cr = static_cast<const char*>(found);
    if (cr + 1 < lineEnd) return true;  // a CR that a line feed does not follow
    // Reached only when the CR is the line's last byte, as in CRLF, so the loop ends here.
    c = cr + 1;
  }
  return false;
}

// Detection and the hint for a missing column both draw on this list; a delimiter set in the
// options need not be in it.
constexpr char kDelimiters[] = {',', ';', '\t'};

// The delimiter the header line shows, counted outside quotes up to the line feed that ends it.
char detectDelimiter(const char* begin, const char* end, const std::string& displayName) {
  std::size_t counts[std::size(kDelimiters)] = {};
  bool quoted = false;
  for (const char* c = begin; c < end; ++c) {
    // A doubled quote inside a quoted name flips this twice and so changes nothing. Line feeds
    // within quotes are skipped before the test that ends the line.
    if (*c == '"') quoted = !quoted;
    if (quoted) continue;
    if (*c == '\n') break;
    for (std::size_t d = 0; d < std::size(kDelimiters); ++d) counts[d] += *c == kDelimiters[d];
  }
  std::size_t best = 0;
  for (std::size_t d = 1; d < std::size(kDelimiters); ++d) {
    if (counts[d] > counts[best]) best = d;
  }
  // A tie for the highest count is refused, not guessed: "a,b;c" counts one comma and one
  // semicolon and throws, while "a;b;c,d" counts 2 to 1 and gives ';'. Counts of zero are no tie.
  for (std::size_t d = 0; d < std::size(kDelimiters); ++d) {
    if (d != best && counts[best] > 0 && counts[d] == counts[best]) {
      throw ReadFailure(displayName + ":1: the header holds " + delimiterName(kDelimiters[best]) +
                        " and " + delimiterName(kDelimiters[d]) + " " +
                        std::to_string(counts[best]) +
                        " times each; name the delimiter the file uses");
    }
  }
  // A header of one column shows no delimiter at all and reads as comma-separated.
  return counts[best] > 0 ? kDelimiters[best] : ',';
}

// The delimiter other than `separator` that a lone header name holds, if any.
std::optional<char> otherDelimiterIn(std::string_view name, char separator) {
  for (const char d : kDelimiters) {
    if (d != separator && name.find(d) != std::string_view::npos) return d;
  }
  return std::nullopt;
}

}  // namespace

std::string delimiterName(char separator) {
  if (separator == '\t') return "tab";
  return std::string("'") + separator + "'";
}

void checkColumnRoles(const ReadOptions& options) {
  auto refuse = [](const std::string& name, const char* first, const char* second) {
    throw InvalidArgument("column " + quotedForMessage(name) + " is named for both the " + first +
                          " and the " + second + "; each role needs a column of its own");
  };
  if (options.dateColumn == options.levelColumn) refuse(options.dateColumn, "date", "level");
  if (options.stateColumn) {
    if (*options.stateColumn == options.dateColumn) refuse(options.dateColumn, "date", "state");
    if (*options.stateColumn == options.levelColumn) refuse(options.levelColumn, "level", "state");
    if (options.deviceColumn && *options.deviceColumn == *options.stateColumn)
      refuse(*options.stateColumn, "device", "state");
  }
  // Exactly one source of names is allowed: a header line, or a non-empty list by position.
  if (options.header && !options.columns.empty())
    throw InvalidArgument("column names by position are for input without a header");
  if (!options.header && options.columns.empty())
    throw InvalidArgument("input without a header needs its column names by position");
  if (options.deviceColumn) {
    if (*options.deviceColumn == options.dateColumn) refuse(options.dateColumn, "date", "device");
    if (*options.deviceColumn == options.levelColumn)
      refuse(options.levelColumn, "level", "device");
  }
}

Columns resolveHeader(const char* begin, const char* end, const std::string& displayName,
                      const ReadOptions& options) {
  // Only kept for the message when a column is missing; a lone CR does no harm while the wanted
  // names are found.
  const bool loneCarriageReturns = usesLoneCarriageReturns(begin, end);
  Columns columns;
  columns.wanted.separator =
      options.delimiter ? *options.delimiter : detectDelimiter(begin, end, displayName);
  std::vector<std::string> header;
  if (options.header) {
    Record record;
    columns.body = readAllFields(begin, end, header, record, columns.wanted.separator);
    if (record.error != nullptr) {
      std::string message = displayName;
      message += ":1: header: ";
      message += record.error;
      throw ReadFailure(message);
    }
    columns.lines = record.newlines;
  } else {
    // No header line: the names by position, a "-" naming no column.
    columns.body = begin;
    columns.lines = 0;
    // The empty name keeps its place, so "date", "-", "level" still puts level at index 2.
    for (const std::string& name : options.columns) header.push_back(name == "-" ? "" : name);
  }
  columns.fields = header.size();

  // Each name's first field and how often it appears, in one pass.
  struct Seen {
    std::size_t first = 0;
    std::size_t times = 0;
  };
  // The keys are views into the strings of `header`, which must not change while this map is in
  // use.
  std::unordered_map<std::string_view, Seen> names;
  names.reserve(header.size());
  for (std::size_t i = 0; i < header.size(); ++i) {
    Seen& seen = names[header[i]];
    // For "a,b,a" the name a ends with first 0 and times 2.
    if (seen.times++ == 0) seen.first = i;
  }
  auto find = [&](const std::string& name) -> const Seen* {
    const auto found = names.find(name);
    return found == names.end() ? nullptr : &found->second;
  };
  auto column = [&](const std::string& name) {
    const Seen* seen = find(name);
    if (seen == nullptr && loneCarriageReturns)
      throw ReadFailure(displayName +
                        ":1: the file uses lone CR line ends; convert them to LF or CRLF");
    if (seen == nullptr) {
      std::string message = displayName + ":1: no column '" + name + "' in the header";
      // A single name holding another delimiter, such as "date;level" split at commas, suggests
      // the wrong separator.
      if (header.size() == 1) {
        if (const auto other = otherDelimiterIn(header[0], columns.wanted.separator))
          message += "; is the delimiter " + delimiterName(*other) + "?";
      }
      throw ReadFailure(message);
    }
    return seen->first;
  };
  // Without a header, a field named for the role itself stands in for the role's column name.
  auto role = [&](const std::string& name, const char* generic) -> std::string {
    // The configured name wins when present; if neither exists it is returned too, so that the
    // error names what was asked for.
    if (options.header || find(name) != nullptr || find(generic) == nullptr) return name;
    return generic;
  };
  columns.wanted.column[0] = column(role(options.dateColumn, "date"));
  columns.wanted.column[1] = column(role(options.levelColumn, "level"));
  if (options.deviceColumn &&
      (!options.deviceColumnIfPresent || find(*options.deviceColumn) != nullptr)) {
    columns.wanted.column[2] = column(*options.deviceColumn);
    columns.wanted.slots = 3;
  }
  if (options.stateColumn) {
    const std::string& name = role(*options.stateColumn, "state");
    // State has its own slot and flag, since it can be present while device is not.
    if (!options.stateColumnIfPresent || find(name) != nullptr) {
      columns.wanted.column[Wanted::kStateSlot] = column(name);
      columns.wanted.state = true;
    }
  }
  // Only fields in use are checked for repeats, so a duplicate among ignored columns gives no
  // warning.
  std::vector<std::size_t> read(columns.wanted.column.begin(),
                                columns.wanted.column.begin() +
                                    static_cast<std::ptrdiff_t>(columns.wanted.slots));
  if (columns.wanted.state) read.push_back(columns.wanted.column[Wanted::kStateSlot]);
  for (const std::size_t field : read) {
    const std::string& name = header[field];
    // The name comes from `header` itself, so `at` finds it. For "date,level,date" the warning
    // says 2 times and field 1, counted from one.
    const std::size_t times = names.at(name).times;
    if (times > 1)
      columns.warnings.push_back(
          {1, displayName + ":1: column " + quotedForMessage(name) + " appears " +
                  std::to_string(times) + " times in the header; the first (field " +
                  std::to_string(field + 1) + ") is read"});
  }
  return columns;
}

}  // namespace mirl::io
