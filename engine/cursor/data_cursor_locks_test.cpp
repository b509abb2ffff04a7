// The cursor's locks within one process: edit starts under both protocols,
// record locks between two cursors, the write lock after the cursor's own
// read lock, an exclusive table that reaches no lock at all, the flush, and
// one cursor put on another's record.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/files/engine_error.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::ErrorCodeOf;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;
using Bytes = std::vector<uint8_t>;

Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CursorLocksTest : public ::testing::Test {
 protected:
  // "Temas" with records a .. e in slots 1..5.
  void SetUp() override {
    Engine.CreateTable("Temas", SampleTableLayout());
    auto cursor = Engine.OpenCursor("Temas");
    for (const char* name : {"a", "b", "c", "d", "e"}) test::AppendRow(*cursor, SampleRow(name, 1));
    Engine.Session().SetStrictChangeDetection(false);
  }
  // The cursor on physical record n, its record read into buffer.
  static Bytes ReadAt(TDataCursor& cursor, uint32_t n) {
    Bytes buffer(cursor.GetRecordSize());
    EXPECT_TRUE(cursor.SetToBookmark(&n, false, false));
    EXPECT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
    return buffer;
  }
  // "Secreto", encrypted, with records a .. c: the change counters read
  // without a lock are compared as stored, scrambled in its headers.
  void CreateSecretTable() {
    test::TTableLayout secret = SampleTableLayout();
    secret.Encrypted = true;
    secret.Password = "Clave";
    Engine.CreateTable("Secreto", secret);
    Engine.Session().AddPassword("Clave");
    auto cursor = Engine.OpenCursor("Secreto");
    for (const char* name : {"a", "b", "c"}) test::AppendRow(*cursor, SampleRow(name, 1));
  }
  TEngineFixture Engine;
};

TEST_F(CursorLocksTest, AnEditStartWithoutACurrentRecordLocksNothing) {
  Engine.CreateTable("Vacia", SampleTableLayout());
  auto empty = Engine.OpenCursor("Vacia");
  auto cursor = Engine.OpenCursor("Temas");
  Bytes buffer(cursor->GetRecordSize(), 0xEE);
  TScopedOsFaults seam;
  EXPECT_EQ(empty->GetCurrentRecord(buffer.data(), true), ORDO_NOCURRREC);
  cursor->SetToBegin();
  EXPECT_EQ(cursor->GetCurrentRecord(buffer.data(), true), ORDO_BOF);
  cursor->SetToEnd();
  EXPECT_EQ(cursor->GetCurrentRecord(buffer.data(), true), ORDO_EOF);
  EXPECT_EQ(buffer, Bytes(buffer.size(), 0));
  EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 0);
  EXPECT_TRUE(cursor->GetHeldRecordLocks().empty());
  // A lock asked without a record is no conflict with another user.
  EXPECT_EQ(ErrorCodeOf([&] { empty->LockRecord(0); }), ORDO_NOCURRREC);
}

TEST_F(CursorLocksTest, AnEditStartOnFilesNobodyChangedTakesOnlyTheRecordsByte) {
  CreateSecretTable();
  // Without strict detection (the fixture's): under it the change check
  // runs before the lock, as a strict read's.
  for (const char* table : {"Temas", "Secreto"}) {
    for (const bool ownPost : {true, false}) {
      SCOPED_TRACE(std::string(table) + (ownPost ? " after a post" : ""));
      auto cursor = Engine.OpenCursor(table);
      // The cursor's own post wrote the headers the files now hold.
      if (ownPost) test::ChangeRow(*cursor, 1, SampleRow("x", 2));
      Bytes buffer = ReadAt(*cursor, 2);
      TScopedOsFaults seam;
      ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
      EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 1);
      EXPECT_EQ(cursor->GetEditLockedRecord(), 2u);
      cursor->UnlockRecord(0);
    }
  }
}

TEST_F(CursorLocksTest, TheReadAfterTheCursorsOwnPostReadsOnlyTheCountersItWrote) {
  CreateSecretTable();
  const auto name = [](TDataCursor& cursor, const Bytes& record) {
    return std::get<std::string>(test::DecodeRecord(*cursor.GetTable(), record.data()).at(1));
  };
  for (const char* table : {"Temas", "Secreto"}) {
    SCOPED_TRACE(table);
    auto cursor = Engine.OpenCursor(table);
    // Records 1 .. 3 read at once into the scan buffer, which keeps them
    // through the post of record 1.
    static_cast<void>(ReadAt(*cursor, 1));
    test::ChangeRow(*cursor, 1, SampleRow("x", 2));
    Bytes buffer(cursor->GetRecordSize());
    {
      // The two change counters are the ones the post wrote: nobody else
      // wrote since, and the kept records serve without a lock. The
      // counters are read from the mapped first pages of the files: no
      // positioned read either.
      TScopedOsFaults seam;
      ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
      EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 0);
      EXPECT_EQ(seam.Calls(TOsCall::Pread), 0);
    }
    EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 2u);
    EXPECT_EQ(name(*cursor, buffer), "b");
    // Another cursor of this process posts the record after it: the read
    // shows its values.
    {
      auto other = Engine.OpenCursor(table);
      test::ChangeRow(*other, 3, SampleRow("y", 3));
    }
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(name(*cursor, buffer), "y");
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(name(*cursor, buffer), "x");
  }
}

