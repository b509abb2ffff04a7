// The open table between processes: real byte-range locks taken by a child
// process through its own engine session, change detection of what another
// process wrote, and locks that end with their process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/record_writer.h"
#include "engine/files/file_list.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/file_io.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::ReadFileText;
using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
using test::ErrorCodeOf;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;
using test::TRecordValues;
using test::TRecordWriter;

// Builds the reply the child sends when an engine call fails, so a test can compare it with an
// ORDO_ constant.
std::string Code(uint16_t code) {
  return "err " + std::to_string(code);
}

class DataTableMpTest : public ::testing::Test {
 protected:
  // Both tables get three rows and are closed again before the child starts. Notas differs from
  // Temas only by its memo field, which gives it the blob file that the change detection tests
  // look at.
  void SetUp() override {
    Engine.CreateTable("Temas", SampleTableLayout());
    test::TTableLayout notes = SampleTableLayout();
    notes.Fields.push_back({"NOTAS", eftBlob, 0, efsMemo});
    Engine.CreateTable("Notas", notes);
    for (const char* name : {"Temas", "Notas"}) {
      TDataTable& table = Engine.OpenTable(name);
      TRecordWriter writer(table);
      for (int i = 1; i <= 3; ++i) writer.Append(SampleRow("fila", i));
      Engine.CloseTable(table);
    }
    // Forked with no table open here (see the test kit).
    Child = std::make_unique<TChildProcess>(test::EngineCommands());
    // Points the child's session at this fixture's folder, so that both processes lock and read
    // the same files.
    ASSERT_EQ(Child->Call("dir " + Engine.FolderPath()), "ok");
  }
  std::string Call(const std::string& command) { return Child->Call(command); }

  // Declared before Child and therefore destroyed after it: the child ends before the fixture
  // whose folder it works in.
  TEngineFixture Engine;
  std::unique_ptr<TChildProcess> Child;
};

TEST_F(DataTableMpTest, HeldRecordIsTriedOncePlusTheRetryCount) {
  ASSERT_EQ(Call("topen Temas"), "ok");
  ASSERT_EQ(Call("lockrec Temas 1"), "ok 0");
  TDataTable& table = Engine.OpenTable("Temas");
  // Strict change detection: the record lock takes no read lock first, so
  // every lock call is an attempt at the record's byte.
  Engine.Session().SetStrictChangeDetection(true);
  Engine.Session().SetLockWaitTime(1);
  for (const uint8_t retries : {0, 3}) {
    SCOPED_TRACE(int(retries));
    Engine.Session().SetLockRetryCount(retries);
    // Made anew in each pass, so the count covers only this pass's attempts.
    TScopedOsFaults seam;
    EXPECT_EQ(ErrorCodeOf([&] { table.LockRecord(1); }), ORDO_RECLOCKFAILED);
    // The first attempt comes on top of the retries: 0 retries give 1 call, 3 retries give 4.
    EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 1 + retries);
    // A refused lock must leave no entry in the table's own bookkeeping, or a later unlock would
    // release a byte that was never held.
    EXPECT_FALSE(table.IsRecordLocked(1));
  }
  ASSERT_EQ(Call("unlockrec Temas 1"), "ok");
  TScopedOsFaults seam;
  // False does not mean refusal, which raises an error; it means that no change by another process
  // was reported. The retry count is still 3 here, yet one call is enough because the byte is
  // free.
  EXPECT_FALSE(table.LockRecord(1));
  EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 1);
  EXPECT_EQ(Call("lockrec Temas 1"), Code(ORDO_RECLOCKFAILED));
  // The record is still locked at this point. Closing the table has to release it, as the child's
  // next attempt shows.
  Engine.CloseTable(table);
  EXPECT_EQ(Call("lockrec Temas 1"), "ok 0");
}

