/*
 * Ties a named database component to one counted engine directory through its session. Opening
 * settles the session by name, checks the name against the session's other databases, then opens
 * the directory or borrows that of a sharing database. directory_ doubles as the open flag: the
 * name and path setters refuse a change while it is set, and transaction calls refuse while it is
 * null. Closing runs the datasets' own closes first, and these may come back into Close, so
 * closing_ and a second look at directory_ keep the release single.
 */
#include "engine/dataset/ordo_database.h"

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/dataset/ordo_session.h"
#include "engine/files/engine_utils.h"
#include "platform/ascii_case.h"
#include "toolkit/data/database_error.h"

namespace ordo {

bool IsPathName(std::string_view name) {
  return name.empty() || ContainsPath(name);
}

TOrdoDatabase::TOrdoDatabase(tk::TComponent* owner) : tk::TComponent(owner) {
  // An auto-session of the owner claims the database; else a session that
  // owns it; else the default session.
  TOrdoSession* session = FindAutoSession(owner);
  if (session == nullptr) session = dynamic_cast<TOrdoSession*>(owner);
  if (session == nullptr) session = &DefaultSession();
  session_ = session;
  sessionName_ = session->GetSessionName();
  session->AddDatabase(this);
}

TOrdoDatabase::~TOrdoDatabase() {
  MarkDestroying();
  try {
    // Runs while session_ is still set, because Close reaches the engine through it; only
    // afterwards does the database leave the session's list.
    Close();
  } catch (...) {
    // Close releases everything before it raises.
  }
  datasets_.clear();
  if (session_ != nullptr) session_->RemoveDatabase(this);
}

std::string TOrdoDatabase::GetEngineVersion() const {
  return kComponentsEngineVersion;
}

bool TOrdoDatabase::GetInTransaction() const {
  return directory_ != nullptr && directory_->GetInTransaction();
}

void TOrdoDatabase::SetSession(TOrdoSession* session) {
  if (session == session_) return;
  if (session_ != nullptr) session_->RemoveDatabase(this);
  session_ = session;
  if (session_ != nullptr) {
    sessionName_ = session_->GetSessionName();
    session_->AddDatabase(this);
  }
}

// --- Properties ------------------------------------------------------------------------

void TOrdoDatabase::CheckNotOpen() const {
  if (directory_ != nullptr) tk::DatabaseError(std::string(kDatabaseOpen));
}

void TOrdoDatabase::SetConnected(bool value) {
  if (Loading()) {
    // Name, directory and session may not be loaded yet, so the wish is kept until Loaded opens
    // the database.
    streamedConnected_ = value;
    return;
  }
  if (value)
    Open();
  else
    Close();
}

void TOrdoDatabase::SetDatabaseName(const std::string& name) {
  if (Loading()) {
    databaseName_ = name;
    return;
  }
  // Comes before the open check, so writing the same name to an open database is accepted.
  // SetSessionName tests in the other order and refuses even the same name.
  if (name == databaseName_) return;
  CheckNotOpen();
  // Only a temporary database may carry a folder path as its name. An empty name is let through to
  // clear it, and Open refuses it later.
  if (!temporary_ && !name.empty() && IsPathName(name))
    tk::DatabaseErrorFmt(kDatabaseNameInvalid, {name});
  CheckDuplicateName(name);
  databaseName_ = name;
}

void TOrdoDatabase::SetDirectory(const std::string& path) {
  CheckNotOpen();
  directoryPath_ = path;
}

void TOrdoDatabase::SetRemoteDatabase(const std::string& name) {
  CheckNotOpen();
  remoteDatabase_ = name;
}

void TOrdoDatabase::SetKeepConnection(bool value) {
  if (value == keepConnection_) return;
  keepConnection_ = value;
  if (!value && referenceCount_ == 0) Close();
}

void TOrdoDatabase::SetSessionName(const std::string& name) {
  if (Loading()) {
    sessionName_ = name;
    return;
  }
  CheckNotOpen();
  if (name == sessionName_) return;
  sessionName_ = name;
  // A name without a session is no error yet: the database stays in its old session, and Open
  // raises.
  ValidateSession(false);
}

void TOrdoDatabase::Loaded() {
  tk::TComponent::Loaded();
  if (streamedConnected_) {
    streamedConnected_ = false;
    Open();
  } else {
    ValidateSession(false);
  }
}

// --- Sessions and names ------------------------------------------------------------------

void TOrdoDatabase::ValidateSession(bool activate) {
  TOrdoSession* found =
      activate ? &Sessions().GetSession(sessionName_) : Sessions().FindSession(sessionName_);
  if (found != nullptr && found != session_) {
    // The move precedes the name check because CheckDuplicateName searches the list of session_.
    // On a clash the name is cleared but the move stands.
    if (session_ != nullptr) session_->RemoveDatabase(this);
    session_ = found;
    session_->AddDatabase(this);
  }
  try {
    CheckDuplicateName(databaseName_);
  } catch (...) {
    databaseName_.clear();
    throw;
  }
  if (activate) session_->SetActive(true);
}

void TOrdoDatabase::CheckDuplicateName(const std::string& name) {
  if (name.empty() || session_ == nullptr) return;
  for (int32_t i = 0; i < session_->DatabaseCount(); ++i) {
    TOrdoDatabase* other = session_->Databases(i);
    if (other == this) continue;
    const std::string& otherName = other->GetDatabaseName();
    if (otherName.empty() && !other->IsTemporary()) continue;
    if (!platform::SameTextAscii(otherName, name)) continue;
    if (handleShared_ && other->handleShared_) return;
    // A database inside its own Close can have a count of 0 and still be running code, so closing_
    // protects it from the delete below.
    if (!other->temporary_ || other->referenceCount_ != 0 || other->closing_)
      tk::DatabaseErrorFmt(kDatabaseNameExists, {name});
    // A temporary database nobody uses makes room.
    delete other;
    // The deleted database has taken itself off the list being walked, so the loop must not go on.
    return;
  }
}

// --- Opening and closing ------------------------------------------------------------------

void TOrdoDatabase::Open() {
  if (directory_ != nullptr) return;
  // Runs before the name is checked and while the database is still closed, so a handler can still
  // set the name, directory or session.
  if (BeforeConnect) BeforeConnect(this);
  if (databaseName_.empty() && !temporary_) tk::DatabaseError(std::string(kDatabaseNameMissing));
  ValidateSession(true);
  TOrdoSession& session = *session_;
  TSessionLock lock(session);
  TDataSession* engine = session.GetEngineSession();
  if (engine == nullptr) return;
  if (handleShared_) {
    TOrdoDatabase* lender = session.FindSharedHandle(databaseName_);
    if (lender != nullptr && lender != this) {
      // The borrower counts its own reference to the lender's directory,
      // so the directory outlives whichever of the two closes first.
      TDataDirectory& shared = *lender->directory_;
      directory_ = &engine->OpenDataDirectory(shared.GetDatabaseName(), shared.GetDirectoryPath());
      borrowed_ = true;
      return;
    }
  }
  // A path is not passed on as a database name: the engine gets an empty name, and directoryPath_
  // tells it the folder.
  const std::string name = IsPathName(databaseName_) ? std::string() : databaseName_;
  if (session.GetSessionType() == stLocal)
    directory_ = &engine->OpenDataDirectory(name, directoryPath_, false);
  else
    directory_ = &engine->OpenDataDirectory(TrimBackslashes(remoteDatabase_), "", false);
  if (session.DatabaseNotify) session.DatabaseNotify(dnOpened, this);
}

void TOrdoDatabase::Close() {
  if (directory_ == nullptr) return;
  if (session_ != nullptr && session_->DatabaseNotify) session_->DatabaseNotify(dnClosed, this);
  // Only the outermost call resets closing_; if a nested one did, a temporary database could be
  // freed while the outer Close still runs.
  const bool outer = !closing_;
  closing_ = true;
  try {
    CloseDataSets();
  } catch (...) {
    if (outer) closing_ = false;
    // The directory is released all the same; the dataset's error goes on.
    if (directory_ != nullptr) {
      TDataDirectory* directory = directory_;
      directory_ = nullptr;
      referenceCount_ = 0;
      borrowed_ = false;
      // A failure here is swallowed so that the caller gets the dataset's error, rethrown below.
      try {
        if (session_ != nullptr && session_->GetEngineSession() != nullptr)
          session_->GetEngineSession()->CloseDataDirectory(directory, false);
      } catch (...) {
      }
    }
    throw;
  }
  if (outer) closing_ = false;
  // A nested close (the last dataset leaving with KeepConnection False)
  // may have released the directory already.
  TDataDirectory* directory = directory_;
  // Cleared before the engine call, so the database counts as closed even if that call raises.
  directory_ = nullptr;
  referenceCount_ = 0;
  borrowed_ = false;
  if (directory != nullptr && session_ != nullptr && session_->GetEngineSession() != nullptr)
    session_->GetEngineSession()->CloseDataDirectory(directory, false);
}

// --- Datasets ---------------------------------------------------------------------------------

void TOrdoDatabase::AddDataSet(TDatabaseUser* dataset) {
  // RemoveDataSet erases one entry only, so a dataset listed twice would leave a pointer behind
  // after it is gone.
  for (TDatabaseUser* listed : datasets_)
    if (listed == dataset) return;
  datasets_.push_back(dataset);
}

void TOrdoDatabase::RemoveDataSet(TDatabaseUser* dataset) {
  for (auto it = datasets_.begin(); it != datasets_.end(); ++it)
    if (*it == dataset) {
      datasets_.erase(it);
      return;
    }
}

TDatabaseUser* TOrdoDatabase::DataSets(int32_t index) const {
  if (index < 0 || index >= DataSetCount()) tk::ListIndexError(index);
  return datasets_[static_cast<size_t>(index)];
}

void TOrdoDatabase::CloseDataSets() {
  // Takes the last entry anew each time, since a closing dataset removes itself from the list and
  // would invalidate an iterator. Entries uno, dos, tres close as tres, dos, uno.
  while (!datasets_.empty()) {
    TDatabaseUser* last = datasets_.back();
    last->Close();
    // A dataset that stayed listed after its close is let go here, so the
    // loop always ends.
    if (!datasets_.empty() && datasets_.back() == last) datasets_.pop_back();
  }
}

// --- Transactions ----------------------------------------------------------------------------

void TOrdoDatabase::CheckActive() const {
  if (directory_ == nullptr) tk::DatabaseError(std::string(kDatabaseClosed));
}

void TOrdoDatabase::StartTransaction() {
  CheckActive();
  if (directory_->GetInTransaction()) tk::DatabaseErrorFmt(kTransactionActive, {databaseName_});
  directory_->StartTransaction(false);
}

void TOrdoDatabase::Commit(bool forceFlush) {
  // Must come first: the next line dereferences directory_, which is null while closed.
  CheckActive();
  if (!directory_->GetInTransaction()) tk::DatabaseErrorFmt(kNoTransaction, {databaseName_});
  directory_->CommitTransaction({.ForceFlush = forceFlush});
}

void TOrdoDatabase::Rollback() {
  CheckActive();
  if (!directory_->GetInTransaction()) tk::DatabaseErrorFmt(kNoTransaction, {databaseName_});
  directory_->RollbackTransaction(false);
}

}  // namespace ordo
