/*
 * Checks how dated battery events are assigned to time buckets, through the table functions and
 * through the kernels that work on plain doubles. Small tables of cases fix the cursor's rules,
 * and the kernel answers then serve as the reference for large tables and for the one-pass forms.
 * Helpers build event tables and read levels and dates back as doubles, with NaN standing for a
 * bucket without an event. The older bucket functions follow other rules and write log lines, so
 * their tests put a capturing sink in place first. That sink is process-wide state and has to be
 * restored before the captured variables die.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mirl/bucketing/bucketer.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/log.hpp"
#include "mirl/time/date_seq.hpp"
#include "support/printers.hpp"

namespace {

using mirl::Date;
using mirl::Row;
using mirl::Table;
using mirl::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Events as the host hands them: fixed rows with a date and a level.
Table eventsAt(const std::vector<double>& dates, const std::vector<Value>& levels) {
  std::vector<mirl::RowPointer> rows;
  for (std::size_t i = 0; i < dates.size(); ++i) {
    // `levels` must be at least as long as `dates`, since both are read at the same index.
    rows.push_back(Row::makeFixed({{"creationDate", Date(dates[i])}, {"batteryLevel", levels[i]}}));
  }
  return Table(std::move(rows));
}

Table eventsAt(const std::vector<double>& dates) {
  std::vector<Value> levels;
  for (std::size_t i = 0; i < dates.size(); ++i)
    levels.emplace_back(std::int64_t{80} - std::int64_t(i));
  // Levels fall by one from 80, so a level found in a bucket tells which event was taken: 78 is
  // the event at index 2.
  return eventsAt(dates, levels);
}

std::vector<Date> datesAt(const std::vector<double>& seconds) {
  std::vector<Date> dates;
  for (const double s : seconds) dates.emplace_back(s);
  return dates;
}

// A table's levels as doubles (NaN for the missing marker) and its dates as seconds.
std::vector<double> levelsOf(const Table& table) {
  std::vector<double> levels;
  // The cell is dereferenced unchecked, so this suits only tables whose rows all carry a level. A
  // missing level is itself a number, NaN, and needs no special case.
  for (const auto& row : table) levels.push_back(row->get("batteryLevel")->doubleValue());
  return levels;
}
std::vector<double> datesOf(const Table& table) {
  std::vector<double> dates;
  for (const auto& row : table)
    dates.push_back(row->get("creationDate")->date().secondsSinceReference());
  return dates;
}

// NaN is unequal to itself, so a plain vector comparison would fail on a bucket correctly marked
// as missing. Here NaN matches NaN, and other values must be exactly equal, with no tolerance.
MATCHER_P(LevelsAre, expected, "") {
  const std::vector<double>& actual = arg;
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const bool same = std::isnan(expected[i]) ? std::isnan(actual[i]) : actual[i] == expected[i];
    if (!same) return false;
  }
  return true;
}

// The name must match in full, while `reason` need only occur somewhere in the message. Types
// derived from `mirl::Failure` match too.
auto failsWith(const char* name, const std::string& reason) {
  return testing::Throws<mirl::Failure>(
      testing::AllOf(testing::Property(&mirl::Failure::name, std::string(name)),
                     testing::Property(&mirl::Failure::reason, testing::HasSubstr(reason))));
}

// One input for the cursor with the levels it must give, one for each bucket. `period` is the
// length of a bucket and need not equal the distance between the bucket dates.
struct CursorCase {
  const char* what;
  std::vector<double> events;
  std::vector<double> buckets;
  double period;
  std::vector<double> levels;  // events are levelled 80, 79, … in list order
};

TEST(MIRLBucketer, TheCursorTakesTheFirstEventOfEachBucket) {
  // A bucket covers its start up to but not including start + period. In the first case 0 and 100
  // both fall in [0, 900) and the earlier listed one wins (80), then 950 gives 78 and 2000 gives
  // 77. Taking an event does not use it up, so 700 serves three overlapping buckets. The cursor
  // stops at an event that lies beyond the bucket, so in the descending list 2000 blocks the first
  // two buckets, and 1000 and 0 are not reached.
  const CursorCase cases[] = {
      {"first of several", {0, 100, 950, 2000}, {0, 900, 1800}, 900, {80, 78, 77}},
      {"empty middle bucket", {0, 2000}, {0, 900, 1800}, 900, {80, kNaN, 79}},
      {"event on a bucket end", {900}, {0, 900}, 900, {kNaN, 80}},
      {"buckets before the events", {0}, {-1800, -900, 0}, 900, {kNaN, kNaN, 80}},
      {"overlapping buckets share one event", {700}, {0, 300, 600}, 900, {80, 80, 80}},
      {"descending events are never gone back to",
       {2000, 1000, 0},
       {0, 900, 1800},
       900,
       {kNaN, kNaN, 80}},
      {"events after the last bucket", {0, 5000}, {0}, 900, {80}},
      {"no events", {}, {0, 900}, 900, {kNaN, kNaN}},
      {"no buckets", {0, 1}, {}, 900, {}},
      {"zero period", {0, 900}, {0, 900}, 0, {kNaN, kNaN}},
      {"negative period", {0, 900}, {0, 900}, -900, {kNaN, kNaN}},
      {"NaN period", {0, 900}, {0, 900}, kNaN, {kNaN, kNaN}},
      {"an event dated NaN is passed over", {0, kNaN, 1000}, {0, 900}, 900, {80, 78}},
      {"a NaN bucket keeps the cursor", {0, 1000}, {kNaN, 0, 900}, 900, {kNaN, 80, 79}},
      {"unaligned buckets", {10, 950}, {5, 905}, 900, {80, 79}},
  };
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> eventLevels;
    // The same numbering as in `eventsAt`, so one list of expected levels serves both the kernel
    // and the table.
    for (std::size_t i = 0; i < c.events.size(); ++i) eventLevels.push_back(80.0 - double(i));
    // The case runs on plain doubles first and then on tables, which shows whether a fault lies in
    // the cursor or in the handling of rows.
    EXPECT_THAT(mirl::kernel::bucketLevels(c.events, eventLevels, c.buckets, c.period),
                LevelsAre(c.levels));
    const Table table = MIRLBucketer::bucketBatteryLevelForDatesWithPeriod(
        eventsAt(c.events), datesAt(c.buckets), c.period);
    EXPECT_THAT(levelsOf(table), LevelsAre(c.levels));
  }
}

TEST(MIRLBucketer, KernelAnswersIndicesAndChecksItsSpans) {
  const std::vector<double> events{0, 100, 950, 2000};
  const std::vector<double> buckets{0, 900, 1800, 2700};
  // Indices point into `events`: 950 is index 2 for the bucket at 900, 2000 is index 3 for the one
  // at 1800, and nothing lies at or after 2700.
  EXPECT_EQ(mirl::kernel::bucketEventIndices(events, buckets, 900),
            (std::vector<std::int64_t>{0, 2, 3, mirl::kernel::kNoEvent}));
  // The form that writes into the caller's memory needs room for one index per bucket; here 3
  // places meet 4 buckets and the call is refused.
  std::vector<std::int64_t> tooShort(3);
  EXPECT_THAT([&] { mirl::kernel::bucketEventIndices(events, buckets, 900, tooShort); },
              failsWith("InvalidArgument", "room for 3 bucket indices, not 4"));
  // Levels are matched to events by position, so differing lengths are refused.
  const std::vector<double> levels{1, 2};
  EXPECT_THAT([&] { mirl::kernel::bucketLevels(events, levels, buckets, 900); },
              failsWith("InvalidArgument", "2 event levels for 4 event dates"));
}

TEST(MIRLBucketer, RowsKeepTheLevelKindAndMarkMissingWithAFloatNaN) {
  // Each level has a different number kind, so a conversion on the way into the bucket rows would
  // show in the checks below.
  const Table events =
      eventsAt({0, 1000, 2000}, {Value(std::int64_t{80}), Value(79.5f), Value(78.25)});
  const Table table = MIRLBucketer::bucketBatteryLevelForDatesWithPeriod(
      events, datesAt({0, 900, 1800, 2700}), 900);
  ASSERT_EQ(table.size(), 4U);
  EXPECT_EQ(datesOf(table), (std::vector<double>{0, 900, 1800, 2700}));
  EXPECT_TRUE(table[0]->get("batteryLevel")->number().isInt64());
  EXPECT_EQ(table[0]->get("batteryLevel")->number().int64Value(), 80);
  EXPECT_TRUE(table[1]->get("batteryLevel")->number().isFloat32());
  EXPECT_TRUE(table[2]->get("batteryLevel")->number().isDouble());
  // The bucket at 2700 starts after the last event at 2000. Its marker is a 32-bit float NaN
  // whatever kinds the other levels have.
  const mirl::Number missing = table[3]->get("batteryLevel")->number();
  EXPECT_TRUE(missing.isFloat32());
  EXPECT_TRUE(std::isnan(missing.doubleValue()));
  // The rows accept later writes (gap filling writes into them in place).
  for (const auto& row : table) EXPECT_FALSE(row->isFixed());
  table[3]->set("batteryLevel", Value(78));
  // The write replaced the cell in place: the row still has two names, in their old order.
  EXPECT_EQ(table[3]->names(), (std::vector<std::string>{"creationDate", "batteryLevel"}));
}

TEST(MIRLBucketer, FromDateToDateCoversTheHalfOpenRange) {
  const Table events = eventsAt({0});
  // The expected count is the range divided by 900, rounded to the nearest whole number with a
  // half going to the even one: 450 is 0.5 and gives 0, 451 gives 1, 1350 is 1.5 and gives 2. So
  // 1349 gives one row although 900 lies before it. A range of -449 still counts as empty.
  const struct {
    double to;
    std::size_t rows;
  } cases[] = {{3600, 4}, {0, 0}, {450, 0}, {451, 1}, {900, 1}, {1349, 1}, {1350, 2}, {-449, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    const Table table =
        MIRLBucketer::bucketBatteryLevelFromDateToDateWithPeriod(events, Date(0), Date(c.to), 900);
    EXPECT_EQ(table.size(), c.rows);
    // `back()` needs at least one row. Dates start at 0, so the last of n rows lies at 900 × (n -
    // 1).
    if (c.rows > 0) {
      EXPECT_EQ(datesOf(table).back(), 900.0 * double(c.rows - 1));
    }
  }
  EXPECT_THAT(
      [&] {
        MIRLBucketer::bucketBatteryLevelFromDateToDateWithPeriod(events, Date(0), Date(-3600), 900);
      },
      failsWith("DATERANGENEGPERIOD", "Negative date range supplied"));
  // Half a period backwards is already refused, whereas -449 in the cases above gives an empty
  // table.
  EXPECT_THAT(
      [&] {
        MIRLBucketer::bucketBatteryLevelFromDateToDateWithPeriod(events, Date(0), Date(-450), 900);
      },
      failsWith("DATERANGENEGPERIOD", "Negative date range supplied"));
  EXPECT_THAT(
      [&] {
        MIRLBucketer::bucketBatteryLevelFromDateToDateWithPeriod(events, Date(0), Date(3600), 0);
      },
      failsWith("DATERANGENEGPERIOD", "supplied period is zero (divide by zero)"));
  // About 1e300 buckets would be needed, and the caller must get the library's own failure for
  // that.
  EXPECT_THAT(
      [&] {
        MIRLBucketer::bucketBatteryLevelFromDateToDateWithPeriod(events, Date(0), Date(1e300), 1);
      },
      failsWith("InvalidArgument", "cannot be held in memory"));
}

TEST(MIRLBucketer, WithPeriodSpansTheEventsThemselves) {
  Table table = MIRLBucketer::bucketBatteryLevelWithPeriod(eventsAt({0, 3600}), 900);
  // The end is left out: the range 0 to 3600 gives four starts, and the event at 3600 itself falls
  // in none of them.
  EXPECT_EQ(datesOf(table), (std::vector<double>{0, 900, 1800, 2700}));
  EXPECT_THAT(levelsOf(table), LevelsAre(std::vector<double>{80, kNaN, kNaN, kNaN}));

  // Whatever the order, the span runs from the earliest to the latest event.
  table = MIRLBucketer::bucketBatteryLevelWithPeriod(eventsAt({1800, 0, 950}), 900);
  // The earliest date is 0 and the latest 1800, though 1800 is listed first; two periods fit
  // between them.
  EXPECT_EQ(datesOf(table), (std::vector<double>{0, 900}));

  // One event, or several at the same moment, spans no time and so gives no buckets.
  EXPECT_TRUE(MIRLBucketer::bucketBatteryLevelWithPeriod(eventsAt({500}), 900).empty());
  EXPECT_TRUE(MIRLBucketer::bucketBatteryLevelWithPeriod(eventsAt({500, 500, 500}), 900).empty());
  // With no events the answer is an empty table even for a zero period, which the last check shows
  // is refused once there are events to span.
  EXPECT_TRUE(MIRLBucketer::bucketBatteryLevelWithPeriod(Table(), 0).empty());
  // A NaN date cannot bound a span, so a list of nothing else behaves like an empty one.
  EXPECT_TRUE(MIRLBucketer::bucketBatteryLevelWithPeriod(eventsAt({kNaN}), 900).empty());
  EXPECT_THAT(
      [] {
        MIRLBucketer::bucketBatteryLevelWithPeriod(eventsAt({0, 900}), 0);
      },
      failsWith("DATERANGENEGPERIOD", "supplied period is zero (divide by zero)"));
}

TEST(MIRLBucketer, RefusesEventsWithoutADateOrAChosenLevel) {
  // The first two rows are good and the third is swapped for a different bad one before each table
  // is built, so the messages must all name position 2.
  std::vector<mirl::RowPointer> rows = eventsAt({0, 900}).rows();
  // The right number of seconds is still refused when it is stored as a plain number instead of a
  // date.
  rows.push_back(Row::makeFixed({{"creationDate", Value(1800.0)}, {"batteryLevel", Value(70)}}));
  const Table numberDate(rows);
  rows.back() = Row::makeFixed({{"batteryLevel", Value(70)}});
  const Table noDate(rows);
  rows.back() = Row::makeFixed({{"creationDate", Date(1800)}, {"batteryLevel", Value("full")}});
  const Table textLevel(rows);
  rows.back() = Row::makeFixed({{"creationDate", Date(1800)}});
  const Table noLevel(rows);
  // The bucket at 1800 makes the third event a chosen one, which is what brings its level to be
  // read.
  const std::vector<Date> dates = datesAt({0, 900, 1800});

  EXPECT_THAT(
      [&] { MIRLBucketer::bucketBatteryLevelForDatesWithPeriod(numberDate, dates, 900); },
      failsWith("InvalidArgument", "row 2 holds a number, not a date, under \"creationDate\""));
  EXPECT_THAT([&] { MIRLBucketer::bucketBatteryLevelWithPeriod(noDate, 900); },
              failsWith("InvalidArgument", "row 2 has no cell \"creationDate\""));
  EXPECT_THAT(
      [&] { MIRLBucketer::bucketBatteryLevelForDatesWithPeriod(textLevel, dates, 900); },
      failsWith("InvalidArgument", "event 2 holds a text, not a number, under \"batteryLevel\""));
  EXPECT_THAT([&] { MIRLBucketer::oldBucketBatteryLevelForDates(noLevel, dates); },
              failsWith("InvalidArgument", "event 2 has no cell \"batteryLevel\""));
  // An event no bucket takes is not read for its level.
  EXPECT_EQ(MIRLBucketer::bucketBatteryLevelForDatesWithPeriod(noLevel, datesAt({0}), 900).size(),
            1U);
}

// Tables of tens of thousands of buckets: their rows share their block through several owners,
// and their blocks and the dates' work buffer are large enough to be kept and reused from one
// call to the next. Each call answers as the kernel does, whatever memory it was given.
TEST(MIRLBucketer, LargeTablesAnswerAsTheKernelCallAfterCall) {
  // A fixed seed gives the same gaps on each run, so a failure can be repeated.
  std::mt19937_64 random(11);
  // Gaps average 290 seconds, about three events to a 900-second bucket. They stay below 430, so
  // no bucket within the span is left without an event.
  std::uniform_real_distribution<double> gap(150.0, 430.0);
  for (const std::size_t count : {30'000U, 1'200'000U}) {
    std::vector<double> dates(count);
    std::vector<double> levels(count);
    std::vector<mirl::RowPointer> rows =
        Row::makeMany(mirl::KeySet::make({"creationDate", "batteryLevel"}), count);
    double date = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
      dates[i] = date;
      // Levels run from 100 down to 1 and start again, so neighbouring events differ and picking
      // the wrong one shows up.
      levels[i] = static_cast<double>(100 - static_cast<int>(i % 100));
      rows[i]->set("creationDate", Date(date));
      rows[i]->set("batteryLevel", levels[i]);
      date += gap(random);
    }
    const Table events(std::move(rows));
    const std::vector<double> expected =
        mirl::kernel::bucketLevelsForEvents(dates, levels, 900).levels;
    // Declared outside the loop, so the table of one call is still alive while the next is built,
    // and is released only by the assignment.
    Table table;
    for (int call = 0; call < 3; ++call) {
      table = MIRLBucketer::bucketBatteryLevelWithPeriod(events, 900);
      ASSERT_THAT(levelsOf(table), LevelsAre(expected)) << count << " events, call " << call;
      // New rows must be writable on later calls too, when memory may have been used before.
      ASSERT_FALSE(table[0]->isFixed());
    }
  }
}

// Captures the log lines written while it lives, and puts the previous sink back after.
class CapturedLog {
 public:
  // The sink holds `this`, so the object has to stay where it is while installed; its mutex
  // already rules out copying.
  CapturedLog()
      : previous_(mirl::setLogSink([this](std::string_view line) {
          std::lock_guard lock(mutex_);
          lines_.emplace_back(line);
        })) {}
  // The old sink goes back before the members are destroyed, so later lines do not reach a dead
  // `lines_`.
  ~CapturedLog() { mirl::setLogSink(previous_); }
  std::vector<std::string> lines() {
    // A copy is made under the lock, so the caller can read it while logging goes on.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // The mutex and the lines are declared before `previous_` because its initializer installs the
  // sink, and a line could arrive at once.
  std::mutex mutex_;
  std::vector<std::string> lines_;
  mirl::LogSink previous_;
};

TEST(MIRLBucketer, OldFamilyCarriesTheLastKnownLevelForwardAndLogs) {
  CapturedLog log;
  const Table table = MIRLBucketer::oldBucketBatteryLevelForDates(
      eventsAt({0, 1000}, {Value(50), Value(49)}), datesAt({-900, 0, 900, 1800, kNaN}));
  // The old rule takes the level of the latest known event: 900 still has 50 because the next
  // event comes at 1000. A date before the first event, and a NaN date, which no event can be
  // compared with, fall back to the first level.
  EXPECT_EQ(levelsOf(table), (std::vector<double>{50, 50, 50, 49, 50}));
  // Unlike the rows of the newer functions, these do not accept writes.
  for (const auto& row : table) EXPECT_TRUE(row->isFixed());
  EXPECT_TRUE(table[0]->get("batteryLevel")->number().isInt64());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"Start \"MIRLBucketer::oldBucketBatteryLevelForDates\"",
                                      "End \"MIRLBucketer::oldBucketBatteryLevelForDates\""}));
}

TEST(MIRLBucketer, OldFamilyTakesTheLastQualifyingEventInListOrder) {
  CapturedLog log;
  const Table table = MIRLBucketer::oldBucketBatteryLevelForDates(
      eventsAt({0, 1000, 500}, {Value(50), Value(49), Value(48)}), datesAt({600, 1200}));
  // At 600 the events at 0 and 500 qualify and the later listed one gives 48. At 1200 all three
  // qualify, and 48 wins again because it is listed last, although the event at 1000 is more
  // recent.
  EXPECT_EQ(levelsOf(table), (std::vector<double>{48, 48}));
}

TEST(MIRLBucketer, OldFamilyOverTheEventsIncludesTheEnd) {
  CapturedLog log;
  const Table table =
      MIRLBucketer::oldBucketBatteryLevel(eventsAt({0, 1800}, {Value(50), Value(48)}));
  // No period is passed and the dates come out 900 seconds apart. The last event's own date is a
  // row here, whereas the newer functions stop before it.
  EXPECT_EQ(datesOf(table), (std::vector<double>{0, 900, 1800}));
  EXPECT_EQ(levelsOf(table), (std::vector<double>{50, 50, 48}));
  // One start line and one end line, so the call is logged once.
  EXPECT_EQ(log.lines().size(), 2U);
}

TEST(MIRLBucketer, OldFamilyRefusesAnEmptyEventListWithoutLogging) {
  CapturedLog log;
  EXPECT_THAT([] { MIRLBucketer::oldBucketBatteryLevelForDates(Table(), datesAt({0})); },
              failsWith("InvalidArgument", "needs at least one event"));
  EXPECT_THAT([] { MIRLBucketer::oldBucketBatteryLevel(Table()); },
              failsWith("InvalidArgument", "needs at least one event"));
  // The refusal must come before the start line is written, or the log would show a start without
  // an end.
  EXPECT_TRUE(log.lines().empty());
}

TEST(LogSink, ReplacingAnswersThePreviousSinkAndEmptyRestoresTheSystemLog) {
  std::vector<std::string> first;
  // The sink refers to the local `first`, so `original` has to be back in place before the test
  // ends.
  const mirl::LogSink original =
      mirl::setLogSink([&](std::string_view l) { first.emplace_back(l); });
  mirl::logLine("one");
  const mirl::LogSink replaced = mirl::setLogSink({});
  ASSERT_TRUE(replaced);
  // A replaced sink stays callable by whoever holds it: "two" goes straight to `first`, although
  // the sink is no longer installed.
  replaced("two");
  EXPECT_EQ(first, (std::vector<std::string>{"one", "two"}));
  // An empty sink was in place, so the answer for the previous one is empty as well.
  EXPECT_FALSE(mirl::setLogSink(original));
}

TEST(LogSink, ReplacingWhileOtherThreadsLogLosesNoLine) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  // Each sink only counts, so the two totals together tell how many lines were delivered,
  // whichever sink took them.
  const mirl::LogSink toFirst = [&](std::string_view) { first.fetch_add(1); };
  const mirl::LogSink toSecond = [&](std::string_view) { second.fetch_add(1); };
  const mirl::LogSink original = mirl::setLogSink(toFirst);
  constexpr int kLines = 20000;
  std::thread logger([] {
    for (int i = 0; i < kLines; ++i) mirl::logLine("line");
  });
  // The swaps run while the logger is writing, so lines can arrive on either side of a
  // replacement.
  for (int i = 0; i < 2000; ++i) mirl::setLogSink(i % 2 == 0 ? toSecond : toFirst);
  // Joining first ensures that no line goes to `original`, which would be missing from the sum.
  logger.join();
  mirl::setLogSink(original);
  // A lost line would make the sum too small and a line given to both sinks would make it too
  // large.
  EXPECT_EQ(first.load() + second.load(), kLines);
}

}  // namespace

namespace {

// The one-pass forms over the events' own span must answer exactly what the cursor answers over
// laid-out bucket dates, for ascending events (their fast path) and any others.
void expectSameAsLaidOut(const std::vector<double>& dates, double period) {
  std::vector<double> levels;
  // The level is the event's own index, so equal levels mean that the same event was chosen.
  for (std::size_t i = 0; i < dates.size(); ++i) levels.push_back(static_cast<double>(i));
  // Laid-out dates are the reference: the cursor runs over them, and the one-pass forms must give
  // the same result without being handed them.
  const std::vector<double> buckets = mirl::kernel::bucketDatesForEvents(dates, period);
  const mirl::kernel::BucketLevels fused =
      mirl::kernel::bucketLevelsForEvents(dates, levels, period);
  const mirl::kernel::BucketIndices indices =
      mirl::kernel::bucketEventIndicesForEvents(dates, period);
  EXPECT_THAT(fused.levels, LevelsAre(mirl::kernel::bucketLevels(dates, levels, buckets, period)));
  EXPECT_EQ(indices.indices, mirl::kernel::bucketEventIndices(dates, buckets, period));
  // Into memory a previous device left, longer or shorter than this one needs.
  for (const std::size_t leftOver : {std::size_t{1}, buckets.size() + 7}) {
    // The old contents are -1, which is no event's level, so an entry left unwritten would be
    // noticed. The lengths tried make the call both grow and shrink the vector.
    std::vector<double> reused(leftOver, -1.0);
    const double first = mirl::kernel::bucketLevelsForEventsInto(dates, levels, period, reused);
    EXPECT_THAT(reused, LevelsAre(fused.levels)) << leftOver << " left over";
    // NaN marks the absence of buckets and is unequal to itself, so its presence is compared first
    // and the value only when there is one.
    EXPECT_EQ(std::isnan(first), std::isnan(fused.firstDate));
    if (!std::isnan(first)) {
      EXPECT_EQ(first, fused.firstDate);
    }
  }
  if (buckets.empty()) {
    EXPECT_TRUE(std::isnan(fused.firstDate));
  } else {
    EXPECT_EQ(fused.firstDate, buckets.front());
    EXPECT_EQ(indices.firstDate, buckets.front());
    // First date, count and period must be enough to rebuild the bucket dates exactly, to the last
    // bit.
    EXPECT_EQ(mirl::kernel::dateSequenceCount(fused.firstDate, buckets.size(), period), buckets);
  }
}

TEST(MIRLBucketerKernel, OnePassFormsAnswerAsTheCursorOverLaidDates) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> gap(0.0, 2000.0);
  std::uniform_int_distribution<int> shape(0, 5);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    // The periods cycle through 900, a value that changes with the trial (1.7 for trial 1, 4.7 for
    // trial 4) and 333.3, so that both whole and inexact steps are tried.
    const double period = trial % 3 == 0 ? 900.0 : trial % 3 == 1 ? 0.7 + trial : 333.3;
    const double first = trial % 2 == 0 ? 0.0 : 1234567.891 + trial;
    std::vector<double> dates;
    double date = first;
    const int count = 1 + trial % 60;
    for (int k = 0; k < count; ++k) {
      switch (shape(random)) {
        case 0:  // exactly on a bucket start, as the sequence computes it
          // Rounds up to a multiple of the period after `first`: with first 0 and period 900, 1000
          // becomes 1800.
          date = first + std::ceil((date - first) / period) * period;
          break;
        case 1:  // just before the next bucket start
          // The largest double below the next start: with the same numbers, the one just under
          // 1800. It must still land in the earlier bucket.
          date = std::nextafter(first + (std::floor((date - first) / period) + 1) * period, 0.0);
          break;
        case 2:  // a repeat of the last date
          break;
        default:
          date += gap(random);
      }
      dates.push_back(date);
    }
    expectSameAsLaidOut(dates, period);
    // The same trial is then disturbed, by order on every fifth and by a NaN date on every
    // seventh, to leave the path for ascending events.
    if (trial % 5 == 0) std::swap(dates.front(), dates.back());  // not ascending
    if (trial % 7 == 0) dates[dates.size() / 2] = kNaN;
    expectSameAsLaidOut(dates, period);
  }
}

TEST(MIRLBucketerKernel, OnePassFormsFollowTheCursorWhereRoundingMakesBucketsOverlapOrPart) {
  // Bucket i ends at start(i) + period, which rounding can put a unit in the last place after
  // or before start(i + 1); an event there belongs to both buckets, or to neither.
  const double first = 0.1;
  // Neither 0.1 nor 0.7 is exact in binary, so the computed starts and ends carry rounding errors.
  const double period = 0.7;
  // Multiplying by the index rounds each start on its own, which is why start(i) + period can
  // differ from start(i + 1).
  const auto start = [&](int i) { return first + static_cast<double>(i) * period; };
  int overlaps = 0;
  int gaps = 0;
  // Starts at 1 because start(i - 1) is used below, and stops once three overlaps and three gaps
  // have been tried.
  for (int i = 1; i < 20000 && (overlaps < 3 || gaps < 3); ++i) {
    const double end = start(i) + period;
    const double next = start(i + 1);
    if (end > next && overlaps < 3) {
      ++overlaps;
      // No event in [start(i), start(i + 1)): the cursor gives bucket i the event at start(i + 1).
      expectSameAsLaidOut({first, start(i - 1), next, start(i + 3)}, period);
      // The event at `next` lies before the end of bucket i and on the start of bucket i + 1, so
      // both take index 1. The event three steps on stretches the span far enough for both buckets
      // to exist.
      const std::vector<double> dates{first, next, start(i + 3)};
      const auto chosen = mirl::kernel::bucketEventIndicesForEvents(dates, period).indices;
      EXPECT_EQ(chosen[static_cast<std::size_t>(i)], 1);
      EXPECT_EQ(chosen[static_cast<std::size_t>(i) + 1], 1);
    }
    if (end < next && gaps < 3) {
      ++gaps;
      expectSameAsLaidOut({first, end, start(i + 3)}, period);
      // The event at `end` is just outside bucket i, whose end is excluded, and still before the
      // start of bucket i + 1, so both stay without an event.
      const std::vector<double> dates{first, end, start(i + 3)};
      const auto chosen = mirl::kernel::bucketEventIndicesForEvents(dates, period).indices;
      EXPECT_EQ(chosen[static_cast<std::size_t>(i)], mirl::kernel::kNoEvent);
      EXPECT_EQ(chosen[static_cast<std::size_t>(i) + 1], mirl::kernel::kNoEvent);
    }
  }
  // Without these counts the test would pass even if the loop had met no such rounding.
  EXPECT_EQ(overlaps, 3);
  EXPECT_EQ(gaps, 3);
}

TEST(MIRLBucketerKernel, AlignedBucketDatesStartOnTheEpochsBoundaries) {
  using mirl::kernel::alignedBucketDatesForEvents;
  // The first start is the earliest date rounded down to a multiple of 900, so 100 gives 0. The
  // bucket at 1800, which would hold the last event, is not listed.
  EXPECT_EQ(alignedBucketDatesForEvents(std::vector<double>{100, 2000}, 900),
            (std::vector<double>{0, 900}));
  // The earliest date decides, not the first listed: 950 rounds down to 900.
  EXPECT_EQ(alignedBucketDatesForEvents(std::vector<double>{2000, 950, 3700}, 900),
            (std::vector<double>{900, 1800, 2700}));
  EXPECT_TRUE(alignedBucketDatesForEvents(std::vector<double>{}, 900).empty());
  // Zero, fractional, negative and NaN periods are all refused.
  for (const double period : {0.0, 0.5, 900.5, -900.0, std::nan("")}) {
    EXPECT_THROW(alignedBucketDatesForEvents(std::vector<double>{0, 1000}, period),
                 mirl::InvalidArgument)
        << period;
  }
}

TEST(MIRLBucketerKernel, OnePassFormsKeepTheFailuresAndEdges) {
  // The inputs passed to the helper here must not throw. A negative period is accepted for {5, 5}
  // because the dates span no time.
  expectSameAsLaidOut({}, 900);
  expectSameAsLaidOut({5}, 900);
  expectSameAsLaidOut({5, 5}, 900);
  expectSameAsLaidOut({0, 3600}, kNaN);
  expectSameAsLaidOut({5, 5}, -900);
  // One list ascends and the other does not, so both ways through the kernel must report the
  // negative period.
  for (const std::vector<double>& dates : {std::vector<double>{0, 1800, 3600}, {3600, 0, 1800}}) {
    EXPECT_THAT([&] { mirl::kernel::bucketEventIndicesForEvents(dates, -900); },
                failsWith("DATERANGENEGPERIOD", "Negative date range supplied"));
  }
  // A NaN at either end must not upset finding the earliest and latest dates.
  expectSameAsLaidOut({kNaN, 0, 1800}, 900);
  expectSameAsLaidOut({0, 1800, kNaN}, 900);
  // Having no events takes precedence over the zero period, as in the table function.
  EXPECT_TRUE(mirl::kernel::bucketLevelsForEvents({}, {}, 0).levels.empty());
  const std::vector<double> dates{0, 900};
  EXPECT_THAT([&] { mirl::kernel::bucketEventIndicesForEvents(dates, 0); },
              failsWith("DATERANGENEGPERIOD", "supplied period is zero (divide by zero)"));
  EXPECT_THAT(
      [&] {
        mirl::kernel::bucketEventIndicesForEvents(std::vector<double>{0, 1e300}, 1);
      },
      failsWith("InvalidArgument", "cannot be held in memory"));
  EXPECT_THAT([&] { mirl::kernel::bucketLevelsForEvents(dates, std::vector<double>{1}, 900); },
              failsWith("InvalidArgument", "1 event levels for 2 event dates"));
}

}  // namespace
