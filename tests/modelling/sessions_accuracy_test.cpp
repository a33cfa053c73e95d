// The session rules against the generator's truth, on whole fleets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirl/io/read.hpp"
#include "mirl/core/parallel.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/modelling/sessions.hpp"
#include "sample.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kDevices = 200;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kDevices = 200;
#else
constexpr std::size_t kDevices = 1000;
#endif
#else
constexpr std::size_t kDevices = 1000;
#endif

struct Columns {
  std::vector<std::vector<double>> dates;
  std::vector<std::vector<double>> levels;
};

// The generator writes each device's events as one block, in device order.
Columns parseEvents(const std::string& csv, std::size_t devices) {
  Columns c;
  c.dates.resize(devices);
  c.levels.resize(devices);
  std::size_t device = 0;
  std::string current;
  std::size_t pos = csv.find('\n') + 1;
  bool first = true;
  while (pos < csv.size()) {
    const std::size_t end = csv.find('\n', pos);
    const std::string_view line(csv.data() + pos, end - pos);
    pos = end + 1;
    const std::size_t a = line.find(',');
    const std::size_t b = line.rfind(',');
    const std::string_view name = line.substr(0, a);
    if (!first && name != current) ++device;
    first = false;
    current = std::string(name);
    const auto date =
        mirl::io::parseDateText(line.substr(a + 1, b - a - 1), mirl::io::Epoch::kUnix);
    EXPECT_TRUE(date.has_value()) << line;
    c.dates[device].push_back(date.value_or(0.0));
    c.levels[device].push_back(std::stod(std::string(line.substr(b + 1))));
  }
  return c;
}

TEST(SessionAccuracy, DischargeRateWearAndDefectsMatchTheGeneratorsTruth) {
  const auto model = mirl::DeviceModel::initWithOptions({});
  const unsigned jobs = std::min(8u, mirl::allCores());
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    mirl::tool::SampleOptions options;
    options.devices = kDevices;
    options.days = 30;
    options.seed = seed;
    options.jobs = jobs;
    const mirl::tool::Sample sample = mirl::tool::generateSampleWithTruth(options);
    Columns events = parseEvents(sample.events, kDevices);
    std::vector<mirl::DeviceResult> results(kDevices);
    mirl::parallelFor(kDevices, jobs, [&](std::size_t d) {
      results[d] = model->model(events.dates[d], events.levels[d]);
    });
    std::vector<double> rates(kDevices);
    for (std::size_t d = 0; d < kDevices; ++d) rates[d] = results[d].dischargeRatePerHour;
    const std::vector<double> percentiles = mirl::kernel::fleetPercentiles(rates);

    std::size_t judged = 0, close = 0, worn = 0, wornFlagged = 0, others = 0, othersFlagged = 0;
    // Devices without wear by their true drain speed: below 1, 1-3, 3-6, 6 and more %/h.
    constexpr double kBandEdges[] = {1.0, 3.0, 6.0};
    std::size_t bandDevices[4] = {};
    std::size_t bandFlagged[4] = {};
    std::vector<double> chargeErrors;
    for (std::size_t d = 0; d < kDevices; ++d) {
      const mirl::tool::SampleTruth& truth = sample.truth[d];
      const mirl::DeviceResult& r = results[d];
      if (truth.kind == mirl::tool::SampleKind::kStuck) {
        EXPECT_TRUE(r.insufficient()) << "seed " << seed << " " << truth.device << ": stuck";
      }
      if (!std::isnan(truth.dischargeRatePerHour) && r.dischargeHours >= 24.0) {
        ++judged;
        const double error = std::abs(r.dischargeRatePerHour - truth.dischargeRatePerHour) /
                             truth.dischargeRatePerHour;
        if (error <= 0.05) ++close;
      }
      if (!std::isnan(truth.chargeRatePerHour) && !std::isnan(r.chargeRatePerHour)) {
        chargeErrors.push_back(std::abs(r.chargeRatePerHour - truth.chargeRatePerHour) /
                               truth.chargeRatePerHour);
      }
      if (truth.kind == mirl::tool::SampleKind::kWorn) {
        ++worn;
        if (r.worsening) ++wornFlagged;
      } else {
        ++others;
        if (r.worsening) ++othersFlagged;
        if (!std::isnan(truth.dischargeRatePerHour)) {
          std::size_t band = 0;
          while (band < 3 && truth.dischargeRatePerHour >= kBandEdges[band]) ++band;
          ++bandDevices[band];
          if (r.worsening) ++bandFlagged[band];
        }
      }
      if (truth.kind == mirl::tool::SampleKind::kDefective) {
        EXPECT_GE(percentiles[d], 95.0) << "seed " << seed << " " << truth.device
                                        << ": defective, rate " << r.dischargeRatePerHour;
      }
    }
    ASSERT_GT(judged, kDevices / 2) << "seed " << seed;
    // Charges are short and read at their ends, so their rate is looser: the median is close.
    ASSERT_GT(chargeErrors.size(), kDevices / 2) << "seed " << seed;
    std::nth_element(chargeErrors.begin(),
                     chargeErrors.begin() + static_cast<std::ptrdiff_t>(chargeErrors.size() / 2),
                     chargeErrors.end());
    const double chargeMedianError = chargeErrors[chargeErrors.size() / 2];
    EXPECT_LE(chargeMedianError, 0.10) << "seed " << seed;
    ASSERT_GT(worn, 0u) << "seed " << seed;
    const double closeShare = static_cast<double>(close) / static_cast<double>(judged);
    const double wornShare = static_cast<double>(wornFlagged) / static_cast<double>(worn);
    const double falseShare = static_cast<double>(othersFlagged) / static_cast<double>(others);
    EXPECT_GE(closeShare, 0.95) << "seed " << seed << ": " << close << " of " << judged;
    EXPECT_GE(wornShare, 0.90) << "seed " << seed << ": " << wornFlagged << " of " << worn;
    EXPECT_LE(falseShare, 0.02) << "seed " << seed << ": " << othersFlagged << " of " << others;
    for (std::size_t band = 0; band < 4; ++band) {
      if (bandDevices[band] == 0) continue;
      EXPECT_LE(static_cast<double>(bandFlagged[band]), 0.02 * static_cast<double>(bandDevices[band]))
          << "seed " << seed << ", drain band " << band << ": " << bandFlagged[band] << " of "
          << bandDevices[band] << " without wear flagged worsening";
      std::printf("seed %llu band %zu: worsening on %zu of %zu without wear\n",
                  static_cast<unsigned long long>(seed), band, bandFlagged[band], bandDevices[band]);
    }
    std::printf(
        "seed %llu: rate within 5%% for %zu of %zu, worsening on %zu of %zu worn and %zu of "
        "%zu others, median charge rate error %.3f\n",
        static_cast<unsigned long long>(seed), close, judged, wornFlagged, worn, othersFlagged,
        others, chargeMedianError);
  }
}

}  // namespace
