// Filters beside another process: appends and deletes made while a
// filter's bitmap is being built (with strict change detection the build
// holds the table's read lock, so the writer waits; without it the build
// meets the change and starts again), and a filtered cursor catching up
// with changes made between its reads.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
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
using test::EngineCommands;
using test::ReadAll;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;
using test::TRecordValues;

// Records whose NUMERO is even; the first call runs a command in the other
// process (while the bitmap is being built).
struct TEvenProbe {
  TChildProcess* Child = nullptr;
  std::string Command;
  std::string Reply;
  int Calls = 0;
};

bool EvenNumbers(void* data, TDataCursor& cursor, const uint8_t* record, uint32_t) {
  auto* probe = static_cast<TEvenProbe*>(data);
  if (probe->Calls++ == 0 && !probe->Command.empty())
    probe->Reply = probe->Child->Call(probe->Command);
  const TRecordValues values = DecodeRecord(*cursor.GetTable(), record);
  return std::get<int64_t>(values.at(2)) % 2 == 0;
}

std::vector<std::string> Names(TDataCursor& cursor) {
  std::vector<std::string> names;
  for (const TRecordValues& v : ReadAll(cursor)) names.push_back(std::get<std::string>(v.at(1)));
  return names;
}

// A cursor that has the other process run a command at its first change
// check after Command is set, before the check itself.
class TInjectingCursor : public TDataCursor {
 public:
  using TDataCursor::TDataCursor;
  bool ReadLockTable() override {
    if (!Command.empty()) {
      Reply = Child->Call(Command);
      Command.clear();
    }
    const bool changed = TDataCursor::ReadLockTable();
    if (changed) ++ChangesSeen;
    return changed;
  }
  TChildProcess* Child = nullptr;
  std::string Command;
  std::string Reply;
  int ChangesSeen = 0;
};

class FilterProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.CreateTable("Temas", SampleTableLayout());
    {
      auto cursor = Engine.OpenCursor("Temas");
      for (int i = 1; i <= kRecords; ++i) {
        test::AppendRow(*cursor, SampleRow("tema" + std::to_string(i), i));
      }
    }
    Child = std::make_unique<TChildProcess>(EngineCommands(test::AddCursorCommands));
    ASSERT_EQ(Child->Call("dir " + Engine.FolderPath()), "ok");
    ASSERT_EQ(Child->Call("tablelock 20 1"), "ok");
    ASSERT_EQ(Child->Call("topen Temas"), "ok");
    ASSERT_EQ(Child->Call("copen w Temas"), "ok");
  }

  // A cursor in name order with the even-numbers filter and the expression
  // filter NUMERO > 10 active, as a fresh cursor sees the table now.
  std::unique_ptr<TDataCursor> Filtered(TEvenProbe& probe) {
    auto cursor = Engine.OpenCursor("Temas");
    cursor->SetIndexName("PorNombre");
    cursor->ActivateFilter(cursor->AddFilter("NUMERO > 10", nullptr, nullptr, nullptr,
                                             {.Estimate = true, .Limit = true}));
    cursor->ActivateFilter(cursor->AddFilter(std::nullopt, nullptr, &EvenNumbers, &probe,
                                             {.Estimate = true, .Limit = true}));
    return cursor;
  }

  static constexpr int kRecords = 600;
  TEngineFixture Engine;
  std::unique_ptr<TChildProcess> Child;
};

TEST_F(FilterProcessesTest, ChangesDuringABuildGiveAFreshCursorsRecords) {
  int appended = kRecords;
  for (const bool strict : {true, false}) {
    for (const bool erase : {false, true}) {
      SCOPED_TRACE(std::string(strict ? "strict" : "relaxed") + (erase ? ", erase" : ", append"));
      Engine.Session().SetStrictChangeDetection(strict);
      if (!erase) ++appended;
      const std::string command =
          erase ? "cerase w " + std::to_string(20 + appended % 50)
                : "cappend w nuevo" + std::to_string(appended) + " " + std::to_string(appended * 2);
      TInjectingCursor cursor(Engine.Directory());
      cursor.SetTableName("Temas");
      cursor.OpenCursor();
      cursor.SetIndexName("PorNombre");
      // The pages and records are read from the files while the bitmap is
      // built.
      cursor.GetTable()->DiscardTableBuffers(false, false);
      TEvenProbe probe;
      probe.Child = Child.get();
      if (strict) {
        // The build holds the read lock: the writer cannot act meanwhile.
        probe.Command = command;
      } else {
        // The other process writes just before the first read of the build
        // takes the read lock: that read reports the change.
        cursor.Child = Child.get();
        cursor.Command = command;
      }
      cursor.ActivateFilter(cursor.AddFilter(std::nullopt, nullptr, &EvenNumbers, &probe,
                                             {.Estimate = true, .Limit = true}));
      if (strict) {
        EXPECT_EQ(probe.Reply.substr(0, 3), "err") << probe.Reply;
        ASSERT_EQ(Child->Call(command).substr(0, 2), "ok");
        cursor.Refresh();
      } else {
        EXPECT_EQ(cursor.Reply.substr(0, 2), "ok") << cursor.Reply;
        EXPECT_EQ(cursor.ChangesSeen, 1);
        // One restart: the records were evaluated in one pass after it.
        EXPECT_LE(probe.Calls, kRecords + 2);
      }
      TEvenProbe freshProbe;
      auto fresh = Engine.OpenCursor("Temas");
      fresh->SetIndexName("PorNombre");
      fresh->ActivateFilter(fresh->AddFilter(std::nullopt, nullptr, &EvenNumbers, &freshProbe,
                                             {.Estimate = true, .Limit = true}));
      const std::vector<std::string> expected = Names(*fresh);
      EXPECT_EQ(cursor.GetRecordCount(), expected.size());
      EXPECT_EQ(Names(cursor), expected);
    }
  }
}

