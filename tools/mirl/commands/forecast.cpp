// mirl forecast: the next period's level per device, or a forecast for every window.

#include <cmath>

#include "command.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "output.hpp"

namespace mirl::tool {
namespace {

std::string jsonNumber(double value) { return std::isfinite(value) ? numberText(value) : "null"; }

class Forecast final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    addInputOptions(command, in_);
    addModelOptions(command, model_, true);
    command.add_flag("--all", all_, "a forecast for every window of the filled series");
    command.add_flag("--json", json_, "JSON instead of CSV");
  }

  int run() override {
    std::vector<std::vector<std::pair<double, double>>> windows;
    const mirl::DeviceModel* model = nullptr;
    auto every = [&](std::size_t d, const BucketSeries& series, const DeviceResult&) {
      if (all_) windows[d] = model->forecastAll(series);
    };
    mirl::DeviceOutput each = every;
    const Modelled m =
        readAndModel(in_, model_, &each, [&](const mirl::Fleet& fleet, const mirl::DeviceModel& read) {
          windows.resize(fleet.deviceCount());
          model = &read;
        });
    return write(m, windows);
  }

 private:
  int write(const Modelled& m, const std::vector<std::vector<std::pair<double, double>>>& windows);

  InputOptions in_;
  ModelCli model_;
  bool all_ = false;
  bool json_ = false;
};

int Forecast::write(const Modelled& m,
                    const std::vector<std::vector<std::pair<double, double>>>& windows) {
  const auto& results = m.results;
  const bool devices = m.fleet.named();
  const std::size_t filter = m.model->options().filter.size();
  std::size_t unforecast = 0;
  for (std::size_t d = 0; d < results.size(); ++d) {
    if (results[d].hasForecast) continue;
    if (unforecast++ < kMaxWarnings)
      warn(in_.name() + ": " + deviceLabel(m.fleet, d) + std::to_string(results[d].buckets) +
           " buckets for a filter of " + std::to_string(filter) +
           ": insufficient data for a forecast");
  }
  if (unforecast > kMaxWarnings)
    warn(in_.name() + ": " + std::to_string(unforecast) +
         " devices in all with insufficient data for a forecast");
  const auto columns = mirl::forecastColumns();
  std::string out;
  if (json_) {
    out += "[\n";
    for (std::size_t d = 0; d < results.size(); ++d) {
      out += "  {\"device\": " + jsonString(m.fleet.deviceName(d));
      if (all_) {
        out += ", \"forecasts\": [";
        for (std::size_t i = 0; i < windows[d].size(); ++i) {
          out += (i ? ", " : "") + std::string("{\"creationDate\": ") +
                 jsonString(dateText(windows[d][i].first)) +
                 ", \"batteryLevel\": " + jsonNumber(windows[d][i].second) + "}";
        }
        out += "]}";
      } else {
        for (const mirl::ResultColumn& column : columns) {
          if (column.cell == mirl::ResultCell::kDevice) continue;
          out += ", \"";
          out += column.name;
          out += "\": ";
          mirl::appendJsonValue(out, column, results[d]);
        }
        out += "}";
      }
      out += d + 1 < results.size() ? ",\n" : "\n";
    }
    out += "]\n";
  } else if (all_) {
    out += devices ? "device,creationDate,batteryLevel\n" : "creationDate,batteryLevel\n";
    for (std::size_t d = 0; d < results.size(); ++d) {
      for (const auto& [date, level] : windows[d]) {
        if (devices) out += csvField(m.fleet.deviceName(d)) + ',';
        appendDate(out, date);
        out += ',';
        appendNumber(out, level);
        out += '\n';
      }
    }
  } else {
    bool first = true;
    for (const mirl::ResultColumn& column : columns) {
      if (column.cell == mirl::ResultCell::kDevice && !devices) continue;
      if (!first) out += ',';
      first = false;
      out += column.name;
    }
    out += '\n';
    for (std::size_t d = 0; d < results.size(); ++d) {
      first = true;
      for (const mirl::ResultColumn& column : columns) {
        if (column.cell == mirl::ResultCell::kDevice) {
          if (!devices) continue;
          out += csvField(m.fleet.deviceName(d));
        } else {
          if (!first) out += ',';
          mirl::appendCsvCell(out, column, results[d]);
        }
        first = false;
      }
      out += '\n';
    }
  }
  writeOutput(in_.output, out);
  return 0;
}

}  // namespace

std::unique_ptr<Command> makeForecastCommand() { return std::make_unique<Forecast>(); }

}  // namespace mirl::tool
