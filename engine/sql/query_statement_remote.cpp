// A statement of a session that is a table server's client: the server
// holds the statement (REQUEST_CREATESTMT 76 to REQUEST_FREESTMT 80) and
// runs it; this side sends the text, the parameter values and the execute,
// serves the server's callbacks while it waits (a password for a table,
// progress with its abort, each statement of the text prepared, a value
// for NotifyCallback) and opens the SELECT's result, a cursor the server
// made, from the replies.
//
// Sending again follows the session's rule: a request goes a second time
// (once, after one reconnect) only when the connection failed before the
// whole request was sent, except the parameter values (78), which may go
// again whenever the connection was lost. A connection lost while a
// create, prepare or execute waits for its reply, and an exception of a
// local callback, reach the caller and nothing is sent again: the server
// never runs an INSERT, UPDATE or DELETE twice. A failed free (80) is
// dropped.
//
// Transaction statements run on the server; their effect on transaction
// state is mirrored on the local directory without a request, so the
// directory's tables know whether a transaction is open.

#include <bit>
#include <cstring>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/remote_backend.h"
#include "engine/cursor/remote_protocol.h"
#include "engine/cursor/statement_callbacks.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/sql/query_statement.h"

namespace ordo::sql {

namespace {

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// The server's callbacks while a statement's request waits go to the
// statement's callbacks.
class TQueryStatement::TStatementCallbacks final : public TStatementServerCallbacks {
 public:
  explicit TStatementCallbacks(TQueryStatement& statement) : statement_(statement) {}
  bool StatementPasswordRequested() override { return statement_.CallPasswordCallback(); }
  void StatementProgress(uint16_t percent, bool& abort) override {
    statement_.CallProgressCallback(percent, abort);
  }
  void StatementPrepared(uint8_t kind, const TPreparedResultFlags& flags) override {
    statement_.RemoteStatementPrepared(kind, flags.LiveResult, flags.SourceCursor, flags.SelectAll);
  }
  void StatementNotify(uint16_t value) override {
    if (statement_.NotifyCallback) statement_.NotifyCallback(statement_, value);
  }

