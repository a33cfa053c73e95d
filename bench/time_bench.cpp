#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mirl/time.hpp>
#include <random>
#include <vector>

namespace {

// Dates in the shapes a device's events arrive in: in order; nearly in order (each event up to two
// minutes late, gaps of 30 s and more, as the fleet benchmark's events); in order with a NaN now
// and then; reversed; shuffled.
enum class Shape : std::int64_t { kOrdered, kNearlyOrdered, kWithNaN, kReversed, kShuffled };

std::vector<double> datesShaped(Shape shape, std::int64_t count) {
  std::mt19937_64 random(20261222);
  std::exponential_distribution<double> gap(1.0 / 600.0);
  std::uniform_real_distribution<double> late(0.0, 120.0);
  const auto n = static_cast<std::size_t>(count);
  std::vector<double> dates(n);
  double date = 0.0;
  for (double& d : dates) {
    date += std::max(30.0, gap(random));
    d = date;
  }
  switch (shape) {
    case Shape::kOrdered:
      break;
    case Shape::kNearlyOrdered: {
      // The order of arrival: each date plus its delay, the dates taken in that order.
      std::vector<double> arrival(n);
      for (std::size_t i = 0; i < n; ++i) arrival[i] = dates[i] + late(random);
      std::vector<std::size_t> order(n);
      for (std::size_t i = 0; i < n; ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return arrival[a] < arrival[b]; });
      std::vector<double> arrived(n);
      for (std::size_t i = 0; i < n; ++i) arrived[i] = dates[order[i]];
      dates = std::move(arrived);
      break;
    }
    case Shape::kWithNaN:
      for (std::size_t i = 0; i < n; i += 997) dates[i] = std::numeric_limits<double>::quiet_NaN();
      break;
    case Shape::kReversed:
      std::reverse(dates.begin(), dates.end());
      break;
    case Shape::kShuffled:
      std::shuffle(dates.begin(), dates.end(), random);
      break;
  }
  return dates;
}

// The stable ascending order of one series of dates (a device's 2,000 events, or a long series),
// the result allocated inside the loop.
void BM_AscendingOrder(benchmark::State& state) {
  const std::vector<double> dates = datesShaped(static_cast<Shape>(state.range(0)), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(mirl::kernel::ascendingOrder(dates));
  state.SetItemsProcessed(state.iterations() * state.range(1));
  state.counters["per_elem"] = benchmark::Counter(
      static_cast<double>(state.range(1)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AscendingOrder)
    ->ArgNames({"shape", "n"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {2'000, 1'000'000}});

}  // namespace