TEST_F(FilterProcessesTest, AFilteredCursorCatchesUpWithAnotherProcessesChanges) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "relaxed");
    Engine.Session().SetStrictChangeDetection(strict);
    TEvenProbe probe;
    auto cursor = Filtered(probe);
    const std::vector<std::string> before = Names(*cursor);
    // Stand on the third record shown.
    cursor->SetToBegin();
    std::vector<uint8_t> buffer(cursor->GetRecordSize());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    const std::string current =
        std::get<std::string>(DecodeRecord(*cursor->GetTable(), buffer.data())[1]);
    // Another process adds a passing record that sorts first, one that
    // fails, and deletes a shown record after the current one.
    const std::string first = strict ? "aaa1" : "aaa0";
    ASSERT_EQ(Child->Call("cappend w " + first + " 1000").substr(0, 2), "ok");
    ASSERT_EQ(Child->Call("cappend w aab 1001").substr(0, 2), "ok");
    if (!strict) cursor->Refresh();
    // The cursor is still on its record, now one further down.
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
    EXPECT_EQ(std::get<std::string>(DecodeRecord(*cursor->GetTable(), buffer.data())[1]), current);
    EXPECT_EQ(cursor->GetRecordNumber(), 4);
    TEvenProbe freshProbe;
    auto fresh = Filtered(freshProbe);
    const std::vector<std::string> expected = Names(*fresh);
    EXPECT_EQ(expected.size(), before.size() + 1);
    EXPECT_EQ(expected.front(), first);
    EXPECT_EQ(Names(*cursor), expected);
    EXPECT_EQ(cursor->GetRecordCount(), expected.size());
  }
}

TEST_F(FilterProcessesTest, ALazyFilterShowsAnotherProcessesChangesAsAFreshCursorDoes) {
  // In id order "NUMERO > 10" (an unindexed field) is evaluated stretch by
  // stretch as the walk reaches the records. The other process writes just
  // before the first change check after the walk has passed a given
  // record, so near a stretch's end the change is met by the evaluation's
  // own read; elsewhere by a page fetch or a record read. In every case the
  // cursor's count, numbers, records and bitmaps become a fresh cursor's.
  {
    auto writer = Engine.OpenCursor("Temas");
    for (int i = kRecords + 1; i <= 1800; ++i) {
      test::AppendRow(*writer, SampleRow("tema" + std::to_string(i), i));
    }
  }
  const auto opened = [&](TDataCursor& cursor) {
    cursor.SetCurrentIndexNumber(0);
    cursor.ActivateFilter(cursor.AddFilter("NUMERO > 10", nullptr, nullptr, nullptr,
                                           {.Estimate = true, .Limit = true}));
  };
  int appended = 1800;
  int erased = 600;
  uint64_t deferred = 0;
  int step = 0;
  for (const bool strict : {false, true}) {
    for (const int passed : {400, 480, 500, 505, 509, 510, 511, 1000, 1020, 1023}) {
      const int kind = step++ % 3;
      SCOPED_TRACE(std::string(strict ? "strict" : "relaxed") + ", after " +
                   std::to_string(passed) + ", kind " + std::to_string(kind));
      Engine.Session().SetStrictChangeDetection(strict);
      std::string command;
      if (kind == 0) {
        ++appended;
        command = "cappend w nuevo" + std::to_string(appended) + " " + std::to_string(appended);
      } else if (kind == 1) {
        command = "cerase w " + std::to_string(++erased);
      } else {
        // A record that failed passes now.
        command = "cchange w " + std::to_string(step % 10 + 1) + " cambiado 99";
      }
      TInjectingCursor cursor(Engine.Directory());
      cursor.SetTableName("Temas");
      cursor.OpenCursor();
      opened(cursor);
      ASSERT_TRUE(cursor.GetLazyFiltersPending());
      std::vector<uint8_t> buffer(cursor.GetRecordSize());
      cursor.SetToBegin();
      for (int i = 0; i < passed; ++i) {
        if (cursor.GetNextRecord(buffer.data()) != 0) break;
      }
      cursor.Child = Child.get();
      cursor.Command = command;
      while (cursor.GetNextRecord(buffer.data()) == 0) {
      }
      if (cursor.Reply.substr(0, 2) != "ok") {
        // No check came, or it came while this process held the read lock
        // (the writer was refused): the change is made now.
        cursor.Command.clear();
        ASSERT_EQ(Child->Call(command).substr(0, 2), "ok");
      }
      if (!strict) cursor.Refresh();
      deferred += cursor.GetDeferredResyncCount();
      auto fresh = Engine.OpenCursor("Temas");
      opened(*fresh);
      const std::vector<std::string> expected = Names(*fresh);
      // The count first (completing the lazy filter), then the walk with
      // its numbers, then the bitmaps.
      EXPECT_EQ(cursor.GetRecordCount(), expected.size());
      cursor.SetToBegin();
      std::vector<std::string> names;
      while (cursor.GetNextRecord(buffer.data()) == 0) {
        names.push_back(std::get<std::string>(DecodeRecord(*cursor.GetTable(), buffer.data())[1]));
        EXPECT_EQ(cursor.GetRecordNumber(), int32_t(names.size()));
      }
      EXPECT_EQ(names, expected);
      EXPECT_EQ(cursor.GetFilteredCount(), fresh->GetFilteredCount());
      const TRecordsBitmap& mine = cursor.GetVisibleBitmap();
      const TRecordsBitmap& theirs = fresh->GetVisibleBitmap();
      ASSERT_EQ(mine.RecordCount(), theirs.RecordCount());
      for (int32_t n = 1; n <= mine.RecordCount(); ++n) {
        ASSERT_EQ(mine.GetBit(n), theirs.GetBit(n)) << n;
      }
    }
  }
  // Some changes were met by a lazy evaluation's read (relaxed detection).
  EXPECT_GT(deferred, 0u);
}

