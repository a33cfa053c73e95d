// mirl forecast: the next period's level per device, or a forecast for every window.

#include <cmath>

#include "command.hpp"
#include "command_line.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "output.hpp"
#include "table_writer.hpp"

namespace mirl::tool {
namespace {

// Models the fleet, then writes one row per device, or with --all one row per forecast window. The
// windows have to be computed while a device's series is at hand, so a per-device callback
// collects them during modelling; finish then turns them, or the plain results, into warnings and
// a table.
class Forecast final : public Command {
 public:
  explicit Forecast(CLI::App& command) { addForecastOptions(command, options_); }

  int run() override {
    std::vector<std::vector<std::pair<double, double>>> windows;
    const mirl::DeviceModel* model = nullptr;
    // Depends on the start callback below having run: until then windows has no slots and model is
    // null. Each device fills its own slot, and without --all the slots stay empty.
    auto every = [&](std::size_t d, const BucketSeries& series, const DeviceResult&) {
      if (options_.all) windows[d] = model->forecastAll(series);
    };
    mirl::DeviceOutput each = every;
    const Modelled m = readAndModel(options_.in, options_.model, &each,
                                    [&](const mirl::Fleet& fleet, const mirl::DeviceModel& read) {
                                      windows.resize(fleet.deviceCount());
                                      model = &read;
                                    });
    return finish(m, windows);
  }

 private:
  int finish(const Modelled& m, const std::vector<std::vector<std::pair<double, double>>>& windows);
  int write(const TableWriter& writer, const std::string& rows);

  ForecastOptions options_;
};

// Warnings come before the table, and a device without a forecast does not fail the run.
int Forecast::finish(const Modelled& m,
                     const std::vector<std::vector<std::pair<double, double>>>& windows) {
  const auto& results = m.results;
  const bool devices = m.fleet.named();
  const std::size_t filter = m.model->options().filter.size();
  std::size_t unforecast = 0;
  for (std::size_t d = 0; d < results.size(); ++d) {
    if (results[d].hasForecast) continue;
    // The count goes on past the limit while the messages stop. With a limit of 3 and 5 such
    // devices, three are named and the line after the loop reports 5 in all; with exactly 3 that
    // closing line is left out.
    if (unforecast++ < kMaxWarnings)
      warn(options_.in.name() + ": " + deviceLabel(m.fleet, d) +
           std::to_string(results[d].buckets) + " buckets for a filter of " +
           std::to_string(filter) + ": insufficient data for a forecast");
  }
  if (unforecast > kMaxWarnings)
    warn(options_.in.name() + ": " + std::to_string(unforecast) +
         " devices in all with insufficient data for a forecast");
  const auto columns = mirl::forecastColumns();
  const OutputFormat format = outputFormat(options_.in.format, options_.json);
  std::string rows;
  if (options_.all) {
    const auto windowColumns = mirl::forecastWindowColumns();
    const TableWriter writer(format, schemaColumns(windowColumns, devices));
    for (std::size_t d = 0; d < results.size(); ++d) {
      // Encoded once per device, since the name repeats on each of its window rows. A device with
      // no windows adds no row here.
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
  // Unlike the --all table, this one keeps a row for every device, including those just warned
  // about.
  for (std::size_t d = 0; d < results.size(); ++d) {
    TableWriter::Row row(writer, rows);
    row.cells(columns, results[d], writer.encode(m.fleet.deviceName(d)));
    row.end();
  }
  return write(writer, rows);
}

int Forecast::write(const TableWriter& writer, const std::string& rows) {
  writer.writeTable(options_.in.output, rows);
  return 0;
}

}  // namespace

std::unique_ptr<Command> makeForecastCommand(CLI::App& command) {
  return std::make_unique<Forecast>(command);
}

}  // namespace mirl::tool
