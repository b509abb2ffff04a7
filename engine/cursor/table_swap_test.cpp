#include "engine/cursor/table_swap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/swap_tables.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/files/engine_error.h"
#include "platform/file_io.h"
#include "platform/testing/change_trap.h"
#include "platform/testing/temp_folder.h"

namespace ordo::test {
namespace {

// The old table "Temas" (memo layout: ".DAT", ".IDX", ".BLB") with three
// records, and the new one "NUEVA" (sample layout, five records, no ".BLB")
// in the folder's sub-folder "trabajo/" or beside the table.
class TableSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateSwapTables(fx_);
    ASSERT_TRUE(platform::CreateDiskFolder(Work()));
    newTable_ = {{"Temas.DAT", FileBytes(fx_.Path("NUEVA.DAT"))},
                 {"Temas.IDX", FileBytes(fx_.Path("NUEVA.IDX"))}};
    oldTable_ = {{"Temas.DAT", FileBytes(fx_.Path("Temas.DAT"))},
                 {"Temas.IDX", FileBytes(fx_.Path("Temas.IDX"))},
                 {"Temas.BLB", FileBytes(fx_.Path("Temas.BLB"))}};
  }

  std::string Folder() const { return fx_.FolderPath(); }
  std::string Work() const { return fx_.FolderPath() + "trabajo/"; }

  // Puts the new table where the operation built it.
  void StageNew(bool inWorkFolder) {
    if (!inWorkFolder) return;
    for (const char* ext : {".DAT", ".IDX"}) {
      ASSERT_TRUE(
          platform::MoveDiskFile(fx_.Path(std::string("NUEVA") + ext), Work() + "NUEVA" + ext));
    }
  }

  // The operation's end: the new table is its own (made under the note).
  void Swap(bool inWorkFolder, bool noBackup) {
    TRecoveryNote note(Folder(), "Temas");
    const std::string staged = inWorkFolder ? Work() : Folder();
    note.Created(staged + "NUEVA.DAT");
    note.Created(staged + "NUEVA.IDX");
    SwapInTable(note, staged, "NUEVA", noBackup);
  }

  // The table's three files as they are now.
  TFolderSnapshot TableFiles() const {
    TFolderSnapshot files;
    for (const auto& [name, bytes] : TakeFolderSnapshot(Folder())) {
      if (name.rfind("Temas.", 0) == 0 &&
          (name.ends_with(".DAT") || name.ends_with(".IDX") || name.ends_with(".BLB"))) {
        files[name] = bytes;
      }
    }
    return files;
  }

  TEngineFixture fx_;
  TFolderSnapshot oldTable_;
  TFolderSnapshot newTable_;
};

TEST_F(TableSwapTest, SwapBringsTheNewTableInAndKeepsOrDropsTheOldAsBackups) {
  struct Case {
    bool InWorkFolder;
    bool NoBackup;
    bool OlderBackups;
  };
  for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, true},
                       Case{false, true, false}}) {
    SCOPED_TRACE(testing::Message() << "work folder " << c.InWorkFolder << " no-backup "
                                    << c.NoBackup << " older backups " << c.OlderBackups);
    const TFolderSnapshot before = TakeFolderSnapshot(Folder());
    const TFolderSnapshot workBefore = TakeFolderSnapshot(Work());
    if (c.OlderBackups) {
      for (const char* ext : {".DBK", ".IBK", ".BBK"}) {
        platform::test::WriteFileText(fx_.Path(std::string("Temas") + ext), "older backup");
      }
    }
    StageNew(c.InWorkFolder);
    Swap(c.InWorkFolder, c.NoBackup);

    EXPECT_EQ(TableFiles(), newTable_);
    const TFolderSnapshot after = TakeFolderSnapshot(Folder());
    for (const char* ext : {".RCV", ".DNW", ".INW", ".BNW"}) {
      EXPECT_EQ(after.count(std::string("Temas") + ext), 0U) << ext;
    }
    EXPECT_EQ(after.count("NUEVA.DAT"), 0U);
    EXPECT_TRUE(TakeFolderSnapshot(Work()).empty());
    if (c.NoBackup) {
      for (const char* ext : {".DBK", ".IBK", ".BBK"}) {
        EXPECT_EQ(after.count(std::string("Temas") + ext), 0U) << ext;
      }
    } else {
      EXPECT_EQ(after.at("Temas.DBK"), oldTable_.at("Temas.DAT"));
      EXPECT_EQ(after.at("Temas.IBK"), oldTable_.at("Temas.IDX"));
      EXPECT_EQ(after.at("Temas.BBK"), oldTable_.at("Temas.BLB"));
    }
    std::vector<std::string> tables;
    fx_.Directory().GetTableNames(tables);
    EXPECT_EQ(tables, (std::vector<std::string>{"Temas"}));
    EXPECT_EQ(CheckSwapTableOpens(fx_), "");
    RestoreFolderSnapshot(Folder(), before);
    RestoreFolderSnapshot(Work(), workBefore);
  }
}

