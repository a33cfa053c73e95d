// The C++ side of the reporting rows of bench/compare: CSV text of a bucketed table, through the
// row table (`toCSV:`) and through the typed writer. Inputs: "dates" (seconds since the
// reference instant) and "levels"; output: "csv", the text.

#include <algorithm>
#include <cstdint>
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

// Shared ownership lets a task's copyable closures keep the columns alive after the preparing
// function has returned.
std::shared_ptr<Columns> readColumns(const mirl::bench::TaskFiles& files) {
  auto columns = std::make_shared<Columns>();
  for (const double seconds : files.readDoubles("dates")) columns->dates.emplace_back(seconds);
  columns->levels = files.readDoubles("levels");
  return columns;
}

// The table is built during preparation, so a run times only the text. Run and save share `text`
// through a shared pointer: each run replaces it and the save writes the last one. `files` is
// captured by reference and must therefore outlive the prepared task, as it does in the harness's
// `main`.
MIRL_COMPARE_TASK("reporting.to_csv", [](const mirl::bench::TaskFiles& files) {
  const std::shared_ptr<Columns> columns = readColumns(files);
  auto table = std::make_shared<mirl::Table>(MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", mirl::Array(columns->dates.begin(), columns->dates.end())},
       {"batteryLevel", mirl::Array(columns->levels.begin(), columns->levels.end())}}));
  auto text = std::make_shared<std::string>();
  return mirl::bench::PreparedTask{[table, text] { *text = MIRLArrayDictWriter::toCSV(*table); },
                                   [text, &files] { files.writeText("csv", *text); }};
});

// Here the run closure holds the columns themselves, since the kernel reads them on each run; no
// row table is made. The output name is the same as for the table route, so the two texts can be
// compared.
MIRL_COMPARE_TASK("reporting.bucketed_csv", [](const mirl::bench::TaskFiles& files) {
  const std::shared_ptr<Columns> columns = readColumns(files);
  auto text = std::make_shared<std::string>();
  return mirl::bench::PreparedTask{
      [columns, text] { *text = mirl::kernel::bucketedCsv(columns->dates, columns->levels); },
      [text, &files] { files.writeText("csv", *text); }};
});

}  // namespace

namespace {

// Order matters to whoever reads the files: sum before mean, and the least entry's position before
// the greatest's.
void saveSummary(const mirl::bench::TaskFiles& files, const mirl::kernel::NumberSummary& summary) {
  const double sums[] = {summary.sum, summary.avg};
  const std::int64_t positions[] = {static_cast<std::int64_t>(summary.minIndex),
                                    static_cast<std::int64_t>(summary.maxIndex)};
  files.writeDoubles("sums", sums);
  files.writeInt64s("positions", positions);
}

// The summary kernel over "x": sum and mean ("sums"), positions of the least and greatest entry.
MIRL_COMPARE_TASK("reporting.summarize_numbers", [](const mirl::bench::TaskFiles& files) {
  auto x = std::make_shared<std::vector<double>>(files.readDoubles("x"));
  auto summary = std::make_shared<mirl::kernel::NumberSummary>();
  return mirl::bench::PreparedTask{[x, summary] { *summary = mirl::kernel::summarizeNumbers(*x); },
                                   [summary, &files] { saveSummary(files, *summary); }};
});

// The same through `doubleSummary:` over an array of number values.
MIRL_COMPARE_TASK("reporting.double_summary", [](const mirl::bench::TaskFiles& files) {
  // The plain vector is only needed to fill the boxed array, so it is gone before the first run.
  const std::vector<double> x = files.readDoubles("x");
  auto values = std::make_shared<mirl::Array>(x.begin(), x.end());
  auto record = std::make_shared<mirl::Dictionary>();
  return mirl::bench::PreparedTask{
      [values, record] { *record = MIRLSummary::doubleSummary(*values); },
      [values, record, &files] {
        // The record is read only while saving, which keeps the key lookups out of the timing.
        const double sums[] = {record->find("sum")->doubleValue(),
                               record->find("avg")->doubleValue()};
        files.writeDoubles("sums", sums);
        const double least = record->find("min")->doubleValue();
        const double greatest = record->find("max")->doubleValue();
        // The positions are recovered by searching for the extreme values, as the record is read
        // for values only. `std::find` stops at the first match: for 3, 1, 1 the least entry is at
        // position 1. A value equal to no entry would give the array's size. This search is also
        // untimed.
        const std::int64_t extremes[] = {
            std::find(values->begin(), values->end(), mirl::Value(least)) - values->begin(),
            std::find(values->begin(), values->end(), mirl::Value(greatest)) - values->begin()};
        files.writeInt64s("positions", extremes);
      }};
});

}  // namespace
