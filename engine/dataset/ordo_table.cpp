/*
 * Turns the dataset's settings into an engine cursor and manages that cursor's opening and
 * release. The setters record name and options while the table is closed; NewCursor copies them
 * into an unopened cursor, which CreateHandle opens as the table's own and OpenTempCursor hands
 * out for short jobs. Field definitions and the existence check work on a closed table by holding
 * a database-use flag around their work. Property changes mark the cached definition lists stale.
 */
#include "engine/dataset/ordo_table.h"

#include "engine/cursor/data_directory.h"
#include "engine/dataset/ordo_session.h"
#include "engine/files/engine_utils.h"
#include "engine/files/locale.h"
#include "platform/ascii_case.h"
#include "platform/code_page.h"
#include "platform/try_finally.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/data/text_utils.h"

namespace ordo {

TOrdoTable::TOrdoTable(tk::TComponent* owner) : TOrdoDBDataSet(owner) {
  masterLink_.OnMasterChange = [this](tk::TObject*) { MasterChanged(); };
  masterLink_.OnMasterDisable = [this](tk::TObject*) { MasterDisabled(); };
}

TOrdoTable::~TOrdoTable() {
  // Virtual calls made by Close still reach this class's overrides here, as its members are alive.
  // An exception leaving a destructor would end the program, so it is handed to the handler
  // instead.
  try {
    tk::TDataSet::Close();
  } catch (...) {
    tk::HandleCurrentException(this);
  }
}

void TOrdoTable::SetDatabaseName(const std::string& name) {
  TOrdoDBDataSet::SetDatabaseName(name);
  // Read back from the base after it has taken the name; case is ignored, so "MEMORY" matches too.
  inMemory_ = platform::SameTextAscii(GetDatabaseName(), "Memory");
}

void TOrdoTable::SetTableName(const std::string& name) {
  // While loading, the name is stored as it stands: no folder split, no inactive check, no event.
  if (Loading()) {
    tableName_ = name;
    return;
  }
  if (name == tableName_) return;
  CheckInactive();
  if (ContainsPath(name)) {
    // The in-memory database stays selected; there the folder is just dropped from the name.
    if (!inMemory_ && !name.empty()) SetDatabaseName(tk::ExtractFilePath(name));
    tableName_ = tk::ExtractFileName(name);
  } else {
    tableName_ = name;
  }
  DataEvent(tk::dePropertyChange, 0);
}

void TOrdoTable::SetExclusive(bool value) {
  if (value == exclusive_) return;
  // The option reaches a cursor only in NewCursor, so it must not change under an open one.
  CheckInactive();
  exclusive_ = value;
}

void TOrdoTable::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  CheckInactive();
  readOnly_ = value;
}

void TOrdoTable::DataEvent(tk::TDataEvent event, intptr_t info) {
  if (event == tk::dePropertyChange) {
    // Cleared before the base passes the event on, so whoever reacts to it finds the lists already
    // stale.
    indexDefs_.SetUpdated(false);
    restructureFieldDefs_.SetUpdated(false);
    restructureIndexDefs_.SetUpdated(false);
  }
  TOrdoDBDataSet::DataEvent(event, info);
}

bool TOrdoTable::GetCanModify() const {
  return TOrdoDBDataSet::GetCanModify() && !readOnly_;
}

std::unique_ptr<TDataCursor> TOrdoTable::NewCursor(bool exclusive) {
  if (tableName_.empty()) tk::DatabaseError(std::string(kMissingTableName));
  TOrdoDatabase* database = Database();
  if (database == nullptr || database->Directory() == nullptr)
    tk::DatabaseError(std::string(kDatabaseClosed));
  auto cursor = std::make_unique<TDataCursor>(*database->Directory());
  cursor->SetTableName(tableName_);
  cursor->SetExclusive(exclusive);
  cursor->SetReadOnly(readOnly_);
  cursor->SetInMemory(inMemory_);
  TOrdoSession* session = database->GetSession();
  if (session != nullptr)
    cursor->SetPasswordEvent([session](TDataCursor&) { return session->GetPassword(); });
  return cursor;
}

std::unique_ptr<TDataCursor> TOrdoTable::CreateHandle() {
  std::unique_ptr<TDataCursor> cursor = NewCursor(exclusive_);
  indexDefs_.SetUpdated(false);
  cursor->OpenCursor();
  // The definitions that resolve the index text come from this cursor (a
  // second one would be refused on an exclusive table).
  openingCursor_ = cursor.get();
  // The pointer does not own the cursor and is cleared on failure too, or it would dangle once the
  // cursor is freed.
  platform::TryFinally(
      [&] {
        const std::string name = GetIndexParams(indexName_, indexByFields_);
        if (!name.empty()) SetCursorIndex(*cursor, name);
      },
      [&] { openingCursor_ = nullptr; });
  return cursor;
}

void TOrdoTable::DestroyHandle() {
  DestroyLookupCursor();
  TOrdoDBDataSet::DestroyHandle();
}

std::unique_ptr<TDataCursor> TOrdoTable::OpenTempCursor(bool open, bool exclusive) {
  std::unique_ptr<TDataCursor> cursor = NewCursor(exclusive);
  if (open) cursor->OpenCursor();
  return cursor;
}

void TOrdoTable::CloseTempCursor(std::unique_ptr<TDataCursor> cursor) {
  // The table's own cursor still has its owner, so this pointer lets go of it without freeing it.
  if (!cursor || cursor.get() == Handle()) {
    static_cast<void>(cursor.release());
    return;
  }
  cursor->Destroy();
}

void TOrdoTable::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  SetDBFlag(4, true);
  platform::TryFinally(
      [&] {
        if (tableName_.empty()) tk::DatabaseError(std::string(kMissingTableName));
        std::unique_ptr<TDataCursor> cursor = OpenTempCursor(true, false);
        AddFieldDefs(*cursor);
        // Closed inside the work, before the flag is dropped.
        CloseTempCursor(std::move(cursor));
      },
      [&] { SetDBFlag(4, false); });
}

bool TOrdoTable::Exists() {
  if (Active()) return true;
  if (tableName_.empty()) return false;
  SetDBFlag(3, true);
  return platform::TryFinally(
      [&] {
        TOrdoDatabase* database = Database();
        // A missing database gives false here, where NewCursor raises.
        return database != nullptr && database->Directory() != nullptr &&
               database->Directory()->TableExists(tableName_, inMemory_);
      },
      [&] { SetDBFlag(3, false); });
}

}  // namespace ordo
