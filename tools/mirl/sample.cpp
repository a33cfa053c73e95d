/*
 * Simulates batteries step by step and writes their gauge readings as CSV, together with the rates
 * that really drove each one. generateSampleWithTruth runs appendDevice once per device, each into
 * its own string, and joins the strings in device order. appendDevice seeds a Random from the seed
 * and the index, draws a kind, then steps a small state machine; failing devices go to
 * appendFailingDevice with the same generator. The output hangs on the exact sequence of draws, so
 * adding, dropping or reordering one shifts what follows for that device. The truth is summed from
 * the unrounded level, not from the rows written.
 */
#include "sample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "mirl/core/parallel.hpp"
#include "output.hpp"

namespace mirl::tool {
namespace {

constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;
// The middle of the normal devices' discharge rates, the yardstick of the defective ones.
constexpr double kFleetRate = 4.25;

// splitmix64: tiny, fast and the same everywhere, unlike the standard distributions whose
// algorithms differ between standard libraries.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The increment is odd, so the state passes through all 2^64 values before it repeats;
    // unsigned overflow wraps by definition.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // The top 53 bits fill a double's precision exactly, giving values from 0 up to 1 - 2^-53 and
  // never 1 itself, which exponential() relies on.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double low, double high) { return low + (high - low) * uniform(); }
  // Inverts the exponential distribution. Since uniform() stays below 1, the logarithm is finite;
  // a draw of 0.5 with a mean of 600 gives about 416.
  double exponential(double mean) { return -mean * std::log1p(-uniform()); }

