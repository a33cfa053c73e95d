// A private hook for bench/compare: times the bare C++ kernels on the very arrays a binding
// gets, in this process, so that a binding's overhead is measured against its kernel alone.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "mirl/bucketing/bucketer.hpp"
#include "mirl/conditioning/kernels.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace mirl::python {

void bindTiming(py::module_& m) {
  m.def(
      "_time_kernel",
      [](const std::string& kernel, py::handle first, py::handle second, double period,
         int repeats) {
        const Doubles a(first, "mirl._time_kernel", "first");
        const Doubles b(second.is_none() ? first : second, "mirl._time_kernel", "second");
        if (kernel != "bucket" && kernel != "forward_fill") {
          throw py::value_error("mirl._time_kernel: unknown kernel " + kernel);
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

}  // namespace mirl::python
