/*
 * Keeps the process-wide list of sessions and takes each session component through activation,
 * locking, naming, passwords and the opening of databases. A scope object makes the list, and the
 * first session to enter it becomes the default one, whose activation starts the engine. Settings
 * rest in the component while it is inactive, and Activate copies them into the engine session.
 * Later setting and password calls go through LockSession, which holds one global lock shared by
 * all sessions. Deactivate closes the databases before it lets go of the engine session they work
 * on.
 */
#include "engine/dataset/ordo_session.h"

#include <exception>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/engine_start.h"
#include "engine/dataset/ordo_database.h"
#include "engine/dataset/ordo_password_dialog.h"
#include "platform/ascii_case.h"
#include "platform/code_page.h"
#include "platform/try_finally.h"
#include "toolkit/data/database_error.h"

namespace ordo {

namespace {

TOrdoSessionList* gSessions = nullptr;

// Passwords travel to the engine in the tables' code page.
std::string PasswordBytes(std::string_view password) {
  return platform::TCodePage::Get(1252).FromUtf8(password);
}

// Refuses a second session in an owner that already has an auto-session
// (before the new session joins the owner).
tk::TComponent* CheckNoAutoSession(tk::TComponent* owner) {
  if (TOrdoSession* existing = FindAutoSession(owner))
    tk::DatabaseErrorFmt(kAutoSessionExists, {existing->GetSessionName()});
  return owner;
}

}  // namespace

// --- TOrdoSessionList ---------------------------------------------------------

TOrdoSessionList::~TOrdoSessionList() {
  // Matters most when the scope's constructor fails after the default session was listed: this is
  // what then frees that session.
  CloseAll();
}

void TOrdoSessionList::AddSession(TOrdoSession* session) {
  auto locked = sessions_.LockList();
  if (locked.List().empty()) {
    // The scope's constructor adds its own session right after making the list, so that session
    // normally gets this mark. Nothing hands the mark on later.
    session->isDefault_ = true;
    defaultSession_ = session;
  }
  locked.List().push_back(session);
}

void TOrdoSessionList::RemoveSession(TOrdoSession* session) {
  sessions_.Remove(session);
  auto locked = sessions_.LockList();
  // No successor is chosen. Once the default session is gone, FindSession("") returns nullptr and
  // DefaultSession() raises, even though other sessions may still be listed.
  if (defaultSession_ == session) defaultSession_ = nullptr;
}

void TOrdoSessionList::CloseAll() {
  for (;;) {
    TOrdoSession* last = nullptr;
    {
      auto locked = sessions_.LockList();
      if (locked.List().empty()) return;
      // The list lock ends with this block, before the delete. The destructor can wait for the
      // global lock, and Deactivate asks for the list lock while holding the global one, so
      // keeping the list lock here could deadlock two threads. The loop ends because each
      // destructor calls RemoveSession, which it does only while gSessions is set.
      last = locked.List().back();
    }
    delete last;  // removes itself from the list
  }
}

TOrdoSession* TOrdoSessionList::FindSession(std::string_view name) {
  auto locked = sessions_.LockList();
  // An empty name is settled before the comparison, so a session that has no name yet is not found
  // by it unless it is the default one.
  if (name.empty()) return defaultSession_;
  for (TOrdoSession* session : locked.List())
    if (platform::SameTextAscii(session->GetSessionName(), name)) return session;
  return nullptr;
}

TOrdoSession& TOrdoSessionList::GetSession(std::string_view name) {
  TOrdoSession* session = FindSession(name);
  if (session == nullptr) tk::DatabaseErrorFmt(kSessionNameInvalid, {name});
  return *session;
}

int32_t TOrdoSessionList::Count() {
  auto locked = sessions_.LockList();
  return static_cast<int32_t>(locked.List().size());
}

TOrdoSession* TOrdoSessionList::Item(int32_t index) {
  auto locked = sessions_.LockList();
  // The list lock is released on return, so it protects the lookup but does not keep the returned
  // session alive.
  if (index < 0 || index >= static_cast<int32_t>(locked.List().size())) tk::ListIndexError(index);
  return locked.List()[static_cast<size_t>(index)];
}

std::vector<TOrdoSession*> TOrdoSessionList::List() {
  auto locked = sessions_.LockList();
  return locked.List();
}

int32_t TOrdoSessionList::TakeNumber() {
  std::lock_guard<std::recursive_mutex> guard(globalLock_);
  // Freed numbers are used again: with 0 and 2 taken this gives 1, which MakeAutoSessionName shows
  // as the suffix "_2".
  const int32_t number = numbers_.OpenBit();
  numbers_.SetBit(number, true);
  return number;
}

void TOrdoSessionList::FreeNumber(int32_t number) {
  std::lock_guard<std::recursive_mutex> guard(globalLock_);
  // -1 stands for a session without a number and is ignored.
  if (number >= 0) numbers_.SetBit(number, false);
}

TOrdoSessionList& Sessions() {
  if (gSessions == nullptr) tk::DatabaseError(std::string(kComponentsNotStarted));
  return *gSessions;
}

TOrdoSession& DefaultSession() {
  TOrdoSessionList& sessions = Sessions();
  if (sessions.defaultSession_ == nullptr) tk::DatabaseError(std::string(kComponentsNotStarted));
  return *sessions.defaultSession_;
}

bool DatasetComponentsStarted() noexcept {
  return gSessions != nullptr;
}

TDatasetComponentsScope::TDatasetComponentsScope() {
  if (gSessions != nullptr) tk::DatabaseError("The dataset components are started already.");
  // Must be set before the session is made, because the TOrdoSession constructor registers itself
  // through Sessions(). From then on the list owns that session, so the local pointer needs no
  // cleanup.
  gSessions = new TOrdoSessionList();
  try {
    auto* session = new TOrdoSession(nullptr);
    session->SetSessionName(kDefaultSessionName);
  } catch (...) {
    // The list is deleted while gSessions still points to it: the session's destructor needs the
    // pointer to take itself off the list, which is what ends CloseAll.
    delete gSessions;
    gSessions = nullptr;
    throw;
  }
}

TDatasetComponentsScope::~TDatasetComponentsScope() {
  // Every session goes, last first; the default one stops the engine. The
  // list stays reachable meanwhile, for the sessions' own destructors.
  try {
    gSessions->CloseAll();
  } catch (...) {
  }
  delete gSessions;
  gSessions = nullptr;
}

TOrdoSession* FindAutoSession(const tk::TComponent* owner) {
  // A session without an owner, such as the default one, therefore passes the constructor's
  // auto-session check.
  if (owner == nullptr) return nullptr;
  for (int32_t i = 0; i < owner->ComponentCount(); ++i)
    if (auto* session = dynamic_cast<TOrdoSession*>(owner->Components(i)))
      if (session->GetAutoSessionName()) return session;
  return nullptr;
}

// --- TOrdoSession: life ----------------------------------------------------------

TOrdoSession::TOrdoSession(tk::TComponent* owner) : tk::TComponent(CheckNoAutoSession(owner)) {
  Sessions().AddSession(this);
}

TOrdoSession::~TOrdoSession() {
  MarkDestroying();
  try {
    SetActive(false);
  } catch (...) {
    // Deactivation releases everything before it raises; nothing to add.
  }
  // Databases of other owners move to the default session (or, for the
  // default session itself, lose their session).
  std::vector<TOrdoDatabase*> databases = databases_;
  // Walks the copy, so a database that leaves databases_ on the way cannot upset the iteration.
  for (TOrdoDatabase* database : databases) {
    // The link to this dying session is cut before the database looks for a new one. The name is
    // then emptied because FindSession takes an empty name as the default session.
    database->session_ = nullptr;
    if (!isDefault_ && !database->Destroying()) {
      database->sessionName_.clear();
      try {
        database->ValidateSession(false);
      } catch (...) {
      }
    }
  }
  databases_.clear();
  // Tests gSessions instead of calling Sessions(), which raises when there is no list; an
  // exception must not leave a destructor.
  if (autoSessionNumber_ >= 0 && gSessions != nullptr) gSessions->FreeNumber(autoSessionNumber_);
  if (gSessions != nullptr) gSessions->RemoveSession(this);
  // Owned databases (temporary ones) are gone with the deactivation; any
  // other owned component is freed by TComponent without reaching back here.
  DestroyComponents();
}

void TOrdoSession::SetActive(bool active) {
  if (Loading()) {
    // While properties are still being loaded, the wish is only noted. Loaded carries it out once
    // the other settings are in place.
    streamedActive_ = active;
    return;
  }
  if (active == GetActive()) return;
  if (active)
    Activate();
  else
    Deactivate();
}

void TOrdoSession::Activate() {
  std::lock_guard<std::recursive_mutex> guard(Sessions().GlobalLock());
  // Runs before the name check and before anything is pushed, so a handler can still supply the
  // session name or change settings that need an inactive session.
  if (OnStartup) OnStartup(this);
  if (GetActive()) return;  // the startup handler activated it
  if (sessionName_.empty()) tk::DatabaseError(std::string(kSessionNameMissing));
  if (!isDefault_) DefaultSession().SetActive(true);
  if (isDefault_) {
    StartEngine();
    // The default session only borrows the pointer that the started engine made current.
    // ownSession_ stays empty, and StopEngine ends the engine session.
    engineSession_ = GetCurrentSession();
  } else {
    ownSession_ = CreateSession(false);
    // From here GetActive() is true, so a failure in the steps below has to go through Deactivate
    // to make the session inactive again.
    engineSession_ = ownSession_.get();
  }
  try {
    PushSettings();
    if (sessionType_ == stLocal)
      engineSession_->SetRemote(false);
    else
      ConnectRemote();
  } catch (...) {
    try {
      Deactivate();
    } catch (...) {
    }
    // Rethrows the failure of the activation itself; one raised by the rollback has already been
    // dropped in the inner handler.
    throw;
  }
}

void TOrdoSession::PushSettings() {
  TDataSession& engine = *engineSession_;
  engine.SetPrivateDir(privateDir_);
  engine.SetStrictChangeDetection(strictChangeDetection_);
  engine.SetForceBufferFlush(forceBufferFlush_);
  engine.SetLockRetryCount(lockRetryCount_);
  engine.SetLockWaitTime(lockWaitTime_);
  engine.SetLockProtocol(lockProtocol_);
  engine.SetProgressSteps(progressSteps_);
  // The trace flag is the engine's too (read only by a remote session).
  engine.RemoteTrace = remoteTrace_;
  // BufferSizes is read only here, so changing it on an active session takes effect at the next
  // activation.
  engine.DataBufferSize = BufferSizes[0];
  engine.DataBufferCount = BufferSizes[1];
  engine.IndexBufferSize = BufferSizes[2];
  engine.BlobBufferSize = BufferSizes[3];
  engine.BlobBufferCount = BufferSizes[4];
}

void TOrdoSession::ConnectRemote() {
  TDataSession& engine = *engineSession_;
  // A LAN connection runs without compression; the Internet type leaves it on.
  engine.SetNoCompression(remoteType_ == rtLAN);
  engine.RemoteHost = remoteHost_;
  engine.RemoteAddress = remoteAddress_;
  engine.RemotePort = remotePort_;
  engine.RemoteService = remoteService_;
  engine.RemoteTrace = remoteTrace_;
  engine.RemoteUser = remoteUser_;
  engine.RemotePassword = remotePassword_;
  engine.SetRemote(true);
  engine.Connect();
  // The callback looks up OnRemoteTrace for each line, so a handler may be set or replaced while
  // connected. It captures this session, which is why Deactivate takes it out again.
  engine.SetTraceCallback([this](std::string_view line) {
    if (OnRemoteTrace) OnRemoteTrace(this, std::string(line));
  });
  engine.SetLoginCallback(
      [this](std::string& user, std::string& password) { return RemoteLogin(user, password); });
  platform::TryFinally(
      [&] {
        engine.Login();
        engine.SendSessionParams();
      },
      [&] { engine.SetLoginCallback({}); });
}

bool TOrdoSession::RemoteLogin(std::string& user, std::string& password) {
  // A handler that leaves the flag alone lets the login go on, the opposite of GetPassword, where
  // an untouched flag means stop.
  bool continueOn = true;
  if (OnRemoteLogin)
    OnRemoteLogin(this, user, password, continueOn);
  else
    continueOn = LoginDialog(user, password);
  return continueOn;
}

void TOrdoSession::DeactivateOthers() {
  // Walks a copy, so the list lock is not held while the other sessions shut down.
  for (TOrdoSession* other : Sessions().List())
    if (other != this && other->GetActive()) other->SetActive(false);
}

void TOrdoSession::Deactivate() {
  std::lock_guard<std::recursive_mutex> guard(Sessions().GlobalLock());
  std::exception_ptr first;
  // Keeps the first failure only. Each stage below catches its own errors, so a database that
  // fails to close does not stop the logout or the release of the engine session.
  const auto keep = [&first] {
    if (!first) first = std::current_exception();
  };
  if (isDefault_) {
    try {
      DeactivateOthers();
    } catch (...) {
      keep();
    }
  }
  // The databases close against the current engine session. This comes after DeactivateOthers
  // because those sessions switch the current one during their own shutdown.
  SetCurrentSession(engineSession_);
  // Databases, last first: temporary ones are freed, the others closed.
  for (size_t i = databases_.size(); i > 0; --i) {
    // With three databases i runs 3, 2, 1. If closing the third also removes the second, the size
    // is 1, so i = 2 is skipped and i = 1 still reaches the first.
    if (i > databases_.size()) continue;  // the list shrank under a close
    TOrdoDatabase* database = databases_[i - 1];
    try {
      if (database->IsTemporary())
        delete database;
      else
        database->Close();
    } catch (...) {
      keep();
    }
  }
  if (sessionType_ == stRemote && engineSession_ != nullptr) {
    try {
      if (engineSession_->Connected || engineSession_->LoggedIn) engineSession_->Logout();
    } catch (...) {
      keep();
    }
    // Reached even when the logout failed, so the engine session keeps no callback that points to
    // this component.
    engineSession_->SetTraceCallback({});
    engineSession_->SetLoginCallback({});
  }
  try {
    if (isDefault_) {
      // Cleared before the engine stops, so GetActive() is already false and no pointer into the
      // stopped engine remains if StopEngine raises.
      engineSession_ = nullptr;
      StopEngine();
    } else {
      engineSession_ = nullptr;
      platform::TryFinally(
          [&] { FreeSession(ownSession_); },
          [&] {
            // The freed engine session must not stay current, so the default session's takes its
            // place, or none. The list is read directly because DefaultSession() would raise when
            // there is no default session.
            TOrdoSession* fallback = gSessions != nullptr ? gSessions->defaultSession_ : nullptr;
            SetCurrentSession(fallback != nullptr ? fallback->engineSession_ : nullptr);
          });
    }
  } catch (...) {
    keep();
  }
  engineSession_ = nullptr;
  ownSession_.reset();
  // Raised last: the session is inactive by now whether or not something failed.
  if (first) std::rethrow_exception(first);
}

void TOrdoSession::LockSession() {
  const std::thread::id self = std::this_thread::get_id();
  // This test needs no lock. Only the running thread stores its own id here, so a match proves
  // that it holds the global lock, and lockCount_ is changed only by that holder.
  if (lockOwner_.load() == self) {
    ++lockCount_;
    return;
  }
  std::recursive_mutex& global = Sessions().GlobalLock();
  // The mutex is re-entrant, so a thread that holds one session's lock can take another's without
  // blocking itself.
  global.lock();
  lockOwner_.store(self);
  lockCount_ = 1;
  try {
    if (engineSession_ == nullptr)
      SetActive(true);
    else
      SetCurrentSession(engineSession_);
  } catch (...) {
    // The rollback has to happen here: when the constructor of TSessionLock raises, its destructor
    // does not run and UnlockSession is never called.
    lockCount_ = 0;
    lockOwner_.store(std::thread::id());
    global.unlock();
    throw;
  }
}

void TOrdoSession::UnlockSession() {
  // A call without a matching lock, or from a thread that does not hold it, does nothing.
  if (lockCount_ <= 0 || lockOwner_.load() != std::this_thread::get_id()) return;
  if (--lockCount_ == 0) {
    // The owner is cleared before the mutex is released; done afterwards, it could wipe out the id
    // that the next thread had just stored.
    lockOwner_.store(std::thread::id());
    Sessions().GlobalLock().unlock();
  }
}

// --- Settings ----------------------------------------------------------------------

template <typename T, typename Push>
void TOrdoSession::SetKept(T& field, const T& value, Push push) {
  // An inactive session only stores the value; PushSettings hands it over at activation. Taking
  // the lock here would activate the session merely to set a property.
  if (!GetActive()) {
    field = value;
    return;
  }
  TSessionLock lock(*this);
  // Compared under the lock, and an equal value causes no engine call.
  if (field != value) {
    field = value;
    push(*engineSession_);
  }
}

void TOrdoSession::SetForceBufferFlush(bool value) {
  SetKept(forceBufferFlush_, value, [&](TDataSession& e) { e.SetForceBufferFlush(value); });
}

void TOrdoSession::SetStrictChangeDetection(bool value) {
  SetKept(strictChangeDetection_, value,
          [&](TDataSession& e) { e.SetStrictChangeDetection(value); });
}

void TOrdoSession::SetLockRetryCount(uint8_t value) {
  SetKept(lockRetryCount_, value, [&](TDataSession& e) { e.SetLockRetryCount(value); });
}

void TOrdoSession::SetLockWaitTime(uint16_t value) {
  SetKept(lockWaitTime_, value, [&](TDataSession& e) { e.SetLockWaitTime(value); });
}

void TOrdoSession::SetLockProtocol(uint8_t value) {
  SetKept(lockProtocol_, value, [&](TDataSession& e) { e.SetLockProtocol(value); });
}

void TOrdoSession::SetProgressSteps(uint16_t value) {
  // No error is raised: 100 is stored, while 101 leaves the previous value in place.
  if (value > kMaxProgressSteps) return;
  SetKept(progressSteps_, value, [&](TDataSession& e) { e.SetProgressSteps(value); });
}

void TOrdoSession::SetPrivateDir(const std::string& value) {
  SetKept(privateDir_, value, [&](TDataSession& e) { e.SetPrivateDir(value); });
}

void TOrdoSession::SetRemoteTrace(bool value) {
  SetKept(remoteTrace_, value, [&](TDataSession& e) { e.RemoteTrace = value; });
}

void TOrdoSession::CheckInactive() const {
  // The settings guarded by this are read while connecting, so a change on an active session would
  // not reach the engine.
  if (GetActive()) tk::DatabaseError(std::string(kSessionActive));
}

void TOrdoSession::SetSessionType(TSessionType value) {
  CheckInactive();
  // Deactivate and OpenDatabase read the type too, so it must stay the same from activation to
  // shutdown.
  sessionType_ = value;
}

void TOrdoSession::SetRemoteType(TRemoteType value) {
  CheckInactive();
  remoteType_ = value;
}

void TOrdoSession::SetRemoteHost(const std::string& value) {
  CheckInactive();
  remoteHost_ = value;
}

void TOrdoSession::SetRemoteAddress(const std::string& value) {
  CheckInactive();
  remoteAddress_ = value;
}

void TOrdoSession::SetRemotePort(int32_t value) {
  CheckInactive();
  remotePort_ = value;
}

void TOrdoSession::SetRemoteService(const std::string& value) {
  CheckInactive();
  remoteService_ = value;
}

void TOrdoSession::SetRemoteUser(const std::string& value) {
  CheckInactive();
  remoteUser_ = value;
}

void TOrdoSession::SetRemotePassword(const std::string& value) {
  CheckInactive();
  remotePassword_ = value;
}

// --- Names ---------------------------------------------------------------------------

void TOrdoSession::SetSessionName(const std::string& name) {
  // updatingName_ lets MakeAutoSessionName through; anyone else is refused while the name is
  // generated.
  if (autoSessionName_ && !updatingName_) tk::DatabaseError(std::string(kAutoSessionActive));
  CheckInactive();
  // An empty name is accepted here and refused by Activate. It must skip the search, since
  // FindSession would answer with the default session and report a false duplicate. Finding this
  // session itself is fine, so a name can change its letter case.
  if (!name.empty()) {
    TOrdoSession* other = Sessions().FindSession(name);
    if (other != nullptr && other != this) tk::DatabaseErrorFmt(kSessionNameExists, {name});
  }
  sessionName_ = name;
}

void TOrdoSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  if (value) {
    CheckInactive();
    // The counterpart of the constructor's check: that one stops a second session from joining an
    // owner with an auto-session, this one stops a session from becoming automatic when its owner
    // already has another.
    if (const tk::TComponent* owner = Owner())
      for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TOrdoSession*>(owner->Components(i));
        if (other != nullptr && other != this) tk::DatabaseError(std::string(kAutoSessionOnly));
      }
    autoSessionNumber_ = Sessions().TakeNumber();
    autoSessionName_ = true;
    try {
      MakeAutoSessionName();
    } catch (...) {
      autoSessionName_ = false;
      Sessions().FreeNumber(autoSessionNumber_);
      autoSessionNumber_ = -1;
      throw;
    }
  } else {
    if (autoSessionNumber_ >= 0) {
      Sessions().FreeNumber(autoSessionNumber_);
      autoSessionNumber_ = -1;
    }
    // The generated name stays in sessionName_; from now on it can be changed by hand.
    autoSessionName_ = false;
  }
}

