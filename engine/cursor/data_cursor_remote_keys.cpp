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
#include "engine/files/engine_error.h"

namespace ordo {

bool TDataCursor::RemoteFindKey(bool isKeyBuffer, const uint8_t* buffer, int32_t fieldCount,
                                bool nearest, uint8_t partialLength, uint8_t* recordOut) {
  TDataSession& session = GetSession();
  uint8_t key[kKeyBufferSize];
  TakeSearchKey(isKeyBuffer, buffer, key);
  BeginCursorRequest(REQUEST_FIND);
  PutPositionParams();
  session.PutRequestParam(key, keySize_);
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

void TDataCursor::PutRemoteRangeBound(bool isKeyBuffer, const uint8_t* buffer, int32_t fieldCount,
                                      bool start) {
  uint8_t key[kKeyBufferSize];
  if (buffer == nullptr) {
    std::memset(key, 0, kKeyBufferSize);
    FillKeyTailInOrder(key, 0, start);
  } else {
    TakeSearchKey(isKeyBuffer, buffer, key);
  }
  TDataSession& session = GetSession();
  session.PutRequestParam(key, keySize_);
  PutRequestU32(session, static_cast<uint32_t>(fieldCount));
}

void TDataCursor::RemoteSetRange(bool isKeyBuffer, const uint8_t* startBuffer,
                                 int32_t startFieldCount, const uint8_t* endBuffer,
                                 int32_t endFieldCount) {
  BeginCursorRequest(REQUEST_SETRANGE);
  PutPositionParams();
  PutRemoteRangeBound(isKeyBuffer, startBuffer, startFieldCount, true);
  PutRemoteRangeBound(isKeyBuffer, endBuffer, endFieldCount, false);
  SendCursorRequest();
  ReadPositionReply();
  ActivateRange();
}

void TDataCursor::RemoteCancelRange() {
  BeginCursorRequest(REQUEST_RESETRANGE);
  PutPositionParams();
  SendCursorRequest();
  ReadPositionReply();
  ResetRange();
}

void TDataCursor::RefuseRemoteIndexNumber() const {
  // The server chooses its cursor's index by name only: a number has no
  // request, and choosing it here alone would leave the two apart.
  RaiseEngineError(ORDO_REMOTEINVREQUEST, {.Server = GetSession().GetServerName()});
}

void TDataCursor::TakeReplyRecordBuffer(TReplyParams& reply, uint8_t* recordBuffer) {
  // A record of another size is not this cursor's: the buffer stays as it
  // was.
  if (reply.NextParamSize() != recordSize_) RaiseEngineError(ORDO_UNCOMPRESS);
  reply.GetParam(recordBuffer, recordSize_);
}

}  // namespace ordo
