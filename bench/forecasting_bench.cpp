/*
 * Times the forecasting kernels, the vector statistics and the table form of the time-series model
 * under Google Benchmark. Each benchmark builds its random inputs before the timing loop, so only
 * the kernel call and whatever the loop body allocates and frees are measured. Afterwards it
 * passes an element count to one shared reporter, which makes the per-element costs comparable
 * between benchmarks of different sizes. The two-vector statistics go through a common template
 * that hands them equally long inputs.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include <mirl/mirl.hpp>

namespace {

// Signed 64-bit because benchmark arguments are; as doubles, one such vector takes 80 MB.
constexpr std::int64_t kEntries = 10'000'000;

// Values lie in [0, 100). The fixed seed repeats the same data on every run with the same standard
// library, and callers pass different seeds so that the vectors of one benchmark are not copies of
// each other.
std::vector<double> randomDoubles(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(0.0, 100.0);
  std::vector<double> values(count);
  for (double& v : values) v = value(random);
  return values;
}

// Seconds per element (shown in ns) and elements per second.
void reportPerElement(benchmark::State& state, std::int64_t elements) {
  // The rate is elements times iterations over elapsed time, and kInvert turns it into time per
  // element: 10,000,000 elements at 5 ms an iteration give 0.5 ns here and 2e9 per second below.
  state.counters["per_elem"] = benchmark::Counter(
      static_cast<double>(elements),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["elems_per_s"] = benchmark::Counter(static_cast<double>(elements),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

// predictAll over 10,000,000 entries with a filter of state.range(0) coefficients; the forecasts
// are allocated inside the loop, as a caller's would be.
void BM_PredictAll(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const std::vector<double> series = randomDoubles(kEntries, 1);
  const std::vector<double> filter = randomDoubles(k, 2);
  for (auto _ : state) {
    // Declared in the loop body, so freeing the vector is timed along with allocating it.
    std::vector<double> forecasts = mirl::kernel::predictAll(filter, series);
    benchmark::DoNotOptimize(forecasts.data());
  }
  reportPerElement(state,
                   static_cast<std::int64_t>(mirl::kernel::predictAllCount(series.size(), k)));
}
BENCHMARK(BM_PredictAll)->Arg(3)->Arg(16)->Arg(96)->Unit(benchmark::kMillisecond);

// The same into a buffer the caller keeps: the kernel without the allocation.
void BM_PredictAllIntoBuffer(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  const std::vector<double> series = randomDoubles(kEntries, 1);
  const std::vector<double> filter = randomDoubles(k, 2);
  // Sized once by predictAllCount for this series and filter length; the count reported below is
  // this size, so forecasts are counted rather than series entries.
  std::vector<double> forecasts(mirl::kernel::predictAllCount(series.size(), k));
  for (auto _ : state) {
    mirl::kernel::predictAll(filter, series, forecasts);
    // The call's result is its writes, so a compiler barrier takes the place of holding on to a
    // returned value.
    benchmark::ClobberMemory();
  }
  reportPerElement(state, static_cast<std::int64_t>(forecasts.size()));
}
BENCHMARK(BM_PredictAllIntoBuffer)->Arg(3)->Arg(16)->Arg(96)->Unit(benchmark::kMillisecond);

// Both vectors are built even for statistics that ignore y, which costs nothing in the timed loop.
// An element in the report is one index, so an x and y pair counts once.
template <class Statistic>
void benchmarkStatistic(benchmark::State& state, Statistic statistic) {
  const std::vector<double> x = randomDoubles(static_cast<std::size_t>(state.range(0)), 3);
  const std::vector<double> y = randomDoubles(static_cast<std::size_t>(state.range(0)), 4);
  for (auto _ : state) benchmark::DoNotOptimize(statistic(x, y));
  reportPerElement(state, state.range(0));
}

using Doubles = std::span<const double>;

void BM_Sum(benchmark::State& state) {
  benchmarkStatistic(state, [](Doubles x, Doubles) { return mirl::kernel::vectorSum(x); });
}
void BM_Mean(benchmark::State& state) {
  benchmarkStatistic(state, [](Doubles x, Doubles) { return mirl::kernel::vectorMean(x); });
}
void BM_SumSquare(benchmark::State& state) {
  benchmarkStatistic(state, [](Doubles x, Doubles) { return mirl::kernel::sumSquare(x); });
}
void BM_ProductOfXAndY(benchmark::State& state) {
  // back() needs a non-empty result, which the registered size provides. The lambda returns a copy
  // of that element, so nothing refers to the product after the call.
  benchmarkStatistic(
      state, [](Doubles x, Doubles y) { return mirl::kernel::productOfXAndY(x, y).back(); });
}
void BM_SumSquareOfXAndY(benchmark::State& state) {
  benchmarkStatistic(state,
                     [](Doubles x, Doubles y) { return mirl::kernel::sumSquareOfXAndY(x, y); });
}
void BM_Covariance(benchmark::State& state) {
  benchmarkStatistic(state,
                     [](Doubles x, Doubles y) { return mirl::kernel::covarianceOfXAndY(x, y); });
}
void BM_Correlation(benchmark::State& state) {
  benchmarkStatistic(state,
                     [](Doubles x, Doubles y) { return mirl::kernel::correlationOfXAndY(x, y); });
}
void BM_RSquare(benchmark::State& state) {
  benchmarkStatistic(state, [](Doubles x, Doubles y) {
    return mirl::kernel::rSquareOfResponseAndRegression(x, y);
  });
}
BENCHMARK(BM_Sum)->Arg(kEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mean)->Arg(kEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumSquare)->Arg(kEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProductOfXAndY)->Arg(kEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumSquareOfXAndY)->Arg(kEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Covariance)->Arg(kEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Correlation)->Arg(kEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RSquare)->Arg(kEntries)->Unit(benchmark::kMillisecond);

// The time-series model's table form over 1,000,000 bucketed rows with a 16-coefficient filter:
// the cost of the dynamic shell around the kernel.
void BM_TimeSeriesPredictAllTable(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const std::vector<double> levels = randomDoubles(rows, 5);
  mirl::Array dates;
  mirl::Array levelValues;
  for (std::size_t i = 0; i < rows; ++i) {
    // Rows lie 900 apart, the same as the model's period below: row 2 is at 1800. Change both
    // together to keep one row per period.
    dates.emplace_back(mirl::Date(900.0 * static_cast<double>(i)));
    levelValues.emplace_back(levels[i]);
  }
  const mirl::Table table = MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", std::move(dates)}, {"batteryLevel", std::move(levelValues)}});
  const auto model = MIRLTimeSeriesModel::modelWithPeriodAndFilter(900.0, randomDoubles(16, 6));
  for (auto _ : state) {
    mirl::Table forecasts = model->predictAll(table);
    benchmark::DoNotOptimize(forecasts);
  }
  reportPerElement(state, state.range(0));
}
BENCHMARK(BM_TimeSeriesPredictAllTable)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
