// The walk over the hidden entries of a filtered index order: entries whose
// records follow one another are passed by the bitmap's words. Visible
// records at the edges of the bitmap's 32-bit words, alone, in pairs across
// an edge, at the ends of the table and of its leaves, in an index in record
// order (the primary) and in one that is not (names: "n10" sorts before
// "n2"); windows read forward and back from the start, the middle and the
// end; and a change by another cursor or another process between two
// windows, which the rest of the walk shows as a fresh cursor does.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "platform/testing/child_process.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::DecodeRecord;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRecords = 1000;

// A table of kRecords rows whose ID n is record n (the primary index holds
// the records in record order, several leaves of them).
void FillLista(TEngineFixture& engine) {
  engine.CreateTable("Lista", SampleTableLayout());
  test::FillTable(engine.Directory(), "Lista", kRecords,
                  [](uint32_t i) { return SampleRow("n" + std::to_string(i), i); });
}

// A cursor in index order: the primary index ("") or the one named.
std::unique_ptr<TDataCursor> OpenInOrder(TEngineFixture& engine, const char* index) {
  auto cursor = std::make_unique<TDataCursor>(engine.Directory());
  cursor->SetTableName("Lista");
  cursor->SetPhysicalOrder(false);
  cursor->OpenCursor();
  if (*index != 0) cursor->SetIndexName(index);
  return cursor;
}

int64_t IdOf(TDataCursor& c, const Bytes& buffer) {
  return std::get<int64_t>(DecodeRecord(*c.GetTable(), buffer.data())[0]);
}

// The ids of the order the cursor has now, unfiltered, that the set holds.
std::vector<int64_t> OrderOf(TDataCursor& c, const std::set<int64_t>& shown) {
  Bytes buffer(c.GetRecordSize());
  std::vector<int64_t> ids;
  c.SetToBegin();
  while (c.GetNextRecord(buffer.data()) == 0) {
    const int64_t id = IdOf(c, buffer);
    if (shown.count(id) != 0) ids.push_back(id);
  }
  return ids;
}

// Every record the cursor shows, walked from the start (from the end,
// backwards), in the order's own direction.
std::vector<int64_t> Walk(TDataCursor& c, bool forward) {
  Bytes buffer(c.GetRecordSize());
  std::vector<int64_t> ids;
  if (forward) {
    c.SetToBegin();
  } else {
    c.SetToEnd();
  }
  while ((forward ? c.GetNextRecord(buffer.data()) : c.GetPriorRecord(buffer.data())) == 0) {
    ids.push_back(IdOf(c, buffer));
  }
  if (!forward) std::reverse(ids.begin(), ids.end());
  return ids;
}
std::vector<int64_t> WalkForward(TDataCursor& c) { return Walk(c, true); }
std::vector<int64_t> WalkBack(TDataCursor& c) { return Walk(c, false); }

TFilter* AddIndexFilter(TDataCursor& c, const std::string& text) {
  return c.AddFilter(text, nullptr, nullptr, nullptr, {.Estimate = true, .Limit = true});
}

std::string InList(const std::set<int64_t>& ids) {
  std::string text = "ID IN (";
  for (int64_t id : ids) text += (text.back() == '(' ? "" : ", ") + std::to_string(id);
  return text + ")";
}