TEST_F(CursorLocksTest, ASecondCursorIsRefusedAtOnceAndEachReleasesOnlyItsOwnLock) {
  auto first = Engine.OpenCursor("Temas");
  auto second = Engine.OpenCursor("Temas");
  Bytes one = ReadAt(*first, 3);
  Bytes two = ReadAt(*second, 3);
  ASSERT_EQ(first->GetCurrentRecord(one.data(), true), 0);
  EXPECT_EQ(first->GetEditLockedRecord(), 3u);
  EXPECT_TRUE(first->GetTable()->IsRecordLocked(3));
  {
    // No lock call reaches the file: the table's set of locked records says no.
    TScopedOsFaults seam;
    EXPECT_EQ(ErrorCodeOf([&] { static_cast<void>(second->GetCurrentRecord(two.data(), true)); }),
              ORDO_RECLOCKFAILED);
    EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 0);
  }
  EXPECT_EQ(second->GetEditLockedRecord(), 0u);
  // The second cursor cannot release the first one's lock, with 0 or by number.
  second->UnlockRecord(0);
  second->UnlockRecord(3);
  EXPECT_TRUE(first->GetTable()->IsRecordLocked(3));
  EXPECT_TRUE(first->GetTable()->IsCursorLocked(3));

  first->UnlockRecord(0);
  EXPECT_EQ(first->GetEditLockedRecord(), 0u);
  EXPECT_FALSE(first->GetTable()->IsRecordLocked(3));
  first->UnlockRecord(0);  // nothing held: nothing happens
  ASSERT_EQ(second->GetCurrentRecord(two.data(), true), 0);
  EXPECT_EQ(second->GetEditLockedRecord(), 3u);

  // A closed cursor holds no lock any more.
  second->CloseCursor();
  EXPECT_FALSE(first->GetTable()->IsRecordLocked(3));
  ASSERT_EQ(first->GetCurrentRecord(one.data(), true), 0);
}

TEST_F(CursorLocksTest, AnEditStartComparesTheRecordUnderBothProtocols) {
  for (const uint8_t protocol : {lpPessimistic, lpOptimistic}) {
    SCOPED_TRACE(protocol == lpPessimistic ? "pessimistic" : "optimistic");
    Engine.Session().SetLockProtocol(protocol);
    auto editor = Engine.OpenCursor("Temas");
    auto writer = Engine.OpenCursor("Temas");
    Bytes read = ReadAt(*editor, 2);

    // Unchanged: the edit start succeeds; only the pessimistic one locks.
    ASSERT_EQ(editor->GetCurrentRecord(read.data(), true), 0);
    EXPECT_EQ(editor->GetTable()->IsRecordLocked(2), protocol == lpPessimistic);
    if (protocol == lpOptimistic) {
      EXPECT_EQ(editor->GetEditStartRecord(), read);
    }
    editor->UnlockRecord(0);

    // Another cursor changes the record: 8708, and no lock stays behind.
    test::ChangeRow(*writer, 2, SampleRow("b2", 2));
    EXPECT_EQ(ErrorCodeOf([&] { static_cast<void>(editor->GetCurrentRecord(read.data(), true)); }),
              ORDO_KEYORRECDELETED);
    EXPECT_FALSE(editor->GetTable()->IsRecordLocked(2));
    EXPECT_EQ(editor->GetEditLockedRecord(), 0u);
    // Read again, the edit starts.
    ASSERT_EQ(editor->GetCurrentRecord(read.data()), 0);
    ASSERT_EQ(editor->GetCurrentRecord(read.data(), true), 0);
    editor->UnlockRecord(0);
    test::ChangeRow(*writer, 2, SampleRow("b", 1));
  }
}

