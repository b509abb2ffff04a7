#pragma once
// A test with a database component "Vudidor" on a fresh folder (no kept
// connection) and table components made on it: the common ground of the
// table maintenance tests.
//
// WithDirectory opens the database, hands its engine directory to the work
// and closes it again, so no handle stays open between the steps of a test.
// Records and Check read the table "Preguntas" made by a derived SetUp;
// ExpectReleased checks that a table component gave its database back.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/blob_word_check.h"
#include "engine/cursor/testing/restructure_table.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_table.h"
#include "engine/dataset/testing/components_fixture.h"
#include "toolkit/data/component.h"

namespace ordo::test {

class TTableComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = std::make_unique<TOrdoDatabase>(nullptr);
    database_->SetDatabaseName("Vudidor");
    database_->SetDirectory(fixture_.FolderPath());
    database_->SetKeepConnection(false);
  }
  template <class Work>
  void WithDirectory(Work&& work) {
    database_->Open();
    work(*database_->Directory());
    database_->Close();
  }
  TRecordTexts Records(uint32_t* lastAutoInc = nullptr) {
    TRecordTexts records;
    WithDirectory([&](TDataDirectory& directory) {
      records = ReadRecordTexts(directory, "Preguntas", lastAutoInc);
    });
    return records;
  }
  // "" when the table verifies and its BLOB values and words are sound.
  std::string Check() {
    std::string result;
    WithDirectory([&](TDataDirectory& directory) {
      TDataCursor verify(directory);
      verify.SetTableName("Preguntas");
      verify.SetExclusive(true);
      if (!verify.RepairTable({.VerifyOnly = true})) result = "verify";
      if (result.empty()) {
        auto cursor = OpenExclusive(directory, "Preguntas");
        result = CheckBlobsAndWords(*cursor);
        cursor->CloseCursor();
      }
    });
    return result;
  }
  // A table component of the test's owner on "Vudidor".
  TOrdoTable* Table(const std::string& name = "Preguntas") {
    auto* table = new TOrdoTable(&owner_);
    table->SetDatabaseName("Vudidor");
    table->SetTableName(name);
    return table;
  }
  void ExpectReleased(TOrdoTable& table) {
    EXPECT_EQ(table.DBFlags(), 0);
    EXPECT_EQ(table.Database(), nullptr);
    EXPECT_EQ(database_->GetReferenceCount(), 0);
    EXPECT_EQ(database_->DataSetCount(), 0);
  }

  TComponentsFixture fixture_;
  tk::TComponent owner_{nullptr};
  std::unique_ptr<TOrdoDatabase> database_;
};

}  // namespace ordo::test
