// Bindings of the BON curves and the decay gradient. Each Python class holds the library's own
// object; the lookups take a number (answering a number) or an array (answering an array, with
// the GIL released over the loop). Levels and rates are 32-bit floats in the library, so array
// lookups answer float32 arrays holding exactly the library's values.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/scoring/bon_curves.hpp"
#include "mirl/scoring/gradient.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace mirl::python {

namespace {

// An array is ruled out first, so even a zero-dimensional one takes the array path. Python's bool
// passes because it is a kind of int, and numpy's float64 scalar because it is a kind of float;
// other numpy scalars, such as float32 or int64, do not.
bool isScalar(py::handle x) {
  return !py::isinstance<py::array>(x) && (PyFloat_Check(x.ptr()) || PyLong_Check(x.ptr()));
}

// f over a number or over each element of an array of numbers.
template <class Out, class F>
py::object mapOne(py::handle x, const char* where, const char* name, F f) {
  // A number is answered with whatever type f returns, so Out shapes only the array answer.
  if (isScalar(x)) return py::cast(f(py::cast<double>(x)));
  const Doubles in(x, where, name);
  std::vector<Out> out(in.size());
  {
    // The input is converted and the output allocated while the GIL is still held; inside this
    // block f must touch no Python object. The callers pass lambdas that reach only a C++ curve or
    // gradient, which the running call keeps alive.
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = f(in.span()[i]);
  }
  // The block above has ended, so the GIL is held again when the numpy array is made.
  return toArray(std::move(out));
}

// f over a pair of numbers or over the pairs of two arrays of one length.
template <class Out, class F>
py::object mapTwo(py::handle x, py::handle y, const char* where, const char* first,
                  const char* second, F f) {
  // Both arguments must be numbers for this short way. A number beside an array goes through
  // Doubles just as the array does, and the length check then covers the pair.
  if (isScalar(x) && isScalar(y)) return py::cast(f(py::cast<double>(x), py::cast<double>(y)));
  const Doubles a(x, where, first);
  const Doubles b(y, where, second);
  // This has to come before the loop, which runs to the length of the first array and reads the
  // second at the same index with no bounds check.
  requireSameLength(a.size(), b.size(), where, first, second);
  std::vector<Out> out(a.size());
  {
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = f(a.span()[i], b.span()[i]);
  }
  return toArray(std::move(out));
}

// The curve factories take the library's own Array of Number elements rather than a span of
// doubles, so the samples are wrapped one at a time, in their given order.
mirl::Array toNumbers(const Doubles& samples) {
  mirl::Array array;
  array.reserve(samples.size());
  for (const double sample : samples.span()) array.emplace_back(mirl::Number(sample));
  return array;
}

// An empty optional stands for None and makes the constructors read the default resource. An array
// without elements still gives a filled optional, so it reaches the factory that takes samples and
// is not mistaken for None.
std::optional<mirl::Array> samplesArgument(py::handle samples, const char* where) {
  if (samples.is_none()) return std::nullopt;
  return toNumbers(Doubles(samples, where, "samples"));
}

// The samples are copied into a new vector, so writing to the array in Python leaves the curve
// unchanged.
py::array_t<double> samplesOf(const mirl::CurveMapPointer& map) {
  const auto samples = map->samples();
  return toArray(std::vector<double>(samples.begin(), samples.end()));
}

// Scores are whole numbers (1..101, or the invalid score): a Python int or an integer array,
// refused when negative rather than wrapped.
py::object adjustScores(const MIRLBONPostAdjust& curve, py::handle scores, py::handle levels) {
  const char* where = "mirl.PostAdjust.adjust";
  // Both arguments must be plain numbers here. An int score with an array of levels falls through
  // and is refused below, because the array path needs scores to be an array too.
  if (PyLong_Check(scores.ptr()) && isScalar(levels)) {
    const auto score = py::cast<long long>(scores);
    // Refused before the cast to unsigned, where -1 would turn into 18446744073709551615.
    if (score < 0) refuse(where, "scores", "non-negative");
    return py::cast(curve.adjustBONForLevel(static_cast<std::uint64_t>(score),
                                            static_cast<float>(py::cast<double>(levels))));
  }
  if (!py::isinstance<py::array>(scores)) refuse(where, "scores", "an int or an integer array");
  const auto array = py::reinterpret_borrow<py::array>(scores);
  // The kind is tested before the conversion below, since forcecast would quietly cut a float
  // score such as 2.7 down to 2. Boolean arrays have a kind of their own and are refused as well.
  if (array.dtype().kind() != 'i' && array.dtype().kind() != 'u') {
    refuse(where, "scores", "an integer array");
  }
  // Widening to contiguous int64 lets one loop serve every integer width, signed or unsigned, and
  // strided input. An unsigned score of 2^63 or more comes out negative here and so meets the sign
  // check below.
  const auto wide =
      py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(array);
  const Doubles l(levels, where, "levels");
  // The dimension is tested first, so shape(0) is read only from an array that has exactly one.
  if (wide.ndim() != 1 || static_cast<std::size_t>(wide.shape(0)) != l.size()) {
    throw py::value_error(std::string(where) + ": scores and levels must have the same length");
  }
  const std::int64_t* s = wide.data();
  // The whole array is checked before anything is computed: a single negative score refuses the
  // call, and the casts to unsigned in the next loop cannot wrap.
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (s[i] < 0) refuse(where, "scores", "non-negative");
  }
  std::vector<std::uint64_t> out(l.size());
  {
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = curve.adjustBONForLevel(static_cast<std::uint64_t>(s[i]),
                                       static_cast<float>(l.span()[i]));
    }
  }
  return toArray(std::move(out));
}

