// mirl sample: synthetic irregular events of charge and discharge cycles, seeded.

#include "sample.hpp"
#include "command.hpp"
#include "mirl/core/parallel.hpp"
#include "output.hpp"

namespace mirl::tool {
namespace {

class SampleCommand final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    command.add_option("--devices", options_.devices, "number of devices")
        ->transform(countText())
        ->check(CLI::Range(std::size_t{1}, std::size_t{10'000'000}))
        ->capture_default_str();
    command.add_option("--days", options_.days, "days of history per device")
        ->check(numberText())
        ->check(CLI::Range(0.0, 36500.0))
        ->capture_default_str();
    command
        .add_option("--events", options_.eventsPerDevice,
                    "exactly this many events per device (instead of --days)")
        ->transform(countText())
        ->check(CLI::Range(std::size_t{1}, std::size_t{100'000'000}));
    command.add_option("--seed", options_.seed, "random seed")
        ->transform(countText())
        ->capture_default_str();
    command.add_option("-o,--output", output_, "write here instead of stdout");
    command.add_option("--truth", truth_,
                       "also write each device's true discharge rate, charge rate and wear (CSV)");
    addTableOption(command, mirl::OptionId::kJobs, jobs_)->check(CLI::Range(0u, 1024u));
    // --- Realistic devices and the recorded plug state ---
    CLI::Option* realistic = command.add_flag(
        "--realistic", realistic_,
        "mix every kind: also failing batteries (bursts at over 100 %/h, recharged "
        "within the hour), gauges that rebound 1-3 points on battery, and logs that "
        "write a row only when the state changes (same as --kinds all)");
    command
        .add_option("--kinds", kinds_,
                    "mix only these kinds, comma-separated: normal, worn, defective, stuck, "
                    "slow, failing, rebounding, on-change, or all")
        ->excludes(realistic);
    command.add_flag("--state", options_.stateColumn,
                     "add a column 'state' with the recorded plug state (discharging, charging, "
                     "full)");
  }

  int run() override {
    requireDistinctOutputs({{"-o", output_}, {"--truth", truth_}});
    options_.jobs = jobs_ == 0 ? allCores() : jobs_;
    if (!kinds_.empty()) options_.kinds = parseSampleKinds(kinds_);
    if (realistic_) options_.kinds = realisticKinds();  // --kinds excludes it
    if (truth_.empty()) {
      writeOutput(output_, generateSample(options_));
      return 0;
    }
    const Sample sample = generateSampleWithTruth(options_);
    writeOutput(truth_, truthCsv(sample.truth));
    writeOutput(output_, sample.events);
    return 0;
  }

 private:
  SampleOptions options_;
  std::string output_ = "-";
  std::string truth_;
  unsigned jobs_ = 0;
  bool realistic_ = false;
  std::string kinds_;
};

}  // namespace

std::unique_ptr<Command> makeSampleCommand() { return std::make_unique<SampleCommand>(); }

}  // namespace mirl::tool
