#pragma once

/// Data hygiene, zero avoidance, gap filling, smoothing and differencing.

#include "mirl/conditioning/approx.hpp"
#include "mirl/conditioning/diff.hpp"
#include "mirl/conditioning/hygiene.hpp"
#include "mirl/conditioning/kernels.hpp"
#include "mirl/conditioning/smoother.hpp"
#include "mirl/conditioning/zero_avoid.hpp"
