#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/recovery_note.h"
#include "engine/cursor/table_swap.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/swap_tables.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/files/engine_error.h"
#include "platform/file_io.h"
#include "platform/testing/change_trap.h"
#include "platform/testing/child_process.h"

namespace ordo::test {
namespace {

// The commands of a child that swaps "NUEVA" (built in the work folder) in
// for "Temas", or holds the note of "Temas":
//   swap <folder> <work> <no-backup 0|1> <kill at n, 0 none> -> ok <calls>
//   holdnote <folder> -> ok      (the note stays held until the child dies)
std::string SwapCommands(const std::vector<std::string>& words) {
  static std::unique_ptr<TRecoveryNote> held;
  try {
    if (words.size() == 5 && words[0] == "swap") {
      platform::test::TScopedChangeTrap trap(std::stoll(words[4]));
      TRecoveryNote note(words[1], "Temas");
      note.Created(words[2] + "NUEVA.DAT");
      note.Created(words[2] + "NUEVA.IDX");
      SwapInTable(note, words[2], "NUEVA", words[3] == "1");
      return "ok " + std::to_string(trap.Calls());
    }
    if (words.size() == 2 && words[0] == "holdnote") {
      held = std::make_unique<TRecoveryNote>(words[1], "Temas");
      return "ok";
    }
  } catch (const EOrdoEngineError& e) {
    return "err " + std::to_string(e.ErrorCode);
  }
  return "err unknown";
}

class RecoveryNoteProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateSwapTables(fx_);
    ASSERT_TRUE(platform::CreateDiskFolder(Work()));
    for (const char* ext : {".DAT", ".IDX"}) {
      newTable_[std::string("Temas") + ext] = FileBytes(fx_.Path(std::string("NUEVA") + ext));
      ASSERT_TRUE(
          platform::MoveDiskFile(fx_.Path(std::string("NUEVA") + ext), Work() + "NUEVA" + ext));
    }
    before_ = TakeFolderSnapshot(Folder());
    workBefore_ = TakeFolderSnapshot(Work());
  }

  std::string Folder() const { return fx_.FolderPath(); }
  std::string Work() const { return fx_.FolderPath() + "trabajo/"; }
  void Reset() {
    RestoreFolderSnapshot(Folder(), before_);
    RestoreFolderSnapshot(Work(), workBefore_);
  }

  // After a kill and the check of the next opener: the folder as before,
  // or the new table (the old one as backups unless noBackup), never a mix;
  // no note, no staged file; the table verifies.
  void ExpectOldOrNew(bool noBackup) {
    const TFolderSnapshot after = TakeFolderSnapshot(Folder());
    if (after == before_) {
      for (const auto& [name, bytes] : TakeFolderSnapshot(Work())) {
        EXPECT_TRUE(workBefore_.count(name) == 1 && workBefore_.at(name) == bytes) << name;
      }
    } else {
      TFolderSnapshot expected = newTable_;
      if (!noBackup) {
        expected["Temas.DBK"] = before_.at("Temas.DAT");
        expected["Temas.IBK"] = before_.at("Temas.IDX");
        expected["Temas.BBK"] = before_.at("Temas.BLB");
      }
      EXPECT_EQ(after, expected) << SnapshotNames(after);
      EXPECT_TRUE(TakeFolderSnapshot(Work()).empty());
    }
    TDataTable& table = fx_.OpenTable("Temas", true);
    EXPECT_EQ(CheckTableContents(table), "");
    fx_.CloseTable(table);
  }

  TEngineFixture fx_;
  TFolderSnapshot before_;
  TFolderSnapshot workBefore_;
  TFolderSnapshot newTable_;
};

// A child swapping is killed before its n-th file-changing call, for every
// n; the next opener carries its note out.
TEST_F(RecoveryNoteProcessTest, KillAtEveryChangingCallLeavesTheOldTableOrTheNew) {
  for (const bool noBackup : {false, true}) {
    const std::string backup = noBackup ? "1" : "0";
    int64_t calls = 0;
    {
      platform::test::TChildProcess counter(SwapCommands);
      const std::string reply =
          counter.Call("swap " + Folder() + " " + Work() + " " + backup + " 0");
      ASSERT_EQ(reply.rfind("ok ", 0), 0U) << reply;
      calls = std::stoll(reply.substr(3));
    }
    ASSERT_GT(calls, 10);
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(testing::Message()
                   << "no-backup " << noBackup << " killed at " << n << " of " << calls);
      Reset();
      {
        platform::test::TChildProcess child(SwapCommands);
        EXPECT_EQ(
            child.Call("swap " + Folder() + " " + Work() + " " + backup + " " + std::to_string(n)),
            "dead");
      }
      if (n == calls / 2) {
        // Two processes open at once: one carries the note out, the other
        // waits for it (refused while the note is held) or finds it done.
        platform::test::TChildProcess first(EngineCommands());
        platform::test::TChildProcess second(EngineCommands());
        ASSERT_EQ(first.Call("dir " + Folder()), "ok");
        ASSERT_EQ(second.Call("dir " + Folder()), "ok");
        first.Send("topen Temas exclusive");
        second.Send("topen Temas");
        const std::string a = first.Receive();
        const std::string b = second.Receive();
        EXPECT_TRUE(a == "ok" || b == "ok") << a << " / " << b;
        for (const std::string& reply : {a, b}) {
          EXPECT_TRUE(reply == "ok" || reply == "err 11013") << reply;
        }
        if (a == "ok") {
          EXPECT_EQ(first.Call("tclose Temas"), "ok");
        }
        if (b == "ok") {
          EXPECT_EQ(second.Call("tclose Temas"), "ok");
        }
      }
      EXPECT_TRUE(fx_.Directory().TableExists("Temas", false));
      ExpectOldOrNew(noBackup);
    }
    // A run to the end after the last kill.
    Reset();
    {
      platform::test::TChildProcess child(SwapCommands);
      EXPECT_EQ(child.Call("swap " + Folder() + " " + Work() + " " + backup + " 0").rfind("ok", 0),
                0U);
    }
    EXPECT_NE(TakeFolderSnapshot(Folder()), before_);
    ExpectOldOrNew(noBackup);
    Reset();
  }
}