TEST_F(DataTableMpTest, ReadersAndWritersExcludeEachOther) {
  ASSERT_EQ(Call("topen Temas"), "ok");
  TDataTable& table = Engine.OpenTable("Temas");
  ASSERT_EQ(Call("rlock Temas"), "ok 0");
  // The child's read lock is enough to keep a writer out. The attempt ends in a timeout error and
  // must not leave the table marked as write locked.
  EXPECT_EQ(ErrorCodeOf([&] { table.WriteLockTable(); }), ORDO_LOCKTIMEOUT);
  EXPECT_FALSE(table.GetWriteLocked());
  // Readers share.
  EXPECT_FALSE(table.ReadLockTable());
  table.ReadUnlockTable();
  ASSERT_EQ(Call("runlock Temas"), "ok");

  EXPECT_FALSE(table.WriteLockTable());
  EXPECT_EQ(Call("rlock Temas"), Code(ORDO_LOCKTIMEOUT));
  EXPECT_EQ(Call("hold Temas"), Code(ORDO_LOCKTIMEOUT));
  EXPECT_EQ(Call("wlock Temas"), Code(ORDO_LOCKTIMEOUT));
  table.WriteUnlockTable();
  EXPECT_EQ(Call("rlock Temas"), "ok 0");
  EXPECT_EQ(Call("runlock Temas"), "ok");
  Engine.CloseTable(table);
}

TEST_F(DataTableMpTest, TransactionKeepsWritersOutAndDefersUnlocksToItsCommit) {
  ASSERT_EQ(Call("topen Temas"), "ok");
  TDataTable& table = Engine.OpenTable("Temas");
  table.LockRecord(1);
  table.LockRecord(2);
  // Without strict detection LockRecord takes a read lock on the table first. It is dropped here,
  // while the two record locks stay.
  table.ReadUnlockTable();
  Engine.Directory().StartTransaction();
  // Inside a transaction an unlock is only noted. The record's byte stays locked until a commit,
  // so no other process gets at the record before the transaction's changes are written.
  table.UnlockRecord(1);
  table.UnlockRecord(2);
  EXPECT_TRUE(table.IsUnlockDeferred(1) && table.IsUnlockDeferred(2));
  // Record 1 is locked again before the commit: no attempt is made, and the
  // commit no longer unlocks it.
  {
    TScopedOsFaults seam;
    // The byte was never released, so locking again only cancels the deferred unlock. That is why
    // no lock call is counted.
    EXPECT_FALSE(table.LockRecord(1));
    EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 0);
  }
  EXPECT_FALSE(table.IsUnlockDeferred(1));
  TRecordWriter(table).Append(SampleRow("nueva", 4));

  EXPECT_EQ(Call("wlock Temas"), Code(ORDO_LOCKTIMEOUT));
  EXPECT_EQ(Call("count Temas"), "ok 3");  // reads go on, without the buffered record
  // Record 2 is already unlocked from this table's point of view, but its deferred unlock still
  // keeps the child out.
  EXPECT_EQ(Call("lockrec Temas 2"), Code(ORDO_RECLOCKFAILED));
  // Readers keep writers out, so the child gives up its read lock before the commit below has to
  // write.
  ASSERT_EQ(Call("runlock Temas"), "ok");

  // Writes the buffered record and carries out the deferred unlock of record 2, but leaves the
  // transaction running. The child therefore counts 4 records and gets record 2, while its write
  // lock is still refused.
  Engine.Directory().CommitTransaction({.EndTransaction = false});
  EXPECT_EQ(Call("count Temas"), "ok 4");
  EXPECT_EQ(Call("lockrec Temas 2"), "ok 0");
  EXPECT_EQ(Call("lockrec Temas 1"), Code(ORDO_RECLOCKFAILED));
  ASSERT_EQ(Call("runlock Temas"), "ok");
  EXPECT_EQ(Call("wlock Temas"), Code(ORDO_LOCKTIMEOUT));

  // This commit ends the transaction, and only now can the child take the write lock. Record 1
  // stays locked because its deferred unlock was cancelled, so it needs an unlock of its own.
  Engine.Directory().CommitTransaction();
  EXPECT_EQ(Call("wlock Temas"), "ok 0");
  EXPECT_EQ(Call("wunlock Temas"), "ok");
  EXPECT_TRUE(table.IsRecordLocked(1));
  table.UnlockRecord(1);
  EXPECT_EQ(Call("lockrec Temas 1"), "ok 0");
  Engine.CloseTable(table);
}

