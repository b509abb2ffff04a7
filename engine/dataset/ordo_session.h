#pragma once
// The session components: TOrdoSessionList (Sessions()), TOrdoSession and
// the default session "Default" (DefaultSession()).
//
// A TOrdoSession is the component face of one engine session
// (TDataSession): it keeps the session's settings as properties, starts the
// engine (the default session) or makes its own engine session (any other)
// when it becomes active, pushes every setting into the engine session,
// keeps the table passwords, owns the list of database components that use
// it, opens temporary databases on demand and answers the engine's request
// for a missing table password.
//
// Life of the unit: a TDatasetComponentsScope (held by main and by test
// fixtures) creates Sessions() and the default session, and frees every
// session, stopping the engine, when it ends. Outside such a scope
// Sessions() and DefaultSession() raise.
//
// Invariants:
//  - Only the default session starts and stops the engine; activating any
//    other session activates the default session first, and deactivating the
//    default session first deactivates every other active one (their engine
//    sessions would point into the engine's freed globals).
//  - Every session-level engine call runs under the global session lock
//    (Sessions().GlobalLock(), re-entrant), taken at the first nesting level
//    of LockSession. The nesting is counted per thread: another thread that
//    locks the same session waits for the lock.
//  - Two sessions never carry the same SessionName, letter case ignored.
//  - Passwords are UTF-8 here and Windows-1252 in the engine; a character
//    the code page lacks raises platform::ECodePageError and changes nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/cursor/data_session.h"
#include "toolkit/data/bits.h"
#include "toolkit/data/component.h"
#include "toolkit/data/string_list.h"

namespace ordo {

class TOrdoDatabase;
class TOrdoSession;
class TDataDirectory;

enum TSessionType : uint8_t { stLocal, stRemote };
enum TRemoteType : uint8_t { rtLAN, rtInternet };

// The session's events.
using TOrdoPasswordEvent = std::function<void(tk::TObject* sender, bool& continueOn)>;
using TLoginEvent = std::function<void(tk::TObject* sender, std::string& userName,
                                       std::string& password, bool& continueOn)>;
using TTraceEvent = std::function<void(tk::TObject* sender, const std::string& traceMessage)>;
// Told when a database of the session is opened (0), closed (1), added (2)
// or removed (3).
using TDatabaseNotifyHook = std::function<void(uint8_t kind, TOrdoDatabase* database)>;

inline constexpr uint8_t dnOpened = 0;
inline constexpr uint8_t dnClosed = 1;
inline constexpr uint8_t dnAdded = 2;
inline constexpr uint8_t dnRemoved = 3;

inline constexpr const char* kDefaultSessionName = "Default";
inline constexpr const char* kComponentsEngineVersion = "3.15";
inline constexpr uint16_t kMaxProgressSteps = 100;

// The component layer's own refusals (tk::EDatabaseError).
inline constexpr std::string_view kSessionNameInvalid = "Session name %s is not valid.";
inline constexpr std::string_view kSessionNameMissing = "Session name is missing.";
inline constexpr std::string_view kSessionNameExists = "Session name %s already exists.";
inline constexpr std::string_view kSessionActive =
    "Cannot perform this operation on an active session.";
inline constexpr std::string_view kAutoSessionActive =
    "Cannot perform this operation on the active auto-session.";
inline constexpr std::string_view kAutoSessionExists = "This auto-session already exists.";
inline constexpr std::string_view kAutoSessionOnly =
    "The active auto-session can be the only active session.";
inline constexpr std::string_view kComponentsNotStarted = "The dataset components are not started.";

// Every session of the process, in creation order, the set of auto-session
// numbers in use and the global session lock.
class TOrdoSessionList {
 public:
  TOrdoSessionList() = default;
  // Frees every session still listed (CloseAll).
  ~TOrdoSessionList();
  TOrdoSessionList(const TOrdoSessionList&) = delete;
  TOrdoSessionList& operator=(const TOrdoSessionList&) = delete;