void bindCurves(py::module_& m) {
  // With a shared_ptr holder, Python and C++ can share ownership of one curve; a factory that
  // returns a shared_ptr needs the class to be registered with this holder.
  py::class_<MIRLBONDirect, std::shared_ptr<MIRLBONDirect>>(
      m, "Direct",
      R"(The direct curve: a battery level (0 to 100) to a BON value.

Direct() reads the library's default resource; Direct(samples) lays the samples evenly over
0 to 100. Raises mirl.Failure "ResourceFailure" when the resource cannot be found or read.)")
      .def(py::init([](py::handle samples) {
             auto array = samplesArgument(samples, "mirl.Direct");
             // The optional itself is tested, not its length. The array is moved only in the
             // branch that uses it.
             return array ? MIRLBONDirect::bonDirectWithArray(std::move(*array))
                          : MIRLBONDirect::bonDirect();
           }),
           "samples"_a = py::none())
      .def(
          "lookup",
          [](const MIRLBONDirect& curve, py::handle levels) {
            // mapOne works in doubles and the lambda narrows each level to the 32-bit float the
            // curve takes, so a number and an array element holding the same value get the same
            // result.
            return mapOne<float>(levels, "mirl.Direct.lookup", "levels", [&](double level) {
              return curve.lookupForBatteryLevel(static_cast<float>(level));
            });
          },
          "levels"_a, "The curve's value for each level (float32); NaN for a NaN level.")
      .def_property_readonly(
          "samples", [](const MIRLBONDirect& c) { return samplesOf(c.bonDoubleMap()); },
          "The curve's samples.");

  py::class_<MIRLBONPrediction, std::shared_ptr<MIRLBONPrediction>>(
      m, "Prediction",
      R"(The prediction curve: how far a level lies above (+) or below (-) its forecast, -100 to
100, to a BON value. Prediction() reads the default resource; Prediction(samples) lays the
samples evenly over -100 to 100.)")
      .def(py::init([](py::handle samples) {
             auto array = samplesArgument(samples, "mirl.Prediction");
             return array ? MIRLBONPrediction::bonPredictWithArray(std::move(*array))
                          : MIRLBONPrediction::bonPredict();
           }),
           "samples"_a = py::none())
      .def(
          "lookup",
          [](const MIRLBONPrediction& curve, py::handle predicted, py::handle levels) {
            // The forecast comes first and the actual level second, and swapping them flips the
            // sign of the difference: predicted 60 with level 50 looks up -10, a level below its
            // forecast.
            return mapTwo<float>(predicted, levels, "mirl.Prediction.lookup", "predicted", "levels",
                                 [&](double p, double l) {
                                   return curve.lookupForPredictedAndBatteryLevel(
                                       static_cast<float>(p), static_cast<float>(l));
                                 });
          },
          "predicted"_a, "levels"_a,
          "The curve's value for level - predicted, each clamped to 0..100 (NaN counts as 0).")
      .def_property_readonly(
          "samples", [](const MIRLBONPrediction& c) { return samplesOf(c.bonDoubleMap()); },
          "The curve's samples.");

  py::class_<MIRLBONPostAdjust, std::shared_ptr<MIRLBONPostAdjust>>(
      m, "PostAdjust",
      R"(The post-adjustment curve: corrects a BON score by the battery level (a sample of 0.25
adds 25 points), clamped to 1..101. PostAdjust() reads the default resource.)")
      .def(py::init([](py::handle samples) {
             auto array = samplesArgument(samples, "mirl.PostAdjust");
             return array ? MIRLBONPostAdjust::bonPostAdjustWithArray(std::move(*array))
                          : MIRLBONPostAdjust::bonPostAdjust();
           }),
           "samples"_a = py::none())
      .def(
          "adjust",
          [](const MIRLBONPostAdjust& curve, py::handle scores, py::handle levels) {
            // This does not go through mapTwo, which would turn the scores into doubles and so let
            // fractional ones in.
            return adjustScores(curve, scores, levels);
          },
          "scores"_a, "levels"_a, "Each score corrected by its level (uint64, 1..101).")
      .def_property_readonly(
          "samples",
          [](const MIRLBONPostAdjust& c) { return samplesOf(c.bonPostAdjustDoubleMap()); },
          "The curve's samples.");

  py::class_<MIRLBONDrain, std::shared_ptr<MIRLBONDrain>>(
      m, "Drain",
      R"(The drain curve: an hourly drain rate over domain_min..domain_max to a sample, scaled
into range_min (sample 0) .. range_max (sample 1). Drain(...) reads the default resource;
with samples, they are laid evenly over the domain.)")
      .def(py::init([](float domainMin, float domainMax, float rangeMin, float rangeMax,
                       py::handle samples) {
             // The samples come last in the Python signature but first in the factory. The domain
             // and range bounds are passed on in both branches, so they apply to the default
             // resource as well.
             auto array = samplesArgument(samples, "mirl.Drain");
             return array ? MIRLBONDrain::bonDrainWithArrayDomainMinDomainMaxRangeMinRangeMax(
                                std::move(*array), domainMin, domainMax, rangeMin, rangeMax)
                          : MIRLBONDrain::bonDrainWithDomainMinDomainMaxRangeMinRangeMax(
                                domainMin, domainMax, rangeMin, rangeMax);
           }),
           "domain_min"_a, "domain_max"_a, "range_min"_a = 1.0f, "range_max"_a = 101.0f,
           "samples"_a = py::none())
      .def(
          "lookup",
          [](const MIRLBONDrain& curve, py::handle rates) {
            // With the default range of 1 to 101 a sample of 0.5 scales to 51. The range can be
            // changed later through range_min and range_max, while the domain is read-only once
            // the curve is built.
            return mapOne<float>(rates, "mirl.Drain.lookup", "rates", [&](double rate) {
              return curve.lookupForDrainRate(static_cast<float>(rate));
            });
          },
          "rates"_a, "The scaled sample for each rate (float32), unclamped; NaN for NaN.")
      .def_property("range_min", &MIRLBONDrain::rangeMin, &MIRLBONDrain::setRangeMin)
      .def_property("range_max", &MIRLBONDrain::rangeMax, &MIRLBONDrain::setRangeMax)
      .def_property_readonly("domain_min", &MIRLBONDrain::domainMin)
      .def_property_readonly("domain_max", &MIRLBONDrain::domainMax)
      .def_property_readonly(
          "samples", [](const MIRLBONDrain& c) { return samplesOf(c.bonDoubleMap()); },
          "The curve's samples.");
}

