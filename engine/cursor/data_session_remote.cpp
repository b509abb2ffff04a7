// The session's side of the table-server protocol: connection, login,
// request framing, sending and receiving with their failures, the one
// reconnect-and-retry, and the server's callbacks.
#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/cursor/data_session.h"
#include "engine/cursor/statement_callbacks.h"
#include "engine/files/compression.h"
#include "engine/files/engine_error.h"
#include "platform/file_io.h"
#include "platform/process.h"

namespace ordo {

namespace {

// Runs the session's exchanges over a single socket. A caller sets the code, builds request_ with
// BeginRequest, PutRequestParam and FinishRequest, then Exchange sends it and AwaitReply reads
// replies until one is not a callback; the values are then read from reply_. The connection
// handshake goes out in control_ and callback answers in answer_, so request_ stays intact and can
// be sent again. connectionLost_ ties a failed send or receive to the retry decision in Exchange.
// Login bypasses Exchange, and Logout uses it without waiting for a reply.
constexpr const char* kSendError = "Send request error";
constexpr const char* kReceiveError = "Receive reply error";

uint64_t Now() {
  return platform::GetTickCount64();
}

std::string Elapsed(uint64_t start) {
  return std::to_string(Now() - start);
}

// Assembles a little-endian value byte by byte, so p needs no alignment; the body length sits at
// offset 6 of a message. Each byte is widened before its shift, because a top byte of 0x80 or more
// would otherwise be shifted into the sign bit of an int. Bytes 12 00 00 00 give 18.
uint32_t ReadU32At(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

const std::string& TDataSession::GetServerName() const {
  return RemoteHost.empty() ? RemoteAddress : RemoteHost;
}

// Multiplies in 64 bits and then clamps: 2147484 seconds would be 2147484000 ms, just above
// INT32_MAX, and comes back as 2147483647. A negative setting counts as 0.
int32_t TDataSession::TimeoutMs() const {
  const int64_t ms = int64_t{std::max(RemoteTimeout, 0)} * 1000;
  return static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

// Passes on at most 255 characters. An exception let out of here would surface in Exchange as a
// failed request even though the message had already gone out whole.
void TDataSession::Trace(std::string_view line) const {
  if (!TraceCallback) return;
  try {
    TraceCallback(line.substr(0, 255));
  } catch (...) {
    // A failing trace hook never disturbs the exchange it describes.
  }
}

// The flag is what Exchange tests, not the error code, so an exception from a callback handler
// that carries the same code is not taken for a broken connection.
[[noreturn]] void TDataSession::RaiseConnectionLost(std::string_view what) {
  connectionLost_ = true;
  Disconnect();
  RaiseEngineError(ORDO_REMOTECOMMLOST, {.Message = what, .Server = GetServerName()});
}

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

void TDataSession::Connect() {
  if (Connected) return;
  // A new connection drops the old identity; SendConnectParams stores the one the server assigns.
  SessionID = 0;
  OpenConnection(false);
}

// Keeps SessionID, which SendReconnectParams hands back to the server. LoggedIn is not touched
// either, so no login follows a reconnection.
void TDataSession::Reconnect() {
  if (Connected) return;
  OpenConnection(true);
}

void TDataSession::EnsureConnected() {
  if (!Connected) Reconnect();
}

void TDataSession::OpenConnection(bool reconnecting) {
  const uint64_t start = Now();
  const std::string host = GetServerName();
  // A configured service name wins over the port number.
  const std::string service =
      RemoteService.empty() ? std::to_string(RemotePort) : std::string(RemoteService);
  // Becomes true once the parameter exchange has succeeded; an open socket alone is not a
  // connection to the caller.
  bool done = false;
  try {
    if (socket_.Open(host, service, TimeoutMs())) {
      Connected = true;
      if (RemoteTrace) {
        std::string line = reconnecting ? "Re-connection to " : "Connection to ";
        line += RemoteService.empty() ? "port " : "service ";
        line += service + " at host " + host + " completed in " + Elapsed(start) + " msecs";
        Trace(line);
      }
      // Set just for the parameter exchange and cleared below on success and failure alike, before
      // the error is raised.
      LoggingIn = true;
      if (reconnecting) {
        SendReconnectParams();
      } else {
        SendConnectParams();
      }
      done = true;
    }
  } catch (...) {
    // Whatever failed, the caller learns only that no connection was made.
  }
  LoggingIn = false;
  if (!done) {
    // The handshake may have failed with the socket open and Connected already true, so both are
    // reset before the error leaves. A refused reconnection therefore reaches the caller of
    // Exchange as ORDO_REMOTECONNECT, not as a lost connection.
    Disconnect();
    RaiseEngineError(ORDO_REMOTECONNECT, {.Server = host});
  }
}

void TDataSession::SendConnectParams() {
  control_.Begin(REQUEST_CONNECTPARAMS);
  PutRequestI64(control_, kClientEngineVersion);
  PutRequestU8(control_, NoCompression);
  PutRequestText(control_, platform::GetComputerNameStr() +
                               std::to_string(platform::GetCurrentProcessIdValue()));
  SendControlRequest();
  // A reply of code 0 that lacks the session id makes this read raise, and OpenConnection turns
  // that into a failed connection.
  SessionID = GetReplyU32(reply_);
  // The version is an optional second value; a server that leaves it out is treated as 3.03, which
  // decides the parameters SendSessionParams sends.
  ServerVersion = reply_.HasParam() ? GetReplyI64(reply_) : kServerVersion303;
}

void TDataSession::SendReconnectParams() {
  // Built apart from the request, which stays as it was for the retry.
  control_.Begin(REQUEST_RECONNECT);
  PutRequestI64(control_, kClientEngineVersion);
  // This id is how the server finds the session to resume. No values are read from the reply, so
  // SessionID and ServerVersion remain as the first connection set them.
  PutRequestU32(control_, SessionID);
  PutRequestU8(control_, NoCompression);
  SendControlRequest();
}

// Goes round Exchange on purpose of order: Exchange calls Reconnect, which ends up here, so using
// it would nest one reconnection inside another. Any code other than 0 counts as a refusal, a
// callback included.
void TDataSession::SendControlRequest() {
  control_.Finish(CompressionOn());
  SendMessage(control_);
  // One attempt: a refusal disconnects and raises the server's code.
  const uint16_t code = ReceiveReply();
  if (code != 0) {
    Disconnect();
    RaiseEngineError(code, {.Server = GetServerName()});
  }
}

// Leaves SessionID and LoggedIn alone, which is what lets Reconnect resume the session. Being
// noexcept, it can run inside the catch blocks without replacing the error in flight.
void TDataSession::Disconnect() noexcept {
  socket_.Close();
  Connected = false;
}

// Having no callback counts as a declined prompt.
bool TDataSession::AskLogin(std::string& user, std::string& password) {
  if (!LoginCallback) return false;
  return LoginCallback(user, password);
}

void TDataSession::Login() {
  // Both parts are needed to skip the prompt; with just a user name stored, the prompt opens with
  // that name filled in.
  bool stored = !RemoteUser.empty() && !RemotePassword.empty();
  int refused = 0;
  for (;;) {
    if (!stored) {
      // The callback works on copies, so a declined prompt leaves RemoteUser and RemotePassword
      // unchanged.
      std::string user = RemoteUser;
      std::string password = RemotePassword;
      if (!AskLogin(user, password)) {
        Disconnect();
        RaiseEngineError(ORDO_REMOTECONNECT, {.Server = GetServerName(), .User = RemoteUser});
      }
      RemoteUser = user.substr(0, 255);
      RemotePassword = password.substr(0, 255);
    }
    SetRequestCode(REQUEST_LOGIN);
    BeginRequest();
    PutRequestText(*this, RemoteUser);
    PutRequestText(*this, RemotePassword);
    FinishRequest();
    // One attempt: a login is never sent twice.
    SendMessage(request_);
    const uint16_t code = ReceiveReply();
    if (code == 0) {
      LoggedIn = true;
      return;
    }
    if (code != ORDO_REMOTEINVLOGIN) {
      Disconnect();
      RaiseEngineError(code, {.Server = GetServerName(), .User = RemoteUser});
    }
    if (stored) {
      // Refused stored credentials are forgotten and not counted.
      RemoteUser.clear();
      RemotePassword.clear();
      // The next turn of the loop prompts, starting from empty credentials.
      stored = false;
    } else if (++refused >= 4) {
      // Reached on the fourth prompted refusal. If stored credentials were refused first, that is
      // the fifth login request on this connection. RemoteUser still holds the last name entered,
      // which the error reports.
      Disconnect();
      RaiseEngineError(ORDO_REMOTEINVLOGIN, {.Server = GetServerName(), .User = RemoteUser});
    }
  }
}

void TDataSession::Logout() {
  if (!Connected) return;
  SetRequestCode(REQUEST_LOGOUT);
  BeginRequest();
  FinishRequest();
  // Cleared before the send, so a logout that raises still leaves the session marked as logged
  // out.
  LoggedIn = false;
  // A null callback pointer tells Exchange not to wait for a reply. A failed send still gets the
  // reconnection and the second attempt.
  Exchange(nullptr);
  Disconnect();
}

void TDataSession::SendSessionParams() {
  EnsureConnected();
  SetRequestCode(REQUEST_SESSIONPARAMS);
  BeginRequest();
  PutRequestU8(*this, ForceBufferFlush);
  PutRequestU8(*this, StrictChangeDetection);
  PutRequestU8(*this, LockRetryCount);
  PutRequestU16(*this, LockWaitTime);
  // Parameters are told apart by position alone. An older server would read this extra byte where
  // it expects ProgressSteps, so it is left out below 3.04.
  if (ServerVersion >= kServerVersion304) PutRequestU8(*this, LockProtocol);
  PutRequestU16(*this, ProgressSteps);
  FinishRequest();
  SendAndReceive();
  CheckReplyError();
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

void TDataSession::BeginRequest() {
  request_.Begin(requestCode_);
}

void TDataSession::PutRequestParam(const void* buffer, uint32_t count) {
  request_.Put(buffer, count);
}

// Compression is settled here. A second attempt sends these same finished bytes.
void TDataSession::FinishRequest() {
  request_.Finish(CompressionOn());
}

void TDataSession::SendMessage(const TRequestFrame& message) {
  const uint64_t start = Now();
  const int32_t timeout = TimeoutMs();
  uint32_t sent = 0;
  // A send may take part of the message: 100 bytes can go as 60 and then 40. The timeout applies
  // to each piece, so a slow transfer that keeps moving can last longer than one timeout.
  while (sent < message.Length() && socket_.IsConnected()) {
    const int64_t n = socket_.SendPiece(message.Data() + sent, message.Length() - sent, timeout);
    // Nothing sent is a failure, never a reason to try the same piece again.
    if (n <= 0) break;
    sent += static_cast<uint32_t>(n);
  }
  // A message cut short cannot have been run by the server, and Exchange relies on this: a throw
  // from here leaves its sent flag false.
  if (sent != message.Length()) RaiseConnectionLost(kSendError);
  if (RemoteTrace) {
    Trace("Send request - Code: " + RequestCodeName(message.Code()) + " Size: " +
          std::to_string(message.Length()) + " Total Time: " + Elapsed(start) + " msecs");
  }
}

// Sends without a second attempt and without reading a reply.
void TDataSession::SendRequestBuffer() {
  if (!request_.Finished()) FinishRequest();
  SendMessage(request_);
}

void TDataSession::ReceiveBytes(uint8_t* destination, uint32_t count) {
  const int32_t timeout = TimeoutMs();
  uint32_t done = 0;
  while (done < count && socket_.IsConnected()) {
    const int64_t n = socket_.ReceivePiece(destination + done, count - done, timeout);
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (done != count) RaiseConnectionLost(kReceiveError);
}

uint16_t TDataSession::ReceiveReply() {
  const uint64_t start = Now();
  uint8_t head[4];
  ReceiveBytes(head, 4);
  // The length is checked before anything is allocated for the reply: a
  // reply that cannot be a message leaves the stream out of step for good.
  const uint32_t total = ReadU32At(head);
  if (total < kRequestHeaderSize || total > MaxReplySize) RaiseConnectionLost(kReceiveError);
  uint8_t* bytes = reply_.Prepare(total, MaxReplySize);
  // The four length bytes already taken from the stream go back to the front, so the buffer holds
  // the message as it was sent.
  std::memcpy(bytes, head, 4);
  ReceiveBytes(bytes + 4, total - 4);
  // The two lengths must agree: a total of 18 needs a body length of 8, given the 10-byte header.
  if (ReadU32At(bytes + 6) != total - kRequestHeaderSize) RaiseConnectionLost(kReceiveError);
  // Taken before inflating, so the traced time covers waiting and transfer but not decompression.
  const std::string waited = Elapsed(start);
  uint32_t size = total;
  // UnpackReply: the body inflates within the same ceiling.
  if (CompressionOn() && total > kRequestHeaderSize) {
    try {
      DecompressBuffer(bytes + kRequestHeaderSize, total - kRequestHeaderSize, inflated_,
                       MaxReplySize - kRequestHeaderSize);
    } catch (const EOrdoEngineError&) {
      // A body that will not inflate, or grows past the limit, is handled like a broken stream:
      // the session disconnects.
      RaiseConnectionLost(kReceiveError);
    }
    size = kRequestHeaderSize + static_cast<uint32_t>(inflated_.size());
    // The buffer may move when it is resized, so the pointer is taken again.
    bytes = reply_.Prepare(size, MaxReplySize);
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!inflated_.empty()) {
      std::memcpy(bytes + kRequestHeaderSize, inflated_.data(), inflated_.size());
    }
    TRequestHeader header{};
    // Reads the header back through the new pointer, so Prepare has to keep the first bytes of the
    // frame when it resizes. The reply code travels in them.
    std::memcpy(&header, bytes, kRequestHeaderSize);
    // Both lengths are rewritten to the inflated sizes, so later reads see a frame that looks as
    // if it had arrived plain.
    header.TotalLength = size;
    header.BodyLength = size - kRequestHeaderSize;
    std::memcpy(bytes, &header, kRequestHeaderSize);
  }
  reply_.Rewind();
  if (RemoteTrace) {
    Trace("Receive reply - Code: " + ErrorCodeName(reply_.Code()) +
          " Size: " + std::to_string(size) + " Total Time: " + waited + " msecs");
  }
  return reply_.Code();
}

uint16_t TDataSession::SendRequest(TServerCallbacks& callbacks) {
  return Exchange(&callbacks);
}

uint16_t TDataSession::SendAndReceive() {
  // Lives on the stack for the whole exchange, so a callback is served even when the caller
  // supplied no handlers.
  TServerCallbacks defaults;
  return Exchange(&defaults);
}

uint16_t TDataSession::Exchange(TServerCallbacks* callbacks) {
  if (!request_.Finished()) FinishRequest();
  for (int attempt = 1;; ++attempt) {
    bool sent = false;
    try {
      // Cleared on each attempt. If the value from a failed first attempt remained, AwaitReply
      // would take a handler's exception in the second for a lost connection and leave the socket
      // open.
      connectionLost_ = false;
      SendMessage(request_);
      sent = true;
      return callbacks == nullptr ? uint16_t{0} : AwaitReply(*callbacks);
    } catch (...) {
      // Only a lost connection is tried again, once, and only when the
      // server cannot have run the request or running it twice is harmless.
      const bool repeatable = IsRepeatableRequest(request_.Code()) && !request_.Once();
      // An append whose reply is lost has sent set and is not repeatable, so it raises. The same
      // append stopped during its send has sent false and goes again.
      const bool again = attempt == 1 && connectionLost_ && (!sent || repeatable);
      if (!again) throw;
    }
    // Outside the try block, so a failed reconnection goes straight to the caller and is not
    // counted as an attempt.
    Reconnect();
  }
}

uint16_t TDataSession::AwaitReply(TServerCallbacks& callbacks) {
  for (;;) {
    const uint16_t code = ReceiveReply();
    if (code != ORDO_REMOTECALLBACK) return code;
    try {
      ServeCallback(callbacks);
    } catch (...) {
      // The server still waits for the rest of an exchange that cannot go on.
      if (!connectionLost_) Disconnect();
      throw;
    }
  }
}

uint32_t TDataSession::GetReplyParam(void* destination, uint32_t capacity) {
  return reply_.GetParam(destination, capacity);
}

void TDataSession::CheckReplyError() {
  const uint16_t code = reply_.Code();
  if (code == 0) return;
  // The strings the reply holds; a short error reply still raises its code.
  std::string strings[6];
  // The strings arrive as user, database, table, field, index, message. Those missing from a short
  // reply stay empty.
  for (std::string& text : strings) {
    if (!reply_.HasParam()) break;
    try {
      text = GetReplyText(reply_);
    } catch (const EOrdoEngineError&) {
      break;
    }
  }
  // The connection is kept: an error reply is a complete message, and the stream is still in step
  // after it.
  RaiseEngineError(code, {.Table = strings[2],
                          .Database = strings[1],
                          .Field = strings[3],
                          .Index = strings[4],
                          .Message = strings[5],
                          .Server = GetServerName(),
                          .User = strings[0]});
}

// ---------------------------------------------------------------------------
// Server callbacks
// ---------------------------------------------------------------------------

namespace {

// Keeps the session's request while a handler runs: a handler may send
// requests of its own (a password handler adds a password), and the request
// in flight must stay whole for a retry.
class TRequestKeeper {
 public:
  // The swap leaves the session with a fresh frame to build in, without copying the one in flight.
  TRequestKeeper(TRequestFrame& request, uint16_t& code) : request_(request), code_(code) {
    std::swap(saved_, request_);
    savedCode_ = code_;
  }
  // Runs on a handler's exception too, so the frame and its code come back on either way out.
  ~TRequestKeeper() {
    std::swap(saved_, request_);
    code_ = savedCode_;
  }
  TRequestKeeper(const TRequestKeeper&) = delete;
  TRequestKeeper& operator=(const TRequestKeeper&) = delete;

 private:
  TRequestFrame& request_;
  uint16_t& code_;
  TRequestFrame saved_;
  uint16_t savedCode_ = 0;
};

// The handler of a callback that reports a percent.
void (TServerCallbacks::*PercentHandler(uint16_t subCode))(uint16_t) {
  switch (subCode) {
    case scIndexProgress:
      return &TServerCallbacks::IndexProgress;
    case scCopyProgress:
      return &TServerCallbacks::CopyProgress;
    case scOptimizeProgress:
      return &TServerCallbacks::OptimizeProgress;
    case scRestructureProgress:
      return &TServerCallbacks::RestructureProgress;
    case scExtraProgress1:
      return &TServerCallbacks::ExtraProgress1;
    // Also serves scExtraProgress2, the one code of the caller's group not named above.
    default:
      return &TServerCallbacks::ExtraProgress2;
  }
}

}  // namespace

// Uses a frame of its own, since request_ may have to be sent again after the answer.
void TDataSession::SendCallbackAnswer(std::initializer_list<uint8_t> bytes) {
  answer_.Begin(REQUEST_CALLBACKRESPONSE);
  for (uint8_t byte : bytes) PutRequestU8(answer_, byte);
  answer_.Finish(CompressionOn());
  SendMessage(answer_);
}

void TDataSession::ServeCallback(TServerCallbacks& callbacks) {
  // Every item is read before the handler runs; the reply may be replaced
  // by the handler's own requests.
  const auto serve = [&](auto&& handler) {
    // Lives just for the handler's call; the original request is back in place before any answer
    // goes out.
    TRequestKeeper keep(request_, requestCode_);
    return handler();
  };
  const uint16_t subCode = GetReplyU16(reply_);
  switch (subCode) {
    case scPassword: {
      const bool again = serve([&] { return callbacks.PasswordRequested(); });
      SendCallbackAnswer({again});
      break;
    }
    case scRecordFilter: {
      // Without a filter the record is not unpacked, and the answer is false.
      bool verdict = false;
      if (callbacks.HasRecordFilter()) {
        const std::basic_string_view<uint8_t> param = reply_.TakeParam();
        // The view points into the reply, which a request sent by the handler would overwrite, so
        // the bytes are copied first.
        const std::vector<uint8_t> record(param.begin(), param.end());
        const uint32_t recordNo = GetReplyU32(reply_);
        verdict = serve([&] { return callbacks.FilterRecord(record, recordNo); });
      }
      SendCallbackAnswer({verdict});
      break;
    }
    case scRepairProgress:
    case scUpgradeProgress: {
      const auto handler = subCode == scRepairProgress ? &TServerCallbacks::RepairProgress
                                                       : &TServerCallbacks::UpgradeProgress;
      const std::string step = GetReplyText(reply_);
      const uint16_t percent = GetReplyU16(reply_);
      serve([&] { (callbacks.*handler)(step, percent); });
      break;
    }
    case scRepairLog:
    case scUpgradeLog: {
      const auto handler =
          subCode == scRepairLog ? &TServerCallbacks::RepairLog : &TServerCallbacks::UpgradeLog;
      const std::string line = GetReplyText(reply_);
      serve([&] { (callbacks.*handler)(line); });
      break;
    }
    case scIndexProgress:
    case scCopyProgress:
    case scOptimizeProgress:
    case scRestructureProgress:
    case scExtraProgress1:
    case scExtraProgress2: {
      const auto handler = PercentHandler(subCode);
      const uint16_t percent = GetReplyU16(reply_);
      serve([&] { (callbacks.*handler)(percent); });
      break;
    }
    case scDataLost: {
      const uint8_t cause = GetReplyU8(reply_);
      const std::string context = GetReplyText(reply_);
      // The server's values are the starting point; whatever the handler leaves unchanged is sent
      // back as received.
      bool continueOn = GetReplyBool(reply_);
      bool stopAsking = GetReplyBool(reply_);
      serve([&] { callbacks.DataLost(cause, context, continueOn, stopAsking); });
      SendCallbackAnswer({continueOn, stopAsking});
      break;
    }
    case scStatementPassword: {
      auto* statement = dynamic_cast<TStatementServerCallbacks*>(&callbacks);
      const bool again =
          statement != nullptr && serve([&] { return statement->StatementPasswordRequested(); });
      SendCallbackAnswer({again});
      break;
    }
    case scStatementProgress: {
      const uint16_t percent = GetReplyU16(reply_);
      bool abort = GetReplyU16(reply_) != 0;
      if (auto* statement = dynamic_cast<TStatementServerCallbacks*>(&callbacks)) {
        serve([&] { statement->StatementProgress(percent, abort); });
      }
      SendCallbackAnswer({abort});
      break;
    }
    case scStatementFinished: {
      auto* statement = dynamic_cast<TStatementServerCallbacks*>(&callbacks);
      // The unread items are simply dropped; the next ReceiveReply replaces the whole reply.
      if (statement == nullptr) break;
      const uint8_t kind = GetReplyU8(reply_);
      const bool liveResult = GetReplyBool(reply_);
      const bool sourceCursor = GetReplyBool(reply_);
      // The version test comes first, so the fourth flag is read just from servers that send it.
      // An older server's callback would have the next item consumed in its place.
      const bool selectAll = ServerVersion >= kServerVersion306 && GetReplyBool(reply_);
      // The handler reads the rest of the callback from the reply.
      serve([&] {
        statement->StatementPrepared(
            kind, {.LiveResult = liveResult, .SourceCursor = sourceCursor, .SelectAll = selectAll});
      });
      break;
    }
    case scStatementEvent: {
      auto* statement = dynamic_cast<TStatementServerCallbacks*>(&callbacks);
      if (statement == nullptr) break;
      const uint16_t value = GetReplyU16(reply_);
      serve([&] { statement->StatementNotify(value); });
      break;
    }
    default:
      // Unknown callbacks: the server expects no answer; the wait goes on.
      break;
  }
}

}  // namespace ordo
