// mirl score: one row per device: dates, buckets, drain rate, hours to empty, BON scores, flags.

#include "command.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "output.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

class Score final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    addInputOptions(command, in_);
    addModelOptions(command, model_, true);
    command.add_flag("--json", json_, "JSON instead of CSV");
  }

  int run() override {
    const Modelled m = readAndModel(in_, model_);
    const auto columns = mirl::scoreColumns();
    std::string out;
    if (json_) {
      out += "[\n";
      for (std::size_t d = 0; d < m.results.size(); ++d) {
        out += "  {";
        for (const mirl::ResultColumn& column : columns) {
          if (column.cell != mirl::ResultCell::kDevice) out += ", ";
          out += '"';
          out += column.name;
          out += "\": ";
          if (column.cell == mirl::ResultCell::kDevice)
            out += jsonString(m.fleet.deviceName(d));
          else
            mirl::appendJsonValue(out, column, m.results[d]);
        }
        out += d + 1 < m.results.size() ? "},\n" : "}\n";
      }
      out += "]\n";
    } else {
      for (const mirl::ResultColumn& column : columns) {
        if (!column.inCsv) continue;
        if (column.cell != mirl::ResultCell::kDevice) out += ',';
        out += column.name;
      }
      out += '\n';
      for (std::size_t d = 0; d < m.results.size(); ++d) {
        for (const mirl::ResultColumn& column : columns) {
          if (!column.inCsv) continue;
          if (column.cell == mirl::ResultCell::kDevice) {
            out += csvField(m.fleet.deviceName(d));
          } else {
            out += ',';
            mirl::appendCsvCell(out, column, m.results[d]);
          }
        }
        out += '\n';
      }
    }
    writeOutput(in_.output, out);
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