// A failure at any file-changing call before the commit gives the folder
// back byte for byte, holding nothing; after the commit the new table
// stands. A run after the fault clears completes.
TEST_F(TableSwapTest, FaultAtEveryChangingCallLeavesTheOldTableOrTheNew) {
  for (const bool noBackup : {false, true}) {
    StageNew(true);
    const TFolderSnapshot before = TakeFolderSnapshot(Folder());
    const TFolderSnapshot workBefore = TakeFolderSnapshot(Work());
    int64_t calls = 0;
    {
      platform::test::TScopedChangeTrap counter;
      Swap(true, noBackup);
      calls = counter.Calls();
    }
    ASSERT_GT(calls, 10);
    for (const int error : {EIO, ENOSPC, EXDEV}) {
      for (int64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(testing::Message() << "no-backup " << noBackup << " errno " << error
                                        << " at call " << n << " of " << calls);
        RestoreFolderSnapshot(Folder(), before);
        RestoreFolderSnapshot(Work(), workBefore);
        bool raised = false;
        bool fired = false;
        {
          platform::test::TScopedChangeTrap trap(n, error);
          try {
            Swap(true, noBackup);
          } catch (const EOrdoEngineError& e) {
            raised = true;
            EXPECT_NE(e.ErrorCode, 0);
          }
          fired = trap.Fired();
        }
        // EXDEV acts on renames only, and a cross-device rename is a copy.
        if (error == EXDEV && !fired) continue;
        bool exists = false;
        EXPECT_NO_THROW(exists = fx_.Directory().TableExists("Temas", false));
        EXPECT_TRUE(exists);
        if (raised) {
          EXPECT_EQ(TakeFolderSnapshot(Folder()), before);
          // The staged files go with the note once it lists them.
          for (const auto& [name, bytes] : TakeFolderSnapshot(Work())) {
            EXPECT_TRUE(workBefore.count(name) == 1 && workBefore.at(name) == bytes) << name;
          }
        } else {
          EXPECT_EQ(TableFiles(), newTable_);
          EXPECT_EQ(TakeFolderSnapshot(Folder()).count("Temas.RCV"), 0U);
        }
        // Nothing is held: the table opens exclusively.
        EXPECT_NO_THROW(EXPECT_EQ(CheckSwapTableOpens(fx_), ""));
        if (raised) {
          RestoreFolderSnapshot(Work(), workBefore);
          EXPECT_NO_THROW(Swap(true, noBackup));
          EXPECT_EQ(TableFiles(), newTable_);
        }
      }
    }
    RestoreFolderSnapshot(Folder(), before);
    RestoreFolderSnapshot(Work(), workBefore);
    for (const char* ext : {".DAT", ".IDX"}) {
      ASSERT_TRUE(
          platform::MoveDiskFile(Work() + "NUEVA" + ext, fx_.Path(std::string("NUEVA") + ext)));
    }
  }
}

// The private directory the caller set is the work folder; the default one
// is used on the table's file system; the hidden per-user folder is made
// only its owner may enter, and a folder of that name others may enter is
// refused.
TEST(WorkFolderTest, SetDirectoryDefaultOrPrivateFolderBesideTheTable) {
  platform::test::TTempFolder folder;
  const std::string mine = folder.File("privado/");
  EXPECT_EQ(ChooseWorkFolder(mine, folder.Path(), folder.Path()), mine);
  EXPECT_EQ(ChooseWorkFolder(folder.File("otro"), folder.Path(), folder.Path()),
            folder.File("otro/"));
  EXPECT_EQ(ChooseWorkFolder(folder.Path(), folder.Path(), folder.Path()), folder.Path());

  const std::string hidden = folder.File(".trabajo/");
  ASSERT_TRUE(platform::EnsurePrivateDiskFolder(hidden));
  struct stat st {};
  ASSERT_EQ(::stat(hidden.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  EXPECT_TRUE(platform::EnsurePrivateDiskFolder(hidden));
  ASSERT_EQ(::chmod(hidden.c_str(), 0755), 0);
  EXPECT_FALSE(platform::EnsurePrivateDiskFolder(hidden));
  platform::test::WriteFileText(folder.File("fichero"), "x");
  EXPECT_FALSE(platform::EnsurePrivateDiskFolder(folder.File("fichero")));
}

}  // namespace
}  // namespace ordo::test
