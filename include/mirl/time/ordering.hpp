#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "mirl/core/date.hpp"
#include "mirl/core/index_set.hpp"
#include "mirl/core/table.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

/// Ordering, windows and trimming along the time axis, as plain seconds (or numbers): the one
/// implementation behind `MIRLDateSorter`, `MIRLWindow` and `MIRLDateArrayRoundTrim`.
namespace mirl::kernel {

/// The positions of `dates` in ascending order of date, a stable order: equal dates keep their
/// input order. NaN dates come last, also in their input order. Dates already in order, or newest
/// first without ties, take one pass; nearly ordered dates (events arriving a little late) take
/// time in proportion to how far they are out of place; any other order, a general sort.
///
/// **Example**: `ascendingOrder({30, 10, 20})` is {1, 2, 0}.
MIRL_EXPORT std::vector<std::uint64_t> ascendingOrder(std::span<const double> dates);

/// The positions, ascending, of the values v with from ≤ v ≤ to (both ends included). NaN never
/// lies in a range; `from` above `to` gives none.
///
/// **Example**: `closedRangePositions({1, 5, 3, 7}, 3, 5)` is {1, 2}.
MIRL_EXPORT std::vector<std::uint64_t> closedRangePositions(std::span<const double> values,
                                                            double from, double to);

/// The positions, ascending, of the dates d with from ≤ d < to (start included, end excluded).
/// The dates need not be sorted.
MIRL_EXPORT std::vector<std::uint64_t> halfOpenRangePositions(std::span<const double> dates,
                                                              double from, double to);

/// The positions of the dates inside the whole periods they cover: from the first period boundary
/// at or after the first date (by position) up to, excluded, the last boundary at or before the
/// last date (by position), aligned on whole seconds like `MIRLRound`. No dates, a single date or
/// a period below one second give none.
///
/// **Example**: `trimmedPositions({100, 1000, 1900, 2800}, 900)` is {1, 2}, the range [900, 2700).
MIRL_EXPORT std::vector<std::uint64_t> trimmedPositions(std::span<const double> dates,
                                                        double period);

}  // namespace mirl::kernel

/// Puts battery-level events into ascending order of creation date.
class MIRL_EXPORT MIRLDateSorter {
 public:
  MIRLDateSorter() = delete;

  /// A new table of the same rows (shared, not copied), ascending by "creationDate". The sort is
  /// stable: events with equal creation dates keep their input order. Events dated NaN come last.
  /// A row without a date under "creationDate" raises `mirl::InvalidArgument` naming its
  /// position; the input is never changed.
  ///
  /// **Example**: events at 30, 10, 20 give the events at 10, 20, 30.
  static mirl::Table sortVeskByCreationDate(const mirl::Table& events);
};

/// Keeps the elements of an array whose value lies in a closed range [from, to].
///
/// The bounds are both dates or both numbers; dates compare by instant, numbers by numeric
/// value. An element whose value is not of the bounds' kind, or an element without a cell under
/// the key, raises `mirl::InvalidArgument` naming its position and the key; bounds of two kinds
/// (or of neither) raise it too. The result holds the very elements of the input, in order.
class MIRL_EXPORT MIRLWindow {
 public:
  MIRLWindow() = delete;

  /// `windowForKeyInFromTo` with the key "self": the elements x with from ≤ x ≤ to.
  ///
  /// **Example**: over 1, 5, 3, 7 from 3 to 5: 5, 3. From 5 to 3: nothing.
  static mirl::Array windowInFromTo(const mirl::Array& array, const mirl::Value& from,
                                    const mirl::Value& to);

  /// The elements whose value under `key` lies in [from, to]: for a row or a dictionary its cell
  /// of that name, and for the key "self" the element itself.
  static mirl::Array windowForKeyInFromTo(std::string_view key, const mirl::Array& array,
                                          const mirl::Value& from, const mirl::Value& to);

  /// The key that stands for the element itself.
  static constexpr const char* kSelf = "self";
};

/// Cuts a date array, or a row table by its "creationDate" column, down to the whole periods it
/// covers. Boundaries are multiples of the period in whole seconds from the reference instant.
class MIRL_EXPORT MIRLDateArrayRoundTrim {
 public:
  MIRLDateArrayRoundTrim() = delete;

  /// The positions of the dates d with from ≤ d < to.
  static mirl::IndexSet indexSetForDateArrayFromDateToDate(const std::vector<mirl::Date>& dates,
                                                           mirl::Date from, mirl::Date to);

  /// The positions inside the whole periods covered (`mirl::kernel::trimmedPositions`): a last
  /// date lying exactly on a boundary is dropped, and a period below one second gives none.
  ///
  /// **Example**: dates 0, 900, 1800 with period 900 give positions 0 and 1.
  static mirl::IndexSet indexSetForDateArrayTrimmedWithPeriod(const std::vector<mirl::Date>& dates,
                                                              double period);

  /// A new table of the rows (shared, not copied) inside the whole periods covered by its
  /// "creationDate" column, in table order. A row without a date there raises
  /// `mirl::InvalidArgument` naming its position.
  static mirl::Table trimTableWithPeriod(const mirl::Table& table, double period);
};
