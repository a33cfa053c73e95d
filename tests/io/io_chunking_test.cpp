// The reader's result must not depend on how the input is cut into ranges or on the thread
// count: the same bytes read in one piece, in many forced small pieces and on several threads
// give the same fleet, warnings, skipped lines and failure, byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "mirl/io.hpp"

namespace {

using mirl::io::ReadOptions;

// Everything a read answers, as one text.
std::string outcome(const std::string& text, const ReadOptions& options) {
  std::string out;
  try {
    const mirl::io::ReadResult result = mirl::io::readBytes(text, "in.csv", options);
    const mirl::Fleet& fleet = result.fleet;
    for (std::size_t d = 0; d < fleet.deviceCount(); ++d) {
      out += "device " + fleet.deviceName(d) + ":";
      for (const double date : fleet.datesOf(d)) out += " " + std::to_string(date);
      out += " |";
      for (const double level : fleet.levelsOf(d)) out += " " + std::to_string(level);
      if (fleet.hasStates()) {
        out += " |";
        for (const mirl::PlugState state : fleet.statesOf(d))
          out += " " + std::to_string(static_cast<int>(state));
      }
      out += "\n";
    }
    for (const auto& warning : result.warnings) out += "warning " + warning.message + "\n";
    for (const auto& skipped : result.skipped)
      out += "skipped " + std::to_string(skipped.line) + " " + skipped.message + "\n";
  } catch (const mirl::io::ReadFailure& failure) {
    out += "failure " + failure.reason() + "\n";
  }
  return out;
}

// Lines of every kind the tokenizer tells apart, stray and unbalanced quotes among them.
std::string hostileText(std::uint32_t seed, std::size_t lines) {
  std::mt19937 random(seed);
  const char* kinds[] = {
      "1700000000,50,a\n",
      "1700000060,49,we\"ird\n",
      "1700000120,48,\"quoted \"\"name\"\"\"\n",
      "1700000180,47,\"two\nlines\"\n",
      "1700000240,46,b\r\n",
      "\n",
      "1700000300,45,\"a\"\"\n\"\"b\"\r\n",
      "1700000360,44,\"text\"after\n",
      "1700000420,,a\"\"b\"\n",
      "x\"y,43,c\n",
      "1700000480,42\n",
      "\"1700000540\",41,\"c\"\n",
      "1700000600,4\"0,d\n",
      "1700000660,39,\"\n",
      "\"\n",
      ",\"\"\n",
  };
  // Mostly good lines, so that a fleet comes out when nothing fails; the odd ones are rarer.
  std::string text = "creationDate,batteryLevel,device\n";
  for (std::size_t i = 0; i < lines; ++i) {
    const auto draw = random() % 100;
    text += draw < 60 ? kinds[draw % 3] : kinds[random() % std::size(kinds)];
  }
  return text;
}

TEST(IoChunking, EveryChunkingAndJobCountGivesTheOnePieceResult) {
  std::vector<std::string> texts;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) texts.push_back(hostileText(seed, 300));
  // One stray quote early, then quoted line breaks: the parity of a quote count says nothing
  // about where records end.
  std::string stray = "creationDate,batteryLevel,device\n1700000000,50,we\"ird\n";
  for (int i = 0; i < 400; ++i) stray += "1700000060,49,\"two\nlines\"\n1700000120,48,a\n";
  texts.push_back(stray);
  // One odd quote in a long quote-free file, where every cut would look past it.
  std::string odd = "creationDate,batteryLevel,device\n1700000000,50,\"a\n";
  for (int i = 0; i < 2000; ++i) odd += "1700000060,49,a\n";
  texts.push_back(odd);

  for (const std::string& text : texts) {
    for (const bool keepGoing : {false, true}) {
      ReadOptions options;
      options.deviceColumn = "device";
      options.keepGoing = keepGoing;
      options.chunkBytes = text.size() * 2;  // one piece
      const std::string expected = outcome(text, options);
      for (const std::size_t chunkBytes : {1u, 2u, 3u, 5u, 8u, 13u, 64u, 257u, 1000u}) {
        for (const unsigned jobs : {1u, 2u, 3u, 8u}) {
          options.chunkBytes = chunkBytes;
          options.jobs = jobs;
          ASSERT_EQ(outcome(text, options), expected)
              << "chunks of " << chunkBytes << " bytes on " << jobs << " threads, keep going "
              << keepGoing << ", text:\n"
              << text.substr(0, 400);
        }
      }
      options.chunkBytes = 0;
      options.jobs = 4;
      ASSERT_EQ(outcome(text, options), expected) << "the reader's own chunking";
    }
  }
}

