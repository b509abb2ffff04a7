// The start position of a cursor opened in index order is made only when it
// is first looked at: what every read, move, switch of index and change
// answers from it is what a cursor positioned at the open answers (the
// position SetToBegin makes, as the open did before). Each case runs the
// same steps on a cursor just opened and on one put before its first record
// by SetToBegin, and compares what one probe answers; another cursor's
// changes between the steps are seen by both. A switch of index and the
// read of the first record then fetch only the new index's pages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"

namespace ordo {
namespace {

using test::TEngineFixture;
using test::TRecordValues;
using test::TTableLayout;

constexpr uint32_t kRecords = 150;

// ID (auto-increment, the primary index), NOMBRE (index "PorNombre") and
// NUMERO (index "PorNumero", not unique).
TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 30}, {"NUMERO", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}, {"PorNumero", {3}}};
  return layout;
}

// Record i: its name and number in an order of their own, so that the
// first record by ID stands in the middle of either other index.
TRecordValues RowOf(uint32_t i) {
  const uint32_t place = (i * 61) % kRecords;
  char name[16];
  std::snprintf(name, sizeof name, "N%04u", place);
  return {std::monostate(), std::string(name), int64_t((i * 37) % 50)};
}

using TBytes = std::vector<uint8_t>;

// What the probes see of a cursor, in the order they saw it.
struct TSeen {
  std::vector<TBytes> Items;
  void Add(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    Items.emplace_back(bytes, bytes + size);
  }
  void Add(int64_t value) { Add(&value, sizeof value); }
};

void SeeRead(TDataCursor& c, TSeen& seen, uint16_t code, const TBytes& buffer) {
  seen.Add(code);
  seen.Add(buffer.data(), buffer.size());
  seen.Add(c.GetBOF());
  seen.Add(c.GetEOF());
}

struct TProbe {
  const char* Name;
  // Whether it sees the record the position before the first one stands on
  // (its number, key, bookmark, buffer), besides what the reads answer.
  bool SeesTheRecordHeld;
  std::function<void(TDataCursor&, TSeen&)> Look;
};

const std::vector<TProbe>& Probes() {
  static const std::vector<TProbe> probes = {
      {"next, its number and the one after", false,
       [](TDataCursor& c, TSeen& seen) {
         TBytes buffer(c.GetRecordSize());
         SeeRead(c, seen, c.GetNextRecord(buffer.data()), buffer);
         seen.Add(c.GetRecordNumber());
         SeeRead(c, seen, c.GetNextRecord(buffer.data()), buffer);
       }},
      {"prior, then next", false,
       [](TDataCursor& c, TSeen& seen) {
         TBytes buffer(c.GetRecordSize());
         SeeRead(c, seen, c.GetPriorRecord(buffer.data()), buffer);
         SeeRead(c, seen, c.GetNextRecord(buffer.data()), buffer);
       }},
      {"current record", false,
       [](TDataCursor& c, TSeen& seen) {
         TBytes buffer(c.GetRecordSize(), 0xAA);
         SeeRead(c, seen, c.GetCurrentRecord(buffer.data()), buffer);
       }},
      {"record number and count", true,
       [](TDataCursor& c, TSeen& seen) {
         seen.Add(c.GetRecordNumber());
         seen.Add(c.GetRecordCount());
       }},
      {"bookmark, and back to it after the last record", true,
       [](TDataCursor& c, TSeen& seen) {
         TBytes mark(c.GetBookmarkSize());
         c.GetBookmark(mark.data());
         seen.Add(mark.data(), mark.size());
         c.SetToEnd();
         seen.Add(c.SetToBookmark(mark.data(), false, false));
         seen.Add(c.GetRecordNumber());
         seen.Add(c.GetCurrentRecordBuffer(), c.GetRecordSize());
       }},
      {"physical record number", true,
       [](TDataCursor& c, TSeen& seen) { seen.Add(c.GetPhysicalRecordNumber()); }},
      {"current key and record buffer", true,
       [](TDataCursor& c, TSeen& seen) {
         const uint8_t* key = c.GetCurrentKey();
         seen.Add(key != nullptr);
         if (key != nullptr) seen.Add(key, c.GetKeySize());
         seen.Add(c.GetCurrentRecordBuffer(), c.GetRecordSize());
       }},
      {"copy of the current record", true,
       [](TDataCursor& c, TSeen& seen) {
         TBytes buffer(c.GetRecordSize());
         SeeRead(c, seen, c.CloneCurrentRecord(buffer.data()), buffer);
       }},
      {"a clone's position and first reads", false,
       [](TDataCursor& c, TSeen& seen) {
         auto clone = c.CloneCursor();
         seen.Add(clone->GetBOF());
         seen.Add(clone->GetRecordNumber());
         TBytes buffer(c.GetRecordSize());
         SeeRead(*clone, seen, clone->GetNextRecord(buffer.data()), buffer);
       }},
      {"a key search that finds nothing", true,
       [](TDataCursor& c, TSeen& seen) {
         if (c.IsPhysicalOrder()) return;
         TBytes key(kKeyBufferSize, 0xFE);
         seen.Add(c.FindKey(true, key.data(), -1, false, 0, nullptr));
         seen.Add(c.GetRecordNumber());
         seen.Add(c.GetCurrentRecordBuffer(), c.GetRecordSize());
       }},
      {"range cancelled, then next", true,
       [](TDataCursor& c, TSeen& seen) {
         c.CancelRange();
         seen.Add(c.GetRecordNumber());
         TBytes buffer(c.GetRecordSize());
         SeeRead(c, seen, c.GetNextRecord(buffer.data()), buffer);
       }},
  };
  return probes;
}

class OpenPositionTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDataCursor> OpenOn(const std::string& table) {
    auto cursor = std::make_unique<TDataCursor>(Engine.Directory());
    cursor->SetTableName(table);
    cursor->OpenCursor();
    return cursor;
  }
  void MakeTable(const std::string& name) {
    Engine.CreateTable(name, Layout());
    test::FillTable(Engine.Directory(), name, kRecords, RowOf);
  }

  TEngineFixture Engine;
};

// One step of a case: on both cursors alike, or once through the writer.
struct TStep {
  std::function<void(TDataCursor&)> OnCursor;
  std::function<void(TDataCursor& writer)> ByWriter;
};

TStep Switch(const char* name) {
  return {[name](TDataCursor& c) { c.SetIndexName(name); }, nullptr};
}
TStep SwitchTo(uint8_t number) {
  return {[number](TDataCursor& c) { c.SetCurrentIndexNumber(number); }, nullptr};
}
TStep Move(std::function<void(TDataCursor&)> move) {
  return {std::move(move), nullptr};
}
// Another cursor deletes the first record by ID and adds one that comes
// first by name and by number.
TStep OtherCursorChanges() {
  return {nullptr, [](TDataCursor& writer) {
            test::DeleteRow(writer, 1);
            test::AppendRow(writer, {std::monostate(), std::string("A primero"), int64_t(-1)});
          }};
}

// Another cursor adds a record that comes first by name and by number (and
// last by ID).
TStep OtherCursorAppends() {
  return {nullptr, [](TDataCursor& writer) {
            test::AppendRow(writer, {std::monostate(), std::string("A nuevo"), int64_t(-2)});
          }};
}

struct TCase {
  const char* Name;
  std::vector<TStep> Steps;
  // Another cursor changes the table after the switch: the cursor
  // positioned at the open stands where it stood then (before the first
  // record, on the entry of the record first by ID at the open, or the
  // next one when that record is gone) until its next read checks for
  // changes, while the one just opened makes its position when it is asked,
  // from the table as it is. Only what the reads answer is compared then.
  bool ChangedAfterTheSwitch = false;
};

