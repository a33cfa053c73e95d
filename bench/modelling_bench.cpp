#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <mirl/mirl.hpp>
#include <vector>

#include "mirl/modelling/device_model.hpp"
#include "mirl/modelling/sessions.hpp"

namespace {

// One device's events a few minutes apart, whole-number levels that drain at a few points an
// hour with ±1 noise, charge back to full and drain again: the shape of a real fleet.
struct Device {
  std::vector<double> dates;
  std::vector<double> levels;
};

Device device(std::size_t events, std::uint64_t seed) {
  Device d;
  d.dates.reserve(events);
  d.levels.reserve(events);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  double t = 794016000.0;
  double level = 100.0;
  bool charging = false;
  for (std::size_t i = 0; i < events; ++i) {
    d.dates.push_back(t);
    d.levels.push_back(std::round(level + (next() < 0.1 ? 1.0 : 0.0)));
    const double hours = (60.0 + 1200.0 * next()) / 3600.0;
    t += hours * 3600.0;
    level += charging ? 35.0 * hours : -4.0 * hours;
    if (level >= 100.0) level = 100.0, charging = false;
    if (level <= 15.0) charging = true;
  }
  return d;
}

constexpr std::size_t kDevices = 64;
constexpr std::size_t kEvents = 20'000;

std::vector<Device> fleet() {
  std::vector<Device> out;
  for (std::size_t i = 0; i < kDevices; ++i) out.push_back(device(kEvents, i));
  return out;
}

// The whole per-device pipeline, sessions included.
void BM_DeviceModel(benchmark::State& state) {
  std::vector<Device> devices = fleet();
  const auto model = mirl::DeviceModel::initWithOptions({});
  for (auto _ : state) {
    for (Device& d : devices) benchmark::DoNotOptimize(model->model(d.dates, d.levels));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kDevices * kEvents));
}
BENCHMARK(BM_DeviceModel)->Unit(benchmark::kMillisecond);

// The same with one workspace reused from device to device, as modelFleet's threads run it.
void BM_DeviceModelWorkspace(benchmark::State& state) {
  std::vector<Device> devices = fleet();
  const auto model = mirl::DeviceModel::initWithOptions({});
  mirl::DeviceModelWorkspace workspace;
  for (auto _ : state) {
    for (Device& d : devices) {
      benchmark::DoNotOptimize(model->model(d.dates, d.levels, workspace));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kDevices * kEvents));
}
BENCHMARK(BM_DeviceModelWorkspace)->Unit(benchmark::kMillisecond);

// The session rules alone, on the same events: their share of the pipeline above.
void BM_SessionFigures(benchmark::State& state) {
  const std::vector<Device> devices = fleet();
  const mirl::SessionOptions options;
  for (auto _ : state) {
    for (const Device& d : devices) {
      benchmark::DoNotOptimize(mirl::kernel::sessionFigures(d.dates, d.levels, options));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kDevices * kEvents));
}
BENCHMARK(BM_SessionFigures)->Unit(benchmark::kMillisecond);

}  // namespace
