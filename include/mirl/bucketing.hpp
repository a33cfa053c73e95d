#pragma once

/// The bucketer and the date-value queue.

#include "mirl/bucketing/bucketer.hpp"
#include "mirl/bucketing/date_value_queue.hpp"
