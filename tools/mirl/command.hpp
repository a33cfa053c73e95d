#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mirl/core/fleet.hpp"
#include "mirl/core/options.hpp"
#include "mirl/modelling/fleet_model.hpp"
#include "option_text.hpp"
#include "progress.hpp"

// Only a reference to the parser's command passes through here; the parser itself is seen by
// command_line.cpp alone.
namespace CLI {
class App;
}  // namespace CLI

namespace mirl::tool {

/// One subcommand of `mirl`: its name and summary, its options (plain data, declared in
/// command_line.hpp) and the run once the command line is parsed. Adding a subcommand means its
/// run in one file under commands/, its options struct and their registration in
/// command_line.hpp / command_line.cpp, and one row of the table in commands/table.cpp.
class Command {
 public:
  virtual ~Command() = default;
  /// Runs the parsed command; answers the exit status. Throws ToolError for a failed run.
  virtual int run() = 0;
};

/// A row of the table of subcommands.
struct CommandRow {
  const char* name;
  const char* summary;
  /// Makes the command, its options registered with `command` (the subcommand's parser).
  std::unique_ptr<Command> (*make)(CLI::App& command);
};

/// The subcommands in the order `--help` lists them.
std::span<const CommandRow> commandTable();

/// At most this many warnings of one kind are written before a count of the rest.
inline constexpr std::size_t kMaxWarnings = 10;

/// Options shared by the subcommands that read events.
struct InputOptions {
  std::vector<std::string> inputs;  ///< one or more; several read as one fleet
  std::string output = "-";
  std::string dateColumn{mirl::optionSpec(mirl::OptionId::kDateColumn).text};
  std::string levelColumn{mirl::optionSpec(mirl::OptionId::kLevelColumn).text};
  std::string deviceColumn{mirl::optionSpec(mirl::OptionId::kDeviceColumn).text};
  std::string epoch{mirl::optionSpec(mirl::OptionId::kEpoch).text};
  std::string delimiter{mirl::optionSpec(mirl::OptionId::kDelimiter).text};
  std::string progress = "auto";
  std::string format = "csv";  ///< --format, for the subcommands that write rows
  bool keepGoing = mirl::optionDefault(mirl::OptionId::kKeepGoing) != 0.0;
  bool timings = false;
  unsigned jobs = static_cast<unsigned>(mirl::optionDefault(mirl::OptionId::kJobs));
  /// The window, as given: dates, and a duration counted back from the newest event.
  std::string since;
  std::string until;
  std::string last;

  // ---- Source options: headerless input, missing-value words, the plug state, presets ----
  bool noHeader = false;  ///< --no-header
  std::string columns;    ///< --columns, names by position ("-" skips a field)
  std::string naValues;   ///< --na-values, comma-separated; empty: the library's default
  bool naValuesGiven = false;
  std::string stateColumn;  ///< --state-column; empty: "state" where the input has it; - none
  std::string stateMap;     ///< --state-map CODE=STATE,...
  std::string preset;       ///< --preset NAME
  std::string utcOffset;    ///< --utc-offset, of a source whose clock is local
  // ---- end of the source options ----

  unsigned threads() const;
  /// The input's name in messages ("<stdin>" for -; the first and a count for several).
  std::string name() const;
};

/// The model's options as the command line gives them; the defaults are the library's.
struct ModelCli {
  double period = mirl::DeviceModelOptions{}.period;
  float minDecay = mirl::DeviceModelOptions{}.minDecay;
  float maxDecay = mirl::DeviceModelOptions{}.maxDecay;
  bool linear = mirl::DeviceModelOptions{}.linear;
  std::string filter = numbersText(mirl::DeviceModelOptions{}.filter);
  bool align = mirl::DeviceModelOptions{}.align;
};

/// The library's model options from the command line, checked by the library under the flag
/// names. Throws ToolError (status 2) for options it refuses.
mirl::DeviceModelOptions modelOptions(const ModelCli& cli);

/// The device model of checked options. Throws ToolError (status 1) when the curves cannot be
/// loaded.
std::shared_ptr<mirl::DeviceModel> loadModel(const mirl::DeviceModelOptions& options);

/// What the prologue answers: the input's events, their results in device order, the model.
struct Modelled {
  mirl::Fleet fleet;
  std::vector<mirl::DeviceResult> results;
  std::shared_ptr<mirl::DeviceModel> model;
};

/// The prologue every event-reading subcommand shares: checks the options, reads the input
/// (reporting skipped lines and header warnings), models every device in the window (calling
/// `each` per device when given, after `ready` has seen the fleet read; filling `sessions` with
/// each device's sessions when given) and writes the warnings a person would want. With
/// `inOrder`, `each` is called in device order, one device at a time, after `inOrder` itself was
/// called on the device's modelling thread (`mirl::FleetRequest::ordered`), for output that
/// streams.
/// Throws ToolError.
Modelled readAndModel(
    const InputOptions& in, const ModelCli& cli, mirl::DeviceOutput* each = nullptr,
    const std::function<void(const mirl::Fleet&, const mirl::DeviceModel&)>& ready = {},
    std::vector<std::vector<mirl::Session>>* sessions = nullptr,
    mirl::DeviceOutput* inOrder = nullptr);

/// Seconds in a duration such as "36h", "7d", "90m" or "2w" (a positive number and a unit).
/// Throws ToolError (status 2) naming `option` for anything else, 0 included.
double parseDuration(const std::string& option, const std::string& text);

/// "device 'name': " for a named device, "" for the one device of an input without names.
std::string deviceLabel(const mirl::Fleet& fleet, std::size_t d);
void warn(const std::string& message);

}  // namespace mirl::tool