void TOrdoSession::MakeAutoSessionName() {
  updatingName_ = true;
  try {
    // A component named "Orders" with number 0 becomes "Orders_1". The number is unique in the
    // process, so components of the same name under different owners still get different session
    // names.
    SetSessionName(tk::Format("%s_%d", {Name(), autoSessionNumber_ + 1}));
  } catch (...) {
    updatingName_ = false;
    throw;
  }
  updatingName_ = false;
  SetSessionNames();
}

void TOrdoSession::SetSessionNames() {
  const tk::TComponent* owner = Owner();
  if (owner == nullptr) return;
  for (int32_t i = 0; i < owner->ComponentCount(); ++i) {
    tk::TComponent* component = owner->Components(i);
    if (auto* dataset = dynamic_cast<TDatabaseUser*>(component)) {
      if (!platform::SameTextAscii(dataset->GetSessionName(), sessionName_))
        dataset->SetSessionName(sessionName_);
    } else if (auto* database = dynamic_cast<TOrdoDatabase*>(component)) {
      if (!platform::SameTextAscii(database->GetSessionName(), sessionName_))
        database->SetSessionName(sessionName_);
    }
  }
}

void TOrdoSession::SetName(const std::string& name) {
  // The component name changes first because the session name is built from it.
  tk::TComponent::SetName(name);
  if (autoSessionName_) MakeAutoSessionName();
}