TEST_F(DataTableMpTest, ExclusiveTableTakesNoLockByteAndKeepsOthersOut) {
  TDataTable& table = Engine.OpenTable("Temas", true);
  {
    TScopedOsFaults seam;
    // No other process can have the table open, so the locks are granted without touching a lock
    // byte. The append below shows that the same holds for a whole post.
    EXPECT_FALSE(table.LockRecord(1));
    EXPECT_FALSE(table.WriteLockTable());
    EXPECT_FALSE(table.ReadLockTable());
    TRecordWriter(table).Append(SampleRow("exclusiva", 4));
    EXPECT_EQ(seam.Calls(TOsCall::FcntlLock), 0);
  }
  EXPECT_EQ(Call("topen Temas"), Code(ORDO_OSEACCES));
  EXPECT_EQ(Call("topen Temas exclusive"), Code(ORDO_OSEACCES));
  Engine.CloseTable(table);
  // The child's open succeeds once the exclusive one is closed, and its count of 4 includes the
  // record appended without lock calls.
  ASSERT_EQ(Call("topen Temas"), "ok");
  EXPECT_EQ(Call("count Temas"), "ok 4");
  EXPECT_EQ(ErrorCodeOf([&] { Engine.OpenTable("Temas", true); }), ORDO_OSEACCES);
  // The refused exclusive open must clean up after itself: no table left in the directory's list
  // and no file left registered.
  EXPECT_EQ(Engine.Directory().GetTableCount(), 0u);
  EXPECT_EQ(FileRegistry().RegisteredCount(false), 0u);
}

TEST_F(DataTableMpTest, TableHeldElsewhereIsNeitherDeletedNorRenamed) {
  ASSERT_EQ(Call("topen Temas"), "ok");
  // Both files are read before the attempts, so that a refusal that came only after something was
  // written would show as a difference.
  const std::string data = ReadFileText(Engine.Path("Temas.DAT"));
  const std::string index = ReadFileText(Engine.Path("Temas.IDX"));
  EXPECT_EQ(ErrorCodeOf([&] { Engine.Directory().DeleteTable("Temas", false); }), ORDO_OSEACCES);
  // Only the failure itself is fixed here, not its code. The checks below make sure that neither
  // file was renamed before the refusal.
  EXPECT_NE(ErrorCodeOf([&] { Engine.Directory().RenameTable("Temas", "Otra", false, false); }), 0);
  EXPECT_EQ(ReadFileText(Engine.Path("Temas.DAT")), data);
  EXPECT_EQ(ReadFileText(Engine.Path("Temas.IDX")), index);
  EXPECT_FALSE(EngineFileExists(Engine.Path("Otra.DAT"), false));
  EXPECT_FALSE(EngineFileExists(Engine.Path("Otra.IDX"), false));
  EXPECT_EQ(Call("count Temas"), "ok 3");
  // And the other way round.
  EXPECT_EQ(Call("tclose Temas"), "ok");
  TDataTable& table = Engine.OpenTable("Temas");
  EXPECT_EQ(Call("deletetable Temas"), Code(ORDO_OSEACCES));
  EXPECT_NE(Call("renametable Temas Otra"), "ok");
  EXPECT_EQ(test::CheckTableContents(table), "");
  Engine.CloseTable(table);
}

