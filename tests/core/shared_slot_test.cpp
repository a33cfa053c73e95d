#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "mirl/core/shared_slot.hpp"

namespace {

// Each object holds its number twice; a reader that saw a half-replaced or freed object would
// find the halves different (and the sanitizers would report the access).
struct Pair {
  explicit Pair(int n) : a(n), b(n) {}
  int a;
  int b;
};

TEST(SharedSlotConcurrency, ReadersSeeTheOldOrTheNewObjectWhole) {
  mirl::SharedSlot<const Pair> slot(std::make_shared<const Pair>(0));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::shared_ptr<const Pair> seen = slot.load();
        if (!seen || seen->a != seen->b) torn.fetch_add(1);
      }
    });
  }
  for (int n = 1; n <= 20000; ++n) slot.store(std::make_shared<const Pair>(n));
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(slot.load()->a, 20000);
}

TEST(SharedSlot, ExchangeAnswersThePreviousObjectAndKeepsItAlive) {
  mirl::SharedSlot<int> slot(std::make_shared<int>(1));
  const std::shared_ptr<int> previous = slot.exchange(std::make_shared<int>(2));
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(*previous, 1);
  EXPECT_EQ(*slot.load(), 2);
  slot.store(nullptr);
  EXPECT_EQ(slot.load(), nullptr);
}

}  // namespace
