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
// A remote session (Remote set) does no table work itself: each operation
// becomes one request to a table server over one TCP connection, and the
// reply carries the result or an engine error raised here as if it had
// happened locally. The protocol is in remote_protocol.h; the session's side
// of it is data_session_remote.cpp:
//  - Connect, Login, SendSessionParams, requests..., Logout, Disconnect. A
//    lost connection leaves the session disconnected (LoggedIn stays set);
//    the next request reconnects first and resumes the server's session by
//    SessionID.
//  - Every wait (connect, each piece sent or received) ends after
//    RemoteTimeout seconds without progress with 11276 and a disconnected
//    session; a callback from the server is progress.
//  - A reply is accepted only when 10 <= total length <= MaxReplySize and
//    its body length is total - 10, checked before anything is allocated
//    for it; its body inflates to at most MaxReplySize - 10 bytes. Anything
//    else disconnects with 11276.
//  - A request is sent again (once, after one reconnect) only when the
//    connection failed before the whole request was sent, or when the
//    request cannot act twice (IsRepeatableRequest). An error reply, a
//    malformed parameter (15002) or a callback handler's exception is never
//    followed by a second attempt.
//
// How an operation talks to the server (the cursor's remote branches are
// written the same way):
//     session.EnsureConnected();
//     session.SetRequestCode(REQUEST_SETTOBEGIN);
//     session.BeginRequest();
//     PutRequestU32(session, remoteHandle);          // one call per parameter
//     session.FinishRequest();
//     session.SendRequest(callbacks);                // a cursor: its TServerCallbacks
//     session.CheckReplyError();                     // session and directory:
//     uint32_t n = GetReplyU32(session);             //   SendAndReceive()
// The session is the TRequestParams of the request being built and the
// TReplyParams of the last reply (remote_protocol.h reads and writes
// numbers and texts through them); GetReply() is the reply itself, which a
// cursor's read-ahead store keeps (TReplyMessage::Keep).
//
// Invariants: every directory in the list has a reference count above 0;
// a password entry is never empty, never longer than 255 characters, and no
// two entries are equal.
//
// The session has no lock of its own: callers serialise their use of it.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/remote_protocol.h"
#include "engine/cursor/server_callbacks.h"
#include "engine/storage/storage_hooks.h"
#include "platform/tcp_client.h"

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

class TDataSession final : public TRequestParams, public TReplyParams {
 public:
  explicit TDataSession(bool serverSide = false);
  // Releases everything as Destroy does; errors are dropped here (call
  // Destroy first to see them).
  ~TDataSession() override;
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
  // The largest reply accepted, header included (compressed replies: after
  // inflating).
  uint32_t MaxReplySize = kDefaultMaxReplySize;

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

  // --- Remote client (data_session_remote.cpp) ------------------------------
  // The server's engine version (x 10000); 0 for a local session.
  int64_t GetServerVersion() const { return Remote ? ServerVersion : 0; }
  // RemoteHost when set, else RemoteAddress.
  const std::string& GetServerName() const;

  // Opens the connection (nothing when connected) and exchanges the connect
  // parameters, which give SessionID and ServerVersion (30300 when the reply
  // holds none). Any failure disconnects and raises 11280.
  void Connect();
  // The same, resuming the server's session by SessionID; a request built
  // before it stays as it was.
  void Reconnect();
  // Closes the connection; LoggedIn is kept.
  void Disconnect() noexcept;
  // Logs in with RemoteUser and RemotePassword when both are set, else with
  // what LoginCallback gives. Credentials refused as invalid (11287) clear
  // the stored ones and ask the callback; four refused prompted attempts
  // raise 11287, a declined or missing prompt 11280, any other refusal its
  // code, each after disconnecting.
  void Login();
  // Tells the server (no reply awaited), clears LoggedIn, disconnects.
  void Logout();
  // Reconnects when the connection is down (every request starts with it).
  void EnsureConnected();
  // Sends the session settings to the server (REQUEST_SESSIONPARAMS).
  void SendSessionParams();

