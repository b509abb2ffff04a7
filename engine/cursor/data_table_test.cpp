// The open table within one process: its files, lock decisions, buffers and
// transaction buffering. Two sessions of one process stand for two users:
// they share the file objects, whose lock lists exclude each other.
#include "engine/cursor/data_table.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/record_writer.h"
#include "engine/files/file_list.h"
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
using test::TRecordValues;
using test::TRecordWriter;

// The sample table with a memo field added, which gives it a blob file, so a table lock has a
// third file to win besides the data and index files.
test::TTableLayout BlobTableLayout() {
  test::TTableLayout layout = SampleTableLayout();
  layout.Fields.push_back({"NOTAS", eftBlob, 0, efsMemo});
  return layout;
}

// A second session of the process on the fixture's folder.
struct TSecondSession {
  // The retry settings are kept tiny, three attempts for a table lock, because many tests here
  // expect a refusal and would otherwise wait for it. Session must be set before Directory, which
  // points at what the session returns.
  explicit TSecondSession(const std::string& folder) : Session(CreateSession()) {
    Session->SetTableLockRetry({3, 1});
    Session->SetLockRetryCount(1);
    Session->SetLockWaitTime(1);
    Directory = &Session->OpenDataDirectory("Datos", folder);
  }
  // The tests don't close the tables they open through this struct, so those tables are left to
  // FreeSession. A test that declares it after the fixture's table may close that table while this
  // session still holds the same files.
  ~TSecondSession() { FreeSession(Session); }
  // Turns the non-zero return code of OpenTable into an exception, so a test never gets a
  // reference made from a null pointer.
  TDataTable& Open(const char* name) {
    TDataTable* table = nullptr;
    if (Directory->OpenTable(name, {}, table) != 0) {
      throw std::runtime_error("cannot open");
    }
    return *table;
  }
  std::unique_ptr<TDataSession> Session;
  TDataDirectory* Directory = nullptr;
};

class DataTableTest : public ::testing::Test {
 protected:
  // Leaves three records in Temas and the table closed, so each test opens it from its files in
  // the mode it needs, exclusive or shared. The record numbers used below, 1 to 3, rest on this.
  void SetUp() override {
    Engine.CreateTable("Temas", SampleTableLayout());
    TDataTable& table = Engine.OpenTable("Temas");
    TRecordWriter writer(table);
    for (int i = 1; i <= 3; ++i) writer.Append(SampleRow("tema", i));
    Engine.CloseTable(table);
  }
  TEngineFixture Engine;
};

TEST_F(DataTableTest, LostIndexFileIsMadeAnewAndLeftOutOfTheChecks) {
  // Removed while the table is closed, so the next open is the first to notice the loss.
  ASSERT_EQ(remove(Engine.Path("Temas.IDX").c_str()), 0);
  TDataTable& table = Engine.OpenTable("Temas");
  EXPECT_TRUE(table.GetIndexRecreated());
  EXPECT_TRUE(EngineFileExists(Engine.Path("Temas.IDX"), false));
  EXPECT_EQ(table.GetIndexCount(), 0);
  // The two counts part here: the three records are still in the data file, as the physical count
  // shows, while the count of 0 goes with an index that has no entries for them.
  EXPECT_EQ(table.GetRecordCount(), 0u);
  EXPECT_EQ(table.GetPhysicalRecordCount(), 3u);
  // The new index knows no fields; its verify would refuse the old
  // descriptors, so it is skipped until the cursor rebuilds it.
  EXPECT_NO_THROW(table.VerifyIndexFile());
  EXPECT_NO_THROW(table.CheckIndexVersion());
  EXPECT_NO_THROW(table.VerifyDataFile());
  Engine.CloseTable(table);
  // The flag tells what this open did and is no lasting mark: the second open finds the index file
  // the first one made, so it reports false.
  TDataTable& again = Engine.OpenTable("Temas");
  EXPECT_FALSE(again.GetIndexRecreated());
  Engine.CloseTable(again);
}

