// Series conditioning against pandas and numpy: forward fill and differencing.

#include <memory>
#include <vector>

#include <mirl/conditioning.hpp>

#include "compare_task.hpp"

namespace {

// Forward fill of a level series into a new array, as pandas' Series.ffill() answers one.
MIRL_COMPARE_TASK("conditioning.ffill", [](const mirl::bench::TaskFiles& files) {
  auto input = std::make_shared<std::vector<double>>(files.readDoubles("x"));
  auto output = std::make_shared<std::vector<double>>();
  return mirl::bench::PreparedTask{
      [input, output] { *output = mirl::kernel::forwardFillCopy(*input); },
      [output, &files] { files.writeDoubles("y", *output); }};
});

// First differences into a new array, as np.diff answers them.
MIRL_COMPARE_TASK("conditioning.diff", [](const mirl::bench::TaskFiles& files) {
  auto input = std::make_shared<std::vector<double>>(files.readDoubles("x"));
  auto output = std::make_shared<std::vector<double>>();
  return mirl::bench::PreparedTask{[input, output] { *output = mirl::kernel::diff(*input); },
                                   [output, &files] { files.writeDoubles("y", *output); }};
});

}  // namespace
