#pragma once

/// The bucketer and the date-value queue.

#include "mirl/bucketing/bucketer.hpp"