TEST_F(CursorLocksTest, ACursorWhoseRecordAnotherCursorDeletesLandsOnTheFollowingOne) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "relaxed");
    Engine.Session().SetStrictChangeDetection(strict);
    auto reader = Engine.OpenCursor("Temas");
    auto writer = Engine.OpenCursor("Temas");
    Bytes buffer = ReadAt(*reader, 3);
    const uint32_t deletedId = TDataCursor::GetRecordID(buffer.data());
    test::DeleteRow(*writer, 3);
    ASSERT_EQ(reader->GetCurrentRecord(buffer.data()), 0);
    EXPECT_EQ(reader->GetPhysicalRecordNumber(), 4u);
    EXPECT_EQ(reader->GetRecordNumber(), 3);
    EXPECT_EQ(reader->GetRecordCount(), 4u);
    EXPECT_NE(TDataCursor::GetRecordID(buffer.data()), deletedId);
    // The writer flushed its own change: it takes nothing for another's.
    EXPECT_FALSE(writer->CountersChanged());
    test::AppendRow(*writer, SampleRow("c", 1));
  }
}

TEST_F(CursorLocksTest, TheWriteLockFollowsTheCursorsOwnReadLockWithoutARefusedAttempt) {
  Engine.Session().SetStrictChangeDetection(true);
  auto cursor = Engine.OpenCursor("Temas");
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  // One attempt per table lock: a refusal by this process's own read byte
  // would fail it.
  Engine.Session().SetTableLockRetry({1, 0});
  cursor->ReadLockTable();
  ASSERT_TRUE(cursor->GetTable()->GetReadLocked());
  cursor->WriteLockTable();
  EXPECT_TRUE(cursor->GetTable()->GetWriteLocked());
  EXPECT_FALSE(cursor->GetTable()->GetReadLocked());
  cursor->ReadUnlockTable();
  cursor->WriteUnlockTable();
  EXPECT_FALSE(cursor->GetTable()->GetWriteLocked());

  // The statement lock is kept and the write lock refused at once; another
  // cursor cannot release the statement lock.
  cursor->HoldReadLock();
  auto other = Engine.OpenCursor("Temas");
  other->ReleaseReadLock();
  EXPECT_TRUE(cursor->GetTable()->GetHoldReadLocked());
  EXPECT_EQ(ErrorCodeOf([&] { cursor->WriteLockTable(); }), ORDO_LOCKTIMEOUT);
  cursor->ReleaseReadLock();
  EXPECT_FALSE(cursor->GetTable()->GetHoldReadLocked());
  cursor->WriteLockTable();
  // Another cursor's unlock leaves this cursor's write lock alone; a close
  // gives it back.
  other->WriteUnlockTable();
  EXPECT_TRUE(cursor->GetTable()->GetWriteLocked());
  cursor->CloseCursor();
  EXPECT_FALSE(other->GetTable()->GetWriteLocked());
}

TEST_F(CursorLocksTest, AStatementLockWhoseChangeCheckFailsHoldsNothing) {
  // The k-th file read of the hold (the change check after the lock, the
  // re-synchronisation it starts) fails; every k until a hold passes.
  auto cursor = Engine.OpenCursor("Temas");
  ASSERT_EQ(cursor->GetNextRecord(nullptr), 0);
  auto writer = Engine.OpenCursor("Temas");
  bool failed = false;
  bool clean = false;
  for (int k = 0; k < 50 && !clean; ++k) {
    SCOPED_TRACE(k);
    // Another cursor's write moves the counters, so the hold re-synchronises.
    test::AppendRow(*writer, SampleRow("x", 1));
    {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pread, EIO, k});
      try {
        cursor->HoldReadLock();
      } catch (const EOrdoEngineError&) {
        failed = true;
        EXPECT_FALSE(cursor->GetTable()->GetHoldReadLocked());
      }
      clean = faults.Injected(TOsCall::Pread) == 0;
    }
    cursor->ReleaseReadLock();
    EXPECT_FALSE(cursor->GetTable()->GetHoldReadLocked());
    cursor->WriteLockTable();
    EXPECT_TRUE(cursor->GetTable()->GetWriteLocked());
    cursor->WriteUnlockTable();
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(clean);

  // A release that fails keeps the lock to be given back by the next one.
  cursor->HoldReadLock();
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::FcntlLock, EIO, 0});
    EXPECT_EQ(ErrorCodeOf([&] { cursor->ReleaseReadLock(); }), ORDO_UNLOCKFAILED);
  }
  EXPECT_TRUE(cursor->GetTable()->GetHoldReadLocked());
  cursor->ReleaseReadLock();
  EXPECT_FALSE(cursor->GetTable()->GetHoldReadLocked());
  cursor->WriteLockTable();
  EXPECT_TRUE(cursor->GetTable()->GetWriteLocked());
  cursor->WriteUnlockTable();
}

