#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "mirl/core/date.hpp"
#include "mirl/core/table.hpp"
#include "mirl/core/value.hpp"

namespace mirl::detail {

/// The seconds of each row's date under `column`, in row order. Raises `mirl::InvalidArgument`
/// naming the row's position and the column at the first row that lacks the cell or holds
/// something other than a date.
std::vector<double> dateColumnSeconds(const Table& table, std::string_view column);

/// As above, into `seconds`, which must be as long as the table (otherwise
/// `mirl::InvalidArgument`, before anything is written).
void dateColumnSecondsInto(const Table& table, std::string_view column, std::span<double> seconds);

/// The seconds since the reference instant of each date.
std::vector<double> secondsOf(const std::vector<Date>& dates);

/// Raises the failure `dateColumnSeconds` raises for `cell` (null when the row lacks it) at
/// row `position`.
[[noreturn]] void throwNotADate(std::size_t position, std::string_view column, const Value* cell);

}  // namespace mirl::detail
