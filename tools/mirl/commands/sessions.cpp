// mirl sessions: one row per discharge or charge session of each device.

#include <cmath>

#include "command.hpp"
#include "mirl/reporting/text.hpp"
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
    const TableWriter writer(outputFormat(in_.format, json_),
                             {{"device"}, {"kind"}, {"start"}, {"end"}, {"startLevel"},
                              {"endLevel"}, {"hours"}, {"ratePerHour"}, {"events"}, {"bon"},
                              {"offline"}, {"counted"}});
    std::string rows;
    for (std::size_t d = 0; d < sessions.size(); ++d) {
      const std::string device = writer.encode(m.fleet.deviceName(d));
      for (const Session& s : sessions[d]) {
        TableWriter::Row row(writer, rows);
        row.encoded(device);
        row.text(s.kind == SessionKind::kDischarge ? "discharge" : "charge");
        row.date(s.startDate);
        row.date(s.endDate);
        row.number(s.startLevel);
        row.number(s.endLevel);
        row.encoded(fixedText(s.hours, 2));
        if (std::isfinite(s.ratePerHour)) {
          std::string rate;
          kernel::appendFloat(rate, s.ratePerHour);
          row.encoded(rate);
        } else {
          row.number(std::nan(""));
        }
        row.count(s.events);
        if (s.bon == kInvalidBONScore)
          row.number(std::nan(""));
        else
          row.count(static_cast<std::size_t>(s.bon));
        row.flag(s.offline);
        row.flag(s.qualifies);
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