 private:
  std::uint64_t state_;
};

// Takes exactly one draw on either path, so the kind list does not shift the draws that follow. A
// kind listed twice counts its share twice.
SampleKind drawKind(Random& random, const std::vector<SampleKind>& kinds) {
  const double u = random.uniform();
  if (kinds.empty()) {
    if (u < 0.02) return SampleKind::kDefective;
    if (u < 0.04) return SampleKind::kStuck;
    if (u < 0.14) return SampleKind::kWorn;
    if (u < 0.24) return SampleKind::kSlow;
    return SampleKind::kNormal;
  }
  // The realistic mix, in the order of SampleKind; a subset keeps the proportions among itself.
  constexpr double kShares[] = {0.46, 0.10, 0.02, 0.02, 0.10, 0.10, 0.10, 0.10};
  double total = 0.0;
  // Shares are looked up by enumerator value, so reordering SampleKind without kShares would hand
  // kinds the wrong share.
  for (const SampleKind kind : kinds) total += kShares[static_cast<std::size_t>(kind)];
  // Walks the shares until the point is used up. For worn and stuck the total is 0.12: u = 0.5
  // gives 0.06, which worn's 0.10 takes below zero; u = 0.9 gives 0.108, which leaves 0.008 for
  // stuck.
  double point = u * total;
  for (const SampleKind kind : kinds) {
    point -= kShares[static_cast<std::size_t>(kind)];
    if (point < 0.0) return kind;
  }
  // Rounding in the subtractions can leave the point at or just above zero after the last kind.
  return kinds.back();
}

// A null state leaves the column out, so it must agree with the header line that
// generateSampleWithTruth writes. The clamp also caps a rebounding gauge's reading at 100.
void appendRow(std::string& out, const std::string& name, double t, double level,
               const char* state) {
  out += name;
  out += ',';
  appendDate(out, t);
  out += ',';
  appendNumber(out, std::clamp(level, 0.0, 100.0));
  if (state != nullptr) {
    out += ',';
    out += state;
  }
  out += '\n';
}

// A dying battery: bursts of use at over 100 points an hour, back on the charger before an hour
// is out, and now and then a night asleep on battery at a point or two an hour, the stretch a
// rule that trusts only long sessions would take for the device's rate.
void appendFailingDevice(std::string& out, const std::string& name, const SampleOptions& options,
                         Random& random, SampleTruth& truth) {
  const double burstRate = random.uniform(120.0, 250.0);
  const double chargeRate = random.uniform(60.0, 120.0);
  const double end = options.start + options.days * kDay;
  double t = options.start + std::floor(random.uniform(0.0, 600.0));
  double level = random.uniform(60.0, 100.0);
  enum class Phase { kUse, kCharging, kFull, kAsleep } phase = Phase::kUse;
  double threshold = random.uniform(15.0, 45.0);
  double restUntil = 0.0;
  double drained = 0.0, drainHours = 0.0, charged = 0.0, chargeHours = 0.0;
  std::size_t written = 0;
  for (;;) {
    // A set event count overrides the end date. The test comes before the write, so exactly that
    // many rows appear, and a row falling exactly on the end is still kept.
    if (options.eventsPerDevice > 0 ? written == options.eventsPerDevice : t > end) break;
    const char* word = phase == Phase::kCharging ? "charging"
                       : phase == Phase::kFull   ? "full"
                                                 : "discharging";
    appendRow(out, name, t, std::round(level), options.stateColumn ? word : nullptr);
    ++written;
    double gap = 0.0;
    switch (phase) {
      case Phase::kUse: {
        gap = std::floor(random.uniform(60.0, 240.0));
        const double hours = gap / kHour;
        const double drop = burstRate * random.uniform(0.8, 1.2) * hours;
        const double taken = std::min(drop, std::max(level - 1.0, 0.0));
        // Only the part of the gap before the level stops at 1 counts, which keeps the cut from
        // lowering the rate. A drop of 18 from level 16 takes 15 points over 15/18 of the gap.
        drainHours += hours * taken / drop;
        drained += taken;
        level -= taken;
        if (level <= threshold) phase = Phase::kCharging;
        break;
      }
      case Phase::kCharging: {
        gap = std::floor(random.uniform(120.0, 600.0));
        const double hours = gap / kHour;
        const double rise = chargeRate * random.uniform(0.8, 1.2) * hours;
        const bool full = rise >= 100.0 - level;
        const double taken = full ? 100.0 - level : rise;
        charged += taken;
        chargeHours += hours * taken / rise;
        level = full ? 100.0 : level + rise;
        if (full) {
          phase = Phase::kFull;
          const double rest = random.uniform() < 0.3 ? random.uniform(6.0, 12.0) * kHour
                                                     : random.uniform(0.2, 3.0) * kHour;
          // t has not moved yet, so the rest is counted from the end of this gap, when the row at
          // 100 is written.
          restUntil = t + gap + rest;
        }
        break;
      }
      case Phase::kFull:
        gap = std::max(30.0, std::floor(random.exponential(900.0)));
        // The phase is chosen for the row at t + gap, so the first row after the rest already says
        // "discharging".
        if (t + gap >= restUntil) {
          phase = random.uniform() < 0.35 ? Phase::kAsleep : Phase::kUse;
          threshold = random.uniform(15.0, 45.0);
        }
        break;
      case Phase::kAsleep: {
        // Asleep it logs nothing: one row going to sleep, the next on waking.
        gap = std::floor(random.uniform(5.0, 10.0) * kHour);
        // Neither drained nor drainHours counts the night. After 40 points in 0.2 hours (200 an
        // hour), adding 8 points over 8 hours would bring the truth down to about 6.
        const double drop = random.uniform(0.5, 2.0) * gap / kHour;
        level -= std::min(drop, std::max(level - 1.0, 0.0));
        phase = Phase::kUse;
        break;
      }
    }
    t += gap;
  }
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Total points over total hours, so long steps weigh more than short ones. With no hours there
  // is no rate, and truthCsv leaves the cell empty.
  truth.dischargeRatePerHour = drainHours > 0.0 ? drained / drainHours : kNaN;
  truth.chargeRatePerHour = chargeHours > 0.0 ? charged / chargeHours : kNaN;
  truth.wearPer30Days = 0.0;
}

SampleTruth appendDevice(std::string& out, const std::string& name, const SampleOptions& options,
                         std::size_t index) {
  Random random(options.seed * 0x2545F4914F6CDD1Dull + index * 0x9E3779B97F4A7C15ull + 1);
  SampleTruth truth;
  truth.device = name;
  truth.kind = drawKind(random, options.kinds);
  if (truth.kind == SampleKind::kFailing) {
    appendFailingDevice(out, name, options, random, truth);
    return truth;
  }
  double baseDrain = random.uniform(1.5, 7.0);  // level points per hour
  // The draw above is made for these kinds too and then replaced. Defective devices land between
  // 12.75 and 21.25 points an hour.
  if (truth.kind == SampleKind::kDefective) baseDrain = kFleetRate * random.uniform(3.0, 5.0);
  if (truth.kind == SampleKind::kSlow) baseDrain = random.uniform(0.3, 1.2);
  // A worn battery's rate grows by this fraction of itself every 30 days.
  const double wear = truth.kind == SampleKind::kWorn ? random.uniform(0.3, 0.8) : 0.0;
  const double chargeRate = random.uniform(25.0, 45.0);
  const double end = options.start + options.days * kDay;
  double t = options.start + std::floor(random.uniform(0.0, 600.0));
  double level = random.uniform(35.0, 100.0);
  if (truth.kind == SampleKind::kStuck) level = std::round(level);
  enum class State { kDraining, kCharging, kResting } state = State::kDraining;
  double threshold = random.uniform(8.0, 30.0);
  double restUntil = 0.0;
  double holdUntil = 0.0;
  bool offline = false;
  double drained = 0.0;
  double drainHours = 0.0;
  double charged = 0.0;
  double chargeHours = 0.0;
  std::size_t written = 0;
  State loggedState = state;
  // A rebounding gauge shows this many points above the true level, for `reboundSteps` more
  // readings.
  double rebound = 0.0;
  int reboundSteps = 0;
  double lastShown = 0.0;
  for (;;) {
    // A pass may write no row, so with an event count the simulation runs on until enough rows
    // have been written.
    if (options.eventsPerDevice > 0 ? written == options.eventsPerDevice : t > end) break;
    // An offline charge is simulated but not logged: the next row after the low level already
    // shows the battery full.
    bool write = !(state == State::kCharging && offline);
    // An on-change log writes a row when the state changes, or when the device goes to sleep
    // or wakes (now and then), never in between.
    if (write && truth.kind == SampleKind::kOnChange) {
      // Compares with the state last written, not that of the previous step, so a change during an
      // offline charge is still logged afterwards. The random draw happens only when the first two
      // tests fail.
      write = written == 0 || state != loggedState || random.uniform() < 0.04;
    }
    if (write) {
      const double shown = std::round(level) + rebound;
      const char* word = state == State::kCharging  ? "charging"
                         : state == State::kResting ? "full"
                                                    : "discharging";
      appendRow(out, name, t, shown, options.stateColumn ? word : nullptr);
      lastShown = shown;
      loggedState = state;
      ++written;
    }
    // Now and then the device falls silent for an hour or more (switched off, out of reach).
    double gap = std::max(30.0, std::floor(random.exponential(600.0)));
    if (random.uniform() < 0.01) gap += std::floor(random.uniform(kHour, 4.0 * kHour));
    const double hours = gap / kHour;
    // Skips the state machine, so the level and the "discharging" state never change. The clock
    // must move here because continue bypasses the step at the bottom of the loop.
    if (truth.kind == SampleKind::kStuck) {
      t += gap;
      continue;
    }
    switch (state) {
      case State::kDraining: {
        // Wear adds to the starting rate in a straight line and does not compound: 4 points an
        // hour with a wear of 0.5 becomes 6 after 30 days and 8 after 60.
        double rate = baseDrain * (1.0 + wear * (t - options.start) / (30.0 * kDay));
        if (truth.kind == SampleKind::kSlow) {
          // The level holds for hours at a time and drains faster in between.
          if (t >= holdUntil && random.uniform() < 0.03) {
            holdUntil = t + random.uniform(1.0, 5.0) * kHour;
          }
          // The test uses the time at the start of the step, so a gap that begins within a hold
          // loses nothing over its whole length.
          rate = t < holdUntil ? 0.0 : 1.6 * rate;
        }
        const double drop = rate * random.uniform(0.4, 1.6) * hours;
        // The truth counts the time up to where the level stops (at 1), not beyond.
        const double taken = std::min(drop, std::max(level - 1.0, 0.0));
        if (drop > 0.0) drainHours += hours * taken / drop;
        // A held step has no drop, and the share above would be 0/0. Its hours still count, so a
        // slow device's truth averages holds and faster stretches.
        if (drop == 0.0) drainHours += hours;
        drained += taken;
        level -= taken;
        if (truth.kind == SampleKind::kRebounding) {
          if (reboundSteps > 0) {
            // Counts down one step per reading, so the offset shows in exactly reboundSteps
            // readings.
            if (--reboundSteps == 0) rebound = 0.0;
          } else if (random.uniform() < 0.015) {
            // The next reading shows 1-3 points above the last one shown, with no charger.
            rebound = lastShown - std::round(level) + std::floor(random.uniform(1.0, 4.0));
            // One to three readings. If the last one showed 57 and the level now rounds to 55, an
            // extra 2 makes the offset 4 and the next reading 59.
            reboundSteps = 1 + static_cast<int>(random.uniform(0.0, 3.0));
          }
        }
        if (level <= threshold) {
          state = State::kCharging;
          offline = random.uniform() < 0.1;
          // Clearing the offset here keeps it out of the charging and full readings.
          rebound = 0.0;
          reboundSteps = 0;
        }
        break;
      }
      case State::kCharging: {
        const double rise = chargeRate * random.uniform(0.6, 1.4) * hours;
        // The truth counts the time up to full, not the rest of a silence on the charger.
        const bool full = rise >= 100.0 - level;
        const double taken = full ? 100.0 - level : rise;
        charged += taken;
        // rise cannot be zero: the gap is at least 30 seconds and the rate at least 15 points an
        // hour.
        chargeHours += hours * taken / rise;
        level = full ? 100.0 : level + rise;
        if (full) {
          state = State::kResting;
          // Now and then it is left on the charger at full for days.
          const double rest = random.uniform() < 0.1 ? random.uniform(1.0, 3.0) * kDay
                                                     : random.uniform(0.0, 3.0 * kHour);
          restUntil = t + gap + rest;
        }
        break;
      }
      case State::kResting:
        // The level stays at 100 while resting. Each cycle draws a new threshold, so recharges
        // start at varying levels.
        if (t + gap >= restUntil) {
          state = State::kDraining;
          threshold = random.uniform(8.0, 30.0);
        }
        break;
    }
    t += gap;
  }
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  truth.dischargeRatePerHour = drainHours > 0.0 ? drained / drainHours : kNaN;
  truth.chargeRatePerHour = chargeHours > 0.0 ? charged / chargeHours : kNaN;
  // In points per hour gained per 30 days: a base of 4 with a wear of 0.5 gives 2. Kinds that do
  // not wear get 0.
  truth.wearPer30Days = truth.kind == SampleKind::kStuck ? kNaN : baseDrain * wear;
  if (truth.kind == SampleKind::kStuck) {
    truth.dischargeRatePerHour = kNaN;
    truth.chargeRatePerHour = kNaN;
  }
  return truth;
}

}  // namespace

