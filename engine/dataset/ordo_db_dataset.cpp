/*
 * Holds a database for a dataset as long as at least one of its use flags is set. SetDBFlag does
 * the work: the first flag set opens the named database through the named session and registers
 * the dataset there, and the last flag cleared undoes both. OpenCursor and CloseCursor hold flag 0
 * for the life of the cursor. The destructor closes the dataset first and then clears whatever
 * flags remain.
 */
#include "engine/dataset/ordo_db_dataset.h"

#include "engine/dataset/ordo_session.h"
#include "platform/try_finally.h"
#include "toolkit/data/database_error.h"
#include "toolkit/data/exception_handler.h"

namespace ordo {

TOrdoDBDataSet::TOrdoDBDataSet(tk::TComponent* owner) : TOrdoDataSet(owner) {}

TOrdoDBDataSet::~TOrdoDBDataSet() {
  try {
    tk::TDataSet::Close();
  } catch (...) {
    tk::HandleCurrentException(this);
  }
  // A flag a failed step left set still holds the database.
  while (dbFlags_ != 0 && database_ != nullptr) {
    // Each pass clears the lowest set flag: with dbFlags_ at 0x18 it clears 3, then 4.
    uint8_t flag = 0;
    while ((dbFlags_ & (1u << flag)) == 0) ++flag;
    try {
      SetDBFlag(flag, false);
    } catch (...) {
      tk::HandleCurrentException(this);
      // Zeroing the flags ends the loop after a failure, and the exception does not leave the
      // destructor.
      dbFlags_ = 0;
    }
  }
}

void TOrdoDBDataSet::SetDatabaseName(const std::string& name) {
  if (Loading()) {
    databaseName_ = name;
    return;
  }
  if (name == databaseName_) return;
  CheckInactive();
  // An inactive dataset can still hold the database through a flag other than 0, so CheckInactive
  // alone is not enough.
  if (database_ != nullptr) tk::DatabaseError(std::string(kDatabaseOpen));
  databaseName_ = name;
  DataEvent(tk::dePropertyChange, 0);
}

void TOrdoDBDataSet::SetSessionName(const std::string& name) {
  CheckInactive();
  sessionName_ = name;
  DataEvent(tk::dePropertyChange, 0);
}

TOrdoSession& TOrdoDBDataSet::DBSession() const {
  if (database_ != nullptr && database_->GetSession() != nullptr) return *database_->GetSession();
  return Sessions().GetSession(sessionName_);
}

void TOrdoDBDataSet::SetDBFlag(uint8_t flag, bool value) {
  if (flag > 15) return;
  const auto bit = static_cast<uint16_t>(1u << flag);
  if (value) {
    if ((dbFlags_ & bit) != 0) return;
    if (dbFlags_ == 0) {
      // A database of that name still in the default session moves to the
      // session the dataset names.
      if (!databaseName_.empty() && !sessionName_.empty()) {
        TOrdoSession* target = Sessions().FindSession(sessionName_);
        if (target != nullptr && target != &DefaultSession() &&
            target->FindDatabase(databaseName_) == nullptr) {
          if (TOrdoDatabase* moving = DefaultSession().FindDatabase(databaseName_))
            moving->ValidateSession(true);
        }
      }
      TOrdoSession& session = Sessions().GetSession(sessionName_);
      TOrdoDatabase* database = session.OpenDatabase(databaseName_, Owner());
      database->AddDataSet(this);
      database_ = database;
    }
    dbFlags_ = static_cast<uint16_t>(dbFlags_ | bit);
    return;
  }
  if ((dbFlags_ & bit) == 0) return;
  // With flags 0 and 3 set (0x09), clearing 3 leaves 0x01 and the database stays in use.
  dbFlags_ = static_cast<uint16_t>(dbFlags_ & ~bit);
  if (dbFlags_ != 0 || database_ == nullptr) return;
  TOrdoDatabase* database = database_;
  // Both fields are reset before the calls out, so the dataset no longer claims the database if
  // one of them raises.
  database_ = nullptr;
  database->RemoveDataSet(this);
  TOrdoSession* session = database->GetSession();
  if (session != nullptr) session->CloseDatabase(database);
}

void TOrdoDBDataSet::OpenCursor(bool infoQuery) {
  SetDBFlag(0, true);
  TOrdoDataSet::OpenCursor(infoQuery);
}

void TOrdoDBDataSet::CloseCursor() {
  // Flag 0 is cleared even when closing the cursor raises.
  platform::TryFinally([&] { TOrdoDataSet::CloseCursor(); }, [&] { SetDBFlag(0, false); });
}

}  // namespace ordo
