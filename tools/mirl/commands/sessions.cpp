// mirl sessions: one row per discharge or charge session of each device.

#include "command.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "output.hpp"
#include "table_writer.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

class Sessions final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    addInputOptions(command, in_);
    addModelOptions(command, model_, true);
    addJsonAlias(command, addFormatOption(command, in_.format), json_);
  }

  int run() override {
    std::vector<std::vector<Session>> sessions;
    const Modelled m = readAndModel(in_, model_, nullptr, {}, &sessions);
    const auto columns = mirl::sessionColumns();
    // The device column is in the CSV even for an input without device names.
    const TableWriter writer(outputFormat(in_.format, json_), schemaColumns(columns, true));
    std::string rows;
    for (std::size_t d = 0; d < sessions.size(); ++d) {
      const std::string device = writer.encode(m.fleet.deviceName(d));
      for (const Session& s : sessions[d]) {
        TableWriter::Row row(writer, rows);
        row.cells(columns, s, device);
        row.end();
      }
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

std::unique_ptr<Command> makeSessionsCommand() { return std::make_unique<Sessions>(); }

}  // namespace mirl::tool
