// Index order when pages are not what they were: a change by another
// process reported by a page fetch at any depth of every walk (the walk
// starts again and ends on the right record with no page left pinned), and
// damaged index files whose child or sibling links form a cycle (8965, never
// a hang). Also the record filter seen through the walks: visible records
// only, numbered 1 .. count in index and physical order, with and without a
// range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/storage/index_page.h"
#include "engine/storage/record.h"
#include "engine/storage/testing/storage_fakes.h"

namespace ordo {
namespace {

using test::AppendRow;
using test::DecodeRecord;
using test::EncodeRecord;
using test::ErrorCodeOf;
using test::TEngineFixture;
using test::TRecordValues;
using test::TTableLayout;

// A cursor whose change check reports a change by another process at its
// n-th call (counted from Arm), as a page fetch that met one would.
class TChangeOnceCursor : public TDataCursor {
 public:
  using TDataCursor::TDataCursor;
  void Arm(int n) {
    countdown_ = n;
    Reported = 0;
  }
  bool ReadLockTable() override {
    ++Calls;
    if (countdown_ > 0 && --countdown_ == 0) {
      ++Reported;
      return true;
    }
    return TDataCursor::ReadLockTable();
  }
  int Reported = 0;
  int Calls = 0;

 private:
  int countdown_ = 0;
};

std::string Name(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%07d", n);
  std::string name(text);
  name.resize(199, 'x');
  return name;
}

class IndexWalkFaultTest : public ::testing::Test {
 protected:
  // NOMBRE (200 characters, unique index "Clave"), NUMERO; no primary
  // index. count records inserted in a scrambled order, so that physical
  // order differs from index order; Names[r] is record r's name.
  std::unique_ptr<TChangeOnceCursor> Open(int count) {
    TTableLayout layout;
    layout.Fields = {{"NOMBRE", eftString, 200}, {"NUMERO", eftInteger}};
    layout.Secondary = {{"Clave", {1}, true}};
    TDataTable* created = nullptr;
    EXPECT_EQ(Engine.Directory().CreateTable("Claves", layout.Definition(), false, false, created),
              0);
    EXPECT_EQ(Engine.Directory().CloseTable(created), 0);
    auto cursor = std::make_unique<TChangeOnceCursor>(Engine.Directory());
    cursor->SetTableName("Claves");
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    cursor->SetIndexName("Clave");
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i) order[i] = (i * 7919) % count + 1;
    Names.assign(count + 1, std::string());
    for (int n : order) {
      const uint32_t record = AppendRow(*cursor, {Name(n * 10), int64_t{n}});
      Names[record] = Name(n * 10);
    }
    // Written out, so that the tests can drop the buffers and read the
    // files again.
    cursor->FlushBuffers({.Force = true, .DataHeader = true, .IndexHeader = true});
    return cursor;
  }
  static std::string NameOf(TDataCursor& c) {
    const TRecordValues values = DecodeRecord(*c.GetTable(), c.GetCurrentRecordBuffer());
    const auto* name = std::get_if<std::string>(&values.at(0));
    return name != nullptr ? *name : std::string();
  }
  static bool NoPagePinned(TDataCursor& c) {
    bool none = true;
    for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
      c.GetTable()->GetIndexFile().GetPageCache(slot).ForEach(
          [&](const TPage& page) { none = none && !page.IsPinned(); });
    }
    return none;
  }
  static std::vector<std::string> Walk(TDataCursor& c, bool backward) {
    std::vector<std::string> names;
    std::vector<uint8_t> buffer(c.GetRecordSize());
    if (backward) {
      c.SetToEnd();
      while (c.GetPriorRecord(buffer.data()) == 0) names.push_back(NameOf(c));
      std::reverse(names.begin(), names.end());
    } else {
      c.SetToBegin();
      while (c.GetNextRecord(buffer.data()) == 0) names.push_back(NameOf(c));
    }
    return names;
  }
  TEngineFixture Engine;
  std::vector<std::string> Names;
};