TEST_F(DataTableTest, RecordNumbersOutsideTheLocksRaiseWithTheTableAndDirectory) {
  TDataTable& table = Engine.OpenTable("Temas");
  // Record 0 is refused for its number, whereas record 2 exists and is refused only because this
  // table holds no lock on it.
  const struct {
    const char* Name;
    std::function<void()> Call;
    uint16_t Code;
  } cases[] = {
      {"lock record 0", [&] { table.LockRecord(0); }, ORDO_RECLOCKFAILED},
      {"unlock record 0", [&] { table.UnlockRecord(0); }, ORDO_UNLOCKFAILED},
      {"unlock a record not locked", [&] { table.UnlockRecord(2); }, ORDO_UNLOCKFAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Call();
      // Reached only when the call returned without raising. An exception of another type isn't
      // caught below and fails the test too.
      ADD_FAILURE() << "no error";
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, c.Code);
      EXPECT_EQ(e.ContextStrings[ceDatabase], Engine.Directory().GetDirectoryName());
      EXPECT_EQ(e.ContextStrings[ceTable], "Temas");
    }
  }
  Engine.CloseTable(table);
}

TEST_F(DataTableTest, ExclusiveAndDiskReadOnlyTablesTakeNoLock) {
  // The exclusive pass must come first: the second pass takes write permission off the files,
  // which stay that way until the end of the test.
  for (const bool readOnlyOnDisk : {false, true}) {
    SCOPED_TRACE(readOnlyOnDisk ? "read-only on disk" : "exclusive");
    if (readOnlyOnDisk) {
      ASSERT_EQ(chmod(Engine.Path("Temas.DAT").c_str(), 0444), 0);
      ASSERT_EQ(chmod(Engine.Path("Temas.IDX").c_str(), 0444), 0);
    }
    TDataTable& table = Engine.OpenTable("Temas", !readOnlyOnDisk);
    EXPECT_EQ(table.GetDiskReadOnly(), readOnlyOnDisk);
    EXPECT_EQ(table.GetReadOnly(), readOnlyOnDisk);
    // Counting starts after the open, so only the lock calls made below can spoil the expected
    // zero.
    TScopedOsFaults seam;
    EXPECT_FALSE(table.LockRecord(1));
    EXPECT_FALSE(table.IsRecordLocked(1));
    // Raises nothing here although record 1 isn't locked. On a shared table the same call ends in
    // ORDO_UNLOCKFAILED.
    table.UnlockRecord(1);
    EXPECT_FALSE(table.ReadLockTable());
    EXPECT_FALSE(table.HoldReadLock());
    EXPECT_FALSE(table.WriteLockTable());
    EXPECT_FALSE(table.GetReadLocked() || table.GetHoldReadLocked() || table.GetWriteLocked());
    EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 0);
    Engine.CloseTable(table);
  }
  chmod(Engine.Path("Temas.DAT").c_str(), 0644);
  chmod(Engine.Path("Temas.IDX").c_str(), 0644);
}

TEST_F(DataTableTest, ReadAndWriteLocksGiveWayToEachOtherInTheirOrder) {
  TDataTable& table = Engine.OpenTable("Temas");
  // The lock is held although the call returned false, so the result must not be read as success
  // or failure: a refusal raises ORDO_LOCKTIMEOUT, and GetWriteLocked tells the state.
  ASSERT_TRUE(table.WriteLockTable() == false && table.GetWriteLocked());
  {
    TScopedOsFaults seam;
    // Under the table's own write lock a read lock is left out altogether: no system call is made
    // and the read flag stays false.
    EXPECT_FALSE(table.ReadLockTable());
    EXPECT_FALSE(table.GetReadLocked());
    EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 0);
  }
  table.WriteUnlockTable();
  table.ReadUnlockTable();  // not held: nothing

  // The write lock gives up the table's own short read lock first.
  table.ReadLockTable();
  ASSERT_TRUE(table.GetReadLocked());
  table.WriteLockTable();
  EXPECT_TRUE(table.GetWriteLocked());
  EXPECT_FALSE(table.GetReadLocked());
  // No ReadUnlockTable pairs with the read lock taken above, since the write lock already gave it
  // up.
  table.WriteUnlockTable();

  // Under the statement-long read lock it refuses at once, not after
  // 32767 attempts.
  Engine.Session().SetTableLockRetry({32767, 3});
  table.HoldReadLock();
  ASSERT_TRUE(table.GetHoldReadLocked());
  {
    TScopedOsFaults seam;
    // Zero lock calls show that the refusal comes from the table's own state, before any file is
    // asked. Waiting could not help, as the table itself holds the lock in the way.
    EXPECT_EQ(ErrorCodeOf([&] { table.WriteLockTable(); }), ORDO_LOCKTIMEOUT);
    EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 0);
  }
  EXPECT_FALSE(table.GetWriteLocked());
  table.ReleaseHoldReadLock();
  // Succeeds once the long read lock is released, so the refused attempt left nothing behind that
  // blocks a later one.
  EXPECT_FALSE(table.WriteLockTable());
  table.WriteUnlockTable();
  Engine.CloseTable(table);
}