void TOrdoSession::Loaded() {
  tk::TComponent::Loaded();
  // The siblings get the session name before a noted activation runs.
  if (autoSessionName_) SetSessionNames();
  if (streamedActive_) {
    streamedActive_ = false;
    SetActive(true);
  }
}

void TOrdoSession::Notification(tk::TComponent* component, tk::TOperation operation) {
  tk::TComponent::Notification(component, operation);
  if (!autoSessionName_ || operation != tk::opInsert || component == this) return;
  // Only components added to the same owner follow the auto-session.
  if (component->Owner() != Owner()) return;
  if (auto* dataset = dynamic_cast<TDatabaseUser*>(component)) {
    dataset->AssignSessionName(sessionName_);
  } else if (auto* database = dynamic_cast<TOrdoDatabase*>(component)) {
    database->SetSession(this);
  }
}

// --- Passwords -------------------------------------------------------------------------

void TOrdoSession::AddPassword(std::string_view password) {
  // Converted before the lock is taken, so a character the code page lacks raises without
  // activating the session.
  const std::string bytes = PasswordBytes(password);
  TSessionLock lock(*this);
  const bool known = engineSession_->FindPassword(bytes);
  engineSession_->AddPassword(bytes);
  // Counts only a password that was missing before and is there now. GetPassword relies on this,
  // so entering a known password again is no progress.
  if (!known && engineSession_->FindPassword(bytes)) ++passwordsAdded_;
}

