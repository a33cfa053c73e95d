// A program that knows mirl only as an installed package.
#include <mirl/mirl.hpp>

#include <cstdint>
#include <iostream>
#include <vector>

int main() {
  const mirl::Table table = MIRLTable::arrayTableWithColumnsFromDictionary({
      {"creationDate", mirl::Array{mirl::Date(0.0), mirl::Date(900.0), mirl::Date(1800.0)}},
      {"batteryLevel", mirl::Array{50, 49}},
  });
  const mirl::Array levels = MIRLTable::getTableColumn(table, "batteryLevel");
  if (table.size() != 3 || levels.size() != 3 || !levels[2].isNull() ||
      levels[0].number().int64Value() != 50) {
    std::cerr << "consumer: unexpected table\n";
    return 1;
  }

  // Three hours draining 12 points: −4 per hour, scored through the default drain curve, which
  // the library reads from its own installed resources.
  const mirl::Table history = MIRLTable::arrayTableWithColumnsFromDictionary({
      {"creationDate", mirl::Array{mirl::Date(0.0), mirl::Date(5400.0), mirl::Date(10800.0)}},
      {"batteryLevel", mirl::Array{90, 84, 78}},
  });
  std::uint64_t score = 0;
  try {
    const auto gradient = MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(-1.0f, -21.0f);
    score = gradient->calculateBONfromTable(history);
  } catch (const mirl::Failure& failure) {
    std::cerr << "consumer: " << failure.what() << '\n';
    return 1;
  }
  if (score < 1 || score > 101) {
    std::cerr << "consumer: unexpected score " << score << '\n';
    return 1;
  }
  // A forecast through the runtime-dispatched kernel proves that a static install carries its
  // link dependencies to the consumer.
  const std::vector<double> filter{0.5, 0.25, 0.25};
  const std::vector<double> series{10, 20, 30, 40};
  if (mirl::kernel::predictAll(filter, series) != std::vector<double>{22.5, 32.5}) {
    std::cerr << "consumer: unexpected forecasts\n";
    return 1;
  }

  std::cout << "mirl " << MIRL_VERSION_STRING << ": " << table.size() << " rows, BON " << score
            << '\n';
  return 0;
}