TEST_F(IndexWalkFaultTest, AChangeSeenAtAnyPageFetchRestartsTheWalkOnTheRightRecord) {
  auto cursor = Open(400);
  TChangeOnceCursor& c = *cursor;
  std::vector<uint8_t> buffer(c.GetRecordSize());
  const std::vector<uint8_t> key = EncodeRecord(*c.GetTable(), {Name(2335), int64_t{0}});
  const std::vector<uint8_t> rangeStart = EncodeRecord(*c.GetTable(), {Name(1005), int64_t{0}});
  const std::vector<uint8_t> rangeEnd = EncodeRecord(*c.GetTable(), {Name(1505), int64_t{0}});
  struct TRoutine {
    const char* Name;
    std::function<void()> Run;
    std::function<void()> Check;
  };
  const TRoutine routines[] = {
      {"first",
       [&] {
         c.SetToBegin();
         ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
       },
       [&] { EXPECT_EQ(NameOf(c), Name(10)); }},
      {"last",
       [&] {
         c.SetToEnd();
         ASSERT_EQ(c.GetPriorRecord(buffer.data()), 0);
       },
       [&] { EXPECT_EQ(NameOf(c), Name(4000)); }},
      {"move", [&] { ASSERT_EQ(c.GetNextRecord(buffer.data()), 0); },
       [&] {
         EXPECT_EQ(NameOf(c), Name(2010));
         EXPECT_EQ(c.GetRecordNumber(), 201);
       }},
      {"record number", [&] { ASSERT_TRUE(c.SetToRecNo(333)); },
       [&] { EXPECT_EQ(NameOf(c), Name(3330)); }},
      {"key search", [&] { EXPECT_FALSE(c.FindKey(false, key.data(), 1, true, 0, nullptr)); },
       [&] {
         EXPECT_EQ(NameOf(c), Name(2340));
         EXPECT_EQ(c.GetRecordNumber(), 234);
       }},
      {"range",
       [&] {
         c.SetRange(false, rangeStart.data(), 1, rangeEnd.data(), 1);
         c.SetToBegin();
         ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
       },
       [&] {
         EXPECT_EQ(NameOf(c), Name(1010));
         EXPECT_EQ(c.GetRecordCount(), 50u);
         c.CancelRange();
       }},
  };
  for (const TRoutine& routine : routines) {
    // How many change checks the routine runs when every page and record is
    // read from the file again.
    ASSERT_TRUE(c.SetToRecNo(200));
    c.DiscardTableBuffers();
    c.Calls = 0;
    routine.Run();
    routine.Check();
    const int checks = c.Calls;
    ASSERT_GE(checks, 2) << routine.Name;
    for (int n = 1; n <= std::min(checks, 4); ++n) {
      SCOPED_TRACE(std::string(routine.Name) + " at fetch " + std::to_string(n));
      ASSERT_TRUE(c.SetToRecNo(200));
      // Every page and record is read from the file again, so each fetch
      // runs the change check.
      c.DiscardTableBuffers();
      c.Arm(n);
      routine.Run();
      EXPECT_EQ(c.Reported, 1);
      routine.Check();
      EXPECT_TRUE(NoPagePinned(c));
      c.Arm(0);
    }
  }
}

