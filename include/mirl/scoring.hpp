#pragma once

/// Curve maps, the four BON curves, the decay gradient and the curve-resource lookup.

#include "mirl/scoring/bon_curves.hpp"
#include "mirl/scoring/gradient.hpp"
#include "mirl/scoring/resources.hpp"
#include "mirl/scoring/static_map.hpp"
