// BLOB values of a remote cursor (TRemoteRecordBlobs, made by the cursor of a
// remote session in place of the local TRecordBlobs).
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
#include "engine/cursor/remote_backend.h"
#include "engine/files/engine_error.h"

namespace ordo {

class TRemoteRecordBlobs final : public TRecordBlobs {
 public:
  using TRecordBlobs::TRecordBlobs;

  uint16_t OpenBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode, uint32_t& size,
                    const TOpenBlobOptions& options) override;
  uint16_t FreeBlob(uint16_t fieldNo, uint8_t* recordBuffer, bool asTableField,
                    bool serverFlag) override;
  uint16_t GetBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset, void* buffer,
                   uint32_t count, uint32_t& bytesRead, bool asTableField) override;
  uint16_t PutBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset, const void* buffer,
                   uint32_t count, bool asTableField) override;
  uint16_t TruncateBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t newSize,
                        bool asTableField) override;
  uint16_t GetBlobSize(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t& size,
                       bool asTableField) override;
  void FreeAllBlobs(bool all, bool noServerRequest) override;
  bool SaveChangedBlobs(const uint8_t* recordBuffer) override;
  // The blocks of a remote table's values are the server's.
  bool CopyStoredValue(TDataCursor&, uint16_t, const uint8_t*, uint16_t, uint8_t*) override {
    return false;
  }

 private:
  bool AdoptsUnaskedValue(const TOpenBlobOptions& options) const override;
  uint16_t RequestOpen(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode,
                       const TOpenBlobOptions& options) override;
  std::unique_ptr<TBlobBuffer> NewBlobValue(const TFieldDescriptor& field,
                                            const uint8_t* recordBuffer) override;
  void NoteOpenedValue(TBlobBuffer&, const TFieldDescriptor&) override {}
  uint16_t RequestFree(TOpenBlob& blob, uint16_t fieldNo, uint8_t* recordBuffer, bool asTableField,
                       bool serverFlag) override;

  // A server before 3.11 holds every open value and answers each operation
  // (Server...); from 3.11 on the client holds them and asks the server only
  // to open and free them (Request...). The results are the operations'
  // codes; the reply's record buffer replaces the caller's.
  bool ServerHoldsBlobs() const;
  // The request's common start: the handle, the field number, the record.
  void BeginBlobRequest(uint16_t code, uint16_t fieldNo, const uint8_t* recordBuffer);
  // Sends it and reads the result code and, on success and when given, the
  // record buffer.
  uint16_t SendBlobRequest(uint8_t* recordBuffer);
  uint16_t RequestBlobOpen(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode, bool asTableField,
                           bool freeWithRecord);
  // The field names the server's handle while the request goes; refused or
  // failed, the value stays open and the field names it again.
  uint16_t RequestBlobFree(TOpenBlob& blob, uint16_t fieldNo, uint8_t* recordBuffer,
                           bool asTableField, bool serverFlag);
  void RequestFreeAllBlobs(bool all);
  uint16_t ServerOpenBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode, bool asTableField,
                          bool freeWithRecord);
  uint16_t ServerFreeBlob(uint16_t fieldNo, uint8_t* recordBuffer, bool asTableField,
                          bool serverFlag);
  uint16_t ServerGetBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset, void* buffer,
                         uint32_t count, uint32_t& bytesRead, bool asTableField);
  uint16_t ServerPutBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                         const void* buffer, uint32_t count, bool asTableField);
  uint16_t ServerTruncateBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t newSize,
                              bool asTableField);
  uint16_t ServerGetBlobSize(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t& size,
                             bool asTableField);
};

std::unique_ptr<TRecordBlobs> MakeRemoteRecordBlobs(TDataCursor& cursor) {
  return std::make_unique<TRemoteRecordBlobs>(cursor);
}

// ---------------------------------------------------------------------------
// The value operations
// ---------------------------------------------------------------------------

uint16_t TRemoteRecordBlobs::OpenBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode,
                                      uint32_t& size, const TOpenBlobOptions& options) {
  size = 0;
  if (ServerHoldsBlobs()) {
    return ServerOpenBlob(fieldNo, recordBuffer, mode, options.AsTableField,
                          options.FreeWithRecord);
  }
  cursor_.CheckOpen();
  TFieldDescriptor scratch{};
  const TFieldDescriptor& field = BlobFieldAt(fieldNo, options.AsTableField, scratch);
  if (field.FieldType != eftBlob) return ORDO_NOTABLOB;
  // The server's reply holds the value: no read lock here.
  return AddOpenBlob(field, fieldNo, recordBuffer, mode, options, nullptr, size);
}

