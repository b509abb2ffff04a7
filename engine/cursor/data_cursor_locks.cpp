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
    if (!changed && table_ != nullptr) {
      changed = table_->GetDataChangeCount() != dataChangeCount_ ||
                table_->GetIndexChangeCount() != indexChangeCount_ ||
                table_->GetBlobChangeCount() != blobChangeCount_;
    }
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
  // The server holds a remote table's locks.
  if (IsRemote()) return;
  if (TakesNoLocks()) return;
  std::array<uint8_t, kMaxBookmarkSize> bookmark{};
  GetBookmark(bookmark.data());
  const bool wasHeld = table_->GetHoldReadLocked();
  // A hold that fails holds nothing: a change check or re-synchronisation
  // that fails after the lock was taken gives it back.
  try {
    const bool changed = table_->HoldReadLock();
    if (!wasHeld && table_->GetHoldReadLocked()) holdLockTaken_ = true;
    static_cast<void>(ResyncAfterLock(changed, bookmark.data()));
  } catch (...) {
    if (!wasHeld && table_->GetHoldReadLocked()) {
      holdLockTaken_ = false;
      try {
        table_->ReleaseHoldReadLock();
      } catch (...) {
        // The failure that ended the hold is the one that goes on.
      }
    }
    throw;
  }
}

void TDataCursor::ReleaseReadLock() {
  if (IsRemote()) return;
  if (table_ == nullptr || TakesNoLocks() || !holdLockTaken_) return;
  // A release that fails keeps the flag, as a short read lock's does: the
  // next release (or the close) gives back what is still held.
  table_->ReleaseHoldReadLock();
  holdLockTaken_ = false;
}

void TDataCursor::WriteLockTable() {
  // The server holds a remote table's locks.
  if (IsRemote()) return;
  CheckOpen();
  if (TakesNoLocks()) return;
  std::array<uint8_t, kMaxBookmarkSize> bookmark{};
  GetBookmark(bookmark.data());
  // The write range covers every read byte: this process's own short read
  // lock would refuse it until every retry had failed.
  ReadUnlockTable();
  const bool wasLocked = table_->GetWriteLocked();
  const bool changed = table_->WriteLockTable();
  if (!wasLocked && table_->GetWriteLocked()) writeLockTaken_ = true;
  static_cast<void>(ResyncAfterLock(changed, bookmark.data()));
}

void TDataCursor::WriteUnlockTable() {
  if (IsRemote()) return;
  if (table_ == nullptr || TakesNoLocks() || !writeLockTaken_) return;
  writeLockTaken_ = false;
  table_->WriteUnlockTable();
}

// ---------------------------------------------------------------------------
// Record locks
// ---------------------------------------------------------------------------

void TDataCursor::LockRecord(uint32_t recordNo) {
  if (IsRemote()) return RemoteLockRecord(recordNo);
  CheckOpen();
  if (TakesNoLocks()) return;
  std::array<uint8_t, kMaxBookmarkSize> bookmark{};
  GetBookmark(bookmark.data());
  const uint32_t n = recordNo != 0 ? recordNo : GetPhysicalRecordNumber();
  // Without a record there is nothing to lock: that is no lock conflict.
  if (n == 0) RaiseCursorError(ORDO_NOCURRREC);
  if (table_->IsCursorLocked(n)) RaiseCursorError(ORDO_RECLOCKFAILED);

  // Without strict change detection the table takes its short read lock for
  // the change check; it is given back here unless the caller already held
  // one, once the cursor has re-synchronised under it.
  const bool wasReadLocked = table_->GetReadLocked();
  const bool wasTaken = readLockTaken_;
  platform::TryFinally(
      [&] {
        const bool changed = table_->LockRecord(n);
        table_->MarkCursorLock(n);
        heldRecordLocks_.push_back(n);
        editLockedRecord_ = n;
        try {
          static_cast<void>(ResyncAfterLock(changed, bookmark.data()));
        } catch (...) {
          try {
            UnlockRecord(n);
          } catch (...) {
            // The re-synchronisation's failure is the one that goes on.
          }
          throw;
        }
      },
      [&] {
        if (wasReadLocked) return;
        readLockTaken_ = wasTaken;
        if (table_->GetReadLocked()) table_->ReadUnlockTable();
      });
}

void TDataCursor::UnlockRecord(uint32_t recordNo, bool noRequest) {
  if (table_ == nullptr || TakesNoLocks()) return;
  if (IsRemote() && !noRequest) SendUnlockRecord(recordNo);
  // Remotely 0 is the record of the last position the server reported.
  const uint32_t current = IsRemote() ? physicalRecordNo_ : editLockedRecord_;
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
    while (!heldRecordLocks_.empty()) {
      first.Run([&] { UnlockRecord(heldRecordLocks_.back(), IsRemote()); });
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
  if (IsRemote()) return RemoteFlushBuffers(options);
  CheckOpen();
  if (!exclusive_ || options.Force) {
    table_->FlushTableBuffers({.TrimCaches = options.TrimCaches,
                               .DataHeader = options.DataHeader,
                               .IndexHeader = options.IndexHeader,
                               .BlobHeader = options.BlobHeader});
    // Written under this cursor's write lock: the table's journal is given
    // up here, so that a failure to do so is the failure of the change that
    // flushes (undone as any other, its open values still in hand). Under a
    // write lock another caller holds, the journal stays until that lock goes.
    if (writeLockTaken_) table_->RestartWritePhase();
  } else if (!table_->GetReadOnly()) {
    // An exclusive table is written when it is flushed with force or closed.
    table_->MarkHeadersChanged(options.DataHeader, options.IndexHeader, options.BlobHeader);
  }
  StoreChangeCounters();
}

// ---------------------------------------------------------------------------
// Cursor sync
// ---------------------------------------------------------------------------

uint16_t TDataCursor::SetToCursor(TDataCursor& other) {
  if (IsRemote()) return RemoteSetToCursor(other);
  CheckOpen();
  // Only a cursor of the same open table names a record of this one.
  if (other.table_ != table_) return ORDO_RECNOTFOUND;
  return ReadFramed([&]() -> uint16_t {
    const uint32_t n = other.GetPhysicalRecordNumber();
    if (!IsPhysicalOrder()) {
      // The other cursor's record by its key in this cursor's index.
      uint8_t key[kKeyBufferSize] = {};
      const uint8_t* record = other.currentRecord_->GetBuffer();
      BuildKey(record, key, record);
      const bool found =
          n != 0 && !(other.bof_ && other.eof_) && FindKeyPosition(key, false, false);
      const uint16_t code = found && GetPhysicalRecordNumber() == n ? ORDO_NONE : ORDO_RECNOTFOUND;
      FetchCurrentRecord(true);
      return code;
    }
    SetToPhysicalRecord(n);
    const uint16_t code =
        (n == 0 || (bof_ && eof_) || physicalRecordNo_ != n) ? ORDO_RECNOTFOUND : ORDO_NONE;
    FetchCurrentRecord(true);
    return code;
  });
}

}  // namespace ordo
