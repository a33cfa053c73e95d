// The C++ side of the bucketing rows of bench/compare: the first level in each 900-second bucket
// over the events' own span, as the typed kernel and as the row-table form.

#include <cstdlib>
#include <memory>
#include <vector>

#include "compare_task.hpp"
#include "mirl/mirl.hpp"
#include "table_compare.hpp"

namespace {

constexpr double kPeriod = 900.0;

struct Events {
  std::vector<double> dates;
  std::vector<double> levels;
};

MIRL_COMPARE_TASK("bucketing.kernel", [](const mirl::bench::TaskFiles& files) {
  auto events =
      std::make_shared<Events>(Events{files.readDoubles("dates"), files.readDoubles("levels")});
  auto levels = std::make_shared<std::vector<double>>();
  return mirl::bench::PreparedTask{
      [events, levels] {
        *levels =
            mirl::kernel::bucketLevelsForEvents(events->dates, events->levels, kPeriod).levels;
      },
      [levels, &files] { files.writeDoubles("levels", *levels); }};
});

// The environment variable MIRL_COMPARE_NO_BLOCK_REUSE turns the library's reuse of freed large
// blocks off, and MIRL_COMPARE_NO_HUGE_PAGES the process's transparent huge pages (the library
// asks for them for its large blocks), for the rows that show the figure without them.
MIRL_COMPARE_TASK("bucketing.table", [](const mirl::bench::TaskFiles& files) {
  if (std::getenv("MIRL_COMPARE_NO_BLOCK_REUSE") != nullptr) mirl::setLargeBlockReuse(false);
  mirl::bench::turnHugePagesOffWhenAsked();
  const std::vector<double> dates = files.readDoubles("dates");
  const std::vector<double> levels = files.readDoubles("levels");
  mirl::Array dateColumn;
  mirl::Array levelColumn;
  dateColumn.reserve(dates.size());
  levelColumn.reserve(levels.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    dateColumn.emplace_back(mirl::Date(dates[i]));
    levelColumn.emplace_back(levels[i]);
  }
  auto events = std::make_shared<mirl::Table>(MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", std::move(dateColumn)}, {"batteryLevel", std::move(levelColumn)}}));
  auto table = std::make_shared<mirl::Table>();
  return mirl::bench::PreparedTask{
      [events, table] { *table = MIRLBucketer::bucketBatteryLevelWithPeriod(*events, kPeriod); },
      [table, &files] {
        std::vector<double> bucketed;
        bucketed.reserve(table->size());
        for (const auto& row : *table) bucketed.push_back(row->get("batteryLevel")->doubleValue());
        files.writeDoubles("levels", bucketed);
      }};
});

}  // namespace