TEST(FilterSkipTest, HiddenRunsEndingAtWordEdgesShowExactlyTheFiltersRecords) {
  TEngineFixture engine;
  FillLista(engine);
  // Record n is bit n - 1: records 32 and 33 are the last bit of word 0 and
  // the first of word 1.
  std::set<int64_t> wide;
  for (int64_t id = 1; id <= kRecords; id += 97) wide.insert(id);
  const std::set<int64_t> cases[] = {
      {32, 33},                      // across the first word edge
      {1, 32, 64, 65, 96, 97, 128},  // word ends and starts, the first record
      {31, 63, 95, 127, 993},        // one before each edge
      {kRecords},                    // the last record alone
      {1},                           // the first alone
      {500},                         // one in the middle
      {kRecords - 1, kRecords},      // the end of the table
      {2, 999},                      // far apart: most leaves hold nothing
      wide,                          // one every 97 records, over every leaf
  };
  for (const char* index : {"", "PorNombre"}) {
    for (const std::set<int64_t>& shown : cases) {
      SCOPED_TRACE(std::string(index) + " " + InList(shown));
      auto cursor = OpenInOrder(engine, index);
      TDataCursor& c = *cursor;
      const std::vector<int64_t> expected = OrderOf(c, shown);
      ASSERT_EQ(expected.size(), shown.size());
      TFilter* filter = AddIndexFilter(c, InList(shown));
      c.ActivateFilter(filter);
      EXPECT_EQ(WalkForward(c), expected);
      EXPECT_EQ(WalkBack(c), expected);
      // Windows of three from the first, a middle and the last visible
      // record, forward and back.
      const int32_t count = int32_t(expected.size());
      Bytes buffer(c.GetRecordSize());
      for (const int32_t start : {1, (count + 1) / 2, count}) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(c.SetToRecNo(start));
        ASSERT_EQ(c.GetCurrentRecord(buffer.data()), 0);
        EXPECT_EQ(IdOf(c, buffer), expected[start - 1]);
        for (int32_t n = start + 1; n <= std::min(count, start + 3); ++n) {
          ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
          EXPECT_EQ(IdOf(c, buffer), expected[n - 1]);
          EXPECT_EQ(c.GetRecordNumber(), n);
        }
        ASSERT_TRUE(c.SetToRecNo(start));
        for (int32_t n = start - 1; n >= std::max(1, start - 3); --n) {
          ASSERT_EQ(c.GetPriorRecord(buffer.data()), 0);
          EXPECT_EQ(IdOf(c, buffer), expected[n - 1]);
        }
      }
      c.DropFilter(filter);
    }
  }
}

// A change between two windows: window one read, then another cursor (of
// this process) or another process deletes a visible record ahead and
// appends one the filter shows; the rest of the walk shows what a fresh
// cursor shows after the record the first window ended on (strict
// detection: at the next read; relaxed: after a Refresh).
TEST(FilterSkipTest, AChangeBetweenWindowsShowsInTheNextWindow) {
  constexpr const char* kFilter = "ID >= 990 OR ID IN (31, 32, 33, 64, 65, 500, 501)";
  TEngineFixture engine;
  FillLista(engine);
  TChildProcess child(test::EngineCommands(test::AddCursorCommands));
  ASSERT_EQ(child.Call("dir " + engine.FolderPath()), "ok");
  ASSERT_EQ(child.Call("tablelock 20 1"), "ok");
  ASSERT_EQ(child.Call("topen Lista"), "ok");
  ASSERT_EQ(child.Call("copen w Lista"), "ok");
  auto other = engine.OpenCursor("Lista");
  uint32_t appended = kRecords;
  const uint32_t erasedRecords[] = {500, 501, 64, 65};
  size_t round = 0;
  for (const bool process : {false, true}) {
    for (const bool strict : {true, false}) {
      SCOPED_TRACE(std::string(process ? "process" : "cursor") + (strict ? ", strict" : ", relaxed"));
      engine.Session().SetStrictChangeDetection(strict);
      auto cursor = OpenInOrder(engine, "");
      TDataCursor& c = *cursor;
      c.ActivateFilter(AddIndexFilter(c, kFilter));
      Bytes buffer(c.GetRecordSize());
      c.SetToBegin();
      std::vector<int64_t> seen;
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
        seen.push_back(IdOf(c, buffer));
      }
      ASSERT_EQ(seen, (std::vector<int64_t>{31, 32, 33}));
      // A visible record ahead goes; a new one past the others comes.
      ++appended;
      const uint32_t erased = erasedRecords[round++];
      if (process) {
        ASSERT_EQ(child.Call("cerase w " + std::to_string(erased)), "ok");
        ASSERT_EQ(child.Call("cappend w nuevo" + std::to_string(appended) + " 7").substr(0, 2),
                  "ok");
      } else {
        test::DeleteRow(*other, erased);
        test::AppendRow(*other, SampleRow("nuevo" + std::to_string(appended), 7));
      }
      if (!strict) c.Refresh();
      while (c.GetNextRecord(buffer.data()) == 0) seen.push_back(IdOf(c, buffer));
      auto fresh = OpenInOrder(engine, "");
      fresh->ActivateFilter(AddIndexFilter(*fresh, kFilter));
      const std::vector<int64_t> expected = WalkForward(*fresh);
      EXPECT_EQ(seen, expected);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), int64_t{erased}), 0);
      EXPECT_EQ(seen.back(), int64_t{appended});
      EXPECT_EQ(WalkBack(c), expected);
    }
  }
}

}  // namespace
}  // namespace ordo
