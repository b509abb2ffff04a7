// Block reads against the record walk: ReadRecordBlock gives, block after
// block, the record bytes GetNextRecord gives one by one and leaves the
// cursor where the walk leaves it (its record, record number and bookmark),
// in physical and index order, under a range and a filter, over deleted
// records, records this process changed and a field list of the cursor's own
// (computed fields); a block that meets the end answers the records read and
// zeroes the slot after them. Changes made while a cursor reads in blocks
// show in its next blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/computed_cursor.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/files/engine_error.h"

namespace ordo {
namespace {

using test::ChangeRow;
using test::DeleteRow;
using test::EncodeRecord;
using test::SampleRow;
using test::SampleTableLayout;
using test::TComputedCursor;
using test::TEngineFixture;

constexpr uint32_t kRows = 900;

std::string NameOf(uint32_t i) {
  // Index order differs from the record order.
  std::string digits = std::to_string(i * 7919 % 10007);
  return "n" + std::string(5 - digits.size(), '0') + digits;
}

// What a read leaves: the record's bytes, and the cursor's record, number
// and bookmark after it.
struct TStep {
  std::vector<uint8_t> Bytes;
  std::vector<uint8_t> Current;
  int32_t RecordNumber = 0;
  std::vector<uint8_t> Bookmark;
};

std::vector<uint8_t> CurrentOf(TDataCursor& cursor) {
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  EXPECT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
  return buffer;
}

std::vector<uint8_t> BookmarkOf(TDataCursor& cursor) {
  std::vector<uint8_t> bookmark(cursor.GetBookmarkSize());
  cursor.GetBookmark(bookmark.data());
  return bookmark;
}

// The walk from the start: one step per record.
std::vector<TStep> Walk(TDataCursor& cursor) {
  cursor.SetToBegin();
  std::vector<TStep> steps;
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  while (cursor.GetNextRecord(buffer.data()) == 0) {
    steps.push_back({buffer, CurrentOf(cursor), cursor.GetRecordNumber(), BookmarkOf(cursor)});
  }
  return steps;
}

// Reads on from where the cursor is in blocks of n records, checking each
// block against the walk's steps from `at` on; answers where it ended.
size_t ReadBlocksAgainst(TDataCursor& cursor, uint32_t n, const std::vector<TStep>& walk,
                         size_t at) {
  const uint32_t size = cursor.GetRecordSize();
  // One slot more than asked for, to see what a block that meets the end
  // leaves after its records.
  std::vector<uint8_t> block(size_t(n + 1) * size);
  for (;;) {
    std::fill(block.begin(), block.end(), 0xAB);
    uint32_t count = n;
    const uint16_t code = cursor.ReadRecordBlock(count, block.data());
    const size_t left = walk.size() - at;
    if (left < n) {
      EXPECT_EQ(code, ORDO_EOF);
      EXPECT_EQ(count, left);
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(count, n);
    }
    for (uint32_t i = 0; i < count && at + i < walk.size(); ++i) {
      const std::vector<uint8_t> slot(block.begin() + size_t(i) * size,
                                      block.begin() + size_t(i + 1) * size);
      EXPECT_EQ(slot, walk[at + i].Bytes) << "record " << at + i;
    }
    at += count;
    if (code != 0) {
      // The slot after the last record read is zeroed, the next untouched.
      EXPECT_TRUE(std::all_of(block.begin() + size_t(count) * size,
                              block.begin() + size_t(count + 1) * size,
                              [](uint8_t b) { return b == 0; }));
      if (count + 1 <= n) {
        EXPECT_EQ(block[size_t(count + 1) * size], 0xAB);
      }
      std::vector<uint8_t> buffer(size);
      EXPECT_EQ(cursor.GetNextRecord(buffer.data()), ORDO_EOF);
      return at;
    }
    if (at == 0 || at > walk.size()) return at;
    const TStep& step = walk[at - 1];
    EXPECT_EQ(CurrentOf(cursor), step.Current) << "after record " << at - 1;
    EXPECT_EQ(cursor.GetRecordNumber(), step.RecordNumber) << "after record " << at - 1;
    EXPECT_EQ(BookmarkOf(cursor), step.Bookmark) << "after record " << at - 1;
  }
}

// Blocks of 1, 7, 64 and 1000 records from the start and from the middle
// (after records read one by one) give the walk's records.
void CheckBlocksAgainstWalk(TDataCursor& cursor, const std::vector<TStep>& walk) {
  for (const uint32_t n : {1u, 7u, 64u, 1000u}) {
    SCOPED_TRACE("blocks of " + std::to_string(n));
    cursor.SetToBegin();
    EXPECT_EQ(ReadBlocksAgainst(cursor, n, walk, 0), walk.size());
    cursor.SetToBegin();
    std::vector<uint8_t> buffer(cursor.GetRecordSize());
    for (int i = 0; i < 33; ++i) ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(ReadBlocksAgainst(cursor, n, walk, 33), walk.size());
  }
}

// A case's range ("n02" to "n07"; on the primary index ids 152 to 603, a
// range that ends inside a run of records that follow one another: 603 and
// 604 are both there) and filter.
void RangeAndFilter(TDataCursor& cursor, const char* index, bool range, const char* filter) {
  if (range) {
    std::vector<uint8_t> start = EncodeRecord(*cursor.GetTable(), {{}, "n02"});
    std::vector<uint8_t> end = EncodeRecord(*cursor.GetTable(), {{}, "n07"});
    if (*index == '\0') {
      const int32_t first = 152;
      const int32_t last = 603;
      cursor.PutField(1, start.data(), &first, 4);
      cursor.PutField(1, end.data(), &last, 4);
    }
    cursor.SetRange(false, start.data(), 1, end.data(), 1);
  }
  if (filter != nullptr)
    cursor.ActivateFilter(cursor.AddFilter(std::string(filter), nullptr, nullptr, nullptr));
}

class BlockReadTest : public ::testing::Test {
 protected:
  // A cursor on the table (Lista unless named) in physical order (index
  // nullptr) or on the index named ("" the primary one), with a computed
  // column when asked.
  std::unique_ptr<TDataCursor> Open(const char* index, bool computed = false,
                                    const char* table = "Lista") {
    std::unique_ptr<TDataCursor> cursor;
    if (computed) {
      cursor = std::make_unique<TComputedCursor>(Engine.Directory());
    } else {
      cursor = std::make_unique<TDataCursor>(Engine.Directory());
    }
    cursor->SetTableName(table);
    cursor->SetPhysicalOrder(index == nullptr);
    cursor->OpenCursor();
    if (index != nullptr) cursor->SetIndexName(index);
    if (computed)
      static_cast<TComputedCursor&>(*cursor).AddComputedColumn("DOBLE", "NUMERO * 2 + ID");
    return cursor;
  }

