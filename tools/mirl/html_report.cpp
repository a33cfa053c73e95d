/*
 * Builds the fleet page in two stages. `htmlReportFor` turns the modelled results into an
 * `HtmlReport`: table cells read back from their CSV text, flags, the date range, and a history
 * for the worst devices as `worstOrder` ranks them. `renderHtmlReport` then writes that report as
 * JSON and puts it, with the title, style and script, into the page template. Device order ties it
 * together: index d means the same device in the fleet, the results, the columns and the flags,
 * and a detail carries its d because details are stored worst first.
 */
#include "html_report.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string_view>

#include "errors.hpp"
#include "html_assets.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "output.hpp"

namespace mirl::tool {
namespace {

// --- JSON that is safe inside a script element ----------------------------------------------

void appendHex4(std::string& out, unsigned value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xFU];
}

// A JSON string literal that stays valid whatever the bytes (ill-formed UTF-8 becomes U+FFFD)
// and holds no '<', '>' or '&', so no text can end the script element it travels in.
void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          appendHex4(out, c);
          break;
        default:
          if (c < 0x20) {
            appendHex4(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text.substr(i));
    // Only one byte is passed over per replacement, so a three-byte sequence cut after two gives
    // two U+FFFD, and a good character right after a bad byte is still found.
    if (length == 0) {
      appendHex4(out, 0xFFFD);
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
}

// The shortest text that reads back as the same double; null for NaN and infinities.
void appendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so 32
  // hold any value and the conversion cannot run out of room.
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

// `each` must append exactly one JSON value to the same `out`; the brackets and commas are written
// here. An empty vector gives [].
template <typename T, typename Each>
void appendJsonArray(std::string& out, const std::vector<T>& values, Each each) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    each(values[i]);
  }
  out += ']';
}

void appendNumbers(std::string& out, const std::vector<double>& values) {
  appendJsonArray(out, values, [&](double v) { appendJsonNumber(out, v); });
}

void appendStrings(std::string& out, const std::vector<std::string>& values) {
  appendJsonArray(out, values, [&](const std::string& v) { appendJsonString(out, v); });
}

const char* kindName(HtmlColumnKind kind) {
  switch (kind) {
    case HtmlColumnKind::kNumber:
      return "number";
    case HtmlColumnKind::kText:
      return "text";
    case HtmlColumnKind::kFlags:
      return "flags";
  }
  // Reached only by a value outside the enumeration; the cells of such a column are written as
  // texts too, since `reportJson` tests for kNumber alone.
  return "text";
}

// Writes one JSON object in which events and forecast are pairs of parallel arrays, dates first
// and levels second. The event dates are steps, so a reader must add them up from "base", while
// the forecast dates are absolute.
void appendDetail(std::string& out, const HtmlDeviceDetail& detail) {
  out += "{\"device\":" + std::to_string(detail.device) + ",\"base\":";
  appendJsonNumber(out, detail.seriesFrom);
  out += ",\"period\":";
  appendJsonNumber(out, detail.seriesPeriod);
  // Event dates as steps from the one before (the first from the series' start): a few digits
  // each, and exact for whole seconds.
  out += ",\"events\":[[";
  // With a series from 1000 and events at 1060 and 1180, the steps written are 60 and 120.
  double previous = detail.seriesFrom;
  for (std::size_t i = 0; i < detail.eventDates.size(); ++i) {
    if (i > 0) out += ',';
    appendJsonNumber(out, detail.eventDates[i] - previous);
    previous = detail.eventDates[i];
  }
  out += ']';
  out += ',';
  appendNumbers(out, detail.eventLevels);
  out += "],\"levels\":";
  appendNumbers(out, detail.seriesLevels);
  out += ",\"measured\":\"";
  // One character per bucket, in the order of "levels": "1101" says that the third bucket's level
  // was carried forward.
  for (const bool measured : detail.seriesMeasured) out += measured ? '1' : '0';
  out += "\",\"sessions\":";
  // Each session under the columns of `mirl sessions` (the device aside: it is the detail's),
  // numbers exact rather than as the CSV rounds them.
  appendJsonArray(out, detail.sessions, [&](const Session& s) {
    // The separator starts as the opening brace and turns into a comma after the first column
    // written, so skipping the device column never leaves a stray comma, wherever it stands.
    char separator = '{';
    for (const SessionColumn& column : sessionColumns()) {
      if (column.cell == ResultCell::kDevice) continue;
      out += separator;
      separator = ',';
      appendJsonString(out, column.name);
      out += ':';
      const double value = column.value(s);
      switch (column.cell) {
        case ResultCell::kWord:
        case ResultCell::kFlag:
          appendJsonValue(out, column, s);
          break;
        case ResultCell::kScore:
          // The invalid score is an ordinary number to JSON, so it is turned into NaN, which is
          // written as null; otherwise it would read as a real score.
          appendJsonNumber(out, value == static_cast<double>(kInvalidBONScore) ? std::nan("")
                                                                               : value);
          break;
        default:
          appendJsonNumber(out, value);
      }
    }
    out += '}';
  });
  out += ",\"forecast\":[";
  appendNumbers(out, detail.forecastDates);
  out += ',';
  appendNumbers(out, detail.forecastLevels);
  out += "]}";
}