  // Building a request: the code, then BeginRequest, the parameters in
  // order (PutRequestParam, or remote_protocol.h's PutRequest... helpers)
  // and FinishRequest, which compresses the body unless NoCompression or
  // LoggingIn is set.
  void SetRequestCode(uint16_t code) { requestCode_ = code; }
  uint16_t GetRequestCode() const { return requestCode_; }
  void BeginRequest();
  void PutRequestParam(const void* buffer, uint32_t count);
  void FinishRequest();
  // The request being built must not go a second time although its code
  // may (a read that locks the record it reads).
  void MarkRequestOnce() { request_.MarkOnce(); }
  // The finished request as it goes out (and would go again).
  const TRequestFrame& GetRequest() const { return request_; }

  // Sends the finished request and waits for its reply, serving the
  // server's callbacks with the given handler (the base class for the
  // session's and the directory's own requests). After a lost connection it
  // reconnects once and sends the same request again where that is safe
  // (see the class comment); otherwise 11276 (or 11280 when the reconnect
  // failed) reaches the caller. Answers the reply's code.
  uint16_t SendRequest(TServerCallbacks& callbacks);
  uint16_t SendAndReceive();
  // Sends the request once, awaiting nothing; a failure disconnects and
  // raises 11276.
  void SendRequestBuffer();
  // Waits for one reply (callbacks are not served) and reads its header.
  uint16_t ReceiveReply();

  uint16_t GetReplyCode() const { return reply_.Code(); }
  // The next reply parameter: min(count, capacity) bytes copied, its count
  // answered; 15002 when it does not lie wholly inside the reply.
  uint32_t GetReplyParam(void* destination, uint32_t capacity);
  // A further parameter begins inside the reply.
  bool ReplyHasParam() const { return reply_.HasParam(); }
  const TReplyMessage& GetReply() const { return reply_; }
  // A reply with a result code other than 0 raises that code with the
  // server name and the reply's six strings (user, database, table, field,
  // index, message); the connection stays up.
  void CheckReplyError();

  // TRequestParams and TReplyParams (remote_params.h).
  void PutParam(const void* source, uint32_t count) override { PutRequestParam(source, count); }
  uint32_t GetParam(void* destination, uint32_t capacity) override {
    return GetReplyParam(destination, capacity);
  }
  uint32_t NextParamSize() override { return reply_.NextParamSize(); }

 private:
  // After a setter stored a new value: re-send the settings when remote and
  // logged in.
  void SettingChanged();

  // Remote client internals (data_session_remote.cpp).
  void OpenConnection(bool reconnecting);
  void SendConnectParams();
  void SendReconnectParams();
  // Sends the finished connect or reconnect request and receives its reply.
  void SendControlRequest();
  bool AskLogin(std::string& user, std::string& password);
  void Trace(std::string_view line) const;
  int32_t TimeoutMs() const;
  bool CompressionOn() const { return !NoCompression && !LoggingIn; }
  // Sends one whole message; a failure disconnects and raises 11276.
  void SendMessage(const TRequestFrame& message);
  // Waits for replies until one is not a callback, serving each.
  uint16_t AwaitReply(TServerCallbacks& callbacks);
  void ServeCallback(TServerCallbacks& callbacks);
  void SendCallbackAnswer(std::initializer_list<uint8_t> bytes);
  // Reads exactly count bytes; a failure disconnects and raises 11276.
  void ReceiveBytes(uint8_t* destination, uint32_t count);
  [[noreturn]] void RaiseConnectionLost(std::string_view what);
  // Sends (and awaits, with callbacks) the finished request with one
  // reconnect where that is safe.
  uint16_t Exchange(TServerCallbacks* callbacks);

  TLockRetry tableLockRetry_;
  platform::TTcpClient socket_;
  uint16_t requestCode_ = 0;
  TRequestFrame request_;  // the request (kept whole until the next one)
  TRequestFrame control_;  // connect and reconnect parameters
  TRequestFrame answer_;   // callback answers
  TReplyMessage reply_;
  std::vector<uint8_t> inflated_;
  // Set by the transfer routines when the connection failed under them (a
  // handler's or the server's 11276 is not a lost connection).
  bool connectionLost_ = false;
  std::vector<std::string> passwords_;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
  bool destroyed_ = false;
};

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
