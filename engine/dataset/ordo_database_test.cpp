/*
 * Exercises database components against their sessions and a fixture folder, comparing refusals by
 * their message texts. Opens and closes are checked at both ends: in the component's state, and in
 * the directory count of the engine session, which shows whether a close gave everything back.
 * Recording datasets take the place of tables where a test watches the order of closes or the
 * nested close from the last dataset. Real cursors are used where transactions and a borrowed
 * directory must reach the rows of a table.
 */
#include "engine/dataset/ordo_database.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/files/engine_error.h"
#include "toolkit/data/database_error.h"

namespace ordo {
namespace {

using test::ErrorText;
using test::TComponentsFixture;
using test::TRecordingDataSet;

// Members are public because the cases of NameRules reach them through a DatabaseTest&, and a
// derived test class has no protected access through a base reference. The fixture outlives the
// databases, which are locals of the test bodies.
class DatabaseTest : public ::testing::Test {
 public:
  // A permanent database on the fixture's folder, owned by the test.
  std::unique_ptr<TOrdoDatabase> MakeDatabase(const std::string& name, bool keep = true) {
    // Without an owner it joins the default session at once, so the name is checked against that
    // session's databases when it is set.
    auto database = std::make_unique<TOrdoDatabase>(nullptr);
    database->SetDatabaseName(name);
    database->SetDirectory(fixture_.FolderPath());
    database->SetKeepConnection(keep);
    return database;
  }

