// The database directory: table objects shared by name and kind, table
// names, creation, rename and deletion, and directory-wide transactions.
#include "engine/cursor/data_directory.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/engine_start.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/files/file_list.h"
#include "engine/storage/testing/storage_fakes.h"
#include "platform/process.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::ReadFileText;
using platform::test::TTempFolder;
using platform::test::WriteFileText;
using test::AppendRow;
using test::DeleteRow;
using test::ErrorCodeOf;
using test::SampleRow;
using test::SampleTableLayout;
using test::TEngineFixture;

bool DiskFile(const std::string& path) {
  return EngineFileExists(path, false);
}

// GoogleTest builds a new fixture object for every test, so each test starts with its own Engine
// and whatever tables it creates itself. Tables are shared only between the steps of one test.
class DataDirectoryTest : public ::testing::Test {
 protected:
  TDataDirectory& Directory() { return Engine.Directory(); }
  // Hands the result code back instead of asserting on it, so a test can expect a refusal as well
  // as a success. Options that are not named here keep their default of false, so these opens are
  // not temporary and not for repair.
  int32_t Open(const char* name, bool exclusive, bool clone, bool inMemory, TDataTable*& table) {
    return Directory().OpenTable(
        name, {.Exclusive = exclusive, .SharedClone = clone, .InMemory = inMemory}, table);
  }
  TEngineFixture Engine;
};

