// The device dictionary of a parsed range: every name its own id, in order of first appearance,
// however its bytes relate to another's (a shared first 16 bytes, a trailing NUL, a size alone
// apart), and through every growth of the table.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/internal/chunk.hpp"

namespace {

using mirl::io::ChunkDevices;
using mirl::io::NameIds;

// Names that the key, the size or the bytes past the key alone tell apart, among thousands of
// short ones (the table grows many times, and buckets overflow into the next).
std::vector<std::string> trickyNames() {
  using namespace std::string_literals;
  std::vector<std::string> names = {""s, "\0"s, "\0\0"s, "a"s, "a\0"s, "\0a"s, "a\0\0\0\0\0\0\0"s,
                                    "a\0\0\0\0\0\0\0\0"s};
  for (std::size_t size = 1; size <= 40; ++size) names.push_back(std::string(size, 'x'));
  for (const char last : {'A', 'B'}) {
    names.push_back("abcdefghijklmnop"s + last);             // the key alike, 17 bytes
    names.push_back("abcdefghijklmnopqrstuvwxyz0123"s + last);  // past a word of the rest
  }
  for (int i = 0; i < 5000; ++i) names.push_back("device-" + std::to_string(i));
  return names;
}

TEST(NameIds, FirstAppearanceIdsForNamesAlikeInKeySizeOrTail) {
  const std::vector<std::string> distinct = trickyNames();
  // Each name twice, the second time far after the first, in another order.
  std::vector<std::string> sequence;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    sequence.push_back(distinct[i]);
    if (i % 3 == 0) sequence.push_back(distinct[i / 2]);
  }
  for (std::size_t i = distinct.size(); i-- > 0;) sequence.push_back(distinct[i]);

  std::unordered_map<std::string, std::uint32_t> expected;
  std::vector<std::string> expectedNames;
  std::vector<std::string> names;
  NameIds ids(names);
  for (const std::string& name : sequence) {
    const auto [at, added] =
        expected.emplace(name, static_cast<std::uint32_t>(expectedNames.size()));
    if (added) expectedNames.push_back(name);
    const NameIds::Key key = NameIds::keyOf(name);
    // Both ways in answer alike: the short names' path that the parse takes, and the general.
    const std::uint32_t id =
        name.size() <= NameIds::kInlineBytes && (name.size() % 2 == 0)
            ? ids.idOfInline(key, name.size(), NameIds::hashOfInline(key, name.size()))
            : ids.idOf(name);
    ASSERT_EQ(id, at->second) << "name of " << name.size() << " bytes";
  }
  EXPECT_EQ(names, expectedNames);
}

TEST(NameIds, ChunkDevicesGiveIdsCountsAndRunsOfTheEvents) {
  const std::vector<std::string> distinct = trickyNames();
  std::vector<std::string> sequence;
  // Runs of one device (a grouped stretch) beside single events of many (an interleaved one).
  for (std::size_t i = 0; i < 300; ++i) {
    for (std::size_t k = 0; k <= i % 4; ++k) sequence.push_back(distinct[i % 60]);
    sequence.push_back(distinct[(i * 7919) % distinct.size()]);
  }
  mirl::io::Chunk chunk;
  {
    ChunkDevices devices(chunk);
    for (const std::string& name : sequence) devices.add(name);
  }
  std::unordered_map<std::string, std::uint32_t> expected;
  std::vector<std::uint32_t> ids;
  std::vector<std::size_t> counts;
  std::size_t runs = 0;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const auto [at, added] =
        expected.emplace(sequence[i], static_cast<std::uint32_t>(counts.size()));
    if (added) counts.push_back(0);
    ids.push_back(at->second);
    ++counts[at->second];
    if (i == 0 || sequence[i] != sequence[i - 1]) ++runs;
  }
  EXPECT_EQ(chunk.ids, ids);
  EXPECT_EQ(chunk.counts, counts);
  EXPECT_EQ(chunk.idRuns, runs);
  ASSERT_EQ(chunk.names.size(), counts.size());
  for (std::size_t id = 0; id < chunk.names.size(); ++id)
    EXPECT_EQ(expected.at(chunk.names[id]), id);
}

}  // namespace