  void SetUp() override {
    Engine.CreateTable("Lista", SampleTableLayout());
    test::FillTable(Engine.Directory(), "Lista", kRows,
                    [](uint32_t i) { return SampleRow(NameOf(i), i % 13); });
    // Deleted records among the others: every fifth, and a run of them.
    auto writer = Engine.OpenCursor("Lista");
    for (uint32_t n = 5; n <= kRows; n += 5) DeleteRow(*writer, n);
    for (uint32_t n = 401; n <= 440; ++n)
      if (n % 5 != 0) DeleteRow(*writer, n);
  }

  TEngineFixture Engine;
};

// One case of the read tests below: the cursor's order, range, filter and
// field list, and whether this process changed records first.
struct TReadCase {
  const char* Name;
  const char* Index;  // nullptr: physical order
  bool Range;
  const char* Filter;
  bool Computed;
  bool ChangedHere;  // records changed by this process, held in its cache
};

TEST_F(BlockReadTest, BlocksGiveWhatTheRecordWalkGives) {
  const TReadCase cases[] = {
      {"physical", nullptr, false, nullptr, false, false},
      {"physical, filtered", nullptr, false, "NUMERO < 6", false, false},
      {"physical, changed here", nullptr, false, nullptr, false, true},
      {"physical, computed", nullptr, false, nullptr, true, false},
      {"primary index", "", false, nullptr, false, false},
      {"primary index, range", "", true, nullptr, false, false},
      {"primary index, filtered", "", false, "NUMERO <> 3", false, false},
      {"primary index, changed here, computed", "", false, nullptr, true, true},
      {"index", "PorNombre", false, nullptr, false, false},
      {"index, range, filtered", "PorNombre", true, "NUMERO <> 3", false, false},
      {"index, changed here, computed", "PorNombre", false, nullptr, true, true},
  };
  uint32_t deleted = 0;  // the cases' deletes, one record each
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TDataCursor> cursor = Open(c.Index, c.Computed);
    std::unique_ptr<TDataCursor> writer;
    if (c.ChangedHere) {
      // Another cursor of this process changes records the reader has not
      // read yet (the reader's scan runs are dropped, the changed records
      // held in the table's cache) and deletes one.
      writer = Engine.OpenCursor("Lista");
      ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
      for (uint32_t n : {2u, 3u, 64u, 66u, 67u, 701u})
        ChangeRow(*writer, n, SampleRow(NameOf(n), 77));
      DeleteRow(*writer, 301 + deleted++);
    }
    RangeAndFilter(*cursor, c.Index, c.Range, c.Filter);
    const std::vector<TStep> walk = Walk(*cursor);
    ASSERT_GT(walk.size(), 100u);
    ASSERT_LT(walk.size(), kRows);
    CheckBlocksAgainstWalk(*cursor, walk);
  }
}

// A table without deleted records, every slot visible: the blocks run to
// the last slot and stop there, in physical and in index order.
TEST_F(BlockReadTest, BlocksOfATableWithEverySlotVisible) {
  Engine.CreateTable("Entera", SampleTableLayout());
  test::FillTable(Engine.Directory(), "Entera", kRows,
                  [](uint32_t i) { return SampleRow(NameOf(i), i % 13); });
  for (const char* index : {static_cast<const char*>(nullptr), "PorNombre"}) {
    SCOPED_TRACE(index != nullptr ? index : "physical");
    std::unique_ptr<TDataCursor> cursor = Open(index, false, "Entera");
    const std::vector<TStep> walk = Walk(*cursor);
    ASSERT_EQ(walk.size(), kRows);
    CheckBlocksAgainstWalk(*cursor, walk);
  }
}

TEST_F(BlockReadTest, ChangesBetweenBlocksShowInTheNextBlocks) {
  for (const char* index : {static_cast<const char*>(nullptr), "", "PorNombre"}) {
    SCOPED_TRACE(index != nullptr ? index : "physical");
    auto reader = Open(index);
    reader->SetToBegin();
    const uint32_t size = reader->GetRecordSize();
    std::vector<uint8_t> block(size_t(50) * size);
    std::vector<std::vector<uint8_t>> read;
    const auto readBlock = [&] {
      uint32_t count = 50;
      const uint16_t code = reader->ReadRecordBlock(count, block.data());
      for (uint32_t i = 0; i < count; ++i)
        read.emplace_back(block.begin() + size_t(i) * size, block.begin() + size_t(i + 1) * size);
      return code;
    };
    ASSERT_EQ(readBlock(), 0);
    // Records after the first block in the reader's order: a number
    // changed, one deleted (records of their own for each order).
    const uint32_t changed = index == nullptr ? 898 : *index == '\0' ? 891 : 894;
    const uint32_t erased = index == nullptr ? 899 : *index == '\0' ? 892 : 897;
    auto writer = Engine.OpenCursor("Lista");
    ChangeRow(*writer, changed, SampleRow(NameOf(changed), 99));
    DeleteRow(*writer, erased);
    while (readBlock() == 0) {
    }
    // What a fresh walk shows after the changes.
    auto fresh = Open(index);
    const std::vector<TStep> walk = Walk(*fresh);
    ASSERT_EQ(read.size(), walk.size());
    for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], walk[i].Bytes) << i;
  }
}