  // A session added while the list is empty becomes the default session.
  void AddSession(TOrdoSession* session);
  void RemoveSession(TOrdoSession* session);
  // Frees every session, last first.
  void CloseAll();
  // "" gives the default session; otherwise the first session whose
  // SessionName equals the name ignoring case, or nullptr.
  TOrdoSession* FindSession(std::string_view name);
  // As FindSession; a missing session raises "Session name %s is not valid.".
  TOrdoSession& GetSession(std::string_view name);
  int32_t Count();
  TOrdoSession* Item(int32_t index);
  // A copy of the list, for walks that may change it.
  std::vector<TOrdoSession*> List();

  std::recursive_mutex& GlobalLock() { return globalLock_; }
  // The lowest free auto-session number, marked used; FreeNumber marks one
  // free. Both under the global lock.
  int32_t TakeNumber();
  void FreeNumber(int32_t number);

 private:
  friend class TOrdoSession;
  friend TOrdoSession& DefaultSession();
  TOrdoSession* defaultSession_ = nullptr;
  tk::TThreadList<TOrdoSession*> sessions_;
  tk::TBits numbers_;
  std::recursive_mutex globalLock_;
};

// The session list of the running unit; raises outside a
// TDatasetComponentsScope.
TOrdoSessionList& Sessions();
// The session the unit's start created ("Default").
TOrdoSession& DefaultSession();
// Whether a TDatasetComponentsScope is alive.
bool DatasetComponentsStarted() noexcept;

// The unit's start and end: creates Sessions() and the default session;
// its end frees every session (last first; the default one stops the
// engine) and the list. One scope at a time.
class TDatasetComponentsScope {
 public:
  TDatasetComponentsScope();
  ~TDatasetComponentsScope();
  TDatasetComponentsScope(const TDatasetComponentsScope&) = delete;
  TDatasetComponentsScope& operator=(const TDatasetComponentsScope&) = delete;
};

// The first TOrdoSession owned by owner that has AutoSessionName set, or
// nullptr: the session components created with that owner belong to.
TOrdoSession* FindAutoSession(const tk::TComponent* owner);

class TOrdoSession : public tk::TComponent {
 public:
  explicit TOrdoSession(tk::TComponent* owner);
  ~TOrdoSession() override;

  // --- Activation ----------------------------------------------------------
  bool GetActive() const { return engineSession_ != nullptr; }
  void SetActive(bool active);
  bool IsDefault() const { return isDefault_; }
  // The engine session (nullptr while inactive).
  TDataSession* GetEngineSession() const { return engineSession_; }

  // Nested lock around every session-level engine call: the first level
  // takes the global session lock and makes this session's engine session
  // current, activating the session when it is inactive.
  void LockSession();
  void UnlockSession();

  // --- Settings the engine keeps (pushed at once while active) -------------
  bool GetForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  bool GetStrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);
  uint8_t GetLockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(uint8_t value);
  uint16_t GetLockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(uint16_t value);
  uint8_t GetLockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(uint8_t value);
  uint16_t GetProgressSteps() const { return progressSteps_; }
  // Values above 100 are ignored.
  void SetProgressSteps(uint16_t value);
  const std::string& GetPrivateDir() const { return privateDir_; }
  void SetPrivateDir(const std::string& value);
  bool GetRemoteTrace() const { return remoteTrace_; }
  void SetRemoteTrace(bool value);

  // --- Settings that need an inactive session --------------------------------
  TSessionType GetSessionType() const { return sessionType_; }
  void SetSessionType(TSessionType value);
  TRemoteType GetRemoteType() const { return remoteType_; }
  void SetRemoteType(TRemoteType value);
  const std::string& GetRemoteHost() const { return remoteHost_; }
  void SetRemoteHost(const std::string& value);
  const std::string& GetRemoteAddress() const { return remoteAddress_; }
  void SetRemoteAddress(const std::string& value);
  int32_t GetRemotePort() const { return remotePort_; }
  void SetRemotePort(int32_t value);
  const std::string& GetRemoteService() const { return remoteService_; }
  void SetRemoteService(const std::string& value);
  const std::string& GetRemoteUser() const { return remoteUser_; }
  void SetRemoteUser(const std::string& value);
  const std::string& GetRemotePassword() const { return remotePassword_; }
  void SetRemotePassword(const std::string& value);

