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

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/remote_backend.h"
#include "engine/files/engine_error.h"

namespace ordo {

void TRemoteBackend::TakeRecordItem(TReplyParams& source, uint8_t* buffer) {
  const uint32_t recordSize = cursor_.recordSize_;
  const uint32_t size = source.GetParam(buffer, recordSize);
  if (size < recordSize) std::memset(buffer + size, 0, recordSize - size);
}

uint16_t TRemoteBackend::ReadRecordReply(TReplyParams& source, uint8_t* buffer) {
  const uint16_t result = GetReplyU16(source);
  ReadPosition(source);
  if (result != ORDO_NONE) {
    cursor_.ZeroBuffer(buffer);
  } else if (buffer != nullptr) {
    TakeRecordItem(source, buffer);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Record reads
// ---------------------------------------------------------------------------

uint16_t TRemoteBackend::GetCurrentRecord(uint8_t* buffer, bool lock) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  TDataSession& session = c.GetSession();
  BeginCursorRequest(REQUEST_GETCURRECORD);
  PutPositionParams();
  // The server compares the caller's record with the stored one when it
  // locks; without a buffer the item is empty.
  session.PutRequestParam(buffer, buffer != nullptr ? c.recordSize_ : 0);
  PutRequestU8(session, lock ? 1 : 0);
  // A read that locks may not reach the server twice.
  if (lock) session.MarkRequestOnce();
  SendCursorRequest();
  const uint16_t result = ReadRecordReply(session, buffer);
  if (result == ORDO_NONE && lock && session.LockProtocol == lpPessimistic) {
    LockRecord(c.physicalRecordNo_);
  }
  return result;
}

uint16_t TRemoteBackend::CloneCurrentRecord(uint8_t* buffer) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  TDataSession& session = c.GetSession();
  BeginCursorRequest(REQUEST_CLONECURRECORD);
  PutPositionParams();
  SendCursorRequest();
  const uint16_t result = ReadRecordReply(session, buffer);
  if (result != ORDO_NONE || buffer == nullptr) return result;
  // Newer servers copy the BLOB values and attach them to the record: each
  // non-blank one is opened here as the record's own, with no request.
  if (session.GetServerVersion() >= kServerVersion311) {
    for (uint16_t i = 1; i <= c.fieldCount_; ++i) {
      const TFieldDescriptor& field = c.fields_[i - 1].Descriptor;
      if (field.FieldType != eftBlob || buffer[field.Offset] == 0) continue;
      uint32_t size = 0;
      c.CheckResult(c.OpenBlob(field.FieldNumber, buffer, kBlobRead, size,
                               {.FreeWithRecord = true, .NoServerRequest = true}));
    }
  }
  return result;
}

bool TRemoteBackend::NeedsReadAheadRequest(uint16_t code) const {
  return ReadAheadRemaining() == 0 || GetLastRequestCode() != code;
}

uint16_t TRemoteBackend::ReadAdjacent(uint16_t code, uint8_t* buffer) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  if (NeedsReadAheadRequest(code)) {
    ResizeReadAheadBuffer(0);
    BeginCursorRequest(code);
    PutPositionParams();
    PutRequestU32(c.GetSession(), c.remoteReadAheadCount_);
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

uint16_t TRemoteBackend::GetNextRecord(uint8_t* buffer) {
  return ReadAdjacent(REQUEST_GETNEXTRECORD, buffer);
}

uint16_t TRemoteBackend::GetPriorRecord(uint8_t* buffer) {
  return ReadAdjacent(REQUEST_GETPRIORRECORD, buffer);
}

uint16_t TRemoteBackend::ReadRecordBlock(uint32_t& count, uint8_t* buffer) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  TDataSession& session = c.GetSession();
  BeginCursorRequest(REQUEST_READRECORDBLOCK);
  PutPositionParams();
  PutRequestU32(session, count);
  SendCursorRequest();
  const uint16_t result = GetReplyU16(session);
  ReadPositionReply();
  const uint32_t read = GetReplyU32(session);
  // The records must be the ones counted and fit the caller's buffer.
  const uint64_t bytes = uint64_t(read) * c.recordSize_;
  if (read > count || session.NextParamSize() != bytes) c.RaiseCursorError(ORDO_UNCOMPRESS);
  if (buffer != nullptr) {
    static_cast<void>(session.GetParam(buffer, static_cast<uint32_t>(bytes)));
    if (result != ORDO_NONE && read < count) c.ZeroBuffer(buffer + bytes);
  }
  count = read;
  return result;
}

// ---------------------------------------------------------------------------
// Positioning
// ---------------------------------------------------------------------------

bool TRemoteBackend::SetToBookmark(const void* bookmark, bool keepState, bool noLock) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  TDataSession& session = c.GetSession();
  BeginCursorRequest(REQUEST_SETTOBOOKMARK);
  session.PutRequestParam(bookmark, c.GetBookmarkSize());
  PutRequestU8(session, keepState ? 1 : 0);
  PutRequestU8(session, noLock ? 1 : 0);
  SendCursorRequest();
  const uint8_t result = GetReplyU8(session);
  ReadPositionReply();
  return result != 0;
}