// A filter's activation puts the cursor back on its record, or on the next
// one shown, and reads that record again: what another process wrote to it
// since the last activation is what the cursor's record holds, whether the
// record is the one it stood on (read before, so cached here) or one it
// moves to, whether this process still holds the record or must read it
// from the file. The filters on ID are answered from the primary index, so
// only the activation's own fetch reads a record. Each run (an order, the
// buffers kept or dropped) has records of its own: the cursor stands on
// `current`, the second filter may move it on to `landing`.
TEST_F(FilterProcessesTest, AnActivationReadsTheRecordAsAnotherProcessLeftIt) {
  enum TTarget { kCurrent, kLanding };
  struct Case {
    const char* Name;
    bool Erase;
    TTarget Changed;
    // The cursor's record after the second activation (+1: the one after).
    TTarget Shown;
    int Next;
  };
  // An erase of the landing record comes before that of the current one,
  // which moves the records after it.
  const Case cases[] = {
      {"the current record changed", false, kCurrent, kCurrent, 0},
      {"the record moved onto changed", false, kLanding, kLanding, 0},
      {"the record moved onto erased", true, kLanding, kLanding, 1},
      {"the current record erased", true, kCurrent, kCurrent, 1},
  };
  {
    auto writer = Engine.OpenCursor("Temas");
    for (int i = kRecords + 1; i <= 1800; ++i) {
      test::AppendRow(*writer, SampleRow("tema" + std::to_string(i), i));
    }
  }
  Engine.Session().SetStrictChangeDetection(true);
  uint32_t current = 150;
  for (const auto& [order, dropped] :
       {std::pair{kPhysicalOrderIndex, false}, std::pair{kPhysicalOrderIndex, true},
        std::pair{uint8_t{0}, false}, std::pair{uint8_t{0}, true}}) {
    const uint32_t landing = current + 900;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (order == 0 ? ", id order" : ", physical order") +
                   (dropped ? ", buffers dropped" : ""));
      auto cursor = Engine.OpenCursor("Temas");
      test::StandOnSlot(*cursor, current);
      cursor->SetCurrentIndexNumber(order);
      cursor->ActivateFilter(cursor->AddFilter("ID BETWEEN 140 AND 1400", nullptr, nullptr,
                                               nullptr, {.Estimate = true, .Limit = true}));
      ASSERT_EQ(cursor->GetPhysicalRecordNumber(), current);
      // The second filter is made (its keys counted) before the change.
      const std::string text =
          "ID BETWEEN " + std::to_string(c.Changed == kCurrent ? 140 : landing) + " AND 1400";
      TFilter* second =
          cursor->AddFilter(text, nullptr, nullptr, nullptr, {.Estimate = true, .Limit = true});
      const std::string number = std::to_string(c.Changed == kCurrent ? current : landing);
      const std::string command =
          c.Erase ? "cerase w " + number : "cchange w " + number + " cambiado" + number + " " + number;
      ASSERT_EQ(Child->Call(command).substr(0, 2), "ok");
      if (dropped) cursor->GetTable()->DiscardTableBuffers(false, false);
      cursor->ActivateFilter(second);
      const uint32_t shown = (c.Shown == kCurrent ? current : landing) + uint32_t(c.Next);
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), shown);
      const TRecordValues values =
          DecodeRecord(*cursor->GetTable(), cursor->GetCurrentRecordBuffer());
      EXPECT_EQ(std::get<std::string>(values.at(1)),
                (c.Erase ? "tema" : "cambiado") + std::to_string(shown));
    }
    current += 100;
  }
}

}  // namespace
}  // namespace ordo