void TOrdoSession::RemovePassword(std::string_view password) {
  const std::string bytes = PasswordBytes(password);
  TSessionLock lock(*this);
  engineSession_->RemovePassword(bytes);
}

void TOrdoSession::RemoveAllPasswords() {
  TSessionLock lock(*this);
  engineSession_->RemoveAllPasswords();
}

bool TOrdoSession::GetPassword() {
  // If the count is 4 and the handler adds a known password, it stays 4 and the answer is False; a
  // new one makes it 5, and True needs the handler's consent as well.
  const uint64_t before = passwordsAdded_;
  bool continueOn = false;
  if (OnPassword)
    OnPassword(this, continueOn);
  else
    continueOn = PasswordDialog(*this);
  // Trying again with the same passwords would be refused again: only a
  // password added meanwhile makes another attempt worth it.
  return continueOn && passwordsAdded_ != before;
}

// --- Databases -------------------------------------------------------------------------

TOrdoDatabase* TOrdoSession::Databases(int32_t index) const {
  if (index < 0 || index >= DatabaseCount()) tk::ListIndexError(index);
  return databases_[static_cast<size_t>(index)];
}

void TOrdoSession::AddDatabase(TOrdoDatabase* database) {
  databases_.push_back(database);
  if (DatabaseNotify) DatabaseNotify(dnAdded, database);
}