uint16_t TRemoteRecordBlobs::FreeBlob(uint16_t fieldNo, uint8_t* recordBuffer, bool asTableField,
                                      bool serverFlag) {
  if (ServerHoldsBlobs()) return ServerFreeBlob(fieldNo, recordBuffer, asTableField, serverFlag);
  return TRecordBlobs::FreeBlob(fieldNo, recordBuffer, asTableField, serverFlag);
}

uint16_t TRemoteRecordBlobs::GetBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                                     void* buffer, uint32_t count, uint32_t& bytesRead,
                                     bool asTableField) {
  if (ServerHoldsBlobs()) {
    bytesRead = 0;
    return ServerGetBlob(fieldNo, recordBuffer, offset, buffer, count, bytesRead, asTableField);
  }
  return TRecordBlobs::GetBlob(fieldNo, recordBuffer, offset, buffer, count, bytesRead,
                               asTableField);
}

uint16_t TRemoteRecordBlobs::PutBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                                     const void* buffer, uint32_t count, bool asTableField) {
  if (ServerHoldsBlobs()) {
    return ServerPutBlob(fieldNo, recordBuffer, offset, buffer, count, asTableField);
  }
  return TRecordBlobs::PutBlob(fieldNo, recordBuffer, offset, buffer, count, asTableField);
}

uint16_t TRemoteRecordBlobs::TruncateBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t newSize,
                                          bool asTableField) {
  if (ServerHoldsBlobs()) return ServerTruncateBlob(fieldNo, recordBuffer, newSize, asTableField);
  return TRecordBlobs::TruncateBlob(fieldNo, recordBuffer, newSize, asTableField);
}

uint16_t TRemoteRecordBlobs::GetBlobSize(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t& size,
                                         bool asTableField) {
  if (ServerHoldsBlobs()) {
    size = 0;
    return ServerGetBlobSize(fieldNo, recordBuffer, size, asTableField);
  }
  return TRecordBlobs::GetBlobSize(fieldNo, recordBuffer, size, asTableField);
}

void TRemoteRecordBlobs::FreeAllBlobs(bool all, bool noServerRequest) {
  // A server before 3.11 holds every value; a later one those it opened
  // for this cursor's list.
  if (ServerHoldsBlobs()) return RequestFreeAllBlobs(all);
  if (!noServerRequest) RequestFreeAllBlobs(all);
  TRecordBlobs::FreeAllBlobs(all, noServerRequest);
}

bool TRemoteRecordBlobs::SaveChangedBlobs(const uint8_t*) {
  // The changed values travel with the record's request (from 3.11 on; an
  // older server holds them itself).
  const bool changed = std::any_of(openBlobs_.begin(), openBlobs_.end(),
                                   [](const TOpenBlob& b) { return b.Value->IsModified(); });
  if (!ServerHoldsBlobs()) cursor_.RemoteBackend().PutChangedBlobs();
  return changed;
}

// ---------------------------------------------------------------------------
// The steps of an open and a free that differ from a local cursor's
// ---------------------------------------------------------------------------

bool TRemoteRecordBlobs::AdoptsUnaskedValue(const TOpenBlobOptions& options) const {
  // A value the server opened unasked carries its handle in the field.
  return options.NoServerRequest;
}

uint16_t TRemoteRecordBlobs::RequestOpen(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode,
                                         const TOpenBlobOptions& options) {
  if (options.NoServerRequest) return ORDO_NONE;
  // The reply's record holds the server's handle in the field.
  return RequestBlobOpen(fieldNo, recordBuffer, mode, options.AsTableField, options.FreeWithRecord);
}

std::unique_ptr<TBlobBuffer> TRemoteRecordBlobs::NewBlobValue(const TFieldDescriptor& field,
                                                              const uint8_t* recordBuffer) {
  // The value travels by the cursor's transport under the server's handle.
  auto value = std::make_unique<TBlobBuffer>(&cursor_.blobHooks_, nullptr);
  int32_t reference = 0;
  std::memcpy(&reference, recordBuffer + field.Offset + 1, 4);
  value->SetTransportHandle(static_cast<uint32_t>(-int64_t{reference}));
  return value;
}

uint16_t TRemoteRecordBlobs::RequestFree(TOpenBlob& blob, uint16_t fieldNo, uint8_t* recordBuffer,
                                         bool asTableField, bool serverFlag) {
  return RequestBlobFree(blob, fieldNo, recordBuffer, asTableField, serverFlag);
}

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

bool TRemoteRecordBlobs::ServerHoldsBlobs() const {
  return cursor_.GetSession().GetServerVersion() < kServerVersion311;
}

void TRemoteRecordBlobs::BeginBlobRequest(uint16_t code, uint16_t fieldNo,
                                          const uint8_t* recordBuffer) {
  TDataSession& session = cursor_.GetSession();
  cursor_.RemoteBackend().BeginCursorRequest(code);
  PutRequestU16(session, fieldNo);
  session.PutRequestParam(recordBuffer, cursor_.recordSize_);
}

