// mirl sessions: one row per discharge or charge session of each device.

#include "command.hpp"
#include "command_line.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "output.hpp"
#include "table_writer.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

class Sessions final : public Command {
 public:
  explicit Sessions(CLI::App& command) { addSessionsOptions(command, options_); }

  int run() override {
    std::vector<std::vector<Session>> sessions;
    const Modelled m = readAndModel(options_.in, options_.model, nullptr, {}, &sessions);
    const auto columns = mirl::sessionColumns();
    // The device column is in the CSV even for an input without device names.
    const TableWriter writer(outputFormat(options_.in.format, options_.json),
                             schemaColumns(columns, true));
    std::string rows;
    for (std::size_t d = 0; d < sessions.size(); ++d) {
      const std::string device = writer.encode(m.fleet.deviceName(d));
      for (const Session& s : sessions[d]) {
        TableWriter::Row row(writer, rows);
        row.cells(columns, s, device);
        row.end();
      }
    }
    writer.writeTable(options_.in.output, rows);
    Timings::instance().mark("write");
    return 0;
  }

 private:
  RowsOptions options_;
};

}  // namespace

std::unique_ptr<Command> makeSessionsCommand(CLI::App& command) {
  return std::make_unique<Sessions>(command);
}

}  // namespace mirl::tool
