#pragma once

#include <atomic>
#include <memory>

#include "mirl/core/date.hpp"
#include "mirl/core/row.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

/// A first-in, first-out store of dated values for a host that keeps a rolling history and ages
/// entries out by a date limit.
///
/// The queue holds a list (a `mirl::Array`) of entries, each a fixed row with exactly the columns
/// "date" (a date) and "value" (the caller's value, unchanged), oldest added first. The list is
/// shared, not copied: `setQueue` stores the caller's list itself and `queue` hands back that
/// same list. A new queue has no list; until one is installed, `addDateValue` and
/// `burnForAgeLimitMinimum` change nothing.
///
/// Threads: the list reference is read and replaced atomically (a reader sees the old list or the
/// new one, whole); the list's contents are not guarded, so adding or removing entries from two
/// threads at once is not supported.
class MIRL_EXPORT MIRLDateValueQueue {
  struct Private {};

 public:
  /// A new queue without a list.
  static std::shared_ptr<MIRLDateValueQueue> init();

  explicit MIRLDateValueQueue(Private) noexcept {}
  MIRLDateValueQueue(const MIRLDateValueQueue&) = delete;
  MIRLDateValueQueue& operator=(const MIRLDateValueQueue&) = delete;

  /// Appends the entry ("date" = date, "value" = value) at the end of the list, whatever its
  /// date: the list keeps the order of the calls.
  void addDateValue(mirl::Date date, mirl::Value value);

  /// Ages entries out from the front. An entry passes when its "date" is not earlier than
  /// `limit` (an entry exactly at the limit passes; one dated NaN does not). Every entry in front
  /// of the first passing one is removed, from the front, and the others keep their order in the
  /// same list. Afterwards the front entry is at or after the limit (for a list in date order,
  /// every entry is), or, when no entry passed, the queue holds a new, empty list that accepts
  /// further entries. An empty list is left as it is.
  ///
  /// A NaN limit, or an entry in the list that is not a row with a date under "date" (a list
  /// installed with `setQueue` may hold anything), raises `mirl::InvalidArgument` naming the
  /// position, before anything is removed.
  ///
  /// **Example**: entries dated 10, 20, 5, 30 and the limit 20 leave 20, 5, 30.
  void burnForAgeLimitMinimum(mirl::Date limit);

  /// Always a new empty row (no columns), not the front entry.
  std::shared_ptr<mirl::Row> first() const;
  /// Always a new empty row (no columns), not the back entry.
  std::shared_ptr<mirl::Row> last() const;
  /// Always NaN.
  double extent() const noexcept;

  /// The list itself, or null while none is installed.
  std::shared_ptr<mirl::Array> queue() const noexcept;
  /// Installs `list` itself (null removes the list).
  void setQueue(std::shared_ptr<mirl::Array> list) noexcept;

 private:
  std::atomic<std::shared_ptr<mirl::Array>> queue_;
};
