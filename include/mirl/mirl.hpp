#pragma once

/// The whole mirl library.

#include "mirl/bucketing.hpp"
#include "mirl/collections.hpp"
#include "mirl/conditioning.hpp"
#include "mirl/core.hpp"
#include "mirl/forecasting.hpp"
#include "mirl/io.hpp"
#include "mirl/modelling.hpp"
#include "mirl/reporting.hpp"
#include "mirl/scoring.hpp"
#include "mirl/time.hpp"
#include "mirl/version.hpp"
