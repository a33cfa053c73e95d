// Bindings of the typed kernels: numpy arrays in (read in place), numpy arrays out (the kernel's
// vector handed over). The kernels over spans go through one binder (span_binder.hpp), which
// converts, checks, releases the GIL and delegates; the work is the kernel's. The few written
// out here differ in shape: in-place variants, integer lists, a 2-D result, scalars only.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "mirl/core/options.hpp"
#include "convert.hpp"
#include "mirl/bucketing/bucketer.hpp"
#include "mirl/conditioning/kernels.hpp"
#include "mirl/forecasting/filter_kernels.hpp"
#include "mirl/forecasting/vector_model.hpp"
#include "mirl/forecasting/vector_statistics.hpp"
#include "mirl/time/date_seq.hpp"
#include "span_binder.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace mirl::python {

namespace {

// Non-negative integers (lags, offsets) from a sequence or an integer array.
std::vector<std::uint64_t> unsignedList(py::handle object, std::string_view where,
                                        std::string_view name) {
  // The integers are copied into a C++ vector, so the kernels that take them need no Python object
  // afterwards. An empty sequence passes and gives an empty vector.
  std::vector<std::uint64_t> values;
  // A str is itself a Python sequence, so it is named apart; otherwise "12" would be walked
  // character by character. The inner test lets numpy arrays through whatever the sequence test
  // says of them.
  if (py::isinstance<py::str>(object) || !py::isinstance<py::sequence>(object)) {
    if (!py::isinstance<py::array>(object)) refuse(where, name, "a sequence of integers");
  }
  for (py::handle item : object) {
    // PyNumber_Index takes Python and numpy integers alike but refuses floats, so 2.0 is turned
    // away rather than truncated. It returns a new reference, which reinterpret_steal takes over
    // without raising the count again.
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
    if (!index) {
      // The failed conversion leaves a Python error set; it is cleared so that the failure raised
      // by refuse is the only one pending. The code below uses index without another test, so
      // refuse must not return.
      PyErr_Clear();
      refuse(where, name, "a sequence of integers");
    }
    const long long value = PyLong_AsLongLong(index.ptr());
    // PyLong_AsLongLong answers -1 both for the number -1 and for an error, and only
    // PyErr_Occurred tells them apart. The number -1 goes on to the sign test below, while 2^63
    // overflows the signed type and is refused here. The largest value accepted is therefore 2^63
    // - 1, although the vector holds unsigned numbers.
    if (value == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      refuse(where, name, "a sequence of non-negative integers that fit 64 bits");
    }
    // The sign has to be tested before the cast: -1 as an unsigned 64-bit number would become
    // 18446744073709551615, a huge lag or offset.
    if (value < 0) refuse(where, name, "a sequence of non-negative integers");
    values.push_back(static_cast<std::uint64_t>(value));
  }
  return values;
}

// The scalars of the date sequences: a NaN start, end or period would give empty or NaN dates.
void requireNumbers(std::string_view where, double start, double end, double period) {
  requireNumber(start, where, "start");
  requireNumber(end, where, "end");
  requireNumber(period, where, "period");
}

void bindBucketing(py::module_& m) {
  using Span = std::span<const double>;
  // The template arguments give the number of spans and then the types of the scalars after them;
  // both lambdas take their parameters in that order. The first lambda is the work and runs
  // without the GIL, so it may handle spans and vectors but no Python objects. The second checks
  // the arguments before it.
  bindSpanKernel<2, double>(
      m, "bucket", {"dates", "levels"},
      [](Span dates, Span levels, double period) {
        std::vector<double> buckets = mirl::kernel::bucketDatesForEvents(dates, period);
        // The levels are computed from the buckets just laid, so this call must come before the
        // return moves that vector away.
        std::vector<double> bucketed = mirl::kernel::bucketLevels(dates, levels, buckets, period);
        return std::pair(std::move(buckets), std::move(bucketed));
      },
      [](const SpanArguments<2>& a, double period) {
        // The numbers are positions in the list of names above: 0 is dates, 1 is levels. Each
        // event needs both, since the two arrays are read as pairs.
        a.requireSameLength(0, 1);
        requireBucketPeriod(period, a.where);
      },
      "period"_a = mirl::optionDefault(mirl::OptionId::kPeriod),
      R"(One bucket per period over the events' own span: (bucket_dates, levels).

Buckets start at the earliest event and are laid up to (not including) the latest, each the
half-open interval [b, b + period). A bucket's level is that of the first event at or after b,
taken while the cursor stays before b + period; NaN for a bucket without events. Events are
expected in ascending date order (the cursor only moves forward). No events give two empty
arrays. Raises mirl.Failure "DATERANGENEGPERIOD" for a zero period, "InvalidArgument" for a
negative, infinite or NaN one.

>>> mirl.bucket(np.array([0., 3600.]), np.array([80., 70.]), period=900)
(array([   0.,  900., 1800., 2700.]), array([80., nan, nan, nan])))");
  bindSpanKernel<3, double>(
      m, "bucket_for_dates", {"dates", "levels", "bucket_dates"},
      [](Span dates, Span levels, Span bucketDates, double period) {
        return mirl::kernel::bucketLevels(dates, levels, bucketDates, period);
      },
      [](const SpanArguments<3>& a, double period) {
        // Only dates and levels must match. The bucket dates, argument 2, have a length of their
        // own: the example below has two events and three buckets.
        a.requireSameLength(0, 1);
        requireBucketPeriod(period, a.where);
      },
      "period"_a = mirl::optionDefault(mirl::OptionId::kPeriod),
      R"(The level each of the given buckets [b, b + period) takes: its first event, or NaN.

Raises mirl.Failure "DATERANGENEGPERIOD" for a zero period, "InvalidArgument" for a negative,
infinite or NaN one or for dates and levels of different lengths.

>>> mirl.bucket_for_dates([0., 2000.], [80., 77.], [0., 900., 1800.])
array([80., nan, 77.]))");
  // No levels are involved, so the period is all there is to check. In the example below bucket 0
  // takes event 0 and passes over the event at 100, bucket 900 takes the one at 950 (index 2), and
  // bucket 1800 the one at 2000 (index 3); index 1 never appears.
  bindSpanKernel<2, double>(
      m, "bucket_indices", {"dates", "bucket_dates"},
      [](Span dates, Span bucketDates, double period) {
        return mirl::kernel::bucketEventIndices(dates, bucketDates, period);
      },
      [](const SpanArguments<2>& a, double period) { requireBucketPeriod(period, a.where); },
      "period"_a = mirl::optionDefault(mirl::OptionId::kPeriod),
      R"(For each bucket, the index of the event it takes, or -1 (int64).

Raises mirl.Failure "DATERANGENEGPERIOD" for a zero period, "InvalidArgument" for a negative,
infinite or NaN one.

>>> mirl.bucket_indices([0., 100., 950., 2000.], [0., 900., 1800.])
array([0, 2, 3]))");
  // With three scalars and no arrays there is nothing for the span binder to convert, so this one
  // is defined directly. The default period is turned into a Python value once, when the module is
  // bound, and not at each call.
  m.def(
      "bucket_dates",
      [](double from, double to, double period) {
        requireNumbers("mirl.bucket_dates", from, to, period);
        // By the count given below, start 0, end 2700 and period 900 make round(3 - 1) + 1 = 3
        // dates: 0, 900 and 1800. The end itself is left out.
        return toArray(mirl::kernel::bucketDatesFromTo(from, to, period));
      },
      "start"_a, "end"_a, "period"_a = mirl::optionDefault(mirl::OptionId::kPeriod),
      R"(The bucket dates covering [start, end): round((end - start) / period - 1) + 1 dates.

Raises mirl.Failure "DATERANGENEGPERIOD" for a zero period or an end half a period or more
before the start, "InvalidArgument" for a NaN argument.)");
}

void bindConditioning(py::module_& m) {
  // Written out because the answer depends on inplace: either the caller's own array, changed, or
  // a new one. The span binder's kernels return only new results.
  m.def(
      "forward_fill",
      [](py::handle values, bool inplace) -> py::object {
        if (inplace) {
          // The kernel writes through this view into the caller's memory. A converted copy would
          // take the writes and lose them, which is why the array must already be float64 and
          // writable.
          const MutableDoubles v(values, "mirl.forward_fill", "values");
          {
            // The GIL is released for the kernel alone. The view is made before the block because
            // that reads a Python object, and the block ends before the return because that
            // changes a reference count; both need the GIL.
            py::gil_scoped_release release;
            mirl::kernel::forwardFill(v.span());
          }
          // The caller still owns its reference to the array, so the result borrows and adds one
          // of its own. Stealing here would leave the count one too low.
          return py::reinterpret_borrow<py::object>(values);
        }
        const Doubles v(values, "mirl.forward_fill", "values");
        // Declared outside the block so that it outlives it: the kernel fills it without the GIL,
        // and toArray makes a Python object of it once the GIL is held again.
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
  // In the example below the ramp runs back from the last entry as 5, 15, 25. It thus also lifts
  // the 12, which is itself above the minimum of 5. The next step would be 35, and the 50 already
  // there stays.
  m.def(
      "zero_avoid",
      [](py::handle series, double decayRate, double minimumLevel, double maximumLevel,
         bool inplace) -> py::object {
        if (inplace) {
          // The same two paths as in forward_fill: a writable view whose array is handed back, or
          // a read-only view and a new vector.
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
  // With kNoCheck the binding tests nothing beforehand, so the failure for an empty array is left
  // to the kernel. The result is one entry shorter than the input.
  bindSpanKernel<1>(
      m, "diff", {"values"},
      [](std::span<const double> values) { return mirl::kernel::diff(values); }, kNoCheck,
      R"(First differences, later minus earlier (dates in seconds difference into seconds).

Raises mirl.Failure "DiffArrayTooShort" ("Cannot diff an array of length 0") for an empty array.

>>> mirl.diff([1., 4., 9., 16.])
array([3., 5., 7.]))");
}

void bindForecasting(py::module_& m) {
  using Span = std::span<const double>;
  // Python passes the series first, the kernel takes the filter first. Both are spans of the same
  // type, so the compiler would not notice a swap. In the example the first window gives 0.5 * 30
  // + 0.25 * 20 + 0.25 * 10 = 22.5. The second ends at the last entry, so its 32.5 forecasts the
  // one after the series.
  bindSpanKernel<2>(
      m, "predict_all", {"series", "filter"},
      [](Span series, Span filter) { return mirl::kernel::predictAll(filter, series); },
      [](const SpanArguments<2>& a) { a.requireNotEmpty(1); },
      R"(One forecast per window of the series: entry j is the dense filter applied to
series[j : j + k] (filter[i] weighs the entry i places before the newest) and forecasts
series[j + k]. A series shorter than the filter gives an empty array. Raises mirl.Failure
"InvalidArgument" for an empty filter.

>>> mirl.predict_all([10., 20., 30., 40.], [0.5, 0.25, 0.25])
array([22.5, 32.5]))");
  // The offset is signed because going back is negative. With the example's numbers, offset -1
  // drops the 40 and gives 22.5, while -2 leaves two entries for a filter of three and fails. The
  // check sees the offset but ignores it: whether the window fits is left to the kernel.
  bindSpanKernel<2, std::int64_t>(
      m, "predict", {"series", "filter"},
      [](Span series, Span filter, std::int64_t offset) {
        return mirl::kernel::predictSingleForOffset(filter, series, offset);
      },
      [](const SpanArguments<2>& a, std::int64_t) { a.requireNotEmpty(1); }, "offset"_a = 0,
      R"(The forecast of the entry after the series (offset 0), or from a window ending
offset entries earlier (offset -j leaves out the last j entries).

Raises mirl.Failure "DATERANGENEGPERIOD" ("not enough data provided to apply model - check
window sizes and source data") when the window does not fit, "InvalidArgument" for an empty
filter.

>>> mirl.predict([10., 20., 30., 40.], [0.5, 0.25, 0.25])
32.5)");
  m.def(
      "dense_filter",
      [](py::handle offsets, py::handle coefficients) {
        // unsignedList only ensures that the offsets are non-negative integers. Their order, and
        // their number against the coefficients, are for the kernel to refuse.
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
        // The kernel works out only where each row starts and how long all rows are; the copying
        // is done below. For six entries and lags 0, 1, 3 the length is 6 - 3 = 3 and the starts
        // are 3, 2 and 0, the largest lag less each row's own.
        const auto slices = mirl::kernel::laggedSlices(s.size(), l);
        // The new array's memory is not initialised, so the loops below have to write every cell.
        py::array_t<double> out({static_cast<py::ssize_t>(slices.starts.size()),
                                 static_cast<py::ssize_t>(slices.length)});
        // The number of dimensions is checked once here, and the writes through the view are then
        // not bounds-checked. The loops must keep to the same two sizes the array was made with.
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

  // The one-array statistics need no check for emptiness, since an empty array has a defined
  // answer: 0.0 for the sum, NaN for the others.
  const auto sum = [](Span x) { return mirl::kernel::vectorSum(x); };
  bindSpanKernel<1>(m, "sum", {"x"}, sum, kNoCheck,
                    "The sum of x in order; 0.0 for an empty array.");
  const auto mean = [](Span x) { return mirl::kernel::vectorMean(x); };
  bindSpanKernel<1>(m, "mean", {"x"}, mean, kNoCheck, "sum(x) / len(x); NaN for an empty array.");
  const auto sumSquare = [](Span x) { return mirl::kernel::sumSquare(x); };
  bindSpanKernel<1>(
      m, "sum_square", {"x"}, sumSquare, kNoCheck,
      "The sum of squared deviations from the mean (one pass); NaN for an empty array.");
  // For x = 1, 2, 3 and y = 2, 4, 6 this is 28 - 6 * 12 / 3 = 4, the same as summing the products
  // of the deviations: 2 + 0 + 2.
  const auto sumSquareXY = [](Span x, Span y) { return mirl::kernel::sumSquareOfXAndY(x, y); };
  bindSpanKernel<2>(m, "sum_square_xy", {"x", "y"}, sumSquareXY, kNoCheck,
                    "The sum of cross products of deviations, Sxy - Sx * Sy / n.");
  // A sample covariance divides by n - 1, which is 0 for a single entry; hence the NaN.
  const auto covariance = [](Span x, Span y) { return mirl::kernel::covarianceOfXAndY(x, y); };
  bindSpanKernel<2>(m, "covariance", {"x", "y"}, covariance, kNoCheck,
                    "The sample covariance of x and y; NaN for one entry.");
  const auto correlation = [](Span x, Span y) { return mirl::kernel::correlationOfXAndY(x, y); };
  bindSpanKernel<2>(m, "correlation", {"x", "y"}, correlation, kNoCheck,
                    "The correlation coefficient of x and y.");
  // The two below pair entries one by one: arrays of different lengths are a caller's mistake.
  const auto sameLength = [](const SpanArguments<2>& a) { a.requireSameLength(0, 1); };
  // The order matters: the response is the denominator. Sums of squares of 10 for the response and
  // 8 for the regression give 0.8; swapped, they would give 1.25.
  bindSpanKernel<2>(
      m, "r_square", {"response", "regression"},
      [](Span response, Span regression) {
        return mirl::kernel::rSquareOfResponseAndRegression(response, regression);
      },
      sameLength,
      "sum_square(regression) / sum_square(response): the share of variation reproduced.\n\n"
      "Raises mirl.Failure \"InvalidArgument\" for arrays of different lengths.");
  bindSpanKernel<2>(
      m, "product", {"x", "y"}, [](Span x, Span y) { return mirl::kernel::productOfXAndY(x, y); },
      sameLength,
      "x[i] * y[i] for every i.\n\nRaises mirl.Failure \"InvalidArgument\" for arrays of "
      "different lengths.");
}

}  // namespace

// The one function here visible outside the file. It defines the date sequences itself and then
// has the three groups above add theirs to the same module.
void bindTime(py::module_& m) {
  m.def(
      "date_sequence",
      [](double start, double end, double period) {
        // This has to come before the comparison of end and start, which is false whenever either
        // is NaN and so would let it through.
        requireNumbers("mirl.date_sequence", start, end, period);
        // The kernel counts from start towards end in either direction; this binding promises
        // the dates of a range, so an end before the start is the caller's mistake.
        if (end < start) throw mirl::DateRangeFailure(mirl::DateRangeFailure::kNegativeRange);
        // The number of periods is rounded, so the last date can lie past the end: 2250 / 900 =
        // 2.5 becomes 3 periods and four dates, up to 2700. An end of 2000 gives 2 periods and
        // stops at 1800. An end equal to the start passes the test above and gives the start
        // alone.
        return toArray(mirl::kernel::dateSequenceEnding(start, end, period));
      },
      "start"_a, "end"_a, "period"_a = mirl::optionDefault(mirl::OptionId::kPeriod),
      R"(Dates start + i * period for the nearest whole number of periods from start to end.

The end is included when the span is a whole number of periods. Dates are float64 seconds since
2001-01-01 00:00:00 UTC. Raises mirl.Failure "DATERANGENEGPERIOD" for a zero period or an end
before the start, "InvalidArgument" for a NaN argument.

>>> mirl.date_sequence(0, 2250, 900)
array([   0.,  900., 1800., 2700.]))");
  // The count is unsigned, so pybind11 rejects a negative one with a TypeError before this body
  // runs. Only the two floating-point arguments are left to test.
  m.def(
      "date_sequence_count",
      [](double start, std::uint64_t count, double period) {
        requireNumber(start, "mirl.date_sequence_count", "start");
        requireNumber(period, "mirl.date_sequence_count", "period");
        return toArray(mirl::kernel::dateSequenceCount(start, count, period));
      },
      "start"_a, "count"_a, "period"_a = mirl::optionDefault(mirl::OptionId::kPeriod),
      R"(`count` dates start + i * period (float64 seconds since 2001-01-01 UTC).

Raises mirl.Failure "DATERANGENEGPERIOD" for a zero period, "InvalidArgument" for a NaN start
or period.)");
  m.def(
      "date_sequence_before",
      [](double start, double end, double period) {
        requireNumbers("mirl.date_sequence_before", start, end, period);
        // Adding the period step by step gathers rounding error, unlike start + i * period. From 0
        // to 1 by 0.1, the tenth addition gives 0.9999999999999999, which is still before the end
        // and so counts as a date. A start after the end is left to the kernel to refuse.
        return toArray(mirl::kernel::dateSequenceEndingBefore(start, end, period));
      },
      "start"_a, "end"_a, "period"_a = mirl::optionDefault(mirl::OptionId::kPeriod),
      R"(Dates start, start + period, ... strictly before end, each the previous plus the period.

Raises mirl.Failure "DATERANGENEGPERIOD" for a start after the end, a zero period, or a negative
period that never reaches the end; "InvalidArgument" for a NaN argument.)");
  // The three group functions are local to this file, so their kernels reach Python only through
  // these calls; a further group would need its call here too.
  bindBucketing(m);
  bindConditioning(m);
  bindForecasting(m);
}

}  // namespace mirl::python