 private:
  TQueryStatement& statement_;
};

bool TQueryStatement::IsRemote() const {
  return directory_.GetSession().Remote;
}

void TQueryStatement::BeginStatementRequest(uint16_t code) {
  TDataSession& session = directory_.GetSession();
  session.EnsureConnected();
  session.SetRequestCode(code);
  session.BeginRequest();
  PutRequestU32(session, remoteHandle_);
}

void TQueryStatement::SendStatementRequest() {
  TDataSession& session = directory_.GetSession();
  session.FinishRequest();
  TStatementCallbacks callbacks(*this);
  session.SendRequest(callbacks);
  session.CheckReplyError();
}

void TQueryStatement::CreateRemote() {
  TDataSession& session = directory_.GetSession();
  session.EnsureConnected();
  session.SetRequestCode(REQUEST_CREATESTMT);
  session.BeginRequest();
  PutRequestU32(session, directory_.GetRemoteHandle());
  SendStatementRequest();
  remoteHandle_ = GetReplyU32(session);
}

void TQueryStatement::FreeRemote() noexcept {
  try {
    BeginStatementRequest(REQUEST_FREESTMT);
    SendStatementRequest();
  } catch (...) {
    // The server frees a lost session's statements itself; a statement
    // going away has no caller to tell.
  }
  try {
    CloseRemoteResult();
  } catch (...) {
    // The result is the server's; what is left here is let go regardless.
  }
}

void TQueryStatement::RemotePrepare(std::string_view text) {
  TDataSession& session = directory_.GetSession();
  // The server's statement drops its result when prepared again.
  CloseRemoteResult();
  BeginStatementRequest(REQUEST_PREPARESTMT);
  PutRequestU32(session, static_cast<uint32_t>(text.size()));
  session.PutRequestParam(text.data(), static_cast<uint32_t>(text.size()));
  PutRequestU8(session, RequestLive ? 1 : 0);
  PutRequestU32(session, static_cast<uint32_t>(MaxRowCount));
  SendStatementRequest();
  const int64_t version = session.GetServerVersion();
  // The flags are taken only once read whole.
  const uint8_t kind = GetReplyU8(session);
  const bool liveResult = GetReplyBool(session);
  const bool sourceCursor = GetReplyBool(session);
  const bool selectAll = version >= kServerVersion306 && GetReplyBool(session);
  StatementKind = kind;
  LiveResult = liveResult;
  SourceCursor = sourceCursor;
  SelectAll = selectAll;
  // From 3.09 on a SELECT's result cursor is opened at preparation; the
  // executions only refresh its position.
  if (version >= kServerVersion309 && kind == skSelect) OpenRemoteResult();
  prepared_ = true;
}

void TQueryStatement::PutRemoteParams(uint16_t paramCount,
                                      const TFieldDescriptor* const* descriptors,
                                      const uint8_t* values, uint32_t valuesSize) {
  TDataSession& session = directory_.GetSession();
  CheckParams(paramCount, descriptors, values, valuesSize);
  PutRequestU16(session, paramCount);
  for (uint16_t i = 0; i < paramCount; ++i) {
    TFieldDescriptor wire = *descriptors[i];
    if (wire.FieldType == eftBlob) wire.PhysicalSize = kRemoteBlobParameterSize;
    session.PutRequestParam(&wire, kFieldDescriptorSize);
  }
  for (uint16_t i = 0; i < paramCount; ++i) {
    const TFieldDescriptor& d = *descriptors[i];
    const uint8_t* slot = values + d.Offset.Get();
    if (d.FieldType != eftBlob) {
      session.PutRequestParam(slot, uint32_t{d.PhysicalSize} + 1);
      continue;
    }
    // The null byte, the length and four zero bytes where the process
    // holds the data's address, then the data. A NULL value has none.
    const bool hasValue = slot[0] != 0;
    const uint32_t length = hasValue ? ReadU32(slot + 1) : 0;
    const uint8_t* data = nullptr;
    std::memcpy(&data, slot + 5, sizeof data);
    uint8_t head[1 + kRemoteBlobParameterSize] = {};
    head[0] = slot[0];
    std::memcpy(head + 1, &length, sizeof length);
    session.PutRequestParam(head, sizeof head);
    session.PutRequestParam(length > 0 ? data : head, length);
  }
}

void TQueryStatement::RemoteExecute(TDataCursor*& resultCursor, uint16_t paramCount,
                                    const TFieldDescriptor* const* descriptors,
                                    const uint8_t* values, uint32_t valuesSize,
                                    bool progressAssigned) {
  TDataSession& session = directory_.GetSession();
  const int64_t version = session.GetServerVersion();
  // The values are checked before anything is sent.
  CheckParams(paramCount, descriptors, values, valuesSize);
  if (version < kServerVersion309) {
    // Before 3.09 the values travel on their own, even when there are none.
    BeginStatementRequest(REQUEST_SETSTMTPARAMS);
    PutRemoteParams(paramCount, descriptors, values, valuesSize);
    SendStatementRequest();
  }
  BeginStatementRequest(REQUEST_EXECUTESTMT);
  if (version >= kServerVersion309) PutRemoteParams(paramCount, descriptors, values, valuesSize);
  PutRequestU8(session, progressAssigned ? 1 : 0);
  // A statement the server prepares while the execute waits is a later one
  // of a script.
  remoteExecuting_ = true;
  try {
    SendStatementRequest();
  } catch (...) {
    remoteExecuting_ = false;
    throw;
  }
  remoteExecuting_ = false;
  const double time = std::bit_cast<double>(GetReplyI64(session));
  const int32_t rows = static_cast<int32_t>(GetReplyU32(session));
  ExecutionTime = time;
  RowsAffected = rows;
  if (StatementKind == skSelect) {
    if (version >= kServerVersion309) {
      // A result made at preparation (or by a statement of the text the
      // server prepared meanwhile) is only repositioned.
      if (remoteResultCursor_ == nullptr)
        RaiseEngineError(ORDO_UNCOMPRESS, {.Server = session.GetServerName()});
      remoteResultCursor_->RemoteBackend().ReadPositionReply();
    } else {
      CloseRemoteResult();
      OpenRemoteResult();
    }
    resultCursor = remoteResultCursor_.get();
  }
  MirrorTransaction(StatementKind, true);
}

void TQueryStatement::RemoteStatementPrepared(uint8_t kind, bool liveResult, bool sourceCursor,
                                              bool selectAll) {
  StatementKind = kind;
  LiveResult = liveResult;
  SourceCursor = sourceCursor;
  SelectAll = selectAll;
  if (remoteExecuting_) ranPastFirst_ = true;
  if (directory_.GetSession().GetServerVersion() >= kServerVersion309 && kind == skSelect) {
    CloseRemoteResult();
    OpenRemoteResult();
  }
  MirrorTransaction(kind, false);
  if (PreparedCallback) PreparedCallback(*this, kind, liveResult, sourceCursor, selectAll);
}

void TQueryStatement::MirrorTransaction(uint8_t kind, bool onlyWhenAllowed) {
  const bool active = directory_.GetInTransaction();
  switch (kind) {
    case skStartTransaction:
      // StartTransaction itself does nothing while one is active.
      directory_.StartTransaction(true);
      break;
    case skRollback:
      if (active || !onlyWhenAllowed) directory_.RollbackTransaction(true);
      break;
    case skCommit:
      if (active || !onlyWhenAllowed) directory_.CommitTransaction({.LocalOnly = true});
      break;
    default:
      break;
  }
}

void TQueryStatement::OpenRemoteResult() {
  TDataSession& session = directory_.GetSession();
  const bool namedDatabase = session.GetServerVersion() >= kServerVersion306 && LiveResult;
  // A live result lives in the database the server names; a canned one in
  // the server's result database.
  const std::string database = namedDatabase ? GetReplyText(session) : kRemoteQueryDatabase;
  TDataDirectory& directory = session.OpenDataDirectory(database, "", true);
  remoteResultDirectory_ = &directory;
  remoteResultDatabase_ = database;
  auto cursor = std::make_unique<TDataCursor>(directory, true);
  // Until the server's identity is read whole the cursor is nothing the
  // server knows: going away, it sends nothing.
  cursor->SetQueryResult(true);
  cursor->RemoteBackend().ReadRemoteCursorInfo();
  cursor->OpenCursor(true);
  if (LiveResult) {
    if (!namedDatabase || !SelectAll) {
      cursor->RemoteBackend().ReadRemoteFieldDescriptors();
    } else {
      cursor->PrepareCursorFields();
    }
  }
  remoteResultCursor_ = std::move(cursor);
}

void TQueryStatement::CloseRemoteResult() {
  std::unique_ptr<TDataCursor> cursor = std::move(remoteResultCursor_);
  TDataDirectory* directory = remoteResultDirectory_;
  remoteResultDirectory_ = nullptr;
  remoteResultDatabase_.clear();
  std::exception_ptr first;
  if (cursor != nullptr) {
    try {
      cursor->Destroy();
    } catch (...) {
      first = std::current_exception();
    }
    cursor.reset();
  }
  if (directory != nullptr) {
    try {
      directory_.GetSession().CloseDataDirectory(directory, true);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace ordo::sql
