#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/blob_word_check.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/cursor/testing/folder_snapshot.h"
#include "engine/cursor/testing/restructure_table.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/files/engine_error.h"
#include "platform/testing/change_trap.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace ordo::test {
namespace {

using platform::test::TChildProcess;
using platform::test::TScopedChangeTrap;

int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atoll(text) : fallback;
}

// The components over one folder for the time of a call: the unit started,
// the database "Vudidor" on the folder, a table component "Preguntas"; the
// unit stops at the end, so no engine runs when a child is forked.
template <class Work>
auto WithTable(const std::string& folder, Work&& work) {
  TDatasetComponentsScope scope;
  tk::TComponent owner(nullptr);
  auto* database = new TOrdoDatabase(&owner);
  database->SetDatabaseName("Vudidor");
  database->SetDirectory(folder);
  database->SetKeepConnection(false);
  auto* table = new TOrdoTable(&owner);
  table->SetDatabaseName("Vudidor");
  table->SetTableName("Preguntas");
  return work(*database, *table);
}

// The structure upgrade of the program: ORDEN and CODTEMA appended, user
// version 3, no backups, no data-lost handler.
void Migrate(TOrdoTable& table) {
  const uint16_t language = table.GetLanguageID();
  const uint16_t sort = table.GetSortID();
  const uint16_t blockSize = table.GetBlobBlockSize();
  const int32_t lastAutoInc = table.GetLastAutoIncValue();
  const std::string description = table.GetDescription();
  table.RestructureFieldDefs().Update();
  table.RestructureIndexDefs().Update();
  TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  const int32_t last = fields.Items(fields.GetCount() - 1)->FieldNo;
  fields.Add("ORDEN", tk::ftInteger, 0, false, "", "", "", "", 0, last + 1);
  fields.Add("CODTEMA", tk::ftInteger, 0, false, "", "", "", "", 0, last + 2);
  table.AlterTable(language, sort, 3, 0, false, "", description, blockSize, lastAutoInc, true);
}

// The child's command: migrate <folder> <kill before call n, 0 none>
// -> ok <file-changing calls>.
std::string MigrateCommand(const std::vector<std::string>& words) {
  if (words.at(0) != "migrate") return "err unknown";
  return WithTable(words.at(1), [&](TOrdoDatabase&, TOrdoTable& table) {
    TScopedChangeTrap trap(std::stoll(words.at(2)));
    Migrate(table);
    return "ok " + std::to_string(trap.Calls());
  });
}

class TableMaintProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WithTable(Folder(), [&](TOrdoDatabase& database, TOrdoTable&) {
      database.Open();
      TDataDirectory& directory = *database.Directory();
      {
        TCursorDefinition d = BaseDefinition();
        TDataCursor cursor(directory);
        cursor.SetTableName("Preguntas");
        cursor.SetExclusive(true);
        d.UserMajorVersion = 1;
        cursor.CreateTable(d, d.NoPrimaryIndex, false);
      }
      // Bounded here; MARVOLEN_MAINT_KILL_RECORDS for a larger table.
      const int64_t count = EnvNumber("MARVOLEN_MAINT_KILL_RECORDS", 12);
      std::vector<TRow> rows;
      for (int64_t i = 1; i <= count; ++i) {
        const std::string notes = i % 4 == 0 ? std::string(700, static_cast<char>('a' + i % 26))
                                             : "nota de la pregunta " + std::to_string(i);
        rows.push_back(
            {"pregunta " + std::to_string(i), i * 7, "c" + std::to_string(i % 5), notes});
      }
      AppendRows(directory, "Preguntas", rows);
      oldRecords_ = ReadRecordTexts(directory, "Preguntas", &lastAutoInc_);
      database.Close();
      return 0;
    });
    original_ = TakeFolderSnapshot(Folder());
  }

  std::string Folder() const { return folder_.Path(); }

  // The table's records, and "" when it verifies with sound BLOB values and
  // words; its user major version.
  struct TState {
    TRecordTexts Records;
    uint32_t LastAutoInc = 0;
    std::string Check;
    uint16_t Major = 0;
  };
  TState State() {
    return WithTable(Folder(), [&](TOrdoDatabase& database, TOrdoTable& table) {
      TState state;
      state.Major = table.GetUserMajorVersion();
      database.Open();
      TDataDirectory& directory = *database.Directory();
      {
        TDataCursor verify(directory);
        verify.SetTableName("Preguntas");
        verify.SetExclusive(true);
        if (!verify.RepairTable({.VerifyOnly = true})) state.Check = "verify";
      }
      if (state.Check.empty()) {
        auto cursor = OpenExclusive(directory, "Preguntas");
        state.Check = CheckBlobsAndWords(*cursor);
        cursor->CloseCursor();
      }
      state.Records = ReadRecordTexts(directory, "Preguntas", &state.LastAutoInc);
      database.Close();
      return state;
    });
  }
  TRecordTexts NewRecords() const {
    TRecordTexts records = oldRecords_;
    for (auto& record : records) {
      record["ORDEN"] = "<blank>";
      record["CODTEMA"] = "<blank>";
    }
    return records;
  }
  // The points to stop at: every call with MARVOLEN_MAINT_KILL_EVERY=1,
  // else about 15 spread over the run, the last one included.
  static std::vector<int64_t> Points(int64_t calls) {
    const int64_t stride =
        EnvNumber("MARVOLEN_MAINT_KILL_EVERY", 0) > 0 ? 1 : std::max<int64_t>(1, calls / 15);
    std::vector<int64_t> points;
    for (int64_t n = 1; n < calls; n += stride) points.push_back(n);
    points.push_back(calls);
    return points;
  }
  int64_t CountCalls() {
    int64_t calls = 0;
    WithTable(Folder(), [&](TOrdoDatabase&, TOrdoTable& table) {
      TScopedChangeTrap counter;
      Migrate(table);
      calls = counter.Calls();
      return 0;
    });
    RestoreFolderSnapshot(Folder(), original_);
    return calls;
  }

  platform::test::TTempFolder folder_;
  TFolderSnapshot original_;
  TRecordTexts oldRecords_;
  uint32_t lastAutoInc_ = 0;
};

