#pragma once

/// Filter kernels, lagged vectors, the vector and time-series models, vector statistics.
