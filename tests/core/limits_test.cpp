/*
 * Checks the ceiling on memory that a request may ask for. A count times an element size is
 * compared with the machine's limit, and a request past it raises InvalidArgument with a message
 * naming what was asked for. Row blocks and dictionaries must refuse in the same way.
 */
#include "mirl/core/limits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "mirl/core/dictionary.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/row.hpp"
#include "support/matchers.hpp"

namespace {

using mirl_test::failsMentioning;

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

TEST(MemoryLimit, IsTheMachinesMemoryWithinTheAddressSpace) {
  const std::uint64_t limit = mirl::memoryLimit();
  // The limit differs between machines, so only wide bounds are checked, and that a second call
  // agrees.
  EXPECT_GT(limit, std::uint64_t{1} << 20);
  EXPECT_LE(limit, std::uint64_t{1} << 47);
  EXPECT_EQ(mirl::memoryLimit(), limit);
}

TEST(RequireHoldable, PassesUpToTheLimitAndRefusesPastIt) {
  const std::uint64_t limit = mirl::memoryLimit();
  EXPECT_NO_THROW(mirl::requireHoldable(0, 1'000'000, "rows"));
  EXPECT_NO_THROW(mirl::requireHoldable(limit, 1, "bytes"));
  // The division rounds down, so the product can't exceed the limit; one more element, as refused
  // below, does.
  EXPECT_NO_THROW(mirl::requireHoldable(limit / 8, 8, "dates"));
  // Elements of no size need no memory, whatever their count.
  EXPECT_NO_THROW(mirl::requireHoldable(kMaxCount, 0, "empty things"));

  // For example, 2^61 times 8 is 2^64, which would wrap to 0 and seem to fit.
  const struct {
    std::uint64_t count;
    std::uint64_t elementBytes;
    const char* what;
    const char* expected;
  } refused[] = {
      {limit + 1, 1, "bytes", "bytes"},
      {limit / 8 + 1, 8, "dates", "dates"},
      {std::uint64_t{1} << 50, 72, "rows", "1125899906842624 rows"},
      // Products that overflow 64 bits must not wrap into something small.
      {std::uint64_t{1} << 61, 8, "dates", "2305843009213693952 dates"},
      {kMaxCount, kMaxCount, "rows", "18446744073709551615 rows"},
      {2, kMaxCount, "rows", "2 rows"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.expected);
    EXPECT_THAT([&] { mirl::requireHoldable(c.count, c.elementBytes, c.what); },
                failsMentioning<mirl::InvalidArgument>(c.expected));
  }
}

TEST(RequireHoldable, GuardsRowBlocksAndDictionaries) {
  // The allocation itself would escape as std::bad_alloc (or stop a sanitized run).
  EXPECT_THAT([] { mirl::Row::makeMany(nullptr, std::size_t{1} << 50); },
              failsMentioning<mirl::InvalidArgument>("1125899906842624 rows"));

  mirl::Dictionary dictionary{{"a", 1}};
  EXPECT_THAT([&] { dictionary.reserve(std::size_t{1} << 50); },
              failsMentioning<mirl::InvalidArgument>("1125899906842624 dictionary entries"));
  // The refused reserve must leave the existing entry in place.
  EXPECT_EQ(dictionary.size(), 1u);
  EXPECT_EQ(dictionary.get("a"), mirl::Value(1));
}

}  // namespace
