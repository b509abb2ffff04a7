/*
 * Kills a child process partway through a restructure and checks what the next opener finds.
 * Changed yields a definition for each path, and the child runs RunRestructure with it under a
 * change trap, first with 0 to count the file-changing calls and then with n to die before call n.
 * The parent restores the original snapshot before each kill, lets a look at the table carry out
 * recovery, and compares the folder with the old bytes or the records with those of an undisturbed
 * run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/restructure_table.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/files/engine_error.h"
#include "platform/file_io.h"
#include "platform/testing/change_trap.h"
#include "platform/testing/child_process.h"

namespace ordo::test {
namespace {

// The three ways, each as the change of the definitions that takes it.
TCursorDefinition Changed(const std::string& path) {
  TCursorDefinition definition = BaseDefinition();
  // The second secondary index matches the one SetUp creates, so it is no difference in itself;
  // the branch below decides the path.
  definition.SecondaryIndexCount = 2;
  definition.Indexes[2] = BaseLayout().IndexDescriptor({"PorCodigo", {kCode}}, false);
  if (path == "inplace") {
    definition.Description = "Temas del banco";
  } else if (path == "index") {
    definition.SecondaryIndexCount = 3;
    // Unique, so the recovery note covers the data and BLOB files too; the numbers are i * 7 and
    // all differ, so no record goes as a duplicate.
    definition.Indexes[3] = BaseLayout().IndexDescriptor({"PorNumero", {kNumber}, true}, false);
  } else {
    // 12 rows reach 84 and 200 rows 1400, both below this maximum, so the copy refuses no record.
    definition.Fields[2].MaxValue.Assign("100000");
  }
  return definition;
}

void RunRestructure(TDataDirectory& directory, TCursorDefinition definition) {
  TDataCursor cursor(directory);
  cursor.SetTableName("Temas");
  cursor.SetExclusive(true);
  // NoBackup keeps .DBK, .IBK and .BBK out of the folder, which the test's check of file names
  // relies on.
  cursor.RestructureTable(definition, {.AllowNoPrimaryKey = true, .NoBackup = true});
}

// The child's command: restructure <work folder> <path> <kill at n, 0 none>
// -> ok <file-changing calls>.
void AddRestructureCommand(TChildEngine& engine) {
  engine.Add("restructure", [](TChildEngine& e, const std::vector<std::string>& w) {
    e.Session().SetPrivateDir(w.at(1));
    // Armed after the private folder is set, so call n is the same call in the counting run and in
    // the killed one.
    platform::test::TScopedChangeTrap trap(std::stoll(w.at(3)));
    RunRestructure(e.Directory(), Changed(w.at(2)));
    return "ok " + std::to_string(trap.Calls());
  });
}

int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  // Text that is set but is no number gives 0, not the fallback.
  return text != nullptr ? std::atoll(text) : fallback;
}

class RestructureKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::CreateDiskFolder(Work()));
    fx_.Session().SetPrivateDir(Work());
    TCursorDefinition definition = BaseDefinition();
    definition.SecondaryIndexCount = 2;
    definition.Indexes[2] = BaseLayout().IndexDescriptor({"PorCodigo", {kCode}}, false);
    CreateBaseTable(fx_.Directory(), "Temas", definition);
    // Bounded here; ORDO_RESTRUCTURE_KILL_RECORDS=200 for the full size.
    const int64_t count = EnvNumber("ORDO_RESTRUCTURE_KILL_RECORDS", 12);
    std::vector<TRow> rows;
    for (int64_t i = 1; i <= count; ++i) {
      // Every fourth note has 700 bytes, more than the 494 a 512-byte block carries, so values of
      // several blocks are covered too.
      const std::string notes = i % 4 == 0 ? std::string(700, static_cast<char>('a' + i % 26))
                                           : "nota del tema " + std::to_string(i);
      rows.push_back({"tema " + std::to_string(i), i * 7, "c" + std::to_string(i % 5), notes});
    }
    AppendRows(fx_.Directory(), "Temas", rows);
    original_ = TakeFolderSnapshot(Folder());
    oldRecords_ = ReadRecordTexts(fx_.Directory(), "Temas");
  }

  std::string Folder() const { return fx_.FolderPath(); }
  std::string Work() const { return fx_.FolderPath() + "trabajo/"; }

  std::string Check() {
    TDataTable& table = fx_.OpenTable("Temas", true);
    std::string result = CheckTableContents(table);
    fx_.CloseTable(table);
    return result;
  }

  TEngineFixture fx_;
  TFolderSnapshot original_;
  TRecordTexts oldRecords_;
};

// A child restructuring the table is killed before its n-th file-changing
// call; the next opener finds the old files byte for byte, or the new
// version with every record exact, verified, with nothing left over.
TEST_F(RestructureKillTest, KillAtAnyChangingCallOfEachPathLeavesOldOrNew) {
  for (const std::string path : {"inplace", "index", "full"}) {
    SCOPED_TRACE(path);
    RestoreFolderSnapshot(Folder(), original_);
    RunRestructure(fx_.Directory(), Changed(path));
    const TRecordTexts newRecords = ReadRecordTexts(fx_.Directory(), "Temas");
    // The run above only supplied the expected records; the child must start from the old table
    // again.
    RestoreFolderSnapshot(Folder(), original_);
    int64_t calls = 0;
    {
      platform::test::TChildProcess counter(EngineCommands(AddRestructureCommand));
      ASSERT_EQ(counter.Call("dir " + Folder()), "ok");
      const std::string reply = counter.Call("restructure " + Work() + " " + path + " 0", 60000);
      ASSERT_EQ(reply.rfind("ok ", 0), 0U) << reply;
      calls = std::stoll(reply.substr(3));
    }
    // Every call with ORDO_RESTRUCTURE_KILL_EVERY=1, else about 40 of them.
    const int64_t stride =
        std::max<int64_t>(1, EnvNumber("ORDO_RESTRUCTURE_KILL_EVERY", 0) > 0 ? 1 : calls / 40);
    int olds = 0;
    int news = 0;
    std::vector<int64_t> points;
    // With 100 calls the stride is 2, giving 1, 3 .. 99; stopping short of calls keeps the last
    // one, added below, from appearing twice.
    for (int64_t n = 1; n < calls; n += stride) points.push_back(n);
    points.push_back(calls);
    for (const int64_t n : points) {
      SCOPED_TRACE(testing::Message() << "killed before call " << n << " of " << calls);
      RestoreFolderSnapshot(Folder(), original_);
      {
        platform::test::TChildProcess child(EngineCommands(AddRestructureCommand));
        ASSERT_EQ(child.Call("dir " + Folder()), "ok");
        EXPECT_EQ(child.Call("restructure " + Work() + " " + path + " " + std::to_string(n), 60000),
                  "dead");
      }
      // This look at the table settles the note the dead child left, so it must come before the
      // snapshots; its answer does not matter.
      ASSERT_NO_THROW(fx_.Directory().TableExists("Temas", false));
      const TFolderSnapshot after = TakeFolderSnapshot(Folder());
      EXPECT_TRUE(TakeFolderSnapshot(Work()).empty()) << SnapshotNames(TakeFolderSnapshot(Work()));
      if (after == original_) {
        ++olds;
        continue;
      }
      ++news;
      for (const auto& [name, bytes] : after) {
        EXPECT_TRUE(name == "Temas.DAT" || name == "Temas.IDX" || name == "Temas.BLB") << name;
      }
      EXPECT_EQ(ReadRecordTexts(fx_.Directory(), "Temas"), newRecords);
      EXPECT_EQ(Check(), "");
    }
    // Both outcomes must occur, or the chosen points all fell on one side of the commit.
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
    // A run after the last kill completes.
    ASSERT_NO_THROW(RunRestructure(fx_.Directory(), Changed(path)));
    // Nothing was restored after the last kill, so that run may have started from the new version;
    // the records must come out the same.
    EXPECT_EQ(ReadRecordTexts(fx_.Directory(), "Temas"), newRecords);
    EXPECT_EQ(Check(), "");
  }
  EXPECT_FALSE(oldRecords_.empty());
}

}  // namespace
}  // namespace ordo::test
