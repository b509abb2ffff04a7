// Key search and ranges of a remote cursor: the server searches and bounds
// its own cursor. The request carries the cursor's position (bookmark, BOF,
// EOF) and the keys built here as a local search builds them (copied from a
// key buffer, or built from a record buffer by the current index); the
// server fills partial keys from the field counts. Every reply ends with the
// position block, which the cursor takes only when read whole.
//
// A nil range bound is an open end: it is sent as the first (start) or last
// (end) key of the index order, never as zero bytes, which would make an
// open end close the range at the lowest key.
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/remote_backend.h"
#include "engine/files/engine_error.h"

namespace ordo {

bool TRemoteBackend::FindKey(bool isKeyBuffer, const uint8_t* buffer, int32_t fieldCount,
                             bool nearest, uint8_t partialLength, uint8_t* recordOut) {
  TDataCursor& c = cursor_;
  TDataSession& session = c.GetSession();
  uint8_t key[kKeyBufferSize];
  c.TakeSearchKey(isKeyBuffer, buffer, key);
  BeginCursorRequest(REQUEST_FIND);
  PutPositionParams();
  session.PutRequestParam(key, c.keySize_);
  PutRequestU32(session, static_cast<uint32_t>(fieldCount));
  PutRequestU8(session, nearest ? 1 : 0);
  PutRequestU8(session, partialLength);
  PutRequestU8(session, recordOut != nullptr ? 1 : 0);
  SendCursorRequest();
  const bool found = GetReplyBool(session);
  ReadPositionReply();
  if (recordOut != nullptr) TakeReplyRecordBuffer(session, recordOut);
  return found;
}

void TRemoteBackend::PutRangeBound(bool isKeyBuffer, const uint8_t* buffer, int32_t fieldCount,
                                   bool start) {
  TDataCursor& c = cursor_;
  uint8_t key[kKeyBufferSize];
  if (buffer == nullptr) {
    std::memset(key, 0, kKeyBufferSize);
    c.FillKeyTailInOrder(key, 0, start);
  } else {
    c.TakeSearchKey(isKeyBuffer, buffer, key);
  }
  TDataSession& session = c.GetSession();
  session.PutRequestParam(key, c.keySize_);
  PutRequestU32(session, static_cast<uint32_t>(fieldCount));
}

void TRemoteBackend::SetRange(bool isKeyBuffer, const uint8_t* startBuffer, int32_t startFieldCount,
                              const uint8_t* endBuffer, int32_t endFieldCount) {
  TDataCursor& c = cursor_;
  BeginCursorRequest(REQUEST_SETRANGE);
  PutPositionParams();
  PutRangeBound(isKeyBuffer, startBuffer, startFieldCount, true);
  PutRangeBound(isKeyBuffer, endBuffer, endFieldCount, false);
  SendCursorRequest();
  ReadPositionReply();
  c.ActivateRange();
}

void TRemoteBackend::CancelRange() {
  TDataCursor& c = cursor_;
  BeginCursorRequest(REQUEST_RESETRANGE);
  PutPositionParams();
  SendCursorRequest();
  ReadPositionReply();
  c.ResetRange();
}

void TRemoteBackend::SetCurrentIndexNumber(uint8_t) {
  TDataCursor& c = cursor_;
  // The server chooses its cursor's index by name only: a number has no
  // request, and choosing it here alone would leave the two apart.
  RaiseEngineError(ORDO_REMOTEINVREQUEST, {.Server = c.GetSession().GetServerName()});
}

void TRemoteBackend::TakeReplyRecordBuffer(TReplyParams& reply, uint8_t* recordBuffer) {
  // A record of another size is not this cursor's: the buffer stays as it
  // was.
  if (reply.NextParamSize() != cursor_.recordSize_) RaiseEngineError(ORDO_UNCOMPRESS);
  reply.GetParam(recordBuffer, cursor_.recordSize_);
}

}  // namespace ordo