void TOrdoSession::RemoveDatabase(TOrdoDatabase* database) {
  for (auto it = databases_.begin(); it != databases_.end(); ++it)
    if (*it == database) {
      databases_.erase(it);
      break;
    }
  // Sent after the entry has gone, and also when the database was not in the list.
  if (DatabaseNotify) DatabaseNotify(dnRemoved, database);
}

TOrdoDatabase* TOrdoSession::FindDatabase(std::string_view name) {
  for (TOrdoDatabase* database : databases_) {
    const std::string& own = database->GetDatabaseName();
    // A permanent database without a name is never matched, not even by an empty search name.
    if ((!own.empty() || database->IsTemporary()) && platform::SameTextAscii(own, name))
      return database;
  }
  return nullptr;
}

TOrdoDatabase* TOrdoSession::DoFindDatabase(std::string_view name, const tk::TComponent* owner) {
  // A shared database of the same owner is preferred. Otherwise the first one of that name is
  // taken, whoever owns it and whether or not it is shared.
  if (owner != nullptr)
    for (TOrdoDatabase* database : databases_)
      if (database->Owner() == owner && database->GetHandleShared() &&
          platform::SameTextAscii(database->GetDatabaseName(), name))
        return database;
  return FindDatabase(name);
}

TOrdoDatabase* TOrdoSession::FindSharedHandle(std::string_view name) {
  for (TOrdoDatabase* database : databases_)
    if (database->GetConnected() && database->GetHandleShared() &&
        platform::SameTextAscii(database->GetDatabaseName(), name))
      return database;
  return nullptr;
}

