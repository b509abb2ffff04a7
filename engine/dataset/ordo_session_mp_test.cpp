// Sessions and databases against real child processes sharing the tables
// through byte-range locks.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/cursor_commands.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/files/engine_error.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;

uint16_t EngineCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const EOrdoEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

// A child made before the parent opens any table, then the unit, a
// database "Vudidor" on a fresh folder holding the sample table "Temas"
// with one record, and the child's own cursor "c" on it.
class SessionProcessTest : public ::testing::Test {
 protected:
  SessionProcessTest()
      : child_(std::make_unique<TChildProcess>(test::EngineCommands(test::AddCursorCommands))) {
    database_ = std::make_unique<TOrdoDatabase>(nullptr);
    database_->SetDatabaseName("Vudidor");
    database_->SetDirectory(fixture_.FolderPath());
    test::CreateTableIn(*database_, "Temas", test::SampleTableLayout());
    test::CreateTableIn(*database_, "Niveles", test::SampleTableLayout());
    {
      TDataCursor cursor(*database_->Directory());
      cursor.SetTableName("Temas");
      cursor.SetPhysicalOrder(true);
      cursor.OpenCursor();
      test::AppendRow(cursor, test::SampleRow("primero", 1));
    }
    EXPECT_EQ(Call("dir " + fixture_.FolderPath()), "ok");
    EXPECT_EQ(Call("tablelock 20 1"), "ok");
    EXPECT_EQ(Call("retries 0 1"), "ok");
    EXPECT_EQ(Call("copen c Temas"), "ok");
  }
  ~SessionProcessTest() override {
    cursor_.reset();
    child_.reset();
  }

  std::string Call(const std::string& command) { return child_->Call(command); }

  TDataCursor& OpenCursor(const std::string& table = "Temas") {
    cursor_ = std::make_unique<TDataCursor>(*database_->Directory());
    cursor_->SetTableName(table);
    cursor_->SetPhysicalOrder(true);
    cursor_->OpenCursor();
    return *cursor_;
  }

  std::unique_ptr<TChildProcess> child_;
  test::TComponentsFixture fixture_;
  std::unique_ptr<TOrdoDatabase> database_;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(SessionProcessTest, ALockRetryCountSetWhileActiveGovernsTheAttemptsAtAHeldRecord) {
  TOrdoSession& session = DefaultSession();
  ASSERT_TRUE(session.GetActive());
  session.SetLockWaitTime(1);
  TDataCursor& cursor = OpenCursor();
  ASSERT_EQ(Call("clock c 1"), "ok");

  // The attempts at the record lock, counted at the OS-call seam: the
  // difference between two retry counts that allow retries is the
  // difference in attempts (with retries the attempts after the first run
  // under the short read lock of the change check, which adds its lock and
  // release; without, the first attempt is the only call).
  const auto lockCalls = [&](uint8_t retries) {
    session.SetLockRetryCount(retries);
    EXPECT_EQ(session.GetEngineSession()->LockRetryCount, retries);
    TScopedOsFaults seam;
    EXPECT_EQ(EngineCode([&] { cursor.LockRecord(1); }), ORDO_RECLOCKFAILED);
    return seam.Calls(TOsCall::FcntlLock);
  };
  const int none = lockCalls(0);
  const int three = lockCalls(3);
  const int five = lockCalls(5);
  EXPECT_EQ(none, 1);
  EXPECT_EQ(three, 1 + 3 + 2);  // four attempts, the read lock and its release
  EXPECT_EQ(five - three, 2);

  // Released by the other process, the record is had at once.
  ASSERT_EQ(Call("cunlockrec c 1"), "ok");
  cursor.LockRecord(1);
  cursor.UnlockRecord(1);
}

TEST_F(SessionProcessTest, StrictChangeDetectionSetWhileActiveShowsAnotherProcesssAppend) {
  TOrdoSession& session = DefaultSession();
  TDataCursor& cursor = OpenCursor();
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), ORDO_EOF);

  session.SetStrictChangeDetection(true);
  ASSERT_TRUE(session.GetEngineSession()->StrictChangeDetection);
  ASSERT_EQ(Call("cappend c segundo 2"), "ok 2");
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
  EXPECT_EQ(std::get<std::string>(test::DecodeRecord(*cursor.GetTable(), buffer.data())[1]),
            "segundo");
}

TEST_F(SessionProcessTest, ATransactionHoldsOffAnotherProcesssWriteUntilCommit) {
  TDataCursor& cursor = OpenCursor();
  database_->StartTransaction();
  test::AppendRow(cursor, test::SampleRow("en transaccion", 2));
  // The other process cannot write meanwhile (its table lock gives up).
  EXPECT_EQ(Call("cappend c fuera 3"), "err " + std::to_string(ORDO_LOCKTIMEOUT));
  EXPECT_EQ(Call("call c"), "ok 1 1");  // nor does it see the uncommitted append
  database_->Commit(false);
  EXPECT_EQ(Call("cappend c fuera 3"), "ok 3");
  EXPECT_EQ(Call("call c"), "ok 3 6");
}

TEST_F(SessionProcessTest, RollbackUndoesTheAppendsForEveryProcess) {
  TDataCursor& cursor = OpenCursor();
  database_->StartTransaction();
  test::AppendRow(cursor, test::SampleRow("deshecho", 2));
  test::AppendRow(cursor, test::SampleRow("deshecho", 3));
  database_->Rollback();
  EXPECT_EQ(Call("call c"), "ok 1 1");
  EXPECT_EQ(Call("cappend c despues 4"), "ok 2");
  cursor.Refresh();
  EXPECT_EQ(test::ReadAll(cursor).size(), 2u);
}

TEST_F(SessionProcessTest, AfterTheLastCloseWithoutKeepConnectionNothingOfTheFolderIsHeld) {
  ASSERT_EQ(Call("cclose c"), "ok");
  database_->Close();
  database_->SetKeepConnection(false);
  // Two datasets, each with a cursor on a table, as the program's tables.
  std::vector<std::unique_ptr<test::TRecordingDataSet>> datasets;
  std::vector<std::unique_ptr<TDataCursor>> cursors(2);
  const char* tables[] = {"Temas", "Niveles"};
  for (size_t i = 0; i < 2; ++i) {
    auto dataset = std::make_unique<test::TRecordingDataSet>(nullptr);
    dataset->DatabaseName = "Vudidor";
    dataset->Open();
    cursors[i] = std::make_unique<TDataCursor>(*dataset->Database()->Directory());
    cursors[i]->SetTableName(tables[i]);
    cursors[i]->OpenCursor();
    std::unique_ptr<TDataCursor>* slot = &cursors[i];
    dataset->OnClose = [slot](test::TRecordingDataSet&) { slot->reset(); };
    datasets.push_back(std::move(dataset));
  }
  for (const char* table : tables)
    EXPECT_EQ(Call(std::string("topen ") + table + " exclusive"), "err 11013") << table;
  datasets[0]->Close();
  EXPECT_TRUE(database_->GetConnected());
  datasets[1]->Close();
  EXPECT_FALSE(database_->GetConnected());
  EXPECT_EQ(DefaultSession().GetEngineSession()->GetDirectoryCount(), 0u);
  for (const char* table : tables)
    EXPECT_EQ(Call(std::string("topen ") + table + " exclusive"), "ok");
}

}  // namespace
}  // namespace ordo
