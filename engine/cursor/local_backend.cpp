// The local backend's operations: the cursor works on table files this
// process opens. Locks (see data_cursor_locks.cpp for the cursor's books):
// each lock that finds a change re-synchronises the cursor by the bookmark
// of its position before asking (taken after a write or record lock, which
// leave the position alone, only when a change was found); a lock that is
// refused raises before anything of the cursor changed.
#include "engine/cursor/local_backend.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/files/engine_error.h"
#include "engine/files/file_handler.h"
#include "engine/files/scrambler.h"
#include "engine/storage/data_header.h"
#include "engine/storage/record.h"
#include "platform/try_finally.h"

namespace ordo {

void TLocalBackend::ResyncAfterChangeLock(bool changed) {
  TDataCursor& c = cursor_;
  if (!changed && !c.CountersDiffer()) return;
  std::array<uint8_t, kMaxBookmarkSize> bookmark{};
  // A pending start position stays pending (Resync).
  if (!c.beginPending_) c.GetBookmark(bookmark.data());
  static_cast<void>(c.ResyncAfterLock(changed, bookmark.data()));
}

// ---------------------------------------------------------------------------
// The cursor's life
// ---------------------------------------------------------------------------

void TLocalBackend::OpenCursor(bool) {
  cursor_.OpenLocal();
}

std::unique_ptr<TDataCursor> TLocalBackend::CloneCursor() {
  TDataCursor& c = cursor_;
  const auto makeClone = [&] {
    auto clone = std::make_unique<TDataCursor>(c.directory_);
    c.GiveOptionsTo(*clone);
    clone->OpenCursor(false);
    if (c.ownFieldList_) {
      std::vector<TCursorField> fields(c.fields_.size());
      for (size_t i = 0; i < c.fields_.size(); ++i) {
        fields[i].Descriptor = c.fields_[i].Descriptor;
        fields[i].Expression.reset(CopyExpressionTree(c.fields_[i].Expression.get()));
      }
      clone->SetFieldList(std::move(fields), c.recordSize_);
    }
    // The clone takes the current index and the range (the filters once the
    // cursor has them) and then stands on this cursor's record (or before
    // the first or after the last when this one does).
    if (c.open_) {
      if (!c.IsPhysicalOrder()) clone->SetCurrentIndexNumber(c.indexNumber_);
      if (c.rangeActive_ && !c.IsPhysicalOrder()) {
        clone->SetRangeStartKey(c.rangeStartKey_.data());
        clone->SetRangeEndKey(c.rangeEndKey_.data());
        clone->ActivateRange();
        clone->RecalcRangeAndFilters();
      }
      clone->PositionLike(c);
    }
    return clone;
  };
  if (!c.open_) return makeClone();
  return c.ReadFramed(makeClone);
}

void TLocalBackend::Refresh() {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  platform::TryFinally(
      [&] {
        std::array<uint8_t, kMaxBookmarkSize> bookmark{};
        if (!c.beginPending_) c.GetBookmark(bookmark.data());
        if (!c.ReadLockTable()) c.Resync(bookmark.data());
      },
      [&] { c.ReadUnlockTable(); });
}

void TLocalBackend::GetClosedTableInfo(void* header) {
  TDataCursor& c = cursor_;
  c.directory_.CheckRecoveryNote(c.tableName_, c.inMemory_);
  TDataHeader stored{};
  {
    TFileHandler file;
    file.FileName = c.directory_.GetDirectoryPath() + c.tableName_ + ".DAT";
    file.InMemory = c.inMemory_;
    file.Open();
    platform::TryFinally(
        [&] {
          TFileSection section(file);
          file.Seek(0, 0);
          file.Read(&stored, static_cast<int32_t>(kDataHeaderSize));
        },
        [&] { file.Close(); });
  }
  if (stored.Encrypted != 0) {
    std::string password(stored.Password.View());
    UnscrambleBuffer(password.data(), password.size(), kHeaderTextScrambleStart);
    while (!c.GetSession().FindPassword(password)) {
      if (!c.DoPasswordCallback()) c.RaiseCursorError(ORDO_NOTSUFFTABLERIGHTS);
    }
  }
  std::memcpy(header, &stored, kDataHeaderSize);
}

// ---------------------------------------------------------------------------
// Record changes (the work itself is the cursor's, data_cursor_changes.cpp)
// ---------------------------------------------------------------------------

void TLocalBackend::AppendRecord(uint8_t* recordBuffer, bool reposition) {
  cursor_.TakePendingBegin();
  cursor_.AppendLocal(recordBuffer, reposition);
}

void TLocalBackend::ModifyRecord(uint8_t* recordBuffer, bool unlockAfter, bool reposition) {
  cursor_.TakePendingBegin();
  cursor_.ModifyLocal(recordBuffer, unlockAfter, reposition);
}

void TLocalBackend::DeleteRecord(const uint8_t* recordBuffer, bool reposition) {
  cursor_.TakePendingBegin();
  cursor_.DeleteLocal(recordBuffer, reposition);
}

void TLocalBackend::CancelRecord() {
  cursor_.TakePendingBegin();
  cursor_.CancelLocal();
}

void TLocalBackend::HoldChangeRunLock() {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  if (c.TakesNoLocks() || !c.table_->GetTransactionLocked() || c.table_->GetWriteLocked()) return;
  std::array<uint8_t, kMaxBookmarkSize> bookmark{};
  if (!c.beginPending_) c.GetBookmark(bookmark.data());
  c.ReadUnlockTable();
  const bool changed = c.table_->WriteLockTable(true);
  c.changeRunLockTaken_ = c.table_->GetWriteLocked();
  static_cast<void>(c.ResyncAfterLock(changed, bookmark.data()));
}

// ---------------------------------------------------------------------------
// Filters: the filter engine inside a read frame, then the re-positioning
// ---------------------------------------------------------------------------

std::unique_ptr<TFilter> TLocalBackend::MakeFilter(std::optional<std::string_view> text,
                                                   TExpToken* tree, TFilterCallback callback,
                                                   void* callbackData,
                                                   const TFilterOptions& options) {
  TDataCursor& c = cursor_;
  // The filter's reads walk the table through the cursor: the position is
  // made before.
  c.TakePendingBegin();
  std::unique_ptr<TFilter> filter =
      c.filtering_.Make(c, text, tree, callback, callbackData, options, false);
  // The 0.9 rule holds only in physical order and not for SQL results.
  if (!filter->IsCallbackFilter()) {
    const bool limited = options.Limit && c.IsPhysicalOrder() && !c.queryResult_;
    c.ReadFramed([&] { c.filtering_.Optimize(*filter, limited); });
  }
  return filter;
}

void TLocalBackend::DropFilter(TFilter* filter) {
  cursor_.TakePendingBegin();
  cursor_.ApplyFilterChange(cursor_.filtering_.Drop(filter), nullptr);
}

void TLocalBackend::SetFilterActive(TFilter* filter, bool active) {
  TDataCursor& c = cursor_;
  c.TakePendingBegin();
  if (active) {
    c.ApplyFilterChange(c.filtering_.Activate(filter), filter);
  } else {
    c.ApplyFilterChange(c.filtering_.Deactivate(filter), nullptr);
  }
}

void TLocalBackend::SetFilterExpression(TExpToken* tree, TFilter* filter) {
  TDataCursor& c = cursor_;
  c.TakePendingBegin();
  const size_t index = c.filtering_.CheckReplaceable(filter);
  c.ReadFramed([&] {
    c.filtering_.Rebuild(c.filtering_.ReplaceExpression(index, tree), filter);
    c.RepositionOnCurrentRecord(true);
  });
}

uint8_t TLocalBackend::OptimizeFilterCondition(TExpToken* node, bool estimate, bool limit) {
  cursor_.TakePendingBegin();
  return cursor_.filtering_.OptimizeFilterCondition(node, estimate, limit);
}

bool TLocalBackend::ReadConditionRecords(std::span<const TExpToken* const> conditions,
                                         const TConditionReadOptions& options,
                                         TConditionRecords& out) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  c.TakePendingBegin();
  return c.ReadFramed([&] {
    // The table's read lock and change check from the start: another
    // process's change since the last read is seen, and the range and its
    // records are read as one state of the files.
    if (options.CheckChanges) c.ReadLockTable();
    return c.filtering_.ReadConditionRecords(conditions, options, out);
  });
}