TEST_F(DataTableTest, TwoSessionsOfOneProcessExcludeEachOther) {
  TDataTable& mine = Engine.OpenTable("Temas");
  TSecondSession second(Engine.FolderPath());
  TDataTable& theirs = second.Open("Temas");
  // Each session has its own table object with its own lock flags, though both stand on the same
  // file objects.
  EXPECT_NE(&mine, &theirs);

  mine.WriteLockTable();
  EXPECT_EQ(ErrorCodeOf([&] { theirs.WriteLockTable(); }), ORDO_LOCKTIMEOUT);
  EXPECT_EQ(ErrorCodeOf([&] { theirs.ReadLockTable(); }), ORDO_LOCKTIMEOUT);
  EXPECT_FALSE(theirs.GetWriteLocked() || theirs.GetReadLocked());
  mine.WriteUnlockTable();
  theirs.ReadLockTable();
  // The exclusion works in both directions: here the fixture's session is the one refused, by a
  // mere read lock of the other.
  EXPECT_EQ(ErrorCodeOf([&] { mine.WriteLockTable(); }), ORDO_LOCKTIMEOUT);
  theirs.ReadUnlockTable();

  mine.LockRecord(2);
  // A refused record lock has its own code, ORDO_RECLOCKFAILED, apart from the ORDO_LOCKTIMEOUT of
  // table locks.
  EXPECT_EQ(ErrorCodeOf([&] { theirs.LockRecord(2); }), ORDO_RECLOCKFAILED);
  // Gives up any short read lock that LockRecord may have left on the table, which would stand in
  // the way of later write locks. It does nothing when none is held.
  theirs.ReadUnlockTable();
  EXPECT_FALSE(theirs.IsRecordLocked(2));
  // Record 3 is granted while the other session holds record 2, so a record lock shuts out that
  // record and not the table.
  theirs.LockRecord(3);
  mine.ReadUnlockTable();
  mine.UnlockRecord(2);
  theirs.LockRecord(2);
  theirs.ReadUnlockTable();
  EXPECT_TRUE(theirs.IsRecordLocked(2) && theirs.IsRecordLocked(3));
  theirs.ReleaseRecordLocks(false);

  // A statement-long read lock ends with the files it was taken on, even
  // though the file objects live on for the other session.
  mine.HoldReadLock();
  EXPECT_EQ(ErrorCodeOf([&] { theirs.WriteLockTable(); }), ORDO_LOCKTIMEOUT);
  // Closed on purpose without ReleaseHoldReadLock: the close itself has to let go of the lock, or
  // the write lock below would raise ORDO_LOCKTIMEOUT.
  Engine.CloseTable(mine);
  EXPECT_FALSE(theirs.WriteLockTable());
  theirs.WriteUnlockTable();
}

TEST_F(DataTableTest, LocksBeyondTheRecordsAndTheInitialBitmapAreKeptAndReleased) {
  TDataTable& mine = Engine.OpenTable("Temas");
  TSecondSession second(Engine.FolderPath());
  TDataTable& theirs = second.Open("Temas");
  // Temas has three records, so a lock is not checked against the record count.
  mine.LockRecord(9000);
  mine.ReadUnlockTable();
  EXPECT_TRUE(mine.IsRecordLocked(9000));
  EXPECT_EQ(ErrorCodeOf([&] { theirs.LockRecord(9000); }), ORDO_RECLOCKFAILED);
  theirs.ReadUnlockTable();
  mine.ReleaseRecordLocks(false);
  EXPECT_FALSE(mine.IsRecordLocked(9000));
  // Raises if the release cleared only the table's own mark and left the lock in the shared file
  // object.
  theirs.LockRecord(9000);
  theirs.ReadUnlockTable();
  Engine.CloseTable(mine);
}

