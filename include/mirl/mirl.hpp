#pragma once

/// The whole mirl library.

#include "mirl/collections.hpp"
#include "mirl/core.hpp"
#include "mirl/version.hpp"
