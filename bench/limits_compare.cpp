// The machine limits that bench/compare measures our kernels against, in the same run.

#include <numeric>
#include <vector>

#include "compare_task.hpp"

namespace {

// A plain copy of the input into a newly allocated array: the bytes a streaming kernel reads and
// writes, with the same allocation.
MIRL_COMPARE_TASK("limit.copy", [](const mirl::bench::TaskFiles& files) {
  auto input = std::make_shared<std::vector<double>>(files.readDoubles("x"));
  auto output = std::make_shared<std::vector<double>>();
  return mirl::bench::PreparedTask{
      [input, output] { *output = std::vector<double>(input->begin(), input->end()); },
      [output, &files] { files.writeDoubles("y", *output); }};
});

// One floating-point add per element, in order: no sum whose order is fixed can be faster.
MIRL_COMPARE_TASK("limit.inorder_add", [](const mirl::bench::TaskFiles& files) {
  auto input = std::make_shared<std::vector<double>>(files.readDoubles("x"));
  auto sum = std::make_shared<double>(0.0);
  return mirl::bench::PreparedTask{
      [input, sum] { *sum = std::accumulate(input->begin(), input->end(), 0.0); },
      [sum, &files] { files.writeDoubles("sum", {sum.get(), 1}); }};
});

}  // namespace