TEST_F(CursorLocksTest, AnExclusiveCursorTakesNoLockAndWritesItsTableAtCloseOrForcedFlush) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "relaxed");
    Engine.Session().SetStrictChangeDetection(strict);
    auto cursor = Engine.OpenCursor("Temas", /*exclusive=*/true);
    const Bytes before = FileBytes(Engine.Path("Temas.DAT"));
    {
      TScopedOsFaults seam;
      Bytes buffer = ReadAt(*cursor, 2);
      ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
      cursor->LockRecord(4);
      cursor->UnlockRecord(4);
      cursor->UnlockRecord(0);
      cursor->HoldReadLock();
      cursor->ReleaseReadLock();
      test::AppendRow(*cursor, SampleRow("f", 6));
      cursor->Refresh();
      EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 0);
    }
    EXPECT_TRUE(cursor->GetHeldRecordLocks().empty());
    // The flush without force only marked the headers.
    EXPECT_EQ(FileBytes(Engine.Path("Temas.DAT")), before);
    if (strict) {
      cursor->FlushBuffers(
          {.Force = true, .DataHeader = true, .IndexHeader = true, .BlobHeader = true});
    } else {
      cursor->CloseCursor();
    }
    EXPECT_GT(FileBytes(Engine.Path("Temas.DAT")).size(), before.size());
  }
}

TEST_F(CursorLocksTest, SetToCursorPutsTheCursorOnTheOthersRecordOr8710) {
  auto cursor = Engine.OpenCursor("Temas");
  auto other = Engine.OpenCursor("Temas");
  static_cast<void>(ReadAt(*other, 4));
  EXPECT_EQ(cursor->SetToCursor(*other), 0);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 4u);
  EXPECT_EQ(cursor->GetRecordNumber(), 4);
  Bytes mine(cursor->GetRecordSize());
  Bytes theirs(other->GetRecordSize());
  ASSERT_EQ(cursor->GetCurrentRecord(mine.data()), 0);
  ASSERT_EQ(other->GetCurrentRecord(theirs.data()), 0);
  EXPECT_EQ(mine, theirs);

  // The other cursor still stands on a record a third one deleted: this
  // cursor shows the nearest record and answers 8710.
  auto writer = Engine.OpenCursor("Temas");
  test::DeleteRow(*writer, 2);
  auto stale = Engine.OpenCursor("Temas");
  static_cast<void>(ReadAt(*stale, 5));
  test::DeleteRow(*writer, 5);
  EXPECT_EQ(cursor->SetToCursor(*stale), ORDO_RECNOTFOUND);
  EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 4u);

  // A cursor of another table names no record of this one.
  Engine.CreateTable("Otra", SampleTableLayout());
  auto foreign = Engine.OpenCursor("Otra");
  EXPECT_EQ(cursor->SetToCursor(*foreign), ORDO_RECNOTFOUND);
}

TEST_F(CursorLocksTest, SetToCursorGoesFromIndexOrderToPhysicalOrderAndBack) {
  auto indexed = Engine.OpenCursor("Temas");
  indexed->SetIndexName("PorNombre");
  auto physical = Engine.OpenCursor("Temas");
  const auto nameOf = [](TDataCursor& cursor) {
    Bytes buffer(cursor.GetRecordSize());
    EXPECT_EQ(cursor.GetCurrentRecord(buffer.data()), 0);
    return std::get<std::string>(test::DecodeRecord(*cursor.GetTable(), buffer.data()).at(1));
  };
  static_cast<void>(ReadAt(*physical, 4));
  EXPECT_EQ(indexed->SetToCursor(*physical), 0);
  EXPECT_EQ(indexed->GetPhysicalRecordNumber(), 4u);
  EXPECT_EQ(nameOf(*indexed), "d");
  ASSERT_EQ(indexed->GetPriorRecord(nullptr), 0);
  EXPECT_EQ(physical->SetToCursor(*indexed), 0);
  EXPECT_EQ(physical->GetPhysicalRecordNumber(), 3u);
  EXPECT_EQ(nameOf(*physical), "c");

  // A record outside this cursor's range: 8710, and the cursor stays put.
  const Bytes b = test::EncodeRecord(*indexed->GetTable(), SampleRow("b", 0));
  const Bytes c = test::EncodeRecord(*indexed->GetTable(), SampleRow("c", 0));
  indexed->SetRange(false, b.data(), 1, c.data(), 1);
  ASSERT_EQ(indexed->SetToCursor(*physical), 0);
  static_cast<void>(ReadAt(*physical, 5));
  EXPECT_EQ(indexed->SetToCursor(*physical), ORDO_RECNOTFOUND);
  EXPECT_EQ(indexed->GetPhysicalRecordNumber(), 3u);
  EXPECT_EQ(nameOf(*indexed), "c");
}

}  // namespace
}  // namespace ordo
