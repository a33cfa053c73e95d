#pragma once

#include <cstdint>

#include "mirl/core/date.hpp"
#include "mirl/export.hpp"

/// The largest multiple of `period` at or below `timeValue`, in whole seconds, as a double.
/// A period of 0 gives 0.
///
/// **Example**: `floorDate(1000, 900)` is 900.
MIRL_EXPORT double floorDate(std::uint64_t timeValue, std::uint64_t period) noexcept;

/// The smallest multiple of `period` at or above `timeValue`, in whole seconds, as a double.
/// A period of 0 gives 0. A ceiling beyond the largest 64-bit integer is still answered as the
/// nearest double rather than wrapping around.
///
/// **Example**: `ceilDate(1000, 900)` is 1800; `ceilDate(1800, 900)` is 1800.
MIRL_EXPORT double ceilDate(std::uint64_t timeValue, std::uint64_t period) noexcept;

namespace mirl::kernel {

/// 1970-01-01 00:00:00 UTC in seconds since the reference instant.
inline constexpr double kUnixEpochSinceReference = -978'307'200.0;

/// The start of the period that holds the instant `secondsSinceReference`, with periods of
/// `period` whole seconds counted from the Unix epoch (1970-01-01 00:00:00 UTC), answered as
/// seconds since the reference instant: what lets series of different devices meet on the same
/// boundaries (UTC quarter hours for 900 s). Taken through `floorDate` (and `ceilDate` for
/// instants before 1970), so a date on a boundary is its own start. A period of 0, or an instant
/// that is not finite or lies 2^62 seconds or more from 1970, is answered unchanged.
///
/// **Example**: `unixPeriodStart(1000.0, 900)` is 900; `unixPeriodStart(-978'307'201.0, 60)`
/// is -978'307'260.
MIRL_EXPORT double unixPeriodStart(double secondsSinceReference, std::uint64_t period) noexcept;

}  // namespace mirl::kernel

/// Alignment of dates to period boundaries: whole multiples of the alignment, in whole seconds,
/// counted from the reference instant 2001-01-01 00:00:00 UTC.
///
/// Both operations first drop the date's fractional second; a date before the reference instant
/// (or NaN) counts as the reference instant, and a date beyond the 64-bit range as its end. The
/// alignment is cut to whole seconds the same way, so an alignment below one second gives the
/// reference instant. They never fail.
namespace MIRLRound {

/// The period boundary at or before the date's whole second.
///
/// **Example**: `dateWithFloorForAlignment(mirl::Date(899.9), 900.0)` is `mirl::Date(0.0)`.
MIRL_EXPORT mirl::Date dateWithFloorForAlignment(mirl::Date date, double alignment) noexcept;

/// The period boundary at or after the date's whole second. A date a fraction of a second past a
/// boundary yields that boundary: `dateWithCeilingForAlignment(mirl::Date(900.5), 900.0)` is
/// `mirl::Date(900.0)`, while `mirl::Date(899.9)` gives `mirl::Date(900.0)` too.
MIRL_EXPORT mirl::Date dateWithCeilingForAlignment(mirl::Date date, double alignment) noexcept;

}  // namespace MIRLRound
