#pragma once

/// Summaries, CSV text of row tables and sample battery-level generators.

#include "mirl/reporting/csv.hpp"
#include "mirl/reporting/generators.hpp"
#include "mirl/reporting/summary.hpp"
#include "mirl/reporting/text.hpp"
