// Record reads and navigation of a remote cursor: current, next, prior and
// block reads, the copy of the current record, bookmarks, cursor sync,
// refresh, flush, clone and the auto-increment setting. Each is one request
// (the cursor's handle first; "position" below means the current bookmark,
// BOF and EOF) whose reply carries the cursor's new position block.
//
//   24 GETCURRECORD    position, the caller's record, lock flag
//                      -> u16 result, position block, the record
//   25 CLONECURRECORD  position -> u16 result, position block, the record
//   26/27 GETNEXT/PRIORRECORD  position, read-ahead count
//                      -> per record: u16 result, position block, record
//   123 READRECORDBLOCK position, count
//                      -> u16 result, position block, u32 count read, records
//   34 SETTOBOOKMARK   bookmark, keep-state, no-lock -> u8 result, position block
//   23 SETTOCURSOR     position, the other cursor's handle and position
//                      -> u16 result, position block
//   33 REFRESH         position -> position block
//   31 FLUSHBUFFERS    force, trim and the three header flags
//   17 CLONECURSOR     position -> the clone's handle, then the open reply
//   61 SUPPRESSAUTOINC the flag
//
// Read-ahead: a next or prior read asks for up to the read-ahead count of
// records and keeps the reply in the read-ahead store; the following reads
// in the same direction take their records from the store without a round
// trip. A request goes out only when the store is used up or the cursor's
// last kept request was another one (any move by another request changes
// it). The store is dropped before every read-ahead request and after any
// item of it fails to read, so a reply that never came (an error reply, a
// lost connection) or a broken one never serves stale records.

#include <array>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/files/engine_error.h"

namespace ordo {

void TDataCursor::TakeRecordItem(TReplyParams& source, uint8_t* buffer) {
  const uint32_t size = source.GetParam(buffer, recordSize_);
  if (size < recordSize_) std::memset(buffer + size, 0, recordSize_ - size);
}

uint16_t TDataCursor::ReadRecordReply(TReplyParams& source, uint8_t* buffer) {
  const uint16_t result = GetReplyU16(source);
  ReadPosition(source);
  if (result != ORDO_NONE) {
    ZeroBuffer(buffer);
  } else if (buffer != nullptr) {
    TakeRecordItem(source, buffer);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Record reads
// ---------------------------------------------------------------------------

uint16_t TDataCursor::RemoteGetCurrentRecord(uint8_t* buffer, bool lock) {
  CheckOpen();
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_GETCURRECORD);
  PutPositionParams();
  // The server compares the caller's record with the stored one when it
  // locks; without a buffer the item is empty.
  session.PutRequestParam(buffer, buffer != nullptr ? recordSize_ : 0);
  PutRequestU8(session, lock ? 1 : 0);
  // A read that locks may not reach the server twice.
  if (lock) session.MarkRequestOnce();
  SendCursorRequest();
  const uint16_t result = ReadRecordReply(session, buffer);
  if (result == ORDO_NONE && lock && session.LockProtocol == lpPessimistic) {
    RemoteLockRecord(physicalRecordNo_);
  }
  return result;
}

uint16_t TDataCursor::RemoteCloneCurrentRecord(uint8_t* buffer) {
  CheckOpen();
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_CLONECURRECORD);
  PutPositionParams();
  SendCursorRequest();
  const uint16_t result = ReadRecordReply(session, buffer);
  if (result != ORDO_NONE || buffer == nullptr) return result;
  // Newer servers copy the BLOB values and attach them to the record: each
  // non-blank one is opened here as the record's own, with no request.
  if (session.GetServerVersion() >= kServerVersion311) {
    for (uint16_t i = 1; i <= fieldCount_; ++i) {
      const TFieldDescriptor& field = fields_[i - 1].Descriptor;
      if (field.FieldType != eftBlob || buffer[field.Offset] == 0) continue;
      uint32_t size = 0;
      CheckResult(OpenBlob(field.FieldNumber, buffer, kBlobRead, false, true, size, true));
    }
  }
  return result;
}

bool TDataCursor::NeedsReadAheadRequest(uint16_t code) const {
  return ReadAheadRemaining() == 0 || GetLastRequestCode() != code;
}

uint16_t TDataCursor::RemoteReadAdjacent(uint16_t code, uint8_t* buffer) {
  CheckOpen();
  if (NeedsReadAheadRequest(code)) {
    ResizeReadAheadBuffer(0);
    BeginCursorRequest(code);
    PutPositionParams();
    PutRequestU32(GetSession(), remoteReadAheadCount_);
    SendCursorRequest();
    KeepReply();
  }
  try {
    // Every record of the store has its item, taken or passed over.
    const uint16_t result = ReadRecordReply(readAhead_, buffer);
    if (result != ORDO_NONE || buffer == nullptr) SkipReadAheadParam();
    return result;
  } catch (...) {
    // The rest of a broken store cannot be trusted.
    ResizeReadAheadBuffer(0);
    throw;
  }
}

uint16_t TDataCursor::RemoteReadRecordBlock(uint32_t& count, uint8_t* buffer) {
  CheckOpen();
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_READRECORDBLOCK);
  PutPositionParams();
  PutRequestU32(session, count);
  SendCursorRequest();
  const uint16_t result = GetReplyU16(session);
  ReadPositionReply();
  const uint32_t read = GetReplyU32(session);
  // The records must be the ones counted and fit the caller's buffer.
  const uint64_t bytes = uint64_t(read) * recordSize_;
  if (read > count || session.NextParamSize() != bytes) RaiseCursorError(ORDO_UNCOMPRESS);
  if (buffer != nullptr) {
    static_cast<void>(session.GetParam(buffer, static_cast<uint32_t>(bytes)));
    if (result != ORDO_NONE && read < count) ZeroBuffer(buffer + bytes);
  }
  count = read;
  return result;
}

