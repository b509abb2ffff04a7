// The cursor's locks between real processes over real byte-range locks: a
// child process drives its own cursors (engine and cursor commands), this
// process drives one of its own. Record conflicts and their retries, edit
// starts under both protocols, changes seen strictly or at the next change
// check, the statement lock keeping a writer out, killed holders, and
// failures injected at the OS-call seam that must leave no lock behind.
#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/files/engine_error.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::EngineCommands;
using test::ErrorCodeOf;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;
using Bytes = std::vector<uint8_t>;

std::string Code(uint16_t code) {
  return "err " + std::to_string(code);
}

// Positions and records a cursor shows, from its first record on.
std::vector<std::pair<uint32_t, int32_t>> Walk(TDataCursor& cursor) {
  std::vector<std::pair<uint32_t, int32_t>> seen;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(nullptr) == 0) {
    seen.emplace_back(cursor.GetPhysicalRecordNumber(), cursor.GetRecordNumber());
  }
  return seen;
}

class CursorLocksMpTest : public ::testing::Test {
 protected:
  // "Temas" with records a .. e in slots 1..5; the child started before this
  // process opens anything, with the table open and cursor "a" on it.
  void SetUp() override {
    Engine.CreateTable("Temas", SampleTableLayout());
    {
      auto cursor = Engine.OpenCursor("Temas");
      for (const char* name : {"a", "b", "c", "d", "e"}) {
        test::AppendRow(*cursor, SampleRow(name, 1));
      }
    }
    Child = StartChild();
  }
  std::unique_ptr<TChildProcess> StartChild() {
    auto child = std::make_unique<TChildProcess>(EngineCommands(test::AddCursorCommands));
    EXPECT_EQ(child->Call("dir " + Engine.FolderPath()), "ok");
    EXPECT_EQ(child->Call("tablelock 20 1"), "ok");
    EXPECT_EQ(child->Call("copen a Temas"), "ok");
    return child;
  }
  std::string Call(const std::string& command) { return Child->Call(command); }
  // The cursor on physical record n, its record read into the result.
  static Bytes ReadAt(TDataCursor& cursor, uint32_t n) {
    Bytes buffer(cursor.GetRecordSize());
    EXPECT_TRUE(cursor.SetToBookmark(&n, false, false));
    EXPECT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
    return buffer;
  }
  TEngineFixture Engine;
  std::unique_ptr<TChildProcess> Child;
};

TEST_F(CursorLocksMpTest, ARecordHeldElsewhereIsTriedOncePlusTheRetryCount) {
  ASSERT_EQ(Call("cgoto a 3").substr(0, 4), "ok 3");
  ASSERT_EQ(Call("cedit a"), "ok");
  Engine.Session().SetStrictChangeDetection(true);
  Engine.Session().SetLockWaitTime(1);
  auto cursor = Engine.OpenCursor("Temas");
  Bytes buffer = ReadAt(*cursor, 3);
  for (const uint8_t retries : {0, 3}) {
    SCOPED_TRACE(int(retries));
    Engine.Session().SetLockRetryCount(retries);
    TScopedOsFaults seam;
    EXPECT_EQ(
        ErrorCodeOf([&] { static_cast<void>(cursor->GetCurrentRecord(buffer.data(), true)); }),
        ORDO_RECLOCKFAILED);
    // The read's short lock and its release, and the attempts at the byte.
    EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 2 + 1 + retries);
    EXPECT_EQ(cursor->GetEditLockedRecord(), 0u);
    EXPECT_FALSE(cursor->GetTable()->IsRecordLocked(3));
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 3u);
  }
  // Another record is free.
  Bytes other = ReadAt(*cursor, 4);
  ASSERT_EQ(cursor->GetCurrentRecord(other.data(), true), 0);
  cursor->UnlockRecord(0);
  ASSERT_EQ(Call("cunlock a"), "ok");
  buffer = ReadAt(*cursor, 3);
  ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
  EXPECT_EQ(Call("clock a 3"), Code(ORDO_RECLOCKFAILED));
  cursor->UnlockRecord(0);
  EXPECT_EQ(Call("clock a 3"), "ok");
}