// A remote cursor's bookmark, numbers and count are the last position
// block's.
void TRemoteBackend::GetBookmark(void* buffer) {
  TDataCursor& c = cursor_;
  const size_t size = c.GetBookmarkSize();
  std::memset(buffer, 0, size);
  std::memcpy(buffer, bookmark_.data(), std::min(size, bookmark_.size()));
}

uint32_t TRemoteBackend::GetPhysicalRecordNumber() const {
  return cursor_.physicalRecordNo_;
}

int32_t TRemoteBackend::GetRecordNumber() const {
  return cursor_.sequenceNumber_;
}

uint32_t TRemoteBackend::GetRecordCount() const {
  return recordCount_;
}

uint16_t TRemoteBackend::SetToCursor(TDataCursor& other) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  // Only a cursor of the same open table names a record of this one.
  if (other.table_ != c.table_) return ORDO_RECNOTFOUND;
  TDataSession& session = c.GetSession();
  BeginCursorRequest(REQUEST_SETTOCURSOR);
  PutPositionParams();
  PutRequestU32(session, other.RemoteBackend().handle_);
  other.RemoteBackend().PutPositionParams();
  SendCursorRequest();
  const uint16_t result = GetReplyU16(session);
  ReadPositionReply();
  return result;
}

void TRemoteBackend::Refresh() {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  BeginCursorRequest(REQUEST_REFRESH);
  PutPositionParams();
  SendCursorRequest();
  ReadPositionReply();
}

// ---------------------------------------------------------------------------
// Flush, clone, settings
// ---------------------------------------------------------------------------

void TRemoteBackend::FlushBuffers(const TFlushOptions& options) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  TDataSession& session = c.GetSession();
  BeginCursorRequest(REQUEST_FLUSHBUFFERS);
  for (const bool flag : {options.Force, options.TrimCaches, options.DataHeader,
                          options.IndexHeader, options.BlobHeader}) {
    PutRequestU8(session, flag ? 1 : 0);
  }
  SendCursorRequest();
}

std::unique_ptr<TDataCursor> TRemoteBackend::CloneCursor() {
  TDataCursor& c = cursor_;
  if (!c.open_) {
    // Nothing to clone on the server: a new closed cursor with the options.
    auto clone = std::make_unique<TDataCursor>(c.directory_);
    c.GiveOptionsTo(*clone);
    return clone;
  }
  TDataSession& session = c.GetSession();
  BeginCursorRequest(REQUEST_CLONECURSOR);
  PutPositionParams();
  SendCursorRequest();
  // The clone object is made once the server has made its cursor, so a
  // failed request leaves no cursor to free on the server.
  const uint32_t handle = GetReplyU32(session);
  auto clone = std::make_unique<TDataCursor>(c.directory_, true);
  clone->RemoteBackend().handle_ = handle;
  c.GiveOptionsTo(*clone);
  // The rest of the clone reply is the clone's open reply.
  clone->OpenCursor(true);
  return clone;
}

void TRemoteBackend::SetSuppressAutoInc(bool flag) {
  TDataCursor& c = cursor_;
  BeginCursorRequest(REQUEST_SUPPRESSAUTOINC);
  PutRequestU8(c.GetSession(), flag ? 1 : 0);
  SendCursorRequest();
}

}  // namespace ordo
