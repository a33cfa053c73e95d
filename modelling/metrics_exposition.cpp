#include "mirl/modelling/metrics_exposition.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/reporting/text.hpp"

namespace mirl {
namespace {

// 2001-01-01 00:00:00 UTC, the library's reference instant, in Unix seconds.
constexpr double kReferenceUnixSeconds = 978307200.0;

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// camelCase as snake_case: a word starts at a capital after a small letter, and at the last
// capital of a run followed by a small letter ("BONScore": bon_score). A number stays within its
// word ("wearPer30Days": wear_per30days): the format's linters read a word `days` or `hours` as
// a unit, which is to be seconds.
std::string snakeCase(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char before = i > 0 ? name[i - 1] : '\0';
    const char after = i + 1 < name.size() ? name[i + 1] : '\0';
    const bool starts =
        i > 0 && isUpper(c) && (isLower(before) || (isUpper(before) && isLower(after)));
    if (starts) out += '_';
    out += isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

bool isGauge(ResultCell cell) {
  switch (cell) {
    case ResultCell::kCount:
    case ResultCell::kNumber:
    case ResultCell::kRate:
    case ResultCell::kHours:
    case ResultCell::kHundredths:
    case ResultCell::kScore:
      return true;
    default:
      return false;
  }
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 for none.
std::size_t utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

// A HELP line's text: 0.0.4 escapes backslash and line feed; OpenMetrics the quote as well.
void appendHelp(std::string& out, std::string_view text, ExpositionFormat format) {
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' && format == ExpositionFormat::kOpenMetrics)
      out += "\\\"";
    else
      out += c;
  }
}

void appendFamily(std::string& out, ExpositionFormat format, const std::string& name,
                  std::string_view help, bool seconds) {
  out += "# HELP ";
  out += name;
  out += ' ';
  appendHelp(out, help, format);
  out += "\n# TYPE ";
  out += name;
  out += " gauge\n";
  if (seconds && format == ExpositionFormat::kOpenMetrics) {
    out += "# UNIT ";
    out += name;
    out += " seconds\n";
  }
}

// "The words of the flags raised for the device." as "…: 1 when raised, 0 when not."
std::string flagHelp(std::string_view meaning) {
  if (meaning.ends_with('.')) meaning.remove_suffix(1);
  return std::string(meaning) + ", one sample per word: 1 when raised, 0 when not.";
}

// "Whether the device is … ." as "…, one sample per word: 1 for the device's, 0 for the others."
std::string wordHelp(std::string_view meaning) {
  if (meaning.ends_with('.')) meaning.remove_suffix(1);
  return std::string(meaning) + ", one sample per word: 1 for the device's, 0 for the others.";
}

}  // namespace

std::string metricFamilyName(std::string_view columnName, ResultCell cell) {
  if (cell == ResultCell::kFlags) return "mirl_flag";
  if (cell == ResultCell::kDate) {
    std::string_view stem = columnName;
    if (stem.ends_with("Date")) stem.remove_suffix(4);
    return "mirl_" + snakeCase(stem) + "_event_timestamp_seconds";
  }
  if (cell == ResultCell::kHours) {
    // Durations are in the format's base unit: "hoursToEmpty" is mirl_time_to_empty_seconds.
    std::string_view stem = columnName;
    if (stem.starts_with("hours")) stem.remove_prefix(5);
    return "mirl_" + (stem.empty() ? std::string("duration") : "time_" + snakeCase(stem)) +
           "_seconds";
  }
  if (!isGauge(cell)) return {};
  return "mirl_" + snakeCase(columnName);
}

void appendLabelValue(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const char c = text.front();
    const std::size_t length = utf8Length(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
}

void appendExposition(std::string& out, ExpositionFormat format,
                      std::span<const std::string_view> devices,
                      std::span<const ExpositionColumn> columns) {
  for (const ExpositionColumn& column : columns)
    if (column.values.size() != devices.size())
      throw InvalidArgument("the exposition needs one value per device in the column " +
                            std::string(column.column.name) + ", not " +
                            std::to_string(column.values.size()) + " for " +
                            std::to_string(devices.size()) + " devices");
  // Every sample's labels start with the device, the same for every family.
  std::vector<std::string> labels;
  labels.reserve(devices.size());
  for (const std::string_view device : devices) {
    std::string label = "{device=\"";
    appendLabelValue(label, device);
    label += '"';
    labels.push_back(std::move(label));
  }
  for (const ExpositionColumn& column : columns) {
    const ColumnInfo& info = column.column;
    if (!info.inCsv) continue;
    const std::string name = metricFamilyName(info.name, info.cell);
    if (name.empty()) continue;
    if (info.cell == ResultCell::kFlags) {
      appendFamily(out, format, name, flagHelp(info.meaning), false);
      for (std::size_t d = 0; d < devices.size(); ++d) {
        const double mask = column.values[d];
        const auto bits = mask >= 0.0 && mask < 256.0 ? static_cast<unsigned>(mask) : 0U;
        for (const DeviceFlagName& flag : kDeviceFlagNames) {
          out += name;
          out += labels[d];
          out += ",flag=\"";
          out += flag.word;
          out += "\"} ";
          out += (bits & static_cast<unsigned>(flag.flag)) != 0 ? '1' : '0';
          out += '\n';
        }
      }
      continue;
    }
    if (info.cell == ResultCell::kWord) {
      // A word column is one sample per word, 1 for the device's word: mirl_state{state="full"}.
      appendFamily(out, format, name, wordHelp(info.meaning), false);
      for (std::size_t d = 0; d < devices.size(); ++d) {
        for (std::size_t w = 0; w < info.words.size(); ++w) {
          out += name;
          out += labels[d];
          out += ',';
          out += snakeCase(info.name);
          out += "=\"";
          out += info.words[w];
          out += "\"} ";
          out += column.values[d] == static_cast<double>(w) ? '1' : '0';
          out += '\n';
        }
      }
      continue;
    }
    const bool date = info.cell == ResultCell::kDate;
    const bool hours = info.cell == ResultCell::kHours;
    std::string help(info.meaning);
    if (date) help += " In Unix seconds.";
    if (hours) help += " Exposed in seconds.";
    appendFamily(out, format, name, help, date || hours);
    for (std::size_t d = 0; d < devices.size(); ++d) {
      const double value = column.values[d];
      const std::size_t size = out.size();
      out += name;
      out += labels[d];
      out += "} ";
      bool written = false;
      if (date) {
        written = std::isfinite(value);
        if (written) kernel::appendDouble(out, value + kReferenceUnixSeconds);
      } else if (hours) {
        // Whole seconds: finer than the hundredth of an hour the CSV rounds to.
        written = std::isfinite(value);
        if (written) kernel::appendDouble(out, std::round(value * 3600.0) + 0.0);
      } else {
        written = appendCell(out, info.cell, value, {}, {}, false);
      }
      if (written)
        out += '\n';
      else
        out.resize(size);
    }
  }
  if (format == ExpositionFormat::kOpenMetrics) out += "# EOF\n";
}

std::string scoreExposition(ExpositionFormat format, std::span<const DeviceResult> results,
                            std::span<const std::string_view> devices) {
  if (results.size() != devices.size())
    throw InvalidArgument("the exposition needs one name per device, not " +
                          std::to_string(devices.size()) + " for " +
                          std::to_string(results.size()) + " devices");
  const auto schema = scoreColumns();
  std::vector<std::vector<double>> values(schema.size());
  std::vector<ExpositionColumn> columns;
  columns.reserve(schema.size());
  for (std::size_t c = 0; c < schema.size(); ++c) {
    const ResultColumn& column = schema[c];
    if (column.value != nullptr) {
      values[c].reserve(results.size());
      for (const DeviceResult& r : results) values[c].push_back(column.value(r));
    } else {
      values[c].assign(results.size(), std::nan(""));
    }
    columns.push_back(
        {{column.name, column.cell, column.inCsv, column.pythonDtype, column.meaning, column.words},
         values[c]});
  }
  std::string out;
  appendExposition(out, format, devices, columns);
  return out;
}

}  // namespace mirl
