// The C++ side of bench/compare's forecasting rows: predictAll and the vector statistics over the
// driver's inputs, results allocated inside the timed work as the peers' are.

#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include <mirl/forecasting.hpp>

#include "compare_task.hpp"

namespace {

using mirl::bench::PreparedTask;
using mirl::bench::TaskFiles;

MIRL_COMPARE_TASK("forecasting.predict_all", [](const TaskFiles& files) {
  auto series = std::make_shared<std::vector<double>>(files.readDoubles("x"));
  auto filter = std::make_shared<std::vector<double>>(files.readDoubles("f"));
  // The Python process has long since freed arrays larger than this result, which raised
  // glibc's mmap threshold above it, and its check ran the peer before timing it: numpy's result
  // then comes from reused heap without page faults. Freeing one larger block and running twice
  // untimed puts this process in the same state. An 80 MB result lies above the threshold's
  // ceiling and is mapped afresh on both sides.
  {
    void* volatile larger = std::malloc(2 * series->size() * sizeof(double));
    std::free(larger);
  }
  auto forecasts = std::make_shared<std::vector<double>>();
  for (int warm = 0; warm < 2; ++warm) *forecasts = mirl::kernel::predictAll(*filter, *series);
  // Each run frees the previous result first, as the peer's result is freed when its call
  // returns, so both sides reuse one block rather than two.
  return PreparedTask{[=] {
                        std::vector<double>().swap(*forecasts);
                        *forecasts = mirl::kernel::predictAll(*filter, *series);
                      },
                      [=, &files] { files.writeDoubles("y", *forecasts); }};
});

// The output-span form into a new buffer that is not zeroed first (as np.empty gives): what a
// caller that owns its storage, such as the Python bindings, pays.
MIRL_COMPARE_TASK("forecasting.predict_all_into_new_buffer", [](const TaskFiles& files) {
  auto series = std::make_shared<std::vector<double>>(files.readDoubles("x"));
  auto filter = std::make_shared<std::vector<double>>(files.readDoubles("f"));
  const std::size_t count = mirl::kernel::predictAllCount(series->size(), filter->size());
  {
    void* volatile larger = std::malloc(2 * series->size() * sizeof(double));
    std::free(larger);
  }
  auto forecasts = std::make_shared<std::unique_ptr<double[]>>();
  const auto run = [=] {
    forecasts->reset();
    *forecasts = std::make_unique_for_overwrite<double[]>(count);
    mirl::kernel::predictAll(*filter, *series, std::span(forecasts->get(), count));
  };
  run();
  run();
  return PreparedTask{run, [=, &files] {
                        files.writeDoubles("y", std::span<const double>(forecasts->get(), count));
                      }};
});

// A statistic of x (and y, when the driver gives one) answering one double.
template <class Statistic>
PreparedTask statisticTask(const TaskFiles& files, bool withY, Statistic statistic) {
  auto x = std::make_shared<std::vector<double>>(files.readDoubles("x"));
  auto y =
      std::make_shared<std::vector<double>>(withY ? files.readDoubles("y") : std::vector<double>{});
  auto value = std::make_shared<double>(0.0);
  return PreparedTask{[=] { *value = statistic(*x, *y); },
                      [=, &files] {
                        files.writeDoubles("value", {value.get(), 1});
                      }};
}

using Doubles = std::span<const double>;

MIRL_COMPARE_TASK("forecasting.sum", [](const TaskFiles& files) {
  return statisticTask(files, false, [](Doubles x, Doubles) { return mirl::kernel::vectorSum(x); });
});
MIRL_COMPARE_TASK("forecasting.mean", [](const TaskFiles& files) {
  return statisticTask(files, false,
                       [](Doubles x, Doubles) { return mirl::kernel::vectorMean(x); });
});
MIRL_COMPARE_TASK("forecasting.covariance", [](const TaskFiles& files) {
  return statisticTask(files, true,
                       [](Doubles x, Doubles y) { return mirl::kernel::covarianceOfXAndY(x, y); });
});
MIRL_COMPARE_TASK("forecasting.correlation", [](const TaskFiles& files) {
  return statisticTask(files, true,
                       [](Doubles x, Doubles y) { return mirl::kernel::correlationOfXAndY(x, y); });
});

}  // namespace
