// Series conditioning against pandas and numpy: forward fill and differencing.

#include <memory>
#include <vector>

#include <mirl/conditioning.hpp>

#include "compare_task.hpp"

namespace {

// The result of the run before is freed first, as the peer's is when its call returns, so that
// both sides allocate into the same state of the heap.
template <class Kernel>
mirl::bench::PreparedTask doublesTask(const mirl::bench::TaskFiles& files, Kernel kernel) {
  auto input = std::make_shared<std::vector<double>>(files.readDoubles("x"));
  auto output = std::make_shared<std::vector<double>>();
  return mirl::bench::PreparedTask{[input, output, kernel] {
                                     std::vector<double>().swap(*output);
                                     *output = kernel(*input);
                                   },
                                   [output, &files] { files.writeDoubles("y", *output); }};
}

// Forward fill of a level series into a new array, as pandas' Series.ffill() answers one.
MIRL_COMPARE_TASK("conditioning.ffill", [](const mirl::bench::TaskFiles& files) {
  return doublesTask(files,
                     [](std::span<const double> x) { return mirl::kernel::forwardFillCopy(x); });
});

// First differences into a new array, as np.diff answers them.
MIRL_COMPARE_TASK("conditioning.diff", [](const mirl::bench::TaskFiles& files) {
  return doublesTask(files, [](std::span<const double> x) { return mirl::kernel::diff(x); });
});

}  // namespace