TEST_F(CursorLocksMpTest, AnEditStartSeesAnotherProcessesChangeUnderBothProtocols) {
  ASSERT_EQ(Call("retries 0 1"), "ok");
  for (const bool strict : {true, false}) {
    for (const uint8_t protocol : {lpPessimistic, lpOptimistic}) {
      SCOPED_TRACE(std::string(strict ? "strict " : "relaxed ") +
                   (protocol == lpPessimistic ? "pessimistic" : "optimistic"));
      Engine.Session().SetStrictChangeDetection(strict);
      Engine.Session().SetLockProtocol(protocol);
      auto cursor = Engine.OpenCursor("Temas");
      Bytes buffer = ReadAt(*cursor, 2);
      // Unchanged: the edit starts; the optimistic one holds no lock byte.
      ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
      EXPECT_EQ(Call("clock a 2"), protocol == lpOptimistic ? "ok" : Code(ORDO_RECLOCKFAILED));
      if (protocol == lpOptimistic) {
        ASSERT_EQ(Call("cunlockrec a 2"), "ok");
      }
      cursor->UnlockRecord(0);

      // The child changes the record the cursor read: 8708, nothing held.
      ASSERT_EQ(Call("cchange a 2 otro 7"), "ok");
      if (!strict && protocol == lpOptimistic) {
        // Without strict detection nothing checks the headers before the
        // post: the edit starts on the cached record, and the post compares
        // the stored record with the copy kept here.
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
        EXPECT_EQ(cursor->GetEditStartRecord(), buffer);
      } else {
        EXPECT_EQ(
            ErrorCodeOf([&] { static_cast<void>(cursor->GetCurrentRecord(buffer.data(), true)); }),
            ORDO_KEYORRECDELETED);
      }
      EXPECT_EQ(cursor->GetEditLockedRecord(), 0u);
      EXPECT_EQ(Call("clock a 2"), "ok");
      ASSERT_EQ(Call("cunlockrec a 2"), "ok");
      ASSERT_EQ(Call("cchange a 2 b 1"), "ok");
    }
  }
}

TEST_F(CursorLocksMpTest, AnEditStartChecksTheFilesOnceItHoldsItsRecord) {
  // One attempt per table lock: a short read lock the child's write range
  // refuses fails at once.
  Engine.Session().SetTableLockRetry({1, 0});
  const auto name = [](TDataCursor& cursor, const Bytes& record) {
    return std::get<std::string>(test::DecodeRecord(*cursor.GetTable(), record.data()).at(1));
  };
  // Without strict detection (under it the change check runs before the
  // lock, as a strict read's).
  Engine.Session().SetStrictChangeDetection(false);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto cursor = Engine.OpenCursor("Temas");
    static_cast<void>(ReadAt(*cursor, 4));
    Bytes buffer = ReadAt(*cursor, 2);

    // Nobody wrote the files: the record's byte and the counters read once
    // it is held are the whole check, so the child's write lock, holding
    // every read byte but writing nothing yet, does not stop the edit.
    ASSERT_EQ(Call("cwlock a"), "ok");
    {
      TScopedOsFaults seam;
      ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
      EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 1);
    }
    EXPECT_EQ(cursor->GetEditLockedRecord(), 2u);
    EXPECT_EQ(Call("clock a 2"), Code(ORDO_RECLOCKFAILED));
    cursor->UnlockRecord(0);
    ASSERT_EQ(Call("cwunlock a"), "ok");

    // The child changed another record: the counters moved, so the edit
    // start runs the change check, which drops the record 4 read before.
    ASSERT_EQ(Call("cchange a 4 cambiado 4"), "ok");
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
    EXPECT_EQ(name(*cursor, buffer), "b");
    cursor->UnlockRecord(0);
    EXPECT_EQ(name(*cursor, ReadAt(*cursor, 4)), "cambiado");
    ASSERT_EQ(Call("cchange a 4 d 1"), "ok");
  }
}

