/*
 * Reads an HTML battery report into a fleet of one device, walking the tree that libxml2 parses
 * from the text. The UTC offset comes first, from a meta element, because the row dates need it to
 * become instants. The label and value rows of the tables then give the device's name and
 * capacities, and the table after the "Recent usage" heading gives dates, levels and plug states.
 * Three vectors grow in step, one entry per usage row, and are copied into the columns the fleet
 * takes over. Input that cannot be used raises `ReadFailure` beginning with the display name.
 */
#include "io/internal/battery_report.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "io/internal/message.hpp"

namespace mirl::io {
namespace {

// Lets a `unique_ptr` free the whole tree, also when a `ReadFailure` leaves the reader early. Node
// pointers gathered from the tree are borrowed and must not outlive it.
struct DocumentFree {
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};

// The type is tested before the name because text and comment nodes stand among the siblings too.
// Names compare case-sensitively, which works since libxml2's HTML parser lowers element names.
bool isElement(const xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// An absent attribute and an empty one both give an empty string, so callers cannot tell them
// apart.
std::string attribute(const xmlNode* node, const char* name) {
  // `xmlGetProp` hands back a copy that the caller owns, hence the `xmlFree` once the text is in a
  // string.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// Matches one whole word of the blank-separated class list: "dateTime odd" holds "dateTime" but
// not "date".
bool hasClass(const xmlNode* node, std::string_view name) {
  const std::string classes = attribute(node, "class");
  std::size_t at = 0;
  while (at < classes.size()) {
    // The last word has no blank after it; `min` turns `npos` into the end of the string, and `at`
    // then steps past it and ends the loop.
    const std::size_t end = std::min(classes.find(' ', at), classes.size());
    if (std::string_view(classes).substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// A node's text with its blanks collapsed and trimmed; non-breaking spaces are blanks.
std::string textOf(const xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string raw(reinterpret_cast<const char*>(content));
  xmlFree(content);
  std::string text;
  bool blank = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A non-breaking space is two bytes in UTF-8, so both are compared here and the second is
    // skipped below; otherwise it would be left behind as a broken character.
    const bool nbsp = raw.compare(i, 2, "\xC2\xA0") == 0;
    const bool space = nbsp || raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\n' || raw[i] == '\r';
    if (space) {
      blank = true;
      i += nbsp ? 1 : 0;
      continue;
    }
    // A run of blanks is written only once a further character follows, and never at the start,
    // which trims both ends: "  91 \n % " becomes "91 %".
    if (blank && !text.empty()) text += ' ';
    blank = false;
    text += raw[i];
  }
  return text;
}

std::vector<const xmlNode*> children(const xmlNode* node, const char* name) {
  std::vector<const xmlNode*> found;
  for (const xmlNode* child = node->children; child != nullptr; child = child->next)
    if (isElement(child, name)) found.push_back(child);
  return found;
}

// Every element named `name` under `node`, in document order.
void collect(const xmlNode* node, const char* name, std::vector<const xmlNode*>& out) {
  // The walk covers `node` itself and the siblings after it, because the recursive call passes
  // only the first child.
  for (const xmlNode* child = node; child != nullptr; child = child->next) {
    if (isElement(child, name)) out.push_back(child);
    if (child->children != nullptr) collect(child->children, name, out);
  }
}

// The rows of a table, those of a tbody the parser may have added included.
std::vector<const xmlNode*> rowsOf(const xmlNode* table) {
  std::vector<const xmlNode*> rows;
  for (const xmlNode* child = table->children; child != nullptr; child = child->next) {
    if (isElement(child, "tr")) rows.push_back(child);
    if (isElement(child, "tbody"))
      for (const xmlNode* row : children(child, "tr")) rows.push_back(row);
  }
  return rows;
}

// "54,891 mWh" as 54891; NaN for anything else ("-").
double milliwattHours(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      // Commas and points are skipped as grouping marks, so "54.891" also gives 54891; the first
      // other character, such as the blank before the unit, ends the number.
      digits += c;
    } else if (c != ',' && c != '.') {
      break;
    }
  }
  if (digits.empty()) return std::numeric_limits<double>::quiet_NaN();
  return std::stod(digits);
}

// The report's offset "+5:30" as "+05:30"; nothing when it is not one.
std::optional<std::string> offsetText(const std::string& text) {
  if (text.size() < 4 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  const std::size_t colon = text.find(':');
  // The colon stands at 2 or 3, for one or two hour digits after the sign, and exactly two
  // characters must follow it.
  if (colon == std::string::npos || colon < 2 || colon > 3 || text.size() != colon + 3)
    return std::nullopt;
  std::string hours = text.substr(1, colon - 1);
  if (hours.size() == 1) hours = "0" + hours;
  return text.substr(0, 1) + hours + ":" + text.substr(colon + 1);
}

}  // namespace

// Throws `ReadFailure` for text that is too large or not HTML, a missing or malformed offset, a
// missing or empty usage table, and any usage row that cannot be read; no row is skipped to save
// the rest.
ReadResult readBatteryReport(std::string_view html, const std::string& displayName) {
  if (html.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw ReadFailure(displayName + ": too large for a battery report");
  // The size check above makes the cast to `int` exact. The options let libxml2 repair broken
  // markup, keep it from printing errors and forbid network access.
  const std::unique_ptr<xmlDoc, DocumentFree> doc(htmlReadMemory(
      html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
      HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_RECOVER));
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr) throw ReadFailure(displayName + ": not an HTML battery report");

  std::string offset;
  std::vector<const xmlNode*> metas;
  collect(root, "meta", metas);
  for (const xmlNode* meta : metas) {
    if (attribute(meta, "name") != "ReportUtcOffset") continue;
    const auto parsed = offsetText(attribute(meta, "content"));
    if (!parsed)
      throw ReadFailure(displayName + ": the report's UTC offset " +
                        quotedForMessage(attribute(meta, "content")) + " is no offset");
    // Should several such elements stand in the report, each must parse and the last one counts.
    offset = *parsed;
  }
  if (offset.empty()) throw ReadFailure(displayName + ": no ReportUtcOffset in the report's header");

  // Labelled values of the header tables: the first cell a label, the second its value.
  std::vector<const xmlNode*> tables;
  collect(root, "table", tables);
  std::string computer, product;
  Fleet::Capacity capacity;
  bool haveDesign = false, haveFull = false;
  for (const xmlNode* table : tables) {
    // Nested tables are in `tables` themselves, and `rowsOf` looks only at a table's own rows, so
    // no row is visited twice.
    for (const xmlNode* row : rowsOf(table)) {
      const auto cells = children(row, "td");
      if (cells.size() < 2) continue;
      const std::string label = textOf(cells[0]);
      if (label == "COMPUTER NAME" && computer.empty()) computer = textOf(cells[1]);
      if (label == "SYSTEM PRODUCT NAME" && product.empty()) product = textOf(cells[1]);
      // The flag, not the value, marks a capacity as found: a first row reading "-" gives NaN and
      // still shuts out later rows with the same label.
      if (label == "DESIGN CAPACITY" && !haveDesign) {
        capacity.design = milliwattHours(textOf(cells[1]));
        haveDesign = true;
      }
      if (label == "FULL CHARGE CAPACITY" && !haveFull) {
        capacity.fullCharge = milliwattHours(textOf(cells[1]));
        haveFull = true;
      }
    }
  }

  // The "Recent usage" table: the first table after its heading.
  std::vector<const xmlNode*> headings;
  collect(root, "h2", headings);
  const xmlNode* usage = nullptr;
  for (const xmlNode* heading : headings) {
    if (textOf(heading) != "Recent usage") continue;
    // Only siblings after the heading are searched, and the search stops at the first table; a
    // second heading with this text is not tried.
    for (const xmlNode* next = heading->next; next != nullptr && usage == nullptr; next = next->next)
      if (isElement(next, "table")) usage = next;
    break;
  }
  if (usage == nullptr) throw ReadFailure(displayName + ": no \"Recent usage\" table");

  std::vector<double> dates, levels;
  std::vector<PlugState> states;
  std::string day;
  std::size_t rowNumber = 0;
  ReadResult result;
  for (const xmlNode* row : rowsOf(usage)) {
    const auto cells = children(row, "td");
    if (cells.empty() || !hasClass(cells[0], "dateTime")) continue;  // the head row
    // Counts data rows from 1, so the row number in a message leaves out the head row.
    ++rowNumber;
    const std::string where = displayName + ": recent usage row " + std::to_string(rowNumber);
    std::string date, time, source, percent;
    for (const xmlNode* cell : cells) {
      if (hasClass(cell, "dateTime")) {
        for (const xmlNode* span : children(cell, "span")) {
          if (hasClass(span, "date")) date = textOf(span);
          if (hasClass(span, "time")) time = textOf(span);
        }
      } else if (hasClass(cell, "acdc")) {
        source = textOf(cell);
      } else if (hasClass(cell, "percent")) {
        percent = textOf(cell);
      }
    }
    // The date stands on a day's first row only.
    if (!date.empty()) day = date;
    if (day.empty()) throw ReadFailure(where + ": a time before any date");
    // Kept without the offset so that an error message quotes the date and time as the report
    // shows them.
    std::string when = day;
    when.append(" ").append(time);
    std::string stamped = when;
    stamped.append(" ").append(offset);
    const auto seconds = parseDateText(stamped, Epoch::kUnix);
    if (!seconds) {
      std::string reason = where;
      reason.append(": ").append(quotedForMessage(when)).append(" is not a date");
      throw ReadFailure(reason);
    }
    // "91 %": the sign and the blank before it.
    if (!percent.empty() && percent.back() == '%') percent.pop_back();
    while (!percent.empty() && percent.back() == ' ') percent.pop_back();
    // A missing or unreadable percentage stops the read, so no NaN level gets into the columns.
    const auto level = parseLevelText(percent);
    if (!level || std::isnan(*level))
      throw ReadFailure(where + ": capacity remaining " + quotedForMessage(percent) +
                        " is not a percentage");
    // A suspended row names no source: the machine went to sleep on the source it had, and
    // whatever was plugged or unplugged during the sleep shows on the row that wakes it.
    const auto state = parsePlugState(source);
    dates.push_back(*seconds);
    levels.push_back(*level);
    const PlugState named = state.value_or(PlugState::kUnknown);
    // The state copied may itself have been carried over, so a run of rows without a source keeps
    // the last named one. On the first row there is nothing to copy and it stays unknown.
    states.push_back(named != PlugState::kUnknown || states.empty() ? named : states.back());
  }
  if (dates.empty()) throw ReadFailure(displayName + ": no rows in the \"Recent usage\" table");

  // A computer name that is missing or starts with a bracket gives way to the product name; if
  // that is missing too, `named` is false.
  const bool redacted = computer.empty() || computer.front() == '[';
  std::vector<std::string> devices{redacted ? product : computer};
  const bool named = !devices[0].empty();
  const std::size_t count = dates.size();
  std::unique_ptr<double[]> dateColumn(new double[count]);
  std::unique_ptr<double[]> levelColumn(new double[count]);
  std::unique_ptr<PlugState[]> stateColumn(new PlugState[count]);
  std::copy(dates.begin(), dates.end(), dateColumn.get());
  std::copy(levels.begin(), levels.end(), levelColumn.get());
  std::copy(states.begin(), states.end(), stateColumn.get());
  // One device owns all the rows, so its group runs from 0 to `count`. The columns are moved in
  // and must not be used afterwards.
  result.fleet = Fleet::fromGroupedColumns(std::move(devices), {0, count}, std::move(dateColumn),
                                           std::move(levelColumn), std::move(stateColumn),
                                           named);
  // With neither capacity row found, the fleet's capacities are left as they are; with one found,
  // the other keeps its default.
  if (haveDesign || haveFull) result.fleet.setCapacities({capacity});
  return result;
}

}  // namespace mirl::io
