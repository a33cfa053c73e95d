// mirl forecast: the next period's level per device, or a forecast for every window.

#include <cmath>

#include "command.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "output.hpp"
#include "table_writer.hpp"

namespace mirl::tool {
namespace {

class Forecast final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    addInputOptions(command, in_);
    addModelOptions(command, model_, true);
    command.add_flag("--all", all_, "a forecast for every window of the filled series");
    addJsonAlias(command, addFormatOption(command, in_.format), json_);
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
    return finish(m, windows);
  }

 private:
  int finish(const Modelled& m,
             const std::vector<std::vector<std::pair<double, double>>>& windows);
  int write(const TableWriter& writer, const std::string& rows);

  InputOptions in_;
  ModelCli model_;
  bool all_ = false;
  bool json_ = false;
};

int Forecast::finish(const Modelled& m,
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
  const OutputFormat format = outputFormat(in_.format, json_);
  std::string rows;
  if (all_) {
    const auto windowColumns = mirl::forecastWindowColumns();
    const TableWriter writer(format, schemaColumns(windowColumns, devices));
    for (std::size_t d = 0; d < results.size(); ++d) {
      const std::string device = writer.encode(m.fleet.deviceName(d));
      for (const auto& [date, level] : windows[d]) {
        TableWriter::Row row(writer, rows);
        row.cells(windowColumns, mirl::ForecastWindowRow{date, level}, device);
        row.end();
      }
    }
    return write(writer, rows);
  }
  const TableWriter writer(format, schemaColumns(columns, devices));
  for (std::size_t d = 0; d < results.size(); ++d) {
    TableWriter::Row row(writer, rows);
    row.cells(columns, results[d], writer.encode(m.fleet.deviceName(d)));
    row.end();
  }
  return write(writer, rows);
}

int Forecast::write(const TableWriter& writer, const std::string& rows) {
  writer.writeTable(in_.output, rows);
  return 0;
}

}  // namespace

std::unique_ptr<Command> makeForecastCommand() { return std::make_unique<Forecast>(); }

}  // namespace mirl::tool
