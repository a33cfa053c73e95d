#pragma once

// The vector-instruction part of predictAll, dispatched at run time to the widest instruction set
// the processor offers.

#include <cstddef>

namespace mirl::forecasting::detail {

/// Writes the forecasts of windows 0 … d − 1 into `forecasts`, for the largest d ≤ `count` that
/// fills whole vectors, and answers d; the caller forecasts the rest one window at a time.
/// Window j is series[j] … series[j + k − 1], summed from 0.0 in order of the coefficients, each
/// product rounded before it is added, exactly as one window at a time would be. Needs k ≥ 1 and
/// a series of at least count + k − 1 entries.
std::size_t predictWholeVectorsOfWindows(const double* filter, std::size_t k, const double* series,
                                         double* forecasts, std::size_t count);

}  // namespace mirl::forecasting::detail
