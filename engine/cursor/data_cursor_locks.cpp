// The cursor's side of the table's locks: the statement-long read lock, the
// write lock, record locks and the edit start that takes one, the flush
// after a change, and putting one cursor on another's record.
//
// Every lock that finds a change (another process's, seen in the file
// headers, or another cursor's of this process, seen in the table's change
// counters) re-synchronises the cursor by the bookmark it took before
// asking: range and bitmaps are recomputed and the cursor goes back to its
// record or the nearest one, without touching the lock it now holds. A lock
// that is refused raises before anything of the cursor changed.
//
// The shared table keeps the set of records that cursors of this process
// hold, so a second cursor is refused at once; each cursor keeps the records
// it holds itself and releases nothing else.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/files/engine_error.h"
#include "engine/storage/record.h"
#include "platform/first_error.h"

namespace ordo {

bool TDataCursor::TakesNoLocks() const {
  return exclusive_ || filesReadOnly_;
}

bool TDataCursor::ResyncAfterLock(bool changed, const uint8_t* bookmark) {
  if (deferResync_) {
    // A lazy filter's evaluation is reading: the change is left pending
    // (the counters too, so every later check still sees it) for the walk
    // that asked, which re-synchronises once it holds no page.
    if (!changed && table_ != nullptr) changed = CountersDiffer();
    if (changed) resyncDeferred_ = true;
    return changed;
  }
  // The header check of another process's change also moved the counters:
  // they are stored now so the same change is not seen twice.
  if (changed) {
    StoreChangeCounters();
  } else {
    changed = CountersChanged();
  }
  if (changed) Resync(bookmark);
  return changed;
}

// ---------------------------------------------------------------------------
// Table locks
// ---------------------------------------------------------------------------

void TDataCursor::HoldReadLock() {
  CheckOpen();
  backend_->HoldReadLock();
}

void TDataCursor::ReleaseReadLock() {
  backend_->ReleaseReadLock();
}

void TDataCursor::WriteLockTable() {
  backend_->WriteLockTable();
}

void TDataCursor::WriteUnlockTable() {
  backend_->WriteUnlockTable();
}

// ---------------------------------------------------------------------------
// Record locks
// ---------------------------------------------------------------------------

void TDataCursor::LockRecord(uint32_t recordNo) {
  backend_->LockRecord(recordNo);
}

void TDataCursor::UnlockRecord(uint32_t recordNo, bool noRequest) {
  if (table_ == nullptr || TakesNoLocks()) return;
  const uint32_t current = backend_->PrepareUnlockRecord(recordNo, noRequest);
  const uint32_t n = recordNo != 0 ? recordNo : current;
  const auto held = std::find(heldRecordLocks_.begin(), heldRecordLocks_.end(), n);
  if (n == 0 || held == heldRecordLocks_.end()) return;
  heldRecordLocks_.erase(held);
  if (editLockedRecord_ == n) editLockedRecord_ = 0;
  table_->UnmarkCursorLock(n);
  table_->UnlockRecord(n);
}

void TDataCursor::ReleaseHeldLocks() {
  platform::TFirstError first;
  if (table_ != nullptr && !TakesNoLocks()) {
    // A remote cursor's close has released its record locks on the server.
    const bool released = backend_->CloseReleasesRecordLocks();
    while (!heldRecordLocks_.empty()) {
      first.Run([&] { UnlockRecord(heldRecordLocks_.back(), released); });
    }
    first.Run([&] { WriteUnlockTable(); });
    first.Run([&] { ReleaseReadLock(); });
  }
  heldRecordLocks_.clear();
  editLockedRecord_ = 0;
  holdLockTaken_ = false;
  writeLockTaken_ = false;
  editStartRecord_.clear();
  first.Raise();
}

// ---------------------------------------------------------------------------
// Edit start
// ---------------------------------------------------------------------------

void TDataCursor::StartEdit(const uint8_t* buffer) {
  const auto differs = [&] {
    return buffer != nullptr && std::memcmp(currentRecord_->GetBuffer(), buffer, recordSize_) != 0;
  };
  if (GetSession().LockProtocol != lpPessimistic) {
    // Optimistic: nothing is locked; the record compared is kept for the
    // post, which compares the stored record with it.
    FetchCurrentRecord(true);
    if (differs()) RaiseCursorError(ORDO_KEYORRECDELETED);
    editStartRecord_.assign(currentRecord_->GetBuffer(), currentRecord_->GetBuffer() + recordSize_);
    return;
  }
  if (TakesNoLocks()) return;
  const uint32_t n = GetPhysicalRecordNumber();
  LockRecord(n);
  // The record as it is now that nobody else can change it (the lock's
  // change check dropped what another process made stale).
  bool changed = false;
  try {
    FetchCurrentRecord(true);
    changed = differs();
  } catch (...) {
    try {
      UnlockRecord(n);
    } catch (...) {
      // The read's failure is the one that goes on.
    }
    throw;
  }
  if (changed) {
    UnlockRecord(n);
    RaiseCursorError(ORDO_KEYORRECDELETED);
  }
}

// ---------------------------------------------------------------------------
// Flush
// ---------------------------------------------------------------------------

void TDataCursor::FlushBuffers(const TFlushOptions& options) {
  backend_->FlushBuffers(options);
}

// ---------------------------------------------------------------------------
// Cursor sync
// ---------------------------------------------------------------------------

uint16_t TDataCursor::SetToCursor(TDataCursor& other) {
  return backend_->SetToCursor(other);
}

}  // namespace ordo
