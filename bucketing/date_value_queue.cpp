/*
 * Keeps dated entries in one array behind a shared pointer, appending at the back and trimming at
 * the front. Each entry is a row built on one shared key set, and trimming reads the date back out
 * of it. Trimming stops at the first entry recent enough, so it fully removes old entries only
 * when they were added in ascending date order.
 */
#include "mirl/bucketing/date_value_queue.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "mirl/collections/functional.hpp"
#include "mirl/core/failure.hpp"

namespace {

constexpr const char* kDate = "date";
constexpr const char* kValue = "value";

const std::shared_ptr<const mirl::KeySet>& entryKeys() {
  static const std::shared_ptr<const mirl::KeySet> keys = mirl::KeySet::make({kDate, kValue});
  return keys;
}

double entryDate(const mirl::Value& entry, std::size_t position) {
  const mirl::Value* date = entry.isRow() ? entry.row().find(kDate) : nullptr;
  if (date == nullptr || !date->isDate()) {
    throw mirl::InvalidArgument("queue entry " + std::to_string(position) +
                                " is not a row with a date under \"date\"");
  }
  return date->date().secondsSinceReference();
}

}  // namespace

std::shared_ptr<MIRLDateValueQueue> MIRLDateValueQueue::init() {
  return std::make_shared<MIRLDateValueQueue>(Private{});
}

void MIRLDateValueQueue::addDateValue(mirl::Date date, mirl::Value value) {
  const std::shared_ptr<mirl::Array> list = queue_.load();
  if (!list) return;
  MIRLQueue::enqueue(
      *list, mirl::Value(mirl::Row::makeFixed(entryKeys(), {mirl::Value(date), std::move(value)})));
}

void MIRLDateValueQueue::burnForAgeLimitMinimum(mirl::Date limit) {
  const double bound = limit.secondsSinceReference();
  // Every comparison with NaN is false, so without this check the loop below would pass over all
  // entries and empty the queue.
  if (std::isnan(bound)) throw mirl::InvalidArgument("the age limit of a queue is NaN");
  const std::shared_ptr<mirl::Array> list = queue_.load();
  if (!list || list->empty()) return;
  std::size_t boundary = 0;
  // With dates 10, 20, 15 and a bound of 18 this stops at 20, and 15 stays behind it. An entry
  // dated NaN counts as too old. A malformed entry throws here, before anything is erased.
  while (boundary < list->size() && !(entryDate((*list)[boundary], boundary) >= bound)) {
    ++boundary;
  }
  if (boundary == list->size()) {
    // A new array replaces the old one, so a holder of the old array still sees its entries; the
    // erase below changes the shared array itself.
    queue_.store(std::make_shared<mirl::Array>());
  } else {
    list->erase(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(boundary));
  }
}

std::shared_ptr<mirl::Row> MIRLDateValueQueue::first() const { return mirl::Row::makeFixed({}); }

std::shared_ptr<mirl::Row> MIRLDateValueQueue::last() const { return mirl::Row::makeFixed({}); }

double MIRLDateValueQueue::extent() const noexcept {
  return std::numeric_limits<double>::quiet_NaN();
}

std::shared_ptr<mirl::Array> MIRLDateValueQueue::queue() const noexcept { return queue_.load(); }

void MIRLDateValueQueue::setQueue(std::shared_ptr<mirl::Array> list) noexcept {
  queue_.store(std::move(list));
}
