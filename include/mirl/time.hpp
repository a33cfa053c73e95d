#pragma once

/// Date alignment and sequences, windows, trimming and ordering by creation date.

#include "mirl/time/alignment.hpp"
#include "mirl/time/date_seq.hpp"
#include "mirl/time/ordering.hpp"