const char* sampleKindName(SampleKind kind) noexcept {
  switch (kind) {
    case SampleKind::kNormal:
      return "normal";
    case SampleKind::kWorn:
      return "worn";
    case SampleKind::kDefective:
      return "defective";
    case SampleKind::kStuck:
      return "stuck";
    case SampleKind::kSlow:
      return "slow";
    case SampleKind::kFailing:
      return "failing";
    case SampleKind::kRebounding:
      return "rebounding";
    case SampleKind::kOnChange:
      return "on-change";
  }
  // Reached only by a value outside the enumerators. With no default case above, compilers can
  // warn when a new kind lacks a word.
  return "normal";
}

// parseSampleKinds looks words up in this list, so a kind left out could not be named. The order
// also decides which kind drawKind picks for a given draw.
std::vector<SampleKind> realisticKinds() {
  return {SampleKind::kNormal,     SampleKind::kWorn,    SampleKind::kDefective,
          SampleKind::kStuck,      SampleKind::kSlow,    SampleKind::kFailing,
          SampleKind::kRebounding, SampleKind::kOnChange};
}

std::vector<SampleKind> parseSampleKinds(std::string_view text) {
  if (text == "all") return realisticKinds();
  std::vector<SampleKind> kinds;
  const std::vector<SampleKind> every = realisticKinds();
  std::size_t pos = 0;
  for (;;) {
    // With no further comma, find gives npos and min turns it into the text's length, which marks
    // the last word.
    const std::size_t comma = std::min(text.find(',', pos), text.size());
    const std::string_view word = text.substr(pos, comma - pos);
    const auto found = std::find_if(every.begin(), every.end(), [word](SampleKind kind) {
      return word == sampleKindName(kind);
    });
    // Words are matched exactly, without trimming spaces. An empty text or a trailing comma yields
    // an empty word, which ends up here too.
    if (found == every.end()) {
      throw ToolError(ExitStatus::kUsage,
                      "sample --kinds: '" + std::string(word) +
                          "' is no kind (normal, worn, defective, stuck, slow, failing, "
                          "rebounding, on-change, or all)");
    }
    // Repeats are dropped, since drawKind would otherwise count that kind's share again.
    if (std::find(kinds.begin(), kinds.end(), *found) == kinds.end()) kinds.push_back(*found);
    if (comma == text.size()) break;
    pos = comma + 1;
  }
  return kinds;
}

