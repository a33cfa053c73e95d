#pragma once

/// The shared types every subsystem speaks: numbers, dates, values, arrays, dictionaries, rows,
/// row tables, index sets, the named failure, references to caller-supplied functions and the
/// log sink.

#include "mirl/core/date.hpp"
#include "mirl/core/dictionary.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/fleet.hpp"
#include "mirl/core/function_ref.hpp"
#include "mirl/core/index_set.hpp"
#include "mirl/core/limits.hpp"
#include "mirl/core/log.hpp"
#include "mirl/core/number.hpp"
#include "mirl/core/options.hpp"
#include "mirl/core/plug_state.hpp"
#include "mirl/core/row.hpp"
#include "mirl/core/shared_slot.hpp"
#include "mirl/core/table.hpp"
#include "mirl/core/value.hpp"