// Classic fcntl locks belong to the process, and closing any descriptor of a file drops all the
// locks the process holds on it. The table's locks have to survive such closes, which is checked
// for the table lock first and the record lock after it.
TEST_F(DataTableMpTest, LocksOutliveOtherDescriptorsOfTheSameFiles) {
  ASSERT_EQ(Call("topen Temas"), "ok");
  TDataTable& table = Engine.OpenTable("Temas");
  table.LockRecord(2);
  table.ReadUnlockTable();
  table.WriteLockTable();
  // Plain handles on the table's files, opened and closed beside the table
  // (a header read of a closed table, a backup archive), and the index copy.
  for (const char* name : {"Temas.DAT", "Temas.IDX"}) {
    const platform::DiskHandle handle =
        platform::OpenDiskFile(Engine.Path(name), platform::fmOpenRead | platform::fmShareDenyNone);
    ASSERT_NE(handle, platform::kInvalidDiskHandle);
    char header[16];
    EXPECT_EQ(platform::ReadDiskFileAt(handle, 0, header, sizeof header), 16);
    EXPECT_TRUE(platform::CloseDiskFile(handle));
  }
  table.BackupIndexFile();
  EXPECT_TRUE(EngineFileExists(Engine.Path("Temas.IBK"), false));
  EXPECT_EQ(Call("wlock Temas"), Code(ORDO_LOCKTIMEOUT));
  EXPECT_EQ(Call("rlock Temas"), Code(ORDO_LOCKTIMEOUT));
  // The write lock has to go first. Otherwise the child would fail on the table lock with a
  // timeout and the state of the record's byte would stay untested.
  table.WriteUnlockTable();
  EXPECT_EQ(Call("lockrec Temas 2"), Code(ORDO_RECLOCKFAILED));
  ASSERT_EQ(Call("runlock Temas"), "ok");
  Engine.CloseTable(table);
  EXPECT_EQ(Call("lockrec Temas 2"), "ok 0");
}

TEST_F(DataTableMpTest, KilledHolderFreesEveryLockAtOnce) {
  ASSERT_EQ(Call("topen Temas"), "ok");
  ASSERT_EQ(Call("topen Notas"), "ok");
  ASSERT_EQ(Call("lockrec Temas 1"), "ok 0");
  ASSERT_EQ(Call("hold Notas"), "ok 0");
  ASSERT_EQ(Call("start"), "ok");
  ASSERT_EQ(Call("wlock Temas"), "ok 0");
  TDataTable& temas = Engine.OpenTable("Temas");
  TDataTable& notas = Engine.OpenTable("Notas");
  EXPECT_EQ(ErrorCodeOf([&] { temas.WriteLockTable(); }), ORDO_LOCKTIMEOUT);
  // The child gets no chance to unlock or close anything, so whatever becomes free now was freed
  // by the end of the process.
  Child->Kill();
  // One attempt each: nothing waits for the locks to time out.
  Engine.Session().SetTableLockRetry({1, 0});
  Engine.Session().SetLockRetryCount(0);
  EXPECT_FALSE(temas.WriteLockTable());
  temas.WriteUnlockTable();
  EXPECT_FALSE(temas.LockRecord(1));
  temas.ReadUnlockTable();
  EXPECT_FALSE(notas.WriteLockTable());
  notas.WriteUnlockTable();
  Engine.CloseTable(temas);
  Engine.CloseTable(notas);
}

class ChangeDetectionMpTest : public DataTableMpTest {
 protected:
  // Reads every record and page of the table into its caches.
  void Warm(TDataTable& table) {
    // Checking the contents is what fills the caches. The two counts guard the tests below: a
    // cache that was empty beforehand would make a later count of zero meaningless.
    ASSERT_EQ(test::CheckTableContents(table), "");
    ASSERT_GT(table.GetDataFile().CachedRecordCount(), 0u);
    ASSERT_GT(table.GetIndexFile().GetPageCache(0).Count(), 0u);
  }
};

