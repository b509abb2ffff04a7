// Record changes through the cursor: append, modify, delete and cancel, and
// the field constraints checked before a record is written.
//
// Each change runs under the table's write lock and a record lock (taken in
// that order, released in reverse on every path). Everything that can refuse
// the change (read-only cursor, constraints, locks, key violations, a record
// changed by another process, record ids used up) is checked before the
// first index or record changes, so a refusal leaves the files as they were.
// Then every index of the table is walked: the primary index (unless the
// table has none) and the secondaries, each made current so that its key
// can be built; "Sys Deleted" holds one key per record slot, (0, id) for an
// active record and (1, id) for a deleted one, and moves with the slot's
// state. The cursor's index, key path and filtering state are restored on
// every path, and with re-position the cursor ends on the record written
// (or, after a delete, on the record that followed).
//
// Each change keeps the record's BLOB values and full-text words too: the
// changed values the record names get new BLOB ids and are saved (an
// emptied one frees its chain), the stored record takes their references,
// and the values opened with the record are freed once it is written; a
// delete empties every value of the record first. A stale negative
// reference (10030) and changed values of two records (8963) refuse before
// the first change.
//
// A failure after the first change on a shared table outside a transaction
// (whose buffers hold nothing unwritten when a change starts) is undone
// before the write lock goes: every write the change made to the three files
// (records, index and word pages, BLOB blocks, headers) is reversed from the
// before-images kept for it, the buffers are dropped and the headers re-read,
// and the open values refer to their chains as before; the change counters
// of the files written move on, never back, so other processes drop what
// they cached. On a table whose buffers keep the changes (held exclusively,
// or in a transaction) the files keep before-images instead: each record,
// index page and BLOB block as it was when the change first took it, and
// the headers; a failure puts them back into the caches (marked for the
// next write-back, so what the change wrote when the caches made room is
// written over), drops what the change appended and cuts what its writes
// added past each file's end, the change counters moving on. Then the
// failure itself is raised.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/files/engine_error.h"
#include "engine/files/file_handler.h"
#include "engine/files/locale.h"
#include "engine/files/text_forms.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_file.h"
#include "engine/storage/record.h"
#include "platform/format_settings.h"