// ---------------------------------------------------------------------------
// Index order, keys and ranges
// ---------------------------------------------------------------------------

void TLocalBackend::SwitchIndex(uint8_t indexNumber) {
  TDataCursor& c = cursor_;
  // Before the first record with its start position still pending, the
  // cursor stands before the first record of the new index's order: it
  // stays pending there, and nothing is searched.
  if (!c.SwitchKeepsPendingBegin(indexNumber)) c.TakePendingBegin();
  const bool pending = c.beginPending_;
  const uint32_t recordNo = pending ? 0 : c.GetPhysicalRecordNumber();
  c.ResetRange();
  c.SelectIndexNumber(indexNumber);
  if (c.IsPhysicalOrder()) c.physicalRecordNo_ = recordNo;
  c.UpdateFilteringState();
  c.RecalcRangeAndFilters();
  if (!pending) c.RepositionOnCurrentRecord();
}

void TLocalBackend::SetIndexName(std::string_view name) {
  TDataCursor& c = cursor_;
  platform::TryFinally(
      [&] {
        c.ReadLockTable();
        // The name is resolved before anything changes: an unknown one
        // leaves index, range and position as they were.
        const uint8_t count = c.GetIndexCount();
        int32_t found = -1;
        for (uint8_t slot = 0; slot <= count && found < 0; ++slot) {
          if (SameIndexName(name, c.GetIndexDesc(slot).Name.View())) found = slot;
        }
        if (found < 0) {
          const std::string given(name);
          RaiseEngineError(
              ORDO_INVALIDINDEXNAME,
              {.Table = c.tableName_, .Database = c.GetDirectoryName(), .Index = given});
        }
        SwitchIndex(static_cast<uint8_t>(found));
      },
      [&] { c.ReadUnlockTable(); });
}