TEST_F(CursorLocksMpTest, AnotherProcessesChangesShowAsAFreshCursorShowsThem) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "relaxed");
    Engine.Session().SetStrictChangeDetection(strict);
    auto cursor = Engine.OpenCursor("Temas");
    Bytes buffer = ReadAt(*cursor, 3);
    static_cast<void>(Walk(*cursor));
    buffer = ReadAt(*cursor, 3);
    const uint32_t before = cursor->GetRecordCount();
    // A cursor in index order with the range "b" .. "d".
    const auto ranged = [&] {
      auto c = Engine.OpenCursor("Temas");
      c->SetIndexName("PorNombre");
      const Bytes b = test::EncodeRecord(*c->GetTable(), SampleRow("b", 0));
      const Bytes d = test::EncodeRecord(*c->GetTable(), SampleRow("d", 0));
      c->SetRange(false, b.data(), 1, d.data(), 1);
      return c;
    };
    auto inRange = ranged();
    ASSERT_EQ(Walk(*inRange).size(), 3u);

    ASSERT_EQ(Call("cappend a nuevo 9").substr(0, 2), "ok");
    ASSERT_EQ(Call("cchange a 4 cambiado 4"), "ok");
    ASSERT_EQ(Call("cerase a 3"), "ok");
    ASSERT_EQ(Call("cerase a 1"), "ok");
    if (!strict) {
      // Cached records are read as they were until a change check: a cache
      // miss is one (the file caches ask the cursor's read lock), a record
      // lock and Refresh are others.
      ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 3u);
      cursor->GetTable()->DiscardTableBuffers(false, false);
    }
    // The record read was deleted: the cursor is on the one after it.
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 4u);
    EXPECT_EQ(std::get<std::string>(test::DecodeRecord(*cursor->GetTable(), buffer.data()).at(1)),
              "cambiado");
    EXPECT_EQ(cursor->GetRecordNumber(), 2);
    EXPECT_EQ(cursor->GetRecordCount(), before - 1);

    // Changes inside the range (c deleted, d renamed "cambiado") and outside
    // (a deleted, "nuevo" added) give the positions of a fresh cursor once
    // the cursor has seen them: at its next read, or at a Refresh.
    if (!strict) inRange->Refresh();
    auto freshRange = ranged();
    EXPECT_EQ(Walk(*inRange), Walk(*freshRange));
    EXPECT_EQ(inRange->GetRangeStart(), freshRange->GetRangeStart());
    EXPECT_EQ(inRange->GetRangeEnd(), freshRange->GetRangeEnd());
    EXPECT_EQ(inRange->GetRecordCount(), 2u);

    auto fresh = Engine.OpenCursor("Temas");
    EXPECT_EQ(Walk(*cursor), Walk(*fresh));
    EXPECT_EQ(cursor->GetRecordCount(), fresh->GetRecordCount());
    EXPECT_EQ(cursor->GetFilteredCount(), fresh->GetFilteredCount());
    const TRecordsBitmap& mine = cursor->GetVisibleBitmap();
    const TRecordsBitmap& theirs = fresh->GetVisibleBitmap();
    ASSERT_EQ(mine.RecordCount(), theirs.RecordCount());
    for (int32_t n = 1; n <= mine.RecordCount(); ++n) {
      EXPECT_EQ(mine.GetBit(n), theirs.GetBit(n)) << n;
    }

    // In relaxed mode an edit start's record lock is a change check too.
    ASSERT_EQ(Call("cchange a 4 otra 5"), "ok");
    buffer = ReadAt(*fresh, 4);
    if (!strict) {
      ASSERT_EQ(Call("cchange a 4 tercera 6"), "ok");
      EXPECT_EQ(
          ErrorCodeOf([&] { static_cast<void>(fresh->GetCurrentRecord(buffer.data(), true)); }),
          ORDO_KEYORRECDELETED);
      ASSERT_EQ(fresh->GetCurrentRecord(buffer.data()), 0);
      EXPECT_EQ(std::get<std::string>(test::DecodeRecord(*fresh->GetTable(), buffer.data()).at(1)),
                "tercera");
    }
    // Put back what the next round expects.
    ASSERT_EQ(Call("cappend a c 1").substr(0, 2), "ok");
    ASSERT_EQ(Call("cappend a a 1").substr(0, 2), "ok");
    ASSERT_EQ(Call("cerase a 6"), "ok");
    ASSERT_EQ(Call("cchange a 4 d 1"), "ok");
  }
}