// Each value goes through the append helpers, which do the escaping and turn NaN into null. The
// line breaks between the parts are plain JSON whitespace.
std::string reportJson(const HtmlReport& report) {
  std::string out = "{\"title\":";
  appendJsonString(out, report.title);
  out += ",\"events\":" + std::to_string(report.events) + ",\"firstDate\":";
  appendJsonNumber(out, report.firstDate);
  out += ",\"lastDate\":";
  appendJsonNumber(out, report.lastDate);
  out += ",\n\"devices\":";
  appendStrings(out, report.devices);
  out += ",\n\"flags\":";
  // A copy is resized so that there is one entry per device: three devices with two flag lists get
  // an empty third list, and surplus lists are dropped.
  std::vector<std::vector<std::string>> flags = report.flags;
  flags.resize(report.devices.size());
  appendJsonArray(out, flags, [&](const std::vector<std::string>& f) { appendStrings(out, f); });
  out += ",\n\"flagNames\":";
  appendStrings(out, report.flagNames);
  out += ",\n\"columns\":";
  appendJsonArray(out, report.columns, [&](const HtmlColumn& column) {
    out += "{\"name\":";
    appendJsonString(out, column.name);
    out += ",\"kind\":\"";
    out += kindName(column.kind);
    out += '"';
    if (!column.cell.empty()) {
      out += ",\"cell\":";
      appendJsonString(out, column.cell);
    }
    out += ",\"cells\":";
    // The kind alone decides which vector is written; a number column's `texts` and the other
    // kinds' `numbers` are ignored.
    if (column.kind == HtmlColumnKind::kNumber) {
      appendNumbers(out, column.numbers);
    } else {
      appendStrings(out, column.texts);
    }
    out += "}\n";
  });
  out += ",\"worstFirst\":";
  appendJsonArray(out, report.worstFirst, [&](const HtmlSortKey& key) {
    out += "{\"column\":";
    appendJsonString(out, key.column);
    out += key.ascending ? ",\"ascending\":true}" : ",\"ascending\":false}";
  });
  // The sessions table's columns, from the library's schema.
  out += ",\n\"sessionColumns\":";
  // The device column is left out here as it is from the session objects in `appendDetail`; the
  // two must stay in step, or the table would have a column without values.
  std::vector<ColumnInfo> sessionTable;
  for (const ColumnInfo& c : tableColumns(ResultTable::kSessions))
    if (c.cell != ResultCell::kDevice) sessionTable.push_back(c);
  appendJsonArray(out, sessionTable, [&](const ColumnInfo& c) {
    out += "{\"name\":";
    appendJsonString(out, c.name);
    out += ",\"cell\":";
    appendJsonString(out, cellName(c.cell));
    out += ",\"meaning\":";
    appendJsonString(out, c.meaning);
    out += '}';
  });
  out += ",\"rateColumn\":";
  appendJsonString(out, report.rateColumn);
  out += ",\"hoursToEmptyColumn\":";
  appendJsonString(out, report.hoursToEmptyColumn);
  out += ",\"hoursToFullColumn\":";
  appendJsonString(out, report.hoursToFullColumn);
  out += ",\"stateColumn\":";
  appendJsonString(out, report.stateColumn);
  out += ",\"healthColumn\":";
  appendJsonString(out, report.healthColumn);
  out += ",\n\"details\":[";
  for (std::size_t i = 0; i < report.details.size(); ++i) {
    if (i > 0) out += ",\n";
    appendDetail(out, report.details[i]);
  }
  out += "]}";
  return out;
}