Sample generateSampleWithTruth(const SampleOptions& options) {
  // Without an event count, an infinite or NaN length would make t > end never true and the device
  // loops endless.
  if (!std::isfinite(options.days) || options.days < 0.0) {
    throw ToolError(ExitStatus::kUsage,
                    "sample needs --days to be a finite number of days, "
                    "0 or more, not " +
                        numberText(options.days));
  }
  // Digits of the highest number, so names are padded alike and sort as text in device order: 12
  // devices run from device-01 to device-12.
  const std::size_t width = std::to_string(std::max<std::size_t>(options.devices, 1)).size();
  std::vector<std::string> blocks(options.devices);
  Sample sample;
  sample.truth.resize(options.devices);
  // Both vectors already have their full size and each call touches only slot d, so the calls
  // share no writable element and their order does not affect the result.
  parallelFor(options.devices, options.jobs, [&](std::size_t d) {
    std::string number = std::to_string(d + 1);
    std::string name = "device-" + std::string(width - number.size(), '0') + number;
    sample.truth[d] = appendDevice(blocks[d], name, options, d);
  });
  std::size_t bytes = 0;
  for (const auto& block : blocks) bytes += block.size();
  std::string& out = sample.events;
  out = options.stateColumn ? "device,creationDate,batteryLevel,state\n"
                            : "device,creationDate,batteryLevel\n";
  out.reserve(out.size() + bytes);
  for (auto& block : blocks) {
    out += block;
    // Swapping with an empty string releases the block's memory at once, where clear() would
    // usually keep it, so the copies do not all pile up beside the joined text.
    std::string().swap(block);
  }
  return sample;
}

std::string generateSample(const SampleOptions& options) {
  return std::move(generateSampleWithTruth(options).events);
}

std::string truthCsv(const std::vector<SampleTruth>& truth) {
  std::string out = "device,kind,dischargeRatePerHour,chargeRatePerHour,wearPer30Days\n";
  auto cell = [&out](double value) {
    out += ',';
    // The comma is written even for NaN, which keeps five columns in the row: a stuck device ends
    // in "stuck,,,".
    if (!std::isnan(value)) appendNumber(out, value);
  };
  for (const SampleTruth& t : truth) {
    out += csvField(t.device);
    out += ',';
    out += sampleKindName(t.kind);
    cell(t.dischargeRatePerHour);
    cell(t.chargeRatePerHour);
    cell(t.wearPer30Days);
    out += '\n';
  }
  return out;
}

}  // namespace mirl::tool
