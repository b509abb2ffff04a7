/*
 * Opens, closes and queries table components bound by name to a database component, and checks
 * that the database is given back afterwards. SetUp fills the table Temas through the database
 * Vudidor and closes it, so a test starts with nothing connected. Opening a table then opens that
 * database, raises its reference count and joins its dataset list; closing undoes this. The tests
 * follow this pair through index orders, a temporary database, field definitions, failed opens and
 * a rollback.
 */
#include "engine/dataset/ordo_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/cursor_rows.h"
#include "engine/cursor/testing/engine_fixture.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_session.h"
#include "engine/dataset/testing/components_fixture.h"
#include "engine/dataset/testing/error_text.h"
#include "engine/dataset/testing/dataset_commands.h"
#include "engine/files/engine_error.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"
#include "toolkit/data/database_error.h"

namespace ordo::test {
namespace {

using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;

// Field numbers in the indexes count from 1: the primary index is on ID and PorNombre on NOMBRE.
TTableLayout TopicsLayout() {
  TTableLayout layout;
  layout.Fields = {
      {"ID", eftInteger, 0, efsAutoInc}, {"NOMBRE", eftString, 20}, {"NUMERO", eftInteger}};
  layout.Primary = {"", {1}, true};
  layout.Secondary = {{"PorNombre", {2}}};
  return layout;
}

class OrdoTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = std::make_unique<TOrdoDatabase>(nullptr);
    database_->SetDatabaseName("Vudidor");
    database_->SetDirectory(fixture_.FolderPath());
    // Without a kept connection the database disconnects when its last dataset leaves, which the
    // first test checks after Close.
    database_->SetKeepConnection(false);
    database_->Open();
    CreateTableIn(*database_, "Temas", TopicsLayout());
    // The counter i starts at 1, hence names[i - 1]. The empty first value leaves ID to the
    // auto-increment, which gives 1 delta, 2 alfa, 3 charlie, 4 bravo; by name that reads 2, 4, 3,
    // 1.
    FillTable(*database_->Directory(), "Temas", 4, [](uint32_t i) {
      const char* names[] = {"delta", "alfa", "charlie", "bravo"};
      return TRecordValues{std::monostate(), std::string(names[i - 1]), int64_t(i)};
    });
    database_->Close();
  }
  TOrdoTable* Table(const std::string& name = "Temas") {
    auto* table = new TOrdoTable(&owner_);
    table->SetDatabaseName("Vudidor");
    table->SetTableName(name);
    return table;
  }
  // Walks the dataset in its current index order and leaves it at the end, so the caller's
  // position is lost.
  static std::vector<int32_t> Ids(tk::TDataSet& data) {
    std::vector<int32_t> ids;
    for (data.First(); !data.Eof(); data.Next()) ids.push_back(data.FieldByName("ID")->AsInteger());
    return ids;
  }

  // Members are destroyed in reverse order: the database goes first, then owner_, and last the
  // fixture, whose component scope has to outlast both.
  TComponentsFixture fixture_;
  tk::TComponent owner_{nullptr};
  std::unique_ptr<TOrdoDatabase> database_;
};

TEST_F(OrdoTableTest, OpensByNameOnItsIndexAndHoldsTheDatabaseWhileOpen) {
  const struct {
    const char* index;
    std::vector<int32_t> ids;
  } cases[] = {{"", {1, 2, 3, 4}}, {"PorNombre", {2, 4, 3, 1}}, {"pornombre", {2, 4, 3, 1}}};
  // The last case spells the index in lower case and must give the same order, so index names are
  // matched without regard to case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    TOrdoTable* table = Table();
    table->SetIndexName(c.index);
    table->Open();
    EXPECT_EQ(table->DBFlags(), 1);
    EXPECT_EQ(table->Database(), database_.get());
    EXPECT_EQ(database_->GetReferenceCount(), 1);
    EXPECT_EQ(database_->DataSetCount(), 1);
    EXPECT_EQ(Ids(*table), c.ids);
    table->Close();
    EXPECT_EQ(table->DBFlags(), 0);
    EXPECT_EQ(table->Database(), nullptr);
    EXPECT_EQ(database_->GetReferenceCount(), 0);
    EXPECT_EQ(database_->DataSetCount(), 0);
    EXPECT_FALSE(database_->GetConnected());
  }
}