// A plug-state column among the others, first or last in the line: quoted cells, empty ones,
// words that are no state (more of them than the warnings name one by one), mapped and unmapped
// codes, beside the lines the tokenizer tells apart. The states, their warnings and the skipped
// lines are the same however the file is cut.
TEST(IoChunking, AStateColumnReadsTheSameThroughEveryChunkingAndJobCount) {
  const char* states[] = {"charging", "\"full\"", "", "\"\"", "melting", "2", "5", "7",
                          "\"char\"\"ging\"", "Discharging", "\"two\nwords\"", "ch\"arging",
                          "\"discharging\"", "-1"};
  const char* others[] = {"\n", "1700000660,39,\"\n", "1700000480,42\n", "x\"y,43,c\n",
                          "1700000360,44,\"text\"after\n", "\"\n"};
  for (const bool stateFirst : {false, true}) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      std::mt19937 random(seed);
      std::string text = stateFirst ? "state,creationDate,batteryLevel,device\n"
                                    : "creationDate,batteryLevel,device,state\n";
      for (int i = 0; i < 400; ++i) {
        const auto draw = random() % 100;
        if (draw < 4) {
          text += others[random() % std::size(others)];
          continue;
        }
        std::string state = draw < 12 ? "w" + std::to_string(random() % 15)
                                      : std::string(states[random() % std::size(states)]);
        const std::string fields = std::to_string(1700000000 + i * 60) + "," +
                                   std::to_string(random() % 101) + ",\"d" +
                                   std::to_string(random() % 5) + "\"";
        text.append(stateFirst ? state : fields).append(",").append(stateFirst ? fields : state);
        text += '\n';
      }
      for (const bool keepGoing : {false, true}) {
        ReadOptions options;
        options.deviceColumn = "device";
        options.stateColumn = "state";
        options.stateMap = {{2, mirl::PlugState::kCharging}, {5, mirl::PlugState::kFull}};
        options.keepGoing = keepGoing;
        options.chunkBytes = text.size() * 2;  // one piece
        const std::string expected = outcome(text, options);
        if (keepGoing) {
          ASSERT_NE(expected.find("state 'melting' is no plug state"), std::string::npos)
              << expected;
        }
        for (const std::size_t chunkBytes : {1u, 2u, 7u, 64u, 300u, 4096u}) {
          for (const unsigned jobs : {1u, 3u}) {
            options.chunkBytes = chunkBytes;
            options.jobs = jobs;
            ASSERT_EQ(outcome(text, options), expected)
                << "chunks of " << chunkBytes << " bytes on " << jobs << " threads, keep going "
                << keepGoing << ", state first " << stateFirst;
          }
        }
      }
    }
  }
}

// An export ordered by time: every device's events interleaved, a plug state beside each. Each
// device's events, states among them, must come out in file order, in order of first
// appearance, however the file is cut: a chunk of short runs is laid out by device before the
// join.
TEST(IoChunking, InterleavedDevicesKeepEachDevicesEventsInFileOrder) {
  std::mt19937 random(7);
  const char* words[] = {"discharging", "charging", "full", "unknown"};
  struct Event {
    double date;
    double level;
    mirl::PlugState state;
  };
  std::vector<std::string> names;
  std::vector<std::vector<Event>> expected;
  std::string text = "device,creationDate,batteryLevel,state\n";
  for (int i = 0; i < 3000; ++i) {
    // Mostly round the devices, now and then a run of one, and new devices as it goes.
    const std::size_t known = names.size();
    std::size_t d = known == 0 || random() % 50 == 0 ? known : random() % known;
    if (d == known) {
      names.push_back("dev" + std::to_string(known));
      expected.emplace_back();
    }
    const std::size_t repeat = random() % 5 == 0 ? 1 + random() % 40 : 1;
    for (std::size_t r = 0; r < repeat; ++r) {
      const double date = 1700000000.0 + i * 60.0 + static_cast<double>(r);
      const double level = static_cast<double>(random() % 101);
      const std::size_t word = random() % 4;
      text += names[d] + "," + std::to_string(static_cast<long long>(date)) + "," +
              std::to_string(static_cast<int>(level)) + "," + words[word] + "\n";
      expected[d].push_back({date - 978307200.0, level, static_cast<mirl::PlugState>(
                                                            word == 3 ? 0 : word + 1)});
    }
  }
  for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{1}, std::size_t{300},
                                       std::size_t{4096}, text.size() * 2}) {
    for (const unsigned jobs : {1u, 3u}) {
      ReadOptions options;
      options.deviceColumn = "device";
      options.stateColumn = "state";
      options.chunkBytes = chunkBytes;
      options.jobs = jobs;
      const mirl::Fleet fleet = mirl::io::readBytes(text, "in.csv", options).fleet;
      ASSERT_EQ(fleet.deviceCount(), names.size());
      ASSERT_TRUE(fleet.hasStates());
      for (std::size_t d = 0; d < names.size(); ++d) {
        ASSERT_EQ(fleet.deviceName(d), names[d]);
        const auto dates = fleet.datesOf(d);
        const auto levels = fleet.levelsOf(d);
        const auto states = fleet.statesOf(d);
        ASSERT_EQ(dates.size(), expected[d].size()) << names[d];
        for (std::size_t k = 0; k < dates.size(); ++k) {
          ASSERT_EQ(dates[k], expected[d][k].date) << names[d] << " event " << k << ", chunks of "
                                                   << chunkBytes << " on " << jobs << " threads";
          ASSERT_EQ(levels[k], expected[d][k].level) << names[d] << " event " << k;
          ASSERT_EQ(states[k], expected[d][k].state) << names[d] << " event " << k;
        }
      }
    }
  }
}

