/*
 * Checks how a battery's dated levels, and plug states where there are any, are cut into charge
 * and discharge sessions, and which figures follow from them. Most tests are tables of short
 * hand-made histories, written in hours, converted to seconds and passed straight to
 * sessionFigures. Others pass the same kind of history through DeviceModel to see that the figures
 * and flags arrive in its result. The last ones cover windows, fleet ranks, refused input and a
 * longer history of a failing battery. Inputs must have ascending dates and one measured level per
 * date.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "mirl/core/failure.hpp"
#include "mirl/modelling/device_model.hpp"
#include "mirl/modelling/sessions.hpp"
#include "support/matchers.hpp"

namespace {

using mirl::SessionKind;
using mirl_test::failsMentioning;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHour = 3600.0;
constexpr auto kDischarge = SessionKind::kDischarge;
constexpr auto kCharge = SessionKind::kCharge;

// The kernel takes dates in seconds; the fixtures are written in hours so that their rates can be
// worked out by eye.
std::vector<double> seconds(const std::vector<double>& hours) {
  std::vector<double> out;
  for (const double h : hours) out.push_back(h * kHour);
  return out;
}

struct Expected {
  SessionKind kind;
  double startHour;
  double endHour;
  double startLevel;
  double endLevel;
  // Defaults to false, so only the fixture with a charge across a silence has to name it.
  bool offline = false;
};

TEST(Sessions, OneFixturePerRule) {
  struct Case {
    const char* rule;
    std::vector<double> hours;
    std::vector<double> levels;
    // In the first fixture 80 is read at hours 0 and 2, so the discharge starts at 2, the later of
    // the two. It ends at 8 with 75, which gives 5 points over 6 hours.
    std::vector<Expected> sessions;
    // Points lost over hours, summed over the sessions that count. NaN means that no rate is
    // expected.
    double dischargeRate;
    double chargeRate = kNaN;
    // The infinite defaults leave the window open at both ends.
    double sinceHour = -std::numeric_limits<double>::infinity();
    double untilHour = std::numeric_limits<double>::infinity();
  };
  // Rates pool the sessions instead of averaging them: around the offline charge, 15 points in 3 h
  // and 10 in 2 h give 25 / 5. The three rebound fixtures separate size from outcome. A rise of 2
  // that the level then falls below vanishes into one discharge of 30 points in 3 h. A rise of 3
  // followed by a fall to only 66, still above 65, stays a charge. A rise of 5 is a charge
  // although the level later falls to 50.
  const std::vector<Case> cases{
      {"whole-percent steps and one-point noise never split a discharge: it runs from the last "
       "event at the peak to the first at the trough",
       {0, 1, 2, 3, 4, 5, 6, 7, 8},
       {80, 79, 80, 79, 78, 79, 77, 78, 75},
       {{kDischarge, 2, 8, 80, 75}},
       5.0 / 6.0},
      {"a rise across a silence is a charge made offline, left out of the charge rate; the "
       "discharges on either side keep their own hours",
       {0, 1, 2, 3, 6, 7, 8},
       {60, 55, 50, 45, 95, 90, 85},
       {{kDischarge, 0, 3, 60, 45}, {kCharge, 3, 6, 45, 95, true}, {kDischarge, 6, 8, 95, 85}},
       25.0 / 5.0},
      {"hours on the charger at full belong to neither the charge nor the discharge",
       {0, 1, 2, 3, 4, 6, 8, 10, 11, 12, 13},
       {30, 60, 90, 100, 100, 99, 100, 100, 98, 90, 80},
       {{kCharge, 0, 3, 30, 100}, {kDischarge, 10, 13, 100, 80}},
       20.0 / 3.0,
       70.0 / 3.0},
      {"a plateau inside a slow discharge stays in it",
       {0, 2, 4, 5, 6, 8, 10, 12, 14, 16, 18},
       {90, 89, 88, 88, 88, 88, 88, 88, 87, 86, 85},
       {{kDischarge, 0, 18, 90, 85}},
       5.0 / 18.0},
      {"a single discharge between two readings",
       {0, 5},
       {50, 40},
       {{kDischarge, 0, 5, 50, 40}},
       2.0},
      {"a window cuts a session at its edges",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       {100, 95, 90, 85, 80, 75, 70, 65, 60, 55, 50},
       {{kDischarge, 2, 6, 90, 70}},
       5.0,
       kNaN,
       2,
       6},
      {"a window that holds no event gives no figures",
       {0, 1, 2},
       {80, 70, 60},
       {},
       kNaN,
       kNaN,
       5,
       9},
      {"a shallow discharge under an hour is left out of the figures, not out of the sessions",
       {0, 0.5},
       {80, 75},
       {{kDischarge, 0, 0.5, 80, 75}},
       kNaN},
      {"a deep discharge counts however short: 65 points in a quarter of an hour",
       {0, 0.25},
       {97, 32},
       {{kDischarge, 0, 0.25, 97, 32}},
       65.0 / 0.25},
      {"a deep drop between readings only three minutes apart is left out",
       {0, 0.05},
       {80, 60},
       {{kDischarge, 0, 0.05, 80, 60}},
       kNaN},
      {"a small rise that the discharge then falls through is a rebound, not a charge",
       {0, 1, 2, 3},
       {80, 65, 67, 50},
       {{kDischarge, 0, 3, 80, 50}},
       10.0},
      {"a small rise that the discharge does not fall through stays a charge",
       {0, 1, 2, 3, 4},
       {80, 65, 68, 66, 67},
       {{kDischarge, 0, 1, 80, 65}, {kCharge, 1, 2, 65, 68}, {kDischarge, 2, 3, 68, 66}},
       17.0 / 2.0,
       3.0},
      {"a larger rise is a charge even when the discharge falls through it",
       {0, 1, 2, 3},
       {80, 65, 70, 50},
       {{kDischarge, 0, 1, 80, 65}, {kCharge, 1, 2, 65, 70}, {kDischarge, 2, 3, 70, 50}},
       35.0 / 2.0,
       5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    mirl::SessionOptions options;
    // Infinity times 3600 is still infinity, so an open window stays open after the conversion.
    options.since = c.sinceHour * kHour;
    options.until = c.untilHour * kHour;
    const std::vector<double> dates = seconds(c.hours);
    const mirl::SessionFigures f = mirl::kernel::sessionFigures(dates, c.levels, options);
    // Stops here on a wrong count, since the loop below indexes both lists together.
    ASSERT_EQ(f.sessions.size(), c.sessions.size());
    for (std::size_t i = 0; i < c.sessions.size(); ++i) {
      const mirl::Session& s = f.sessions[i];
      const Expected& e = c.sessions[i];
      EXPECT_EQ(s.kind, e.kind) << "session " << i;
      // Exact equality is fair here: the expected date is the same product of hours and seconds
      // that built the input.
      EXPECT_EQ(s.startDate, e.startHour * kHour) << "session " << i;
      EXPECT_EQ(s.endDate, e.endHour * kHour) << "session " << i;
      EXPECT_EQ(s.startLevel, e.startLevel) << "session " << i;
      EXPECT_EQ(s.endLevel, e.endLevel) << "session " << i;
      EXPECT_EQ(s.hours, e.endHour - e.startHour) << "session " << i;
      EXPECT_EQ(s.offline, e.offline) << "session " << i;
      // The rate of a session is signed, unlike the pooled figures: 80 to 75 over 6 hours is about
      // -0.83 here and 0.83 in dischargeRatePerHour.
      EXPECT_FLOAT_EQ(s.ratePerHour,
                      static_cast<float>((e.endLevel - e.startLevel) / (e.endHour - e.startHour)))
          << "session " << i;
    }
    // NaN equals nothing, itself included, so an expected absence needs its own branch.
    if (std::isnan(c.dischargeRate)) {
      EXPECT_TRUE(std::isnan(f.dischargeRatePerHour)) << f.dischargeRatePerHour;
      EXPECT_TRUE(std::isnan(f.hoursToEmpty));
    } else {
      EXPECT_DOUBLE_EQ(f.dischargeRatePerHour, c.dischargeRate);
      // Time to empty is taken from the recent rate, not from the rate over the whole record.
      EXPECT_DOUBLE_EQ(f.hoursToEmpty, f.lastLevel / f.recentDischargeRatePerHour);
    }
    if (std::isnan(c.chargeRate)) {
      EXPECT_TRUE(std::isnan(f.chargeRatePerHour)) << f.chargeRatePerHour;
    } else {
      EXPECT_DOUBLE_EQ(f.chargeRatePerHour, c.chargeRate);
    }
  }
}

// Ten days of one discharge a day, 10 h from full at a rate that rises by 0.2 a day, then a
// 2-hour charge back to full.
struct WearingDevice {
  std::vector<double> dates;
  std::vector<double> levels;
  // Writes five events a day, and the tests rely on that count to get the day back from an index.
  // On the last day the rate is 2.0 + 0.2 * 9 = 3.8, so the level falls from 100 to 62 in ten
  // hours and is back at 100 two hours later. The twelve silent hours at full until the next day
  // belong to no session.
  WearingDevice() {
    for (int day = 0; day < 10; ++day) {
      const double rate = 2.0 + 0.2 * day;
      const double t = day * 24.0 * kHour;
      for (const auto& [hour, level] : std::vector<std::pair<double, double>>{{0, 100},
                                                                              {5, 100 - 5 * rate},
                                                                              {10, 100 - 10 * rate},
                                                                              {11, 100 - 5 * rate},
                                                                              {12, 100}}) {
        dates.push_back(t + hour * kHour);
        levels.push_back(level);
      }
    }
  }
};

TEST(Sessions, RecentRateCyclesAndWear) {
  const WearingDevice device;
  mirl::SessionOptions options;
  const mirl::SessionFigures f = mirl::kernel::sessionFigures(device.dates, device.levels, options);
  // Ten discharges and ten charges.
  ASSERT_EQ(f.sessions.size(), 20U);
  EXPECT_EQ(f.dischargeSessions, 10U);
  EXPECT_DOUBLE_EQ(f.dischargeHours, 100.0);
  EXPECT_DOUBLE_EQ(f.dischargeRatePerHour, 2.9) << "the mean of 2.0 … 3.8, equal hours";
  // The days lose 20, 22 and so on up to 38 points, 290 in all, which is 2.9 times a full battery.
  EXPECT_DOUBLE_EQ(f.cycles, 2.9);
  // The newest 24 discharging hours: the last two sessions whole and 4 h of the one before.
  EXPECT_DOUBLE_EQ(f.recentDischargeRatePerHour, (3.8 * 10 + 3.6 * 10 + 3.4 * 4) / 24.0);
  EXPECT_DOUBLE_EQ(f.lastLevel, 100.0);
  EXPECT_EQ(f.state, mirl::PlugState::kFull) << "the newest session charged to 100";
  EXPECT_TRUE(std::isnan(f.hoursToEmpty)) << "no time to empty while on the charger";
  EXPECT_TRUE(std::isnan(f.hoursToFull));
  // The slope of 0.2 a day times 30 days.
  EXPECT_NEAR(f.wearPer30Days, 6.0, 1e-9) << "0.2 a day";
  EXPECT_TRUE(f.worsening);
  // The charges put back the same 290 points in 20 hours.
  EXPECT_NEAR(f.chargeRatePerHour, 29.0 / 2.0, 1e-9);

  mirl::SessionOptions strict;
  // One more than the ten discharges there are, so the count alone withholds the flag although the
  // slope is unchanged.
  strict.wearMinSessions = 11;
  EXPECT_FALSE(mirl::kernel::sessionFigures(device.dates, device.levels, strict).worsening)
      << "too few sessions";
  mirl::SessionOptions lastDays;
  // With five events a day, 15 from the end is the first event of the eighth day.
  lastDays.since = device.dates[device.dates.size() - 15];  // the last three days
  EXPECT_FALSE(mirl::kernel::sessionFigures(device.dates, device.levels, lastDays).worsening)
      << "too few sessions and days in the window";

  // Steady rates are not worsening, and the flag reaches the device model's flags.
  std::vector<double> steadyLevels = device.levels;
  for (std::size_t i = 0; i < steadyLevels.size(); ++i) {
    const std::size_t day = i / 5;  // five events a day
    // Rescales each day's depth to a rate of 2.9. On the day that drained at 3.0 the bottom of 70
    // becomes 100 - 30 * 2.9 / 3.0 = 71, that is 29 points in ten hours as on every other day.
    steadyLevels[i] = 100 - (100 - steadyLevels[i]) * 2.9 / (2.0 + 0.2 * static_cast<double>(day));
  }
  const mirl::SessionFigures steady =
      mirl::kernel::sessionFigures(device.dates, steadyLevels, options);
  EXPECT_NEAR(steady.wearPer30Days, 0.0, 1e-9);
  EXPECT_FALSE(steady.worsening);
  // A slope as steep, drawn through rates that scatter far more about it (3 points an hour up
  // and down, day by day), is not clear of its own standard error: noise, not wear.
  std::vector<double> noisyLevels = device.levels;
  for (std::size_t i = 0; i < noisyLevels.size(); ++i) {
    const std::size_t day = i / 5;
    const double worn = 2.0 + 0.2 * static_cast<double>(day);
    // The daily rates now run 1.5, 4.7, 1.9, 5.1 and so on: the same rise of 0.2 a day beneath
    // swings of 1.5 either way.
    const double noisy = 3.0 + 0.2 * static_cast<double>(day) + (day % 2 == 0 ? -1.5 : 1.5);
    noisyLevels[i] = 100 - (100 - noisyLevels[i]) * noisy / worn;
  }
  const mirl::SessionFigures noisy =
      mirl::kernel::sessionFigures(device.dates, noisyLevels, options);
  // Shows that the slope is large enough for the flag, so that the next check can fail only
  // through the scatter and not because the slope is small.
  EXPECT_GE(noisy.wearPer30Days, options.wearThreshold * noisy.dischargeRatePerHour)
      << "as steep as the flag asks";
  EXPECT_FALSE(noisy.worsening) << noisy.wearPer30Days;
  std::vector<double> dates = device.dates;
  std::vector<double> levels = device.levels;
  const mirl::DeviceResult r = mirl::DeviceModel::initWithOptions({})->model(dates, levels);
  // Looks for the word within the text, since other flags may stand beside it.
  EXPECT_THAT(r.flags(), testing::HasSubstr("worsening"));
  EXPECT_DOUBLE_EQ(r.dischargeRatePerHour, 2.9);
}

TEST(Sessions, OfEventsAtOneInstantTheFirstCounts) {
  // 20 then 100 at one instant, 30 an hour later: the first reading counts, so the level rose.
  const std::vector<double> dates = seconds({0, 0, 1});
  const mirl::SessionOptions options;
  const auto rising = mirl::kernel::sessionFigures(dates, std::vector<double>{20, 100, 30}, options);
  // The 100 at the shared instant is passed over: one session from 20 to 30, rather than a fall
  // from 100.
  ASSERT_EQ(rising.sessions.size(), 1U);
  EXPECT_EQ(rising.sessions[0].kind, kCharge);
  EXPECT_EQ(rising.sessions[0].startLevel, 20.0);
  // A lone charge leaves no discharge to take a rate from.
  EXPECT_TRUE(std::isnan(rising.dischargeRatePerHour));
  std::vector<double> modelDates = dates;
  std::vector<double> levels{20, 100, 30};
  const mirl::DeviceResult r = mirl::DeviceModel::initWithOptions({})->model(modelDates, levels);
  EXPECT_TRUE(r.insufficient()) << r.dischargeRatePerHour;
  EXPECT_FALSE(r.fastDrain);
  // The other way round the first is 100: a discharge of 70 points in the hour.
  const auto falling = mirl::kernel::sessionFigures(dates, std::vector<double>{100, 20, 30}, options);
  EXPECT_DOUBLE_EQ(falling.dischargeRatePerHour, 70.0);
  // Two changes of state recorded at one instant: the last is the one that holds from then on.
  using mirl::PlugState;
  // The first two rows share an instant and disagree. If the first state held, the hour that
  // follows would count as time on battery.
  const std::vector<PlugState> states{PlugState::kDischarging, PlugState::kCharging,
                                      PlugState::kCharging};
  const auto stated =
      mirl::kernel::sessionFigures(dates, std::vector<double>{20, 100, 30}, options, nullptr, states);
  ASSERT_EQ(stated.sessions.size(), 1U);
  EXPECT_EQ(stated.sessions[0].kind, kCharge);
  // The two rules work side by side at one instant: the level comes from the first row and the
  // state from the last.
  EXPECT_EQ(stated.sessions[0].startLevel, 20.0);
  EXPECT_EQ(stated.sessions[0].decidedBy, mirl::SessionCut::kState);
}

TEST(Sessions, ThePlugStateCutsWhereTheSourceRecordsIt) {
  using mirl::PlugState;
  using mirl::SessionCut;
  constexpr auto kOn = PlugState::kDischarging;
  constexpr auto kCharging = PlugState::kCharging;
  constexpr auto kFull = PlugState::kFull;
  constexpr auto kUnknown = PlugState::kUnknown;
  // Like the expectation used for the level rules, but with the rule that made the cut in place of
  // the offline mark.
  struct Cut {
    SessionKind kind;
    double startHour;
    double endHour;
    double startLevel;
    double endLevel;
    // Whether the recorded state or the level rules cut this session; a single history can hold
    // both kinds.
    SessionCut by;
  };
  struct Case {
    const char* rule;
    std::vector<double> hours;
    std::vector<double> levels;
    // The state on a row holds from that row until the next one, so a session closes at the row
    // that brings in a different state.
    std::vector<PlugState> states;
    std::vector<Cut> sessions;
    double dischargeRate;
    double chargeRate;
  };
  // In the third case 3 points go in the first half hour and none in a later hour on battery. Both
  // stretches count, which gives 3 / 1.5 = 2 an hour rather than 6. In the fourth the level rises
  // from 36 to 100 over seven hours marked as on battery; that stretch yields no session at all,
  // leaving just the last hour. In the sixth the eight silent hours of unknown state are left out,
  // so 20, 10 and 10 points over 2, 1 and 1 hours give 10.
  const std::vector<Case> cases{
      {"a rise on battery is a rebound, and a charge across a silence is no offline guess",
       {0, 1, 2, 3, 6},
       {80, 65, 67, 40, 50},
       {kOn, kOn, kOn, kCharging, kCharging},
       {{kDischarge, 0, 3, 80, 40, SessionCut::kState}, {kCharge, 3, 6, 40, 50, SessionCut::kState}},
       40.0 / 3.0,
       10.0 / 3.0},
      {"a logger that writes on change: each row opens a stretch, the next one closes it",
       {0, 0.3, 2.3, 3},
       {97, 32, 100, 90},
       {kOn, kCharging, kFull, kOn},
       {{kDischarge, 0, 0.3, 97, 32, SessionCut::kState},
        {kCharge, 0.3, 2.3, 32, 100, SessionCut::kState}},
       65.0 / 0.3,
       68.0 / 2.0},
      {"every discharge the state cuts counts however short or shallow, to the last reading at "
       "its bottom, and hours on battery that lost nothing are a discharge of none",
       {0, 0.1, 0.5, 1, 2},
       {100, 97, 97, 100, 100},
       {kOn, kOn, kCharging, kOn, kCharging},
       {{kDischarge, 0, 0.5, 100, 97, SessionCut::kState},
        {kCharge, 0.5, 1, 97, 100, SessionCut::kState},
        {kDischarge, 1, 2, 100, 100, SessionCut::kState}},
       3.0 / 1.5,
       3.0 / 0.5},
      {"a discharge never ends above where it started: a rise across a silence on battery is a "
       "charge the logger did not see",
       {0, 7, 8, 9},
       {36, 100, 100, 90},
       {kOn, kFull, kOn, kCharging},
       {{kDischarge, 8, 9, 100, 90, SessionCut::kState}},
       10.0,
       kNaN},
      {"hours on battery that lost nothing in all give no rate, not a rate of 0",
       {0, 1, 2},
       {50, 50, 50},
       {kOn, kOn, kCharging},
       {{kDischarge, 0, 2, 50, 50, SessionCut::kState}},
       kNaN,
       kNaN},
      {"where the state is unknown the level rules cut, and a silence of unknown state belongs "
       "to no session",
       {0, 1, 2, 10, 11, 12},
       {100, 90, 80, 70, 60, 50},
       {kOn, kOn, kUnknown, kUnknown, kOn, kCharging},
       {{kDischarge, 0, 2, 100, 80, SessionCut::kState},
        {kDischarge, 10, 11, 70, 60, SessionCut::kLevel},
        {kDischarge, 11, 12, 60, 50, SessionCut::kState}},
       10.0,
       kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const std::vector<double> dates = seconds(c.hours);
    const mirl::SessionFigures f =
        mirl::kernel::sessionFigures(dates, c.levels, {}, nullptr, c.states);
    ASSERT_EQ(f.sessions.size(), c.sessions.size());
    for (std::size_t i = 0; i < c.sessions.size(); ++i) {
      const mirl::Session& s = f.sessions[i];
      const Cut& e = c.sessions[i];
      EXPECT_EQ(s.kind, e.kind) << "session " << i;
      EXPECT_DOUBLE_EQ(s.startDate, e.startHour * kHour) << "session " << i;
      EXPECT_DOUBLE_EQ(s.endDate, e.endHour * kHour) << "session " << i;
      EXPECT_EQ(s.startLevel, e.startLevel) << "session " << i;
      EXPECT_EQ(s.endLevel, e.endLevel) << "session " << i;
      EXPECT_EQ(s.decidedBy, e.by) << "session " << i;
      // With states at hand no charge is marked as a guess, and the session that the level rules
      // cut here is a discharge without a silence inside it.
      EXPECT_FALSE(s.offline) << "session " << i;
    }
    if (std::isnan(c.dischargeRate)) {
      EXPECT_TRUE(std::isnan(f.dischargeRatePerHour)) << f.dischargeRatePerHour;
    } else {
      EXPECT_DOUBLE_EQ(f.dischargeRatePerHour, c.dischargeRate);
    }
    if (std::isnan(c.chargeRate)) {
      EXPECT_TRUE(std::isnan(f.chargeRatePerHour));
    } else {
      EXPECT_DOUBLE_EQ(f.chargeRatePerHour, c.chargeRate);
    }
  }

  // No known state in the window: the level rules alone, as without a state column.
  const std::vector<double> dates = seconds({0, 1, 2, 3, 6, 7, 8});
  const std::vector<double> levels{60, 55, 50, 45, 95, 90, 85};
  // One entry per date, all unknown: the column exists but says nothing.
  const std::vector<PlugState> unknown(dates.size(), kUnknown);
  const auto plain = mirl::kernel::sessionFigures(dates, levels, {});
  const auto unstated = mirl::kernel::sessionFigures(dates, levels, {}, nullptr, unknown);
  ASSERT_EQ(unstated.sessions.size(), plain.sessions.size());
  // The second session is the rise from 45 to 95 across the three silent hours, which is marked
  // offline again once no state speaks for it.
  EXPECT_TRUE(unstated.sessions[1].offline);
  EXPECT_EQ(unstated.sessions[1].decidedBy, SessionCut::kLevel);
  EXPECT_EQ(unstated.dischargeRatePerHour, plain.dischargeRatePerHour);

  const std::vector<PlugState> two{kOn, kOn};
  // The call is wrapped in a lambda so that the matcher runs it and can examine what it throws.
  EXPECT_THAT([&] { mirl::kernel::sessionFigures(dates, levels, {}, nullptr, two); },
              failsMentioning<mirl::InvalidArgument>(
                  "sessions need a plug state per date or none, not 2 states for 7 dates"));
}

// The state is taken from the newest reading if it is known there and otherwise from the newest
// session. It then decides which forecast exists: to empty while discharging, to full while
// charging, and neither at full or when unknown.
TEST(Sessions, TheNewestStateTellsChargingFromDischarging) {
  using mirl::PlugState;
  struct Case {
    const char* what;
    std::vector<double> hours;
    std::vector<double> levels;
    // Left empty, this stands for a source without states.
    std::vector<PlugState> states;
    PlugState state;
    double hoursToEmpty;
    double hoursToFull;
  };
  // 90 → 40 in 10 h (5 %/h), then 40 → 60 in an hour (20 %/h).
  const std::vector<double> hours{0, 5, 10, 11};
  const std::vector<double> charging{90, 60, 40, 60};
  // At 60 there are 40 points left to fill, and at 20 an hour that takes 2 hours. At 40 and
  // draining 5 an hour, 8 hours remain. The second and fourth cases share the same levels and
  // differ in the newest state only, which moves the answer from full back to charging.
  const std::vector<Case> cases{
      {"the newest session charges: charging, 2 h to full", hours, charging, {},
       PlugState::kCharging, kNaN, 40.0 / 20.0},
      {"the state recorded at the newest reading wins", hours, charging,
       {PlugState::kDischarging, PlugState::kDischarging, PlugState::kCharging, PlugState::kFull},
       PlugState::kFull, kNaN, kNaN},
      {"the newest session discharges", {0, 5, 10}, {90, 65, 40}, {}, PlugState::kDischarging,
       40.0 / 5.0, kNaN},
      {"the newest state is unknown: the newest session tells", hours, charging,
       {PlugState::kDischarging, PlugState::kDischarging, PlugState::kCharging,
        PlugState::kUnknown},
       PlugState::kCharging, kNaN, 40.0 / 20.0},
      {"no session and no state: unknown", {0, 1}, {50, 50}, {}, PlugState::kUnknown, kNaN, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> dates = seconds(c.hours);
    const auto f = mirl::kernel::sessionFigures(dates, c.levels, {}, nullptr, c.states);
    EXPECT_EQ(f.state, c.state);
    // An expected NaN means that this forecast must be absent, not merely unchecked.
    if (std::isnan(c.hoursToEmpty)) {
      EXPECT_TRUE(std::isnan(f.hoursToEmpty)) << f.hoursToEmpty;
    } else {
      EXPECT_DOUBLE_EQ(f.hoursToEmpty, c.hoursToEmpty);
    }
    if (std::isnan(c.hoursToFull)) {
      EXPECT_TRUE(std::isnan(f.hoursToFull)) << f.hoursToFull;
    } else {
      EXPECT_DOUBLE_EQ(f.hoursToFull, c.hoursToFull);
    }
  }
  // The device model hands both on.
  std::vector<double> dates = seconds(hours);
  std::vector<double> levels = charging;
  // No states are passed here, so the model has to find the charge from the levels.
  const mirl::DeviceResult r = mirl::DeviceModel::initWithOptions({})->model(dates, levels);
  EXPECT_EQ(r.state, PlugState::kCharging);
  EXPECT_DOUBLE_EQ(r.hoursToFull, 2.0);
  EXPECT_TRUE(std::isnan(r.hoursToEmpty));
}

TEST(Sessions, NewestReadingAfterTheLastWholeBucketCounts) {
  const auto model = mirl::DeviceModel::initWithOptions({});
  struct Case {
    const char* what;
    std::vector<double> dates;
    std::vector<double> levels;
    double lastLevel;
    double dischargeRate;
  };
  // In the first case 40 points go in 5 hours, 35 of them in the last ten minutes. Leaving out the
  // final reading would give a last level of 45 and a rate of about 1 an hour instead of 8.
  const std::vector<Case> cases{
      {"the newest reading is the last level",
       {0, 4 * kHour + 50 * 60, 5 * kHour},
       {50, 45, 10},
       10,
       8},
      {"two readings five hours apart are draining", {0, 5 * kHour}, {50, 40}, 40, 2},
  };
  // Taken by value, because the cases are const and the model is handed vectors it may change.
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    const mirl::DeviceResult r = model->model(c.dates, c.levels);
    EXPECT_EQ(r.lastLevel, c.lastLevel);
    EXPECT_DOUBLE_EQ(r.dischargeRatePerHour, c.dischargeRate);
    EXPECT_FALSE(r.insufficient());
    // 10 points at 8 an hour last 1.25 hours, and 40 at 2 an hour last 20.
    EXPECT_EQ(r.hoursToEmpty, c.lastLevel / c.dischargeRate);
    // The forecast date is worth reading only if a forecast was made, so the test stops here
    // without one.
    ASSERT_TRUE(r.hasForecast);
    EXPECT_GT(r.forecastDate, r.lastDate) << "dated after the newest reading";
  }
}

TEST(Sessions, WindowsPercentilesAndBadInput) {
  const std::vector<double> dates{0, 10, 10, 20, 30};
  const auto inside = mirl::kernel::windowOf(dates, 10, 20);
  // The result is a half-open range of indices: 1 up to but not including 4 covers both events at
  // 10 and the one at 20.
  EXPECT_EQ(inside.first, 1U);
  EXPECT_EQ(inside.last, 4U) << "both edges included";
  const auto none = mirl::kernel::windowOf(dates, 31, 40);
  // An empty window shows as two equal indices, wherever they lie.
  EXPECT_EQ(none.first, none.last);

  // Through the device model: the window cuts the sessions, and one that holds none of the
  // device's events leaves it without a drain score.
  mirl::DeviceModelOptions windowed;
  windowed.sessions.since = 2 * kHour;
  windowed.sessions.until = 4 * kHour;
  std::vector<double> hours = seconds({0, 1, 2, 3, 4, 5});
  std::vector<double> falling{100, 90, 80, 70, 60, 50};
  const mirl::DeviceResult cut =
      mirl::DeviceModel::initWithOptions(windowed)->model(hours, falling);
  // Between hours 2 and 4 the level falls from 80 to 60, so 20 points in 2 hours; the hours
  // outside the window add nothing.
  EXPECT_EQ(cut.dischargeRatePerHour, 10.0);
  EXPECT_EQ(cut.dischargeHours, 2.0);
  // The last event is at hour 5, so this window begins after all of them.
  windowed.sessions.since = 6 * kHour;
  windowed.sessions.until = 9 * kHour;
  const mirl::DeviceResult empty =
      mirl::DeviceModel::initWithOptions(windowed)->model(hours, falling);
  EXPECT_TRUE(empty.insufficient());
  EXPECT_TRUE(std::isnan(empty.dischargeRatePerHour));
  EXPECT_TRUE(std::isnan(empty.hoursToEmpty));

  const std::vector<double> rates{1, 3, kNaN, 2, 3};
  // Each rank is the share of known rates that are no higher. Four are known here, so 1 ranks at 1
  // of 4, 2 at 2 of 4 and both 3s at 4 of 4. The NaN is left out of the count but keeps its place,
  // so ranks still line up with devices.
  const std::vector<double> ranks = mirl::kernel::fleetPercentiles(rates);
  ASSERT_EQ(ranks.size(), 5U);
  EXPECT_DOUBLE_EQ(ranks[0], 25.0);
  EXPECT_DOUBLE_EQ(ranks[1], 100.0);
  EXPECT_TRUE(std::isnan(ranks[2]));
  EXPECT_DOUBLE_EQ(ranks[3], 50.0);
  EXPECT_DOUBLE_EQ(ranks[4], 100.0) << "ties share the higher rank";
  EXPECT_TRUE(mirl::kernel::fleetPercentiles({}).empty());

  const std::vector<double> levels{50};
  EXPECT_THAT([&] { mirl::kernel::sessionFigures(dates, levels, {}); },
              failsMentioning<mirl::InvalidArgument>("as many levels as dates"));
  // Event numbers in the messages count from 0, so the third level is event 2.
  const std::vector<double> unmeasured{50, 49, kNaN, 47, 46};
  EXPECT_THAT([&] { mirl::kernel::sessionFigures(dates, unmeasured, {}); },
              failsMentioning<mirl::InvalidArgument>("measured levels, not NaN at event 2"));
  // 5 after 10 is refused, whereas two equal dates in a row are accepted, as the test of events at
  // one instant shows.
  const std::vector<double> backwards{0, 10, 5, 20, 30};
  const std::vector<double> five{50, 49, 48, 47, 46};
  EXPECT_THAT([&] { mirl::kernel::sessionFigures(backwards, five, {}); },
              failsMentioning<mirl::InvalidArgument>("dates in ascending order, not at event 2"));
  struct Bad {
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*set)(mirl::SessionOptions&);
    const char* message;
  };
  const std::vector<Bad> bad{
      {[](mirl::SessionOptions& o) { o.hysteresis = 0; },
       "session option hysteresis must be positive and finite, not 0"},
      {[](mirl::SessionOptions& o) { o.recentHours = kNaN; }, "recentHours must be positive"},
      {[](mirl::SessionOptions& o) { o.minSessionHours = -1; },
       "minSessionHours must be 0 or more and finite, not -1"},
      {[](mirl::SessionOptions& o) { o.since = kNaN; }, "since must be a date"},
  };
  for (const Bad& b : bad) {
    // Starts from the defaults each time, so exactly one option is out of range.
    mirl::SessionOptions options;
    b.set(options);
    // The dates and levels are valid here, so the refusal can come only from the option.
    EXPECT_THAT([&] { mirl::kernel::sessionFigures(dates, five, options); },
                failsMentioning<mirl::InvalidArgument>(b.message));
    mirl::DeviceModelOptions model;
    model.sessions = options;
    // The same options must be refused before any device is modelled, so a wrong setting shows at
    // once and not at the first battery.
    EXPECT_THAT([&] { mirl::DeviceModel::initWithOptions(model); },
                failsMentioning<mirl::InvalidArgument>(b.message))
        << "refused when the model is made";
  }
}

// A laptop battery that holds an eighth of its design capacity, as its report records it: one
// row per change of power state, the power source on each; nights asleep on the charger, a
// minute or two on battery now and then, and each day 97 → 32 % in 19 minutes of use.
TEST(Sessions, AFailingLaptopBatteryIsFoundFromItsPowerStates) {
  using mirl::PlugState;
  std::vector<double> dates;
  std::vector<double> levels;
  std::vector<PlugState> states;
  // Takes a day and an hour within it and keeps the three lists the same length. Rows must be
  // added in order of time, since the kernel refuses dates that go back.
  const auto row = [&](double day, double hour, double level, PlugState state) {
    dates.push_back((day * 24.0 + hour) * kHour);
    levels.push_back(level);
    states.push_back(state);
  };
  for (int day = 0; day < 3; ++day) {
    row(day, 0.0, 100, PlugState::kFull);  // asleep on the charger
    row(day, 10.0, 100, PlugState::kDischarging);
    row(day, 10.03, 98, PlugState::kCharging);  // a minute on battery
    row(day, 10.2, 100, PlugState::kFull);
    // The reading has slipped from 100 to 97 while on the charger; the discharge starts from the
    // 97 on this row, not from 100.
    row(day, 12.0, 97, PlugState::kDischarging);
    row(day, 12.32, 32, PlugState::kDischarging);  // connected standby, still on battery
    // This row ends the discharge, so its 30 is the bottom and the day's use is 67 points in 0.33
    // hours, not the 65 in 0.32 read just before.
    row(day, 12.33, 30, PlugState::kCharging);
    row(day, 14.5, 100, PlugState::kFull);
  }
  // The model gets copies of its own, so the kernel and the model both start from the lists as
  // written.
  std::vector<double> modelDates = dates;
  std::vector<double> modelLevels = levels;
  const auto model = mirl::DeviceModel::initWithOptions({});
  const mirl::SessionFigures f =
      mirl::kernel::sessionFigures(dates, levels, model->options().sessions, nullptr, states);
  // Every day has two discharges, 2 points in 0.03 h and 67 in 0.33 h. Three days make 207 points
  // in 1.08 hours, about 192 an hour; the short one counts as well because the state cut it.
  EXPECT_NEAR(f.dischargeRatePerHour, (3 * 2 + 3 * 67) / (3 * 0.03 + 3 * 0.33), 1e-9);
  EXPECT_GT(f.dischargeRatePerHour, 20.0) << "fast enough to flag";
  // Being under 5 hours from full is the same as a recent rate above 20 an hour.
  EXPECT_LT(100.0 / f.recentDischargeRatePerHour, 5.0) << "hours to empty from full";
  EXPECT_EQ(f.state, PlugState::kFull);
  // The newest row is at full on the charger, so there is no time to empty however fast the
  // battery drains in use.
  EXPECT_TRUE(std::isnan(f.hoursToEmpty));
  // Without the states the level rules find the use too: 65 points in 20 minutes count, deep
  // enough however short.
  const mirl::DeviceResult r = model->model(modelDates, modelLevels);
  // The flag is read from the model's result without passing any states, so the deep daily fall
  // alone has to raise it.
  EXPECT_TRUE(r.fastDrain) << r.dischargeRatePerHour;
}

}  // namespace
