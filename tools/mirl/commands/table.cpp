// The table of subcommands: one row each, in the order `mirl --help` lists them.

#include "command.hpp"

namespace mirl::tool {

std::unique_ptr<Command> makeBucketCommand();
std::unique_ptr<Command> makeScoreCommand();
std::unique_ptr<Command> makeSessionsCommand();
std::unique_ptr<Command> makeForecastCommand();
std::unique_ptr<Command> makeReportCommand();
std::unique_ptr<Command> makeSampleCommand();
std::unique_ptr<Command> makeCurvesCommand();

namespace {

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

std::span<const CommandRow> commandTable() { return kCommands; }

}  // namespace mirl::tool