TOrdoDatabase* TOrdoSession::OpenDatabase(const std::string& name, tk::TComponent* owner) {
  TSessionLock lock(*this);
  TOrdoDatabase* database = DoFindDatabase(name, owner);
  if (database != nullptr) {
    // Opened before the count goes up, so a failed open leaves no reference behind.
    database->Open();
    ++database->referenceCount_;
    return database;
  }
  // The new database belongs to the session; the owner argument only guides the search above.
  auto* created = new TOrdoDatabase(this);
  try {
    created->temporary_ = true;
    created->SetDatabaseName(name);
    // The in-memory name is no directory, so a local session sets neither a directory nor a remote
    // database for it.
    if (platform::SameTextAscii(name, kMemoryDatabaseName)) {
      if (sessionType_ == stRemote) created->SetRemoteDatabase(name);
    } else if (sessionType_ == stLocal) {
      // In a local session the name itself serves as the directory: opening "data/orders" uses
      // that path.
      created->SetDirectory(name);
    } else {
      created->SetRemoteDatabase(name);
    }
    // With KeepConnections at its default of True, a temporary database stays open at zero
    // references until the session is deactivated.
    created->SetKeepConnection(keepConnections_);
    created->Open();
    ++created->referenceCount_;
  } catch (...) {
    delete created;
    throw;
  }
  return created;
}

