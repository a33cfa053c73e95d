/*
 * Times gap filling, zero avoidance, differencing and NaN checks on long series, with typed
 * kernels and boxed value arrays side by side so that the cost of boxing shows. Inputs are built
 * from the registered size before the timed loop, either as a random series with NaN runs, a
 * repeating drain or slightly uneven dates. Work that changes its input in place restores it with
 * the clock paused. Every benchmark ends by reporting time per element, which makes runs of
 * different sizes comparable.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <mirl/mirl.hpp>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kElements = 10'000'000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Levels with 30% NaN, in runs: gaps of mean length 3 between present runs of mean length 7.
std::vector<double> levelsWithGaps(std::int64_t count) {
  // The fixed seed gives benchmarks of the same size the same series, so their figures can be
  // compared.
  std::mt19937_64 random(20261222);
  // The distribution counts failures before a success, with mean (1 - p) / p: 6 here and 2 for
  // gaps. The loops add 1, which gives means 7 and 3, hence 3 / 10 NaN, and no run is empty.
  std::geometric_distribution<int> presentRun(1.0 / 7.0);
  std::geometric_distribution<int> gapRun(1.0 / 3.0);
  std::uniform_real_distribution<double> level(0.0, 100.0);
  std::vector<double> levels;
  levels.reserve(static_cast<std::size_t>(count));
  while (levels.size() < static_cast<std::size_t>(count)) {
    // The capacity check cuts the last run short, so push_back never reallocates. A present run
    // comes first, so a non-empty series never starts with NaN.
    for (int i = presentRun(random) + 1; i > 0 && levels.size() < levels.capacity(); --i) {
      levels.push_back(level(random));
    }
    for (int i = gapRun(random) + 1; i > 0 && levels.size() < levels.capacity(); --i) {
      levels.push_back(kNaN);
    }
  }
  return levels;
}

// A battery that drains to zero and recharges, again and again: many stretches below the floor.
std::vector<double> drainingLevels(std::int64_t count) {
  std::vector<double> levels(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // Within each hundred, i = 55 gives 5, i = 56 gives 4, and 60 to 99 are clamped to 0. With the
    // minimum of 5 used below, 44 of every 100 levels lie under it.
    levels[i] = std::max(0.0, 60.0 - static_cast<double>(i % 100));
  }
  return levels;
}

// Reports seconds per element: Google Benchmark prints it in the unit it picks (ns here).
void reportPerElement(benchmark::State& state, std::int64_t elements) {
  // The rate flag multiplies by the iteration count and divides by time, and kInvert flips the
  // result. Pass the elements of one iteration, not the total: 10,000,000 elements in 20 ms report
  // 2 ns.
  state.counters["per_elem"] = benchmark::Counter(
      static_cast<double>(elements),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ForwardFillCopy(benchmark::State& state) {
  const std::vector<double> levels = levelsWithGaps(state.range(0));
  for (auto _ : state) {
    // The result is created and destroyed inside the loop, so its allocation and release are part
    // of the figure.
    std::vector<double> filled = mirl::kernel::forwardFillCopy(levels);
    benchmark::DoNotOptimize(filled.data());
  }
  reportPerElement(state, state.range(0));
}
BENCHMARK(BM_ForwardFillCopy)->Arg(kElements)->Unit(benchmark::kMillisecond);

void BM_ForwardFillInPlace(benchmark::State& state) {
  const std::vector<double> levels = levelsWithGaps(state.range(0));
  std::vector<double> work(levels.size());
  for (auto _ : state) {
    state.PauseTiming();
    // Filling overwrites the NaNs in work, so without this copy every iteration after the first
    // would time a series with no gaps left.
    std::copy(levels.begin(), levels.end(), work.begin());
    state.ResumeTiming();
    mirl::kernel::forwardFill(work);
    // Makes the compiler treat the writes to work as observed, so the fill can't be dropped.
    benchmark::ClobberMemory();
  }
  reportPerElement(state, state.range(0));
}
BENCHMARK(BM_ForwardFillInPlace)->Arg(kElements)->Unit(benchmark::kMillisecond);

void BM_ForwardFillValueArray(benchmark::State& state) {
  const std::vector<double> levels = levelsWithGaps(state.range(0));
  // Boxing the doubles happens before the loop and stays out of the figure.
  const mirl::Array series(levels.begin(), levels.end());
  for (auto _ : state) {
    mirl::Array filled = MIRLApprox::approximateMissingValuesInVector(series);
    benchmark::DoNotOptimize(filled.data());
  }
  reportPerElement(state, state.range(0));
}
BENCHMARK(BM_ForwardFillValueArray)->Arg(kElements)->Unit(benchmark::kMillisecond);

void BM_ForwardFillTable(benchmark::State& state) {
  const std::vector<double> levels = levelsWithGaps(state.range(0));
  const mirl::Array column(levels.begin(), levels.end());
  const mirl::Table table =
      MIRLTable::arrayTableWithColumnsFromDictionary({{"batteryLevel", column}});
  for (auto _ : state) {
    state.PauseTiming();
    // Puts the gaps back into the column, untimed, so that each fill starts from the same table.
    MIRLTable::setTableColumnWithValues(table, "batteryLevel", column);
    state.ResumeTiming();
    MIRLApprox::approximateMissingValuesByRightFlowInTableForField(table, "batteryLevel");
  }
  reportPerElement(state, state.range(0));
}
BENCHMARK(BM_ForwardFillTable)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ZeroAvoidCopy(benchmark::State& state) {
  const std::vector<double> levels = drainingLevels(state.range(0));
  const auto avoid =
      MIRLZeroAvoid::initWithDecayRatePerEntryMinimumLevelMaximumLevel(0.5, 5.0, 100.0);
  for (auto _ : state) {
    // The explicit span picks the typed overload; the benchmark below passes a mirl::Array to the
    // same method.
    std::vector<double> kept = avoid->zeroAvoid(std::span<const double>(levels));
    benchmark::DoNotOptimize(kept.data());
  }
  reportPerElement(state, state.range(0));
}
BENCHMARK(BM_ZeroAvoidCopy)->Arg(kElements)->Unit(benchmark::kMillisecond);

void BM_ZeroAvoidValueArray(benchmark::State& state) {
  const std::vector<double> levels = drainingLevels(state.range(0));
  const mirl::Array series(levels.begin(), levels.end());
  const auto avoid =
      MIRLZeroAvoid::initWithDecayRatePerEntryMinimumLevelMaximumLevel(0.5, 5.0, 100.0);
  for (auto _ : state) {
    mirl::Array kept = avoid->zeroAvoid(series);
    benchmark::DoNotOptimize(kept.data());
  }
  reportPerElement(state, state.range(0));
}
BENCHMARK(BM_ZeroAvoidValueArray)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_DiffDoubles(benchmark::State& state) {
  const std::vector<double> levels = levelsWithGaps(state.range(0));
  for (auto _ : state) {
    std::vector<double> differences = mirl::kernel::diff(levels);
    benchmark::DoNotOptimize(differences.data());
  }
  reportPerElement(state, state.range(0));
}
BENCHMARK(BM_DiffDoubles)->Arg(kElements)->Unit(benchmark::kMillisecond);

void BM_DiffDates(benchmark::State& state) {
  std::vector<mirl::Date> dates;
  dates.reserve(static_cast<std::size_t>(state.range(0)));
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    // The i % 7 term makes the spacing uneven but still ascending: six steps of 901 seconds, then
    // one of 900 - 6 = 894.
    dates.emplace_back(788918400.0 + 900.0 * static_cast<double>(i) + static_cast<double>(i % 7));
  }
  for (auto _ : state) {
    std::vector<double> seconds = MIRLDiff::diffDates(std::span<const mirl::Date>(dates));
    benchmark::DoNotOptimize(seconds.data());
  }
  reportPerElement(state, state.range(0));
}
BENCHMARK(BM_DiffDates)->Arg(kElements)->Unit(benchmark::kMillisecond);

void BM_DiffDoublesValueArray(benchmark::State& state) {
  const std::vector<double> levels = levelsWithGaps(state.range(0));
  const mirl::Array series(levels.begin(), levels.end());
  for (auto _ : state) {
    mirl::Array differences = MIRLDiff::diffDoubles(series);
    benchmark::DoNotOptimize(differences.data());
  }
  reportPerElement(state, state.range(0));
}
BENCHMARK(BM_DiffDoublesValueArray)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_HygieneNaNChecks(benchmark::State& state) {
  const std::vector<double> first = levelsWithGaps(state.range(0));
  std::vector<double> second = first;
  // Moves every value five places towards the front, wrapping round, so the two arrays have their
  // NaNs at different indices. The series needs at least five elements.
  std::rotate(second.begin(), second.begin() + 5, second.end());
  for (auto _ : state) {
    // A new object per iteration keeps results of earlier checks out of this one; its creation is
    // timed too.
    auto hygiene = MIRLDataHygiene::hygieneNaN();
    hygiene->checkArray(std::span<const double>(first))
        ->checkArray(std::span<const double>(second));
    benchmark::DoNotOptimize(hygiene->validIndexSet());
  }
  reportPerElement(state, state.range(0));
}
BENCHMARK(BM_HygieneNaNChecks)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
