#include "mirl/modelling/result_schema.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "mirl/core/date.hpp"
#include "mirl/reporting/text.hpp"

namespace mirl {
namespace {

constexpr ResultColumn kScoreColumns[] = {
    {"device", ResultCell::kDevice, true, "object"},
    {"firstDate", ResultCell::kDate, true, "datetime64[ns, UTC]"},
    {"lastDate", ResultCell::kDate, true, "datetime64[ns, UTC]"},
    {"events", ResultCell::kCount, true, "int64"},
    {"buckets", ResultCell::kCount, true, "int64"},
    {"measuredBuckets", ResultCell::kCount, false, "int64"},
    {"lastLevel", ResultCell::kLevel, false, "float64"},
    {"drainRatePerHour", ResultCell::kRate, true, "float32"},
    {"hoursToEmpty", ResultCell::kHours, true, "float64"},
    {"drainBON", ResultCell::kScore, true, "Int64"},
    {"levelBON", ResultCell::kRate, true, "float32"},
    {"adjustedBON", ResultCell::kScore, true, "Int64"},
    {"flags", ResultCell::kFlags, true, "object"},
};

constexpr ResultColumn kForecastColumns[] = {
    {"device", ResultCell::kDevice, true, "object"},
    {"creationDate", ResultCell::kForecastDate, true, "datetime64[ns, UTC]"},
    {"batteryLevel", ResultCell::kForecastLevel, true, "float64"},
    {"lastLevel", ResultCell::kLevel, true, "float64"},
    {"predictionBON", ResultCell::kForecastScore, true, "float32"},
};

// The value behind a column of one result; which field is read is the column's name.
struct Value {
  double number = 0.0;
  float rate = 0.0f;
  std::uint64_t whole = 0;
  bool present = true;
};

Value valueOf(const ResultColumn& column, const DeviceResult& r) {
  const std::string_view name = column.name;
  Value v;
  if (name == "firstDate") v.number = r.firstDate;
  if (name == "lastDate") v.number = r.lastDate;
  if (name == "events") v.whole = r.events;
  if (name == "buckets") v.whole = r.buckets;
  if (name == "measuredBuckets") v.whole = r.measuredBuckets;
  if (name == "lastLevel") v.number = r.lastLevel;
  if (name == "drainRatePerHour") v.rate = r.drainRate;
  if (name == "hoursToEmpty") v.number = r.hoursToEmpty;
  if (name == "drainBON") v.whole = r.drainScore;
  if (name == "levelBON") v.rate = r.levelScore;
  if (name == "adjustedBON") v.whole = r.adjustedScore;
  if (name == "flags") v.whole = r.flagMask();
  if (name == "creationDate") v.number = r.forecastDate;
  if (name == "batteryLevel") v.number = r.forecastLevel;
  if (name == "predictionBON") v.rate = r.predictionScore;
  return v;
}

void appendFixed2(std::string& out, double value) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (error != std::errc()) {
    kernel::appendDouble(out, value);
    return;
  }
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  // "-0.00" is written without its sign.
  if (text.find_first_not_of("-0.") == std::string_view::npos && text.front() == '-')
    text.remove_prefix(1);
  out += text;
}

// Writes the cell; answers false when the cell is missing (the caller writes "NA" or null).
bool appendCell(std::string& out, const ResultColumn& column, const DeviceResult& r, bool json) {
  const Value v = valueOf(column, r);
  switch (column.cell) {
    case ResultCell::kDevice:
      return true;
    case ResultCell::kForecastDate:
      if (!r.hasForecast) return false;
      [[fallthrough]];
    case ResultCell::kDate:
      if (json) {
        out += '"';
        kernel::appendIsoDate(out, Date(v.number));
        out += '"';
      } else {
        kernel::appendDate(out, Date(v.number));
      }
      return true;
    case ResultCell::kCount:
      out += std::to_string(v.whole);
      return true;
    case ResultCell::kForecastScore:
      if (!r.hasForecast) return false;
      [[fallthrough]];
    case ResultCell::kRate:
      if (json ? !std::isfinite(v.rate) : std::isnan(v.rate)) return false;
      kernel::appendFloat(out, v.rate);
      return true;
    case ResultCell::kForecastLevel:
      if (!r.hasForecast) return false;
      // The forecast level is written even when NaN: it is the forecast.
      if (json && !std::isfinite(v.number)) return false;
      kernel::appendDouble(out, v.number);
      return true;
    case ResultCell::kLevel:
      if (json ? !std::isfinite(v.number) : std::isnan(v.number)) return false;
      kernel::appendDouble(out, v.number);
      return true;
    case ResultCell::kHours:
      if (json ? !std::isfinite(v.number) : std::isnan(v.number)) return false;
      appendFixed2(out, v.number);
      return true;
    case ResultCell::kScore:
      if (v.whole == kInvalidBONScore) return false;
      out += std::to_string(v.whole);
      return true;
    case ResultCell::kFlags: {
      const std::string words = deviceFlagWords(static_cast<std::uint8_t>(v.whole));
      if (!json) {
        out += words;
        return true;
      }
      out += '[';
      for (std::size_t start = 0; start < words.size();) {
        const std::size_t space = std::min(words.find(' ', start), words.size());
        if (start > 0) out += ", ";
        out += '"';
        out.append(words, start, space - start);
        out += '"';
        start = space + 1;
      }
      out += ']';
      return true;
    }
  }
  return true;
}

}  // namespace

std::span<const ResultColumn> scoreColumns() noexcept { return kScoreColumns; }
std::span<const ResultColumn> forecastColumns() noexcept { return kForecastColumns; }

void appendCsvCell(std::string& out, const ResultColumn& column, const DeviceResult& result) {
  if (!appendCell(out, column, result, false)) out += "NA";
}

void appendJsonValue(std::string& out, const ResultColumn& column, const DeviceResult& result) {
  if (!appendCell(out, column, result, true)) out += "null";
}

}  // namespace mirl