uint16_t TRemoteRecordBlobs::SendBlobRequest(uint8_t* recordBuffer) {
  TDataSession& session = cursor_.GetSession();
  cursor_.RemoteBackend().SendCursorRequest();
  const uint16_t code = GetReplyU16(session);
  if (code == ORDO_NONE && recordBuffer != nullptr)
    cursor_.RemoteBackend().TakeReplyRecordBuffer(session, recordBuffer);
  return code;
}

// ---------------------------------------------------------------------------
// Servers from 3.11 on: the open and the free of a value held here
// ---------------------------------------------------------------------------

uint16_t TRemoteRecordBlobs::RequestBlobOpen(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode,
                                             bool asTableField, bool freeWithRecord) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_OPENBLOB, fieldNo, recordBuffer);
  PutRequestU8(session, mode);
  PutRequestU8(session, asTableField ? 1 : 0);
  PutRequestU8(session, freeWithRecord ? 1 : 0);
  return SendBlobRequest(recordBuffer);
}

uint16_t TRemoteRecordBlobs::RequestBlobFree(TOpenBlob& blob, uint16_t fieldNo,
                                             uint8_t* recordBuffer, bool asTableField,
                                             bool serverFlag) {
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

void TRemoteRecordBlobs::RequestFreeAllBlobs(bool all) {
  cursor_.RemoteBackend().BeginCursorRequest(REQUEST_FREEALLBLOBS);
  PutRequestU8(cursor_.GetSession(), all ? 1 : 0);
  cursor_.RemoteBackend().SendCursorRequest();
}

// ---------------------------------------------------------------------------
// Servers before 3.11: every operation on the server's value
// ---------------------------------------------------------------------------

uint16_t TRemoteRecordBlobs::ServerOpenBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode,
                                            bool asTableField, bool freeWithRecord) {
  TDataSession& session = cursor_.GetSession();
  cursor_.RemoteBackend().BeginCursorRequest(REQUEST_OPENBLOB);
  cursor_.RemoteBackend().PutPositionParams();
  PutRequestU16(session, fieldNo);
  session.PutRequestParam(recordBuffer, cursor_.recordSize_);
  PutRequestU8(session, mode);
  PutRequestU8(session, asTableField ? 1 : 0);
  PutRequestU8(session, freeWithRecord ? 1 : 0);
  const uint16_t code = SendBlobRequest(recordBuffer);
  if (code == ORDO_NONE) cursor_.RemoteBackend().ReadPositionReply();
  return code;
}

uint16_t TRemoteRecordBlobs::ServerFreeBlob(uint16_t fieldNo, uint8_t* recordBuffer,
                                            bool asTableField, bool serverFlag) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_FREEBLOB, fieldNo, recordBuffer);
  PutRequestU8(session, asTableField ? 1 : 0);
  PutRequestU8(session, serverFlag ? 1 : 0);
  return SendBlobRequest(recordBuffer);
}

uint16_t TRemoteRecordBlobs::ServerGetBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                                           void* buffer, uint32_t count, uint32_t& bytesRead,
                                           bool asTableField) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_GETBLOB, fieldNo, recordBuffer);
  PutRequestU32(session, offset);
  PutRequestU32(session, count);
  PutRequestU8(session, asTableField ? 1 : 0);
  cursor_.RemoteBackend().SendCursorRequest();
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

uint16_t TRemoteRecordBlobs::ServerPutBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                                           const void* buffer, uint32_t count, bool asTableField) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_PUTBLOB, fieldNo, recordBuffer);
  PutRequestU32(session, offset);
  PutRequestU32(session, count);
  session.PutRequestParam(buffer, count);
  PutRequestU8(session, asTableField ? 1 : 0);
  return SendBlobRequest(recordBuffer);
}

uint16_t TRemoteRecordBlobs::ServerTruncateBlob(uint16_t fieldNo, uint8_t* recordBuffer,
                                                uint32_t newSize, bool asTableField) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_TRUNCATEBLOB, fieldNo, recordBuffer);
  PutRequestU32(session, newSize);
  PutRequestU8(session, asTableField ? 1 : 0);
  return SendBlobRequest(recordBuffer);
}

uint16_t TRemoteRecordBlobs::ServerGetBlobSize(uint16_t fieldNo, uint8_t* recordBuffer,
                                               uint32_t& size, bool asTableField) {
  TDataSession& session = cursor_.GetSession();
  BeginBlobRequest(REQUEST_GETBLOBSIZE, fieldNo, recordBuffer);
  PutRequestU8(session, asTableField ? 1 : 0);
  const uint16_t code = SendBlobRequest(nullptr);
  if (code == ORDO_NONE) size = GetReplyU32(session);
  return code;
}

}  // namespace ordo
