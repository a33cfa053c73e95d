// bench/compare's own Python module, never installed: times the bare C++ kernels on the very
// arrays a binding gets, in the same process, so that a binding's overhead is measured against
// its kernel alone.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert.hpp"
#include "mirl/bucketing/bucketer.hpp"
#include "mirl/conditioning/kernels.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

PYBIND11_MODULE(_mirl_timing, m) {
  using mirl::python::Doubles;
  m.def(
      "time_kernel",
      [](const std::string& kernel, py::handle first, py::handle second, double period,
         int repeats) {
        const Doubles a(first, "_mirl_timing.time_kernel", "first");
        const Doubles b(second.is_none() ? first : second, "_mirl_timing.time_kernel", "second");
        if (kernel != "bucket" && kernel != "forward_fill") {
          throw py::value_error("_mirl_timing.time_kernel: unknown kernel " + kernel);
        }
        std::vector<double> seconds;
        py::gil_scoped_release release;
        for (int r = 0; r < repeats; ++r) {
          const auto start = std::chrono::steady_clock::now();
          // Results are made and freed inside the timed span, as a binding's caller would.
          if (kernel == "bucket") {
            const auto dates = mirl::kernel::bucketDatesForEvents(a.span(), period);
            const auto levels = mirl::kernel::bucketLevels(a.span(), b.span(), dates, period);
            if (levels.size() != dates.size()) throw std::logic_error("bucket sizes differ");
          } else {
            const auto filled = mirl::kernel::forwardFillCopy(a.span());
            if (filled.size() != a.size()) throw std::logic_error("fill size differs");
          }
          seconds.push_back(
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return seconds;
      },
      "kernel"_a, "first"_a, "second"_a = py::none(), "period"_a = 900.0, "repeats"_a = 5,
      "Seconds per repeat of a bare kernel (\"bucket\" or \"forward_fill\"); for benchmarks.");
}
