// mirl sample: synthetic irregular events of charge and discharge cycles, seeded.

#include "command.hpp"
#include "mirl/core/parallel.hpp"
#include "output.hpp"
#include "sample.hpp"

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
  }

  int run() override {
    options_.jobs = jobs_ == 0 ? allCores() : jobs_;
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
};

}  // namespace

std::unique_ptr<Command> makeSampleCommand() { return std::make_unique<SampleCommand>(); }

}  // namespace mirl::tool
