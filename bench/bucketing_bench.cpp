#include <benchmark/benchmark.h>

#include <mirl/mirl.hpp>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kEvents = 10'000'000;
constexpr double kPeriod = 900.0;

// Irregular battery-level events: gaps of 150 to 430 s (mean 290 s) and, now and then, a long
// silence of one to eleven hours, for a mean gap near 300 s. Levels run down and recharge.
struct Events {
  std::vector<double> dates;
  std::vector<double> levels;
};

Events irregularEvents(std::int64_t count) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> gap(150.0, 430.0);
  std::uniform_real_distribution<double> silence(3600.0, 40000.0);
  std::bernoulli_distribution silent(0.0005);
  Events events;
  events.dates.reserve(static_cast<std::size_t>(count));
  events.levels.reserve(static_cast<std::size_t>(count));
  double date = 0.0;
  for (std::int64_t i = 0; i < count; ++i) {
    events.dates.push_back(date);
    events.levels.push_back(static_cast<double>(100 - i % 100));
    date += gap(random) + (silent(random) ? silence(random) : 0.0);
  }
  return events;
}

mirl::Table eventTable(const Events& events) {
  mirl::Array dates;
  mirl::Array levels;
  dates.reserve(events.dates.size());
  levels.reserve(events.levels.size());
  for (std::size_t i = 0; i < events.dates.size(); ++i) {
    dates.emplace_back(mirl::Date(events.dates[i]));
    levels.emplace_back(events.levels[i]);
  }
  return MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", std::move(dates)}, {"batteryLevel", std::move(levels)}});
}

void reportEvents(benchmark::State& state, std::int64_t events) {
  state.SetItemsProcessed(state.iterations() * events);
  state.counters["per_event"] = benchmark::Counter(
      static_cast<double>(events),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The typed kernel as the tool runs it: each bucket's first level over the events' own span.
void BM_BucketLevelsForEvents(benchmark::State& state) {
  const Events events = irregularEvents(state.range(0));
  for (auto _ : state) {
    mirl::kernel::BucketLevels levels =
        mirl::kernel::bucketLevelsForEvents(events.dates, events.levels, kPeriod);
    benchmark::DoNotOptimize(levels.levels.data());
  }
  reportEvents(state, state.range(0));
}
BENCHMARK(BM_BucketLevelsForEvents)->Arg(kEvents)->Unit(benchmark::kMillisecond);

// The same answer in two steps, through the generic cursor: lay the bucket dates, then walk.
void BM_BucketLevelsOverLaidDates(benchmark::State& state) {
  const Events events = irregularEvents(state.range(0));
  for (auto _ : state) {
    const std::vector<double> buckets = mirl::kernel::bucketDatesForEvents(events.dates, kPeriod);
    std::vector<double> levels =
        mirl::kernel::bucketLevels(events.dates, events.levels, buckets, kPeriod);
    benchmark::DoNotOptimize(levels.data());
  }
  reportEvents(state, state.range(0));
}
BENCHMARK(BM_BucketLevelsOverLaidDates)->Arg(kEvents)->Unit(benchmark::kMillisecond);

// The cursor alone: bucket dates laid once, indices answered per iteration.
void BM_BucketEventIndices(benchmark::State& state) {
  const Events events = irregularEvents(state.range(0));
  const std::vector<double> buckets = mirl::kernel::bucketDatesForEvents(events.dates, kPeriod);
  for (auto _ : state) {
    std::vector<std::int64_t> indices =
        mirl::kernel::bucketEventIndices(events.dates, buckets, kPeriod);
    benchmark::DoNotOptimize(indices.data());
  }
  reportEvents(state, state.range(0));
}
BENCHMARK(BM_BucketEventIndices)->Arg(kEvents)->Unit(benchmark::kMillisecond);

// The row-table form a host calls: event rows in, a bucketed table of writable rows out.
void BM_BucketBatteryLevelWithPeriod(benchmark::State& state) {
  const mirl::Table events = eventTable(irregularEvents(state.range(0)));
  for (auto _ : state) {
    mirl::Table table = MIRLBucketer::bucketBatteryLevelWithPeriod(events, kPeriod);
    benchmark::DoNotOptimize(table);
  }
  reportEvents(state, state.range(0));
}
BENCHMARK(BM_BucketBatteryLevelWithPeriod)->Arg(kEvents)->Unit(benchmark::kMillisecond);

}  // namespace
