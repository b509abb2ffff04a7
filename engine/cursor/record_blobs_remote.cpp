// BLOB values of a remote cursor (TRecordBlobs).
//
// Servers before 3.11 hold every open value themselves: each operation is a
// request (the cursor's handle, the field number, the whole record buffer,
// then the operation's own items), the client keeps no open value of its
// own, and the record buffer comes back with the server's reference in the
// field. From 3.11 on the client holds the value: the open request brings
// it (size and bytes, TBlobBuffer::LoadBlob), reads, writes, truncation and
// size queries work on the copy here, the value's free is a request, and
// changed values travel with the record's insert or modify request.
//
// Every reply item is checked against what it must hold before anything of
// the caller's changes: a record of another size than the cursor's, or a
// read answering more bytes than asked, is refused (15002) and leaves the
// caller's buffers as they were.
#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/record_blobs.h"
#include "engine/files/engine_error.h"

namespace ordo {

bool TRecordBlobs::ServerHoldsBlobs() const {
  return cursor_.IsRemote() && cursor_.GetSession().GetServerVersion() < kServerVersion311;
}

void TRecordBlobs::BeginBlobRequest(uint16_t code, uint16_t fieldNo, const uint8_t* recordBuffer) {
  TDataSession& session = cursor_.GetSession();
  cursor_.BeginCursorRequest(code);
  PutRequestU16(session, fieldNo);
  session.PutRequestParam(recordBuffer, cursor_.recordSize_);
}

uint16_t TRecordBlobs::SendBlobRequest(uint8_t* recordBuffer) {
  TDataSession& session = cursor_.GetSession();
  cursor_.SendCursorRequest();
  const uint16_t code = GetReplyU16(session);
  if (code == ORDO_NONE && recordBuffer != nullptr)
    cursor_.TakeReplyRecordBuffer(session, recordBuffer);
  return code;
}

// ---------------------------------------------------------------------------
// Servers from 3.11 on: the open and the free of a value held here
// ---------------------------------------------------------------------------

uint16_t TRecordBlobs::RequestBlobOpen(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode,
                                       bool asTableField, bool freeWithRecord) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_OPENBLOB, fieldNo, recordBuffer);
  PutRequestU8(session, mode);
  PutRequestU8(session, asTableField ? 1 : 0);
  PutRequestU8(session, freeWithRecord ? 1 : 0);
  return SendBlobRequest(recordBuffer);
}

uint16_t TRecordBlobs::RequestBlobFree(TOpenBlob& blob, uint16_t fieldNo, uint8_t* recordBuffer,
                                       bool asTableField, bool serverFlag) {
  TDataSession& session = cursor_.GetSession();
  int32_t identity = 0;
  std::memcpy(&identity, recordBuffer + blob.FieldOffset + 1, 4);
  // The server knows the value by its handle in the field.
  const int32_t named = -static_cast<int32_t>(blob.Value->GetTransportHandle());
  std::memcpy(recordBuffer + blob.FieldOffset + 1, &named, 4);
  uint16_t code = ORDO_NONE;
  try {
    BeginBlobRequest(REQUEST_FREEBLOB, fieldNo, recordBuffer);
    PutRequestU8(session, asTableField ? 1 : 0);
    PutRequestU8(session, serverFlag ? 1 : 0);
    code = SendBlobRequest(nullptr);
  } catch (...) {
    // The value stays open, and the field names it again, before the
    // error goes on.
    std::memcpy(recordBuffer + blob.FieldOffset + 1, &identity, 4);
    blob.Value->IncOpenCount();
    throw;
  }
  if (code != ORDO_NONE) {
    std::memcpy(recordBuffer + blob.FieldOffset + 1, &identity, 4);
    blob.Value->IncOpenCount();
  }
  return code;
}

void TRecordBlobs::RequestFreeAllBlobs(bool all) {
  cursor_.BeginCursorRequest(REQUEST_FREEALLBLOBS);
  PutRequestU8(cursor_.GetSession(), all ? 1 : 0);
  cursor_.SendCursorRequest();
}

// ---------------------------------------------------------------------------
// Servers before 3.11: every operation on the server's value
// ---------------------------------------------------------------------------

uint16_t TRecordBlobs::ServerOpenBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode,
                                      bool asTableField, bool freeWithRecord) {
  TDataSession& session = cursor_.GetSession();
  cursor_.BeginCursorRequest(REQUEST_OPENBLOB);
  cursor_.PutPositionParams();
  PutRequestU16(session, fieldNo);
  session.PutRequestParam(recordBuffer, cursor_.recordSize_);
  PutRequestU8(session, mode);
  PutRequestU8(session, asTableField ? 1 : 0);
  PutRequestU8(session, freeWithRecord ? 1 : 0);
  const uint16_t code = SendBlobRequest(recordBuffer);
  if (code == ORDO_NONE) cursor_.ReadPositionReply();
  return code;
}

uint16_t TRecordBlobs::ServerFreeBlob(uint16_t fieldNo, uint8_t* recordBuffer, bool asTableField,
                                      bool serverFlag) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_FREEBLOB, fieldNo, recordBuffer);
  PutRequestU8(session, asTableField ? 1 : 0);
  PutRequestU8(session, serverFlag ? 1 : 0);
  return SendBlobRequest(recordBuffer);
}

uint16_t TRecordBlobs::ServerGetBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                                     void* buffer, uint32_t count, uint32_t& bytesRead,
                                     bool asTableField) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_GETBLOB, fieldNo, recordBuffer);
  PutRequestU32(session, offset);
  PutRequestU32(session, count);
  PutRequestU8(session, asTableField ? 1 : 0);
  cursor_.SendCursorRequest();
  const uint16_t code = GetReplyU16(session);
  // A read past the end still delivers the bytes there are.
  if (code != ORDO_NONE && code != ORDO_ENDOFBLOB) return code;
  const uint32_t n = GetReplyU32(session);
  // Never more than the caller has room for, and exactly the bytes named.
  if (n > count || session.NextParamSize() != n) RaiseEngineError(ORDO_UNCOMPRESS);
  session.GetParam(buffer, n);
  bytesRead = n;
  return code;
}

uint16_t TRecordBlobs::ServerPutBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                                     const void* buffer, uint32_t count, bool asTableField) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_PUTBLOB, fieldNo, recordBuffer);
  PutRequestU32(session, offset);
  PutRequestU32(session, count);
  session.PutRequestParam(buffer, count);
  PutRequestU8(session, asTableField ? 1 : 0);
  return SendBlobRequest(recordBuffer);
}

uint16_t TRecordBlobs::ServerTruncateBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t newSize,
                                          bool asTableField) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_TRUNCATEBLOB, fieldNo, recordBuffer);
  PutRequestU32(session, newSize);
  PutRequestU8(session, asTableField ? 1 : 0);
  return SendBlobRequest(recordBuffer);
}

uint16_t TRecordBlobs::ServerGetBlobSize(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t& size,
                                         bool asTableField) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_GETBLOBSIZE, fieldNo, recordBuffer);
  PutRequestU8(session, asTableField ? 1 : 0);
  const uint16_t code = SendBlobRequest(nullptr);
  if (code == ORDO_NONE) size = GetReplyU32(session);
  return code;
}

}  // namespace ordo
