// Bindings of the typed kernels: numpy arrays in (read in place), numpy arrays out (the kernel's
// vector handed over). Each binding converts and delegates; the work is the kernel's. Kernels
// whose time grows with their input run with the GIL released.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "mirl/bucketing/bucketer.hpp"
#include "mirl/conditioning/kernels.hpp"
#include "mirl/forecasting/filter_kernels.hpp"
#include "mirl/forecasting/vector_model.hpp"
#include "mirl/forecasting/vector_statistics.hpp"
#include "mirl/time/date_seq.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace mirl::python {

namespace {

// Non-negative integers (lags, offsets) from a sequence or an integer array.
std::vector<std::uint64_t> unsignedList(py::handle object, std::string_view where,
                                        std::string_view name) {
  std::vector<std::uint64_t> values;
  if (py::isinstance<py::str>(object) || !py::isinstance<py::sequence>(object)) {
    if (!py::isinstance<py::array>(object)) refuse(where, name, "a sequence of integers");
  }
  for (py::handle item : object) {
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
    if (!index) {
      PyErr_Clear();
      refuse(where, name, "a sequence of integers");
    }
    const long long value = PyLong_AsLongLong(index.ptr());
    if (value == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      refuse(where, name, "a sequence of non-negative integers that fit 64 bits");
    }
    if (value < 0) refuse(where, name, "a sequence of non-negative integers");
    values.push_back(static_cast<std::uint64_t>(value));
  }
  return values;
}

void requireSameLength(const Doubles& a, const Doubles& b, std::string_view where,
                       std::string_view names) {
  if (a.size() != b.size()) {
    throw py::value_error(std::string(where) + ": " + std::string(names) +
                          " must have the same length, got " + std::to_string(a.size()) + " and " +
                          std::to_string(b.size()));
  }
}

void bindBucketing(py::module_& m) {
  m.def(
      "bucket",
      [](py::handle dates, py::handle levels, double period) {
        const Doubles d(dates, "mirl.bucket", "dates");
        const Doubles l(levels, "mirl.bucket", "levels");
        requireSameLength(d, l, "mirl.bucket", "dates and levels");
        std::vector<double> buckets;
        std::vector<double> bucketed;
        {
          py::gil_scoped_release release;
          buckets = mirl::kernel::bucketDatesForEvents(d.span(), period);
          bucketed = mirl::kernel::bucketLevels(d.span(), l.span(), buckets, period);
        }
        return py::make_tuple(toArray(std::move(buckets)), toArray(std::move(bucketed)));
      },
      "dates"_a, "levels"_a, "period"_a = 900.0,
      R"(One bucket per period over the events' own span: (bucket_dates, levels).

Buckets start at the earliest event and are laid up to (not including) the latest, each the
half-open interval [b, b + period). A bucket's level is that of the first event at or after b,
taken while the cursor stays before b + period; NaN for a bucket without events. Events are
expected in ascending date order (the cursor only moves forward). No events give two empty
arrays. Raises mirl.Failure "DATERANGENEGPERIOD" for a zero period.

>>> mirl.bucket(np.array([0., 3600.]), np.array([80., 70.]), period=900)
(array([   0.,  900., 1800., 2700.]), array([80., nan, nan, nan])))");
  m.def(
      "bucket_for_dates",
      [](py::handle dates, py::handle levels, py::handle bucketDates, double period) {
        const Doubles d(dates, "mirl.bucket_for_dates", "dates");
        const Doubles l(levels, "mirl.bucket_for_dates", "levels");
        const Doubles b(bucketDates, "mirl.bucket_for_dates", "bucket_dates");
        requireSameLength(d, l, "mirl.bucket_for_dates", "dates and levels");
        std::vector<double> bucketed;
        {
          py::gil_scoped_release release;
          bucketed = mirl::kernel::bucketLevels(d.span(), l.span(), b.span(), period);
        }
        return toArray(std::move(bucketed));
      },
      "dates"_a, "levels"_a, "bucket_dates"_a, "period"_a = 900.0,
      R"(The level each of the given buckets [b, b + period) takes: its first event, or NaN.

>>> mirl.bucket_for_dates([0., 2000.], [80., 77.], [0., 900., 1800.])
array([80., nan, 77.]))");
  m.def(
      "bucket_indices",
      [](py::handle dates, py::handle bucketDates, double period) {
        const Doubles d(dates, "mirl.bucket_indices", "dates");
        const Doubles b(bucketDates, "mirl.bucket_indices", "bucket_dates");
        std::vector<std::int64_t> indices;
        {
          py::gil_scoped_release release;
          indices = mirl::kernel::bucketEventIndices(d.span(), b.span(), period);
        }
        return toArray(std::move(indices));
      },
      "dates"_a, "bucket_dates"_a, "period"_a = 900.0,
      R"(For each bucket, the index of the event it takes, or -1 (int64).

>>> mirl.bucket_indices([0., 100., 950., 2000.], [0., 900., 1800.])
array([0, 2, 3]))");
  m.def(
      "bucket_dates",
      [](double from, double to, double period) {
        return toArray(mirl::kernel::bucketDatesFromTo(from, to, period));
      },
      "start"_a, "end"_a, "period"_a = 900.0,
      R"(The bucket dates covering [start, end): round((end - start) / period - 1) + 1 dates.

Raises mirl.Failure "DATERANGENEGPERIOD" for a zero period or an end half a period or more
before the start.)");
}

void bindConditioning(py::module_& m) {
  m.def(
      "forward_fill",
      [](py::handle values, bool inplace) -> py::object {
        if (inplace) {
          const MutableDoubles v(values, "mirl.forward_fill", "values");
          {
            py::gil_scoped_release release;
            mirl::kernel::forwardFill(v.span());
          }
          return py::reinterpret_borrow<py::object>(values);
        }
        const Doubles v(values, "mirl.forward_fill", "values");
        std::vector<double> filled;
        {
          py::gil_scoped_release release;
          filled = mirl::kernel::forwardFillCopy(v.span());
        }
        return toArray(std::move(filled));
      },
      "values"_a, py::kw_only(), "inplace"_a = false,
      R"(Each NaN entry takes the nearest present entry before it; entries before the first
present one stay NaN. Answers a new array, or with inplace=True fills the given (writable,
float64) array and answers it.

>>> mirl.forward_fill(np.array([np.nan, 3., np.nan, np.nan, 5., np.nan]))
array([nan,  3.,  3.,  3.,  5.,  5.]))");
  m.def(
      "zero_avoid",
      [](py::handle series, double decayRate, double minimumLevel, double maximumLevel,
         bool inplace) -> py::object {
        if (inplace) {
          const MutableDoubles v(series, "mirl.zero_avoid", "series");
          {
            py::gil_scoped_release release;
            mirl::kernel::zeroAvoid(v.span(), decayRate, minimumLevel, maximumLevel);
          }
          return py::reinterpret_borrow<py::object>(series);
        }
        const Doubles v(series, "mirl.zero_avoid", "series");
        std::vector<double> out;
        {
          py::gil_scoped_release release;
          out = mirl::kernel::zeroAvoidCopy(v.span(), decayRate, minimumLevel, maximumLevel);
        }
        return toArray(std::move(out));
      },
      "series"_a, "decay_rate"_a, "minimum_level"_a, "maximum_level"_a, py::kw_only(),
      "inplace"_a = false,
      R"(Keeps a level series off the floor: each stretch below minimum_level becomes a ramp
ending at minimum_level and climbing by decay_rate per entry towards the past, up to
maximum_level. NaN entries are never overwritten.

>>> mirl.zero_avoid([50., 12., 0., 0.], 10, 5, 100)
array([50., 25., 15.,  5.]))");
  m.def(
      "diff",
      [](py::handle values) {
        const Doubles v(values, "mirl.diff", "values");
        std::vector<double> out;
        {
          py::gil_scoped_release release;
          out = mirl::kernel::diff(v.span());
        }
        return toArray(std::move(out));
      },
      "values"_a,
      R"(First differences, later minus earlier (dates in seconds difference into seconds).

Raises mirl.Failure "DiffArrayTooShort" ("Cannot diff an array of length 0") for an empty array.

>>> mirl.diff([1., 4., 9., 16.])
array([3., 5., 7.]))");
}

void bindForecasting(py::module_& m) {
  m.def(
      "predict_all",
      [](py::handle series, py::handle filter) {
        const Doubles s(series, "mirl.predict_all", "series");
        const Doubles f(filter, "mirl.predict_all", "filter");
        std::vector<double> forecasts;
        {
          py::gil_scoped_release release;
          forecasts = mirl::kernel::predictAll(f.span(), s.span());
        }
        return toArray(std::move(forecasts));
      },
      "series"_a, "filter"_a,
      R"(One forecast per window of the series: entry j is the dense filter applied to
series[j : j + k] (filter[i] weighs the entry i places before the newest) and forecasts
series[j + k]. A series shorter than the filter gives an empty array.

>>> mirl.predict_all([10., 20., 30., 40.], [0.5, 0.25, 0.25])
array([22.5, 32.5]))");
  m.def(
      "predict",
      [](py::handle series, py::handle filter, std::int64_t offset) {
        const Doubles s(series, "mirl.predict", "series");
        const Doubles f(filter, "mirl.predict", "filter");
        return mirl::kernel::predictSingleForOffset(f.span(), s.span(), offset);
      },
      "series"_a, "filter"_a, "offset"_a = 0,
      R"(The forecast of the entry after the series (offset 0), or from a window ending
offset entries earlier (offset -j leaves out the last j entries).

Raises mirl.Failure "DATERANGENEGPERIOD" ("not enough data provided to apply model - check
window sizes and source data") when the window does not fit.

>>> mirl.predict([10., 20., 30., 40.], [0.5, 0.25, 0.25])
32.5)");
  m.def(
      "dense_filter",
      [](py::handle offsets, py::handle coefficients) {
        const auto o = unsignedList(offsets, "mirl.dense_filter", "offsets");
        const Doubles c(coefficients, "mirl.dense_filter", "coefficients");
        return toArray(mirl::kernel::denseFilterFromSparseFilter(o, c.span()));
      },
      "offsets"_a, "coefficients"_a,
      R"(The dense filter of a sparse one: coefficient i at position offsets[i], 0 elsewhere.

Raises mirl.Failure "InvalidArgument" for offsets that do not ascend strictly or a count that
differs from the coefficients'.

>>> mirl.dense_filter([0, 2], [0.75, 0.25])
array([0.75, 0.  , 0.25]))");
  m.def(
      "lagged_vectors",
      [](py::handle series, py::handle lags) {
        const Doubles s(series, "mirl.lagged_vectors", "series");
        const auto l = unsignedList(lags, "mirl.lagged_vectors", "lags");
        const auto slices = mirl::kernel::laggedSlices(s.size(), l);
        py::array_t<double> out({static_cast<py::ssize_t>(slices.starts.size()),
                                 static_cast<py::ssize_t>(slices.length)});
        auto view = out.mutable_unchecked<2>();
        for (std::size_t i = 0; i < slices.starts.size(); ++i) {
          for (std::size_t j = 0; j < slices.length; ++j) {
            view(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(j)) =
                s.span()[slices.starts[i] + j];
          }
        }
        return out;
      },
      "series"_a, "lags"_a,
      R"(A 2-D array, one row per lag: the series shifted back by the lag and cut to the common
length n - max(lags), so column t of every row refers to the same moment.

>>> mirl.lagged_vectors([0., 1., 2., 3., 4., 5.], [0, 1, 3])
array([[3., 4., 5.],
       [2., 3., 4.],
       [0., 1., 2.]]))");

  const auto unary = [&m](const char* name, double (*kernel)(std::span<const double>),
                          const char* doc) {
    m.def(
        name,
        [name, kernel](py::handle x) {
          const Doubles v(x, name, "x");
          py::gil_scoped_release release;
          return kernel(v.span());
        },
        "x"_a, doc);
  };
  const auto binary = [&m](const char* name,
                           double (*kernel)(std::span<const double>, std::span<const double>),
                           const char* first, const char* second, const char* doc) {
    m.def(
        name,
        [name, first, second, kernel](py::handle x, py::handle y) {
          const Doubles a(x, name, first);
          const Doubles b(y, name, second);
          py::gil_scoped_release release;
          return kernel(a.span(), b.span());
        },
        py::arg(first), py::arg(second), doc);
  };
  unary(
      "sum", [](std::span<const double> x) { return mirl::kernel::vectorSum(x); },
      "The sum of x in order; 0.0 for an empty array.");
  unary(
      "mean", [](std::span<const double> x) { return mirl::kernel::vectorMean(x); },
      "sum(x) / len(x); NaN for an empty array.");
  unary(
      "sum_square", [](std::span<const double> x) { return mirl::kernel::sumSquare(x); },
      "The sum of squared deviations from the mean (one pass); NaN for an empty array.");
  binary("sum_square_xy", &mirl::kernel::sumSquareOfXAndY, "x", "y",
         "The sum of cross products of deviations, Sxy - Sx * Sy / n.");
  binary("covariance", &mirl::kernel::covarianceOfXAndY, "x", "y",
         "The sample covariance of x and y; NaN for one entry.");
  binary("correlation", &mirl::kernel::correlationOfXAndY, "x", "y",
         "The correlation coefficient of x and y.");
  binary(
      "r_square",
      [](std::span<const double> response, std::span<const double> regression) {
        return mirl::kernel::rSquareOfResponseAndRegression(response, regression);
      },
      "response", "regression",
      "sum_square(regression) / sum_square(response): the share of variation reproduced.");
  m.def(
      "product",
      [](py::handle x, py::handle y) {
        const Doubles a(x, "mirl.product", "x");
        const Doubles b(y, "mirl.product", "y");
        std::vector<double> out;
        {
          py::gil_scoped_release release;
          out = mirl::kernel::productOfXAndY(a.span(), b.span());
        }
        return toArray(std::move(out));
      },
      "x"_a, "y"_a, "x[i] * y[i] for every i.");
}

}  // namespace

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
  bindBucketing(m);
  bindConditioning(m);
  bindForecasting(m);
}

}  // namespace mirl::python
