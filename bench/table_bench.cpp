/*
 * Times the three basic operations on a row table of a million rows: building it from columns,
 * reading one column out and writing one column back. All start from the same generated columns,
 * made before the timed loop, and report time per row.
 */
#include <benchmark/benchmark.h>

#include <mirl/mirl.hpp>

namespace {

constexpr std::int64_t kRows = 1'000'000;

mirl::Dictionary columnDictionary(std::int64_t rows) {
  mirl::Array dates;
  mirl::Array levels;
  dates.reserve(static_cast<std::size_t>(rows));
  levels.reserve(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) {
    dates.emplace_back(mirl::Date(900.0 * static_cast<double>(i)));
    // Levels cycle through 100 to 1: rows 0 and 100 hold 100, row 99 holds 1.
    levels.emplace_back(100 - i % 100);
  }
  return {{"creationDate", std::move(dates)}, {"batteryLevel", std::move(levels)}};
}

// Reports seconds per row: Google Benchmark prints it in the unit it picks (ns here).
void reportPerRow(benchmark::State& state, std::int64_t rows) {
  state.counters["per_row"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// The table lives inside the loop body, so freeing its rows is timed along with building them.
void BM_BuildTableFromColumnDictionary(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const mirl::Dictionary columns = columnDictionary(rows);
  for (auto _ : state) {
    mirl::Table table = MIRLTable::arrayTableWithColumnsFromDictionary(columns);
    benchmark::DoNotOptimize(table);
  }
  reportPerRow(state, rows);
}
BENCHMARK(BM_BuildTableFromColumnDictionary)->Arg(kRows)->Unit(benchmark::kMillisecond);

// Each iteration makes and frees a new array for the column; the table stays as it is.
void BM_ReadTableColumn(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const mirl::Table table = MIRLTable::arrayTableWithColumnsFromDictionary(columnDictionary(rows));
  for (auto _ : state) {
    mirl::Array column = MIRLTable::getTableColumn(table, "batteryLevel");
    benchmark::DoNotOptimize(column);
  }
  reportPerRow(state, rows);
}
BENCHMARK(BM_ReadTableColumn)->Arg(kRows)->Unit(benchmark::kMillisecond);

// Writes back the values just read, so each iteration does the same work on unchanged contents and
// the array's length matches the row count.
void BM_WriteTableColumn(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const mirl::Table table = MIRLTable::arrayTableWithColumnsFromDictionary(columnDictionary(rows));
  const mirl::Array levels = MIRLTable::getTableColumn(table, "batteryLevel");
  for (auto _ : state) {
    MIRLTable::setTableColumnWithValues(table, "batteryLevel", levels);
    // Marks memory as observed, so the writes of one iteration cannot be merged with the next.
    benchmark::ClobberMemory();
  }
  reportPerRow(state, rows);
}
BENCHMARK(BM_WriteTableColumn)->Arg(kRows)->Unit(benchmark::kMillisecond);

}  // namespace
