// Row tables in the same harness as their machine limit: building a table from two columns and
// reading one column back into a new array.

#include <memory>
#include <vector>

#include <mirl/mirl.hpp>

#include "compare_task.hpp"
#include "table_compare.hpp"

namespace {

// The size comes from the input "x" (its entry count); the columns are made here.
// MIRL_COMPARE_NO_HUGE_PAGES turns the process's transparent huge pages off.
MIRL_COMPARE_TASK("table.build", [](const mirl::bench::TaskFiles& files) {
  mirl::bench::turnHugePagesOffWhenAsked();
  auto columns =
      std::make_shared<mirl::Dictionary>(mirl::bench::levelColumns(files.readDoubles("x").size()));
  auto table = std::make_shared<mirl::Table>();
  return mirl::bench::PreparedTask{
      [columns, table] {
        *table = mirl::Table();
        *table = MIRLTable::arrayTableWithColumnsFromDictionary(*columns);
      },
      [table, &files] {
        const mirl::Array levels = MIRLTable::getTableColumn(*table, "batteryLevel");
        std::vector<double> values(levels.size());
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = levels[i].doubleValue();
        files.writeDoubles("y", values);
      }};
});

MIRL_COMPARE_TASK("table.read_column", [](const mirl::bench::TaskFiles& files) {
  auto table =
      std::make_shared<mirl::Table>(mirl::bench::levelTable(files.readDoubles("x").size()));
  auto column = std::make_shared<mirl::Array>();
  return mirl::bench::PreparedTask{[table, column] {
                                     mirl::Array().swap(*column);
                                     *column = MIRLTable::getTableColumn(*table, "batteryLevel");
                                   },
                                   [column, &files] {
                                     std::vector<double> values(column->size());
                                     for (std::size_t i = 0; i < values.size(); ++i)
                                       values[i] = (*column)[i].doubleValue();
                                     files.writeDoubles("y", values);
                                   }};
});

}  // namespace