// Every record lock a table holds is let go by ReleaseRecordLocks, the
// first and the last record's, one past the initial bitmap's and the ones
// between, however they lie: another session then takes each of them.
TEST_F(DataTableTest, ReleasingTheRecordLocksLetsGoOfEveryOne) {
  TDataTable& mine = Engine.OpenTable("Temas");
  TSecondSession second(Engine.FolderPath());
  TDataTable& theirs = second.Open("Temas");
  // The lists vary order and spacing: one lone record, a run, a far one, a mix with wide gaps, and
  // numbers on both sides of 32 and 64 given out of order.
  const std::vector<std::vector<uint32_t>> cases = {
      {1}, {1, 2, 3}, {9000}, {5, 1, 9001, 40, 41, 7000, 2}, {33, 32, 64, 65, 31}};
  for (const std::vector<uint32_t>& records : cases) {
    SCOPED_TRACE("first " + std::to_string(records.front()) + " of " +
                 std::to_string(records.size()));
    for (const uint32_t n : records) {
      mine.LockRecord(n);
      mine.ReadUnlockTable();
    }
    // Shows first that each lock is really held. Without this the second half would pass even if
    // LockRecord had locked nothing.
    for (const uint32_t n : records) {
      EXPECT_EQ(ErrorCodeOf([&] { theirs.LockRecord(n); }), ORDO_RECLOCKFAILED) << n;
      theirs.ReadUnlockTable();
    }
    mine.ReleaseRecordLocks(false);
    for (const uint32_t n : records) {
      EXPECT_FALSE(mine.IsRecordLocked(n)) << n;
      theirs.LockRecord(n);
      theirs.ReadUnlockTable();
      EXPECT_TRUE(theirs.IsRecordLocked(n)) << n;
    }
    // Leaves both sessions without record locks, so the next list doesn't meet locks of this one;
    // record 1, for instance, is in three of the lists.
    theirs.ReleaseRecordLocks(false);
  }
  Engine.CloseTable(mine);
}

TEST_F(DataTableTest, TableLockRefusedOnALaterFileLeavesNothingOfItsOwn) {
  Engine.CreateTable("Notas", BlobTableLayout());
  TDataTable& mine = Engine.OpenTable("Notas");
  TSecondSession second(Engine.FolderPath());
  TDataTable& theirs = second.Open("Notas");
  // The other session holds only the blob file's lock range.
  ASSERT_TRUE(theirs.GetBlobFile().WriteLock());
  // The data and index files are free and only the blob file refuses, so an attempt may win some
  // files before it fails and must give them back.
  EXPECT_EQ(ErrorCodeOf([&] { mine.WriteLockTable(); }), ORDO_LOCKTIMEOUT);
  EXPECT_EQ(ErrorCodeOf([&] { mine.ReadLockTable(); }), ORDO_LOCKTIMEOUT);
  EXPECT_FALSE(mine.GetWriteLocked() || mine.GetReadLocked());
  // Nothing the refused attempts took is left behind.
  EXPECT_TRUE(theirs.GetDataFile().WriteLock());
  EXPECT_TRUE(theirs.GetIndexFile().WriteLock());
  theirs.GetDataFile().WriteUnlock();
  theirs.GetIndexFile().WriteUnlock();
  theirs.GetBlobFile().WriteUnlock();
  // With the blob file free again the same table object gets its lock, so the two refusals did not
  // upset its own state.
  EXPECT_FALSE(mine.WriteLockTable());
  mine.WriteUnlockTable();
  Engine.CloseTable(mine);
}

TEST_F(DataTableTest, ExclusiveTemporaryTableDropsOrWritesItsCachesAtClose) {
  for (const bool discard : {true, false}) {
    SCOPED_TRACE(discard ? "discarded" : "written");
    // The table can be created anew in the second pass because its files went with the close in
    // the first.
    Engine.CreateTable("Tmp", SampleTableLayout());
    TDataTable* table = nullptr;
    ASSERT_EQ(Engine.Directory().OpenTable("Tmp", {.Exclusive = true, .Temporary = true}, table),
              0);
    TRecordWriter(*table).Append(SampleRow("temporal", 1));
    // Set up after the append, so it counts only the writes made by the close.
    TScopedOsFaults seam;
    Engine.CloseTable(*table, discard);
    // Compares two truths: with discard the close must make no pwrite at all, and without it at
    // least one.
    EXPECT_EQ(seam.Calls(TOsCall::Pwrite) == 0, discard);
    // A temporary table's files go with its last close.
    EXPECT_FALSE(EngineFileExists(Engine.Path("Tmp.DAT"), false));
  }
}