void TLocalBackend::SetCurrentIndexNumber(uint8_t indexNumber) {
  TDataCursor& c = cursor_;
  if (indexNumber != kPhysicalOrderIndex && indexNumber != kDeletedIndexSlot &&
      indexNumber != kTextIndexSlot && indexNumber > c.GetIndexCount()) {
    const std::string number = std::to_string(indexNumber);
    RaiseEngineError(ORDO_INVALIDINDEXNAME,
                     {.Table = c.tableName_, .Database = c.GetDirectoryName(), .Index = number});
  }
  platform::TryFinally(
      [&] {
        c.ReadLockTable();
        SwitchIndex(indexNumber);
      },
      [&] { c.ReadUnlockTable(); });
}

bool TLocalBackend::FindKey(bool isKeyBuffer, const uint8_t* buffer, int32_t fieldCount,
                            bool nearest, uint8_t partialLength, uint8_t* recordOut) {
  TDataCursor& c = cursor_;
  return c.ReadFramed([&] {
    uint8_t key[kKeyBufferSize];
    c.TakeSearchKey(isKeyBuffer, buffer, key);
    const bool complete = c.unique_ && (fieldCount < 0 || fieldCount >= c.keyFieldCount_ ||
                                        (fieldCount == 0 && partialLength == 0));
    bool found = false;
    // A complete search without nearest that finds nothing leaves the
    // position as it was.
    bool searched = true;
    if (complete) {
      found = c.FindKeyPosition(key, nearest, false);
      searched = found || nearest;
    } else {
      // A partial key, or a whole key of a non-unique index (whose keys end
      // with the record id): the first key beginning with the prefix.
      const int32_t fields = fieldCount == 0 && partialLength == 0 ? c.keyFieldCount_ : fieldCount;
      const uint32_t prefix = c.PartialKeyLength(fields, partialLength);
      c.FillKeyTailInOrder(key, prefix, true);
      c.FindKeyPosition(key, true, false);
      found = !c.NoVisibleRecords() && !c.bof_ && !c.eof_ &&
              c.CompareKeys(c.GetCurrentKey(), key, prefix) == 0;
    }
    // Nothing at or after the key: the cursor stays on the last key.
    if (searched && c.eof_ && !c.bof_) c.GoToLast();
    c.FetchCurrentRecord(true);
    if (recordOut != nullptr) c.CopyCurrentRecord(recordOut);
    return found;
  });
}

void TLocalBackend::SetRange(bool isKeyBuffer, const uint8_t* startBuffer, int32_t startFieldCount,
                             const uint8_t* endBuffer, int32_t endFieldCount) {
  TDataCursor& c = cursor_;
  // The position goes back to its record within the range: a pending one is
  // made before the range is in force.
  c.TakePendingBegin();
  c.ReadFramed([&] {
    // A nil bound is an open end: the first (last) key of the index order.
    // A partial bound covers every key that begins with it.
    const auto bound = [&](const uint8_t* buffer, int32_t fieldCount, bool first, uint8_t* key) {
      if (buffer == nullptr) {
        std::memset(key, 0, kKeyBufferSize);
        c.FillKeyTailInOrder(key, 0, first);
        return;
      }
      c.TakeSearchKey(isKeyBuffer, buffer, key);
      const bool complete = c.unique_ && (fieldCount <= 0 || fieldCount >= c.keyFieldCount_);
      if (!complete)
        c.FillKeyTailInOrder(key, c.PartialKeyLength(fieldCount == 0 ? -1 : fieldCount, 0), first);
    };
    uint8_t start[kKeyBufferSize];
    uint8_t end[kKeyBufferSize];
    bound(startBuffer, startFieldCount, true, start);
    bound(endBuffer, endFieldCount, false, end);
    c.SetRangeStartKey(start);
    c.SetRangeEndKey(end);
    c.ActivateRange();
    c.RecalcRangeAndFilters();
    c.RepositionOnCurrentRecord();
  });
}

