#pragma once
// TDataSession: the root object of the engine. It holds the settings every
// open table, file cache and cursor of the session reads at each use, the
// table passwords that open encrypted tables, the open database directories
// (owned, shared by reference count) and the state of the client side of a
// remote database server.
//
// Settings are plain public fields read directly by the tables and cursors;
// the Set... routines are the way to change them: they store a value only
// when it differs and, for a remote session that is logged in, send the
// session parameters again.
//
// Directories are shared by folder in a local session: the path is trimmed,
// resolved as the file layer resolves names (letter case, then symbolic
// links) and ended with "/", and two paths are the same directory only when
// those results are equal byte for byte. "Memory" is the in-memory database:
// its path is only trimmed and ended with "/", and an empty one stays empty.
// A remote session shares its directories by database name.
//
// The remote client is not built yet: every operation that would talk to a
// server raises ORDO_REMOTEUNKNOWN (RaiseRemoteNotBuilt).
//
// Invariants: every directory in the list has a reference count above 0;
// a password entry is never empty, never longer than 255 characters, and no
// two entries are equal.
//
// The session has no lock of its own: callers serialise their use of it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/storage_hooks.h"

namespace ordo {

class TDataDirectory;

// Record lock protocols a cursor follows.
inline constexpr uint8_t lpPessimistic = 0;
inline constexpr uint8_t lpOptimistic = 1;

// Operation kinds handed to the database-right hook.
inline constexpr uint8_t kRightInsert = 1;
inline constexpr uint8_t kRightUpdate = 2;
inline constexpr uint8_t kRightDelete = 3;
inline constexpr uint8_t kRightSelect = 4;  // also create table, create index
inline constexpr uint8_t kRightAlter = 5;
inline constexpr uint8_t kRightDrop = 6;  // drop table, drop index

inline constexpr size_t kMaxPasswordEntryLength = 255;
inline constexpr const char* kMemoryDatabaseName = "Memory";

// The session's hooks; an empty one is simply not called.
using TLoginCallback = std::function<bool(std::string& user, std::string& password)>;
using TTraceCallback = std::function<void(std::string_view line)>;
using TMemoryDirectoryCallback = std::function<void(std::string& path)>;
using TDatabaseDirectoryCallback =
    std::function<void(std::string_view database, std::string& path)>;
using TDatabaseFlagCallback = std::function<uint8_t(std::string_view database)>;
using TDatabaseRightCallback = std::function<void(TDataDirectory& directory, uint8_t operation)>;

class TDataSession {
 public:
  explicit TDataSession(bool serverSide = false);
  // Releases everything as Destroy does; errors are dropped here (call
  // Destroy first to see them).
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  // Frees every open directory (each releases its tables, locks and
  // handles whatever fails) and the passwords, then raises the first error.
  // A second call does nothing.
  void Destroy();

  // --- Settings ----------------------------------------------------------
  const bool ServerSide;
  std::string StartDirectory;  // current folder at creation, ending in "/"
  std::string PrivateDir;      // temporary tables, sort files, rebuild copies
  uint16_t ProgressSteps = 20;
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  uint8_t LockRetryCount = 15;  // failed record-lock attempts tolerated
  uint16_t LockWaitTime = 100;  // milliseconds between two record-lock attempts
  uint8_t LockProtocol = lpPessimistic;
  uint32_t DataBufferSize = 16384;
  uint32_t DataBufferCount = 8192;
  uint32_t IndexBufferSize = 16384;
  uint32_t BlobBufferSize = 32768;
  uint32_t BlobBufferCount = 8192;

  // --- Remote client state -------------------------------------------------
  bool Remote = false;
  uint32_t SessionID = 0;
  int64_t ServerVersion = 0;  // x 10000
  bool NoCompression = true;
  bool Connected = false;
  bool LoggedIn = false;
  bool LoggingIn = false;
  std::string RemoteHost;
  std::string RemoteAddress = "127.0.0.1";
  int32_t RemotePort = 12005;
  std::string RemoteService;
  std::string RemoteUser;
  std::string RemotePassword;
  bool RemoteTrace = false;
  int32_t RemoteTimeout = 300;  // seconds

