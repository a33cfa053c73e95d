#pragma once

/// Device modelling: the whole per-device pipeline from raw events to scores and a forecast.

#include "mirl/modelling/device_model.hpp"
#include "mirl/modelling/fleet_model.hpp"
#include "mirl/modelling/sessions.hpp"
