// The extension module `mirl._mirl`: the typed kernels with numpy arrays in and out. The
// pure-Python package `mirl` re-exports it; users never import it by this name.

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

#include "bindings.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/options.hpp"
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

  // The library's option table, for the keyword defaults of the package and its tests.
  py::list options;
  for (const mirl::OptionSpec& spec : mirl::kOptionTable) {
    py::object value = py::none();
    switch (spec.kind) {
      case mirl::OptionKind::kFlag: value = py::bool_(spec.number != 0.0); break;
      case mirl::OptionKind::kCount:
        value = py::int_(static_cast<long long>(spec.number));
        break;
      case mirl::OptionKind::kNumber:
      case mirl::OptionKind::kDate: value = py::float_(spec.number); break;
      case mirl::OptionKind::kNumbers: {
        py::list numbers;
        for (const double number : spec.numbers) numbers.append(number);
        value = numbers;
        break;
      }
      case mirl::OptionKind::kText:
      case mirl::OptionKind::kWord:
        // Python spells "none" and "the header shows it" as None.
        if (!spec.text.empty() && spec.text != "auto") value = py::str(std::string(spec.text));
        break;
    }
    py::dict row;
    row["field"] = std::string(spec.field);
    row["flag"] = std::string(spec.flag);
    row["keyword"] = std::string(spec.keyword);
    row["default"] = value;
    row["check"] = std::string(spec.check);
    row["help"] = std::string(spec.help);
    options.append(row);
  }
  module.attr("OPTIONS") = options;

  mirl::python::bindTime(module);
  mirl::python::bindScoring(module);
  mirl::python::bindFleet(module);
  mirl::python::bindIo(module);
  mirl::python::bindSeries(module);
}
