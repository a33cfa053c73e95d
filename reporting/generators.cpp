#include "mirl/reporting/generators.hpp"

#include <unistd.h>

#include <limits>
#include <new>
#include <string>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/core/row.hpp"
#include "mirl/time/date_seq.hpp"

namespace {

constexpr double kSamplePeriod = 900.0;

// What one sample row holds on to: the row with its shared holder and two cells, its reference
// in the table, and its date while the table is built (some 145 bytes, rounded up).
constexpr std::uint64_t kBytesPerRow = 160;

std::uint64_t physicalMemory() noexcept {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::uint64_t>::max();
  const auto total = static_cast<std::uint64_t>(pages);
  const auto size = static_cast<std::uint64_t>(pageSize);
  return total > std::numeric_limits<std::uint64_t>::max() / size
             ? std::numeric_limits<std::uint64_t>::max()
             : total * size;
}

[[noreturn]] void throwTooMany(std::uint64_t count) {
  throw mirl::InvalidArgument("cannot hold " + std::to_string(count) + " sample rows in memory");
}

void checkCount(std::uint64_t count) {
  if (count > physicalMemory() / kBytesPerRow) throwTooMany(count);
}

// Builds the table row by row: `level(i)` answers row i's level.
template <class Level>
mirl::Table sampleTable(mirl::Date from, std::uint64_t count, Level level) {
  checkCount(count);
  if (count == 0) return {};
  const auto keys = mirl::KeySet::make({"creationDate", "batteryLevel"});
  const auto rows = static_cast<std::size_t>(count);
  std::vector<mirl::RowPointer> built;
  std::vector<mirl::Date> dates;
  try {
    built.reserve(rows);
    // The count form rather than the form to an end date at from + (count − 1) × 900: the same
    // dates, but exactly `count` of them even where from + offset rounds (a far-off or NaN from).
    dates = MIRLDateSeq::dateSequenceStartingCountWithPeriod(from, count, kSamplePeriod);
  } catch (const std::bad_alloc&) {
    throwTooMany(count);
  }
  for (std::size_t i = 0; i < rows; ++i) {
    const mirl::Date date = dates[i];
    // Outside the try: whatever the caller's generator raises reaches the caller unchanged.
    mirl::Value value = level(i);
    try {
      built.push_back(mirl::Row::makeFixed(keys, {date, std::move(value)}));
    } catch (const std::bad_alloc&) {
      throwTooMany(count);
    }
  }
  return mirl::Table(std::move(built));
}

}  // namespace

mirl::Table MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCount(
    mirl::Date from, std::uint64_t count) {
  return generateSampleBucketedIncreasingDataFromWithCountStartsWith(from, count, 0);
}

mirl::Table MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCountStartsWith(
    mirl::Date from, std::uint64_t count, std::int64_t start) {
  constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
  // The room above `start`, in unsigned arithmetic so that a negative start cannot overflow it.
  const std::uint64_t room =
      static_cast<std::uint64_t>(kLargest) - static_cast<std::uint64_t>(start);
  if (count > 0 && count - 1 > room) {
    throw mirl::InvalidArgument("the levels from " + std::to_string(start) + " over " +
                                std::to_string(count) +
                                " rows pass the largest signed 64-bit integer");
  }
  return sampleTable(from, count, [start](std::size_t i) {
    return mirl::Value(static_cast<std::int64_t>(static_cast<std::uint64_t>(start) + i));
  });
}

mirl::Table MIRLBatteryLevelGenerators::generateSampleBucketedDataFromWithCountUsingBlock(
    mirl::Date from, std::uint64_t count, mirl::FunctionRef<double()> generator) {
  return sampleTable(from, count, [generator](std::size_t) { return mirl::Value(generator()); });
}
