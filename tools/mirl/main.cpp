// mirl: battery-event CSV in; bucketed series, drain rate, scores, forecasts and charts out.

#include <malloc.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command.hpp"
#include "errors.hpp"
#include "process.hpp"
#include "mirl/version.hpp"

namespace mirl::tool {
namespace {

int run(int argc, char** argv) {
  CLI::App app{
      "mirl: battery-level events in; discharge rate, time to empty, sessions, BON scores, "
      "forecasts and charts out"};
  app.name("mirl");
  app.set_version_flag("--version", std::string("mirl ") + MIRL_VERSION_STRING);
  app.require_subcommand(1);

  struct Entry {
    CLI::App* app;
    std::unique_ptr<Command> command;
  };
  std::vector<Entry> entries;
  for (const CommandRow& row : commandTable()) {
    Entry entry{app.add_subcommand(row.name, row.summary), row.make()};
    entry.command->addOptions(*entry.app);
    entries.push_back(std::move(entry));
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    std::cerr << "mirl: " << error.what() << "\n";
    std::cerr << "Run with --help for more information.\n";
    return static_cast<int>(ExitStatus::kUsage);
  }
  for (const Entry& entry : entries) {
    if (*entry.app) return entry.command->run();
  }
  return static_cast<int>(ExitStatus::kUsage);
}

}  // namespace
}  // namespace mirl::tool

int main(int argc, char** argv) {
  mirl::tool::prepareProcess();
  // A fixed threshold keeps glibc from raising it after the first large free, which would put
  // the parsed chunks (freed as they are joined) on the heap, where freeing keeps them resident.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  try {
    return mirl::tool::run(argc, argv);
  } catch (const mirl::tool::ToolError& error) {
    std::cerr << "mirl: " << error.what() << '\n';
    return static_cast<int>(error.status());
  } catch (const std::bad_alloc&) {
    std::cerr << "mirl: out of memory\n";
    return static_cast<int>(mirl::tool::ExitStatus::kBadInput);
  } catch (const std::exception& error) {
    std::cerr << "mirl: " << error.what() << '\n';
    return static_cast<int>(mirl::tool::ExitStatus::kBadInput);
  }
}
