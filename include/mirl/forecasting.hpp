#pragma once

/// Filter kernels, lagged vectors, the vector and time-series models, vector statistics.

#include "mirl/forecasting/filter_kernels.hpp"
#include "mirl/forecasting/time_series_model.hpp"
#include "mirl/forecasting/vector_model.hpp"
#include "mirl/forecasting/vector_statistics.hpp"