TEST_F(OrdoTableTest, ATableNameWithAFolderUsesATemporaryDatabase) {
  auto* table = new TOrdoTable(&owner_);
  // The setter splits the text: the last part becomes the table name, and the folder, with its
  // closing separator, becomes the database name. No database component has to be set up for it.
  table->SetTableName(fixture_.FolderPath() + "Temas");
  EXPECT_EQ(table->GetTableName(), "Temas");
  EXPECT_EQ(table->GetDatabaseName(), fixture_.FolderPath());
  table->Open();
  EXPECT_TRUE(table->Database()->IsTemporary());
  EXPECT_EQ(table->RecordCount(), 4);
  table->Close();
}

TEST_F(OrdoTableTest, DefinesTheFieldsOfAClosedTableWithoutKeepingTheDatabase) {
  TOrdoTable* table = Table();
  // Needs the table's definition although the dataset is closed, so it takes the database for the
  // length of the call; the flags and the reference count below show that it was returned.
  table->FieldDefs().Update();
  ASSERT_EQ(table->FieldDefs().Count(), 3);
  EXPECT_EQ(table->FieldDefs().Items(0)->DataType(), tk::ftAutoInc);
  EXPECT_EQ(table->FieldDefs().Items(1)->Name(), "NOMBRE");
  EXPECT_EQ(table->FieldDefs().Items(1)->Size(), 20);
  EXPECT_EQ(table->DBFlags(), 0);
  EXPECT_EQ(database_->GetReferenceCount(), 0);
  EXPECT_TRUE(table->Exists());
  EXPECT_FALSE(Table("Otra")->Exists());
  // An empty name answers false here, whereas Update and Open raise an error for it.
  EXPECT_FALSE(Table("")->Exists());
  EXPECT_EQ(database_->GetReferenceCount(), 0);
  EXPECT_EQ(ErrorText([&] { Table("")->FieldDefs().Update(); }), "Missing table name.");
  EXPECT_EQ(ErrorText([&] { Table("")->Open(); }), "Missing table name.");
}

TEST_F(OrdoTableTest, AFailedOpenGivesTheDatabaseBack) {
  // A missing table, an unknown index and a failing open of the files.
  TOrdoTable* missing = Table("Nada");
  EXPECT_NE(ErrorText([&] { missing->Open(); }), "");
  TOrdoTable* badIndex = Table();
  badIndex->SetIndexName("PorNada");
  EXPECT_EQ(ErrorText([&] { badIndex->Open(); }),
            "engine " + std::to_string(ORDO_INVALIDINDEXNAME));
  TOrdoTable* failing = Table();
  {
    // The fault ends with this block, so the exclusive open further down meets working files
    // again.
    TScopedOsFaults faults;
    faults.Add({TOsCall::Open, EIO, 0, -1});
    EXPECT_NE(ErrorText([&] { failing->Open(); }), "");
  }
  for (TOrdoTable* table : {missing, badIndex, failing}) {
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(table->DBFlags(), 0);
    EXPECT_EQ(table->Handle(), nullptr);
  }
  EXPECT_EQ(database_->GetReferenceCount(), 0);
  EXPECT_EQ(database_->DataSetCount(), 0);
  // Nothing was left open: the table can be had exclusively.
  TOrdoTable* exclusive = Table();
  exclusive->SetExclusive(true);
  exclusive->Open();
  EXPECT_EQ(exclusive->RecordCount(), 4);
}

TEST_F(OrdoTableTest, ReadOnlyKeepsTheValueAskedAndRefusesChanges) {
  TOrdoTable* table = Table();
  table->SetReadOnly(true);
  table->Open();
  EXPECT_TRUE(table->GetReadOnly());
  EXPECT_FALSE(table->CanModify());
  EXPECT_EQ(ErrorText([&] { table->Edit(); }), "Cannot modify a read-only dataset");
  // Refused while the table is open. After Close the setting can change, and the next Open applies
  // it.
  EXPECT_EQ(ErrorText([&] { table->SetReadOnly(false); }),
            "Cannot perform this operation on an open dataset");
  table->Close();
  table->SetReadOnly(false);
  table->Open();
  EXPECT_TRUE(table->CanModify());
}

TEST_F(OrdoTableTest, RollbackThroughTheDatabaseUndoesAPostedAppend) {
  // The transaction is started on the database rather than on the table, so the database is opened
  // here explicitly and kept connected.
  database_->SetKeepConnection(true);
  database_->Open();
  TOrdoTable* table = Table();
  table->SetExclusive(true);
  table->Open();
  database_->StartTransaction();
  // The null leaves ID to the auto-increment, as in SetUp.
  table->AppendRecord({tk::Variant::Null(), "eco", 5});
  EXPECT_EQ(table->RecordCount(), 5);
  database_->Rollback();
  // The rollback goes through the database, not the table, so the dataset reads its records again
  // before its rows are compared.
  table->Refresh();
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace ordo::test
