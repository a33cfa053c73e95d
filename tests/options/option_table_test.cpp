// The option table: every host's names, defaults and checks come from it, and a refused option
// says which it is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "mirl/core/options.hpp"
#include "mirl/io/read.hpp"
#include "mirl/modelling/device_model.hpp"

namespace {

using mirl::OptionHost;
using mirl::OptionId;

// A set's insert reports false for a value it already holds, so each name is checked for
// uniqueness as the table is walked. An empty flag or keyword marks an option that host lacks;
// several rows may leave it empty, so those are skipped rather than counted as duplicates.
TEST(OptionTable, NamesEachOptionOnceInEveryHost) {
  std::set<std::string_view> fields, flags, keywords;
  for (const mirl::OptionSpec& spec : mirl::kOptionTable) {
    EXPECT_TRUE(fields.insert(spec.field).second) << spec.field;
    if (!spec.flag.empty()) {
      EXPECT_TRUE(flags.insert(spec.flag).second) << spec.flag;
    }
    if (!spec.keyword.empty()) {
      EXPECT_TRUE(keywords.insert(spec.keyword).second) << spec.keyword;
    }
    EXPECT_FALSE(spec.help.empty()) << spec.field;
    const bool numeric = spec.kind == mirl::OptionKind::kNumber ||
                         spec.kind == mirl::OptionKind::kCount ||
                         spec.kind == mirl::OptionKind::kFlag ||
                         spec.kind == mirl::OptionKind::kDate;
    // Comparing the two booleans checks both directions: a numeric kind must carry a number, and a
    // text, word or list kind must leave it NaN. An infinite default passes, since it is not NaN.
    EXPECT_EQ(numeric, !std::isnan(spec.number)) << spec.field << ": a default of its kind";
    if (spec.kind == mirl::OptionKind::kCount) {
      EXPECT_EQ(spec.number, std::floor(spec.number)) << spec.field;
    }
  }
  EXPECT_EQ(mirl::optionName(OptionId::kJobs, OptionHost::kTool), "--jobs");
  EXPECT_EQ(mirl::optionName(OptionId::kMinSessionHours, OptionHost::kLibrary), "minSessionHours");
  EXPECT_EQ(mirl::optionName(OptionId::kMinSessionHours, OptionHost::kPython), "min_session_hours");
  // An option a host lacks is named by its field.
  EXPECT_EQ(mirl::optionName(OptionId::kMinSessionHours, OptionHost::kTool), "minSessionHours");
  EXPECT_EQ(mirl::optionName(OptionId::kSince, OptionHost::kPython), "since");
}

// Some expectations are literals and others read the table back, so a changed default shows up
// here even where struct and table still agree with each other.
TEST(OptionTable, IsWhereTheOptionStructsTakeTheirDefaults) {
  const mirl::DeviceModelOptions model;
  const mirl::io::ReadOptions read;
  EXPECT_EQ(model.maxDecay, -20.0f);
  EXPECT_EQ(model.period, mirl::optionDefault(OptionId::kPeriod));
  // The struct field is a float while the table's number is a double. The cast rounds the table's
  // value the same way, so a default with no exact float form would still compare equal.
  EXPECT_EQ(model.minDecay, static_cast<float>(mirl::optionDefault(OptionId::kMinDecay)));
  EXPECT_EQ(model.sessions.wearThreshold, mirl::optionDefault(OptionId::kWearThreshold));
  EXPECT_EQ(model.sessions.wearMinSessions, 8u);
  EXPECT_EQ(model.sessions.since, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(model.filter, (std::vector<double>{1.5, 0.0, -0.5}));
  EXPECT_EQ(read.dateColumn, "creationDate");
  EXPECT_EQ(read.levelColumn, "batteryLevel");
  EXPECT_EQ(read.epoch, mirl::io::Epoch::kUnix);
  EXPECT_FALSE(read.keepGoing);
}

// Answers the failure `check` raises, or fails the test.
template <class Check>
std::pair<OptionId, std::string> refusal(Check check) {
  // Only an OptionFailure is caught. Any other exception leaves this helper and fails the calling
  // test.
  try {
    check();
  } catch (const mirl::OptionFailure& failure) {
    EXPECT_STREQ(failure.name().c_str(), "InvalidArgument");
    return {failure.option(), failure.reason()};
  }
  // The failure is recorded without stopping, because a function that returns a value cannot use
  // the fatal assertions. The pair returned next is a filler that lets the caller carry on; its
  // option means nothing.
  ADD_FAILURE() << "no OptionFailure";
  return {OptionId::kPeriod, ""};
}

TEST(OptionFailure, CarriesTheOptionRefusedAndNamesItAsTheHostAsked) {
  struct Case {
    const char* what;
    std::function<void(mirl::DeviceModelOptions&)> change;
    OptionId option;
    const char* tool;
    const char* python;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case breaks one rule. A period of 900.5 is positive and is refused only because align is
  // set too, and a window from 2 to 1 is reported under since, not until. minSessionHours has no
  // tool flag, so the tool's message falls back to the field name. Some expected texts stop early
  // because only the start of the message is compared.
  const std::vector<Case> cases = {
      {"period", [](auto& o) { o.period = 0.0; }, OptionId::kPeriod,
       "--period: must be a positive number of seconds", "period: must be a positive"},
      {"order", [](auto& o) { o.maxDecay = 0.0f; }, OptionId::kMaxDecay,
       "--max-decay must be below --min-decay", "max_decay must be below min_decay"},
      {"min", [](auto& o) { o.minDecay = std::numeric_limits<float>::infinity(); },
       OptionId::kMinDecay, "--min-decay: must be a finite hourly rate",
       "min_decay: must be a finite hourly rate"},
      {"align", [](auto& o) { o.align = true; o.period = 900.5; }, OptionId::kPeriod,
       "--period: must be a whole number of seconds to align", "period: must be a whole"},
      {"filter", [](auto& o) { o.filter.clear(); }, OptionId::kFilter,
       "--filter: no coefficients", "filter: no coefficients"},
      {"window", [](auto& o) { o.sessions.since = 2.0; o.sessions.until = 1.0; }, OptionId::kSince,
       "--since is after --until", "since is after until"},
      {"hours", [](auto& o) { o.sessions.minSessionHours = -1.0; }, OptionId::kMinSessionHours,
       "session option minSessionHours must be 0 or more and finite, not -1",
       "session option min_session_hours must be 0 or more and finite, not -1"},
      {"recent", [](auto& o) { o.sessions.recentHours = 0.0; }, OptionId::kRecentHours,
       "session option recentHours must be positive", "session option recent_hours must be"},
      {"until", [nan](auto& o) { o.sessions.until = nan; }, OptionId::kUntil,
       "session option --until must be a date", "session option until must be a date"},
  };
  for (const Case& c : cases) {
    // Options start from their defaults in every round, so a value broken by one case cannot cause
    // the refusal expected by the next.
    mirl::DeviceModelOptions options;
    c.change(options);
    const auto tool = refusal([&] { mirl::checkDeviceModelOptions(options, OptionHost::kTool); });
    EXPECT_EQ(tool.first, c.option) << c.what;
    EXPECT_THAT(tool.second, ::testing::StartsWith(c.tool)) << c.what;
    // The same options are checked again for the other host: the option refused must stay the same
    // while its spelling in the message changes.
    const auto python =
        refusal([&] { mirl::checkDeviceModelOptions(options, OptionHost::kPython); });
    EXPECT_EQ(python.first, c.option) << c.what;
    EXPECT_THAT(python.second, ::testing::StartsWith(c.python)) << c.what;
  }
}

TEST(EpochWords, AreOneMappingForEveryHost) {
  for (const mirl::io::EpochWord& word : mirl::io::kEpochWords)
    EXPECT_EQ(mirl::io::epochOfOption(word.word, OptionHost::kTool), word.epoch) << word.word;
  // The default in the epoch row is itself text, so it has to be one of the mapped words.
  EXPECT_EQ(mirl::io::epochOfWord(mirl::optionSpec(OptionId::kEpoch).text), mirl::io::Epoch::kUnix);
  const auto mars = refusal([] { mirl::io::epochOfOption("mars", OptionHost::kTool); });
  EXPECT_EQ(mars.first, OptionId::kEpoch);
  EXPECT_EQ(mars.second, "--epoch must be 'unix', 'reference', 'unix-ms' or 'unix-us', not 'mars'");
  // An empty word is refused like an unknown one; it does not fall back to the default.
  EXPECT_EQ(refusal([] { mirl::io::epochOfOption("", OptionHost::kPython); }).second,
            "epoch must be 'unix', 'reference', 'unix-ms' or 'unix-us', not ''");
}

// --- the option reference ------------------------------------------------------------------

std::string numberText(double value) {
  // An infinite bound means the window is open on that side, so the sign picks the wording: minus
  // infinity for since, plus infinity for until.
  if (std::isinf(value)) return value < 0 ? "none (from the first event)" : "none (to the last)";
  char buffer[32];
  // to_chars gives the shortest text that reads back as the same double, whatever the locale:
  // -20.0 becomes -20 and 100000 becomes 1e+05. It writes no terminating null, so the string is
  // built from the start and end pointers. The longest such text fits well within 32 characters.
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string defaultText(const mirl::OptionSpec& spec) {
  switch (spec.kind) {
    case mirl::OptionKind::kFlag: return spec.number != 0.0 ? "on" : "off";
    case mirl::OptionKind::kNumbers: {
      std::string text;
      for (const double number : spec.numbers) {
        // The comma goes before every number but the first, so 1.5, 0.0 and -0.5 give 1.5,0,-0.5.
        if (!text.empty()) text += ',';
        text += numberText(number);
      }
      return text;
    }
    case mirl::OptionKind::kText:
    case mirl::OptionKind::kWord: return spec.text.empty() ? "none" : std::string(spec.text);
    // Numbers, counts and dates all land here.
    default: return numberText(spec.number);
  }
}

std::string cell(std::string_view text) {
  if (text.empty()) return "–";
  std::string out = "`";
  out.append(text);
  out += '`';
  return out;
}

// The reference as the table writes it.
std::string optionReference() {
  std::ostringstream out;
  out << "# Options\n\n"
      << "Every option of the device model and the reader: its field in the C++ options structs\n"
      << "(`mirl::DeviceModelOptions`, `mirl::io::ReadOptions`), the `mirl` tool's flag, the\n"
      << "Python keyword, its default and what it takes. All come from one table,\n"
      << "`mirl::kOptionTable` in `include/mirl/core/options.hpp`; this page is held equal to it by\n"
      << "the test `OptionReference.IsTheTable` (which writes the page it expects into the build\n"
      << "tree when they differ). A refused option raises `mirl::OptionFailure`, whose `option()`\n"
      << "names the row.\n\n"
      << "| field | flag | keyword | default | takes | what it does |\n"
      << "|---|---|---|---|---|---|\n";
  for (const mirl::OptionSpec& spec : mirl::kOptionTable) {
    // Help and check texts go into the row unescaped, so a vertical bar in either would split its
    // cell. Rows follow the table's order, so reordering the table changes the page as well.
    out << "| " << cell(spec.field) << " | " << cell(spec.flag) << " | " << cell(spec.keyword)
        << " | " << defaultText(spec) << " | " << (spec.check.empty() ? "on or off" : spec.check)
        << " | " << spec.help << " |\n";
  }
  return out.str();
}

TEST(OptionReference, IsTheTable) {
  const std::string path = std::string(MIRL_SOURCE_DIR "/docs/options.md");
  std::ifstream in(path);
  std::stringstream page;
  // A page that cannot be opened leaves this text empty, which differs from the expected page, so
  // a missing file fails the test too.
  page << in.rdbuf();
  const std::string expected = optionReference();
  if (page.str() != expected) {
    const std::string written = std::string(MIRL_BINARY_DIR) + "/options.md";
    // The temporary stream closes at the end of this statement, so the page is flushed before the
    // failure message names it. The copy in the source tree is left as it was.
    std::ofstream(written) << expected;
    ADD_FAILURE() << path << " differs from the option table; the page it should be is "
                  << written;
  }
}

}  // namespace