TEST_F(DataDirectoryTest, OpenSharesOrRefusesByExclusivityAndKind) {
  // The disk table and the in-memory table of one name are made once and reopened by every row
  // below, so no row may delete their files or leave them open.
  Engine.CreateTable("Temas", SampleTableLayout());
  Engine.CreateTable("Temas", SampleTableLayout(), true);
  // Result is the code of the second open, and Same tells whether it must hand back the object of
  // the first. "disk and memory" succeeds with Same false: the exclusive request concerns the
  // other kind, so the shared disk table does not stand in its way.
  const struct {
    const char* Name;
    bool FirstExclusive, FirstInMemory;
    bool ThenExclusive, ThenClone, ThenInMemory;
    int32_t Result;
    bool Same;
  } cases[] = {
      {"shared and shared", false, false, false, false, false, 0, true},
      {"shared and exclusive", false, false, true, false, false, kTableInUse, false},
      {"exclusive and shared", true, false, false, false, false, kTableInUse, false},
      {"exclusive and exclusive", true, false, true, false, false, kTableInUse, false},
      {"exclusive and its clone", true, false, true, true, false, 0, true},
      {"shared and its clone", false, false, false, true, false, 0, true},
      {"disk and memory", false, false, true, false, true, 0, false},
      {"memory exclusive and memory", true, true, false, false, true, kTableInUse, false},
      {"memory and memory", false, true, false, false, true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataTable* first = nullptr;
    TDataTable* then = nullptr;
    ASSERT_EQ(Open("Temas", c.FirstExclusive, false, c.FirstInMemory, first), 0);
    // The second request spells the name in lower case, with the extension and a trailing blank.
    // It finds the first table only if both spellings reduce to one key, here TEMAS.DAT.
    EXPECT_EQ(Open("temas.dat ", c.ThenExclusive, c.ThenClone, c.ThenInMemory, then), c.Result);
    // After a refusal "then" is still nullptr while "first" is not, so the refused rows, which
    // have Same false, pass this check too.
    EXPECT_EQ(then == first, c.Same);
    if (c.Result == 0) {
      // One shared object counts both openers, giving 2. A disk table and an in-memory table are
      // separate objects with one opener each, giving 1.
      EXPECT_EQ(then->GetOpenCount(), c.Same ? 2 : 1);
      EXPECT_EQ(then->GetInMemory(), c.ThenInMemory);
      // When both pointers name one object, this close only takes the count from 2 to 1, and the
      // object stays valid for the close of "first" below. DiscardTemporary deletes the files of
      // temporary tables only, so "Temas" is still there for the next row.
      ASSERT_EQ(Directory().CloseTable(then, {.DiscardTemporary = true}), 0);
    } else {
      EXPECT_EQ(then, nullptr);
    }
    ASSERT_EQ(Directory().CloseTable(first, {.DiscardTemporary = true}), 0);
    // An opener left behind here would make the next row's open share the table or be refused for
    // the wrong reason.
    EXPECT_EQ(Directory().GetTableCount(), 0u);
  }
}

TEST_F(DataDirectoryTest, TableHeldOnlyByATransactionIsNeverHandedToAnExclusiveRequest) {
  Engine.CreateTable("Temas", SampleTableLayout());
  TDataTable* shared = nullptr;
  ASSERT_EQ(Open("Temas", false, false, false, shared), 0);
  Directory().StartTransaction();
  // This was the last opener, so the open count falls from 1 to 0, yet the transaction started
  // above keeps the object listed.
  ASSERT_EQ(Directory().CloseTable(shared, {.DiscardTemporary = true}), 0);
  // Closed, but the transaction keeps it (and its files) until it ends.
  ASSERT_EQ(Directory().FindTable("Temas", false), shared);
  EXPECT_EQ(shared->GetOpenCount(), 0);
  EXPECT_TRUE(shared->GetFilesOpen());
  TDataTable* again = nullptr;
  // The held table was opened shared, and an exclusive request may not take it over even though
  // its open count is 0. The shared request that follows gets the same object back.
  EXPECT_EQ(Open("Temas", true, false, false, again), kTableInUse);
  ASSERT_EQ(Open("Temas", false, false, false, again), 0);
  EXPECT_EQ(again, shared);
  ASSERT_EQ(Directory().CloseTable(again, {.DiscardTemporary = true}), 0);
  Directory().RollbackTransaction();
  // The rollback closed the table nobody uses.
  EXPECT_EQ(Directory().GetTableCount(), 0u);

  // An exclusive table held by a transaction is its own: it is shared.
  TDataTable* exclusive = nullptr;
  ASSERT_EQ(Open("Temas", true, false, false, exclusive), 0);
  Directory().StartTransaction();
  ASSERT_EQ(Directory().CloseTable(exclusive, {.DiscardTemporary = true}), 0);
  // Here the exclusive request succeeds although the table is still held, because the object was
  // itself opened exclusively. Compare the refusal above, where it was shared.
  ASSERT_EQ(Open("Temas", true, false, false, again), 0);
  EXPECT_EQ(again, exclusive);
  ASSERT_EQ(Directory().CloseTable(again, {.DiscardTemporary = true}), 0);
  // With the default options the commit ends the transaction, and that closes the table whose open
  // count had already reached 0.
  Directory().CommitTransaction();
  EXPECT_EQ(Directory().GetTableCount(), 0u);
  // After every close an exclusive open makes a fresh object.
  ASSERT_EQ(Open("Temas", true, false, false, again), 0);
  EXPECT_TRUE(again->GetExclusive());
  ASSERT_EQ(Directory().CloseTable(again, {.DiscardTemporary = true}), 0);
}

TEST_F(DataDirectoryTest, CloseOfATableOfAnotherDirectoryIsRefused) {
  TTempFolder other;
  TDataDirectory& second = Engine.Session().OpenDataDirectory("Otra", other.Path());
  Engine.CreateTable("Temas", SampleTableLayout());
  TDataTable& table = Engine.OpenTable("Temas");
  // A directory accepts only table objects from its own list. The refusal must also leave the
  // opener count alone, which the next check confirms by finding it still at 1.
  EXPECT_EQ(second.CloseTable(&table, {.DiscardTemporary = true}), kTableNotOpen);
  EXPECT_EQ(table.GetOpenCount(), 1);
  EXPECT_EQ(Directory().CloseTable(&table, {.DiscardTemporary = true}), 0);
  // The close before this one released the object, so the pointer now serves only as an address to
  // look up in the list. It must not be dereferenced, here or in the lookup.
  EXPECT_EQ(Directory().CloseTable(&table, {.DiscardTemporary = true}), kTableNotOpen);
  Engine.Session().CloseDataDirectory(&second);
}

TEST_F(DataDirectoryTest, TableNamesAndExistenceIgnoreTheCaseOfNamesAndExtensions) {
  Engine.CreateTable("A", SampleTableLayout());
  Engine.CreateTable("Examen", SampleTableLayout());
  // Both files are renamed behind the engine's back, while the table is closed, to get a table
  // whose extensions are in lower case.
  ASSERT_EQ(rename(Engine.Path("Examen.DAT").c_str(), Engine.Path("b.dat").c_str()), 0);
  ASSERT_EQ(rename(Engine.Path("Examen.IDX").c_str(), Engine.Path("b.idx").c_str()), 0);
  WriteFileText(Engine.Path("C.IDX"), "solo un indice");
  // The stale entry proves that GetTableNames replaces the contents of the list rather than adding
  // to them.
  std::vector<std::string> names{"viejo"};
  Directory().GetTableNames(names);
  // The names keep the letter case of the files and lose the extension, so b.dat is listed as "b".
  // C is absent because an index file alone does not make a table. The comparison also fixes the
  // order.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b"}));

  // Blanks and letter case do not matter, but the kind does: "A" exists on disk and not in memory.
  // "A.IDX" must not be found even though A.DAT and A.IDX both lie in the folder.
  const struct {
    const char* Name;
    bool InMemory;
    bool Exists;
  } cases[] = {{"b", false, true},     {"B", false, true},     {"B.DAT", false, true},
               {"b.Dat", false, true}, {" a ", false, true},   {"A", true, false},
               {"C", false, false},    {"Otra", false, false}, {"A.IDX", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(Directory().TableExists(c.Name, c.InMemory), c.Exists) << c.Name;
  }

  // The in-memory database lists only its own files.
  TDataDirectory& memory = Engine.Session().OpenDataDirectory("Memory", "");
  TDataTable* table = nullptr;
  ASSERT_EQ(memory.CreateTable("Memoria", SampleTableLayout().Definition(), true, false, table), 0);
  // CreateTable leaves the table open with a count of 1, so it needs a close. An in-memory table
  // outlives that close: it is still listed and found below.
  ASSERT_EQ(memory.CloseTable(table), 0);
  memory.GetTableNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Memoria"});
  EXPECT_TRUE(memory.TableExists("memoria", true));
  EXPECT_FALSE(memory.TableExists("memoria", false));
}

TEST_F(DataDirectoryTest, TemporaryNamesSkipTakenOnes) {
  // The id is widened to 64 bits before std::abs, so the smallest 32-bit value has a positive
  // counterpart. An id of 1234567 gives the prefix "12345" and the first name "123450.DAT"; a
  // shorter id gives a shorter prefix.
  const std::string prefix =
      std::to_string(std::abs(int64_t{platform::GetCurrentThreadIdValue()})).substr(0, 5);
  EXPECT_EQ(Directory().MakeTempTableName(false), prefix + "0.DAT");
  WriteFileText(Engine.Path(prefix + "0.DAT"), "");
  // The lower-case extension checks that a name counts as taken in any letter case, so the counter
  // moves past 0 and 1 to 2.
  WriteFileText(Engine.Path(prefix + "1.dat"), "");
  EXPECT_EQ(Directory().MakeTempTableName(false), prefix + "2.DAT");
  EXPECT_EQ(Directory().MakeTempTableName(true), prefix + "0.DAT");
}

// The name handed out is the lowest counter whose table does not exist, as
// TableExists decides, whatever else lies in the folder.
TEST_F(DataDirectoryTest, TemporaryNameIsTheLowestFreeCounter) {
  const std::string prefix =
      std::to_string(std::abs(int64_t{platform::GetCurrentThreadIdValue()})).substr(0, 5);
  // Files and Folders hold only what follows the thread's prefix, and Expected is the counter that
  // must be chosen. In the gap row 0 is taken and 1 is free, so the search ends at 1 and the file
  // with 2 plays no part.
  struct Case {
    const char* What;
    std::vector<std::string> Files;
    std::vector<std::string> Folders;
    int Expected;
  };
  const Case cases[] = {
      {"nothing taken", {}, {}, 0},
      {"a gap below a taken name", {"0.DAT", "2.dat"}, {}, 1},
      {"a run taken in mixed letter case", {"0.dat", "1.Dat", "2.DAT"}, {}, 3},
      {"the other files of a name leave it free", {"0.IDX", "0.BLB", "0.TMP"}, {}, 0},
      {"a folder of a data file's name leaves it free", {}, {"0.DAT"}, 0},
      {"names of a longer counter leave the short one free", {"00.DAT", "01.DAT"}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    for (const std::string& file : c.Files) WriteFileText(Engine.Path(prefix + file), "");
    for (const std::string& folder : c.Folders)
      std::filesystem::create_directory(Engine.Path(prefix + folder));
    EXPECT_EQ(Directory().MakeTempTableName(false), prefix + std::to_string(c.Expected) + ".DAT");
    // Files on disk never take an in-memory name.
    EXPECT_EQ(Directory().MakeTempTableName(true), prefix + "0.DAT");
    // All rows use one folder, so what a row made must go before the next one counts from 0 again.
    for (const std::string& name : c.Files) std::filesystem::remove(Engine.Path(prefix + name));
    for (const std::string& name : c.Folders) std::filesystem::remove(Engine.Path(prefix + name));
  }
}

// A recovery note left for a candidate is dealt with before its name is
// handed out: a torn one (its operation never began) is carried out and
// goes, one that is no note stops the choice and stays.
TEST_F(DataDirectoryTest, TemporaryNameChecksACandidatesRecoveryNote) {
  const std::string prefix =
      std::to_string(std::abs(int64_t{platform::GetCurrentThreadIdValue()})).substr(0, 5);
  // The note carries the name of the first candidate, counter 0, so the search meets it before it
  // can hand out any name.
  const std::string note = Engine.Path(prefix + "0.rcv");
  WriteFileText(note, "torn");
  EXPECT_EQ(Directory().MakeTempTableName(false), prefix + "0.DAT");
  EXPECT_FALSE(std::filesystem::exists(note));
  WriteFileText(note, std::string(64, 'x'));
  EXPECT_EQ(ErrorCodeOf([&] { Directory().MakeTempTableName(false); }), ORDO_HEADERCORRUPT);
  EXPECT_TRUE(std::filesystem::exists(note));
  std::filesystem::remove(note);
}

TEST_F(DataDirectoryTest, CreatedTableIsOpenExclusivelyAndAFailedOneLeavesNothing) {
  TDataTable* table = nullptr;
  ASSERT_EQ(Directory().CreateTable("Nueva", SampleTableLayout().Definition(), false, false, table),
            0);
  EXPECT_TRUE(table->GetExclusive());
  EXPECT_EQ(table->GetOpenCount(), 1);
  EXPECT_EQ(Directory().FindTable("NUEVA", false), table);
  TDataTable* second = nullptr;
  // Only the letter case differs from the table created above, which is still open, so the request
  // is refused with a returned code rather than a raised error.
  EXPECT_EQ(
      Directory().CreateTable("nueva", SampleTableLayout().Definition(), false, false, second),
      kTableInUse);
  ASSERT_EQ(Directory().CloseTable(table), 0);
  EXPECT_TRUE(Directory().TableExists("Nueva", false));

  // Refused by the data file before anything is made, and by the index file
  // after the data file was made.
  test::TTableLayout tooBig = SampleTableLayout();
  // 300 strings of 250 characters add 75,000 characters to the sample record, which is expected to
  // be refused as too big.
  for (int i = 0; i < 300; ++i) tooBig.Fields.push_back({"F" + std::to_string(i), eftString, 250});
  test::TTableLayout badIndex = SampleTableLayout();
  badIndex.Secondary = {{"", {2}}};
  const struct {
    const char* Name;
    test::TTableLayout Layout;
    uint16_t Code;
  } failures[] = {{"Grande", tooBig, ORDO_RECTOOBIG}, {"Mala", badIndex, ORDO_INDEXNAMEREQUIRED}};
  // The two failures come at different stages, but both must end alike: nothing listed, neither
  // file on disk and no disk file left registered.
  for (const auto& f : failures) {
    SCOPED_TRACE(f.Name);
    EXPECT_EQ(ErrorCodeOf([&] {
                Directory().CreateTable(f.Name, f.Layout.Definition(), false, false, table);
              }),
              f.Code);
    EXPECT_EQ(Directory().FindTable(f.Name, false), nullptr);
    EXPECT_EQ(Directory().GetTableCount(), 0u);
    EXPECT_FALSE(DiskFile(Engine.Path(std::string(f.Name) + ".DAT")));
    EXPECT_FALSE(DiskFile(Engine.Path(std::string(f.Name) + ".IDX")));
    EXPECT_EQ(FileRegistry().RegisteredCount(false), 0u);
  }
}

TEST_F(DataDirectoryTest, RenameRefusesAnExistingTableAndNeverSplitsOne) {
  Engine.CreateTable("A", SampleTableLayout());
  Engine.CreateTable("B", SampleTableLayout());
  const std::string dataA = ReadFileText(Engine.Path("A.DAT"));
  // "b" differs from the existing table B only in letter case and must still count as taken. This
  // refusal is raised, while a table that is in use is reported by the return value.
  EXPECT_EQ(ErrorCodeOf([&] { Directory().RenameTable("A", "b", false, false); }),
            ORDO_TABLEEXISTS);
  EXPECT_EQ(ReadFileText(Engine.Path("A.DAT")), dataA);
  EXPECT_TRUE(DiskFile(Engine.Path("A.IDX")));

  // A stray index file of the new name stops the rename part way: the data
  // file that moved comes back.
  WriteFileText(Engine.Path("C.IDX"), "suelto");
  // Which error stops the move is left open; what matters is the state of the files afterwards.
  EXPECT_NE(ErrorCodeOf([&] { Directory().RenameTable("A", "C", false, false); }), 0);
  EXPECT_EQ(ReadFileText(Engine.Path("A.DAT")), dataA);
  EXPECT_TRUE(DiskFile(Engine.Path("A.IDX")));
  EXPECT_FALSE(DiskFile(Engine.Path("C.DAT")));
  EXPECT_EQ(ReadFileText(Engine.Path("C.IDX")), "suelto");

  ASSERT_EQ(Directory().RenameTable("A", "D", false, false), 0);
  EXPECT_FALSE(DiskFile(Engine.Path("A.DAT")));
  EXPECT_EQ(ReadFileText(Engine.Path("D.DAT")), dataA);
  // Opening the renamed table and checking its contents shows that the data and index files still
  // belong together under the new name.
  TDataTable& d = Engine.OpenTable("D");
  EXPECT_EQ(test::CheckTableContents(d), "");
  // An open table is not renamed.
  EXPECT_EQ(Directory().RenameTable("D", "E", false, false), kTableInUse);
  Engine.CloseTable(d);
}

TEST_F(DataDirectoryTest, BackupRenameReplacesOldBackups) {
  Engine.CreateTable("T", SampleTableLayout());
  const std::string data = ReadFileText(Engine.Path("T.DAT"));
  WriteFileText(Engine.Path("T.DBK"), "copia vieja");
  // The old index backup is in lower case on purpose: it too must give way, or a file system that
  // tells letter case apart would end up with both t.ibk and T.IBK.
  WriteFileText(Engine.Path("t.ibk"), "copia vieja");
  WriteFileText(Engine.Path("T.BBK"), "copia vieja");
  ASSERT_EQ(Directory().RenameTable("T", "T", true, false), 0);
  EXPECT_EQ(ReadFileText(Engine.Path("T.DBK")), data);
  EXPECT_FALSE(DiskFile(Engine.Path("T.DAT")));
  EXPECT_FALSE(DiskFile(Engine.Path("T.IDX")));
  // The table has no blob file: the old blob backup went and none came.
  EXPECT_FALSE(DiskFile(Engine.Path("T.BBK")));
  EXPECT_NE(ReadFileText(Engine.Path("T.IBK")), "copia vieja");
}

TEST_F(DataDirectoryTest, DeleteRefusesAnOpenTableAndTakesALostIndexInItsStride) {
  Engine.CreateTable("T", SampleTableLayout());
  TDataTable& table = Engine.OpenTable("T");
  EXPECT_EQ(Directory().DeleteTable("t", false), kTableInUse);
  Engine.CloseTable(table);
  ASSERT_EQ(Directory().DeleteTable("t", false), 0);
  EXPECT_FALSE(DiskFile(Engine.Path("T.DAT")));
  EXPECT_FALSE(DiskFile(Engine.Path("T.IDX")));

  Engine.CreateTable("U", SampleTableLayout());
  // With its index file gone the table can no longer be whole, but deleting it must still succeed
  // and remove the data file. Only a missing data file, as in the second delete below, raises an
  // error.
  ASSERT_EQ(remove(Engine.Path("U.IDX").c_str()), 0);
  ASSERT_EQ(Directory().DeleteTable("U", false), 0);
  EXPECT_FALSE(DiskFile(Engine.Path("U.DAT")));
  EXPECT_EQ(ErrorCodeOf([&] { Directory().DeleteTable("U", false); }), ORDO_OSENOENT);
}

class DirectoryTransactionTest : public DataDirectoryTest {
 protected:
  void SetUp() override {
    Engine.CreateTable("Uno", SampleTableLayout());
    Engine.CreateTable("Dos", SampleTableLayout());
    One = &Engine.OpenTable("Uno");
    Two = &Engine.OpenTable("Dos");
    // A second session of the process sees the tables as another process
    // would (two sessions share the file objects and their lock lists).
    Other = CreateSession();
    // Some tests expect this session to be refused a lock, and these settings govern how it
    // retries before giving up, so they are kept small.
    Other->SetTableLockRetry({2, 1});
    TDataDirectory& directory = Other->OpenDataDirectory("Datos", Engine.FolderPath());
    // The default options ask for shared access, as the first session already has Uno open.
    ASSERT_EQ(directory.OpenTable("Uno", {}, OtherOne), 0);
  }
  void TearDown() override { FreeSession(Other); }
  // Reads the count under a read lock, so it shows what the other session has committed and not
  // what it is still buffering.
  uint32_t OtherCount() {
    OtherOne->ReadLockTable();
    const uint32_t count = OtherOne->GetRecordCount();
    OtherOne->ReadUnlockTable();
    return count;
  }
  // A refused lock arrives as a raised error, which ErrorCodeOf turns into a nonzero code. A lock
  // that was granted is released at once, so the probe itself does not block the first session.
  bool OtherCanWrite() {
    if (ErrorCodeOf([&] { OtherOne->WriteLockTable(); }) != 0) return false;
    OtherOne->WriteUnlockTable();
    return true;
  }
  TDataTable* One = nullptr;
  TDataTable* Two = nullptr;
  std::unique_ptr<TDataSession> Other;
  TDataTable* OtherOne = nullptr;
};

TEST_F(DirectoryTransactionTest, CommitWithoutEndKeepsBufferingAndTheLocks) {
  Directory().StartTransaction();
  ASSERT_TRUE(One->GetInTransaction() && Two->GetInTransaction());
  // The cursor lives only until the end of this statement. The appended row stays buffered with
  // the table, whose transaction outlasts the cursor.
  AppendRow(*Engine.OpenCursor("Uno"), SampleRow("uno", 1));
  AppendRow(*Engine.OpenCursor("Dos"), SampleRow("dos", 2));
  EXPECT_EQ(OtherCount(), 0u);
  EXPECT_FALSE(OtherCanWrite());

  Directory().CommitTransaction({.EndTransaction = false});
  EXPECT_EQ(OtherCount(), 1u);
  EXPECT_TRUE(Directory().GetInTransaction());
  EXPECT_TRUE(One->GetInTransaction() && One->GetTransactionLocked());
  // The commit gives up its write lock after writing but keeps the transaction lock, and that is
  // what still shuts the other session out in the next check.
  EXPECT_FALSE(One->GetWriteLocked());
  EXPECT_FALSE(OtherCanWrite());
  // Still buffering: the next change waits for the next commit.
  AppendRow(*Engine.OpenCursor("Uno"), SampleRow("tres", 3));
  EXPECT_EQ(OtherCount(), 1u);

  Directory().CommitTransaction();
  EXPECT_FALSE(Directory().GetInTransaction());
  EXPECT_FALSE(One->GetInTransaction() || Two->GetInTransaction());
  EXPECT_EQ(OtherCount(), 2u);
  EXPECT_TRUE(OtherCanWrite());
  EXPECT_EQ(test::CheckTableContents(*One), "");
  EXPECT_EQ(test::CheckTableContents(*Two), "");
}

TEST_F(DirectoryTransactionTest, RollbackDropsBufferedChangesAndTablesJoinOnOpen) {
  // Appended before the transaction starts, so it is written straight away and is the one row that
  // must survive the rollback.
  AppendRow(*Engine.OpenCursor("Uno"), SampleRow("antes", 1));
  Directory().StartTransaction();
  {
    auto writer = Engine.OpenCursor("Uno");
    AppendRow(*writer, SampleRow("luego", 2));
    DeleteRow(*writer, 1);
  }
  // Creating the table's files is not undone by the rollback: the table is opened again at the end
  // of the test, and only its buffered row is gone.
  Engine.CreateTable("Tres", SampleTableLayout());
  TDataTable& three = Engine.OpenTable("Tres");
  EXPECT_TRUE(three.GetInTransaction());
  AppendRow(*Engine.OpenCursor("Tres"), SampleRow("nada", 3));
  Engine.CloseTable(three);
  // The last opener has let go, but the table joined the transaction when it was opened, so the
  // same object stays listed until the rollback.
  EXPECT_EQ(Directory().FindTable("Tres", false), &three);

  Directory().RollbackTransaction();
  EXPECT_FALSE(Directory().GetInTransaction());
  EXPECT_EQ(Directory().FindTable("Tres", false), nullptr);
  // The count alone proves little: one row, plus the append, minus the delete would also give 1.
  // Reading the row at slot 1 below shows that "antes" is the one that remained.
  EXPECT_EQ(One->GetRecordCount(), 1u);
  std::vector<uint8_t> first;
  test::ReadAtSlot(*Engine.OpenCursor("Uno"), 1, first);
  EXPECT_EQ(test::DecodeRecord(*One, first.data()),
            (test::TRecordValues{int64_t{1}, std::string("antes"), int64_t{1}}));
  EXPECT_EQ(test::CheckTableContents(*One), "");
  EXPECT_EQ(OtherCount(), 1u);
  EXPECT_TRUE(OtherCanWrite());
  TDataTable& reopened = Engine.OpenTable("Tres");
  EXPECT_EQ(reopened.GetRecordCount(), 0u);
  Engine.CloseTable(reopened);
}

}  // namespace
}  // namespace ordo
