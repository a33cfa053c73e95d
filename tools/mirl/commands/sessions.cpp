// mirl sessions: one row per discharge or charge session of each device.

#include <cmath>

#include "command.hpp"
#include "mirl/reporting/text.hpp"
#include "output.hpp"
#include "timings.hpp"

namespace mirl::tool {
namespace {

constexpr const char* kColumns[] = {"device", "kind",     "start",       "end",
                                    "startLevel", "endLevel", "hours",  "ratePerHour",
                                    "events",     "bon",      "offline", "counted"};

class Sessions final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    addInputOptions(command, in_);
    addModelOptions(command, model_, true);
    command.add_flag("--json", json_, "JSON instead of CSV");
  }

  int run() override {
    std::vector<std::vector<Session>> sessions;
    const Modelled m = readAndModel(in_, model_, nullptr, {}, &sessions);
    std::string out;
    if (!json_) {
      for (const char* column : kColumns) {
        if (column != kColumns[0]) out += ',';
        out += column;
      }
      out += '\n';
    } else {
      out += "[";
    }
    bool first = true;
    for (std::size_t d = 0; d < sessions.size(); ++d) {
      const std::string device =
          json_ ? jsonString(m.fleet.deviceName(d)) : csvField(m.fleet.deviceName(d));
      for (const Session& session : sessions[d]) {
        if (json_) {
          out += first ? "\n" : ",\n";
          appendJson(out, device, session);
        } else {
          appendCsv(out, device, session);
        }
        first = false;
      }
    }
    if (json_) out += first ? "]\n" : "\n]\n";
    writeOutput(in_.output, out);
    Timings::instance().mark("write");
    return 0;
  }

 private:
  static const char* kindWord(SessionKind kind) {
    return kind == SessionKind::kDischarge ? "discharge" : "charge";
  }

  // The cells after the device's and the kind's, in column order; `json` quotes the dates and
  // writes null and booleans.
  static void appendValues(std::string& out, const Session& s, bool json,
                           const char* separator) {
    const auto date = [&](double seconds) {
      if (json) out += '"';
      kernel::appendDate(out, Date(seconds));
      if (json) out += '"';
    };
    const auto missing = [&] { out += json ? "null" : "NA"; };
    std::size_t column = 2;
    const auto next = [&] {
      out += separator;
      if (json) {
        out += '"';
        out += kColumns[column];
        out += "\": ";
      }
      ++column;
    };
    next();
    date(s.startDate);
    next();
    date(s.endDate);
    next();
    kernel::appendDouble(out, s.startLevel);
    next();
    kernel::appendDouble(out, s.endLevel);
    next();
    out += fixedText(s.hours, 2);
    next();
    if (std::isfinite(s.ratePerHour))
      kernel::appendFloat(out, s.ratePerHour);
    else
      missing();
    next();
    out += std::to_string(s.events);
    next();
    if (s.bon == kInvalidBONScore)
      missing();
    else
      out += std::to_string(s.bon);
    next();
    out += s.offline ? "true" : "false";
    next();
    out += s.qualifies ? "true" : "false";
  }

  static void appendCsv(std::string& out, const std::string& device, const Session& s) {
    out += device;
    out += ',';
    out += kindWord(s.kind);
    appendValues(out, s, false, ",");
    out += '\n';
  }

  static void appendJson(std::string& out, const std::string& device, const Session& s) {
    out += "  {\"device\": " + device + ", \"kind\": \"" + kindWord(s.kind) + "\"";
    appendValues(out, s, true, ", ");
    out += '}';
  }

  InputOptions in_;
  ModelCli model_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> makeSessionsCommand() { return std::make_unique<Sessions>(); }

}  // namespace mirl::tool