  TComponentsFixture fixture_;
};

TEST(PathNameTest, PathMarksMakeAPath) {
  // The empty name counts as a path, and one slash, backslash or colon anywhere is enough, as in
  // C:; spaces are not path marks.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},          {"Vudidor", false},  {"/srv/exam/Datos/", true},
      {"Datos/", true},    {"C:\\Datos", true}, {"C:", true},
      {"..\\Datos", true}, {"Memory", false},   {"Base de datos", false},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(IsPathName(name), path) << name;
}

TEST_F(DatabaseTest, CreationJoinsTheDefaultSessionWithItsDefaults) {
  TOrdoDatabase database(nullptr);
  EXPECT_EQ(database.GetSession(), &DefaultSession());
  EXPECT_EQ(database.GetSessionName(), "Default");
  EXPECT_TRUE(database.GetKeepConnection());
  EXPECT_FALSE(database.GetConnected());
  EXPECT_FALSE(database.IsTemporary());
  EXPECT_EQ(database.GetEngineVersion(), "3.15");
  // The setter ignores its argument, so the version read back is unchanged.
  database.SetEngineVersion("1.0");
  EXPECT_EQ(database.GetEngineVersion(), "3.15");
  EXPECT_EQ(DefaultSession().DatabaseCount(), 1);
  EXPECT_FALSE(DefaultSession().GetActive());
}

TEST_F(DatabaseTest, OpenAndCloseWithTheirRefusals) {
  TOrdoDatabase nameless(nullptr);
  EXPECT_EQ(ErrorText([&] { nameless.Open(); }), "Database name is missing.");

  auto database = MakeDatabase("Vudidor");
  int before = 0;
  database->BeforeConnect = [&](tk::TObject* sender) {
    EXPECT_EQ(sender, database.get());
    ++before;
  };
  database->SetConnected(true);
  EXPECT_EQ(before, 1);
  EXPECT_TRUE(database->GetConnected());
  EXPECT_TRUE(DefaultSession().GetActive());
  EXPECT_EQ(database->Directory()->GetDatabaseName(), "Vudidor");
  // Returns before BeforeConnect is called, which is why the counter stays at 1.
  database->Open();  // nothing when open
  EXPECT_EQ(before, 1);
  const std::string refused = "Cannot perform this operation on an open database.";
  EXPECT_EQ(ErrorText([&] { database->SetDatabaseName("Otra"); }), refused);
  EXPECT_EQ(ErrorText([&] { database->SetDirectory("/tmp"); }), refused);
  EXPECT_EQ(ErrorText([&] { database->SetRemoteDatabase("x"); }), refused);
  EXPECT_EQ(ErrorText([&] { database->SetSessionName("Otra"); }), refused);
  database->SetConnected(false);
  EXPECT_EQ(database->Directory(), nullptr);
  EXPECT_EQ(DefaultSession().GetEngineSession()->GetDirectoryCount(), 0u);
  // Accepted although no such session exists; the lookup becomes strict only in Open.
  database->SetSessionName("Nadie");
  EXPECT_EQ(ErrorText([&] { database->Open(); }), "Session name Nadie is not valid.");
}

TEST_F(DatabaseTest, NameRules) {
  // One naming situation: Run builds its databases in local scope and returns the error text,
  // empty when nothing was raised. They are destroyed on return, so the next case does not meet
  // their names.
  struct Case {
    const char* What;
    std::function<std::string(DatabaseTest&)> Run;
    std::string Expected;
  };
  const std::vector<Case> cases = {
      {"a second permanent database of a name",
       [](DatabaseTest& t) {
         auto first = t.MakeDatabase("Vudidor");
         auto second = std::make_unique<TOrdoDatabase>(nullptr);
         return ErrorText([&] { second->SetDatabaseName("VUDIDOR"); });
       },
       "Database name VUDIDOR already exists."},
      {"both sharing their handle",
       [](DatabaseTest& t) {
         auto first = t.MakeDatabase("Vudidor");
         first->SetHandleShared(true);
         auto second = std::make_unique<TOrdoDatabase>(nullptr);
         second->SetHandleShared(true);
         return ErrorText([&] { second->SetDatabaseName("Vudidor"); });
       },
       ""},
      {"only one sharing its handle",
       [](DatabaseTest& t) {
         auto first = t.MakeDatabase("Vudidor");
         first->SetHandleShared(true);
         auto second = std::make_unique<TOrdoDatabase>(nullptr);
         return ErrorText([&] { second->SetDatabaseName("Vudidor"); });
       },
       "Database name Vudidor already exists."},
      {"a temporary database nobody uses makes room",
       [](DatabaseTest& t) {
         // Keeping connections leaves the temporary database in the session without a user after
         // CloseDatabase, which is the state in which the name check may free it.
         DefaultSession().SetKeepConnections(true);
         TOrdoDatabase* temporary = DefaultSession().OpenDatabase("Memory");
         DefaultSession().CloseDatabase(temporary);
         auto second = std::make_unique<TOrdoDatabase>(nullptr);
         // Differs from Memory only in case, which still matches. An empty text and a count of 1
         // mean that the temporary database was deleted and only the new one is listed.
         std::string text = ErrorText([&] { second->SetDatabaseName("memory"); });
         return text + " / " + std::to_string(DefaultSession().DatabaseCount());
         (void)t;
       },
       " / 1"},
      {"a temporary database in use keeps its name",
       [](DatabaseTest& t) {
         // Not closed again in this case, so its reference count of 1 keeps it from being deleted.
         DefaultSession().OpenDatabase("Memory");
         auto second = std::make_unique<TOrdoDatabase>(nullptr);
         (void)t;
         return ErrorText([&] { second->SetDatabaseName("Memory"); });
       },
       "Database name Memory already exists."},
      {"a '/' path for a permanent database",
       [](DatabaseTest& t) {
         auto database = std::make_unique<TOrdoDatabase>(nullptr);
         return ErrorText([&] { database->SetDatabaseName(t.fixture_.FolderPath()); });
       },
       "Database name " + fixture_.FolderPath() + " is not valid."},
      {"a drive path for a permanent database",
       [](DatabaseTest&) {
         auto database = std::make_unique<TOrdoDatabase>(nullptr);
         return ErrorText([&] { database->SetDatabaseName("C:\\Datos"); });
       },
       "Database name C:\\Datos is not valid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(c.Run(*this), c.Expected);
    // The cases share the default session, and one leaves Memory open in it, so it is deactivated
    // after each case.
    DefaultSession().SetActive(false);
  }
}

TEST_F(DatabaseTest, ADuplicateFoundWhileMovingSessionsClearsTheName) {
  // Declared first so that it is destroyed after the databases that join it.
  TOrdoSession other(nullptr);
  other.SetSessionName("Otra");
  TOrdoDatabase there(nullptr);
  there.SetSessionName("Otra");
  there.SetDatabaseName("Vudidor");
  TOrdoDatabase here(nullptr);
  // No clash yet: names are compared only within one session, and this database is still in the
  // default one.
  here.SetDatabaseName("Vudidor");
  EXPECT_EQ(ErrorText([&] { here.SetSessionName("Otra"); }),
            "Database name Vudidor already exists.");
  // The move is done before the check, so the database ends in the new session without a name.
  EXPECT_EQ(here.GetDatabaseName(), "");
  EXPECT_EQ(here.GetSession(), &other);
}

TEST_F(DatabaseTest, ClosingClosesEveryDatasetBeforeTheDirectoryGoes) {
  auto database = MakeDatabase("Vudidor");
  std::vector<std::string> seen;
  std::vector<std::unique_ptr<TRecordingDataSet>> datasets;
  for (const char* name : {"uno", "dos", "tres"}) {
    auto dataset = std::make_unique<TRecordingDataSet>(nullptr);
    dataset->SetName(name);
    dataset->DatabaseName = "Vudidor";
    // The closure holds seen and database by reference; both are declared before datasets and so
    // outlive its elements.
    dataset->OnClose = [&](TRecordingDataSet& self) {
      // The directory is still there for the dataset's own close.
      seen.push_back(self.Name() + (database->Directory() != nullptr ? " open" : " gone"));
    };
    dataset->Open();
    datasets.push_back(std::move(dataset));
  }
  EXPECT_EQ(database->GetReferenceCount(), 3);
  EXPECT_EQ(database->DataSetCount(), 3);
  database->Close();
  EXPECT_EQ(seen, (std::vector<std::string>{"tres open", "dos open", "uno open"}));
  EXPECT_EQ(database->DataSetCount(), 0);
  EXPECT_EQ(database->GetReferenceCount(), 0);
  EXPECT_EQ(DefaultSession().GetEngineSession()->GetDirectoryCount(), 0u);
  for (auto& dataset : datasets) EXPECT_FALSE(dataset->Active());
}

TEST_F(DatabaseTest, TheLastDatasetLeavingClosesADatabaseThatKeepsNoConnection) {
  auto database = MakeDatabase("Vudidor", /*keep=*/false);
  TRecordingDataSet first(nullptr);
  first.DatabaseName = "Vudidor";
  TRecordingDataSet second(nullptr);
  second.DatabaseName = "Vudidor";
  first.Open();
  second.Open();
  first.Close();
  EXPECT_TRUE(database->GetConnected());
  second.Close();
  EXPECT_FALSE(database->GetConnected());
  EXPECT_EQ(DefaultSession().GetEngineSession()->GetDirectoryCount(), 0u);

  // The nested close: the database's close closes the last dataset, whose
  // release closes the database again from inside; nothing is released twice.
  first.Open();
  second.Open();
  // Closing second brings the count to 1; closing first brings it to 0 and closes the database
  // from inside. The outer call then finds directory_ null and skips the engine release.
  database->Close();
  EXPECT_FALSE(database->GetConnected());
  EXPECT_FALSE(first.Active());
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(DefaultSession().GetEngineSession()->GetDirectoryCount(), 0u);

  // KeepConnection turned off with no user left closes at once.
  database->SetKeepConnection(true);
  database->Open();
  database->SetKeepConnection(false);
  EXPECT_FALSE(database->GetConnected());
}

TEST_F(DatabaseTest, ClosingATemporaryDatabaseFromOutsideDoesNotFreeItUnderItsOwnClose) {
  DefaultSession().SetKeepConnections(false);
  TRecordingDataSet dataset(nullptr);
  // No permanent database has this folder as its name, so the session makes a temporary one.
  dataset.DatabaseName = fixture_.FolderPath();
  dataset.Open();
  TOrdoDatabase* temporary = dataset.Database();
  ASSERT_TRUE(temporary->IsTemporary());
  temporary->Close();
  EXPECT_FALSE(dataset.Active());
  EXPECT_FALSE(temporary->GetConnected());
  // Still listed: closing_ was set while the dataset released the database, which kept it from
  // being freed.
  EXPECT_EQ(DefaultSession().DatabaseCount(), 1);
  // Closed and unused, it serves the next open of that name and is freed
  // when that one's last user leaves.
  dataset.Open();
  EXPECT_EQ(dataset.Database(), temporary);
  EXPECT_TRUE(temporary->GetConnected());
  dataset.Close();
  // The database was freed by this close, so the pointer temporary must not be used from here on.
  EXPECT_EQ(DefaultSession().DatabaseCount(), 0);
}

TEST_F(DatabaseTest, TransactionRefusalsHaveTheirTexts) {
  auto database = MakeDatabase("Vudidor");
  const std::string closed = "Cannot perform this operation on a closed database.";
  EXPECT_EQ(ErrorText([&] { database->StartTransaction(); }), closed);
  EXPECT_EQ(ErrorText([&] { database->Commit(false); }), closed);
  EXPECT_EQ(ErrorText([&] { database->Rollback(); }), closed);
  database->Open();
  EXPECT_EQ(ErrorText([&] { database->Commit(false); }),
            "Database Vudidor has no active transaction.");
  EXPECT_EQ(ErrorText([&] { database->Rollback(); }),
            "Database Vudidor has no active transaction.");
  database->StartTransaction();
  EXPECT_TRUE(database->GetInTransaction());
  EXPECT_EQ(ErrorText([&] { database->StartTransaction(); }),
            "Database Vudidor already has an active transaction.");
  database->Commit(true);
  EXPECT_FALSE(database->GetInTransaction());
}

TEST_F(DatabaseTest, RollbackUndoesAppendsAndCommitKeepsThem) {
  auto database = MakeDatabase("Vudidor");
  test::CreateTableIn(*database, "Temas", test::SampleTableLayout());
  // Works directly on the engine directory and still takes part in the transaction, since that
  // belongs to the directory and not to the component.
  TDataCursor cursor(*database->Directory());
  cursor.SetTableName("Temas");
  cursor.SetPhysicalOrder(true);
  cursor.OpenCursor();
  test::AppendRow(cursor, test::SampleRow("antes", 1));

  database->StartTransaction();
  test::AppendRow(cursor, test::SampleRow("deshecho", 2));
  test::AppendRow(cursor, test::SampleRow("deshecho", 3));
  EXPECT_EQ(test::ReadAll(cursor).size(), 3u);
  database->Rollback();
  cursor.Refresh();
  auto rows = test::ReadAll(cursor);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0][1]), "antes");