namespace {

// The decays as `score` checks them (the library's one check), so that a Gradient never takes
// a scale that the pipelines refuse.
void checkDecays(float minDecay, float maxDecay) {
  // All other options stay at their defaults, so the check sees just the two decays as the
  // caller's input.
  mirl::DeviceModelOptions options;
  options.minDecay = minDecay;
  options.maxDecay = maxDecay;
  try {
    mirl::checkDeviceModelOptions(options, mirl::OptionHost::kPython);
  } catch (const mirl::InvalidArgument& failure) {
    // The failure is thrown again as the same type with the Python class named in front, because
    // the library's reason alone does not say which call was wrong.
    throw mirl::InvalidArgument("mirl.Gradient: " + failure.reason());
  }
}

}  // namespace

void bindGradient(py::module_& m) {
  m.attr("INVALID_SCORE") = mirl::kInvalidBONScore;
  py::class_<MIRLGradient, std::shared_ptr<MIRLGradient>>(
      m, "Gradient",
      R"(The decay gradient: an hourly drain rate from a level history, scored 1 (a drain at or
beyond max_decay) to 101, or mirl.INVALID_SCORE (2147483647) when no score can be computed.

curve="default" reads the library's drain curve (raising mirl.Failure "ResourceFailure" when it
cannot be found), curve=None scores on the straight line between the bounds, and an array of
samples is laid from max_decay (first) to min_decay (last).

