// Bindings of the typed kernels: numpy arrays in (read in place), numpy arrays out (the kernel's
// vector handed over). Each binding converts and delegates; the work is the kernel's.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "bindings.hpp"
#include "convert.hpp"
#include "mirl/time/date_seq.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace mirl::python {

void bindTime(py::module_& m) {
  m.def(
      "date_sequence",
      [](double start, double end, double period) {
        return toArray(mirl::kernel::dateSequenceEnding(start, end, period));
      },
      "start"_a, "end"_a, "period"_a = 900.0,
      R"(Dates start + i * period for the nearest whole number of periods from start to end.

The end is included when the span is a whole number of periods. Dates are float64 seconds since
2001-01-01 00:00:00 UTC. Raises mirl.Failure "DATERANGENEGPERIOD" for a zero period or an end
before the start.

>>> mirl.date_sequence(0, 2250, 900)
array([   0.,  900., 1800., 2700.]))");
  m.def(
      "date_sequence_count",
      [](double start, std::uint64_t count, double period) {
        return toArray(mirl::kernel::dateSequenceCount(start, count, period));
      },
      "start"_a, "count"_a, "period"_a = 900.0,
      R"(`count` dates start + i * period (float64 seconds since 2001-01-01 UTC).

Raises mirl.Failure "DATERANGENEGPERIOD" for a zero period.)");
  m.def(
      "date_sequence_before",
      [](double start, double end, double period) {
        return toArray(mirl::kernel::dateSequenceEndingBefore(start, end, period));
      },
      "start"_a, "end"_a, "period"_a = 900.0,
      R"(Dates start, start + period, ... strictly before end, each the previous plus the period.

Raises mirl.Failure "DATERANGENEGPERIOD" for a start after the end, a zero period, or a negative
period that never reaches the end.)");
}

}  // namespace mirl::python
