// The fleet scorer behind mirl.pandas.score and mirl.dask.score.

#include "bindings.hpp"

namespace mirl::python {

void bindFleet(pybind11::module_&) {}

}  // namespace mirl::python