// Runs read from where the cursor is (ReadIndexRun, at most n records
// each), checked against the walk's steps from `at` on: each run's records,
// bookmarks and record numbers are those of the walk's next steps, and the
// cursor stands where the walk leaves it after the run's last record.
// Answers where the runs ended; longest is the longest run met.
size_t ReadRunsAgainst(TDataCursor& cursor, uint32_t n, const std::vector<TStep>& walk, size_t at,
                       uint32_t& longest) {
  const uint32_t size = cursor.GetRecordSize();
  const uint32_t markSize = cursor.GetBookmarkSize();
  std::vector<uint8_t> run(size_t(n) * size);
  std::vector<uint8_t> marks(size_t(n) * markSize);
  for (;;) {
    uint32_t count = n;
    int32_t first = -1;
    const uint16_t code = cursor.ReadIndexRun(count, run.data(), marks.data(), first);
    if (code != 0) {
      EXPECT_EQ(code, ORDO_EOF);
      EXPECT_EQ(count, 0u);
      EXPECT_EQ(at, walk.size()) << "the runs ended early";
      return at;
    }
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, n);
    longest = std::max(longest, count);
    for (uint32_t i = 0; i < count; ++i) {
      if (at + i >= walk.size()) {
        ADD_FAILURE() << "a run went past the walk's last record";
        return at + i;
      }
      const TStep& step = walk[at + i];
      const std::vector<uint8_t> slot(run.begin() + size_t(i) * size,
                                      run.begin() + size_t(i + 1) * size);
      EXPECT_EQ(slot, step.Bytes) << "record " << at + i;
      const std::vector<uint8_t> mark(marks.begin() + size_t(i) * markSize,
                                      marks.begin() + size_t(i + 1) * markSize);
      EXPECT_EQ(mark, step.Bookmark) << "bookmark of record " << at + i;
      EXPECT_EQ(first + int32_t(i), step.RecordNumber) << "number of record " << at + i;
    }
    at += count;
    const TStep& step = walk[at - 1];
    EXPECT_EQ(CurrentOf(cursor), step.Current) << "after record " << at - 1;
    EXPECT_EQ(cursor.GetRecordNumber(), step.RecordNumber) << "after record " << at - 1;
    EXPECT_EQ(BookmarkOf(cursor), step.Bookmark) << "after record " << at - 1;
  }
}

