// mirl score: one row per device: dates, buckets, drain rate, hours to empty, BON scores, flags;
// or the same figures as a metrics exposition for a Prometheus scraper.

#include "command.hpp"
#include "mirl/modelling/metrics_exposition.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "output.hpp"
#include "table_writer.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

class Score final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    addInputOptions(command, in_);
    addModelOptions(command, model_, true);
    addJsonAlias(command, addFormatOption(command, in_.format, true), json_);
  }

  int run() override {
    const Modelled m = readAndModel(in_, model_);
    if (const auto exposition = expositionFormat(in_.format); exposition && !json_) {
      // A scraper reads the file whole: writeOutput replaces it by a rename, never in place.
      std::vector<std::string_view> devices(m.fleet.deviceNames().begin(),
                                            m.fleet.deviceNames().end());
      writeOutput(in_.output, mirl::scoreExposition(*exposition, m.results, devices));
      Timings::instance().mark("write");
      return 0;
    }
    const auto columns = mirl::scoreColumns();
    // The device column is in the CSV even for an input without device names.
    const TableWriter writer(outputFormat(in_.format, json_), schemaColumns(columns, true));
    std::string rows;
    for (std::size_t d = 0; d < m.results.size(); ++d) {
      TableWriter::Row row(writer, rows);
      row.cells(columns, m.results[d], writer.encode(m.fleet.deviceName(d)));
      row.end();
    }
    writer.writeTable(in_.output, rows);
    Timings::instance().mark("write");
    return 0;
  }

 private:
  InputOptions in_;
  ModelCli model_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> makeScoreCommand() { return std::make_unique<Score>(); }

}  // namespace mirl::tool