// Every operation on a table another process holds open is the engine's
// error, with nothing changed and nothing kept.
TEST_F(TableMaintProcessTest, EveryOperationOnATableHeldElsewhereFailsChangingNothing) {
  TChildProcess child(EngineCommands(AddCursorCommands));
  ASSERT_EQ(child.Call("dir " + Folder()), "ok");
  ASSERT_EQ(child.Call("copen c Preguntas"), "ok");
  const struct {
    const char* name;
    std::function<void(TOrdoTable&)> run;
  } cases[] = {
      {"create",
       [](TOrdoTable& t) {
         t.FieldDefs().Add("ID", tk::ftInteger);
         t.CreateTable();
       }},
      {"delete", [](TOrdoTable& t) { t.DeleteTable(); }},
      {"empty", [](TOrdoTable& t) { t.EmptyTable(); }},
      {"optimise", [](TOrdoTable& t) { t.OptimizeTable("", true); }},
      {"repair", [](TOrdoTable& t) { t.RepairTable(false); }},
      {"upgrade", [](TOrdoTable& t) { t.UpgradeTable(); }},
      {"alter", [](TOrdoTable& t) { Migrate(t); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithTable(Folder(), [&](TOrdoDatabase& database, TOrdoTable& table) {
      EXPECT_EQ(ErrorText([&] { c.run(table); }).substr(0, 7), "engine ");
      EXPECT_EQ(table.DBFlags(), 0);
      EXPECT_EQ(table.Handle(), nullptr);
      EXPECT_EQ(database.GetReferenceCount(), 0);
      EXPECT_EQ(database.DataSetCount(), 0);
      return 0;
    });
    EXPECT_EQ(TakeFolderSnapshot(Folder()), original_);
  }
  // The child still reads its table.
  EXPECT_EQ(child.Call("cfirst c").rfind("ok", 0), 0u);
}

// A child migrating the table through the component is killed before its
// n-th file-changing call: the next opener finds the old table byte for
// byte or the new one whole, and either verifies.
TEST_F(TableMaintProcessTest, AKilledMigrationLeavesTheOldTableOrTheNewOne) {
  const int64_t calls = CountCalls();
  ASSERT_GT(calls, 0);
  int olds = 0;
  for (const int64_t n : Points(calls)) {
    SCOPED_TRACE(testing::Message() << "killed before call " << n << " of " << calls);
    RestoreFolderSnapshot(Folder(), original_);
    {
      TChildProcess child(MigrateCommand);
      EXPECT_EQ(child.Call("migrate " + Folder() + " " + std::to_string(n), 60000), "dead");
    }
    const TState state = State();
    EXPECT_EQ(state.Check, "");
    if (state.Major == 1) {
      ++olds;
      EXPECT_EQ(state.Records, oldRecords_);
    } else {
      EXPECT_EQ(state.Major, 3);
      EXPECT_EQ(state.Records, NewRecords());
    }
    EXPECT_EQ(state.LastAutoInc, lastAutoInc_);
    const TFolderSnapshot after = TakeFolderSnapshot(Folder());
    EXPECT_EQ(after.count("Preguntas.RCV"), 0u) << SnapshotNames(after);
  }
  EXPECT_GT(olds, 0);
  // The run finishes unkilled: the new table, no backup left.
  RestoreFolderSnapshot(Folder(), original_);
  {
    TChildProcess child(MigrateCommand);
    EXPECT_EQ(child.Call("migrate " + Folder() + " 0", 60000), "ok " + std::to_string(calls));
  }
  const TState done = State();
  EXPECT_EQ(done.Major, 3);
  EXPECT_EQ(done.Records, NewRecords());
  const TFolderSnapshot after = TakeFolderSnapshot(Folder());
  for (const char* name : {"Preguntas.DBK", "Preguntas.IBK", "Preguntas.BBK"})
    EXPECT_EQ(after.count(name), 0u) << name;
}

// EIO and ENOSPC at the migration's file-changing calls, and an event
// handler that raises: the operation fails with the old table intact (or,
// at a call after the commit, the new table stands without an error).
TEST_F(TableMaintProcessTest, FailingWritesAndARaisingHandlerLeaveTheOldTable) {
  const int64_t calls = CountCalls();
  for (const int error : {EIO, ENOSPC}) {
    for (const int64_t n : Points(calls)) {
      SCOPED_TRACE(testing::Message() << "errno " << error << " at call " << n << " of " << calls);
      RestoreFolderSnapshot(Folder(), original_);
      const std::string raised = WithTable(Folder(), [&](TOrdoDatabase& database, TOrdoTable& t) {
        std::string text;
        {
          TScopedChangeTrap trap(n, error);
          text = ErrorText([&] { Migrate(t); });
        }
        EXPECT_EQ(t.DBFlags(), 0);
        EXPECT_EQ(database.GetReferenceCount(), 0);
        return text;
      });
      const TState state = State();
      EXPECT_EQ(state.Check, "");
      if (!raised.empty()) {
        EXPECT_EQ(raised.substr(0, 7), "engine ");
        EXPECT_EQ(state.Major, 1);
        EXPECT_EQ(state.Records, oldRecords_);
      } else {
        EXPECT_EQ(state.Major, 3);
        EXPECT_EQ(state.Records, NewRecords());
      }
    }
  }
  RestoreFolderSnapshot(Folder(), original_);
  WithTable(Folder(), [&](TOrdoDatabase&, TOrdoTable& table) {
    table.OnRestructureProgress = [](tk::TDataSet*, uint16_t) { tk::DatabaseError("cancelado"); };
    EXPECT_EQ(ErrorText([&] { Migrate(table); }), "cancelado");
    EXPECT_EQ(table.DBFlags(), 0);
    return 0;
  });
  EXPECT_EQ(TakeFolderSnapshot(Folder()), original_);
}

}  // namespace
}  // namespace ordo::test