  // --- Other properties --------------------------------------------------------
  bool GetKeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }
  std::string GetEngineVersion() const { return kComponentsEngineVersion; }
  void SetEngineVersion(const std::string&) {}  // read-only
  const std::string& GetSessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool GetAutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool value);
  // The five buffer sizes handed to the engine session at activation: data
  // size and count, index size, BLOB size and count.
  uint32_t BufferSizes[5] = {16384, 8192, 16384, 32768, 8192};

  TOrdoPasswordEvent OnPassword;
  tk::TNotifyEvent OnStartup;
  TLoginEvent OnRemoteLogin;
  TTraceEvent OnRemoteTrace;
  TDatabaseNotifyHook DatabaseNotify;

  // --- Passwords (UTF-8; the session activates) ----------------------------------
  void AddPassword(std::string_view password);
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords();

  // --- Databases ------------------------------------------------------------------
  // The database of that name (a temporary one made and opened when none
  // exists), with its reference count raised.
  TOrdoDatabase* OpenDatabase(const std::string& name, tk::TComponent* owner = nullptr);
  // One reference less; at 0 with KeepConnection False a permanent
  // database closes and a temporary one is freed.
  void CloseDatabase(TOrdoDatabase* database);
  TOrdoDatabase* FindDatabase(std::string_view name);
  TOrdoDatabase* DoFindDatabase(std::string_view name, const tk::TComponent* owner);
  // The engine directory of the first open database of that name with
  // HandleShared set, or nullptr.
  TOrdoDatabase* FindSharedHandle(std::string_view name);
  void AddDatabase(TOrdoDatabase* database);
  void RemoveDatabase(TOrdoDatabase* database);
  int32_t DatabaseCount() const { return static_cast<int32_t>(databases_.size()); }
  TOrdoDatabase* Databases(int32_t index) const;
  // The table names of a database, opened for the call; the list stays
  // empty when it cannot be opened.
  void GetTableNames(const std::string& databaseName, tk::TStrings& list);

  // The engine's password callback: True when the engine should try again,
  // which needs passwords added during the call.
  bool GetPassword();

  // Gives the session's name to the datasets and databases of its owner.
  void SetSessionNames();

 protected:
  void Loaded() override;
  void Notification(tk::TComponent* component, tk::TOperation operation) override;

 public:
  void SetName(const std::string& name) override;

 private:
  friend class TOrdoSessionList;
  friend class TDatasetComponentsScope;

  void Activate();
  void Deactivate();
  void DeactivateOthers();
  void PushSettings();
  void ConnectRemote();
  void MakeAutoSessionName();
  void CheckInactive() const;
  // Runs the store and, on an active session, the engine setter under the
  // lock when the value changed.
  template <typename T, typename Push>
  void SetKept(T& field, const T& value, Push push);
  bool RemoteLogin(std::string& user, std::string& password);

  TDataSession* engineSession_ = nullptr;
  std::unique_ptr<TDataSession> ownSession_;  // sessions other than the default
  std::vector<TOrdoDatabase*> databases_;
  bool streamedActive_ = false;
  bool isDefault_ = false;
  bool updatingName_ = false;
  int32_t autoSessionNumber_ = -1;
  std::atomic<std::thread::id> lockOwner_{};
  int32_t lockCount_ = 0;
  uint64_t passwordsAdded_ = 0;  // passwords that joined the engine session

  bool autoSessionName_ = false;
  bool forceBufferFlush_ = false;
  bool keepConnections_ = true;
  uint8_t lockRetryCount_ = 15;
  uint16_t lockWaitTime_ = 100;
  uint8_t lockProtocol_ = lpPessimistic;
  std::string privateDir_;
  uint16_t progressSteps_ = 20;
  std::string sessionName_;
  bool strictChangeDetection_ = false;
  TSessionType sessionType_ = stLocal;
  TRemoteType remoteType_ = rtLAN;
  std::string remoteHost_;
  std::string remoteAddress_ = "127.0.0.1";
  int32_t remotePort_ = 12005;
  std::string remoteService_;
  bool remoteTrace_ = false;
  std::string remoteUser_;
  std::string remotePassword_;
};

// Holds a session's lock for a scope.
class TSessionLock {
 public:
  explicit TSessionLock(TOrdoSession& session) : session_(session) { session_.LockSession(); }
  ~TSessionLock() { session_.UnlockSession(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TOrdoSession& session_;
};

}  // namespace ordo