TEST_F(ChangeDetectionMpTest, EachHeaderThatMovedDropsOnlyWhatItCovers) {
  ASSERT_EQ(Call("topen Notas"), "ok");
  TDataTable& table = Engine.OpenTable("Notas");
  // One block in the blob cache.
  table.WriteLockTable();
  TBlock* block = nullptr;
  table.AllocateBlock(block);
  // Unpinning leaves the block in the cache. The header is then flushed while the write lock is
  // still held, so that the blob file records the allocation before other processes may read it.
  table.UnpinBlock(block);
  table.FlushTableBuffers({.BlobHeader = true});
  table.WriteUnlockTable();
  ASSERT_EQ(table.GetBlobFile().CachedBlockCount(), 1u);
  Warm(table);

  // Records and keys moved: pages and records go, blocks stay.
  ASSERT_EQ(Call("append Notas nueva 4"), "ok 4");
  // True means that the check at the lock found another process's change. The second read lock
  // below returns false, because the headers read here are now the known ones.
  EXPECT_TRUE(table.ReadLockTable());
  EXPECT_EQ(table.GetDataFile().CachedRecordCount(), 0u);
  EXPECT_EQ(table.GetIndexFile().GetPageCache(0).Count(), 0u);
  EXPECT_EQ(table.GetBlobFile().CachedBlockCount(), 1u);
  EXPECT_EQ(table.GetRecordCount(), 4u);
  EXPECT_EQ(table.GetPhysicalRecordCount(), 4u);
  table.ReadUnlockTable();
  EXPECT_FALSE(table.ReadLockTable());
  table.ReadUnlockTable();
  Warm(table);

  // A record changed without its keys: records go, pages stay.
  ASSERT_EQ(Call("change Notas 2 fila 20"), "ok");
  // Taken before the read lock: the child's post has not touched this process's cache yet, so this
  // is the count that has to survive the check.
  const size_t pages = table.GetIndexFile().GetPageCache(0).Count();
  EXPECT_TRUE(table.ReadLockTable());
  EXPECT_EQ(table.GetDataFile().CachedRecordCount(), 0u);
  EXPECT_EQ(table.GetIndexFile().GetPageCache(0).Count(), pages);
  EXPECT_EQ(table.GetBlobFile().CachedBlockCount(), 1u);
  table.ReadUnlockTable();
  // The cached records are gone, so this reads the child's value: 20 in place of the 2 written at
  // setup, with the memo still null.
  EXPECT_EQ(TRecordWriter(table).Read(2),
            (TRecordValues{int64_t{2}, std::string("fila"), int64_t{20}, std::monostate()}));
  Warm(table);

  // Only the blob file moved: blocks go, the rest stays.
  const size_t records = table.GetDataFile().CachedRecordCount();
  ASSERT_EQ(Call("blobtouch Notas"), "ok");
  EXPECT_TRUE(table.ReadLockTable());
  EXPECT_EQ(table.GetBlobFile().CachedBlockCount(), 0u);
  EXPECT_EQ(table.GetDataFile().CachedRecordCount(), records);
  EXPECT_EQ(table.GetIndexFile().GetPageCache(0).Count(), pages);
  table.ReadUnlockTable();
  Engine.CloseTable(table);
}

TEST_F(ChangeDetectionMpTest, RecordLockSeesChangesOnlyWithoutStrictDetection) {
  ASSERT_EQ(Call("topen Temas"), "ok");
  TDataTable& table = Engine.OpenTable("Temas");
  Warm(table);
  ASSERT_EQ(Call("append Temas otra 4"), "ok 4");
  // Relaxed: the record lock's read lock finds the change.
  EXPECT_TRUE(table.LockRecord(1));
  EXPECT_EQ(table.GetRecordCount(), 4u);
  table.ReadUnlockTable();
  table.UnlockRecord(1);

  Engine.Session().SetStrictChangeDetection(true);
  ASSERT_EQ(Call("append Temas otra 5"), "ok 5");
  // The child's append is already in the file, but strict detection leaves out the read lock and
  // with it the check. Hence false, no read lock held and a count that stays at 4 until the
  // explicit read lock finds 5.
  EXPECT_FALSE(table.LockRecord(1));
  EXPECT_FALSE(table.GetReadLocked());
  EXPECT_EQ(table.GetRecordCount(), 4u);  // seen at the next read lock
  EXPECT_TRUE(table.ReadLockTable());
  EXPECT_EQ(table.GetRecordCount(), 5u);
  table.ReadUnlockTable();
  table.UnlockRecord(1);
  EXPECT_EQ(test::CheckTableContents(table), "");
  Engine.CloseTable(table);
}

}  // namespace
}  // namespace ordo