TEST_F(OpenPositionTest, EveryProbeAfterOpenAndIndexSwitchesSeesWhatTheStartPositionGives) {
  const std::vector<TCase> cases = {
      {"just opened", {}},
      {"switched before the first record", {Switch("PorNombre")}},
      {"switched twice", {Switch("PorNombre"), Switch("PorNumero")}},
      {"switched and back to the primary index", {Switch("PorNombre"), Switch("")}},
      {"switched by number", {SwitchTo(2)}},
      {"switched to physical order", {SwitchTo(kPhysicalOrderIndex)}},
      {"switched, then another cursor's change",
       {Switch("PorNombre"), OtherCursorChanges()},
       true},
      {"switched, then another cursor's append",
       {Switch("PorNombre"), OtherCursorAppends()},
       true},
      {"another cursor's change, then switched", {OtherCursorChanges(), Switch("PorNombre")}},
      {"prior before the first record, then switched",
       {Move([](TDataCursor& c) {
          TBytes buffer(c.GetRecordSize());
          static_cast<void>(c.GetPriorRecord(buffer.data()));
        }),
        Switch("PorNombre")}},
      {"switched after the last record",
       {Move([](TDataCursor& c) { c.SetToEnd(); }), Switch("PorNombre")}},
      {"switched on a record",
       {Move([](TDataCursor& c) { ASSERT_TRUE(c.SetToRecNo(7)); }), Switch("PorNumero")}},
  };
  int tables = 0;
  for (const TCase& step : cases) {
    for (const TProbe& probe : Probes()) {
      if (step.ChangedAfterTheSwitch && probe.SeesTheRecordHeld) continue;
      SCOPED_TRACE(std::string(step.Name) + " / " + probe.Name);
      const std::string table = "T" + std::to_string(++tables);
      MakeTable(table);
      auto writer = Engine.OpenCursor(table);
      auto opened = OpenOn(table);
      auto positioned = OpenOn(table);
      positioned->SetToBegin();
      for (const TStep& s : step.Steps) {
        if (s.ByWriter) s.ByWriter(*writer);
        if (s.OnCursor) {
          s.OnCursor(*opened);
          s.OnCursor(*positioned);
        }
      }
      EXPECT_EQ(opened->GetBOF(), positioned->GetBOF());
      EXPECT_EQ(opened->GetEOF(), positioned->GetEOF());
      TSeen seenOpened;
      TSeen seenPositioned;
      probe.Look(*opened, seenOpened);
      probe.Look(*positioned, seenPositioned);
      EXPECT_EQ(seenOpened.Items, seenPositioned.Items);
    }
  }
}

// A change through the cursor before its first read starts from the
// position the open makes; the records left are the same either way.
TEST_F(OpenPositionTest, ChangesRightAfterOpenLeaveTheSameRecordsAndPosition) {
  const std::vector<std::pair<const char*, std::function<void(TDataCursor&)>>> changes = {
      {"append", [](TDataCursor& c) {
         test::AppendRow(c, {std::monostate(), std::string("B nuevo"), int64_t(3)});
       }},
      {"delete the first by name", [](TDataCursor& c) {
         TBytes buffer(c.GetRecordSize());
         ASSERT_EQ(c.GetNextRecord(buffer.data()), 0);
         c.DeleteRecord(buffer.data());
       }},
      {"a range on the name", [](TDataCursor& c) {
         const TBytes low = test::EncodeRecord(*c.GetTable(), RowOf(3));
         const TBytes high = test::EncodeRecord(*c.GetTable(), RowOf(4));
         const bool lowFirst = std::get<std::string>(RowOf(3)[1]) < std::get<std::string>(RowOf(4)[1]);
         c.SetRange(false, (lowFirst ? low : high).data(), 1, (lowFirst ? high : low).data(), 1);
       }},
  };
  int tables = 0;
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    ++tables;
    std::vector<std::vector<TRecordValues>> rows;
    std::vector<TSeen> seen(2);
    for (const bool positionFirst : {false, true}) {
      // The same table for each pass.
      const std::string table = "C" + std::to_string(tables) + (positionFirst ? "b" : "a");
      MakeTable(table);
      auto c = OpenOn(table);
      if (positionFirst) c->SetToBegin();
      c->SetIndexName("PorNombre");
      change(*c);
      TSeen& s = seen[positionFirst ? 1 : 0];
      s.Add(c->GetBOF());
      s.Add(c->GetEOF());
      s.Add(c->GetRecordNumber());
      s.Add(c->GetRecordCount());
      rows.push_back(test::ReadAll(*c));
    }
    EXPECT_EQ(seen[0].Items, seen[1].Items);
    EXPECT_EQ(rows[0], rows[1]);
  }
}

// The open reads no index page; the switch to another index reads none
// either, and the first record read descends that index once.
TEST_F(OpenPositionTest, OpenAndSwitchBeforeTheFirstReadFetchOnlyTheNewIndexsPages) {
  MakeTable("Paginas");
  uint64_t depth = 0;
  {
    auto probe = OpenOn("Paginas");
    probe->SetIndexName("PorNombre");
    const uint64_t before = probe->GetPageFetchCount();
    probe->GoToFirst();
    depth = probe->GetPageFetchCount() - before;
  }
  ASSERT_GE(depth, 2u);
  auto c = OpenOn("Paginas");
  EXPECT_EQ(c->GetPageFetchCount(), 0u);
  c->SetIndexName("PorNombre");
  EXPECT_EQ(c->GetPageFetchCount(), 0u);
  TBytes buffer(c->GetRecordSize());
  ASSERT_EQ(c->GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(c->GetPageFetchCount(), depth);
  EXPECT_EQ(std::get<std::string>(test::DecodeRecord(*c->GetTable(), buffer.data())[1]), "N0000");
}

}  // namespace
}  // namespace ordo
