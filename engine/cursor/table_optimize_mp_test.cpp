// An optimise killed at file-changing calls in another process: this
// process then finds the table byte for byte as it was, or the finished
// table, and an optimise run afterwards completes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/change_points.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/cursor_tables.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "platform/testing/change_trap.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using test::TFolderSnapshot;
using test::TRecordValues;

// "optimize <table> <index> <private dir> <call to die at>" in a child.
void OptimizeCommand(test::TChildEngine& engine) {
  // w[0] is the command word, so the arguments start at w[1].
  engine.Add("optimize", [](test::TChildEngine& e, const std::vector<std::string>& w) {
    e.Session().PrivateDir = w.at(3);
    TDataCursor cursor(e.Directory());
    cursor.SetTableName(w.at(1));
    cursor.SetExclusive(true);
    // Armed after the cursor is set up, so the count covers the optimise. The "ok" below is sent
    // back when the call to die at is not reached.
    platform::test::TScopedChangeTrap trap(std::stoll(w.at(4)));
    cursor.OptimizeTable(w.at(2), true, false);
    return std::string("ok");
  });
}

// Reads the table in physical or in name order. The two lists are equal once an optimise by
// "PorNombre" has gone through.
std::vector<TRecordValues> Records(test::TEngineFixture& engine, bool physical) {
  TDataCursor cursor(engine.Directory());
  cursor.SetTableName("Temas");
  cursor.OpenCursor();
  if (physical) {
    cursor.SetCurrentIndexNumber(kPhysicalOrderIndex);
  } else {
    cursor.SetIndexName("PorNombre");
  }
  std::vector<TRecordValues> records = test::ReadAll(cursor);
  cursor.CloseCursor();
  return records;
}

TEST(OptimizeTableMpTest, AKilledOptimiseLeavesTheOldTableOrTheFinishedOne) {
  test::TEngineFixture engine;
  platform::test::TTempFolder work;
  engine.Session().PrivateDir = work.Path();
  test::TTableLayout layout;
  layout.Fields = {{"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 20}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  test::CreateTableWithCursor(engine.Directory(), "Temas", layout);
  {
    auto writer = engine.OpenCursor("Temas", true);
    std::vector<uint32_t> numbers;
    for (const char* name : {"Delta", "Alfa", "Charlie", "Bravo", "Eco"}) {
      numbers.push_back(test::AppendRow(*writer, {{}, std::string(name)}));
    }
    // Leaves a deleted slot at the front. The rest lie as Alfa, Charlie, Bravo, Eco, while the
    // index gives Alfa, Bravo, Charlie, Eco, so an optimised table can be told from the old one.
    test::DeleteRow(*writer, numbers[0]);
  }
  const std::vector<TRecordValues> inOrder = Records(engine, false);
  const TFolderSnapshot before = test::TakeFolderSnapshot(engine.FolderPath());
  int64_t calls = 0;
  {
    // A full run without a kill, to learn how many file-changing calls there are. It rewrites the
    // table, which is why each round below begins by restoring the snapshot.
    platform::test::TScopedChangeTrap counter;
    TDataCursor cursor(engine.Directory());
    cursor.SetTableName("Temas");
    cursor.SetExclusive(true);
    cursor.OptimizeTable("PorNombre", true, false);
    calls = counter.Calls();
  }
  for (const int64_t n : test::ChangePoints(calls, 12)) {
    SCOPED_TRACE(testing::Message() << "killed at call " << n << " of " << calls);
    test::RestoreFolderSnapshot(engine.FolderPath(), before);
    {
      platform::test::TChildProcess child(test::EngineCommands(OptimizeCommand));
      ASSERT_EQ(child.Call("dir " + engine.FolderPath()), "ok");
      EXPECT_EQ(child.Call("optimize Temas PorNombre " + work.Path() + " " + std::to_string(n)),
                "dead");
    }
    // The directory carries the dead process's note out before it looks.
    ASSERT_TRUE(engine.Directory().TableExists("Temas", false));
    // Taken after TableExists, since a snapshot before it could catch the files halfway through
    // the swap.
    const TFolderSnapshot after = test::TakeFolderSnapshot(engine.FolderPath());
    // Different files mean the new table took over, so its physical order must be the index order.
    // Unchanged files still have the append order, where this check would fail.
    if (after != before) {
      EXPECT_EQ(Records(engine, true), inOrder);
    }
    // Holds for the old table and the new one alike: no record may be lost in either case.
    EXPECT_EQ(Records(engine, false), inOrder);
    TDataCursor cursor(engine.Directory());
    cursor.SetTableName("Temas");
    cursor.SetExclusive(true);
    // Also shows that the dead process left nothing behind that would keep the table from being
    // opened exclusively.
    EXPECT_NO_THROW(cursor.OptimizeTable("PorNombre", true, false));
    EXPECT_EQ(Records(engine, true), inOrder);
  }
}

}  // namespace
}  // namespace ordo
