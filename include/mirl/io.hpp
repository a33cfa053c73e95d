#pragma once

/// Reading battery-event CSV exports into a `mirl::Fleet`: `mirl::io::readFile`,
/// `mirl::io::readBytes` and the cell parsers.
#include "mirl/io/read.hpp"