// A note left by a killed swap, changed byte by byte and cut at every
// length: the next opener refuses the table with 8961 (the note stays, so
// it stays refused) or carries the note out to the old table or the new one.
TEST_F(RecoveryNoteProcessTest, DamagedNotesAreRefusedOrCarriedOut) {
  int64_t calls = 0;
  {
    platform::test::TChildProcess counter(SwapCommands);
    const std::string reply = counter.Call("swap " + Folder() + " " + Work() + " 0 0");
    ASSERT_EQ(reply.rfind("ok ", 0), 0U) << reply;
    calls = std::stoll(reply.substr(3));
  }
  // The latest kill that leaves an uncommitted note: the longest one.
  TFolderSnapshot killed;
  for (int64_t n = calls; n >= 1 && killed.empty(); --n) {
    Reset();
    platform::test::TChildProcess child(SwapCommands);
    child.Call("swap " + Folder() + " " + Work() + " 0 " + std::to_string(n));
    const TFolderSnapshot state = TakeFolderSnapshot(Folder());
    if (state.count("Temas.RCV") == 1 && state.count("Temas.DNW") == 0 &&
        state.count("Temas.DAT") == 1 && state.at("Temas.DAT") == newTable_.at("Temas.DAT")) {
      killed = state;
    }
  }
  ASSERT_FALSE(killed.empty());
  const std::vector<uint8_t> note = killed.at("Temas.RCV");
  const auto tryNote = [&](const std::vector<uint8_t>& damaged) {
    TFolderSnapshot state = killed;
    state["Temas.RCV"] = damaged;
    RestoreFolderSnapshot(Folder(), state);
    try {
      fx_.Directory().TableExists("Temas", false);
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_HEADERCORRUPT);
      EXPECT_EQ(TakeFolderSnapshot(Folder()).count("Temas.RCV"), 1U);
      return;
    }
    ExpectOldOrNew(false);
  };
  for (size_t p = 0; p < note.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "byte " << p << " of " << note.size() << " changed");
    std::vector<uint8_t> damaged = note;
    damaged[p] ^= 0x5A;
    tryNote(damaged);
  }
  for (size_t length = 0; length < note.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "cut at " << length << " of " << note.size());
    tryNote(std::vector<uint8_t>(note.begin(), note.begin() + static_cast<std::ptrdiff_t>(length)));
  }
}

// While a live process holds the note every way to the table is refused
// with 11013 and nothing changes; once it dies the note is carried out.
TEST_F(RecoveryNoteProcessTest, ANoteHeldByALiveProcessRefusesTheTableUntilItDies) {
  platform::test::TChildProcess holder(SwapCommands);
  ASSERT_EQ(holder.Call("holdnote " + Folder()), "ok");
  const auto expectRefused = [](const char* what, auto&& call) {
    try {
      call();
      ADD_FAILURE() << what << " was let through";
    } catch (const EOrdoEngineError& e) {
      EXPECT_EQ(e.ErrorCode, ORDO_OSEACCES) << what;
    }
  };
  TDataDirectory& directory = fx_.Directory();
  TDataTable* table = nullptr;
  expectRefused("exists", [&] { directory.TableExists("Temas", false); });
  expectRefused("open", [&] { directory.OpenTable("Temas", {}, table); });
  expectRefused("create", [&] {
    directory.CreateTable("Temas", MemoTableLayout().Definition(), false, false, table);
  });
  expectRefused("delete", [&] { directory.DeleteTable("temas", false); });
  expectRefused("rename", [&] { directory.RenameTable("Temas", "Otra", false, false); });
  expectRefused("rename onto", [&] { directory.RenameTable("Otra", "TEMAS", false, false); });
  expectRefused("header", [&] {
    TDataCursor cursor(directory);
    cursor.SetTableName("Temas");
    cursor.GetDescription();
  });
  EXPECT_EQ(TakeFolderSnapshot(Folder()).count("Temas.RCV"), 1U);
  holder.Kill();
  EXPECT_TRUE(directory.TableExists("Temas", false));
  EXPECT_EQ(TakeFolderSnapshot(Folder()), before_);
}

}  // namespace
}  // namespace ordo::test
