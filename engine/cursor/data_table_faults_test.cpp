// Failures of the operating system met by the open table and the directory's
// transactions, injected at the platform's OS-call seam: what stays written,
// what stays locked, and that nothing is left behind.
#include <errno.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/record_writer.h"
#include "engine/files/file_list.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/file_io.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TOsFault;
using platform::test::TScopedOsFaults;
using test::ErrorCodeOf;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;
using test::TRecordValues;
using test::TRecordWriter;

// Two tables with one record each, a pending change in each, and a second
// session of the process that looks at them as another user would.
class TransactionFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Uno", "Dos"}) {
      Engine.CreateTable(name, SampleTableLayout());
      TDataTable& table = Engine.OpenTable(name);
      TRecordWriter(table).Append(SampleRow("antes", 1));
      Tables.push_back(&table);
    }
    Other = CreateSession();
    Other->SetTableLockRetry({2, 1});
    TDataDirectory& directory = Other->OpenDataDirectory("Datos", Engine.FolderPath());
    for (const char* name : {"Uno", "Dos"}) {
      TDataTable* table = nullptr;
      ASSERT_EQ(directory.OpenTable(name, {}, table), 0);
      OtherTables.push_back(table);
    }
    Engine.Directory().StartTransaction();
    for (TDataTable* table : Tables) TRecordWriter(*table).Append(SampleRow("pendiente", 2));
  }
  void TearDown() override { FreeSession(Other); }

  uint32_t OtherCount(size_t i) {
    OtherTables[i]->ReadLockTable();
    const uint32_t count = OtherTables[i]->GetRecordCount();
    OtherTables[i]->ReadUnlockTable();
    return count;
  }
  bool OtherCanWrite(size_t i) {
    if (ErrorCodeOf([&] { OtherTables[i]->WriteLockTable(); }) != 0) return false;
    OtherTables[i]->WriteUnlockTable();
    return true;
  }
  // The table as the files hold it now, checked whole.
  std::string Sound(size_t i) {
    Tables[i]->ReadLockTable();
    std::string fault = test::CheckTableContents(*Tables[i]);
    Tables[i]->ReadUnlockTable();
    return fault;
  }

  TEngineFixture Engine;
  std::vector<TDataTable*> Tables;
  std::unique_ptr<TDataSession> Other;
  std::vector<TDataTable*> OtherTables;
};

TEST_F(TransactionFaultTest, RollbackGoesOnPastATableThatFails) {
  {
    // The first table rolled back (the last one listed) cannot read its
    // header again.
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pread, EIO});
    EXPECT_EQ(ErrorCodeOf([&] { Engine.Directory().RollbackTransaction(); }), ORDO_READERR);
    EXPECT_EQ(faults.Injected(TOsCall::Pread), 1);
  }
  EXPECT_FALSE(Engine.Directory().GetInTransaction());
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(Tables[i]->GetInTransaction());
    EXPECT_FALSE(Tables[i]->GetTransactionLocked());
    EXPECT_TRUE(OtherCanWrite(i));
    EXPECT_EQ(OtherCount(i), 1u);
    EXPECT_EQ(Sound(i), "");
    EXPECT_EQ(Tables[i]->GetRecordCount(), 1u);
  }
}

// The write-out handed to the journal cannot be journaled: the buffers no
// longer hold the transaction's changes, so the commit ends it rolled back,
// every table as before it and free for others; with room again the same
// changes commit.
TEST_F(TransactionFaultTest, CommitOnAFullDiskEndsTheTransactionRolledBack) {
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pwrite, ENOSPC, 0, -1});
    EXPECT_EQ(ErrorCodeOf([&] { Engine.Directory().CommitTransaction(); }), ORDO_WRITEERR);
  }
  EXPECT_FALSE(Engine.Directory().GetInTransaction());
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(Tables[i]->GetInTransaction() || Tables[i]->GetTransactionLocked());
    EXPECT_FALSE(Tables[i]->GetWriteLocked());
    EXPECT_TRUE(OtherCanWrite(i));
    EXPECT_EQ(OtherCount(i), 1u);
    EXPECT_EQ(Tables[i]->GetRecordCount(), 1u);
    EXPECT_EQ(Sound(i), "");
  }
  Engine.Directory().StartTransaction();
  for (TDataTable* table : Tables) TRecordWriter(*table).Append(SampleRow("pendiente", 3));
  Engine.Directory().CommitTransaction();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(OtherCount(i), 2u);
    EXPECT_EQ(Sound(i), "");
  }
}

TEST_F(TransactionFaultTest, CommitThatCannotLockEveryTableHoldsNoWriteLock) {
  // Another user reads the first table (locked last): the second table's
  // write lock, taken first, is given back.
  OtherTables[0]->ReadLockTable();
  EXPECT_EQ(ErrorCodeOf([&] { Engine.Directory().CommitTransaction(); }), ORDO_LOCKTIMEOUT);
  EXPECT_TRUE(Engine.Directory().GetInTransaction());
  EXPECT_FALSE(Tables[1]->GetWriteLocked());
  EXPECT_EQ(OtherCount(1), 1u);
  OtherTables[0]->ReadUnlockTable();
  Engine.Directory().CommitTransaction();
  EXPECT_EQ(OtherCount(0), 2u);
  EXPECT_EQ(OtherCount(1), 2u);
}

TEST(TableCloseFaultTest, FailedFinalCloseKeepsTheTableAndDestroyReleasesIt) {
  for (const bool retry : {true, false}) {
    SCOPED_TRACE(retry ? "closed again" : "destroyed");
    TEngineFixture engine;
    engine.CreateTable("T", SampleTableLayout());
    TDataTable& table = engine.OpenTable("T", true);
    TRecordWriter(table).Append(SampleRow("solo en memoria", 1));
    {
      TScopedOsFaults faults;
      faults.Add({TOsCall::Pwrite, EIO, 0, -1});
      EXPECT_EQ(ErrorCodeOf([&] { engine.CloseTable(table); }), ORDO_WRITEERR);
      EXPECT_EQ(table.GetOpenCount(), 1);
      EXPECT_TRUE(table.GetFilesOpen());
      EXPECT_EQ(engine.Directory().FindTable("T", false), &table);
      if (!retry) {
        TDataDirectory* directory = &engine.Directory();
        EXPECT_EQ(ErrorCodeOf([&] { engine.Session().CloseDataDirectory(directory); }),
                  ORDO_WRITEERR);
      }
    }
    if (retry) {
      engine.CloseTable(table);
      TDataTable& reopened = engine.OpenTable("T");
      EXPECT_EQ(reopened.GetRecordCount(), 1u);
      engine.CloseTable(reopened);
    }
    // No handle and no sharing lock is left: the files open exclusively.
    EXPECT_EQ(FileRegistry().RegisteredCount(false), 0u);
    for (const char* name : {"T.DAT", "T.IDX"}) {
      const platform::DiskHandle handle = platform::OpenDiskFile(
          engine.Path(name), platform::fmOpenReadWrite | platform::fmShareExclusive);
      EXPECT_NE(handle, platform::kInvalidDiskHandle) << name;
      platform::CloseDiskFile(handle);
    }
  }
}

}  // namespace
}  // namespace ordo