  database->StartTransaction();
  test::AppendRow(cursor, test::SampleRow("guardado", 4));
  database->Commit(false);
  cursor.CloseCursor();
  cursor.OpenCursor();
  // The row antes and the committed guardado; reopening the cursor first makes it read the table
  // afresh.
  EXPECT_EQ(test::ReadAll(cursor).size(), 2u);
  cursor.CloseCursor();
}

TEST_F(DatabaseTest, ABorrowerKeepsWorkingAfterItsLenderCloses) {
  auto lender = MakeDatabase("Vudidor");
  lender->SetHandleShared(true);
  // Also leaves the lender open: no Open is called on it here, yet the borrower finds its
  // directory below.
  test::CreateTableIn(*lender, "Temas", test::SampleTableLayout());
  auto borrower = std::make_unique<TOrdoDatabase>(nullptr);
  // Must precede the name: with only one side sharing, SetDatabaseName would raise for the
  // duplicate.
  borrower->SetHandleShared(true);
  borrower->SetDatabaseName("Vudidor");
  borrower->Open();
  EXPECT_TRUE(borrower->IsBorrowed());
  ASSERT_EQ(borrower->Directory(), lender->Directory());
  // One reference for the lender and one for the borrower; closing the lender drops the count to 1
  // and the directory stays usable.
  EXPECT_EQ(borrower->Directory()->GetReferenceCount(), 2);

  {
    // A cursor goes before the directory it was made on.
    TDataCursor cursor(*borrower->Directory());
    cursor.SetTableName("Temas");
    cursor.SetPhysicalOrder(true);
    cursor.OpenCursor();
    lender->Close();
    EXPECT_FALSE(lender->GetConnected());
    EXPECT_EQ(borrower->Directory()->GetReferenceCount(), 1);
    test::AppendRow(cursor, test::SampleRow("prestado", 1));
    EXPECT_EQ(test::ReadAll(cursor).size(), 1u);
  }
  borrower->Close();
  EXPECT_FALSE(borrower->IsBorrowed());
  EXPECT_EQ(DefaultSession().GetEngineSession()->GetDirectoryCount(), 0u);
}