// Runs of 1, 7, 64 and 1000 records give the walk's records one by one,
// from the start and from the middle, in physical order (each run one
// read), on the primary index and another, under a range (a run stops at
// its end), a filter (one read each), records this process changed and a
// field list of the cursor's own; a run in index order without a filter
// takes more than one record (the records the walk read are held).
TEST_F(BlockReadTest, IndexRunsGiveWhatTheRecordWalkGives) {
  const TReadCase cases[] = {
      {"physical", nullptr, false, nullptr, false, false},
      {"primary index", "", false, nullptr, false, false},
      {"primary index, range", "", true, nullptr, false, false},
      {"index", "PorNombre", false, nullptr, false, false},
      {"index, range", "PorNombre", true, nullptr, false, false},
      {"index, filtered", "PorNombre", false, "NUMERO <> 3", false, false},
      {"index, changed here", "PorNombre", false, nullptr, false, true},
      {"index, changed here, computed", "PorNombre", false, nullptr, true, true},
  };
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TDataCursor> cursor = Open(c.Index, c.Computed);
    std::unique_ptr<TDataCursor> writer;
    if (c.ChangedHere) {
      writer = Engine.OpenCursor("Lista");
      for (uint32_t n : {2u, 3u, 64u, 66u, 67u, 701u})
        ChangeRow(*writer, n, SampleRow(NameOf(n), 77));
    }
    RangeAndFilter(*cursor, c.Index, c.Range, c.Filter);
    const std::vector<TStep> walk = Walk(*cursor);
    ASSERT_GT(walk.size(), 100u);
    const bool runs = cursor->ReadsIndexRuns();
    // A field list of the cursor's own (computed columns) reads one by one.
    EXPECT_EQ(runs, c.Index != nullptr && c.Filter == nullptr && !c.Computed);
    for (const uint32_t n : {1u, 7u, 64u, 1000u}) {
      SCOPED_TRACE("runs of " + std::to_string(n));
      uint32_t longest = 0;
      cursor->SetToBegin();
      EXPECT_EQ(ReadRunsAgainst(*cursor, n, walk, 0, longest), walk.size());
      cursor->SetToBegin();
      std::vector<uint8_t> buffer(cursor->GetRecordSize());
      for (int i = 0; i < 33; ++i) ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
      EXPECT_EQ(ReadRunsAgainst(*cursor, n, walk, 33, longest), walk.size());
      EXPECT_EQ(longest > 1, runs && n > 1) << "longest run " << longest;
    }
    if (!runs) continue;
    // After a run the cursor steps back from its last record.
    cursor->SetToBegin();
    const uint32_t size = cursor->GetRecordSize();
    std::vector<uint8_t> run(size_t(40) * size);
    std::vector<uint8_t> marks(size_t(40) * cursor->GetBookmarkSize());
    // The first run of more than one record (a run stops at a record the
    // process does not hold).
    size_t at = 0;
    uint32_t count = 0;
    for (;;) {
      count = 40;
      int32_t first = 0;
      ASSERT_EQ(cursor->ReadIndexRun(count, run.data(), marks.data(), first), 0);
      at += count;
      if (count >= 2) break;
    }
    ASSERT_LT(at + 1, walk.size());
    std::vector<uint8_t> buffer(size);
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(buffer, walk[at - 2].Bytes);
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(buffer, walk[at].Bytes);
  }
}