>>> mirl.Gradient(min_decay=-1, max_decay=-21, curve=None).bon_from_rate(-11)
51)")
      .def(py::init([](float minDecay, float maxDecay, py::handle curve) {
             // Runs before any of the three factories, so bad decays are refused whichever curve
             // was asked for, and before a resource is read.
             checkDecays(minDecay, maxDecay);
             if (curve.is_none())
               return MIRLGradient::initWithMinDecayAndMaxDecay(minDecay, maxDecay);
             // Strings must be sorted out before the last branch, which takes whatever is left as
             // an array of samples. A string other than "default" is refused here with the
             // accepted choices.
             if (py::isinstance<py::str>(curve)) {
               if (py::cast<std::string>(curve) != "default") {
                 throw py::value_error(
                     "mirl.Gradient: curve must be \"default\", None (linear) or samples");
               }
               return MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(minDecay, maxDecay);
             }
             // The first sample belongs to max_decay, the steepest drain, so with the default
             // bounds the samples run from -21 up to -1.
             return MIRLGradient::initWithCurveMinDecayMaxDecay(
                 toNumbers(Doubles(curve, "mirl.Gradient", "curve")), minDecay, maxDecay);
           }),
           "min_decay"_a = -1.0f, "max_decay"_a = -21.0f, "curve"_a = "default")
      .def_property_readonly("min_decay", &MIRLGradient::minDecay)
      .def_property_readonly("max_decay", &MIRLGradient::maxDecay)
      .def_property_readonly("linear", [](const MIRLGradient& g) { return !g.drainMap(); })
      .def_property_readonly("drain", &MIRLGradient::drainMap,
                             "The drain curve (a mirl.Drain), or None for a linear gradient.")
      .def(
          "rate",
          [](const MIRLGradient&, py::handle levels) {
            // The gradient object is unused: the rate depends on the levels alone. Five levels
            // span four quarter-hours, which is one hour, so going from 100 to 96 gives 96 - 100 =
            // -4 per hour.
            const Doubles l(levels, "mirl.Gradient.rate", "levels");
            return mirl::kernel::hourlyDecayRate(l.span());
          },
          "levels"_a,
          R"(The hourly rate between the first and last of levels taken a quarter-hour apart,
in 32-bit float arithmetic; NaN for fewer than two levels.

>>> mirl.Gradient().rate([100., 99., 98., 97., 96.])
-4.0)")
      .def(
          "rate_between",
          [](const MIRLGradient&, py::handle dates, py::handle levels) {
            const Doubles d(dates, "mirl.Gradient.rate_between", "dates");
            const Doubles l(levels, "mirl.Gradient.rate_between", "levels");
            // Unequal lengths are an error even when one array is too short for a rate, so the
            // mistake is not hidden behind a NaN.
            if (d.size() != l.size()) {
              throw py::value_error(
                  "mirl.Gradient.rate_between: dates and levels must have the same length");
            }
            // front() and back() must not be called on an empty span, and a single entry would be
            // both first and last, with no time between them. The NaN is a float so that both
            // returns of the lambda deduce one type.
            if (d.size() < 2) return std::numeric_limits<float>::quiet_NaN();
            return mirl::kernel::hourlyDecayRateBetween(d.span().front(), l.span().front(),
                                                        d.span().back(), l.span().back());
          },
          "dates"_a, "levels"_a,
          R"(The hourly rate between the first and the last dated level (a bucketed table's first
and last rows); NaN for fewer than two entries, a zero span or a NaN level.)")
      .def(
          "bon",
          [](const MIRLGradient& g, py::handle levels) {
            const Doubles l(levels, "mirl.Gradient.bon", "levels");
            // The levels are one history and give one score, unlike bon_from_rate, which scores
            // each element by itself.
            return g.calculateBONfromDrainRate(mirl::kernel::hourlyDecayRate(l.span()));
          },
          "levels"_a, "The score of rate(levels).")
      .def(
          "bon_between",
          [](const MIRLGradient& g, py::handle dates, py::handle levels) {
            const Doubles d(dates, "mirl.Gradient.bon_between", "dates");
            const Doubles l(levels, "mirl.Gradient.bon_between", "levels");
            if (d.size() != l.size()) {
              throw py::value_error(
                  "mirl.Gradient.bon_between: dates and levels must have the same length");
            }
            // The same guard as in rate_between, but the NaN is passed on to the scoring, which
            // turns it into INVALID_SCORE; the caller gets an integer score in either case.
            const float rate = d.size() < 2 ? std::numeric_limits<float>::quiet_NaN()
                                            : mirl::kernel::hourlyDecayRateBetween(
                                                  d.span().front(), l.span().front(),
                                                  d.span().back(), l.span().back());
            return g.calculateBONfromDrainRate(rate);
          },
          "dates"_a, "levels"_a, "The score of rate_between(dates, levels).")
      .def(
          "bon_from_rate",
          [](const MIRLGradient& g, py::handle rates) {
            // The integer output keeps INVALID_SCORE exact: as a 32-bit float 2147483647 would
            // round to 2147483648 and no longer equal the constant.
            return mapOne<std::uint64_t>(
                rates, "mirl.Gradient.bon_from_rate", "rates",
                [&](double rate) { return g.calculateBONfromDrainRate(static_cast<float>(rate)); });
          },
          "rates"_a, "The score of each rate (uint64); INVALID_SCORE for NaN or unusable bounds.")
      .def(
          "linear_bon_from_rate",
          [](const MIRLGradient& g, py::handle rates) {
            // With bounds -1 and -21 a rate of -11 lies 10 of 20 units above max_decay, halfway
            // along the line, hence 1 + 0.5 * 100 = 51.
            return mapOne<std::uint64_t>(
                rates, "mirl.Gradient.linear_bon_from_rate", "rates", [&](double rate) {
                  return g.calculateLinearBONfromDrainRate(static_cast<float>(rate));
                });
          },
          "rates"_a, "The linear score of each rate, with or without a drain curve.");
}

}  // namespace

// The curves are registered first because Gradient's drain property answers a Drain, and pybind11
// writes a signature with the Python names of the types it knows at that moment.
void bindScoring(py::module_& m) {
  bindCurves(m);
  bindGradient(m);
}

}  // namespace mirl::python
