// mirl bucket: the bucketed series, one row per period, the first event's level.

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "command.hpp"
#include "command_line.hpp"
#include "mirl/modelling/result_schema.hpp"
#include "output.hpp"
#include "table_writer.hpp"

namespace mirl::tool {
namespace {

class Bucket final : public Command {
 public:
  explicit Bucket(CLI::App& command) { addBucketOptions(command, options_); }

  int run() override {
    // Each device's rows are formatted on its modelling thread and written out on its turn, in
    // device order, then freed: only the devices in flight are ever held. A device of more
    // rows than kHeldRows is formatted on its turn instead, a piece at a time, so that its text
    // is never held whole (a long history in small periods is millions of rows).
    std::optional<TableWriter> writer;
    std::optional<OutputStream> stream;
    std::vector<std::string> blocks;
    bool rows = false;
    auto formatRows = [&](std::size_t d, const BucketSeries& series, std::size_t from,
                          std::size_t to, std::string& block) {
      const std::string name = writer->encode(fleet_->deviceName(d));
      block.reserve(block.size() + (to - from) * (name.size() + 40));
      mirl::kernel::DateWriter dates;
      for (std::size_t i = from; i < to; ++i) {
        TableWriter::Row row(*writer, block);
        const mirl::BucketRow bucket{series.dateAt(i),
                                     options_.fill ? series.filled[i] : series.measured[i],
                                     !std::isnan(series.measured[i])};
        row.cells(std::span<const mirl::BucketColumn>(columns_), bucket, name, &dates);
        row.end();
      }
    };
    auto put = [&](const std::string& block) {
      stream->write(rows ? std::string_view(block) : writer->firstRows(block));
      rows = rows || !block.empty();
    };
    auto format = [&](std::size_t d, const BucketSeries& series, const DeviceResult&) {
      if (series.size() <= kHeldRows) formatRows(d, series, 0, series.size(), blocks[d]);
    };
    auto write = [&](std::size_t d, const BucketSeries& series, const DeviceResult&) {
      if (series.size() <= kHeldRows) {
        put(std::exchange(blocks[d], std::string()));
        return;
      }
      std::string piece;
      for (std::size_t from = 0; from < series.size(); from += kPieceRows) {
        piece.clear();
        formatRows(d, series, from, std::min(series.size(), from + kPieceRows), piece);
        put(piece);
      }
    };
    mirl::DeviceOutput early = format;
    mirl::DeviceOutput each = write;
    readAndModel(
        options_.in, options_.model, &each,
        [&](const mirl::Fleet& read, const mirl::DeviceModel&) {
          fleet_ = &read;
          blocks.resize(read.deviceCount());
          // A bucket's flag (measured or not) says something only of a filled series.
          for (const mirl::BucketColumn& column : mirl::bucketColumns())
            if (options_.fill || column.cell != mirl::ResultCell::kFlag) columns_.push_back(column);
          writer.emplace(
              outputFormat(options_.in.format),
              schemaColumns(std::span<const mirl::BucketColumn>(columns_), read.named()));
          stream.emplace(options_.in.output);
          stream->write(writer->header());
        },
        nullptr, &early);
    stream->write(writer->footer());
    stream->commit();
    return 0;
  }

 private:
  BucketOptions options_;
  static constexpr std::size_t kHeldRows = std::size_t{1} << 20;
  static constexpr std::size_t kPieceRows = std::size_t{1} << 16;

  const mirl::Fleet* fleet_ = nullptr;
  std::vector<mirl::BucketColumn> columns_;
};

}  // namespace

std::unique_ptr<Command> makeBucketCommand(CLI::App& command) {
  return std::make_unique<Bucket>(command);
}

}  // namespace mirl::tool