// The change check of a read lock (short or statement-long) compares the
// counters of the files' mapped first pages with its header images and
// reads no header while they are equal: each kind of change another
// process posts moves one or both counters and is seen at the next such
// check, which then drops what it cached of the files.
TEST_F(CursorLocksMpTest, AReadLocksCheckFromTheMappedCountersSeesEachChangeElsewhere) {
  using TRows = std::vector<std::pair<std::string, int64_t>>;
  auto cursor = Engine.OpenCursor("Temas");
  TDataTable& table = *cursor->GetTable();
  // The names and numbers the cursor shows in physical order (from its
  // caches where they hold the records: no check of its own).
  const auto rows = [&] {
    TRows seen;
    Bytes buffer(cursor->GetRecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) {
      const test::TRecordValues values = test::DecodeRecord(table, buffer.data());
      seen.emplace_back(std::get<std::string>(values.at(1)), std::get<int64_t>(values.at(2)));
    }
    return seen;
  };
  // The check of a short read lock, or of a statement-long one with the
  // rows read under it (no check of their own: what the check took of the
  // headers is all they go by).
  TRows underHold;
  const auto check = [&](bool hold) {
    if (!hold) {
      const bool changed = table.ReadLockTable();
      table.ReadUnlockTable();
      return changed;
    }
    const bool changed = table.HoldReadLock();
    underHold = rows();
    table.ReleaseHoldReadLock();
    return changed;
  };
  TRows expected = {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}};
  ASSERT_EQ(rows(), expected);
  const struct {
    const char* Command;
    bool Hold;
    void (*Apply)(TRows&);
  } cases[] = {
      // A field outside every key: only the data file's counter moves.
      {"cchange a 4 d 7", false, [](TRows& r) { r[3].second = 7; }},
      {"cchange a 5 e 8", true, [](TRows& r) { r[4].second = 8; }},
      // A key: both counters move.
      {"cchange a 2 zeta 2", false, [](TRows& r) { r[1] = {"zeta", 2}; }},
      {"cchange a 1 alfa 3", true, [](TRows& r) { r[0] = {"alfa", 3}; }},
      {"cappend a nuevo 9", true, [](TRows& r) { r.emplace_back("nuevo", 9); }},
      {"cerase a 3", false, [](TRows& r) { r.erase(r.begin() + 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    // Nothing changed since the last check.
    EXPECT_FALSE(check(c.Hold));
    // Cached, the records still read as they were before the change.
    ASSERT_EQ(Call(c.Command).substr(0, 2), "ok");
    ASSERT_EQ(rows(), expected);
    EXPECT_TRUE(check(c.Hold));
    c.Apply(expected);
    if (c.Hold) {
      EXPECT_EQ(underHold, expected);
    }
    EXPECT_EQ(rows(), expected);
  }
}

TEST_F(CursorLocksMpTest, TheStatementLockElsewhereKeepsTheWriteLockOut) {
  ASSERT_EQ(Call("chold a"), "ok");
  auto cursor = Engine.OpenCursor("Temas");
  static_cast<void>(ReadAt(*cursor, 2));
  Engine.Session().SetTableLockRetry({5, 1});
  {
    TScopedOsFaults seam;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorCodeOf([&] { cursor->WriteLockTable(); }), ORDO_LOCKTIMEOUT);
    // The data file's write byte (free) taken, the index range (held)
    // waited for as long as five attempts 1 ms apart would take, then the
    // data byte given back.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4));
    EXPECT_GE(seam.Calls(TOsCall::FcntlLock), 4);
  }
  EXPECT_FALSE(cursor->GetTable()->GetWriteLocked());
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 2u);
  // The child's statement lock lets its own reads and other readers go on.
  EXPECT_EQ(Call("cnext a").substr(0, 2), "ok");
  EXPECT_EQ(cursor->GetNextRecord(nullptr), 0);
  ASSERT_EQ(Call("crelease a"), "ok");
  cursor->WriteLockTable();
  EXPECT_EQ(Call("chold a"), Code(ORDO_LOCKTIMEOUT));
  cursor->WriteUnlockTable();
  EXPECT_EQ(Call("chold a"), "ok");
  EXPECT_EQ(Call("crelease a"), "ok");
}