// A run read ahead is what the table held when it was read: a change by
// another cursor of this process shows to RunStillCurrent, and the runs
// read after it give what a new cursor gives from the same record on.
TEST_F(BlockReadTest, AChangeAfterARunShowsInTheRunsAfterIt) {
  enum class TChange { Delete, Insert, KeyBack, KeyAhead, Value };
  const TChange changes[] = {TChange::Delete, TChange::Insert, TChange::KeyBack,
                             TChange::KeyAhead, TChange::Value};
  auto writer = Engine.OpenCursor("Lista");
  for (const TChange change : changes) {
    SCOPED_TRACE(static_cast<int>(change));
    std::unique_ptr<TDataCursor> cursor = Open("PorNombre");
    cursor->SetToBegin();
    const uint32_t size = cursor->GetRecordSize();
    const uint32_t markSize = cursor->GetBookmarkSize();
    std::vector<uint8_t> run(size_t(64) * size);
    std::vector<uint8_t> marks(size_t(64) * markSize);
    // Runs up to some 150 records in.
    uint32_t read = 0;
    while (read < 150) {
      uint32_t count = 64;
      int32_t first = 0;
      ASSERT_EQ(cursor->ReadIndexRun(count, run.data(), marks.data(), first), 0);
      read += count;
    }
    EXPECT_TRUE(cursor->RunStillCurrent());
    const std::vector<uint8_t> at = BookmarkOf(*cursor);
    // The rows of the walk ahead: change one of them, or one behind.
    std::vector<TStep> ahead;
    {
      auto probe = Open("PorNombre");
      ASSERT_TRUE(probe->SetToBookmark(at.data(), false, false));
      std::vector<uint8_t> buffer(size);
      for (int i = 0; i < 10 && probe->GetNextRecord(buffer.data()) == 0; ++i)
        ahead.push_back({buffer, {}, 0, BookmarkOf(*probe)});
      ASSERT_EQ(ahead.size(), 10u);
    }
    const auto idOf = [&](const std::vector<uint8_t>& record) {
      uint32_t id = 0;
      std::memcpy(&id, record.data() + 1, 4);  // the record's own number
      return id;
    };
    // The first record of the order, behind the position.
    uint32_t behind = 0;
    {
      auto probe = Open("PorNombre");
      std::vector<uint8_t> buffer(size);
      ASSERT_EQ(probe->GetNextRecord(buffer.data()), 0);
      behind = idOf(buffer);
    }
    switch (change) {
      case TChange::Delete:
        DeleteRow(*writer, idOf(ahead[3].Bytes));
        break;
      case TChange::Insert:
        test::AppendRow(*writer, SampleRow("n00000", 1));
        test::AppendRow(*writer, SampleRow("n99999", 2));
        break;
      case TChange::KeyBack:
        ChangeRow(*writer, idOf(ahead[2].Bytes), SampleRow("a", 5));
        break;
      case TChange::KeyAhead:
        ChangeRow(*writer, behind, SampleRow("z", 6));
        break;
      case TChange::Value:
        ChangeRow(*writer, idOf(ahead[4].Bytes), SampleRow(NameOf(idOf(ahead[4].Bytes)), 12));
        break;
    }
    EXPECT_FALSE(cursor->RunStillCurrent());
    // What a new cursor reads from the same record on.
    std::vector<std::vector<uint8_t>> expected;
    {
      auto fresh = Open("PorNombre");
      // The record itself, or the nearest one when it is gone.
      static_cast<void>(fresh->SetToBookmark(at.data(), false, false));
      std::vector<uint8_t> buffer(size);
      while (fresh->GetNextRecord(buffer.data()) == 0) expected.push_back(buffer);
    }
    std::vector<std::vector<uint8_t>> got;
    for (;;) {
      uint32_t count = 64;
      int32_t first = 0;
      const uint16_t code = cursor->ReadIndexRun(count, run.data(), marks.data(), first);
      if (code != 0) break;
      for (uint32_t i = 0; i < count; ++i)
        got.emplace_back(run.begin() + size_t(i) * size, run.begin() + size_t(i + 1) * size);
    }
    EXPECT_TRUE(cursor->RunStillCurrent());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
}

}  // namespace
}  // namespace ordo
