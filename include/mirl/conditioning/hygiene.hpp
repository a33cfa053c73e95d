#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "mirl/core/index_set.hpp"
#include "mirl/core/value.hpp"
#include "mirl/export.hpp"

/// Tracks the positions at which every array examined so far holds a usable number.
///
/// The first `checkArray` records the array's length and its valid positions; each later check
/// of an array of that length narrows the set to the positions still valid, testing only those;
/// an array of another length empties the set for good (later checks only narrow it). An element
/// is valid when it is a number (of any kind) and the test answers true for its double value;
/// the test is never called for other elements.
///
/// The valid set is read and replaced indivisibly (a reader holds the old or the new set whole,
/// and sets handed out never change). `checkArray` as a whole is not guarded: two checks of one
/// object from two threads interleave.
///
/// **Example**:
/// `MIRLDataHygiene::hygieneNaN()->checkArray(levels)->checkArray(dates)->validIndexSet()`
class MIRL_EXPORT MIRLDataHygiene : public std::enable_shared_from_this<MIRLDataHygiene> {
  struct Private {};

 public:
  /// The validity test: answers whether a number, read as a double, is usable.
  using Test = std::function<bool(double)>;

  /// The `length` of an object that has examined no array yet: 2^63 − 1.
  static constexpr std::uint64_t kUncheckedLength = 9223372036854775807U;

  /// A new object with `test`, the unchecked length and an empty valid set. Raises
  /// `mirl::InvalidArgument` for an empty test.
  static std::shared_ptr<MIRLDataHygiene> initWithHygieneTest(Test test);
  /// A new object whose test is the value `MIRLDataHygiene_notNaN` holds now.
  static std::shared_ptr<MIRLDataHygiene> hygieneNaN();

  /// Examines `array` as described above and answers this very object. Raises
  /// `mirl::RangeFailure`, changing nothing, when a valid position stored with
  /// `setValidIndexSet` lies beyond the end of an array of the recorded length. A failure raised
  /// by the test passes through and leaves the state as it was before the check.
  std::shared_ptr<MIRLDataHygiene> checkArray(const mirl::Array& array);
  /// The same check over plain doubles, every element being a number.
  std::shared_ptr<MIRLDataHygiene> checkArray(std::span<const double> array);

  /// The positions that passed every check so far; the set never changes once handed out.
  std::shared_ptr<const mirl::IndexSet> validIndexSet() const noexcept {
    return validIndexSet_.load();
  }
  void setValidIndexSet(mirl::IndexSet positions);

  /// The test fixed at construction.
  const Test& predicate() const noexcept { return *predicate_; }

  /// The length of the first array examined, or `kUncheckedLength`.
  std::uint64_t length() const noexcept { return length_.load(std::memory_order_relaxed); }
  /// Storing `kUncheckedLength` makes the next check a first check again.
  void setLength(std::uint64_t length) noexcept {
    length_.store(length, std::memory_order_relaxed);
  }

  MIRLDataHygiene(Private, Test test);

 private:
  template <class Elements>
  std::shared_ptr<MIRLDataHygiene> check(const Elements& elements);

  std::atomic<std::shared_ptr<const mirl::IndexSet>> validIndexSet_;
  // Never replaced after construction, so every read sees it whole.
  const std::shared_ptr<const Test> predicate_;
  std::atomic<std::uint64_t> length_{kUncheckedLength};
};

/// The library's ready test, read by `MIRLDataHygiene::hygieneNaN` at each call. Initially it
/// answers true exactly when the number is not NaN (infinities pass). The host may replace it;
/// objects made before keep the test they were made with. Replacing it while another thread
/// calls `hygieneNaN` is a data race: set it up before sharing work between threads.
MIRL_EXPORT extern MIRLDataHygiene::Test MIRLDataHygiene_notNaN;