TEST_F(DataTableTest, FlushesReachTheDeviceOnlyForFilesThatWereWritten) {
  TDataTable& table = Engine.OpenTable("Temas");
  // The change waits in the transaction until the commit, so the flushes counted below belong to
  // the commit alone.
  Engine.Directory().StartTransaction();
  TRecordWriter(table).Change(2, SampleRow("tema", 20));  // no key moves: the index is untouched
  {
    TScopedOsFaults seam;
    Engine.Directory().CommitTransaction({.ForceFlush = true});
    // One flush, for the data file. Both kinds of call are added up, so the count holds whichever
    // of them is used.
    EXPECT_EQ(seam.Calls(TOsCall::Fdatasync) + seam.Calls(TOsCall::Fsync), 1);
  }
  Engine.Directory().StartTransaction();
  TRecordWriter(table).Append(SampleRow("nuevo", 4));
  {
    TScopedOsFaults seam;
    Engine.Directory().CommitTransaction({.ForceFlush = true});
    // A new record also adds a key, so the data file and the index file are flushed once each, two
    // in all.
    EXPECT_EQ(seam.Calls(TOsCall::Fdatasync) + seam.Calls(TOsCall::Fsync), 2);
  }
  {
    TScopedOsFaults seam;
    Engine.Directory().StartTransaction();
    Engine.Directory().CommitTransaction({.ForceFlush = true});
    // Neither an empty commit with ForceFlush nor a direct flush with OsFlush reaches the device,
    // because no file has been written since its last flush.
    table.FlushTableBuffers({.OsFlush = true});
    EXPECT_EQ(seam.Calls(TOsCall::Fdatasync) + seam.Calls(TOsCall::Fsync), 0);
  }
  // The session's setting flushes every write out of a transaction too.
  Engine.Session().SetForceBufferFlush(true);
  {
    TScopedOsFaults seam;
    TRecordWriter(table).Change(1, SampleRow("tema", 10));
    // Only a lower bound is checked here: the write is made outside a transaction, and what
    // matters is that the session's setting alone brings a flush.
    EXPECT_GE(seam.Calls(TOsCall::Fdatasync) + seam.Calls(TOsCall::Fsync), 1);
  }
  EXPECT_EQ(test::CheckTableContents(table), "");
  Engine.CloseTable(table);
}

TEST_F(DataTableTest, IndexBackupComesBackOverARestructureThatIsGivenUp) {
  TDataTable& table = Engine.OpenTable("Temas", true);
  // The copy must be made before the descriptor is added, as it is the state the second restore
  // goes back to.
  table.BackupIndexFile();
  ASSERT_TRUE(EngineFileExists(Engine.Path("Temas.IBK"), false));
  TIndexDescriptor added = SampleTableLayout().IndexDescriptor({"PorNumero", {3}}, false);
  table.AddIndexDescriptor(added);
  // Writes the changed header to the index file, so the restore has to undo what is on disk and
  // not just the descriptors in memory.
  table.FlushTableBuffers({.IndexHeader = true});
  ASSERT_TRUE(table.IndexExists("PorNumero"));

  // With these arguments the new index stays, and the backup must survive as well, since the next
  // call restores from it.
  table.RestoreIndexFile(true, false);
  EXPECT_TRUE(table.IndexExists("PorNumero"));
  // This call brings the old index file back, drops the added descriptor from the open table and
  // removes the backup file. The one index left is the sample table's own.
  table.RestoreIndexFile(false, true);
  EXPECT_FALSE(table.IndexExists("PorNumero"));
  EXPECT_EQ(table.GetIndexCount(), 1);
  EXPECT_FALSE(EngineFileExists(Engine.Path("Temas.IBK"), false));
  EXPECT_EQ(test::CheckTableContents(table), "");
  Engine.CloseTable(table);
  // Read afresh from the file, so the added index is shown to be gone from disk too.
  TDataTable& reopened = Engine.OpenTable("Temas");
  EXPECT_FALSE(reopened.IndexExists("PorNumero"));
  EXPECT_EQ(test::CheckTableContents(reopened), "");
  Engine.CloseTable(reopened);
}

TEST_F(DataTableTest, EmptiedTableHoldsNoRecordsAndStaysSound) {
  TDataTable& table = Engine.OpenTable("Temas", true);
  table.EmptyTableFiles();
  EXPECT_EQ(table.GetRecordCount(), 0u);
  // The physical count falls to 0 too, so the records' space is given up and not merely marked as
  // deleted.
  EXPECT_EQ(table.GetPhysicalRecordCount(), 0u);
  TRecordWriter(table).Append(SampleRow("otra vez", 1));
  Engine.CloseTable(table);
  TDataTable& reopened = Engine.OpenTable("Temas");
  // One and not four: the three records from SetUp don't come back beside the new one after a
  // close and reopen.
  EXPECT_EQ(reopened.GetRecordCount(), 1u);
  EXPECT_EQ(test::CheckTableContents(reopened), "");
  Engine.CloseTable(reopened);
}

}  // namespace
}  // namespace ordo