namespace ordo {

namespace {

template <class T>
T LoadValue(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
int Compare3(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

using TKey = std::array<uint8_t, kKeyBufferSize>;

// A BLOB field's null byte, reference and BLOB id.
constexpr uint32_t kBlobFieldHead = 9;

bool BlobFileOpen(TDataTable& table) {
  return table.HasBlobFields() && table.GetBlobFile().IsOpen;
}

// The before-images the table's files keep for one change on a table whose
// buffers keep the changes (held exclusively, or in a transaction): open
// from before the first change to the end of the change on every path.
class TChangeImages {
 public:
  TChangeImages(TDataTable& table, bool keep) {
    if (!keep) return;
    files_.push_back(&table.GetDataFile());
    files_.push_back(&table.GetIndexFile());
    if (BlobFileOpen(table)) files_.push_back(&table.GetBlobFile());
    for (TTableFile* file : files_) file->OpenBeforeImages();
  }
  ~TChangeImages() {
    for (TTableFile* file : files_) file->CloseBeforeImages();
  }
  TChangeImages(const TChangeImages&) = delete;
  TChangeImages& operator=(const TChangeImages&) = delete;

  bool Kept() const { return !files_.empty(); }
  // Every file takes back what it kept; false when one could not (only
  // cutting what the change's writes added to a file can fail).
  bool Restore() {
    bool restored = true;
    for (TTableFile* file : files_) {
      try {
        file->RestoreBeforeImages();
      } catch (...) {
        restored = false;
      }
    }
    return restored;
  }

 private:
  std::vector<TTableFile*> files_;
};

// The re-positioning after a change on a table that keeps its changes in
// the buffers: the caches grow instead of writing to make room (so nothing
// fails on a write once the change is done or undone), then go back to
// their budgets.
template <class Fn>
void WithWritesForReuseHeld(TDataTable& table, Fn&& fn) {
  // Runs after every record change of such a table: no list on the heap.
  const std::array<TTableFile*, 3> files = {&table.GetDataFile(), &table.GetIndexFile(),
                                            BlobFileOpen(table) ? &table.GetBlobFile() : nullptr};
  const size_t count = files[2] != nullptr ? 3 : 2;
  for (size_t i = 0; i < count; ++i) files[i]->HoldWritesForReuse();
  platform::TryFinally(fn, [&] {
    for (size_t i = 0; i < count; ++i) files[i]->ReleaseWritesForReuse();
  });
}

// A failed change on a table that keeps its changes in the buffers: the
// caches take back every record, page and block the change touched and the
// headers their values (the change counters move on), and what the
// change's writes added past a file's end is cut. When a file cannot be cut
// the buffers are dropped and the headers re-read, so nothing half-done is
// written later.
void UndoFromBeforeImages(TDataTable& table, TChangeImages& images) {
  if (images.Restore()) return;
  try {
    table.DiscardTableBuffers(false, true);
  } catch (...) {
    // The change's own failure is the one raised.
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Constraints
// ---------------------------------------------------------------------------

bool TDataCursor::CheckFieldBound(std::string_view bound, bool isMaximum,
                                  const TFieldDescriptor& field, const uint8_t* value) {
  const auto now = [] { return platform::DateTimeToTimeStamp(LocalClock()); };
  int order = 0;  // the value against the bound
  switch (field.FieldType) {
    case eftString: {
      const char* text = reinterpret_cast<const char*>(value);
      const std::string_view stored(text, strnlen(text, kFieldValueBufferSize - 1));
      order = LocaleCompareStr(languageID_, sortID_, stored, false, 0, bound);
      break;
    }
    case eftDate: {
      const int32_t b =
          SameTextNoCase(bound, "CURRENT_DATE") ? now().Date : FixedTextToDayNumber(bound);
      order = Compare3(LoadValue<int32_t>(value), b);
      break;
    }
    case eftSmallInt:
      order = Compare3<int64_t>(LoadValue<int16_t>(value), platform::StrToInt(bound));
      break;
    case eftInteger:
      order = Compare3<int64_t>(LoadValue<int32_t>(value), platform::StrToInt(bound));
      break;
    case eftWord:
      order = Compare3<int64_t>(LoadValue<uint16_t>(value), platform::StrToInt(bound));
      break;
    case eftLargeInt:
      order = Compare3<int64_t>(LoadValue<int64_t>(value), platform::StrToInt64(bound));
      break;
    case eftFloat:
      order = Compare3(LoadValue<double>(value), FixedTextToFloat(bound));
      break;
    case eftBCD: {
      TBCD bcd{};
      std::memcpy(&bcd, value, sizeof bcd);
      // A blank BCD value is all zero bytes, which is no valid BCD: zero.
      const bool zero = std::all_of(value, value + sizeof bcd, [](uint8_t b) { return b == 0; });
      const int64_t v = zero ? 0 : BCDToCurrency(bcd);
      order = Compare3<int64_t>(v, FixedTextToCurrency(bound));
      break;
    }
    case eftTime: {
      const int32_t b =
          SameTextNoCase(bound, "CURRENT_TIME") ? now().Time : FixedTextToMSecsOfDay(bound);
      order = Compare3(LoadValue<int32_t>(value), b);
      break;
    }
    case eftTimeStamp: {
      platform::TTimeStamp stamp;
      if (SameTextNoCase(bound, "CURRENT_TIMESTAMP")) {
        stamp = now();
      } else if (SameTextNoCase(bound, "CURRENT_DATE")) {
        stamp = {0, now().Date};
      } else if (SameTextNoCase(bound, "CURRENT_TIME")) {
        stamp = {now().Time, platform::kDateDelta};
      } else {
        stamp = FixedTextToStamp(bound);
      }
      order = Compare3(LoadValue<double>(value), platform::TimeStampToMSecs(stamp));
      break;
    }
    default:
      return true;
  }
  return isMaximum ? order <= 0 : order >= 0;
}

void TDataCursor::CheckRecordConstraints(const uint8_t* recordBuffer) {
  if (!hasConstraints_ || skipConstraints_) return;
  const uint16_t count = GetTableFieldCount();
  TFieldDescriptor field{};
  for (uint16_t position = 1; position <= count; ++position) {
    table_->GetFieldDescriptor(position, field);
    if (field.Required == 0 && field.MinValue.Length == 0 && field.MaxValue.Length == 0) continue;
    // A blank value compares as the zero value of its type.
    uint8_t value[kFieldValueBufferSize] = {};
    bool blank = false;
    GetTableField(position, recordBuffer, value, kFieldValueBufferSize - 1, blank);
    if (blank) std::memset(value, 0, sizeof value);
    const std::string name = field.Name.Str();
    if (field.Required != 0 && blank) CheckFieldResult(ORDO_REQDERR, name);
    if (field.MinValue.Length != 0 &&
        !CheckFieldBound(field.MinValue.View(), false, field, value)) {
      CheckFieldResult(ORDO_MINVALERR, name);
    }
    if (field.MaxValue.Length != 0 && !CheckFieldBound(field.MaxValue.View(), true, field, value)) {
      CheckFieldResult(ORDO_MAXVALERR, name);
    }
  }
}

// ---------------------------------------------------------------------------
// The frame every change runs in
// ---------------------------------------------------------------------------

std::vector<uint8_t> TDataCursor::KeptIndexNumbers() const {
  std::vector<uint8_t> numbers;
  KeptIndexNumbers(numbers);
  return numbers;
}

void TDataCursor::KeptIndexNumbers(std::vector<uint8_t>& numbers) const {
  numbers.clear();
  if (!HasNoPrimaryIndex() && table_->GetIndexDescriptor(0).KeySize.Get() > 0) {
    numbers.push_back(0);
  }
  for (uint8_t n = 1; n <= GetIndexCount(); ++n) numbers.push_back(n);
}

template <class Checks, class Change, class After>
void TDataCursor::RunChange(Checks&& checks, Change&& change, After&& after) {
  const uint8_t savedIndex = indexNumber_;
  const TKeyPath savedPath = keyPath_;
  const bool savedFiltering = filtering_.Active();
  const bool undoable = !exclusive_ && !table_->GetInTransaction();
  bool succeeded = false;
  platform::TryFinally(
      [&] {
        checks();
        // From here on the table changes: a failure drops what this change
        // left in the buffers of a table that writes out at every change.
        std::vector<uint8_t> currentBefore(currentRecord_->GetBuffer(),
                                           currentRecord_->GetBuffer() + recordSize_);
        const uint32_t physicalBefore = physicalRecordNo_;
        const std::vector<TOpenBlobState> blobsBefore = KeepOpenBlobStates();
        // A change that opens the table journal's phase (its own write
        // lock) is undone from the phase's before-images; under a phase
        // that wrote before it (a write lock held across changes) the
        // change keeps the before-images of its own writes in memory.
        const bool fromPhase =
            undoable && table_->GetJournal().InPhase() && !table_->GetJournal().PhaseWrote();
        TWriteJournal journal;
        SetTableJournal(undoable && !fromPhase ? &journal : nullptr);
        // Inside a transaction the change keeps before-images to undo itself
        // alone, unless its failure rolls the whole transaction back.
        const bool rolledBack = failedChangeRollsBack_ && table_->GetInTransaction();
        TChangeImages images(*table_, !undoable && !rolledBack);
        table_->SetWriteBatching(fromPhase);
        try {
          change();
        } catch (...) {
          table_->SetWriteBatching(false);
          SetTableJournal(nullptr);
          std::memcpy(currentRecord_->GetBuffer(), currentBefore.data(), recordSize_);
          physicalRecordNo_ = physicalBefore;
          // The open values refer to their chains as before the change, so
          // the same post can run again.
          RestoreOpenBlobStates(blobsBefore);
          if (undoable) UndoFailedChange(fromPhase ? nullptr : &journal);
          if (images.Kept()) {
            UndoFromBeforeImages(*table_, images);
            StoreChangeCounters();
          }
          EndPostWords(false);
          throw;
        }
        table_->SetWriteBatching(false);
        SetTableJournal(nullptr);
        succeeded = true;
        EndPostWords(true);
      },
      [&] {
        SelectIndexNumber(savedIndex);
        keyPath_ = savedPath;
        filtering_.SetActive(savedFiltering);
        if (!undoable) {
          WithWritesForReuseHeld(*table_, [&] { after(succeeded); });
        } else {
          after(succeeded);
        }
      });
}

void TDataCursor::SetTableJournal(TWriteJournal* journal) {
  table_->GetDataFile().Journal = journal;
  table_->GetIndexFile().Journal = journal;
  table_->GetBlobFile().Journal = journal;
}

void TDataCursor::UndoFailedChange(TWriteJournal* journal) {
  // What reached the files goes back to the before-images; then the buffers
  // (holding the half-done change) are dropped and the headers re-read, so
  // the table is again what it was before the change. When even the undo
  // fails the buffers are dropped all the same: nothing half-done is written
  // by a later flush. The change counters of the files written move on
  // (never back), so another process that read anything of the change
  // drops it from its caches.
  const TChangeCounts held = HeldChangeCounts();
  const auto rollBackFromDisk = [&] {
    // The table's journal still holds every byte the change overwrote:
    // the files go back from there. The change's own failure is the one
    // raised.
    try {
      table_->RollBackWritePhase();
    } catch (...) {
      // The journal stays valid; the next lock carries it out.
    }
  };
  if (journal != nullptr) {
    bool undone = false;
    try {
      journal->Undo();
      undone = true;
    } catch (...) {
      rollBackFromDisk();
    }
    try {
      table_->DiscardTableBuffers(false, true);
      if (undone) {
        AdvanceUndoneCounters(
            {journal->Touches(&table_->GetDataFile()), journal->Touches(&table_->GetIndexFile()),
             journal->Touches(&table_->GetBlobFile())},
            held);
      }
    } catch (...) {
      // As above.
    }
  } else {
    try {
      // The counters move on before the journal is given up, so a kill in
      // between leaves the phase to the next lock to undo once more.
      table_->GetJournal().UndoPhase([&](const std::array<bool, 3>& touched) {
        table_->DiscardTableBuffers(false, true);
        AdvanceUndoneCounters(touched, held);
      });
    } catch (...) {
      rollBackFromDisk();
    }
    try {
      table_->DiscardTableBuffers(false, true);
    } catch (...) {
      // As above.
    }
  }
  StoreChangeCounters();
}

TDataCursor::TChangeCounts TDataCursor::HeldChangeCounts() const {
  return {table_->GetDataFile().GetChangeCount(), table_->GetIndexFile().GetChangeCount(),
          BlobFileOpen(*table_) ? table_->GetBlobFile().GetChangeCount() : 0};
}

void TDataCursor::AdvanceUndoneCounters(const std::array<bool, 3>& touched,
                                        const TChangeCounts& held) {
  // The counters held here count every header this process wrote and every
  // change it marked; one more covers a header write that failed half-way.
  const TChangeCounts stored = HeldChangeCounts();
  const auto advance = [&](TTableFile& file, bool written, uint32_t now, uint32_t before) {
    if (!written) return;
    file.WriteChangeCount(now, std::max(before + 1, now) + 1);
  };
  advance(table_->GetDataFile(), touched[0], stored.Data, held.Data);
  advance(table_->GetIndexFile(), touched[1], stored.Index, held.Index);
  if (BlobFileOpen(*table_)) advance(table_->GetBlobFile(), touched[2], stored.Blob, held.Blob);
  table_->DiscardTableBuffers(false, true);
}

void TDataCursor::StandOn(uint32_t recordNo) {
  // The written (or deleted) record is where the re-positioning starts: its
  // slot in physical order, its key (from the current record) in an index.
  bof_ = false;
  eof_ = false;
  physicalRecordNo_ = recordNo;
}

void TDataCursor::RaiseChangeKeyViolation() const {
  if (indexNumber_ == kDeletedIndexSlot) {
    RaiseEngineError(ORDO_KEYVIOL,
                     {.Table = tableName_, .Database = GetDirectoryName(), .Index = "Sys Deleted"});
  }
  RaiseKeyViolation();
}

void TDataCursor::CheckRecordIdsLeft() const {
  if (table_->GetLastRecordID() >= kMaxCounterId) RaiseCursorError(ORDO_FLDLIMIT);
}

// ---------------------------------------------------------------------------
// Append
// ---------------------------------------------------------------------------

void TDataCursor::AppendRecord(uint8_t* recordBuffer, bool reposition) {
  CheckOpen();
  if (readOnly_) RaiseCursorError(ORDO_OSEACCES);
  CheckRecordConstraints(recordBuffer);
  backend_->AppendRecord(recordBuffer, reposition);
}

void TDataCursor::AppendLocal(uint8_t* recordBuffer, bool reposition) {
  WriteLockTable();
  platform::TryFinally(
      [&] {
        // A table without a primary index always appends.
        const uint32_t recordNo = GetFirstFreeRecord();
        // A slot past the table's end is no record any other process can
        // know of before this post writes it: the write lock keeps every
        // reader out until then (inside a transaction, until the commit,
        // which would give its lock back), and the lock would be given back
        // before the write lock. It is not locked. A reused slot is: another
        // process may hold it (an edit start on the record deleted there).
        if (recordNo == table_->GetDataFile().GetNextRecordNumber()) {
          AppendLocked(recordBuffer, recordNo, reposition);
          return;
        }
        const uint32_t editLocked = editLockedRecord_;
        LockRecord(recordNo);
        editLockedRecord_ = editLocked;
        platform::TryFinally([&] { AppendLocked(recordBuffer, recordNo, reposition); },
                             [&] { UnlockRecord(recordNo); });
      },
      [&] { WriteUnlockTable(); });
}

void TDataCursor::HoldChangeRunLock() {
  backend_->HoldChangeRunLock();
}

void TDataCursor::ReleaseChangeRunLock() {
  if (!changeRunLockTaken_) return;
  changeRunLockTaken_ = false;
  // A commit since gave it back (and a change of this cursor takes and
  // gives back its own).
  if (table_ != nullptr && table_->GetWriteLocked() && !writeLockTaken_) {
    table_->WriteUnlockTable();
  }
}

void TDataCursor::AppendLocked(uint8_t* recordBuffer, uint32_t recordNo, bool reposition) {
  // The cursor's storage, taken for this append (an append nested in it
  // would make its own) and given back after it.
  TAppendKeys kept = std::move(appendKeys_);
  struct TGiveBack {
    TAppendKeys& Kept;
    TAppendKeys& Cursor;
    ~TGiveBack() { Cursor = std::move(Kept); }
  } giveBack{kept, appendKeys_};
  const std::vector<uint8_t>& indexes = kept.Indexes;
  KeptIndexNumbers(kept.Indexes);
  if (kept.Keys.size() < indexes.size() * kKeyBufferSize)
    kept.Keys.resize(indexes.size() * kKeyBufferSize);
  // The record's key in the i-th kept index: the checks build it, the change
  // inserts it (the record does not change in between).
  const auto keyOf = [&](size_t i) { return kept.Keys.data() + i * kKeyBufferSize; };
  RunChange(
      [&] {
        CheckRecordIdsLeft();
        CheckPostBlobs(recordBuffer);
        if (!suppressAutoInc_) SetRecordID(recordBuffer, table_->GetLastRecordID() + 1);
        recordBuffer[0] = rsActive;
        for (size_t i = 0; i < indexes.size(); ++i) {
          SelectIndexNumber(indexes[i]);
          BuildKey(recordBuffer, keyOf(i), recordBuffer);
          if (IsDuplicateKey(keyOf(i))) RaiseChangeKeyViolation();
        }
        if (suppressAutoInc_) {
          TKey key{};
          SelectIndexNumber(kDeletedIndexSlot);
          BuildDeletedIndexKey(recordBuffer, key.data(), recordBuffer);
          if (IsDuplicateKey(key.data())) RaiseChangeKeyViolation();
        }
      },
      [&] {
        for (size_t i = 0; i < indexes.size(); ++i) {
          SelectIndexNumber(indexes[i]);
          InsertKey(keyOf(i), recordNo);
        }
        TKey key{};
        SelectIndexNumber(kDeletedIndexSlot);
        const bool reused = recordNo != table_->GetDataFile().GetNextRecordNumber();
        TRecord* record = nullptr;
        while (!TakeFreeRecord(record)) {
        }
        bool blobHeader = false;
        platform::TryFinally(
            [&] {
              TKey newKey{};
              BuildDeletedIndexKey(recordBuffer, newKey.data(), recordBuffer);
              if (reused) {
                BuildDeletedIndexKey(record->GetBuffer(), key.data(), record->GetBuffer());
                ReplaceKey(key.data(), newKey.data(), recordNo);
              } else {
                InsertKey(newKey.data(), recordNo);
              }
              blobHeader = StoreAppendedRecord(*record, recordBuffer);
              physicalRecordNo_ = recordNo;
            },
            [&] { UnpinRecord(record); });
        FlushBuffers({.DataHeader = true, .IndexHeader = true, .BlobHeader = blobHeader});
        // Written: the values opened with the record go.
        FreeAllBlobs(false);
        ReturnPostedBlobFields(currentRecord_->GetBuffer(), recordBuffer);
      },
      [&](bool succeeded) {
        if (!reposition) return;
        if (succeeded) {
          UpdateAfterRecordWrite(recordNo, currentRecord_->GetBuffer());
          StandOn(recordNo);
        }
        RepositionOnCurrentRecord();
      });
}

bool TDataCursor::StoreAppendedRecord(TRecord& record, const uint8_t* recordBuffer,
                                      bool ownValues) {
  const uint32_t id = GetRecordID(recordBuffer);
  if (suppressAutoInc_) {
    record.Clear(false);
    SetLastRecordID(std::max(id, table_->GetLastRecordID()));
  } else {
    record.Clear(true);
  }
  record.CopyFieldData(recordBuffer);
  record.SetRecordID(id);
  IncTableRecordCount();
  uint8_t* stored = record.GetBuffer();
  if (!ownValues) CopyStoredBlobs(stored, GetRecordLink(recordBuffer));
  InsertRecordWords(stored);
  // Values saved for the record before the append changed the header.
  const bool blobHeader = PostRecordBlobs(stored) || ownValues;
  std::memcpy(currentRecord_->GetBuffer(), stored, recordSize_);
  return blobHeader;
}

// ---------------------------------------------------------------------------
// Modify
// ---------------------------------------------------------------------------

void TDataCursor::ModifyRecord(uint8_t* recordBuffer, bool unlockAfter, bool reposition) {
  CheckOpen();
  if (readOnly_) RaiseCursorError(ORDO_OSEACCES);
  CheckRecordConstraints(recordBuffer);
  backend_->ModifyRecord(recordBuffer, unlockAfter, reposition);
}

void TDataCursor::ModifyLocal(uint8_t* recordBuffer, bool unlockAfter, bool reposition) {
  const bool pessimistic = GetSession().LockProtocol == lpPessimistic;
  // Optimistic: the record the edit started from (the edit start's copy, or
  // the record as it is now when the edit had no start).
  std::vector<uint8_t> startCopy = editStartRecord_;
  if (!pessimistic && startCopy.empty()) {
    startCopy.assign(currentRecord_->GetBuffer(), currentRecord_->GetBuffer() + recordSize_);
  }

  WriteLockTable();
  platform::TryFinally(
      [&] {
        const uint32_t recordNo = GetPhysicalRecordNumber();
        if (recordNo == 0 || bof_ || eof_ || currentRecord_->GetStatus() != rsActive) {
          RaiseCursorError(ORDO_NOCURRREC);
        }
        // The record is locked for the write: by the pessimistic edit start,
        // else here for the duration of the write.
        bool lockedHere = false;
        if (!TakesNoLocks()) {
          if (!pessimistic) {
            if (recordChanged_ ||
                std::memcmp(currentRecord_->GetBuffer(), startCopy.data(), recordSize_) != 0) {
              recordChanged_ = true;
              RaiseCursorError(ORDO_KEYORRECDELETED);
            }
          }
          if (editLockedRecord_ != recordNo) {
            const uint32_t editLocked = editLockedRecord_;
            LockRecord(recordNo);
            editLockedRecord_ = editLocked;
            lockedHere = true;
          }
        }
        platform::TryFinally(
            [&] {
              ModifyLocked(recordBuffer, recordNo, reposition);
              if (!pessimistic) editStartRecord_.clear();
              if (unlockAfter && pessimistic && !lockedHere) UnlockRecord(0);
            },
            [&] {
              if (lockedHere) UnlockRecord(recordNo);
            });
      },
      [&] { WriteUnlockTable(); });
}

void TDataCursor::ModifyLocked(uint8_t* recordBuffer, uint32_t recordNo, bool reposition) {
  SettleHeldWords();
  // The cursor's storage, taken for this modify (a change nested in it
  // would make its own) and given back after it.
  TModifyScratch kept = std::move(modifyScratch_);
  struct TGiveBack {
    TModifyScratch& Kept;
    TModifyScratch& Cursor;
    ~TGiveBack() { Cursor = std::move(Kept); }
  } giveBack{kept, modifyScratch_};
  KeptIndexNumbers(kept.Indexes);
  const std::vector<uint8_t>& indexes = kept.Indexes;
  kept.Old.assign(currentRecord_->GetBuffer(), currentRecord_->GetBuffer() + recordSize_);
  const std::vector<uint8_t>& old = kept.Old;
  // Per index (the last entry "Sys Deleted"): old and new key, and whether
  // they differ.
  struct TKeyChange {
    uint8_t Index;
    TKey Old;
    TKey New;
  };
  std::vector<TKeyChange> changes;
  // No key of any index (nor any word) changed: the index file is as it was.
  bool indexesKept = false;
  RunChange(
      [&] {
        CheckPostBlobs(recordBuffer);
        if (!suppressAutoInc_) SetRecordID(recordBuffer, GetRecordID(old.data()));
        recordBuffer[0] = rsActive;
        for (uint8_t n : indexes) {
          // An index none of whose key bytes changed keeps its key: neither
          // key is built.
          if (SameKeyBytes(n, old.data(), recordBuffer)) continue;
          SelectIndexNumber(n);
          TKeyChange change{n, {}, {}};
          BuildKey(old.data(), change.Old.data(), old.data());
          BuildKey(recordBuffer, change.New.data(), recordBuffer);
          if (CompareKeys(change.Old.data(), change.New.data(), keySize_) == 0) continue;
          if (IsDuplicateKey(change.New.data())) RaiseChangeKeyViolation();
          changes.push_back(change);
        }
        if (suppressAutoInc_ && GetRecordID(recordBuffer) != GetRecordID(old.data())) {
          SelectIndexNumber(kDeletedIndexSlot);
          TKeyChange change{kDeletedIndexSlot, {}, {}};
          BuildDeletedIndexKey(old.data(), change.Old.data(), old.data());
          BuildDeletedIndexKey(recordBuffer, change.New.data(), recordBuffer);
          if (IsDuplicateKey(change.New.data())) RaiseChangeKeyViolation();
          changes.push_back(change);
        }
      },
      [&] {
        // The buffer's values of another record become the record's own
        // (on a copy, so a failed post leaves the caller's buffer as it was).
        kept.Posted.assign(recordBuffer, recordBuffer + recordSize_);
        uint8_t* posted = kept.Posted.data();
        const std::vector<uint16_t> taken = TakeOtherRecordsBlobs(posted, old.data(), recordNo);
        for (const TKeyChange& change : changes) {
          SelectIndexNumber(change.Index);
          ReplaceKey(change.Old.data(), change.New.data(), recordNo);
        }
        const uint32_t id = GetRecordID(posted);
        if (suppressAutoInc_ && id > table_->GetLastRecordID()) SetLastRecordID(id);
        // The words' keys point at the stored record.
        std::vector<uint8_t>& oldStored = kept.OldStored;
        oldStored.assign(old.begin(), old.end());
        for (int i = 0; i < 4; ++i) oldStored[1 + i] = static_cast<uint8_t>(recordNo >> (8 * i));
        const TTextKeyCounts wordsBefore = GetTextKeyCounts();
        UpdateRecordWords(posted, oldStored.data());
        // Word keys are index pages too: the index header tells other
        // processes to drop what they cached of them.
        const bool wordsChanged = GetTextKeyCounts().Inserts != wordsBefore.Inserts ||
                                  GetTextKeyCounts().Deletes != wordsBefore.Deletes;
        indexesKept = changes.empty() && !wordsChanged;
        currentRecord_->CopyFieldData(posted);
        currentRecord_->SetRecordID(id);
        const bool blobHeader = PostRecordBlobs(currentRecord_->GetBuffer());
        TRecord* cached = nullptr;
        while (!GetRecordBuffer(recordNo, cached, {.Forward = true})) {
        }
        table_->GetDataFile().OfferStoredImage(*cached);
        platform::TryFinally(
            [&] {
              cached->CopyFieldData(currentRecord_->GetBuffer());
              cached->SetRecordID(id);
            },
            [&] { UnpinRecord(cached); });
        FlushBuffers({.DataHeader = true,
                      .IndexHeader = !changes.empty() || wordsChanged,
                      .BlobHeader = blobHeader});
        FreeAllBlobs(false);
        ReturnPostedBlobFields(currentRecord_->GetBuffer(), recordBuffer);
        for (const uint16_t offset : taken) {
          std::memcpy(recordBuffer + offset, currentRecord_->GetBuffer() + offset, kBlobFieldHead);
        }
      },
      [&](bool succeeded) {
        if (!reposition) return;
        if (succeeded) {
          UpdateAfterRecordWrite(recordNo, currentRecord_->GetBuffer());
          // In an index's order, with no filter that could now hide the
          // record, an index file the change left as it was still has the
          // record's entry where the cursor stands: only the record is read
          // again, as the re-positioning would end.
          if (indexesKept && !IsPhysicalOrder() && !filtering_.Active() && !bof_ && !eof_) {
            FetchCurrentRecord(true);
            return;
          }
          StandOn(recordNo);
        }
        RepositionOnCurrentRecord();
      });
}

std::vector<uint16_t> TDataCursor::TakeOtherRecordsBlobs(uint8_t* record, const uint8_t* old,
                                                         uint32_t recordNo) {
  std::vector<uint16_t> taken;
  if (!table_->HasBlobFields()) return taken;
  TFieldDescriptor spare{};
  for (uint16_t n = 1; n <= GetTableFieldCount(); ++n) {
    const TFieldDescriptor& field = TableFieldAt(n, spare);
    if (field.FieldType != eftBlob) continue;
    const std::string name = field.Name.Str();
    const int32_t reference = LoadValue<int32_t>(record + field.Offset + 1);
    std::vector<uint8_t> contents;
    if (reference > 0 && reference != LoadValue<int32_t>(old + field.Offset + 1)) {
      // Another record's stored value: read from a copy of the buffer.
      std::vector<uint8_t> scratch(record, record + recordSize_);
      uint32_t size = 0;
      CheckFieldResult(OpenBlob(n, scratch.data(), kBlobRead, size, {.AsTableField = true}), name);
      contents.resize(size);
      uint32_t read = 0;
      const uint16_t code =
          size > 0 ? GetBlob(n, scratch.data(), 0, contents.data(), size, read, true) : 0;
      CheckFieldResult(FreeBlob(n, scratch.data(), true), name);
      CheckFieldResult(code, name);
    } else if (reference < 0) {
      // A value opened from another record's buffer: saved as it is, it
      // would go over that record's chain.
      TOpenBlob* blob = nullptr;
      if (FindBlobOf(n, record, true, blob) != ORDO_NONE) continue;
      if (blob->RecordNo == 0 || blob->RecordNo == recordNo) continue;
      const uint8_t* data = blob->Value->GetData();
      contents.assign(data, data + blob->Value->GetSize());
      blob->Value->SetModified(false);
    } else {
      continue;
    }
    // The record's own value (opened from its stored image) takes the
    // contents; the post saves it over the record's chain.
    std::vector<uint8_t> own(old, old + recordSize_);
    for (int i = 0; i < 4; ++i) own[1 + i] = static_cast<uint8_t>(recordNo >> (8 * i));
    uint32_t size = 0;
    CheckFieldResult(
        OpenBlob(n, own.data(), kBlobWrite, size, {.AsTableField = true, .FreeWithRecord = true}),
        name);
    CheckFieldResult(TruncateBlob(n, own.data(), 0, true), name);
    if (!contents.empty()) {
      CheckFieldResult(
          PutBlob(n, own.data(), 0, contents.data(), static_cast<uint32_t>(contents.size()), true),
          name);
    }
    std::memcpy(record + field.Offset, own.data() + field.Offset, kBlobFieldHead);
    taken.push_back(field.Offset);
  }
  return taken;
}

// ---------------------------------------------------------------------------
// Delete
// ---------------------------------------------------------------------------

void TDataCursor::DeleteRecord(const uint8_t* recordBuffer, bool reposition) {
  CheckOpen();
  if (readOnly_) RaiseCursorError(ORDO_OSEACCES);
  backend_->DeleteRecord(recordBuffer, reposition);
}

void TDataCursor::DeleteLocal(const uint8_t* recordBuffer, bool reposition) {
  WriteLockTable();
  platform::TryFinally(
      [&] {
        const uint32_t recordNo = GetPhysicalRecordNumber();
        if (recordNo == 0 || bof_ || eof_) RaiseCursorError(ORDO_NOCURRREC);
        const bool changed =
            currentRecord_->GetStatus() != rsActive ||
            (recordBuffer != nullptr &&
             std::memcmp(currentRecord_->GetBuffer(), recordBuffer, recordSize_) != 0);
        bool lockedHere = false;
        if (!TakesNoLocks()) {
          if (!table_->IsCursorLocked(recordNo)) {
            if (changed) RaiseCursorError(ORDO_KEYORRECDELETED);
            const uint32_t editLocked = editLockedRecord_;
            LockRecord(recordNo);
            editLockedRecord_ = editLocked;
            lockedHere = true;
          } else if (editLockedRecord_ != recordNo) {
            RaiseCursorError(ORDO_RECLOCKFAILED);
          }
        }
        if (currentRecord_->GetStatus() != rsActive) RaiseCursorError(ORDO_KEYORRECDELETED);
        const bool editLocked = !lockedHere && editLockedRecord_ == recordNo;
        platform::TryFinally(
            [&] {
              PrepareDeleteBlobs(recordNo, editLocked);
              DeleteLocked(recordNo, reposition);
              // The delete ends the edit: an optimistic edit start's copy
              // belongs to the record that is gone.
              editStartRecord_.clear();
            },
            [&] {
              if (lockedHere) {
                UnlockRecord(recordNo);
              } else if (editLockedRecord_ == recordNo) {
                // The edit's lock goes with the record.
                UnlockRecord(0);
              }
            });
      },
      [&] { WriteUnlockTable(); });
}

void TDataCursor::DeleteLocked(uint32_t recordNo, bool reposition) {
  SettleHeldWords();
  const std::vector<uint8_t> indexes = KeptIndexNumbers();
  RunChange([] {},
            [&] {
              const uint8_t* old = currentRecord_->GetBuffer();
              TKey key{};
              for (uint8_t n : indexes) {
                SelectIndexNumber(n);
                BuildKey(old, key.data(), old);
                DeleteKey(key.data());
              }
              SelectIndexNumber(kDeletedIndexSlot);
              std::vector<uint8_t> deleted(old, old + recordSize_);
              deleted[0] = rsDeleted;
              TKey newKey{};
              BuildDeletedIndexKey(old, key.data(), old);
              BuildDeletedIndexKey(deleted.data(), newKey.data(), deleted.data());
              ReplaceKey(key.data(), newKey.data(), recordNo);
              DecTableRecordCount();
              // The record's values are emptied (their chains freed) and its
              // words removed; the deleted record keeps no reference.
              uint8_t* current = currentRecord_->GetBuffer();
              if (table_->HasBlobFields()) TruncateRecordBlobs(current);
              DeleteRecordWords(current);
              const bool blobHeader = PostRecordBlobs(current);
              TRecord* cached = nullptr;
              while (!GetRecordBuffer(recordNo, cached, {.Forward = true})) {
              }
              table_->GetDataFile().OfferStoredImage(*cached);
              platform::TryFinally(
                  [&] {
                    cached->CopyFieldData(current);
                    FreeRecord(cached);
                  },
                  [&] { UnpinRecord(cached); });
              FlushBuffers({.DataHeader = true, .IndexHeader = true, .BlobHeader = blobHeader});
              FreeAllBlobs(false);
            },
            [&](bool succeeded) {
              if (!reposition) return;
              if (!succeeded) {
                RepositionOnCurrentRecord();
                return;
              }
              const std::vector<uint8_t> gone(currentRecord_->GetBuffer(),
                                              currentRecord_->GetBuffer() + recordSize_);
              UpdateAfterRecordDelete(recordNo);
              StandOn(recordNo);
              RepositionOnCurrentRecord();
              // The nearest record may be the one before: with none after
              // the deleted one the cursor goes after the last.
              if (bof_ && eof_) return;
              bool before = false;
              if (IsPhysicalOrder()) {
                before = physicalRecordNo_ < recordNo;
              } else {
                TKey goneKey{}, key{};
                BuildKey(gone.data(), goneKey.data(), gone.data());
                BuildKey(currentRecord_->GetBuffer(), key.data(), currentRecord_->GetBuffer());
                before = CompareKeys(key.data(), goneKey.data(), keySize_) < 0;
              }
              if (before) SetToEnd();
            });
}

// ---------------------------------------------------------------------------
// Cancel
// ---------------------------------------------------------------------------

void TDataCursor::CancelRecord() {
  backend_->CancelRecord();
}

void TDataCursor::CancelLocal() {
  CheckOpen();
  if (GetSession().LockProtocol == lpPessimistic) {
    // Only this cursor's own edit lock; nothing when it holds none.
    UnlockRecord(0);
  } else {
    recordChanged_ = false;
    editStartRecord_.clear();
  }
}

}  // namespace ordo
