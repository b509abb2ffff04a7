#include "engine/cursor/recovery_note.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/swap_tables.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/files/engine_error.h"
#include "platform/file_io.h"

namespace ordo::test {
namespace {

// The table "Temas" (memo layout: ".DAT", ".IDX", ".BLB") with three
// records, beside the table "NUEVA".
class RecoveryNoteTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateSwapTables(fx_); }

  std::string Folder() const { return fx_.FolderPath(); }

  TEngineFixture fx_;
};

// A note this thread holds lets the thread through; another thread is
// refused with 11013 and the files stay as they are.
TEST_F(RecoveryNoteTest, ANoteHeldByAnotherThreadRefusesTheTable) {
  const TFolderSnapshot before = TakeFolderSnapshot(Folder());
  auto note = std::make_unique<TRecoveryNote>(Folder(), "Temas");
  EXPECT_TRUE(fx_.Directory().TableExists("temas", false));
  uint16_t code = 0;
  std::thread other([&] {
    try {
      fx_.Directory().TableExists("TEMAS.dat", false);
    } catch (const EOrdoEngineError& e) {
      code = e.ErrorCode;
    }
  });
  other.join();
  EXPECT_EQ(code, ORDO_OSEACCES);
  note->Rollback();
  EXPECT_EQ(TakeFolderSnapshot(Folder()), before);
  note.reset();
}

// Undo of each kind of step: an image written back with the file's length,
// a copy put back over its source, a created file deleted, a rename undone.
TEST_F(RecoveryNoteTest, RollbackUndoesEveryKindOfStepInReverse) {
  const TFolderSnapshot before = TakeFolderSnapshot(Folder());
  {
    TRecoveryNote note(Folder(), "Temas");
    note.Image(fx_.Path("Temas.DAT"), 0, 200);
    {
      std::fstream data(fx_.Path("Temas.DAT"), std::ios::in | std::ios::out | std::ios::binary);
      data.seekp(10);
      data << std::string(50, 'x');
      data.seekp(0, std::ios::end);
      data << std::string(100, 'y');
    }
    note.CopyFile(fx_.Path("Temas.IDX"), fx_.Path("Temas.IBK"));
    platform::test::WriteFileText(fx_.Path("Temas.IDX"), "changed index");
    note.Created(fx_.Path("Temas.DNW"));
    platform::test::WriteFileText(fx_.Path("Temas.DNW"), "new");
    note.Rename(fx_.Path("Temas.BLB"), fx_.Path("Temas.BBK"));
    EXPECT_NE(TakeFolderSnapshot(Folder()), before);
    note.Rollback();
    EXPECT_FALSE(note.Active());
  }
  EXPECT_EQ(TakeFolderSnapshot(Folder()), before);
  EXPECT_EQ(CheckSwapTableOpens(fx_), "");
}

}  // namespace
}  // namespace ordo::test
