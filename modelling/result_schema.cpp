#include "mirl/modelling/result_schema.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "mirl/core/date.hpp"
#include "mirl/reporting/text.hpp"

namespace mirl {
namespace {

// The field a column shows, as a double.
template <auto Field>
double field(const DeviceResult& r) {
  return static_cast<double>(r.*Field);
}
double flagsOf(const DeviceResult& r) { return r.flagMask(); }

// Read as a fleet owner asks: how fast it drains and how long it lasts first, then how it
// compares and ages, the scores and flags, and what the figures were read from last.
constexpr ResultColumn kScoreColumns[] = {
    {"device", ResultCell::kDevice, true, "object"},
    {"dischargeRatePerHour", ResultCell::kRate, true, "float32",
     field<&DeviceResult::dischargeRatePerHour>},
    {"recentDischargeRatePerHour", ResultCell::kRate, true, "float32",
     field<&DeviceResult::recentDischargeRatePerHour>},
    {"hoursToEmpty", ResultCell::kHours, true, "float64", field<&DeviceResult::hoursToEmpty>},
    {"lastLevel", ResultCell::kLevel, true, "float64", field<&DeviceResult::lastLevel>},
    {"fleetPercentile", ResultCell::kHundredths, true, "float64",
     field<&DeviceResult::fleetPercentile>},
    {"wearPer30Days", ResultCell::kRate, true, "float32", field<&DeviceResult::wearPer30Days>},
    {"chargeRatePerHour", ResultCell::kRate, true, "float32",
     field<&DeviceResult::chargeRatePerHour>},
    {"cycles", ResultCell::kHundredths, true, "float64", field<&DeviceResult::cycles>},
    {"drainBON", ResultCell::kScore, true, "Int64", field<&DeviceResult::drainScore>},
    {"adjustedBON", ResultCell::kScore, true, "Int64", field<&DeviceResult::adjustedScore>},
    {"levelBON", ResultCell::kRate, true, "float32", field<&DeviceResult::levelScore>},
    {"flags", ResultCell::kFlags, true, "object", flagsOf},
    {"firstDate", ResultCell::kDate, true, "datetime64[ns, UTC]", field<&DeviceResult::firstDate>},
    {"lastDate", ResultCell::kDate, true, "datetime64[ns, UTC]", field<&DeviceResult::lastDate>},
    {"events", ResultCell::kCount, true, "int64", field<&DeviceResult::events>},
    {"buckets", ResultCell::kCount, true, "int64", field<&DeviceResult::buckets>},
    {"spanRatePerHour", ResultCell::kRate, true, "float32", field<&DeviceResult::spanRatePerHour>},
    {"spanBON", ResultCell::kScore, true, "Int64", field<&DeviceResult::spanScore>},
    // Only in the JSON: the drain rate repeats the discharge rate with the sign of a slope.
    {"measuredBuckets", ResultCell::kCount, false, "int64", field<&DeviceResult::measuredBuckets>},
    {"drainRatePerHour", ResultCell::kRate, false, "float32", field<&DeviceResult::drainRate>},
};

constexpr ResultColumn kForecastColumns[] = {
    {"device", ResultCell::kDevice, true, "object"},
    {"creationDate", ResultCell::kForecastDate, true, "datetime64[ns, UTC]",
     field<&DeviceResult::forecastDate>},
    {"batteryLevel", ResultCell::kForecastLevel, true, "float64",
     field<&DeviceResult::forecastLevel>},
    {"lastLevel", ResultCell::kLevel, true, "float64", field<&DeviceResult::lastLevel>},
    {"predictionBON", ResultCell::kForecastScore, true, "float32",
     field<&DeviceResult::predictionScore>},
};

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
  if (column.cell == ResultCell::kDevice || column.value == nullptr) return true;
  const double number = column.value(r);
  const auto rate = static_cast<float>(number);
  // Counts, scores and flag masks are whole and in range; only they read `whole`, and a rate
  // far out of range (an infinity) must not reach the conversion.
  const std::uint64_t whole =
      number >= 0.0 && number < 18446744073709551616.0 ? static_cast<std::uint64_t>(number) : 0;
  switch (column.cell) {
    case ResultCell::kDevice:
      return true;
    case ResultCell::kForecastDate:
      if (!r.hasForecast) return false;
      [[fallthrough]];
    case ResultCell::kDate:
      // A device whose window holds no event has no dates.
      if (std::isnan(number)) return false;
      if (json) out += '"';
      kernel::appendDate(out, Date(number));
      if (json) out += '"';
      return true;
    case ResultCell::kCount:
      out += std::to_string(whole);
      return true;
    case ResultCell::kForecastScore:
      if (!r.hasForecast) return false;
      [[fallthrough]];
    case ResultCell::kRate:
      if (json ? !std::isfinite(rate) : std::isnan(rate)) return false;
      kernel::appendFloat(out, rate);
      return true;
    case ResultCell::kForecastLevel:
      if (!r.hasForecast) return false;
      // The forecast level is written even when NaN: it is the forecast.
      if (json && !std::isfinite(number)) return false;
      kernel::appendDouble(out, number);
      return true;
    case ResultCell::kLevel:
      if (json ? !std::isfinite(number) : std::isnan(number)) return false;
      kernel::appendDouble(out, number);
      return true;
    case ResultCell::kHours:
    case ResultCell::kHundredths:
      if (json ? !std::isfinite(number) : std::isnan(number)) return false;
      appendFixed2(out, number);
      return true;
    case ResultCell::kScore:
      if (whole == kInvalidBONScore) return false;
      out += std::to_string(whole);
      return true;
    case ResultCell::kFlags: {
      const std::string words = deviceFlagWords(static_cast<std::uint8_t>(whole));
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