TEST_F(DatabaseTest, ConnectedWhileLoadingIsAppliedByLoaded) {
  tk::TComponent form(nullptr);
  // Loading begins before the database is created, so its name is stored unchecked and
  // SetConnected leaves the opening to Loaded.
  form.BeginLoading();
  auto* database = new TOrdoDatabase(&form);
  database->SetDatabaseName("Vudidor");
  database->SetDirectory(fixture_.FolderPath());
  database->SetConnected(true);
  EXPECT_FALSE(database->GetConnected());
  form.EndLoading();
  EXPECT_TRUE(database->GetConnected());
}

TEST_F(DatabaseTest, AnEngineFailureAtOpenPassesOnAndLeavesItClosed) {
  TOrdoSession remote(nullptr);
  remote.SetSessionName("Remota");
  remote.SetSessionType(stRemote);
  remote.SetRemotePort(1);  // nothing listens there
  TOrdoDatabase database(nullptr);
  database.SetSessionName("Remota");
  database.SetDatabaseName("Vudidor");
  database.SetRemoteDatabase("Vudidor");
  // Open assigns directory_ only once the engine call has returned, so an error leaves it null and
  // there is nothing to undo.
  EXPECT_EQ(ErrorText([&] { database.Open(); }), "engine 11280");
  EXPECT_FALSE(database.GetConnected());
  EXPECT_FALSE(remote.GetActive());
}

}  // namespace
}  // namespace ordo
