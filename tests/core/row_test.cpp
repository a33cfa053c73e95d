/*
 * Pins down how rows of named cells behave: key sets that map names to slots, rows that keep cells
 * in those slots or in an overflow, cursors that look up one name across many rows, and tables
 * that hold rows by shared pointer. The usual path is to make a key set, make rows over it, write
 * cells with set and read them back through get, find, names or forEachCell, so that the ways of
 * reading have to agree. The bulk makers run at several row counts, because rows made in one call
 * can share memory and must still act as separate rows.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mirl/core/date.hpp"
#include "mirl/core/failure.hpp"
#include "mirl/core/row.hpp"
#include "mirl/core/table.hpp"
#include "mirl/core/value.hpp"
#include "support/printers.hpp"

namespace {

using mirl::ColumnCursor;
using mirl::Date;
using mirl::KeySet;
using mirl::Row;
using mirl::RowPointer;
using mirl::Table;
using mirl::Value;

using Names = std::vector<std::string>;

// Gives column0, column1 and so on, all distinct, so that name i belongs in slot i of a key set
// made from the list.
Names numberedNames(std::size_t count) {
  Names names;
  for (std::size_t i = 0; i < count; ++i) names.push_back("column" + std::to_string(i));
  return names;
}

// Records the order in which forEachCell visits the cells, for comparison with the order that
// names() reports.
Names visitedNames(const Row& row) {
  Names names;
  row.forEachCell([&names](const std::string& name, const Value&) { names.push_back(name); });
  return names;
}

// ---------------------------------------------------------------------------------------------
// KeySet

TEST(KeySet, KeepsRepeatedNamesOnceAtTheirFirstPlace) {
  // The second b and the second a take no slot, so c gets slot 2. The empty string is a name like
  // the others and gets slot 3.
  const auto keys = KeySet::make({"b", "a", "b", "c", "a", ""});
  EXPECT_EQ(keys->names(), (Names{"b", "a", "c", ""}));
  EXPECT_EQ(keys->size(), 4u);
  EXPECT_EQ(keys->slotOf("b"), 0u);
  EXPECT_EQ(keys->slotOf("a"), 1u);
  EXPECT_EQ(keys->slotOf("c"), 2u);
  EXPECT_EQ(keys->slotOf(""), 3u);
  // An unknown name answers npos, and so does bb, which merely begins with a known name.
  EXPECT_EQ(keys->slotOf("d"), KeySet::npos);
  EXPECT_EQ(keys->slotOf("bb"), KeySet::npos);
  EXPECT_EQ(KeySet::make({})->slotOf("a"), KeySet::npos);
  EXPECT_EQ(KeySet::make({})->size(), 0u);
}

// Sizes on both sides of the switch from scanning to hashing, wherever it lies.
TEST(KeySet, FindsTheSlotOfEveryNameAtEverySize) {
  for (std::size_t count : {1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 100u, 1000u}) {
    SCOPED_TRACE(testing::Message() << count << " names");
    Names names = numberedNames(count);
    Names withRepeats = names;
    // Appends the same names in reverse: for a count of 3 the input is column0, column1, column2,
    // column2, column1, column0, of which the first three must remain.
    withRepeats.insert(withRepeats.end(), names.rbegin(), names.rend());
    const auto keys = KeySet::make(withRepeats);
    // The slot checks below rest on this list, so a mismatch ends the test here.
    ASSERT_EQ(keys->names(), names);
    for (std::size_t i = 0; i < count; ++i) {
      // A newly built string has its own address, so the lookup must go by the characters.
      const std::string name = "column" + std::to_string(i);
      EXPECT_EQ(keys->slotOf(name), i) << name;
    }
    // For a count of 8 the last name is column7, so column8 is the nearest absent one. The bare
    // prefix and the empty string are absent at each size.
    EXPECT_EQ(keys->slotOf("column" + std::to_string(count)), KeySet::npos);
    EXPECT_EQ(keys->slotOf("column"), KeySet::npos);
    EXPECT_EQ(keys->slotOf(""), KeySet::npos);
  }
}

// ---------------------------------------------------------------------------------------------
// Row

TEST(Row, WritableRowAddsAndReplacesCells) {
  // The same steps run without a key set and with one that names a and b, since the caller must
  // see the same cells either way. In the second pass z has no slot and goes to the overflow.
  for (const auto& keys : {std::shared_ptr<const KeySet>(), KeySet::make({"a", "b"})}) {
    SCOPED_TRACE(keys ? "with a key set" : "without a key set");
    const auto row = Row::make(keys);
    // A new row holds no cell, even where its key set already names a.
    EXPECT_FALSE(row->isFixed());
    EXPECT_EQ(row->keySet(), keys.get());
    EXPECT_EQ(row->size(), 0u);
    EXPECT_TRUE(row->names().empty());
    EXPECT_FALSE(row->contains("a"));

    row->set("a", Value(1));
    row->set("z", Value("zed"));
    // The third write meets an existing cell and replaces it, so the size stays at 2.
    row->set("a", Value(2.5));
    EXPECT_EQ(row->size(), 2u);
    EXPECT_EQ(row->get("a"), Value(2.5));
    EXPECT_EQ(row->get("z"), Value("zed"));
    ASSERT_NE(row->find("a"), nullptr);
    // Equal numbers may differ in kind, so the kind of the replacing number needs a check of its
    // own.
    EXPECT_TRUE(row->find("a")->number().isDouble());
    // In the second pass b has a slot, but a slot that was never written answers like an unknown
    // name.
    EXPECT_EQ(row->find("b"), nullptr);
  }
  EXPECT_EQ(Row::make()->keySet(), nullptr);
}

// A null value is a cell like any other: it is counted, listed and found. A name that only stands
// in the key set gives no cell, and get answers an empty optional for it.
TEST(Row, AbsentCellDiffersFromNullPlaceholderCell) {
  const auto row = Row::make(KeySet::make({"slotted", "empty"}));
  row->set("slotted", Value::null());
  row->set("overflow", Value::null());
  // One name has a slot and the other lies in the overflow, so both places of storage must keep a
  // null apart from nothing.
  for (std::string_view name : {"slotted", "overflow"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(row->contains(name));
    ASSERT_TRUE(row->get(name).has_value());
    EXPECT_TRUE(row->get(name)->isNull());
  }
  EXPECT_FALSE(row->contains("empty"));
  EXPECT_FALSE(row->get("empty").has_value());
  EXPECT_FALSE(row->get("elsewhere").has_value());
  EXPECT_EQ(row->size(), 2u);
  EXPECT_EQ(row->names(), (Names{"slotted", "overflow"}));
}

// Order has two parts: names with a slot come in slot order, whenever they were written, and the
// rest follow in the order of their first write.
TEST(Row, ListsKeySetNamesHoldingACellFirstThenOthersInFirstWrittenOrder) {
  const auto row = Row::make(KeySet::make({"creationDate", "unused", "batteryLevel"}));
  row->set("zeta", Value(1));
  row->set("batteryLevel", Value(50));
  row->set("alpha", Value(2));
  // Written after the others, yet listed first, because it has slot 0.
  row->set("creationDate", Value(Date(900.0)));
  row->set("zeta", Value(3));  // replacing keeps the place
  // The name unused has a slot but no cell and is skipped. Of the names without a slot, zeta was
  // written before alpha.
  const Names expected{"creationDate", "batteryLevel", "zeta", "alpha"};
  EXPECT_EQ(row->names(), expected);
  EXPECT_EQ(visitedNames(*row), expected);
  EXPECT_EQ(row->size(), expected.size());

  std::vector<Value> cells;
  row->forEachCell([&cells](const std::string&, const Value& cell) { cells.push_back(cell); });
  // The cells come in the order of the names, and zeta shows 3, from its second write.
  EXPECT_EQ(cells, (std::vector<Value>{Value(Date(900.0)), Value(50), Value(3), Value(2)}));

  // Without a key set the order of first writes alone decides, and the second a adds no entry.
  const auto plain = Row::make();
  for (const char* name : {"c", "a", "b", "a"}) plain->set(name, Value(0));
  EXPECT_EQ(plain->names(), (Names{"c", "a", "b"}));
}

// Key sets with more names than a row keeps inline.
TEST(Row, LargerKeySetsKeepEachCellInItsOwnSlot) {
  for (std::size_t count : {3u, 5u, 40u}) {
    SCOPED_TRACE(testing::Message() << count << " names");
    const Names names = numberedNames(count);
    const auto keys = KeySet::make(names);
    const auto row = Row::make(keys);
    // Fills the slots from last to first, so that a listing by time of writing would come out
    // reversed. Testing before the decrement suits an unsigned index: for a count of 3 the body
    // sees 2, 1 and 0.
    for (std::size_t i = count; i-- > 0;) {
      row->set(names[i], Value(static_cast<std::int64_t>(i)));
    }
    // Has no slot, so it must be listed after all the numbered names.
    row->set("extra", Value(-1));
    EXPECT_EQ(row->size(), count + 1);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(row->get(names[i]), Value(static_cast<std::int64_t>(i))) << names[i];
    }
    Names expected = names;
    expected.push_back("extra");
    EXPECT_EQ(row->names(), expected);

    // Every other slot left empty.
    const auto sparse = Row::make(keys);
    // Fills slots 1, 3 and so on: for a count of 5 these are column1 and column3.
    for (std::size_t i = 1; i < count; i += 2) sparse->set(names[i], Value(names[i]));
    Names sparseNames;
    for (std::size_t i = 1; i < count; i += 2) sparseNames.push_back(names[i]);
    EXPECT_EQ(sparse->names(), sparseNames);
    EXPECT_EQ(visitedNames(*sparse), sparseNames);
    EXPECT_FALSE(sparse->contains(names[0]));
    // Picks the highest odd index below count, the last slot filled above: 1 for 3, 3 for 5 and 39
    // for 40.
    const std::string& lastOdd = names[count % 2 == 0 ? count - 1 : count - 2];
    EXPECT_EQ(sparse->get(lastOdd), Value(lastOdd));
  }
}

// The rows share one key set object, compared here by address, while cells written to one row must
// not appear in another.
TEST(Row, MakeManyMakesSeparateWritableRowsSharingOneKeySet) {
  auto rows = Row::makeMany(KeySet::make({"creationDate", "batteryLevel", "x", "y"}), 5);
  ASSERT_EQ(rows.size(), 5u);
  const KeySet* keys = rows[0]->keySet();
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->names(), (Names{"creationDate", "batteryLevel", "x", "y"}));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_FALSE(rows[i]->isFixed());
    EXPECT_EQ(rows[i]->keySet(), keys);
    EXPECT_EQ(rows[i]->size(), 0u);
    // The numbers come from the row's own index, so a write that lands in a neighbour shows: row 3
    // must hold 3 and 30.
    rows[i]->set("batteryLevel", Value(static_cast<std::int64_t>(i)));
    rows[i]->set("y", Value(static_cast<std::int64_t>(10 * i)));
  }
  // This name has no slot, so it checks that the overflow too belongs to one row alone.
  rows[1]->set("extra", Value("only here"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->get("batteryLevel"), Value(static_cast<std::int64_t>(i)));
    EXPECT_EQ(rows[i]->get("y"), Value(static_cast<std::int64_t>(10 * i)));
    EXPECT_EQ(rows[i]->contains("extra"), i == 1);
  }

  // One row kept alive keeps what it needs: its cells and its key set.
  const Value survivor(rows[3]);
  // Drops the list's shares, which leaves survivor as the owner that keeps row 3 alive.
  rows.clear();
  // A const Value still gives a writable row, since its constness covers the reference and not the
  // row behind it.
  Row& row = survivor.row();
  row.set("creationDate", Value(Date(900.0)));
  row.set("late", Value(1));
  // The cells written before the list was cleared are still there, x was never written and is not
  // listed, and late follows the slotted names.
  EXPECT_EQ(row.names(), (Names{"creationDate", "batteryLevel", "y", "late"}));
  EXPECT_EQ(row.keySet()->slotOf("y"), 3u);

  EXPECT_TRUE(Row::makeMany(KeySet::make({"a"}), 0).empty());
}

// Row counts on both sides of the size at which a block's rows share it through several owners,
// and one whose block is large enough to be kept for reuse once freed.
class MadeManyRows : public testing::TestWithParam<std::size_t> {};

// The maker asks the callback for each cell, so the rows come out full without a call of set. They
// must then behave like rows filled one cell at a time.
TEST_P(MadeManyRows, FilledRowsHoldEveryCellStayWritableAndOutliveTheirList) {
  const std::size_t count = GetParam();
  const auto keys = KeySet::make({"creationDate", "batteryLevel", "note"});
  // The callback gets the row index and the slot. Row 4, for example, gets the date 3600, the
  // level 4 and a null note, and row 6 gets the date 5400, the level 6 and the text "row 6".
  auto rows = Row::makeManyFilled(keys, count, [](std::size_t i, std::size_t slot) -> Value {
    const auto seconds = static_cast<double>(i) * 900.0;
    if (slot == 0) return Date(seconds);
    if (slot == 1) return static_cast<std::int64_t>(i % 100);
    return i % 3 == 0 ? Value("row " + std::to_string(i)) : Value::null();
  });
  ASSERT_EQ(rows.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    // The ASSERT checks stop at the first wrong row, where EXPECT could report up to 200,000 of
    // them.
    const Row& row = *rows[i];
    ASSERT_FALSE(row.isFixed());
    ASSERT_EQ(row.keySet(), keys.get());
    // The size is 3 for rows with a null note as well, because a null from the callback is stored
    // as a cell.
    ASSERT_EQ(row.size(), 3u);
    ASSERT_EQ(row.get("creationDate"), Value(Date(static_cast<double>(i) * 900.0)));
    ASSERT_EQ(row.get("batteryLevel"), Value(static_cast<std::int64_t>(i % 100)));
    ASSERT_EQ(row.get("note"), i % 3 == 0 ? Value("row " + std::to_string(i)) : Value::null());
  }
  // An empty vector has no front or back, so the case of no rows ends here.
  if (count == 0) return;
  rows.back()->set("batteryLevel", Value(7));
  rows.back()->set("late", Value(8));
  EXPECT_EQ(rows.back()->names(), (Names{"creationDate", "batteryLevel", "note", "late"}));

  // Rows kept alive from either end keep their block, their cells and their key set.
  const RowPointer first = rows.front();
  const RowPointer last = rows.back();
  rows.clear();
  // With a count of 1, first and last are the same row, and the writes above must have left its
  // note alone.
  EXPECT_EQ(first->get("note"), Value("row 0"));
  EXPECT_EQ(last->get("batteryLevel"), Value(7));
  // The name late went into one row only and did not extend the shared key set.
  EXPECT_EQ(last->keySet()->names(), (Names{"creationDate", "batteryLevel", "note"}));
}

// A throw from the callback passes through makeManyFilled with its type unchanged, even when all
// rows but the last are already filled.
TEST_P(MadeManyRows, AFailingCellFreesEveryRowMadeAndReachesTheCaller) {
  const std::size_t count = GetParam();
  // Without rows the callback is not asked and cannot throw, and count - 1 would wrap round.
  if (count == 0) return;
  const std::size_t failing = count - 1;
  std::size_t asked = 0;
  EXPECT_THROW(Row::makeManyFilled(KeySet::make({"a", "b", "c"}), count,
                                   [&](std::size_t i, std::size_t slot) -> Value {
                                     // Counts before the throw, so that the failing call is
                                     // included.
                                     ++asked;
                                     if (i == failing && slot == 1) {
                                       throw mirl::InvalidArgument("no cell for this row");
                                     }
                                     // Gives the finished rows a text to release, so that a row
                                     // left undestroyed would leak memory a leak checker can see.
                                     return Value("a text the rows made so far hold");
                                   }),
               mirl::InvalidArgument);
  // Each full row asks for three cells and the failing one for two, slots 0 and 1. A count of 4096
  // gives 3 * 4095 + 2 = 12287, so no cell is asked for twice and none after the throw.
  EXPECT_EQ(asked, 3 * failing + 2);
}

// The pair 4095 and 4096 must straddle the size at which ownership of a block changes. If that
// size moves, the pair has to move with it.
INSTANTIATE_TEST_SUITE_P(Counts, MadeManyRows, testing::Values(0, 1, 4095, 4096, 200'000));

// Slots come from the key set, so without one there is nothing to ask the callback for, though the
// three rows are still made.
TEST(Row, FilledRowsWithoutAKeySetHoldNoCellsAndAskForNone) {
  std::size_t asked = 0;
  const auto rows = Row::makeManyFilled(nullptr, 3, [&](std::size_t, std::size_t) -> Value {
    ++asked;
    return Value(1);
  });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(asked, 0u);
  for (const auto& row : rows) EXPECT_EQ(row->size(), 0u);
}

// A block of freed rows that is reused must not show the old rows' cells to the new ones.
TEST(Row, LargeBlocksReusedOrFreshHoldNoCellsOfEarlierRows) {
  constexpr std::size_t kRows = 300'000;  // well over the size of a kept block
  const auto keys = KeySet::make({"creationDate", "batteryLevel"});
  for (const bool reuse : {true, false}) {
    mirl::setLargeBlockReuse(reuse);
    for (int round = 0; round < 3; ++round) {
      auto filled = Row::makeManyFilled(keys, kRows, [](std::size_t i, std::size_t) -> Value {
        return "cell " + std::to_string(i);
      });
      // The filled rows must be gone before the empty ones are made, or their block could not be
      // handed out again.
      filled.clear();
      const auto empty = Row::makeMany(keys, kRows);
      // Adds up the sizes, so that leftover cells give one message and not one for each row.
      std::size_t cells = 0;
      for (const auto& row : empty) cells += row->size();
      ASSERT_EQ(cells, 0u) << "reuse " << reuse << ", round " << round;
    }
  }
  // The setting outlasts this test, so it is left on for the tests that run later in the same
  // process.
  mirl::setLargeBlockReuse(true);
}

TEST(Row, LargeBlocksComeAndGoFromManyThreads) {
  constexpr std::size_t kRows = 150'000;
  const auto keys = KeySet::make({"level"});
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so the counters need no lock.
  std::vector<std::size_t> wrong(4, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    // The thread gets its own copy of t, which the loop goes on changing. The other captured
    // locals stay alive because the threads are joined before the test ends.
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 4; ++round) {
        // Differs for each thread and round, such as 203 for thread 2 in round 3, so a cell left
        // by another thread or an earlier round stands out.
        const auto mark = static_cast<std::int64_t>(t * 100 + round);
        auto rows = Row::makeManyFilled(keys, kRows,
                                        [mark](std::size_t, std::size_t) -> Value { return mark; });
        for (const auto& row : rows) wrong[t] += row->get("level") == Value(mark) ? 0U : 1U;
        // Freed at the end of each round: another thread's next table may take its block.
      }
    });
  }
  // Joining first makes the counts written by the threads visible to the check below.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<std::size_t>(4, 0));
}

// A fixed row can be made from a key set with cells in slot order or from a list of names with
// cells. Both must give the same contents and refuse writes alike.
TEST(Row, FixedRowHoldsItsCellsAndRefusesWrites) {
  const auto keys = KeySet::make({"creationDate", "batteryLevel", "source", "note"});
  const auto fromKeys =
      Row::makeFixed(keys, {Value(Date(900.0)), Value(50), Value("sensor"), Value::null()});
  const auto fromList = Row::makeFixed({{"creationDate", Value(Date(900.0))},
                                        {"batteryLevel", Value(50)},
                                        {"source", Value("sensor")},
                                        {"note", Value::null()}});
  for (const auto& row : {fromKeys, fromList}) {
    EXPECT_TRUE(row->isFixed());
    EXPECT_EQ(row->names(), keys->names());
    EXPECT_EQ(row->get("batteryLevel"), Value(50));
    ASSERT_TRUE(row->get("note").has_value());
    EXPECT_TRUE(row->get("note")->isNull());

    // An existing cell, a null cell and a new name are tried in turn, since a null must not count
    // as free space.
    EXPECT_THROW(row->set("batteryLevel", Value(49)), mirl::InvalidArgument);
    EXPECT_THROW(row->set("note", Value(1)), mirl::InvalidArgument);
    EXPECT_THROW(row->set("new", Value(1)), mirl::InvalidArgument);
    // The cursor is a second way to write and must refuse a fixed row as well.
    ColumnCursor cursor("batteryLevel");
    EXPECT_THROW(cursor.set(*row, Value(48)), mirl::InvalidArgument);
    // A refused write must change nothing, so the old cells, the names and the size are checked
    // after the throws.
    EXPECT_EQ(row->get("batteryLevel"), Value(50));
    EXPECT_TRUE(row->get("note")->isNull());
    EXPECT_FALSE(row->contains("new"));
    EXPECT_EQ(row->size(), 4u);
  }
  EXPECT_EQ(fromKeys->keySet(), keys.get());
  EXPECT_EQ(Row::makeFixed({})->size(), 0u);
}

// Cells must match the key set one to one, so too few and too many both raise. A name repeated in
// the list form raises too, whereas KeySet::make drops repeats.
TEST(Row, FixedRowRejectsMismatchedCells) {
  const auto keys = KeySet::make({"a", "b"});
  EXPECT_THROW(Row::makeFixed(keys, {Value(1)}), mirl::InvalidArgument);
  EXPECT_THROW(Row::makeFixed(keys, {Value(1), Value(2), Value(3)}), mirl::InvalidArgument);
  EXPECT_THROW(Row::makeFixed({{"a", Value(1)}, {"b", Value(2)}, {"a", Value(3)}}),
               mirl::InvalidArgument);
  EXPECT_NO_THROW(Row::makeFixed(keys, {Value(1), Value(2)}));
}

TEST(Row, CellsAreSharedNotCopied) {
  const auto inner = Row::make();
  const auto row = Row::make(KeySet::make({"a"}));
  row->set("a", Value(inner));
  row->set("b", Value(inner));
  EXPECT_EQ(row->find("a")->rowPointer(), inner);
  EXPECT_EQ(row->find("b")->rowPointer(), inner);
  // The three owners are the local pointer, the cell a in its slot and the cell b in the overflow.
  EXPECT_EQ(inner.use_count(), 3);
}

// ---------------------------------------------------------------------------------------------
// ColumnCursor

// Rows of several layouts, visited in an order that changes layout at almost every step.
class ColumnCursorAcrossLayouts : public testing::Test {
 protected:
  // Makes the eight rows anew for each test. Rows 0 and 3 have level in slot 1, rows 1 and 5 in
  // slot 3, rows 4 and 6 have a key set without it, and rows 2 and 7 have no key set.
  void SetUp() override {
    const auto first = KeySet::make({"level", "date"});
    const auto second = KeySet::make({"date", "x", "y", "level"});  // level past the inline slots
    const auto lacking = KeySet::make({"date"});                    // level goes to overflow
    rows_ = {Row::make(first),   Row::make(second), Row::make(),        Row::make(first),
             Row::make(lacking), Row::make(second), Row::make(lacking), Row::make(nullptr)};
  }

  // The order matters: no two neighbours share a key set, so a slot found for one row cannot be
  // assumed to fit the next.
  std::vector<RowPointer> rows_;
};

TEST_F(ColumnCursorAcrossLayouts, ReadsWhatRowsHoldAndNullWhereTheyLackIt) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // Rows 1, 4 and 7 get no level, which covers an empty slot, a key set without the name and a
    // row without a key set.
    if (i % 3 != 1) rows_[i]->set("level", Value(static_cast<std::int64_t>(i)));
    rows_[i]->set("date", Value(Date(static_cast<double>(i))));
  }
  const std::string name = "level";
  ColumnCursor cursor(name);
  EXPECT_EQ(cursor.name(), "level");
  // The second pass starts with whatever the cursor kept from the last row and must give the same
  // answers.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "row " << i);
      const Value* cell = cursor.find(*rows_[i]);
      if (i % 3 == 1) {
        EXPECT_EQ(cell, nullptr);
      } else {
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(*cell, Value(static_cast<std::int64_t>(i)));
        // The address is the same as from the row's own lookup, so the cursor points at the stored
        // cell and not at a copy.
        EXPECT_EQ(cell, rows_[i]->find("level"));
      }
    }
  }
}

TEST_F(ColumnCursorAcrossLayouts, WritesLandWhereRowsFindThem) {
  ColumnCursor cursor("level");
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    cursor.set(*rows_[i], Value(static_cast<std::int64_t>(i)));
  }
  // A second cursor writes to rows 0, 2, 4 and 6, which already have the cell, so it must replace
  // and not add.
  ColumnCursor replacing("level");
  for (std::size_t i = 0; i < rows_.size(); i += 2) {
    replacing.set(*rows_[i], Value("even"));
  }
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    // A write into the wrong slot would appear under another name, such as date, and a doubled
    // cell would raise the size.
    EXPECT_EQ(rows_[i]->size(), 1u);
    EXPECT_EQ(rows_[i]->names(), (Names{"level"}));
    EXPECT_EQ(rows_[i]->get("level"),
              i % 2 == 0 ? Value("even") : Value(static_cast<std::int64_t>(i)));
    EXPECT_FALSE(rows_[i]->contains("date"));
  }
}

// ---------------------------------------------------------------------------------------------
// Table

TEST(ColumnCursor, StaysRightWhenKeySetsComeAndGo) {
  // Each round frees the previous key set just before making the next, so that the allocator
  // may hand out the same address: the cursor must not trust a slot found for a dead key set.
  mirl::ColumnCursor cursor("b");
  std::vector<mirl::RowPointer> rows;
  for (int round = 0; round < 4; ++round) {
    // The slot of b is 0 in even rounds and 1 in odd ones. A slot kept from the round before would
    // lead to the cell of a, which holds 1 and not 2.
    std::vector<std::string> names =
        round % 2 == 0 ? std::vector<std::string>{"b", "a"} : std::vector<std::string>{"a", "b"};
    // Needed before the next line, which would otherwise build the new key set while the old one
    // still holds its address.
    rows.clear();
    rows = Row::makeMany(KeySet::make(std::move(names)), 1);
    rows[0]->set("a", 1);
    rows[0]->set("b", 2);
    ASSERT_NE(cursor.find(*rows[0]), nullptr);
    EXPECT_EQ(*cursor.find(*rows[0]), Value(2)) << "round " << round;
  }
}

TEST(Table, HoldsTheVeryRowsItIsGiven) {
  const auto keys = KeySet::make({"level"});
  std::vector<RowPointer> rows{Row::make(keys), Row::make(keys), Row::make()};
  const Table table(rows);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_FALSE(table.empty());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(table[i], rows[i]);
    EXPECT_EQ(table.at(i), rows[i]);
    EXPECT_EQ(table.rows()[i], rows[i]);
  }
  const Table copy = table;  // NOLINT(performance-unnecessary-copy-initialization)
  // Copying a table copies pointers to the same rows, so this write shows through the list and the
  // first table too.
  copy[1]->set("level", Value(7));
  EXPECT_EQ(rows[1]->get("level"), Value(7));
  EXPECT_EQ(table[1]->get("level"), Value(7));

  std::size_t visited = 0;
  for (const RowPointer& row : table) EXPECT_EQ(row, rows[visited++]);
  EXPECT_EQ(visited, 3u);
}

// Null rows are refused when the table is made, so code that walks a table need not test for them.
TEST(Table, RejectsNullRowsAndPositionsPastTheEnd) {
  EXPECT_THROW(Table({Row::make(), nullptr}), mirl::InvalidArgument);
  EXPECT_THROW(Table({nullptr}), mirl::InvalidArgument);

  const Table table({Row::make(), Row::make()});
  EXPECT_NO_THROW((void)table.at(1));
  EXPECT_THROW((void)table.at(2), mirl::RangeFailure);
  // This is the largest size_t. A bounds check that first added 1 to it would wrap to 0 and let it
  // through.
  EXPECT_THROW((void)table.at(static_cast<std::size_t>(-1)), mirl::RangeFailure);

  const Table empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_THROW((void)empty.at(0), mirl::RangeFailure);
  EXPECT_TRUE(Table(std::vector<RowPointer>{}).empty());
}

}  // namespace
