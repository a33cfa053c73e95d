#pragma once

// Conversions between numpy arrays and the kernels' spans and vectors, shared by every binding.
//
// Inputs are read in place: a 1-D float64 array with unit stride becomes a span over its own
// buffer, with no copy. A Python sequence of numbers and a 1-D integer array (any width, as a
// list of ints is taken) are converted once into a new float64 array; an array of any other
// dtype or shape is refused with a TypeError naming the argument, because silently converting
// a float32, bool or datetime64 column would hide a caller's mistake.
// Outputs hand a kernel's std::vector to numpy without copying: the vector moves into a capsule
// that the array keeps alive.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace mirl::python {

namespace py = pybind11;

/// A read-only float64 view of a Python argument, keeping its array alive.
class Doubles {
 public:
  /// Views `object` (an ndarray or a sequence of numbers) for the binding `where`'s argument
  /// `name`; raises TypeError for a wrong dtype, a non-1-D array or a non-numeric sequence.
  Doubles(py::handle object, std::string_view where, std::string_view name);

  std::span<const double> span() const noexcept { return span_; }
  std::size_t size() const noexcept { return span_.size(); }
  const py::array& array() const noexcept { return array_; }

 private:
  py::array array_;
  std::span<const double> span_;
};

/// A writable float64 view, for the kernels that work in place; refuses read-only arrays and
/// anything that is not already a contiguous 1-D float64 ndarray.
class MutableDoubles {
 public:
  MutableDoubles(py::handle object, std::string_view where, std::string_view name);

  std::span<double> span() const noexcept { return span_; }

 private:
  py::array array_;
  std::span<double> span_;
};

/// A new numpy array owning the vector's buffer.
template <class T>
py::array_t<T> toArray(std::vector<T>&& values) {
  auto* owner = new std::vector<T>(std::move(values));
  py::capsule free(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(owner->size())}, {sizeof(T)}, owner->data(),
                        free);
}

/// Raises TypeError "`where`: `name` must be …" in one place, so every message reads alike.
[[noreturn]] void refuse(std::string_view where, std::string_view name, std::string_view what);

// The checks of values the kernels would take without a word and answer garbage for. Each
// raises mirl.Failure "InvalidArgument" (a ValueError) "`where`: …", naming the argument.

/// Two arguments that pair entry by entry: `sizeA` and `sizeB` must agree.
void requireSameLength(std::size_t sizeA, std::size_t sizeB, std::string_view where,
                       std::string_view nameA, std::string_view nameB);
/// An argument that must hold at least one entry (a filter of no coefficients forecasts 0).
void requireNotEmpty(std::size_t size, std::string_view where, std::string_view name);
/// A scalar that must not be NaN.
void requireNumber(double value, std::string_view where, std::string_view name);
/// A bucket period: a zero one raises the library's own mirl.Failure "DATERANGENEGPERIOD"
/// ("supplied period is zero (divide by zero)"); a negative, infinite or NaN one, for which
/// the bucketing kernels answer empty or all-missing buckets, raises "InvalidArgument".
void requireBucketPeriod(double period, std::string_view where);
/// Event dates in seconds since 2001-01-01 00:00:00 UTC: each within the years 0000 to 9999
/// (the span the tool reads and writes; beyond it a bucket's end no longer differs from its
/// start), so NaN and infinities are refused too.
void requireEventDates(std::span<const double> dates, std::string_view where,
                       std::string_view name);
/// Event levels: finite, or NaN for a missing level; an infinite level is refused.
void requireEventLevels(std::span<const double> levels, std::string_view where,
                        std::string_view name);

}  // namespace mirl::python
