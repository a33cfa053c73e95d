#pragma once

/// Row tables and the generic operations over arrays, dictionaries and index sets.

#include "mirl/collections/functional.hpp"
#include "mirl/collections/table.hpp"
