// A repair killed before each of its file-changing calls: the next process
// to open the table finds it byte for byte as it was, or repaired, and a
// repair run again finishes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/corrupt_table.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/files/engine_error.h"
#include "platform/testing/change_trap.h"
#include "platform/testing/child_process.h"

namespace ordo::test {
namespace {

constexpr uint16_t kName = 2;
constexpr uint16_t kNotes = 3;

// NOMBRE carries a unique index; NOTAS a memo.
TTableLayout Layout() {
  TTableLayout layout;
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 20}, {"NOTAS", eftBlob, 0, efsMemo}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {kName}, true}};
  return layout;
}

// The child's command "repair <table> <kill at n, 0 none>" -> ok <calls> <answer>.
void AddRepairCommand(TChildEngine& engine) {
  engine.Add("repair", [](TChildEngine& e, const std::vector<std::string>& words) {
    platform::test::TScopedChangeTrap trap(std::stoll(words.at(2)));
    TDataCursor cursor(e.Directory());
    cursor.SetTableName(words.at(1));
    cursor.SetExclusive(true);
    const bool sound = cursor.RepairTable({});
    return "ok " + std::to_string(trap.Calls()) + (sound ? " 1" : " 0");
  });
}

// The records as the table gives them (id, name, notes).
std::vector<std::string> Contents(TEngineFixture& engine) {
  std::vector<std::string> rows;
  auto cursor = engine.OpenCursor("Fichas");
  std::vector<uint8_t> buffer(cursor->GetRecordSize());
  cursor->SetToBegin();
  while (cursor->GetNextRecord(buffer.data()) == 0) {
    const TRecordValues values = DecodeRecord(*cursor->GetTable(), buffer.data());
    rows.push_back(std::to_string(std::get<int64_t>(values[0])) + " " +
                   std::get<std::string>(values[1]) + " " +
                   ReadBlobText(*cursor, kNotes, buffer.data()));
  }
  cursor->CloseCursor();
  return rows;
}

bool Verifies(TEngineFixture& engine) {
  TDataCursor cursor(engine.Directory());
  cursor.SetTableName("Fichas");
  cursor.SetExclusive(true);
  return cursor.RepairTable({.VerifyOnly = true});
}

TEST(RepairProcessTest, KillAtEveryChangingCallLeavesTheTableAsItWasOrRepaired) {
  TEngineFixture engine;
  CreateMemoTable(engine.Directory(), "Fichas", Layout(), {kName, kNotes});
  {
    auto cursor = engine.OpenCursor("Fichas", true);
    for (const char* name : {"Ana", "Berta", "Carmen", "Dora"}) {
      std::vector<uint8_t> buffer =
          EncodeRecord(*cursor->GetTable(), {std::monostate{}, std::string(name)});
      WriteBlobText(*cursor, kNotes, buffer.data(), std::string(700, name[0]));
      cursor->AppendRecord(buffer.data());
    }
    cursor->CloseCursor();
  }
  // Record 3 repeats record 1's name (deleted by the repair, its blocks
  // freed) and record 2 has the id 0 (a new id).
  TTableFiles files(engine.Path("Fichas"));
  std::vector<uint8_t> name(1 + 21, 0);
  name[0] = 1;
  std::memcpy(name.data() + 1, "Ana", 3);
  files.SetFieldBytes(3, Layout().FieldDescriptors()[kName - 1].Offset, name);
  files.SetRecordId(2, 0);
  const TFolderSnapshot before = TakeFolderSnapshot(engine.FolderPath());

  const auto commands = EngineCommands(AddRepairCommand);
  int64_t calls = 0;
  {
    platform::test::TChildProcess counter(commands);
    ASSERT_EQ(counter.Call("dir " + engine.FolderPath()), "ok");
    const std::string reply = counter.Call("repair Fichas 0");
    ASSERT_EQ(reply.rfind("ok ", 0), 0U) << reply;
    calls = std::stoll(reply.substr(3));
  }
  ASSERT_GT(calls, 10);
  const std::vector<std::string> repaired = Contents(engine);
  ASSERT_EQ(repaired.size(), 3u);
  for (int64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE(testing::Message() << "killed at " << n << " of " << calls);
    RestoreFolderSnapshot(engine.FolderPath(), before);
    {
      platform::test::TChildProcess child(commands);
      ASSERT_EQ(child.Call("dir " + engine.FolderPath()), "ok");
      EXPECT_EQ(child.Call("repair Fichas " + std::to_string(n)), "dead");
    }
    // This process opens the table next and carries out the dead one's note.
    ASSERT_TRUE(engine.Directory().TableExists("Fichas", false));
    const TFolderSnapshot after = TakeFolderSnapshot(engine.FolderPath());
    if (after != before) {
      EXPECT_EQ(Contents(engine), repaired) << SnapshotNames(after);
      EXPECT_TRUE(Verifies(engine));
      EXPECT_EQ(after.at("Fichas.DBK"), before.at("Fichas.DAT"));
      EXPECT_EQ(after.at("Fichas.IBK"), before.at("Fichas.IDX"));
      EXPECT_EQ(after.at("Fichas.BBK"), before.at("Fichas.BLB"));
      EXPECT_EQ(after.count("Fichas.RCV"), 0u);
    }
    // A repair run again finishes.
    TDataCursor again(engine.Directory());
    again.SetTableName("Fichas");
    again.SetExclusive(true);
    EXPECT_NO_THROW(again.RepairTable({}));
    EXPECT_EQ(Contents(engine), repaired);
  }
}

}  // namespace
}  // namespace ordo::test
