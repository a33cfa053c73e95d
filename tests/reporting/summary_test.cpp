/*
 * Checks the summaries of number and date arrays at two levels. MIRLSummary takes arrays of mixed
 * values and answers a dictionary of results, while the functions in mirl::kernel take plain
 * doubles or dates and answer positions for the least and greatest. NumberSummarizer takes its
 * input in pieces through add, and its summary must match a single pass over the whole. Across
 * both levels NaN entries count and spoil the sum but never win as least or greatest unless
 * nothing else is there, and empty input is refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/reporting/summary.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Array;
using mirl::Date;
using mirl::Dictionary;
using mirl::Value;
using testing::ElementsAre;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Both the name and the full reason must match. An exception of an unrelated type is not caught
// here and fails the test through the framework.
template <class Call>
void expectInvalidArgument(Call call, const std::string& reason) {
  try {
    call();
    ADD_FAILURE() << "no failure; expected " << reason;
  } catch (const mirl::InvalidArgument& failure) {
    EXPECT_EQ(failure.name(), "InvalidArgument");
    EXPECT_EQ(failure.reason(), reason);
  }
}

// Answers a marker text for a missing key, so a comparison fails with a readable value instead of
// dereferencing null.
Value entry(const Dictionary& record, const char* key) {
  const Value* value = record.find(key);
  return value != nullptr ? *value : Value(std::string("<absent>"));
}

TEST(MIRLSummary, DoubleSummaryHoldsFiveEntriesInOrder) {
  const Dictionary record = MIRLSummary::doubleSummary({2, 4, 9});
  EXPECT_THAT(record.keys(), ElementsAre("avg", "sum", "count", "min", "max"));
  // The sum is 2 + 4 + 9 = 15 and the average 15 / 3 = 5. Both are doubles though the entries are
  // integers, while the count stays an integer.
  EXPECT_EQ(entry(record, "avg"), Value(5.0));
  EXPECT_EQ(entry(record, "sum"), Value(15.0));
  EXPECT_EQ(entry(record, "count"), Value(3));
  EXPECT_TRUE(entry(record, "count").number().isInt64());
  EXPECT_TRUE(entry(record, "avg").number().isDouble());
}

TEST(MIRLSummary, MinAndMaxAreTheEntriesThemselves) {
  // The least entry is an integer, the greatest a single-precision number: both keep their kind.
  const Dictionary record = MIRLSummary::doubleSummary({2.5, Value(1), 7.0F, 3.0});
  EXPECT_TRUE(entry(record, "min").number().isInt64());
  EXPECT_EQ(entry(record, "min"), Value(1));
  EXPECT_TRUE(entry(record, "max").number().isFloat32());
  EXPECT_EQ(entry(record, "max"), Value(7.0F));
  // Of equal entries the first is answered.
  const Dictionary ties = MIRLSummary::doubleSummary({Value(5), 5.0, 1.0F, 1.0});
  // 5 and 5.0 are equal, so only the kind tells which one was answered: the integer comes first.
  // For the least entry the single-precision 1 precedes the double.
  EXPECT_TRUE(entry(ties, "max").number().isInt64());
  EXPECT_TRUE(entry(ties, "min").number().isFloat32());
}

TEST(MIRLSummary, NaNEntries) {
  struct Case {
    Array x;
    double sum, min, max;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN makes the sum NaN but is passed over for least and greatest, wherever it stands. Only an
  // array of nothing but NaN answers NaN for those too. Infinities of both signs also add up to
  // NaN, yet still count as the least and greatest entries.
  for (const Case& c :
       {Case{{kNaN, 3.0, 1.0}, kNaN, 1.0, 3.0}, Case{{3.0, kNaN, 1.0, kNaN}, kNaN, 1.0, 3.0},
        Case{{kNaN, kNaN}, kNaN, kNaN, kNaN}, Case{{inf, -inf, 0.0}, kNaN, -inf, inf},
        Case{{inf, 2.0}, inf, 2.0, inf}}) {
    const Dictionary record = MIRLSummary::doubleSummary(c.x);
    EXPECT_EQ(entry(record, "sum"), Value(c.sum));
    // The divisor is the full length, NaN entries included.
    EXPECT_EQ(entry(record, "avg"), Value(c.sum / static_cast<double>(c.x.size())));
    EXPECT_EQ(entry(record, "min"), Value(c.min));
    EXPECT_EQ(entry(record, "max"), Value(c.max));
  }
}

TEST(MIRLSummary, DateSummaryFindsTheEarliestAndLatestAnywhere) {
  const Dictionary record =
      MIRLSummary::dateSummary({Date(900.0), Date(-50.0), Date(1e9), Date(0.0)});
  EXPECT_THAT(record.keys(), ElementsAre("count", "min", "max"));
  EXPECT_EQ(entry(record, "count"), Value(4));
  EXPECT_EQ(entry(record, "min"), Value(Date(-50.0)));
  EXPECT_EQ(entry(record, "max"), Value(Date(1e9)));
  // The NaN date stands first, so a scan that simply kept its first entry as the starting
  // candidate would answer NaN. The one real date is both earliest and latest.
  const Dictionary one = MIRLSummary::dateSummary({Date(kNaN), Date(7.0)});
  EXPECT_EQ(entry(one, "min"), Value(Date(7.0)));
  EXPECT_EQ(entry(one, "max"), Value(Date(7.0)));
}

TEST(MIRLSummary, RefusesEmptyArraysAndWrongEntries) {
  const std::string empty =
      "cannot summarise an empty array: it has no least and no greatest entry";
  expectInvalidArgument([] { MIRLSummary::doubleSummary({}); }, empty);
  expectInvalidArgument([] { MIRLSummary::dateSummary({}); }, empty);
  expectInvalidArgument(
      [] {
        // Positions in the message count from 0, so the second entry is reported as position 1.
        MIRLSummary::doubleSummary({1, "two", 3});
      },
      "the entry at position 1 is a text, not a number");
  expectInvalidArgument(
      [] {
        MIRLSummary::doubleSummary({1, 2, Date(0.0)});
      },
      "the entry at position 2 is a date, not a number");
  expectInvalidArgument(
      [] {
        MIRLSummary::dateSummary({Date(0.0), Value::null()});
      },
      "the entry at position 1 is a null, not a date");
  expectInvalidArgument([] { MIRLSummary::dateSummary({5}); },
                        "the entry at position 0 is a number, not a date");
  // The kernel refuses empty input itself, in the same words as the dictionary functions.
  expectInvalidArgument([] { mirl::kernel::summarizeNumbers({}); }, empty);
}

TEST(SummaryKernels, AnswerPositions) {
  const std::vector<double> x = {4.0, kNaN, -1.0, 8.0, -1.0, 8.0};
  const mirl::kernel::NumberSummary summary = mirl::kernel::summarizeNumbers(x);
  EXPECT_EQ(summary.count, 6U);
  // -1 stands at positions 2 and 4 and 8 at positions 3 and 5; the first of each wins. The NaN at
  // position 1 is skipped but keeps its place in the numbering and in the count of 6.
  EXPECT_EQ(summary.minIndex, 2U);
  EXPECT_EQ(summary.maxIndex, 3U);
  EXPECT_TRUE(std::isnan(summary.sum));
  const std::vector<double> plain = {0.1, 0.2, 0.3};
  // An exact comparison that fixes the order of the additions: from left to right the sum is
  // 0.6000000000000001, while 0.1 + (0.2 + 0.3) gives 0.6.
  EXPECT_EQ(mirl::kernel::summarizeNumbers(plain).sum, (0.1 + 0.2) + 0.3);

  const std::vector<Date> dates = {Date(kNaN), Date(kNaN), Date(3.0), Date(-3.0)};
  const mirl::kernel::DateSummary dateSummary = mirl::kernel::summarizeDates(dates);
  EXPECT_EQ(dateSummary.minIndex, 3U);
  EXPECT_EQ(dateSummary.maxIndex, 2U);
  const std::vector<Date> allNaN = {Date(kNaN), Date(kNaN)};
  // With no real date to choose, the answer is still a valid position, the first.
  EXPECT_EQ(mirl::kernel::summarizeDates(allNaN).minIndex, 0U);
}

TEST(SummaryKernels, PiecesSummariseAsTheWhole) {
  std::vector<double> x(5000, 1.0);
  for (std::size_t i = 0; i < 1500; ++i) x[i] = kNaN;  // leading NaNs across pieces
  x[1700] = -3.0;
  x[4000] = -3.0;  // a tie in a later piece: the first stays
  x[2500] = 1e9;
  // Most multiples of 0.1 are inexact in binary, so the sum depends on the order of the additions
  // and a regrouped one could show up in the comparison below.
  for (std::size_t i = 1501; i < x.size(); i += 7) x[i] = 0.1 * static_cast<double>(i);
  // Leaves out the 1500 leading NaNs, because a NaN sum could not be compared. The -3 from index
  // 1700 now stands at 200 and the 1e9 from index 2500 at 1000.
  const std::vector<double> tail(x.begin() + 1500, x.end());
  const mirl::kernel::NumberSummary whole = mirl::kernel::summarizeNumbers(tail);
  mirl::kernel::NumberSummarizer pieces;
  const std::span<const double> all(tail);
  pieces.add(all.subspan(0, 1));
  // An empty piece between others must change nothing, though empty input as a whole is refused.
  pieces.add(all.subspan(1, 0));
  pieces.add(all.subspan(1, 332));
  pieces.add(all.subspan(333));
  const mirl::kernel::NumberSummary joined = pieces.summary();
  EXPECT_EQ(joined.sum, whole.sum);  // bit for bit: the adds run in the same order
  EXPECT_EQ(joined.count, whole.count);
  // Positions count from the start of the first piece, not of the current one. The least entry is
  // number 199 of the piece that starts at 1, hence 200; the greatest is number 667 of the piece
  // that starts at 333, hence 1000.
  EXPECT_EQ(joined.minIndex, whole.minIndex);
  EXPECT_EQ(joined.maxIndex, whole.maxIndex);

  // Through the dynamic shell, which converts in pieces of its own.
  const Array values(x.begin(), x.end());
  const Dictionary record = MIRLSummary::doubleSummary(values);
  EXPECT_EQ(entry(record, "min"), Value(-3.0));
  EXPECT_EQ(entry(record, "max"), Value(1e9));
  EXPECT_EQ(entry(record, "count"), Value(5000));
  EXPECT_TRUE(std::isnan(entry(record, "sum").doubleValue()));
  const std::vector<double> numbersOnly(x.begin() + 1500, x.end());
  const Dictionary finite =
      MIRLSummary::doubleSummary(Array(numbersOnly.begin(), numbersOnly.end()));
  // These are the same numbers as in tail, so the sum must equal the kernel's exactly, however the
  // array was split for conversion.
  EXPECT_EQ(entry(finite, "sum"), Value(whole.sum));

  Array dates;
  for (std::size_t i = 0; i < 3000; ++i)
    dates.emplace_back(Date(i == 2999 ? -1.0 : 900.0 * static_cast<double>(i)));
  // The earliest date is the very last entry, so the whole array has to be read to find it. The
  // latest is the entry just before, at index 2998.
  const Dictionary dateRecord = MIRLSummary::dateSummary(dates);
  EXPECT_EQ(entry(dateRecord, "min"), Value(Date(-1.0)));
  EXPECT_EQ(entry(dateRecord, "max"), Value(Date(900.0 * 2998)));
  // A summarizer that was given nothing refuses only when its summary is asked for.
  expectInvalidArgument([] { mirl::kernel::NumberSummarizer().summary(); },
                        "cannot summarise an empty array: it has no least and no greatest entry");
  Array late(2000, Value(1.0));
  // The wrong entry lies deep in the array, and the message must give its position in the whole
  // array even when the conversion runs in pieces.
  late[1900] = "x";
  expectInvalidArgument([&] { MIRLSummary::doubleSummary(late); },
                        "the entry at position 1900 is a text, not a number");
}

}  // namespace
