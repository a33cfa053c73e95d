// mirl sample: synthetic irregular events of charge and discharge cycles, seeded.

#include "sample.hpp"
#include "command.hpp"
#include "command_line.hpp"
#include "mirl/core/parallel.hpp"
#include "output.hpp"

namespace mirl::tool {
namespace {

// Completes the sample options from the command line, then generates the events and writes them.
// When --truth names a file, events and truth come from one generated sample, so the two outputs
// describe the same data.
class SampleCommand final : public Command {
 public:
  explicit SampleCommand(CLI::App& command) { addSampleOptions(command, options_); }

  int run() override {
    requireDistinctOutputs({{"-o", options_.output}, {"--truth", options_.truth}});
    // Zero jobs, the default, means all cores.
    options_.sample.jobs = options_.jobs == 0 ? allCores() : options_.jobs;
    if (!options_.kinds.empty()) options_.sample.kinds = parseSampleKinds(options_.kinds);
    if (options_.realistic) options_.sample.kinds = realisticKinds();  // --kinds excludes it
    // Without --truth just the events are generated, and no truth is built to be thrown away.
    if (options_.truth.empty()) {
      writeOutput(options_.output, generateSample(options_.sample));
      return 0;
    }
    const Sample sample = generateSampleWithTruth(options_.sample);
    writeOutput(options_.truth, truthCsv(sample.truth));
    writeOutput(options_.output, sample.events);
    return 0;
  }

 private:
  SampleCommandOptions options_;
};

}  // namespace

std::unique_ptr<Command> makeSampleCommand(CLI::App& command) {
  return std::make_unique<SampleCommand>(command);
}

}  // namespace mirl::tool
