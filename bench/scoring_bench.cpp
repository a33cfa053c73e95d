/*
 * Times curve lookups at several levels, from the bare kernel over a whole batch to single calls
 * through a map, its base class and a BON curve, and then the BON calculation and the building of
 * a gradient. The lookup benchmarks share one set of probe points and count items per probe, so
 * their rates compare directly. Curves, tables and probes are made before the timed loop, except
 * where construction itself is measured.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mirl/mirl.hpp>
#include <vector>

namespace {

using Map = MIRLStaticMapInclusiveDomainVectorRange;

constexpr std::size_t kProbes = 4096;

// Rates spread over and beyond the drain domain −21 … −1, so every branch of the lookup runs.
std::vector<double> probes() {
  // The multiplier is odd and `kProbes` a power of two, so the product modulo 4096 visits each
  // step exactly once, in scattered order. Probes run from −24 to just under 2: i = 0 gives −24,
  // and i = 1 gives step 2481, about −8.25.
  std::vector<double> xs(kProbes);
  for (std::size_t i = 0; i < kProbes; ++i) {
    xs[i] = -24.0 + 26.0 * static_cast<double>((i * 2654435761u) % kProbes) / kProbes;
  }
  return xs;
}

// Samples t²(3 − 2t) at n even steps from 0 to 1; with 101 samples, entry 25 is 0.15625 and entry
// 50 is 0.5. Needs n of at least 2, because n = 1 divides zero by zero.
std::vector<double> smoothstep(std::size_t n) {
  std::vector<double> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n - 1);
    samples[i] = t * t * (3 - 2 * t);
  }
  return samples;
}

void perLookup(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kProbes));
}

void BM_CurveLookupKernel(benchmark::State& state) {
  const std::vector<double> samples = smoothstep(101);
  const std::vector<double> xs = probes();
  std::vector<double> out(kProbes);
  for (auto _ : state) {
    mirl::kernel::curveLookupMany(samples, -21.0, -1.0, xs, out);
    // Exposing the buffer and then clobbering memory makes the compiler treat the stored results
    // as read, so the lookups cannot be dropped.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  perLookup(state);
}
BENCHMARK(BM_CurveLookupKernel);

void BM_CurveMapLookup(benchmark::State& state) {
  const auto map = Map::initWithSamplesDomainMinDomainMax(smoothstep(101), -21.0, -1.0);
  const std::vector<double> xs = probes();
  for (auto _ : state) {
    double sum = 0;
    for (double x : xs) sum += map->map(x);
    // Using the sum keeps the otherwise unused lookups from being removed.
    benchmark::DoNotOptimize(sum);
  }
  perLookup(state);
}
BENCHMARK(BM_CurveMapLookup);

// Through the base class: one virtual call per lookup, as a host holding a static map pays.
void BM_StaticMapVirtualLookup(benchmark::State& state) {
  const std::shared_ptr<const MIRLStaticMap> map =
      Map::initWithSamplesDomainMinDomainMax(smoothstep(101), -21.0, -1.0);
  // Letting the pointer escape makes it harder for the compiler to resolve the virtual call in
  // advance.
  benchmark::DoNotOptimize(map.get());
  const std::vector<double> xs = probes();
  for (auto _ : state) {
    double sum = 0;
    for (double x : xs) sum += map->map(x);
    benchmark::DoNotOptimize(sum);
  }
  perLookup(state);
}
BENCHMARK(BM_StaticMapVirtualLookup);

// A BON curve lookup also takes hold of the curve's current map.
void BM_BONDrainLookup(benchmark::State& state) {
  const auto drain = MIRLBONDrain::bonDrainWithDomainMinDomainMaxRangeMinRangeMax(-21, -1, 1, 101);
  // Converted to float up front, so the narrowing is not part of the timed lookup.
  std::vector<float> rates;
  for (double x : probes()) rates.push_back(static_cast<float>(x));
  for (auto _ : state) {
    float sum = 0;
    for (float rate : rates) sum += drain->lookupForDrainRate(rate);
    benchmark::DoNotOptimize(sum);
  }
  perLookup(state);
}
BENCHMARK(BM_BONDrainLookup);

// With 96 rows of 900 s this covers 24 hours, the level falling 0.25 a row, or 1 an hour, from 100
// to 76.25.
mirl::Table bucketedDay(std::size_t rows) {
  mirl::Array dates;
  mirl::Array levels;
  for (std::size_t i = 0; i < rows; ++i) {
    dates.emplace_back(mirl::Date(900.0 * static_cast<double>(i)));
    levels.emplace_back(100.0f - 0.25f * static_cast<float>(i));
  }
  return MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", std::move(dates)}, {"batteryLevel", std::move(levels)}});
}

void BM_CalculateBONfromTable(benchmark::State& state) {
  const auto gradient = MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(-1, -21);
  const mirl::Table table = bucketedDay(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(gradient->calculateBONfromTable(table));
}
BENCHMARK(BM_CalculateBONfromTable)->Arg(96);

// The level column is taken out before the loop, so compared with the table benchmark this leaves
// out reading the column.
void BM_CalculateBONLevels(benchmark::State& state) {
  const auto gradient = MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(-1, -21);
  const mirl::Table table = bucketedDay(static_cast<std::size_t>(state.range(0)));
  const mirl::Array levels = MIRLTable::getTableColumn(table, "batteryLevel");
  for (auto _ : state) benchmark::DoNotOptimize(gradient->calculateBON(levels));
}
BENCHMARK(BM_CalculateBONLevels)->Arg(96);

// Construction reads and parses the resource anew every time.
void BM_GradientFromDefaultResource(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(-1, -21));
  }
}
BENCHMARK(BM_GradientFromDefaultResource)->Unit(benchmark::kMicrosecond);

}  // namespace
