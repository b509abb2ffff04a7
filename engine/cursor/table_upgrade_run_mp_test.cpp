// An upgrade killed at file-changing calls in another process: this process
// then finds the old-format table byte for byte, or the upgraded table with
// every record; an upgrade run afterwards completes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/change_points.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/old_format_table.h"
#include "platform/testing/change_trap.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using test::TFolderSnapshot;
using test::TRecordValues;

// "upgrade <table> <private dir> <call to die at>" in a child.
void UpgradeCommand(test::TChildEngine& engine) {
  engine.Add("upgrade", [](test::TChildEngine& e, const std::vector<std::string>& w) {
    e.Session().PrivateDir = w.at(2);
    TDataCursor cursor(e.Directory());
    cursor.SetTableName(w.at(1));
    cursor.SetExclusive(true);
    platform::test::TScopedChangeTrap trap(std::stoll(w.at(3)));
    cursor.UpgradeTable(false, false);
    return std::string("ok");
  });
}

std::vector<TRecordValues> Records(test::TEngineFixture& engine) {
  TDataCursor cursor(engine.Directory());
  cursor.SetTableName("Vieja");
  cursor.OpenCursor();
  std::vector<TRecordValues> records = test::ReadAll(cursor);
  cursor.CloseCursor();
  return records;
}

void Upgrade(test::TEngineFixture& engine) {
  TDataCursor cursor(engine.Directory());
  cursor.SetTableName("Vieja");
  cursor.SetExclusive(true);
  cursor.UpgradeTable(false, false);
}

TEST(UpgradeTableMpTest, AKilledUpgradeLeavesTheOldTableOrTheUpgradedOne) {
  test::TEngineFixture engine;
  platform::test::TTempFolder work;
  engine.Session().PrivateDir = work.Path();
  test::WriteOldFormatTable(engine.Path("Vieja"), test::OldTable200());
  const TFolderSnapshot before = test::TakeFolderSnapshot(engine.FolderPath());
  int64_t calls = 0;
  {
    platform::test::TScopedChangeTrap counter;
    Upgrade(engine);
    calls = counter.Calls();
  }
  const std::vector<TRecordValues> upgraded = Records(engine);
  ASSERT_EQ(upgraded.size(), 3u);
  for (const int64_t n : test::ChangePoints(calls, 12)) {
    SCOPED_TRACE(testing::Message() << "killed at call " << n << " of " << calls);
    test::RestoreFolderSnapshot(engine.FolderPath(), before);
    {
      platform::test::TChildProcess child(test::EngineCommands(UpgradeCommand));
      ASSERT_EQ(child.Call("dir " + engine.FolderPath()), "ok");
      EXPECT_EQ(child.Call("upgrade Vieja " + work.Path() + " " + std::to_string(n)), "dead");
    }
    // The directory carries the dead process's note out before it looks.
    ASSERT_TRUE(engine.Directory().TableExists("Vieja", false));
    const TFolderSnapshot after = test::TakeFolderSnapshot(engine.FolderPath());
    if (after != before) {
      EXPECT_EQ(after.at("Vieja.DUP"), before.at("Vieja.DAT"));
      EXPECT_EQ(Records(engine), upgraded);
    }
    EXPECT_NO_THROW(Upgrade(engine));
    EXPECT_EQ(Records(engine), upgraded);
  }
}

}  // namespace
}  // namespace ordo