// Fit for element text and for attributes in double quotes; a single quote is kept as it is. The
// JSON does not pass through here, since entities are not decoded inside a script element.
std::string htmlText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// `template_` with each "@NAME@" replaced once. Only the template is searched, so nothing that
// is put in can be taken for a placeholder.
std::string fillTemplate(std::string_view template_,
                         std::vector<std::pair<std::string_view, std::string_view>> fills) {
  // Positions are all found before anything is written, then sorted, so `fills` may come in any
  // order. A placeholder the template lacks has position npos, sorts last and is skipped.
  std::vector<std::pair<std::size_t, std::size_t>> at;  // (position in template, fill)
  for (std::size_t f = 0; f < fills.size(); ++f) {
    at.emplace_back(template_.find(fills[f].first), f);
  }
  std::sort(at.begin(), at.end());
  std::string out;
  std::size_t from = 0;
  for (const auto& [position, f] : at) {
    if (position == std::string_view::npos) continue;
    // Copies the template up to the placeholder, then the fill, and moves past the placeholder:
    // "a@X@b" with "1" for "@X@" copies "a", adds "1", sets `from` to 4 and ends as "a1b".
    out.append(template_.substr(from, position - from));
    out.append(fills[f].second);
    from = position + fills[f].first.size();
  }
  out.append(template_.substr(from));
  return out;
}

// The number a CSV cell of `mirl score` reads back as; NaN for a missing value.
double cellNumber(const std::string& text) {
  double value = std::nan("");
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // The whole cell must be a number: "12.5" gives 12.5, while an empty cell, "NA" or "12 h" gives
  // NaN.
  return error == std::errc() && at == end ? value : std::nan("");
}

HtmlColumnKind kindOf(ResultCell cell) {
  switch (cell) {
    case ResultCell::kDevice:
    case ResultCell::kText:
    case ResultCell::kWord:
    case ResultCell::kDate:
      return HtmlColumnKind::kText;  // dates as written sort as text
    case ResultCell::kFlags:
      return HtmlColumnKind::kFlags;
    // A cell kind not listed above is read as a number, so a new kind that holds words must be
    // added there, or `cellNumber` turns its cells into NaN.
    default:
      return HtmlColumnKind::kNumber;
  }
}

// Splits at spaces only and makes no empty words: "a  b" gives "a" and "b", and an empty text
// gives an empty list.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t space = std::min(text.find(' ', start), text.size());
    if (space > start) out.push_back(text.substr(start, space - start));
    start = space + 1;
  }
  return out;
}

}  // namespace

std::string renderHtmlReport(const HtmlReport& report) {
  // `fillTemplate` takes views, so the title and the data are kept in locals that outlive the
  // call.
  const std::string title = htmlText(report.title);
  const std::string data = reportJson(report);
  return fillTemplate(html_assets::kTemplate, {{"@TITLE@", title},
                                               {"@STYLE@", html_assets::kStyle},
                                               {"@DATA@", data},
                                               {"@SCRIPT@", html_assets::kScript}});
}