TEST_F(IndexWalkFaultTest, CyclicChildAndSiblingLinksAreADamagedIndexNotAHang) {
  auto cursor = Open(400);
  TChangeOnceCursor& c = *cursor;
  std::vector<uint8_t> buffer(c.GetRecordSize());
  // A sibling link back to the leaf itself: a walk along the leaves would
  // never end, whichever way it goes (each direction has its own bound).
  const auto edgeLeaf = [&](bool last) {
    TPage* leaf = nullptr;
    bool restart = false;
    TPage* root = nullptr;
    EXPECT_TRUE(c.GetRootPage(root, restart));
    uint32_t number = root->GetPageNumber();
    c.UnpinPage(root);
    // Down the first (last) entries to the first (last) leaf.
    for (;;) {
      EXPECT_TRUE(c.GetIndexPage(number, leaf, false));
      if (leaf->IsLeaf()) break;
      number = leaf->GetEntryPointer(last ? leaf->KeyCount : 1);
      c.UnpinPage(leaf);
    }
    return leaf;
  };
  const struct {
    bool Backward;
    int32_t Start;
    int32_t Move;
  } loops[] = {{false, 1, 1000000}, {true, 400, -1000000}};
  for (const auto& loop : loops) {
    SCOPED_TRACE(loop.Backward ? "prior link" : "next link");
    ASSERT_TRUE(c.SetToRecNo(loop.Start));
    TPage* leaf = edgeLeaf(loop.Backward);
    if (loop.Backward) {
      leaf->SetPriorPage(leaf->GetPageNumber());
    } else {
      leaf->SetNextPage(leaf->GetPageNumber());
    }
    c.UnpinPage(leaf);
    ASSERT_TRUE(c.SetToRecNo(loop.Start));
    EXPECT_EQ(ErrorCodeOf([&] { c.MoveBy(loop.Move); }), ORDO_INDEXCORRUPT);
    EXPECT_TRUE(NoPagePinned(c));
  }

  // A child link back to the root: every descent would go round.
  {
    bool restart = false;
    TPage* root = nullptr;
    ASSERT_TRUE(c.GetRootPage(root, restart));
    const uint32_t rootNumber = root->GetPageNumber();
    const uint32_t child = root->GetEntryPointer(1);
    c.UnpinPage(root);
    TPage* inner = nullptr;
    ASSERT_TRUE(c.GetIndexPage(child, inner, false));
    ASSERT_FALSE(inner->IsLeaf());
    inner->SetEntryPointer(1, rootNumber);
    c.UnpinPage(inner);
  }
  const std::vector<uint8_t> first = EncodeRecord(*c.GetTable(), {Name(10), int64_t{0}});
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  c.BuildKey(first.data(), key.data(), first.data());
  const struct {
    const char* What;
    std::function<void()> Call;
  } descents[] = {
      {"first", [&] { c.GoToFirst(); }},
      {"record number", [&] { c.SetToRecordNumber(1); }},
      {"key search", [&] { c.FindKeyPosition(key.data(), true, false); }},
      {"exact search", [&] { c.KeyExists(key.data()); }},
      {"insert", [&] { c.InsertKey(key.data(), 1); }},
      {"range positions", [&] { c.SetRange(true, key.data(), 1, nullptr, 0); }},
  };
  for (const auto& d : descents) {
    SCOPED_TRACE(d.What);
    EXPECT_EQ(ErrorCodeOf(d.Call), ORDO_INDEXCORRUPT);
    EXPECT_TRUE(NoPagePinned(c));
  }
}

TEST_F(IndexWalkFaultTest, AKeySizeBeyondTheKeyBuffersIsADamagedIndex) {
  auto cursor = Open(3);
  TChangeOnceCursor& c = *cursor;
  c.SetIndexName("");
  TIndexDescriptor damaged = c.GetIndexDesc(1);
  damaged.KeySize = kKeyBufferSize + 1;
  c.GetTable()->GetIndexFile().SetIndexDescriptor(1, damaged);
  EXPECT_EQ(ErrorCodeOf([&] { c.SetIndexName("Clave"); }), ORDO_INDEXCORRUPT);
}

// A callback filter passing the records set in a bitmap.
bool PassesBitmap(void* data, TDataCursor&, const uint8_t*, uint32_t recordNo) {
  const auto* bitmap = static_cast<const TRecordsBitmap*>(data);
  return recordNo <= uint32_t(bitmap->RecordCount()) && bitmap->GetBit(int32_t(recordNo));
}