// Exports whose devices interleave in every way the join tells apart, each read in one piece, in
// many small ranges and on several threads, against what the lines themselves say: each device's
// events in file order, the devices in order of first appearance.
struct Interleaved {
  std::string csv = "creationDate,batteryLevel,device\n";
  std::string ndjson;
  std::vector<std::string> names;  // first appearance
  std::map<std::string, std::vector<std::pair<double, double>>> events;

  void add(const std::string& name, long long seconds, int level) {
    if (events.find(name) == events.end()) names.push_back(name);
    events[name].emplace_back(static_cast<double>(seconds - 978307200), level);
    csv += std::to_string(seconds) + "," + std::to_string(level) + "," + name + "\n";
    ndjson += "{\"creationDate\": \"" + std::to_string(seconds) + "\", \"batteryLevel\": " +
              std::to_string(level) + ", \"device\": \"" + name + "\"}\n";
  }
};

// Names of every length the lookup reads differently (0 to 3 bytes, 4 to 7, 8, 9 to 15, 16 and
// longer), and names alike but for one byte at each end or for their length.
std::vector<std::string> awkwardNames(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; names.size() < count; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 9) {
      case 0: names.push_back(n.size() <= 3 ? n : "a" + n); break;
      case 1: names.push_back("dv" + n); break;
      case 2: names.push_back(("device-" + n + "xxxxxxxx").substr(0, 8)); break;
      case 3: names.push_back("device-" + n); break;
      case 4: names.push_back(("d-" + n + "-pad-pad-pad-pad").substr(0, 16)); break;
      case 5: names.push_back(("d-" + n + "-pad-pad-pad-pad").substr(0, 16) + "x"); break;
      case 6: names.push_back("a very long device name beyond its key " + n); break;
      case 7: names.push_back("a very long device name beyond its key " + n + "!"); break;
      default: names.push_back(n + "-device-name-with-the-same-tail"); break;
    }
  }
  // Duplicates from the cut-offs above make one device of their lines, as they should; keep
  // the list to distinct names so that the shapes below say how many devices there are.
  std::vector<std::string> distinct;
  for (const std::string& name : names)
    if (std::find(distinct.begin(), distinct.end(), name) == distinct.end())
      distinct.push_back(name);
  return distinct;
}

