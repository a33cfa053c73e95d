/*
 * Tracks which positions of a series have passed a test in each check since the first. The first
 * check tests every position and records the length; later checks of the same length retest just
 * the positions still in the set, so these checks can only shrink it. An array of another length
 * empties the set. Each check returns the object itself, so that calls can be chained.
 */
#include "mirl/conditioning/hygiene.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "mirl/core/failure.hpp"

// Infinities pass this test; NaN alone fails.
MIRLDataHygiene::Test MIRLDataHygiene_notNaN = [](double number) { return !std::isnan(number); };

namespace {

// Element access for the two array forms: whether position i holds a number, and its double.
struct ValueElements {
  // Held by reference, so the array must outlive this view; checkArray builds one for the length
  // of a single call.
  const mirl::Array& array;
  std::size_t size() const noexcept { return array.size(); }
  bool isNumber(std::size_t i) const noexcept { return array[i].isNumber(); }
  double number(std::size_t i) const noexcept { return array[i].doubleValue(); }
};

struct DoubleElements {
  std::span<const double> array;
  std::size_t size() const noexcept { return array.size(); }
  static bool isNumber(std::size_t) noexcept { return true; }
  double number(std::size_t i) const noexcept { return array[i]; }
};

// Collects ascending positions as runs, adding each run whole when it ends: one addition per
// run instead of one per position.
class RunCollector {
 public:
  void add(std::uint64_t position) {
    // Positions 2, 3, 4, 7 grow one run from 2 to a count of 3; 7 breaks it, so (2, 3) is added
    // and a new run starts at 7. The last run waits for finish().
    if (count_ > 0 && position == first_ + count_) {
      ++count_;
      return;
    }
    flush();
    first_ = position;
    count_ = 1;
  }
  // Moves the set out, so the collector is done after this call.
  mirl::IndexSet finish() {
    flush();
    return std::move(set_);
  }

 private:
  void flush() {
    if (count_ > 0) set_.addRange(first_, count_);
    count_ = 0;
  }
  mirl::IndexSet set_;
  std::uint64_t first_ = 0;
  std::uint64_t count_ = 0;
};

}  // namespace

MIRLDataHygiene::MIRLDataHygiene(Private, Test test)
    : validIndexSet_(std::make_shared<const mirl::IndexSet>()),
      predicate_(std::make_shared<const Test>(std::move(test))) {}

std::shared_ptr<MIRLDataHygiene> MIRLDataHygiene::initWithHygieneTest(Test test) {
  if (!test) throw mirl::InvalidArgument("initWithHygieneTest: the hygiene test is empty");
  return std::make_shared<MIRLDataHygiene>(Private{}, std::move(test));
}

std::shared_ptr<MIRLDataHygiene> MIRLDataHygiene::hygieneNaN() {
  return initWithHygieneTest(MIRLDataHygiene_notNaN);
}

// Leaves the recorded length alone. A set given before the first check is therefore replaced by
// that check's full scan, while one given afterwards limits which positions are retested.
void MIRLDataHygiene::setValidIndexSet(mirl::IndexSet positions) {
  validIndexSet_.store(std::make_shared<const mirl::IndexSet>(std::move(positions)));
}

std::shared_ptr<MIRLDataHygiene> MIRLDataHygiene::checkArray(const mirl::Array& array) {
  return check(ValueElements{array});
}

std::shared_ptr<MIRLDataHygiene> MIRLDataHygiene::checkArray(std::span<const double> array) {
  return check(DoubleElements{array});
}

template <class Elements>
std::shared_ptr<MIRLDataHygiene> MIRLDataHygiene::check(const Elements& elements) {
  const Test& test = *predicate_;
  const std::uint64_t n = elements.size();
  const std::uint64_t recorded = length();
  // The order matters: an element that is not a number fails at once, and the test never sees it.
  auto valid = [&](std::size_t i) { return elements.isNumber(i) && test(elements.number(i)); };

  // The new set is built aside and stored whole at the end, so a failure leaves the old state.
  RunCollector kept;
  if (recorded == kUncheckedLength) {
    for (std::size_t i = 0; i < n; ++i) {
      if (valid(i)) kept.add(i);
    }
    validIndexSet_.store(std::make_shared<const mirl::IndexSet>(kept.finish()));
    setLength(n);
  } else if (n != recorded) {
    // The recorded length stays as it was, so a later array of that length walks the empty set and
    // finds nothing valid.
    validIndexSet_.store(std::make_shared<const mirl::IndexSet>());
  } else {
    // Holding the pointer keeps this set alive during the walk, even if another is stored
    // meanwhile.
    const std::shared_ptr<const mirl::IndexSet> current = validIndexSet();
    // A set supplied through setValidIndexSet may reach too far: with n = 5, position 5 is already
    // out of range. Checking the highest position covers all the others before any element is
    // read.
    if (const auto last = current->last(); last && *last >= n) {
      throw mirl::RangeFailure("checkArray: the valid position " + std::to_string(*last) +
                               " lies beyond the end of an array of " + std::to_string(n) +
                               " elements");
    }
    for (const std::uint64_t position : *current) {
      const auto i = static_cast<std::size_t>(position);
      if (valid(i)) kept.add(i);
    }
    validIndexSet_.store(std::make_shared<const mirl::IndexSet>(kept.finish()));
  }
  return shared_from_this();
}