TEST_F(CursorLocksMpTest, AKilledHolderFreesEachLockAtOnce) {
  const struct {
    const char* Name;
    std::vector<std::string> Commands;
  } holders[] = {
      {"record lock", {"cgoto a 2", "cedit a"}},
      {"write lock", {"cwlock a"}},
      {"statement lock", {"chold a"}},
      {"transaction", {"start", "cappend a perdido 1"}},
  };
  Child.reset();
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.Name);
    auto child = StartChild();
    for (const std::string& command : holder.Commands) {
      ASSERT_EQ(child->Call(command).substr(0, 2), "ok") << command;
    }
    child->Kill();
    // One attempt each: nothing waits for a lock to time out.
    Engine.Session().SetTableLockRetry({1, 0});
    Engine.Session().SetLockRetryCount(0);
    auto cursor = Engine.OpenCursor("Temas");
    Bytes buffer = ReadAt(*cursor, 2);
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
    cursor->UnlockRecord(0);
    cursor->WriteLockTable();
    cursor->WriteUnlockTable();
    cursor->HoldReadLock();
    cursor->ReleaseReadLock();
    // The killed transaction's append never reached the files.
    EXPECT_EQ(cursor->GetRecordCount(), 5u);
    cursor->CloseCursor();
  }
}

TEST_F(CursorLocksMpTest, FailuresInsideALockedChangeLeaveNoLockBehind) {
  ASSERT_EQ(Call("tablelock 1 0"), "ok");
  ASSERT_EQ(Call("retries 0 1"), "ok");
  Engine.Session().SetStrictChangeDetection(false);
  auto cursor = Engine.OpenCursor("Temas");
  // A write-out that fails inside the write lock: the lock goes with it.
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pwrite, EIO, 0, -1});
    EXPECT_NE(ErrorCodeOf([&] { test::AppendRow(*cursor, SampleRow("f", 6)); }), 0);
  }
  EXPECT_EQ(Call("cwlock a"), "ok");
  EXPECT_EQ(Call("cwunlock a"), "ok");

  // A record read that fails after the edit start's lock: the lock goes too.
  // A dry run counts the reads before the record's own (the last one).
  const auto editStart = [&] {
    cursor->GetTable()->DiscardTableBuffers(false, false);
    Bytes buffer(cursor->GetRecordSize());
    const uint32_t n = 3;
    static_cast<void>(cursor->SetToBookmark(&n, false, false));
    cursor->GetTable()->DiscardTableBuffers(false, false);
    return cursor->GetCurrentRecord(buffer.data(), true);
  };
  int reads = 0;
  {
    TScopedOsFaults seam;
    EXPECT_EQ(ErrorCodeOf([&] { static_cast<void>(editStart()); }), ORDO_KEYORRECDELETED);
    reads = seam.Calls(TOsCall::Pread);
  }
  ASSERT_GT(reads, 0);
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pread, EIO, reads - 1, 1});
    EXPECT_EQ(ErrorCodeOf([&] { static_cast<void>(editStart()); }), ORDO_READERR);
    EXPECT_EQ(faults.Injected(TOsCall::Pread), 1);
  }
  EXPECT_EQ(cursor->GetEditLockedRecord(), 0u);
  EXPECT_FALSE(cursor->GetTable()->IsRecordLocked(3));
  EXPECT_EQ(Call("clock a 3"), "ok");
  EXPECT_EQ(Call("cwlock a"), "ok");
}

}  // namespace
}  // namespace ordo
