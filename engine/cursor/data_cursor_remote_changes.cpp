// Record changes of a remote cursor: the server appends, modifies, deletes
// and cancels; the cursor sends the record with its position and takes the
// position the server answers with.
//
// Each change request carries, after the cursor's handle, the cursor's
// position (bookmark, BOF, EOF) and the record buffer; from server 3.11 on
// an append or a modify also carries the changed open BLOB values. None is
// sent again after a lost connection: the server may have made the change,
// so the caller learns that the connection was lost (11276).

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"

namespace ordo {

void TDataCursor::RemoteAppendRecord(const uint8_t* recordBuffer, bool reposition) {
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_APPENDRECORD);
  PutPositionParams();
  session.PutRequestParam(recordBuffer, recordSize_);
  PutRequestU8(session, reposition ? 1 : 0);
  if (session.GetServerVersion() >= kServerVersion311) PutChangedBlobs();
  SendCursorRequest();
  ReadPositionReply();
}

void TDataCursor::RemoteModifyRecord(const uint8_t* recordBuffer, bool unlockAfter,
                                     bool reposition) {
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_MODIFYRECORD);
  PutPositionParams();
  session.PutRequestParam(recordBuffer, recordSize_);
  PutRequestU8(session, unlockAfter ? 1 : 0);
  PutRequestU8(session, reposition ? 1 : 0);
  if (session.GetServerVersion() >= kServerVersion311) PutChangedBlobs();
  SendCursorRequest();
  // The server released the edit lock of the record it wrote (the record
  // of the last position); a refused post keeps it, so the edit can go on.
  if (unlockAfter && session.LockProtocol == lpPessimistic) UnlockRecord(0, true);
  ReadPositionReply();
}

void TDataCursor::RemoteDeleteRecord(const uint8_t* recordBuffer, bool reposition) {
  TDataSession& session = GetSession();
  BeginCursorRequest(REQUEST_DELETERECORD);
  PutPositionParams();
  // Without the caller's copy the record goes as the cursor last read it.
  session.PutRequestParam(recordBuffer != nullptr ? recordBuffer : currentRecord_->GetBuffer(),
                          recordSize_);
  PutRequestU8(session, reposition ? 1 : 0);
  SendCursorRequest();
  // From 3.11 on the server freed the record's values with it.
  if (session.GetServerVersion() >= kServerVersion311 && table_->HasBlobFields()) {
    FreeAllBlobs(true, true);
  }
  const uint32_t deleted = physicalRecordNo_;
  if (deleted != 0 && editLockedRecord_ == deleted && table_->IsCursorLocked(deleted)) {
    UnlockRecord(deleted, true);
  }
  ReadPositionReply();
}

bool TDataCursor::RemoteCancelRecord() {
  CheckOpen();
  TDataSession& session = GetSession();
  if (session.GetServerVersion() < kServerVersion309) return false;
  BeginCursorRequest(REQUEST_CANCELRECORD);
  SendCursorRequest();
  if (session.LockProtocol == lpPessimistic && editLockedRecord_ != 0) {
    UnlockRecord(editLockedRecord_, true);
  }
  return true;
}

void TDataCursor::PutChangedBlobs() {
  // They all belong to the one record (8963 otherwise), checked before
  // anything is sent.
  CheckChangedBlobs();
  uint32_t count = 0;
  for (const TOpenBlob& blob : GetOpenBlobs()) count += blob.Value->IsModified() ? 1 : 0;
  PutRequestU32(GetSession(), count);
  for (const TOpenBlob& blob : GetOpenBlobs()) {
    if (!blob.Value->IsModified()) continue;
    if (blob.Value->GetSize() < 1) {
      blob.Value->FreeBlob();
    } else {
      blob.Value->SaveBlob();
    }
  }
}

}  // namespace ordo
