// The C++ side of the reporting rows of bench/compare: CSV text of a bucketed table, through the
// row table (`toCSV:`) and through the typed writer. Inputs: "dates" (seconds since the
// reference instant) and "levels"; output: "csv", the text.

#include <memory>
#include <string>
#include <vector>

#include <mirl/mirl.hpp>

#include "compare_task.hpp"

namespace {

struct Columns {
  std::vector<mirl::Date> dates;
  std::vector<double> levels;
};

std::shared_ptr<Columns> readColumns(const mirl::bench::TaskFiles& files) {
  auto columns = std::make_shared<Columns>();
  for (const double seconds : files.readDoubles("dates")) columns->dates.emplace_back(seconds);
  columns->levels = files.readDoubles("levels");
  return columns;
}

MIRL_COMPARE_TASK("reporting.to_csv", [](const mirl::bench::TaskFiles& files) {
  const std::shared_ptr<Columns> columns = readColumns(files);
  auto table = std::make_shared<mirl::Table>(MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", mirl::Array(columns->dates.begin(), columns->dates.end())},
       {"batteryLevel", mirl::Array(columns->levels.begin(), columns->levels.end())}}));
  auto text = std::make_shared<std::string>();
  return mirl::bench::PreparedTask{[table, text] { *text = MIRLArrayDictWriter::toCSV(*table); },
                                   [text, &files] { files.writeText("csv", *text); }};
});

MIRL_COMPARE_TASK("reporting.bucketed_csv", [](const mirl::bench::TaskFiles& files) {
  const std::shared_ptr<Columns> columns = readColumns(files);
  auto text = std::make_shared<std::string>();
  return mirl::bench::PreparedTask{
      [columns, text] { *text = mirl::kernel::bucketedCsv(columns->dates, columns->levels); },
      [text, &files] { files.writeText("csv", *text); }};
});

}  // namespace
