// Requests whose size no memory can hold, across the library: each is refused with a named
// failure (a `mirl::Failure`, which a host catches) before any allocation is tried. Under the
// sanitizers an attempted allocation of that size would stop the run, and in a release build it
// would escape as std::bad_alloc, so a passing run shows the refusal came first.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mirl/bucketing/bucketer.hpp"
#include "mirl/collections/table.hpp"
#include "mirl/core/dictionary.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/forecasting/filter_kernels.hpp"
#include "mirl/reporting/generators.hpp"
#include "mirl/time/date_seq.hpp"

namespace {

using mirl::Date;

// 2^50 is 1,125,899,906,842,624: at eight bytes an element that is 2^53 bytes, far past real
// memory yet still within 64 bits, so a byte count of that width does not wrap round to a small
// size that could be allocated.
constexpr std::uint64_t kHuge = std::uint64_t{1} << 50;

// Two rows whatever the dates, so the table itself is cheap to build; only the span from `first`
// to `last` can make a request over it huge.
mirl::Table eventsAt(double first, double last) {
  return MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", mirl::Array{Date(first), Date(last)}},
       {"batteryLevel", mirl::Array{50, 40}}});
}

struct Request {
  const char* what;
  std::function<void()> make;
};

// Some requests state their size as a count; others imply it by a span over a period. 1e18 s at 1
// s is 1e18 steps, which still fits a 64-bit integer, while 1e300 and infinity do not, so both
// sides of that range are covered.
TEST(LibraryLimits, RequestsNoMemoryHoldsAreNamedFailuresBeforeAllocating) {
  int generatorCalls = 0;
  const std::vector<Request> requests = {
      {"a table of 2^50 rows", [] { MIRLTable::arrayTableWithLength(kHuge); }},
      {"a keyed table of 2^50 rows",
       [] {
         MIRLTable::arrayTableWithKeysAndLength({"creationDate", "batteryLevel"}, kHuge);
       }},
      {"a dictionary reserving 2^50 entries",
       [] {
         mirl::Dictionary dictionary;
         dictionary.reserve(kHuge);
       }},
      {"2^50 dates by count",
       [] { MIRLDateSeq::dateSequenceStartingCountWithPeriod(Date(0), kHuge, 900.0); }},
      {"2^50 dates by count, typed", [] { mirl::kernel::dateSequenceCount(0.0, kHuge, 900.0); }},
      {"dates to 1e300 one second apart",
       [] { MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(1e300), 1.0); }},
      {"dates to an infinite end",
       [] { MIRLDateSeq::dateSequenceStartingEndingWithPeriod(Date(0), Date(HUGE_VAL), 900.0); }},
      {"dates before 1e18, one second apart",
       [] { MIRLDateSeq::dateSequenceStartingEndingBeforeWithPeriod(Date(0), Date(1e18), 1.0); }},
      {"buckets from 0 to 1e18 s", [] { mirl::kernel::bucketDatesFromTo(0.0, 1e18, 1.0); }},
      {"a bucketed table from 0 to 1e18 s",
       [] {
         // The events here lie one second apart, so the size comes from the bounds passed in; in
         // the next two requests it comes from the events' own dates.
         MIRLBucketer::bucketBatteryLevelFromDateToDateWithPeriod(eventsAt(0, 1), Date(0),
                                                                  Date(1e18), 1.0);
       }},
      {"a bucketed table over events 1e18 s apart",
       [] { MIRLBucketer::bucketBatteryLevelWithPeriod(eventsAt(0, 1e18), 1.0); }},
      {"the older bucketing over events 1e18 s apart",
       [] { MIRLBucketer::oldBucketBatteryLevel(eventsAt(0, 1e18)); }},
      {"a sample table of 2^50 rows",
       [] {
         MIRLBatteryLevelGenerators::generateSampleBucketedIncreasingDataFromWithCount(Date(0),
                                                                                       kHuge);
       }},
      {"a generated sample table of 2^50 rows",
       [&generatorCalls] {
         MIRLBatteryLevelGenerators::generateSampleBucketedDataFromWithCountUsingBlock(
             Date(0), kHuge, [&generatorCalls] {
               ++generatorCalls;
               return 50.0;
             });
       }},
  };
  for (const Request& request : requests) {
    SCOPED_TRACE(request.what);
    // A std::bad_alloc would fail this too, being another type. EXPECT_THROW does not stop the
    // loop, so one run reports every request that fails, each under its trace label.
    EXPECT_THROW(request.make(), mirl::Failure);
  }
  // A Failure thrown after some rows were generated would still satisfy the loop above; the zero
  // count is what shows the refusal came first.
  EXPECT_EQ(generatorCalls, 0) << "the generator ran before the count was refused";
}

// Two short vectors go in, but the largest offset sets the dense length: reaching index 2^50 takes
// 2^50 + 1 slots.
TEST(LibraryLimits, DenseFilterOfAHugeOffsetIsANamedFailure) {
  const std::vector<std::uint64_t> offsets{0, kHuge};
  const std::vector<double> coefficients{1.0, 1.0};
  EXPECT_THROW(mirl::kernel::denseFilterFromSparseFilter(offsets, coefficients), mirl::Failure);
}

}  // namespace
