// The cursor's side of the remote exchange: its handle on the server
// (created, opened, closed and freed by request), the requests of its
// operations, the callbacks the server sends while a request waits, the
// position block every positioning reply carries and the read-ahead store.
//
// Each remote operation: BeginCursorRequest (EnsureConnected, the code, the
// cursor's handle as the first parameter), the operation's own parameters,
// SendCursorRequest (the session sends it, serves callbacks through
// TCallbacks, reconnects and repeats it once where that is safe, and
// raises an error reply), then the reply's items in order.

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/remote_backend.h"
#include "engine/cursor/remote_blob_transport.h"
#include "engine/cursor/server_callbacks.h"
#include "engine/files/engine_error.h"

namespace ordo {

namespace {

// Requests whose header the cursor does not keep as its last request: the
// ones that neither position nor read the cursor's record (clones, flushes,
// lock queries, unlocks, semaphores, header reads, BLOB and filter
// requests, callback answers, buffer loads and full-text parameters).
bool KeepsNoRequestHeader(uint16_t code) {
  return code == 17 || code == 31 || code == 32 || code == 38 || code == 39 ||
         (code >= 41 && code <= 45) || (code >= 61 && code <= 70) || code == 75 ||
         (code >= 83 && code <= 85) || code == 120;
}

}  // namespace

// The server's callbacks during a cursor's request go to the cursor's event
// slots and callback filter.
class TRemoteBackend::TCallbacks final : public TServerCallbacks {
 public:
  explicit TCallbacks(TDataCursor& cursor) : cursor_(cursor) {}
  bool PasswordRequested() override { return cursor_.DoPasswordCallback(); }
  bool HasRecordFilter() const override { return RecordFilter() != nullptr; }
  bool FilterRecord(std::span<const uint8_t> record, uint32_t recordNo) override {
    TFilter* filter = RecordFilter();
    if (filter == nullptr) return false;
    // The callback reads a whole record: a short item is padded with zeros.
    std::vector<uint8_t> buffer(std::max<size_t>(record.size(), cursor_.recordSize_), 0);
    std::copy(record.begin(), record.end(), buffer.begin());
    return filter->Passes(buffer.data(), recordNo);
  }
  void RepairProgress(std::string_view step, uint16_t percent) override {
    cursor_.DoRepairProgress(step, percent);
  }
  void RepairLog(std::string_view line) override { cursor_.DoRepairLog(line); }
  void IndexProgress(uint16_t percent) override { cursor_.DoIndexProgress(percent); }
  void CopyProgress(uint16_t percent) override { cursor_.DoCopyProgress(percent); }
  void OptimizeProgress(uint16_t percent) override { cursor_.DoOptimizeProgress(percent); }
  void RestructureProgress(uint16_t percent) override { cursor_.DoRestructureProgress(percent); }
  void DataLost(uint8_t cause, std::string_view context, bool& continueOn,
                bool& stopAsking) override {
    cursor_.DoDataLost(cause, context, continueOn, stopAsking);
  }
  void UpgradeProgress(std::string_view step, uint16_t percent) override {
    cursor_.DoUpgradeProgress(step, percent);
  }
  void UpgradeLog(std::string_view line) override { cursor_.DoUpgradeLog(line); }
  void ExtraProgress1(uint16_t percent) override { cursor_.DoExtraProgress1(percent); }
  void ExtraProgress2(uint16_t percent) override { cursor_.DoExtraProgress2(percent); }

