// mirl bucket: the bucketed series, one row per period, the first event's level.

#include <cmath>
#include <optional>

#include "command.hpp"
#include "output.hpp"
#include "table_writer.hpp"

namespace mirl::tool {
namespace {

class Bucket final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    addInputOptions(command, in_);
    addModelOptions(command, model_, false);
    command.add_flag("--fill", fill_,
                     "carry levels forward into empty periods; adds a 'measured' column (1/0)");
    addFormatOption(command, in_.format);
  }

  int run() override {
    // The rows stream out device by device, in device order, as each device is modelled: the
    // output is never held whole.
    std::optional<TableWriter> writer;
    std::optional<OutputStream> stream;
    bool rows = false;
    std::string block;
    auto write = [&](std::size_t d, const BucketSeries& series, const DeviceResult&) {
      const std::string& name = nameOf(d);
      block.clear();
      for (std::size_t i = 0; i < series.size(); ++i) {
        TableWriter::Row row(*writer, block);
        row.text(name);
        row.date(series.dateAt(i));
        row.number(fill_ ? series.filled[i] : series.measured[i]);
        if (fill_) row.flag(!std::isnan(series.measured[i]));
        row.end();
      }
      stream->write(rows ? std::string_view(block) : writer->firstRows(block));
      rows = rows || !block.empty();
    };
    mirl::DeviceOutput each = write;
    readAndModel(
        in_, model_, &each,
        [&](const mirl::Fleet& read, const mirl::DeviceModel&) {
          fleet_ = &read;
          std::vector<TableWriter::Column> columns{
              {"device", read.named()}, {"creationDate"}, {"batteryLevel"}};
          if (fill_) columns.push_back({"measured"});
          writer.emplace(outputFormat(in_.format), std::move(columns));
          stream.emplace(in_.output);
          stream->write(writer->header());
        },
        true);
    stream->write(writer->footer());
    stream->commit();
    return 0;
  }

 private:
  const std::string& nameOf(std::size_t d) const { return fleet_->deviceName(d); }

  InputOptions in_;
  ModelCli model_;
  const mirl::Fleet* fleet_ = nullptr;
  bool fill_ = false;
};

}  // namespace

std::unique_ptr<Command> makeBucketCommand() { return std::make_unique<Bucket>(); }

}  // namespace mirl::tool
