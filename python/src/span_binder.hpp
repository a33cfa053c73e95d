#pragma once

// One binder for every kernel over `std::span<const double>`: its span arguments come from
// Python as float64 arrays or sequences (read in place by `Doubles`), its other arguments as
// the scalars pybind11 converts, a check of the binding's own runs before the kernel, the
// kernel runs with the GIL released, and its answer goes back as a float (a double), an array
// (a std::vector, handed over without a copy) or a tuple of arrays (a std::pair of vectors).
//
//   bindSpanKernel<2, double>(m, "bucket_for_dates", {"dates", "bucket_dates"},
//       [](std::span<const double> d, std::span<const double> b, double period) { ... },
//       [](const SpanArguments<2>& a, double period) { requireBucketPeriod(a.where, period); },
//       "period"_a = 900.0, "docstring");
//
// binds `mirl.bucket_for_dates(dates, bucket_dates, period=900.0)`, whose messages name
// "mirl.bucket_for_dates" and the argument at fault.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "convert.hpp"

namespace mirl::python {

/// The span arguments of one call, as a check sees them: the binding's name for messages
/// ("mirl.diff"), the arguments' names, and their float64 views.
template <std::size_t N>
struct SpanArguments {
  std::string_view where;
  const std::array<const char*, N>& names;
  std::array<Doubles, N> views;

  /// Raises mirl.Failure "InvalidArgument" unless arguments `a` and `b` hold as many entries.
  void requireSameLength(std::size_t a, std::size_t b) const {
    python::requireSameLength(views[a].size(), views[b].size(), where, names[a], names[b]);
  }
  /// Raises mirl.Failure "InvalidArgument" when argument `a` holds no entry.
  void requireNotEmpty(std::size_t a) const {
    python::requireNotEmpty(views[a].size(), where, names[a]);
  }
};

/// A binding without checks of its own beyond the conversion.
inline constexpr auto kNoCheck = [](const auto&, const auto&...) {};

namespace detail {

inline double toPython(double value) { return value; }

template <class T>
py::array_t<T> toPython(std::vector<T>&& values) {
  return toArray(std::move(values));
}

template <class A, class B>
py::tuple toPython(std::pair<A, B>&& values) {
  return py::make_tuple(toPython(std::move(values.first)), toPython(std::move(values.second)));
}

template <std::size_t>
using Handle = py::handle;

template <class Indices, class... Scalars>
struct SpanFunction;

template <std::size_t... I, class... Scalars>
struct SpanFunction<std::index_sequence<I...>, Scalars...> {
  static constexpr std::size_t kSpans = sizeof...(I);

  template <class Kernel, class Check>
  static auto make(std::string where, std::array<const char*, kSpans> names, Kernel kernel,
                   Check check) {
    return [where = std::move(where), names, kernel, check](Handle<I>... objects,
                                                            Scalars... scalars) {
      const SpanArguments<kSpans> arguments{where, names, {Doubles(objects, where, names[I])...}};
      check(arguments, scalars...);
      using Result =
          std::invoke_result_t<const Kernel&, decltype((void)I, std::span<const double>())...,
                               Scalars...>;
      Result result = [&] {
        py::gil_scoped_release release;
        return kernel(arguments.views[I].span()..., scalars...);
      }();
      return toPython(std::move(result));
    };
  }
};

}  // namespace detail

/// Binds `kernel` as `module.<name>`: its first `Spans` parameters are spans (named by
/// `spanNames`, passed by keyword or position), then one parameter of each type in `Scalars`
/// (named, with their defaults, by the `py::arg`s among `extra`, which also holds the
/// docstring and any other pybind11 option). `check(arguments, scalars...)` runs before the
/// kernel, with the GIL held, and raises for input the kernel must not see.
template <std::size_t Spans, class... Scalars, class Kernel, class Check, class... Extra>
void bindSpanKernel(py::module_& module, const char* name, std::array<const char*, Spans> spanNames,
                    Kernel kernel, Check check, const Extra&... extra) {
  auto function = detail::SpanFunction<std::make_index_sequence<Spans>, Scalars...>::make(
      std::string("mirl.") + name, spanNames, std::move(kernel), std::move(check));
  std::apply(
      [&](auto... spanName) {
        module.def(name, std::move(function), py::arg(spanName)..., extra...);
      },
      spanNames);
}

}  // namespace mirl::python