 private:
  // The first callback filter in the cursor's list.
  TFilter* RecordFilter() const {
    for (const std::unique_ptr<TFilter>& filter : cursor_.filtering_.List()) {
      if (filter->IsCallbackFilter()) return filter.get();
    }
    return nullptr;
  }
  TDataCursor& cursor_;
};

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

void TRemoteBackend::BeginCursorRequest(uint16_t code) {
  TDataSession& session = cursor_.GetSession();
  session.EnsureConnected();
  session.SetRequestCode(code);
  session.BeginRequest();
  PutRequestU32(session, handle_);
}

void TRemoteBackend::SendCursorRequest() {
  TDataSession& session = cursor_.GetSession();
  session.FinishRequest();
  TCallbacks callbacks(cursor_);
  const uint16_t code = session.GetRequest().Code();
  if (!KeepsNoRequestHeader(code)) {
    std::memcpy(lastRequestHeader_.data(), session.GetRequest().Data(), kRequestHeaderSize);
  }
  session.SendRequest(callbacks);
  session.CheckReplyError();
}

uint16_t TRemoteBackend::GetLastRequestCode() const {
  uint16_t code = 0;
  std::memcpy(&code, lastRequestHeader_.data() + 4, 2);
  return code;
}

// ---------------------------------------------------------------------------
// The cursor's handle on the server
// ---------------------------------------------------------------------------

void TRemoteBackend::CreateRemoteCursor() {
  TDataSession& session = cursor_.GetSession();
  session.EnsureConnected();
  session.SetRequestCode(REQUEST_CREATECURSOR);
  session.BeginRequest();
  PutRequestU32(session, cursor_.directory_.GetRemoteHandle());
  SendCursorRequest();
  handle_ = GetReplyU32(session);
}

void TRemoteBackend::FreeCursor() noexcept {
  TDataCursor& c = cursor_;
  if (c.queryResult_) return;
  try {
    BeginCursorRequest(REQUEST_FREECURSOR);
    SendCursorRequest();
  } catch (...) {
    // The server frees a lost session's cursors itself; a cursor going
    // away has no caller to tell.
  }
}

void TRemoteBackend::OpenCursor(bool noRequest) {
  TDataCursor& c = cursor_;
  TDataSession& session = c.GetSession();
  if (!noRequest) {
    BeginCursorRequest(REQUEST_OPENCURSOR);
    PutRequestText(session, c.tableName_);
    PutRequestU8(session, c.exclusive_ ? 1 : 0);
    PutRequestU8(session, c.readOnly_ ? 1 : 0);
    PutRequestU8(session, c.inMemory_ ? 1 : 0);
    SendCursorRequest();
  }
  TDataTable& table = *c.table_;
  // The table's state comes with the reply of the opener the server counts
  // first.
  const int64_t version = session.GetServerVersion();
  bool readsState = true;
  if (version >= kServerVersion306) {
    readsState = c.queryResult_ != c.physicalOrder_ || table.GetUseCount() == 1;
  } else if (version >= kServerVersion305) {
    readsState = table.GetOpenCount() == 1;
  }
  if (readsState) table.ReadRemoteState(session);
  if (table.GetReadOnly()) c.readOnly_ = true;
  c.filesReadOnly_ = table.GetDiskReadOnly();
  if (c.filesReadOnly_) c.readOnly_ = true;

  c.languageID_ = table.GetLanguageID();
  c.sortID_ = table.GetSortID();
  GetLanguageCharMap(c.languageID_, c.sortID_, c.charMap_);
  c.fieldCount_ = table.GetFieldCount();
  c.recordSize_ = table.GetRecordSize();
  c.LoadFieldDescriptors();
  c.SetUpPosition();
  ReadPosition(session);
  const uint8_t index = GetReplyU8(session);
  c.filtering_.SetActive(false);
  c.rangeActive_ = false;
  c.SelectIndexNumber(index);
  if (c.IsPhysicalOrder()) c.filtering_.SetActive(true);
}

void TRemoteBackend::CloseCursor() noexcept {
  TDataCursor& c = cursor_;
  if (c.queryResult_) return;
  try {
    BeginCursorRequest(REQUEST_CLOSECURSOR);
    SendCursorRequest();
  } catch (...) {
    // Closing goes on: the server closes a lost session's cursors itself.
  }
}

// ---------------------------------------------------------------------------
// Position
// ---------------------------------------------------------------------------

void TRemoteBackend::Move(uint16_t code) {
  BeginCursorRequest(code);
  SendCursorRequest();
  ReadPositionReply();
}

void TRemoteBackend::SetToBegin() {
  Move(REQUEST_SETTOBEGIN);
}

void TRemoteBackend::SetToEnd() {
  Move(REQUEST_SETTOEND);
}

void TRemoteBackend::PutPositionParams() {
  TDataCursor& c = cursor_;
  TDataSession& session = c.GetSession();
  std::array<uint8_t, kMaxBookmarkSize> bookmark{};
  c.GetBookmark(bookmark.data());
  session.PutRequestParam(bookmark.data(), c.GetBookmarkSize());
  PutRequestU8(session, c.bof_ ? 1 : 0);
  PutRequestU8(session, c.eof_ ? 1 : 0);
}

bool TRemoteBackend::SetToRecNo(int32_t n) {
  TDataCursor& c = cursor_;
  BeginCursorRequest(REQUEST_SETTORECNO);
  PutRequestU32(c.GetSession(), static_cast<uint32_t>(n));
  SendCursorRequest();
  ReadPositionReply();
  return true;
}

void TRemoteBackend::SetIndexName(std::string_view name) {
  TDataCursor& c = cursor_;
  TDataSession& session = c.GetSession();
  BeginCursorRequest(REQUEST_SETINDEXNAME);
  PutPositionParams();
  PutRequestText(session, name);
  SendCursorRequest();
  const uint8_t index = GetReplyU8(session);
  ReadPositionReply();
  c.SelectIndexNumber(index);
}

uint32_t TRemoteBackend::PrepareUnlockRecord(uint32_t recordNo, bool noRequest) {
  TDataCursor& c = cursor_;
  if (!noRequest) {
    BeginCursorRequest(REQUEST_WRITEUNLOCKRECORD);
    PutPositionParams();
    PutRequestU32(c.GetSession(), recordNo);
    SendCursorRequest();
  }
  // Remotely 0 is the record of the last position the server reported.
  return c.physicalRecordNo_;
}

// The server holds the lock; the cursor and its table keep the books.
void TRemoteBackend::LockRecord(uint32_t recordNo) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  if (c.TakesNoLocks()) return;
  const uint32_t n = recordNo != 0 ? recordNo : c.physicalRecordNo_;
  if (n == 0) c.RaiseCursorError(ORDO_NOCURRREC);
  if (c.table_->IsCursorLocked(n)) c.RaiseCursorError(ORDO_RECLOCKFAILED);
  static_cast<void>(c.table_->LockRecord(n));
  c.table_->MarkCursorLock(n);
  c.heldRecordLocks_.push_back(n);
  c.editLockedRecord_ = n;
}