void TOrdoSession::CloseDatabase(TOrdoDatabase* database) {
  if (database == nullptr) return;
  if (database->referenceCount_ > 0) --database->referenceCount_;
  // After two opens the first close leaves one reference and the database open; the second reaches
  // 0 and goes on, unless the connection is to be kept.
  if (database->referenceCount_ != 0 || database->GetKeepConnection()) return;
  // A temporary database that is already closing or being destroyed is left alone, so a release
  // that comes from its own shutdown does not delete it twice.
  if (!database->IsTemporary())
    database->Close();
  else if (!database->Destroying() && !database->closing_)
    delete database;
}

void TOrdoSession::GetTableNames(const std::string& databaseName, tk::TStrings& list) {
  list.BeginUpdate();
  platform::TryFinally(
      [&] {
        list.Clear();
        // Opened outside the inner block: a failed open has no reference to give back, and the
        // list is already empty.
        TOrdoDatabase* database = OpenDatabase(databaseName);
        platform::TryFinally(
            [&] {
              // Leaves only this lambda; the database is still released and the list update still
              // ends.
              if (database->Directory() == nullptr) return;
              std::vector<std::string> names;
              database->Directory()->GetTableNames(names);
              for (const std::string& name : names) list.Add(name);
            },
            [&] { CloseDatabase(database); });
      },
      [&] { list.EndUpdate(); });
}

}  // namespace ordo
