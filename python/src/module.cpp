// The extension module `mirl._mirl`: the typed kernels with numpy arrays in and out. The
// pure-Python package `mirl` re-exports it; users never import it by this name.

#include <pybind11/pybind11.h>

#include <exception>

#include "bindings.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/version.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_mirl, module) {
  module.doc() = "The mirl kernels over numpy arrays (use the package `mirl`).";
  module.attr("__version__") = MIRL_VERSION_STRING;

  // Held for the life of the process: the translator may run while the interpreter shuts down.
  static PyObject* failure =
      py::object(py::module_::import("mirl._failure").attr("Failure")).release().ptr();
  // pybind11 takes a translator of exactly this signature: the pointer comes by value.
  py::register_exception_translator(
      [](std::exception_ptr raised) {  // NOLINT(performance-unnecessary-value-param)
        try {
          if (raised) std::rethrow_exception(raised);
        } catch (const mirl::Failure& f) {
          // A reason may quote bytes of the input that are no UTF-8: shown as \xHH.
          const std::string& reason = f.reason();
          PyObject* text = PyUnicode_DecodeUTF8(
              reason.data(), static_cast<Py_ssize_t>(reason.size()), "backslashreplace");
          if (text == nullptr) return;
          py::object instance = py::reinterpret_borrow<py::object>(failure)(
              f.name(), py::reinterpret_steal<py::str>(text));
          PyErr_SetObject(failure, instance.ptr());
        }
      });

  mirl::python::bindTime(module);
  mirl::python::bindScoring(module);
  mirl::python::bindFleet(module);
  mirl::python::bindIo(module);
  mirl::python::bindSeries(module);
}