TEST_F(IndexWalkFaultTest, FilteredWalksShowVisibleRecordsNumberedOneToCount) {
  auto cursor = Open(300);
  TChangeOnceCursor& c = *cursor;
  const int count = 300;
  // Records whose number is a multiple of 3 are hidden, and the last few by
  // name too, so that the walk forward ends on hidden records.
  TPooledRecordsBitmap filter = NewPooledRecordsBitmap();
  filter->SetSize(count);
  for (int r = 1; r <= count; ++r) {
    if (r % 3 != 0 && Names[r] < Name(2950)) filter->SetBit(r);
  }
  const std::string from = Name(1005);
  const std::string to = Name(2005);
  const std::vector<uint8_t> start = EncodeRecord(*c.GetTable(), {from, int64_t{0}});
  const std::vector<uint8_t> end = EncodeRecord(*c.GetTable(), {to, int64_t{0}});
  for (const bool physical : {false, true}) {
    for (const bool ranged : {false, true}) {
      for (const bool filtered : {false, true}) {
        SCOPED_TRACE(std::string(physical ? "physical" : "index") + (ranged ? ", range" : "") +
                     (filtered ? ", filter" : ""));
        c.SetIndexName(physical ? "" : "Clave");
        ASSERT_EQ(c.IsPhysicalOrder(), physical);
        if (ranged) c.SetRange(false, start.data(), 1, end.data(), 1);
        TFilter* added = nullptr;
        if (filtered) {
          added = c.AddFilter(std::nullopt, nullptr, &PassesBitmap, filter.get());
          c.ActivateFilter(added);
        }
        // What the cursor must show.
        std::vector<std::string> expected;
        for (int r = 1; r <= count; ++r) {
          const bool inRange = physical || !ranged || (Names[r] >= from && Names[r] <= to);
          if (inRange && (!filtered || filter->GetBit(r))) expected.push_back(Names[r]);
        }
        if (!physical) std::sort(expected.begin(), expected.end());
        ASSERT_EQ(c.GetRecordCount(), expected.size());
        EXPECT_EQ(Walk(c, false), expected);
        EXPECT_EQ(Walk(c, true), expected);
        // Record numbers run 1 .. count both ways.
        std::vector<uint8_t> buffer(c.GetRecordSize());
        c.SetToBegin();
        for (size_t i = 1; i <= expected.size(); ++i) {
          ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
          ASSERT_EQ(c.GetRecordNumber(), int32_t(i));
        }
        c.SetToEnd();
        for (size_t i = expected.size(); i >= 1; --i) {
          ASSERT_EQ(c.GetPriorRecord(buffer.data()), 0);
          ASSERT_EQ(c.GetRecordNumber(), int32_t(i));
        }
        for (size_t n : {size_t(1), expected.size() / 3, expected.size()}) {
          ASSERT_TRUE(c.SetToRecNo(int32_t(n)));
          EXPECT_EQ(NameOf(c), expected[n - 1]);
          EXPECT_EQ(c.GetRecordNumber(), int32_t(n));
        }
        // Past the last visible record: EOF on it.
        ASSERT_EQ(c.GetNextRecord(buffer.data()), ORDO_EOF);
        EXPECT_EQ(c.GetCurrentRecord(buffer.data()), ORDO_EOF);
        ASSERT_EQ(c.GetPriorRecord(buffer.data()), 0);
        EXPECT_EQ(NameOf(c), expected.back());
        // A search lands on a visible record.
        if (!physical) {
          const std::vector<uint8_t> probe = EncodeRecord(*c.GetTable(), {Name(1500), int64_t{0}});
          c.FindKey(false, probe.data(), 1, true, 0, nullptr);
          const auto at = std::lower_bound(expected.begin(), expected.end(), Name(1500));
          EXPECT_EQ(NameOf(c), at != expected.end() ? *at : expected.back());
        }
        if (added != nullptr) c.DropFilter(added);
        if (ranged) c.CancelRange();
      }
    }
  }
}

TEST_F(IndexWalkFaultTest, ARecordTheCursorWritesOrDeletesJoinsOrLeavesWhatItShows) {
  auto cursor = Open(30);
  TChangeOnceCursor& c = *cursor;
  TDataTable& table = *c.GetTable();
  // Appends a record through the cursor's own post.
  const auto append = [&](int n) { return AppendRow(c, {Name(n), int64_t{n}}); };
  const auto shows = [&](const std::string& name) {
    const std::vector<std::string> all = Walk(c, false);
    return std::count(all.begin(), all.end(), name) == 1;
  };
  // Physical order.
  c.SetIndexName("");
  const uint32_t before = c.GetRecordCount();
  const uint32_t first = append(1555);
  EXPECT_EQ(c.GetRecordCount(), before + 1);
  EXPECT_TRUE(shows(Name(1555)));
  test::DeleteRow(c, first);
  EXPECT_EQ(c.GetRecordCount(), before);
  EXPECT_FALSE(shows(Name(1555)));
  // Index order with a range, with and without a filter of every slot.
  c.SetIndexName("Clave");
  const std::vector<uint8_t> from = EncodeRecord(table, {Name(100), int64_t{0}});
  const std::vector<uint8_t> to = EncodeRecord(table, {Name(205), int64_t{0}});
  c.SetRange(false, from.data(), 1, to.data(), 1);
  ASSERT_EQ(c.GetRecordCount(), 11u);
  append(155);
  EXPECT_EQ(c.GetRecordCount(), 12u);
  EXPECT_TRUE(shows(Name(155)));
  TPooledRecordsBitmap filter = NewPooledRecordsBitmap();
  filter->SetSize(64);
  filter->SetAll();
  filter->ClearBit(int32_t(first));
  c.ActivateFilter(c.AddFilter(std::nullopt, nullptr, &PassesBitmap, filter.get()));
  ASSERT_EQ(c.GetRecordCount(), 12u);
  append(165);
  append(5000);
  EXPECT_EQ(c.GetRecordCount(), 13u);
  EXPECT_TRUE(shows(Name(165)));
  EXPECT_FALSE(shows(Name(5000)));
}

}  // namespace
}  // namespace ordo