Interleaved interleavedShape(int shape) {
  std::mt19937 random(static_cast<std::uint32_t>(100 + shape));
  Interleaved out;
  long long seconds = 1700000000;
  const auto level = [&] { return static_cast<int>(random() % 101); };
  switch (shape) {
    case 0: {
      // Thousands of devices round and round, each round in another order: every range holds
      // many devices, the names' table grows, and each range meets them in its own order.
      std::vector<std::string> names = awkwardNames(1500);
      for (int round = 0; round < 6; ++round) {
        std::shuffle(names.begin(), names.end(), random);
        for (const std::string& name : names) out.add(name, seconds++, level());
      }
      break;
    }
    case 1: {
      // Interleaved, then a device that first appears in the last lines, then one more after
      // a long run of an old one.
      const std::vector<std::string> names = awkwardNames(40);
      for (int i = 0; i < 4000; ++i) out.add(names[random() % names.size()], seconds++, level());
      out.add("late", seconds++, level());
      for (int i = 0; i < 300; ++i) out.add(names[3], seconds++, level());
      out.add("later still", seconds++, level());
      out.add("late", seconds++, level());
      break;
    }
    default: {
      // Grouped stretches beside interleaved ones: some ranges of long runs, some of short.
      const std::vector<std::string> names = awkwardNames(200);
      for (int part = 0; part < 8; ++part) {
        if (part % 2 == 0) {
          for (int i = 0; i < 1500; ++i)
            out.add(names[random() % names.size()], seconds++, level());
        } else {
          for (int k = 0; k < 5; ++k) {
            const std::string& name = names[random() % names.size()];
            for (int i = 0; i < 250; ++i) out.add(name, seconds++, level());
          }
        }
      }
      break;
    }
  }
  return out;
}

TEST(IoChunking, InterleavedDevicesComeOutInFirstAppearanceOrderWithTheirEventsInFileOrder) {
  for (int shape = 0; shape < 3; ++shape) {
    const Interleaved input = interleavedShape(shape);
    for (const bool json : {false, true}) {
      const std::string& text = json ? input.ndjson : input.csv;
      const std::string name = json ? "in.ndjson" : "in.csv";
      for (const std::size_t chunkBytes :
           {std::size_t{0}, std::size_t{97}, std::size_t{4096}, text.size() * 2}) {
        for (const unsigned jobs : {1u, 4u}) {
          ReadOptions options;
          options.deviceColumn = "device";
          options.chunkBytes = chunkBytes;
          options.jobs = jobs;
          const mirl::Fleet fleet = mirl::io::readBytes(text, name, options).fleet;
          const std::string where = "shape " + std::to_string(shape) + " " + name +
                                    ", ranges of " + std::to_string(chunkBytes) + " bytes on " +
                                    std::to_string(jobs) + " threads";
          ASSERT_EQ(fleet.deviceNames(), input.names) << where;
          for (std::size_t d = 0; d < fleet.deviceCount(); ++d) {
            const auto& expected = input.events.at(input.names[d]);
            const auto dates = fleet.datesOf(d);
            const auto levels = fleet.levelsOf(d);
            ASSERT_EQ(dates.size(), expected.size()) << where << ", " << input.names[d];
            for (std::size_t k = 0; k < dates.size(); ++k) {
              ASSERT_EQ(dates[k], expected[k].first) << where << ", " << input.names[d] << " " << k;
              ASSERT_EQ(levels[k], expected[k].second) << where << ", " << input.names[d] << " " << k;
            }
          }
        }
      }
    }
  }
}

// Bad lines among interleaved devices, read on: the events kept stay with their devices.
TEST(IoChunking, BadLinesAmongInterleavedDevicesLeaveTheOthersWithTheirDevices) {
  Interleaved input;
  std::string text = input.csv;
  std::mt19937 random(11);
  const std::vector<std::string> names = awkwardNames(300);
  long long seconds = 1700000000;
  for (int i = 0; i < 6000; ++i) {
    const std::string& name = names[random() % names.size()];
    if (i % 37 == 5) {
      text += "not a date,5," + name + "\n";
      continue;
    }
    const int level = static_cast<int>(random() % 101);
    input.add(name, seconds, level);
    text += std::to_string(seconds) + "," + std::to_string(level) + "," + name + "\n";
    ++seconds;
  }
  for (const std::size_t chunkBytes : {std::size_t{0}, std::size_t{61}, std::size_t{5000}}) {
    ReadOptions options;
    options.deviceColumn = "device";
    options.keepGoing = true;
    options.chunkBytes = chunkBytes;
    options.jobs = 3;
    const mirl::io::ReadResult result = mirl::io::readBytes(text, "in.csv", options);
    EXPECT_EQ(result.skipped.size(), 6000u / 37 + 1);
    ASSERT_EQ(result.fleet.deviceNames(), input.names) << chunkBytes;
    for (std::size_t d = 0; d < result.fleet.deviceCount(); ++d) {
      const auto& expected = input.events.at(input.names[d]);
      const auto dates = result.fleet.datesOf(d);
      ASSERT_EQ(dates.size(), expected.size()) << input.names[d];
      for (std::size_t k = 0; k < dates.size(); ++k)
        ASSERT_EQ(dates[k], expected[k].first) << input.names[d] << " " << k;
    }
  }
}

}  // namespace
