// Series conditioning against pandas and numpy: forward fill and differencing.

#include <cstdint>
#include <memory>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

// The limit for kernels whose results are offered for huge pages: a plain copy into room offered
// the same way, so that both sides pay the same page faults.
std::vector<double> copyIntoHugePages(std::span<const double> x) {
  std::vector<double> copy;
  copy.reserve(x.size());
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t offset = reinterpret_cast<std::uintptr_t>(copy.data()) % kHugePage;
  const std::size_t skip = (kHugePage - offset) % kHugePage;
  if (x.size_bytes() > skip + kHugePage) {
    madvise(reinterpret_cast<char*>(copy.data()) + skip,
            (x.size_bytes() - skip) / kHugePage * kHugePage, MADV_HUGEPAGE);
  }
#endif
  copy.assign(x.begin(), x.end());
  return copy;
}

MIRL_COMPARE_TASK("conditioning.copy_huge_pages", [](const mirl::bench::TaskFiles& files) {
  return doublesTask(files, copyIntoHugePages);
});

}  // namespace
