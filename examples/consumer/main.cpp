// A program that knows mirl only as an installed package.
#include <mirl/mirl.hpp>

#include <iostream>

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
  std::cout << "mirl " << MIRL_VERSION_STRING << ": " << table.size() << " rows\n";
  return 0;
}
