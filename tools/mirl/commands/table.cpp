// The table of subcommands: one row each, in the order `mirl --help` lists them.

#include "command.hpp"

namespace mirl::tool {

// These declarations stay outside the unnamed namespace below because the definitions, such as the
// one in sessions.cpp, have external linkage; inside it they would name different functions and
// the link would fail.
std::unique_ptr<Command> makeBucketCommand(CLI::App& command);
std::unique_ptr<Command> makeScoreCommand(CLI::App& command);
std::unique_ptr<Command> makeSessionsCommand(CLI::App& command);
std::unique_ptr<Command> makeForecastCommand(CLI::App& command);
std::unique_ptr<Command> makeReportCommand(CLI::App& command);
std::unique_ptr<Command> makeSampleCommand(CLI::App& command);
std::unique_ptr<Command> makeCurvesCommand(CLI::App& command);

namespace {

// Each row pairs a name and help text with a pointer to its factory, so building the table
// constructs no command. A new command needs a declaration above and a row here.
const CommandRow kCommands[] = {
    {"bucket", "the bucketed series as CSV: one row per period, the first event's level",
     makeBucketCommand},
    {"score",
     "one row per device: discharge rate, hours to empty, wear, fleet rank, BON scores, flags",
     makeScoreCommand},
    {"sessions", "one row per discharge or charge session of each device", makeSessionsCommand},
    {"forecast", "the next period's level per device (or every window)", makeForecastCommand},
    {"report", "a short summary per device, and a chart", makeReportCommand},
    {"sample", "synthetic irregular events of charge and discharge cycles, seeded",
     makeSampleCommand},
    {"curves", "the four shipped curves as CSV, or a chart", makeCurvesCommand},
};

}  // namespace

// The span stays valid for the whole run because the array has static storage, and its length
// follows the rows.
std::span<const CommandRow> commandTable() { return kCommands; }

}  // namespace mirl::tool