void TLocalBackend::CancelRange() {
  TDataCursor& c = cursor_;
  c.TakePendingBegin();
  c.ReadFramed([&] {
    c.ResetRange();
    c.RecalcRangeAndFilters();
    c.RepositionOnCurrentRecord();
  });
}

// ---------------------------------------------------------------------------
// Table locks
// ---------------------------------------------------------------------------

bool TLocalBackend::ReadLockTable() {
  TDataCursor& c = cursor_;
  // The bookmark to re-synchronise by is taken only once a change is met:
  // the lock and its check touch the table's caches, never the cursor's
  // own position (its page copy, entry and flags), so the bookmark taken
  // after them is the one taken before. A filter's read through a borrowed
  // index takes it with the cursor's own index selected (the position and
  // the range are that index's).
  bool changed = false;
  if (!c.exclusive_ && !c.filesReadOnly_) {
    const bool wasLocked = c.table_->GetReadLocked();
    try {
      changed = c.table_->ReadLockTable();
    } catch (...) {
      // A change check that failed after the lock was taken leaves it held:
      // the operation's ReadUnlockTable gives it back.
      if (!wasLocked && c.table_->GetReadLocked()) c.readLockTaken_ = true;
      throw;
    }
    if (!wasLocked && c.table_->GetReadLocked()) c.readLockTaken_ = true;
  }
  // Nothing changed, here or by another cursor of this process: nothing to
  // re-synchronise (ResyncAfterLock would answer so and store nothing).
  if (!changed && !c.CountersDiffer()) return false;
  std::array<uint8_t, kMaxBookmarkSize> bookmark{};
  if (!c.indexBorrowed_) {
    if (!c.beginPending_) c.GetBookmark(bookmark.data());
    return c.ResyncAfterLock(changed, bookmark.data());
  }
  return c.WithOwnIndex([&] {
    c.GetBookmark(bookmark.data());
    return c.ResyncAfterLock(changed, bookmark.data());
  });
}

void TLocalBackend::HoldReadLock() {
  TDataCursor& c = cursor_;
  if (c.TakesNoLocks()) return;
  std::array<uint8_t, kMaxBookmarkSize> bookmark{};
  if (!c.beginPending_) c.GetBookmark(bookmark.data());
  TDataTable& table = *c.table_;
  const bool wasHeld = table.GetHoldReadLocked();
  // A hold that fails holds nothing: a change check or re-synchronisation
  // that fails after the lock was taken gives it back.
  try {
    const bool changed = table.HoldReadLock();
    if (!wasHeld && table.GetHoldReadLocked()) c.holdLockTaken_ = true;
    static_cast<void>(c.ResyncAfterLock(changed, bookmark.data()));
  } catch (...) {
    if (!wasHeld && table.GetHoldReadLocked()) {
      c.holdLockTaken_ = false;
      try {
        table.ReleaseHoldReadLock();
      } catch (...) {
        // The failure that ended the hold is the one that goes on.
      }
    }
    throw;
  }
}

void TLocalBackend::ReleaseReadLock() {
  TDataCursor& c = cursor_;
  if (c.table_ == nullptr || c.TakesNoLocks() || !c.holdLockTaken_) return;
  // A release that fails keeps the flag, as a short read lock's does: the
  // next release (or the close) gives back what is still held.
  c.table_->ReleaseHoldReadLock();
  c.holdLockTaken_ = false;
}

void TLocalBackend::WriteLockTable() {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  if (c.TakesNoLocks()) return;
  // The write range covers every read byte: this process's own short read
  // lock would refuse it until every retry had failed.
  c.ReadUnlockTable();
  TDataTable& table = *c.table_;
  const bool wasLocked = table.GetWriteLocked();
  const bool changed = table.WriteLockTable();
  if (!wasLocked && table.GetWriteLocked()) c.writeLockTaken_ = true;
  ResyncAfterChangeLock(changed);
}

void TLocalBackend::WriteUnlockTable() {
  TDataCursor& c = cursor_;
  if (c.table_ == nullptr || c.TakesNoLocks() || !c.writeLockTaken_) return;
  c.writeLockTaken_ = false;
  c.table_->WriteUnlockTable();
}

