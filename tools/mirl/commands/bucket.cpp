// mirl bucket: the bucketed series as CSV, one row per period, the first event's level.

#include <cmath>

#include "command.hpp"
#include "output.hpp"

namespace mirl::tool {
namespace {

class Bucket final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    addInputOptions(command, in_);
    addModelOptions(command, model_, false);
    command.add_flag("--fill", fill_,
                     "carry levels forward into empty periods; adds a 'measured' column (1/0)");
  }

  int run() override {
    // Each device's rows are written on its modelling thread, into its own block.
    std::vector<std::string> blocks;
    const mirl::Fleet* fleet = nullptr;
    auto rows = [&](std::size_t d, const BucketSeries& series, const DeviceResult&) {
      std::string& out = blocks[d];
      const std::string device =
          fleet->named() ? csvField(fleet->deviceName(d)) + ',' : std::string();
      for (std::size_t i = 0; i < series.size(); ++i) {
        out += device;
        appendDate(out, series.dateAt(i));
        out += ',';
        appendNumber(out, fill_ ? series.filled[i] : series.measured[i]);
        if (fill_) out += std::isnan(series.measured[i]) ? ",0" : ",1";
        out += '\n';
      }
    };
    mirl::DeviceOutput each = rows;
    Modelled m = readAndModel(in_, model_, &each, [&](const mirl::Fleet& read, const mirl::DeviceModel&) {
      fleet = &read;
      blocks.resize(read.deviceCount());
    });
    std::string header = m.fleet.named() ? "device," : "";
    header += fill_ ? "creationDate,batteryLevel,measured\n" : "creationDate,batteryLevel\n";
    std::vector<std::string_view> pieces{header};
    pieces.insert(pieces.end(), blocks.begin(), blocks.end());
    writeOutput(in_.output, pieces);
    return 0;
  }

 private:
  InputOptions in_;
  ModelCli model_;
  bool fill_ = false;
};

}  // namespace

std::unique_ptr<Command> makeBucketCommand() { return std::make_unique<Bucket>(); }

}  // namespace mirl::tool
