#pragma once

// The parts of the extension module, one function per group of kernels.

#include <pybind11/pybind11.h>

namespace mirl::python {

void bindTime(pybind11::module_& module);
void bindScoring(pybind11::module_& module);
void bindFleet(pybind11::module_& module);
void bindIo(pybind11::module_& module);
void bindSeries(pybind11::module_& module);

}  // namespace mirl::python
