// Record changes of a remote cursor: the server appends, modifies, deletes
// and cancels; the cursor sends the record with its position and takes the
// position the server answers with, and keeps only the books of the record
// locks the server released with the change.
//
// Each change request carries, after the cursor's handle, the cursor's
// position (bookmark, BOF, EOF) and the record buffer; from server 3.11 on
// an append or a modify also carries the changed open BLOB values. None is
// sent again after a lost connection: the server may have made the change,
// so the caller learns that the connection was lost (11276).

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/remote_backend.h"

namespace ordo {

void TRemoteBackend::AppendRecord(uint8_t* recordBuffer, bool reposition) {
  TDataCursor& c = cursor_;
  TDataSession& session = c.GetSession();
  BeginCursorRequest(REQUEST_APPENDRECORD);
  PutPositionParams();
  session.PutRequestParam(recordBuffer, c.recordSize_);
  PutRequestU8(session, reposition ? 1 : 0);
  if (session.GetServerVersion() >= kServerVersion311) PutChangedBlobs();
  SendCursorRequest();
  ReadPositionReply();
}

void TRemoteBackend::ModifyRecord(uint8_t* recordBuffer, bool unlockAfter, bool reposition) {
  TDataCursor& c = cursor_;
  TDataSession& session = c.GetSession();
  BeginCursorRequest(REQUEST_MODIFYRECORD);
  PutPositionParams();
  session.PutRequestParam(recordBuffer, c.recordSize_);
  PutRequestU8(session, unlockAfter ? 1 : 0);
  PutRequestU8(session, reposition ? 1 : 0);
  if (session.GetServerVersion() >= kServerVersion311) PutChangedBlobs();
  SendCursorRequest();
  // The server released the edit lock of the record it wrote (the record
  // of the last position); a refused post keeps it, so the edit can go on.
  if (unlockAfter && session.LockProtocol == lpPessimistic) c.UnlockRecord(0, true);
  ReadPositionReply();
}

void TRemoteBackend::DeleteRecord(const uint8_t* recordBuffer, bool reposition) {
  TDataCursor& c = cursor_;
  TDataSession& session = c.GetSession();
  BeginCursorRequest(REQUEST_DELETERECORD);
  PutPositionParams();
  // Without the caller's copy the record goes as the cursor last read it.
  session.PutRequestParam(recordBuffer != nullptr ? recordBuffer : c.currentRecord_->GetBuffer(),
                          c.recordSize_);
  PutRequestU8(session, reposition ? 1 : 0);
  SendCursorRequest();
  // From 3.11 on the server freed the record's values with it.
  if (session.GetServerVersion() >= kServerVersion311 && c.table_->HasBlobFields()) {
    c.FreeAllBlobs(true, true);
  }
  const uint32_t deleted = c.physicalRecordNo_;
  if (deleted != 0 && c.editLockedRecord_ == deleted && c.table_->IsCursorLocked(deleted)) {
    c.UnlockRecord(deleted, true);
  }
  ReadPositionReply();
}

// A server older than 3.09 takes a cancel as the record's unlock (the local
// path's).
void TRemoteBackend::CancelRecord() {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  TDataSession& session = c.GetSession();
  if (session.GetServerVersion() < kServerVersion309) return c.CancelLocal();
  BeginCursorRequest(REQUEST_CANCELRECORD);
  SendCursorRequest();
  if (session.LockProtocol == lpPessimistic && c.editLockedRecord_ != 0) {
    c.UnlockRecord(c.editLockedRecord_, true);
  }
}

void TRemoteBackend::PutChangedBlobs() {
  TDataCursor& c = cursor_;
  // They all belong to the one record (8963 otherwise), checked before
  // anything is sent.
  c.CheckChangedBlobs();
  uint32_t count = 0;
  for (const TOpenBlob& blob : c.GetOpenBlobs()) count += blob.Value->IsModified() ? 1 : 0;
  PutRequestU32(c.GetSession(), count);
  for (const TOpenBlob& blob : c.GetOpenBlobs()) {
    if (!blob.Value->IsModified()) continue;
    if (blob.Value->GetSize() < 1) {
      blob.Value->FreeBlob();
    } else {
      blob.Value->SaveBlob();
    }
  }
}

}  // namespace ordo