// ---------------------------------------------------------------------------
// Positioning
// ---------------------------------------------------------------------------

bool TDataCursor::RemoteSetToBookmark(const void* bookmark, bool keepState, bool noLock) {
  CheckOpen();
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_SETTOBOOKMARK);
  session.PutRequestParam(bookmark, GetBookmarkSize());
  PutRequestU8(session, keepState ? 1 : 0);
  PutRequestU8(session, noLock ? 1 : 0);
  SendCursorRequest();
  const uint8_t result = GetReplyU8(session);
  ReadPositionReply();
  return result != 0;
}

uint16_t TDataCursor::RemoteSetToCursor(TDataCursor& other) {
  CheckOpen();
  // Only a cursor of the same open table names a record of this one.
  if (other.table_ != table_) return ORDO_RECNOTFOUND;
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_SETTOCURSOR);
  PutPositionParams();
  PutRequestU32(session, other.remoteHandle_);
  other.PutPositionParams();
  SendCursorRequest();
  const uint16_t result = GetReplyU16(session);
  ReadPositionReply();
  return result;
}

void TDataCursor::RemoteRefresh() {
  CheckOpen();
  BeginCursorRequest(REQUEST_REFRESH);
  PutPositionParams();
  SendCursorRequest();
  ReadPositionReply();
}

// ---------------------------------------------------------------------------
// Flush, clone, settings
// ---------------------------------------------------------------------------

void TDataCursor::RemoteFlushBuffers(const TFlushOptions& options) {
  CheckOpen();
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_FLUSHBUFFERS);
  for (const bool flag : {options.Force, options.TrimCaches, options.DataHeader,
                          options.IndexHeader, options.BlobHeader}) {
    PutRequestU8(session, flag ? 1 : 0);
  }
  SendCursorRequest();
}

void TDataCursor::GiveOptionsTo(TDataCursor& clone) const {
  clone.SetTableName(tableName_);
  clone.SetExclusive(exclusive_);
  clone.SetCloneOfExclusive(exclusive_);
  clone.SetReadOnly(readOnly_);
  clone.SetInMemory(inMemory_);
  clone.SetQueryResult(queryResult_);
  clone.SetPhysicalOrder(physicalOrder_);
}

std::unique_ptr<TDataCursor> TDataCursor::RemoteCloneCursor() {
  if (!open_) {
    // Nothing to clone on the server: a new closed cursor with the options.
    auto clone = std::make_unique<TDataCursor>(directory_);
    GiveOptionsTo(*clone);
    return clone;
  }
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_CLONECURSOR);
  PutPositionParams();
  SendCursorRequest();
  // The clone object is made once the server has made its cursor, so a
  // failed request leaves no cursor to free on the server.
  const uint32_t handle = GetReplyU32(session);
  auto clone = std::make_unique<TDataCursor>(directory_, true);
  clone->remoteHandle_ = handle;
  GiveOptionsTo(*clone);
  // The rest of the clone reply is the clone's open reply.
  clone->OpenCursor(true);
  return clone;
}

void TDataCursor::RemoteSetSuppressAutoInc(bool flag) {
  BeginCursorRequest(REQUEST_SUPPRESSAUTOINC);
  PutRequestU8(GetSession(), flag ? 1 : 0);
  SendCursorRequest();
}

}  // namespace ordo