// ---------------------------------------------------------------------------
// Record locks
// ---------------------------------------------------------------------------

void TLocalBackend::LockRecord(uint32_t recordNo) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  if (c.TakesNoLocks()) return;
  const uint32_t n = recordNo != 0 ? recordNo : c.GetPhysicalRecordNumber();
  // Without a record there is nothing to lock: that is no lock conflict.
  if (n == 0) c.RaiseCursorError(ORDO_NOCURRREC);
  TDataTable& table = *c.table_;
  if (table.IsCursorLocked(n)) c.RaiseCursorError(ORDO_RECLOCKFAILED);

  // Without strict change detection the table runs the change check with
  // the lock (under its short read lock when the check needs one); a short
  // read lock taken is given back here unless the caller already held one,
  // once the cursor has re-synchronised under it.
  const bool wasReadLocked = table.GetReadLocked();
  const bool wasTaken = c.readLockTaken_;
  platform::TryFinally(
      [&] {
        // Under strict detection the read that led here may hold no lock
        // (its check found the files unchanged): the change check runs now.
        const bool checked = c.GetSession().StrictChangeDetection && !table.WritersLockedOut() &&
                             table.ReadLockTable();
        const bool changed = table.LockRecord(n) || checked;
        table.MarkCursorLock(n);
        c.heldRecordLocks_.push_back(n);
        c.editLockedRecord_ = n;
        try {
          ResyncAfterChangeLock(changed);
        } catch (...) {
          try {
            c.UnlockRecord(n);
          } catch (...) {
            // The re-synchronisation's failure is the one that goes on.
          }
          throw;
        }
      },
      [&] {
        if (wasReadLocked) return;
        c.readLockTaken_ = wasTaken;
        if (table.GetReadLocked()) table.ReadUnlockTable();
      });
}

uint32_t TLocalBackend::PrepareUnlockRecord(uint32_t, bool) {
  return cursor_.editLockedRecord_;
}

// ---------------------------------------------------------------------------
// Flush
// ---------------------------------------------------------------------------

void TLocalBackend::FlushBuffers(const TFlushOptions& options) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  TDataTable& table = *c.table_;
  if (!c.exclusive_ || options.Force) {
    table.FlushTableBuffers({.TrimCaches = options.TrimCaches,
                             .DataHeader = options.DataHeader,
                             .IndexHeader = options.IndexHeader,
                             .BlobHeader = options.BlobHeader});
    // Written under this cursor's write lock: the table's journal is given
    // up here, so that a failure to do so is the failure of the change that
    // flushes (undone as any other, its open values still in hand). Under a
    // write lock another caller holds, the journal stays until that lock goes.
    if (c.writeLockTaken_) table.RestartWritePhase();
  } else if (!table.GetReadOnly()) {
    // An exclusive table is written when it is flushed with force or closed.
    table.MarkHeadersChanged(
        {.Data = options.DataHeader, .Index = options.IndexHeader, .Blob = options.BlobHeader});
  }
  c.StoreChangeCounters();
}

// ---------------------------------------------------------------------------
// Cursor sync
// ---------------------------------------------------------------------------

uint16_t TLocalBackend::SetToCursor(TDataCursor& other) {
  TDataCursor& c = cursor_;
  c.CheckOpen();
  // Only a cursor of the same open table names a record of this one.
  if (other.table_ != c.table_) return ORDO_RECNOTFOUND;
  return c.ReadFramed([&]() -> uint16_t {
    const uint32_t n = other.GetPhysicalRecordNumber();
    if (!c.IsPhysicalOrder()) {
      // The other cursor's record by its key in this cursor's index.
      uint8_t key[kKeyBufferSize] = {};
      const uint8_t* record = other.currentRecord_->GetBuffer();
      c.BuildKey(record, key, record);
      const bool found =
          n != 0 && !(other.bof_ && other.eof_) && c.FindKeyPosition(key, false, false);
      const uint16_t code =
          found && c.GetPhysicalRecordNumber() == n ? ORDO_NONE : ORDO_RECNOTFOUND;
      c.FetchCurrentRecord(true);
      return code;
    }
    c.SetToPhysicalRecord(n);
    const uint16_t code =
        (n == 0 || (c.bof_ && c.eof_) || c.physicalRecordNo_ != n) ? ORDO_RECNOTFOUND : ORDO_NONE;
    c.FetchCurrentRecord(true);
    return code;
  });
}

}  // namespace ordo
