#include "convert.hpp"

#include <string>

namespace mirl::python {

void refuse(std::string_view where, std::string_view name, std::string_view what) {
  std::string message;
  message.append(where).append(": ").append(name).append(" must be ").append(what);
  throw py::type_error(message);
}

namespace {

std::string describe(const py::array& array) {
  const std::string dtype = py::str(array.dtype());
  if (array.ndim() != 1) return "a " + std::to_string(array.ndim()) + "-D " + dtype + " array";
  if (array.dtype().is(py::dtype::of<double>())) return "a strided float64 array";
  return dtype;
}

// A 1-D float64 array whose elements are adjacent, so a span can cover it.
bool isFlatDoubles(const py::array& array) {
  return array.ndim() == 1 && array.dtype().is(py::dtype::of<double>()) &&
         (array.shape(0) <= 1 || array.strides(0) == static_cast<py::ssize_t>(sizeof(double)));
}

}  // namespace

Doubles::Doubles(py::handle object, std::string_view where, std::string_view name) {
  if (py::isinstance<py::array>(object)) {
    array_ = py::reinterpret_borrow<py::array>(object);
    if (!isFlatDoubles(array_)) {
      refuse(where, name, "a 1-D float64 array with unit stride, got " + describe(array_));
    }
  } else if (py::isinstance<py::sequence>(object) && !py::isinstance<py::str>(object) &&
             !py::isinstance<py::bytes>(object)) {
    try {
      array_ = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(object);
    } catch (const py::error_already_set&) {
      array_ = py::array();
    }
    if (!array_ || !isFlatDoubles(array_)) {
      PyErr_Clear();
      refuse(where, name, "a 1-D sequence of numbers");
    }
  } else {
    refuse(where, name,
           std::string("a float64 array, got ") + std::string(py::str(py::type::of(object))));
  }
  span_ = {static_cast<const double*>(array_.data()), static_cast<std::size_t>(array_.shape(0))};
}

MutableDoubles::MutableDoubles(py::handle object, std::string_view where, std::string_view name) {
  if (!py::isinstance<py::array>(object)) {
    refuse(where, name, "a writable float64 ndarray");
  }
  array_ = py::reinterpret_borrow<py::array>(object);
  if (!isFlatDoubles(array_)) {
    refuse(where, name, "a 1-D float64 array with unit stride, got " + describe(array_));
  }
  if (!array_.writeable()) {
    refuse(where, name, "writable, got a read-only array");
  }
  span_ = {static_cast<double*>(array_.mutable_data()), static_cast<std::size_t>(array_.shape(0))};
}

}  // namespace mirl::python
