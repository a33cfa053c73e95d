// mirl score: one row per device: dates, buckets, drain rate, hours to empty, BON scores, flags;
// or the same figures as a metrics exposition for a Prometheus scraper.

#include "command.hpp"
#include "command_line.hpp"
#include "mirl/modelling/metrics_exposition.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "output.hpp"
#include "table_writer.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

class Score final : public Command {
 public:
  explicit Score(CLI::App& command) { addScoreOptions(command, options_); }

  int run() override {
    const Modelled m = readAndModel(options_.in, options_.model);
    if (const auto exposition = expositionFormat(options_.in.format);
        exposition && !options_.json) {
      // A scraper reads the file whole: writeOutput replaces it by a rename, never in place.
      std::vector<std::string_view> devices(m.fleet.deviceNames().begin(),
                                            m.fleet.deviceNames().end());
      writeOutput(options_.in.output, mirl::scoreExposition(*exposition, m.results, devices));
      Timings::instance().mark("write");
      return 0;
    }
    const auto columns = mirl::scoreColumns();
    // The device column is in the CSV even for an input without device names.
    const TableWriter writer(outputFormat(options_.in.format, options_.json),
                             schemaColumns(columns, true));
    std::string rows;
    for (std::size_t d = 0; d < m.results.size(); ++d) {
      TableWriter::Row row(writer, rows);
      row.cells(columns, m.results[d], writer.encode(m.fleet.deviceName(d)));
      row.end();
    }
    writer.writeTable(options_.in.output, rows);
    Timings::instance().mark("write");
    return 0;
  }

 private:
  RowsOptions options_;
};

}  // namespace

std::unique_ptr<Command> makeScoreCommand(CLI::App& command) {
  return std::make_unique<Score>(command);
}

}  // namespace mirl::tool
