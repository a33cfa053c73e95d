/*
 * Times CSV writing and summary statistics, each through the library's class methods and through
 * the bare kernel on equal data, so that the difference shows what the boxed tables and arrays
 * cost. Inputs come from generators with a fixed seed and are built before the timed loop, which
 * leaves only the call under test and the release of its result inside it. The benchmarks report
 * through one helper, which turns the item count into time per item and items per second.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <mirl/mirl.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kCsvRows = 1'000'000;
constexpr std::int64_t kSummaryEntries = 10'000'000;

// The levels of a bucketed table: 5% NaN, the others whole percents (arg 0) or doubles with all
// their digits (arg 1), the two ends of what `%.16g` costs.
struct BucketedColumns {
  // Parallel columns: entry i of each belongs to row i.
  std::vector<mirl::Date> dates;
  std::vector<double> levels;
};

// Each row draws one level and then one missing flag, whichever kind is asked for, so both
// variants have the same underlying levels and NaN in the same rows. Changing the number or order
// of draws would break that match.
BucketedColumns bucketedColumns(std::int64_t rows, bool fractional) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> level(0.0, 100.0);
  std::bernoulli_distribution missing(0.05);
  BucketedColumns columns;
  for (std::int64_t i = 0; i < rows; ++i) {
    columns.dates.emplace_back(8e8 + 900.0 * static_cast<double>(i));
    const double value = fractional ? level(random) : std::round(level(random));
    columns.levels.push_back(missing(random) ? std::nan("") : value);
  }
  return columns;
}

// Boxes both columns as `mirl::Array` values and builds the row table from them; callers do this
// outside their timed loop.
mirl::Table bucketedTable(const BucketedColumns& columns) {
  mirl::Array dates(columns.dates.begin(), columns.dates.end());
  mirl::Array levels(columns.levels.begin(), columns.levels.end());
  return MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", std::move(dates)}, {"batteryLevel", std::move(levels)}});
}

// The counter flags multiply `count` by the iterations and divide by the elapsed time; `kInvert`
// then flips the rate. With 1,000,000 rows at 0.2 s an iteration, `rows_per_s` is 5,000,000 and
// the inverted counter is 200 ns.
void reportPer(benchmark::State& state, const char* name, std::int64_t count) {
  state.counters[name] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ToCSVBucketedTable(benchmark::State& state) {
  const mirl::Table table = bucketedTable(bucketedColumns(state.range(0), state.range(1) != 0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = MIRLArrayDictWriter::toCSV(table);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  reportPer(state, "per_row", state.range(0));
  // The table does not change, so the length of the last text stands for every iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ToCSVBucketedTable)
    ->ArgNames({"rows", "fractional"})
    ->Args({kCsvRows, 0})
    ->Args({kCsvRows, 1})
    ->Unit(benchmark::kMillisecond);

// Takes the typed columns directly, with the same rows as the table benchmark, so the two
// `per_row` figures can be set side by side.
void BM_BucketedCsvKernel(benchmark::State& state) {
  const BucketedColumns columns = bucketedColumns(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    std::string text = mirl::kernel::bucketedCsv(columns.dates, columns.levels);
    benchmark::DoNotOptimize(text);
  }
  reportPer(state, "per_row", state.range(0));
}
BENCHMARK(BM_BucketedCsvKernel)
    ->ArgNames({"rows", "fractional"})
    ->Args({kCsvRows, 0})
    ->Args({kCsvRows, 1})
    ->Unit(benchmark::kMillisecond);

std::vector<double> summaryInput(std::int64_t count) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> level(0.0, 100.0);
  std::vector<double> x(static_cast<std::size_t>(count));
  for (double& value : x) value = level(random);
  return x;
}

void BM_SummarizeNumbersKernel(benchmark::State& state) {
  const std::vector<double> x = summaryInput(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(mirl::kernel::summarizeNumbers(x));
  reportPer(state, "per_elem", state.range(0));
}
BENCHMARK(BM_SummarizeNumbersKernel)->Arg(kSummaryEntries)->Unit(benchmark::kMillisecond);

// Same numbers as the kernel benchmark, but boxed beforehand, so the copy into the array is not
// timed.
void BM_DoubleSummary(benchmark::State& state) {
  const std::vector<double> x = summaryInput(state.range(0));
  const mirl::Array values(x.begin(), x.end());
  for (auto _ : state) benchmark::DoNotOptimize(MIRLSummary::doubleSummary(values));
  reportPer(state, "per_elem", state.range(0));
}
BENCHMARK(BM_DoubleSummary)->Arg(kSummaryEntries)->Unit(benchmark::kMillisecond);

void BM_DateSummary(benchmark::State& state) {
  const std::vector<double> x = summaryInput(state.range(0));
  mirl::Array dates;
  dates.reserve(x.size());
  // Stretches the 0 to 100 draws to as much as 1e8 seconds, keeping the order of the entries as in
  // the number benchmarks.
  for (const double seconds : x) dates.emplace_back(mirl::Date(seconds * 1e6));
  for (auto _ : state) benchmark::DoNotOptimize(MIRLSummary::dateSummary(dates));
  reportPer(state, "per_elem", state.range(0));
}
BENCHMARK(BM_DateSummary)->Arg(kSummaryEntries)->Unit(benchmark::kMillisecond);

}  // namespace