std::vector<std::size_t> worstOrder(const HtmlReport& report) {
  struct Key {
    const HtmlColumn* column;
    bool ascending;
  };
  std::vector<Key> keys;
  for (const HtmlSortKey& key : report.worstFirst) {
    const auto column = std::find_if(report.columns.begin(), report.columns.end(),
                                     [&](const HtmlColumn& c) { return c.name == key.column; });
    // A key that names no column is dropped without an error; with no keys left the order is plain
    // device order. The pointer stays good because the report is not changed while sorting.
    if (column != report.columns.end()) keys.push_back({&*column, key.ascending});
  }
  std::vector<std::size_t> order(report.devices.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // As the page sorts: a cell with nothing to say goes last whichever the direction.
  const auto compare = [&](std::size_t a, std::size_t b) {
    // The first key that tells the two devices apart decides; equal cells, or two missing ones,
    // pass on to the next key.
    for (const Key& key : keys) {
      int sign = 0;
      bool aMissing = false;
      bool bMissing = false;
      if (key.column->kind == HtmlColumnKind::kNumber) {
        // A column shorter than the device list counts as missing for the rest, and so does an
        // infinite value, which the JSON writes as null too.
        const double x = a < key.column->numbers.size() ? key.column->numbers[a] : std::nan("");
        const double y = b < key.column->numbers.size() ? key.column->numbers[b] : std::nan("");
        aMissing = !std::isfinite(x);
        bMissing = !std::isfinite(y);
        sign = x < y ? -1 : (x > y ? 1 : 0);
      } else {
        // An empty string for the references to bind to when the column has no cell for a device,
        // so no text is copied per comparison.
        const std::string none;
        const std::string& x = a < key.column->texts.size() ? key.column->texts[a] : none;
        const std::string& y = b < key.column->texts.size() ? key.column->texts[b] : none;
        aMissing = x.empty();
        bMissing = y.empty();
        sign = x < y ? -1 : (x > y ? 1 : 0);
      }
      if (aMissing || bMissing) {
        // Tested before `sign`, and not reversed by the direction: rates 5, NaN and 9, highest
        // first, give the order 9, 5, NaN. NaN compares neither less nor greater, so left to
        // `sign` it would tie with every value, and the sort needs a consistent order.
        if (aMissing != bMissing) return bMissing;
        continue;
      }
      if (sign != 0) return key.ascending ? sign < 0 : sign > 0;
    }
    return false;
  };
  // The sort must be stable: devices that tie on all keys keep the device order that `iota` set
  // up.
  std::stable_sort(order.begin(), order.end(), compare);
  return order;
}

// `results` must hold one entry per device in the fleet's order, since the same index is used for
// both. `model` should have the options the results were made with, or the details would not match
// the table.
HtmlReport htmlReportFor(const Fleet& fleet, const std::vector<DeviceResult>& results,
                         const DeviceModel& model, const std::string& title,
                         std::size_t detailDevices) {
  HtmlReport report;
  report.title = title;
  report.events = fleet.eventCount();
  report.devices = fleet.deviceNames();
  const std::size_t count = results.size();
  // The columns of `mirl score`, in its order, each cell what its CSV cell says: one list of
  // columns and one way of writing them, so the page never disagrees with `score`.
  std::string cell;
  for (const ResultColumn& schema : scoreColumns()) {
    if (!schema.inCsv) continue;
    HtmlColumn column{std::string(schema.name), kindOf(schema.cell), {}, {},
                      std::string(cellName(schema.cell))};
    if (schema.cell == ResultCell::kDevice) {
      column.texts = report.devices;
    } else if (column.kind == HtmlColumnKind::kNumber) {
      column.numbers.reserve(count);
      for (const DeviceResult& r : results) {
        cell.clear();
        appendCsvCell(cell, schema, r);
        // The number is parsed from the CSV text rather than taken from the result, so any
        // rounding done in writing the cell carries over. A missing value becomes NaN here, null
        // in the JSON, and sorts last.
        column.numbers.push_back(cellNumber(cell));
      }
    } else {
      column.texts.reserve(count);
      for (const DeviceResult& r : results) {
        cell.clear();
        appendCsvCell(cell, schema, r);
        column.texts.push_back(cell);
      }
    }
    report.columns.push_back(std::move(column));
  }
  for (const DeviceFlagName& flag : kDeviceFlagNames) report.flagNames.emplace_back(flag.word);
  report.flags.reserve(count);
  for (const DeviceResult& r : results) {
    report.flags.push_back(words(r.flags()));
    // A device without measured events has no say in the date range; when no device has any, both
    // dates stay NaN and are written as null.
    if (r.measuredEvents == 0) continue;
    // The NaN test lets the first date in: a comparison with NaN is false, so without it the range
    // would never start.
    if (std::isnan(report.firstDate) || r.firstDate < report.firstDate)
      report.firstDate = r.firstDate;
    if (std::isnan(report.lastDate) || r.lastDate > report.lastDate) report.lastDate = r.lastDate;
  }
  // Worst first: the fastest discharge, then the least time to empty.
  report.worstFirst = {{"dischargeRatePerHour", false}, {"hoursToEmpty", true}};
  report.rateColumn = "dischargeRatePerHour";
  report.hoursToEmptyColumn = "hoursToEmpty";
  report.hoursToFullColumn = "hoursToFull";
  report.stateColumn = "state";
  report.healthColumn = "healthPercent";

  // Only the devices a person is likely to open keep their history: they are modelled again
  // here, so the whole fleet's series never has to be held at once.
  const std::vector<std::size_t> order = worstOrder(report);
  // With 50 asked for and 12 devices, 12 get a detail; 0 gives none. The ranking reads the columns
  // and `worstFirst`, so both must be filled by now.
  const std::size_t detailed = std::min(detailDevices, order.size());
  report.details.reserve(detailed);
  DeviceModelWorkspace workspace;
  for (std::size_t k = 0; k < detailed; ++k) {
    const std::size_t d = order[k];
    BucketSeries series;
    std::vector<Session> sessions;
    // With the recorded plug state, where there is one, as the fleet was modelled.
    const DeviceResult r = model.model(fleet.datesOf(d), fleet.levelsOf(d), fleet.statesOf(d),
                                       workspace, &series, &sessions);
    HtmlDeviceDetail detail;
    // The index in device order, not the rank k: it is what ties the detail to its row in the
    // table.
    detail.device = d;
    // `modelled` is a half-open range of event indices: first 10 and last 250 give 240 events from
    // index 10. Only those are kept, so the events shown are the ones the series was built from.
    const std::size_t modelled = r.modelled.last - r.modelled.first;
    const auto dates = fleet.datesOf(d).subspan(r.modelled.first, modelled);
    const auto levels = fleet.levelsOf(d).subspan(r.modelled.first, modelled);
    // Copied out of the fleet's spans, so the report does not depend on the fleet staying alive.
    detail.eventDates.assign(dates.begin(), dates.end());
    detail.eventLevels.assign(levels.begin(), levels.end());
    detail.seriesFrom = series.from;
    detail.seriesPeriod = series.period;
    detail.seriesLevels = series.filled;
    detail.seriesMeasured.reserve(series.size());
    // NaN marks a bucket without a reading of its own; its level in `seriesLevels` is a filled
    // one.
    for (const double level : series.measured) detail.seriesMeasured.push_back(!std::isnan(level));
    detail.sessions = std::move(sessions);
    // At most one forecast point is kept; without a forecast both vectors stay empty and the JSON
    // has [[],[]].
    if (r.hasForecast) {
      detail.forecastDates.push_back(r.forecastDate);
      detail.forecastLevels.push_back(r.forecastLevel);
    }
    report.details.push_back(std::move(detail));
  }
  return report;
}

}  // namespace mirl::tool
