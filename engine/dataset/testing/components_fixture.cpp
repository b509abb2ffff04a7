#include "engine/dataset/testing/components_fixture.h"

#include "engine/cursor/data_directory.h"
#include "engine/files/engine_error.h"
#include "toolkit/data/database_error.h"

namespace ordo::test {

namespace {

void RaiseTableResult(int32_t result, std::string_view name, const TDataDirectory& directory) {
  // The engine reports failure as a negative result; 0 and above pass. The sign is turned before
  // raising, so -5 would be raised as 5.
  if (result < 0)
    RaiseEngineError(static_cast<uint16_t>(-result),
                     {.Table = name, .Database = directory.GetDirectoryName()});
}

}  // namespace

void CreateTableIn(TOrdoDatabase& database, std::string_view name, const TTableLayout& layout) {
  database.Open();
  TDataDirectory& directory = *database.Directory();
  TDataTable* table = nullptr;
  RaiseTableResult(directory.CreateTable(name, layout.Definition(), false, false, table), name,
                   directory);
  RaiseTableResult(directory.CloseTable(table), name, directory);
}

TRecordingDataSet::~TRecordingDataSet() {
  // An exception leaving the destructor would end the program, and OnClose may throw.
  try {
    Close();
  } catch (...) {
  }
}

void TRecordingDataSet::Open() {
  if (database_ != nullptr) return;
  TOrdoSession& session = Sessions().GetSession(sessionName_);
  database_ = session.OpenDatabase(DatabaseName, Owner());
  database_->AddDataSet(this);
  Log.push_back("open");
}

void TRecordingDataSet::Close() {
  if (database_ == nullptr) return;
  Log.push_back("close");
  if (OnClose) OnClose(*this);
  TOrdoDatabase* database = database_;
  // Cleared before leaving, so a Close called back from here on returns at once.
  database_ = nullptr;
  database->RemoveDataSet(this);
  database->GetSession()->CloseDatabase(database);
}

void TRecordingDataSet::SetSessionName(const std::string& name) {
  if (database_ != nullptr) tk::DatabaseError("Cannot perform this operation on an open dataset");
  Log.push_back("set " + name);
  sessionName_ = name;
}

// Accepted while the dataset is open too, unlike SetSessionName.
void TRecordingDataSet::AssignSessionName(const std::string& name) {
  Log.push_back("assign " + name);
  sessionName_ = name;
}

}  // namespace ordo::test
