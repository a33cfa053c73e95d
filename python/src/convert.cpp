/*
 * Turns Python arguments into spans of doubles and stops bad values before a kernel sees them.
 * Wrong types and shapes go through refuse and become a TypeError; bad values go through invalid
 * and become mirl::InvalidArgument, apart from a zero period, which has a failure of its own.
 * Doubles and MutableDoubles settle array_ first and take span_ from it last, so the buffer lives
 * as long as the view. The value checks work on plain sizes, numbers and spans, so a caller may
 * run them with the GIL released.
 */
#include "convert.hpp"

#include <cmath>
#include <string>

#include "mirl/core/failure.hpp"
#include "mirl/reporting/text.hpp"
#include "mirl/time/date_seq.hpp"

namespace mirl::python {

void refuse(std::string_view where, std::string_view name, std::string_view what) {
  std::string message;
  message.append(where).append(": ").append(name).append(" must be ").append(what);
  throw py::type_error(message);
}

namespace {

// The first and last instants of the years 0000 to 9999, in seconds since 2001-01-01 UTC.
constexpr double kEarliestDate = -62167219200.0 - 978307200.0;
// 978307200 is the Unix time of 2001-01-01, so the last whole second of 9999 becomes 253402300799
// - 978307200 = 252423993599.
constexpr double kLatestDate = 253402300799.0 - 978307200.0;

[[noreturn]] void invalid(std::string_view where, const std::string& what) {
  std::string reason(where);
  reason.append(": ").append(what);
  throw mirl::InvalidArgument(std::move(reason));
}

std::string numberText(double value) {
  std::string text;
  mirl::kernel::appendDouble(text, value);
  return text;
}

}  // namespace

void requireSameLength(std::size_t sizeA, std::size_t sizeB, std::string_view where,
                       std::string_view nameA, std::string_view nameB) {
  if (sizeA == sizeB) return;
  invalid(where, std::string(nameA) + " and " + std::string(nameB) +
                     " must have the same length, got " + std::to_string(sizeA) + " and " +
                     std::to_string(sizeB));
}

void requireNotEmpty(std::size_t size, std::string_view where, std::string_view name) {
  if (size == 0) invalid(where, std::string(name) + " must hold at least one entry");
}

void requireNumber(double value, std::string_view where, std::string_view name) {
  if (std::isnan(value)) invalid(where, std::string(name) + " must be a number, got nan");
}

void requireBucketPeriod(double period, std::string_view where) {
  // Zero has to be tested first, because the condition below would catch it too and report it as
  // InvalidArgument.
  if (period == 0.0) throw mirl::DateRangeFailure(mirl::DateRangeFailure::kZeroPeriod);
  // NaN fails every comparison, so the negated test catches it along with the negatives; isfinite
  // is there for positive infinity.
  if (!(period > 0.0) || !std::isfinite(period)) {
    invalid(where, "period must be a positive number of seconds, got " + numberText(period));
  }
}

void requireEventDates(std::span<const double> dates, std::string_view where,
                       std::string_view name) {
  for (std::size_t i = 0; i < dates.size(); ++i) {
    // Negating the whole range check makes NaN fail it; the plain form, date < first || date >
    // last, would let NaN through.
    if (!(dates[i] >= kEarliestDate && dates[i] <= kLatestDate)) {
      invalid(where, std::string(name) + "[" + std::to_string(i) + "] is " + numberText(dates[i]) +
                         " seconds since 2001-01-01 00:00:00 UTC, outside the years 0000 to "
                         "9999");
    }
  }
}

void requireEventLevels(std::span<const double> levels, std::string_view where,
                        std::string_view name) {
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (std::isinf(levels[i])) {
      invalid(where, std::string(name) + "[" + std::to_string(i) + "] is " + numberText(levels[i]) +
                         ", not a level (NaN marks a missing one)");
    }
  }
}

namespace {

// Float64 in this machine's byte order. Not the dtype object's identity: an array unpickled (as
// Dask and multiprocessing hand them over) carries a float64 dtype object of its own.
bool isDoubles(const py::dtype& dtype) {
  return py::detail::npy_api::get().PyArray_EquivTypes_(dtype.ptr(),
                                                        py::dtype::of<double>().ptr());
}

std::string describe(const py::array& array) {
  std::string dtype = py::str(array.dtype());
  if (array.ndim() != 1) return "a " + std::to_string(array.ndim()) + "-D " + dtype + " array";
  // One dimension and the right dtype leave only the stride to blame: x[::2] steps 16 bytes, not
  // 8.
  if (isDoubles(array.dtype())) return "a strided float64 array";
  return dtype;
}

// A 1-D float64 array whose elements are adjacent, so a span can cover it.
bool isFlatDoubles(const py::array& array) {
  // ndim comes first because shape(0) throws on a 0-D array. With at most one element the stride
  // is never used to step, so it is not compared.
  return array.ndim() == 1 && isDoubles(array.dtype()) &&
         (array.shape(0) <= 1 || array.strides(0) == static_cast<py::ssize_t>(sizeof(double)));
}

}  // namespace

Doubles::Doubles(py::handle object, std::string_view where, std::string_view name) {
  if (py::isinstance<py::array>(object)) {
    array_ = py::reinterpret_borrow<py::array>(object);
    // Integers of any width are numbers as a list of ints is: converted once, as it is.
    const char kind = array_.dtype().kind();
    // Kinds other than signed and unsigned integers, such as bool and float32, stay as they are
    // and are refused below.
    if (array_.ndim() == 1 && (kind == 'i' || kind == 'u'))
      array_ = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array_);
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
    // ensure answers a null array on failure, so that is tested before isFlatDoubles looks inside;
    // a nested list converts but is 2-D, and is refused here.
    if (!array_ || !isFlatDoubles(array_)) {
      PyErr_Clear();
      refuse(where, name, "a 1-D sequence of numbers");
    }
  } else {
    // str and bytes also end here, although Python counts them as sequences.
    refuse(where, name,
           std::string("a float64 array, got ") + std::string(py::str(py::type::of(object))));
  }
  span_ = {static_cast<const double*>(array_.data()), static_cast<std::size_t>(array_.shape(0))};
}

MutableDoubles::MutableDoubles(py::handle object, std::string_view where, std::string_view name) {
  // A list is not converted here: the kernel would write into the temporary copy and the caller
  // would see no result.
  if (!py::isinstance<py::array>(object)) {
    refuse(where, name, "a writable float64 ndarray");
  }
  array_ = py::reinterpret_borrow<py::array>(object);
  if (!isFlatDoubles(array_)) {
    refuse(where, name, "a 1-D float64 array with unit stride, got " + describe(array_));
  }
  // Tested before mutable_data, which throws an error of its own for a read-only array without
  // naming the argument.
  if (!array_.writeable()) {
    refuse(where, name, "writable, got a read-only array");
  }
  span_ = {static_cast<double*>(array_.mutable_data()), static_cast<std::size_t>(array_.shape(0))};
}

}  // namespace mirl::python