void TRemoteBackend::ReadPositionReply() {
  ReadPosition(cursor_.GetSession());
}

void TRemoteBackend::ReadPositionBlock() {
  ReadPosition(readAhead_);
}

void TRemoteBackend::ReadPosition(TReplyParams& source) {
  TDataCursor& c = cursor_;
  const uint32_t logical = GetReplyU32(source);
  const uint32_t physical = GetReplyU32(source);
  const uint32_t count = GetReplyU32(source);
  c.CheckOpen();
  c.table_->ReadRemoteCounters(source);
  const uint32_t bookmarkSize = source.NextParamSize();
  if (bookmarkSize > kMaxBookmarkSize) c.RaiseCursorError(ORDO_UNCOMPRESS);
  std::vector<uint8_t> bookmark(bookmarkSize);
  source.GetParam(bookmark.data(), bookmarkSize);
  const bool bof = GetReplyBool(source);
  const bool eof = GetReplyBool(source);
  // The block is taken only once read whole.
  c.sequenceNumber_ = static_cast<int32_t>(std::min<uint32_t>(logical, INT32_MAX));
  c.physicalRecordNo_ = physical;
  recordCount_ = count;
  bookmark_ = std::move(bookmark);
  c.bof_ = bof;
  c.eof_ = eof;
}

// ---------------------------------------------------------------------------
// Read-ahead store
// ---------------------------------------------------------------------------

void TRemoteBackend::KeepReply() {
  readAhead_.Keep(cursor_.GetSession().GetReply());
}

uint32_t TRemoteBackend::GetReadAheadParam(void* destination, uint32_t capacity) {
  return readAhead_.GetParam(destination, capacity);
}

uint32_t TRemoteBackend::SkipReadAheadParam() {
  return readAhead_.SkipParam();
}

void TRemoteBackend::ResizeReadAheadBuffer(uint32_t size) {
  if (size == 0) readAhead_.Release();
}

// ---------------------------------------------------------------------------
// BLOB values
// ---------------------------------------------------------------------------

// The session outlives its cursors: the transport keeps its reply and request.
TRemoteBackend::TRemoteBackend(TDataCursor& cursor)
    : cursor_(cursor), blobTransport_(cursor.GetSession(), cursor.GetSession()) {}

}  // namespace ordo