  // --- Hooks ---------------------------------------------------------------
  TLoginCallback LoginCallback;
  TTraceCallback TraceCallback;
  TMemoryDirectoryCallback MemoryDirectoryCallback;
  TDatabaseDirectoryCallback DatabaseDirectoryCallback;
  TDatabaseFlagCallback DatabaseFlagCallback;
  TDatabaseRightCallback DatabaseRightCallback;

  // --- Setters ---------------------------------------------------------------
  // A non-empty value is trimmed and ended with "/"; an empty one clears it.
  void SetPrivateDir(std::string_view path);
  void SetProgressSteps(uint16_t steps);
  void SetForceBufferFlush(bool flag);
  void SetStrictChangeDetection(bool flag);
  void SetLockRetryCount(uint8_t count);
  void SetLockWaitTime(uint16_t milliseconds);
  void SetLockProtocol(uint8_t protocol);
  // Both ignored while connected.
  void SetRemote(bool flag);
  void SetNoCompression(bool flag);
  void SetLoginCallback(TLoginCallback callback) { LoginCallback = std::move(callback); }
  void SetTraceCallback(TTraceCallback callback) { TraceCallback = std::move(callback); }

  // How the table locks (read and write locks of the index and blob files,
  // the data file's write byte) are retried: 32767 attempts 3 ms apart.
  // Tests lower it.
  const TLockRetry& GetTableLockRetry() const { return tableLockRetry_; }
  void SetTableLockRetry(const TLockRetry& retry) { tableLockRetry_ = retry; }

  // PrivateDir, or, when it is empty, the per-user temporary folder.
  std::string GetPrivateDir() const;
  // Percent between two progress notifications: 100 div ProgressSteps, 100
  // for 0 steps.
  uint16_t GetProgressPercentStep() const;

  // --- Passwords ---------------------------------------------------------------
  // Passwords compare byte for byte: "Clave" and "clave" are two.
  void AddPassword(std::string_view password);
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords();
  bool FindPassword(std::string_view password) const;

  // --- Directories -------------------------------------------------------------
  // The shared directory for the name and path, with one reference more.
  TDataDirectory& OpenDataDirectory(std::string_view databaseName, std::string_view directoryPath,
                                    bool localOnly = false);
  // One reference less; the directory is freed at 0 (raising the first
  // error of its release after everything is released). Nothing for a
  // directory that is not in the list.
  void CloseDataDirectory(TDataDirectory* directory, bool localOnly = false);
  size_t GetDirectoryCount() const { return directories_.size(); }

  // --- Host hooks ----------------------------------------------------------------
  void GetMemoryDirectory(std::string& path) const;
  void GetDatabaseDirectory(std::string_view database, std::string& path) const;
  void GetDatabaseFlag(std::string_view database, uint8_t& flag) const;
  void CheckDatabaseRight(TDataDirectory& directory, uint8_t operation) const;

  // --- Remote client -------------------------------------------------------------
  // Makes sure the connection is up before a request; the client is not
  // built yet, so this raises ORDO_REMOTEUNKNOWN.
  void EnsureConnected();
  // Sends the session settings to the server (ORDO_REMOTEUNKNOWN for now).
  void SendSessionParams();

 private:
  // After a setter stored a new value: re-send the settings when remote and
  // logged in.
  void SettingChanged();

  TLockRetry tableLockRetry_;
  std::vector<std::string> passwords_;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
  bool destroyed_ = false;
};

// Raises ORDO_REMOTEUNKNOWN "remote sessions are not built yet" with the
// session's server as context. Every remote branch of sessions, directories
// and tables ends here until the remote client exists.
[[noreturn]] void RaiseRemoteNotBuilt(const TDataSession& session);

// The folder a local directory path stands for: trimmed, resolved as the
// file layer resolves names (letter case, symbolic links) when it exists,
// ended with "/"; empty for an empty path.
std::string CanonicalDirectoryPath(std::string_view path);

// The per-user temporary folder (mode 0700) under the platform's temporary
// folder, ending in "/"; created when missing. A folder of that name that
// belongs to someone else or is not a plain folder is never used: a fresh
// private one is made instead.
std::string UserTempDirectory();

}  // namespace ordo
