// The cursor itself: creation, options, open, close, clone, the read framing
// and change detection, the fetch of the current record, the field
// descriptors and computed fields, events, header items and the forwards to
// the open table. Navigation and the bitmaps are in data_cursor_navigation.cpp,
// record reading, field access and bookmarks in data_cursor_records.cpp.
#include "engine/cursor/data_cursor.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/local_backend.h"
#include "engine/cursor/remote_backend.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/value_access.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/file_handler.h"
#include "engine/files/scrambler.h"
#include "engine/storage/data_header.h"
#include "engine/storage/record.h"
#include "platform/first_error.h"

namespace ordo {

namespace {

constexpr size_t kMaxFullNameLength = 100;

uint32_t LoadU32(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

void StoreU32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

}  // namespace

double LocalClock() {
  return platform::Now();
}

// ---------------------------------------------------------------------------
// Create and destroy
// ---------------------------------------------------------------------------

TDataCursor::TDataCursor(TDataDirectory& directory, bool noRemoteCursor) : directory_(directory) {
  // The session says where the cursor's tables live, once for its life:
  // the backend and the record's BLOB values and words are made for it.
  if (GetSession().Remote) {
    backend_ = std::make_unique<TRemoteBackend>(*this);
    blobs_ = MakeRemoteRecordBlobs(*this);
    textIndex_ = MakeRemoteTextIndex(*this);
    if (!noRemoteCursor) RemoteBackend().CreateRemoteCursor();
  } else {
    backend_ = std::make_unique<TLocalBackend>(*this);
    blobs_ = std::make_unique<TRecordBlobs>(*this);
    textIndex_ = std::make_unique<TTextIndex>(*this);
  }
  directory_.AddCursor(this);
}

TDataCursor::~TDataCursor() {
  try {
    Destroy();
  } catch (...) {
    // Destroy has released everything; its error has no one to go to here.
  }
}

void TDataCursor::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  platform::TFirstError errors;
  errors.Run([&] { CloseCursor(true); });
  backend_->FreeCursor();
  filtering_.ReleaseBitmaps();
  directory_.RemoveCursor(this);
  errors.Raise();
}

TDataSession& TDataCursor::GetSession() const {
  return directory_.GetSession();
}

bool TDataCursor::IsRemote() const {
  return GetSession().Remote;
}

TRemoteBackend& TDataCursor::RemoteBackend() const {
  if (!IsRemote()) throw std::logic_error("a local cursor has no remote backend");
  return static_cast<TRemoteBackend&>(*backend_);
}

std::string TDataCursor::GetDirectoryName() const {
  return directory_.GetDirectoryName();
}

double TDataCursor::GetServerVersion() const {
  const int64_t version = GetSession().ServerVersion;
  return version == 0 ? 30300.0 : static_cast<double>(version);
}

uint16_t TDataCursor::GetProgressPercentStep() const {
  return GetSession().GetProgressPercentStep();
}

void TDataCursor::RaiseCursorError(uint16_t code) const {
  RaiseEngineError(code, {.Table = tableName_, .Database = GetDirectoryName()});
}

void TDataCursor::RaiseFieldNumberError(uint16_t fieldNo) const {
  const std::string number = std::to_string(fieldNo);
  RaiseEngineError(ORDO_OUTOFRANGE,
                   {.Table = tableName_, .Database = GetDirectoryName(), .Field = number});
}

void TDataCursor::RaiseIndexCorrupt() const {
  RaiseEngineError(ORDO_INDEXCORRUPT,
                   {.Table = tableName_, .Database = GetDirectoryName(), .Index = IndexNameText()});
}

void TDataCursor::CheckClosed() const {
  if (open_) RaiseCursorError(ORDO_TABLEOPEN);
}

void TDataCursor::CheckOpen() const {
  if (!open_) RaiseCursorError(ORDO_OSENOENT);
}

// ---------------------------------------------------------------------------
// Options
// ---------------------------------------------------------------------------

void TDataCursor::SetTableName(std::string_view name) {
  CheckClosed();
  tableName_ = ExtractBaseFileName(TrimBlanks(name), ".DAT");
}

void TDataCursor::SetExclusive(bool flag) {
  CheckClosed();
  exclusive_ = flag;
}

void TDataCursor::SetCloneOfExclusive(bool flag) {
  CheckClosed();
  cloneOfExclusive_ = flag;
}

void TDataCursor::SetReadOnly(bool flag) {
  CheckClosed();
  readOnly_ = flag;
}

void TDataCursor::SetInMemory(bool flag) {
  CheckClosed();
  inMemory_ = flag;
}

void TDataCursor::SetTemporary(bool flag) {
  if (flag == temporary_) return;
  CheckClosed();
  temporary_ = flag;
}

void TDataCursor::SetPhysicalOrder(bool flag) {
  if (flag == physicalOrder_) return;
  CheckClosed();
  physicalOrder_ = flag;
}

void TDataCursor::SetSuppressAutoInc(bool flag) {
  if (!hasAutoInc_ || flag == suppressAutoInc_) return;
  backend_->SetSuppressAutoInc(flag);
  suppressAutoInc_ = flag;
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

void TDataCursor::OpenCursor(bool noRemoteRequest) {
  if (open_) return;
  fields_.clear();
  TDataTable* table = nullptr;
  const int32_t result = directory_.OpenTable(tableName_,
                                              {.Exclusive = exclusive_,
                                               .SharedClone = cloneOfExclusive_,
                                               .InMemory = inMemory_,
                                               .Temporary = temporary_,
                                               .SqlResult = queryResult_,
                                               .PhysicalOrder = physicalOrder_,
                                               .ForRepair = repairMode_},
                                              table);
  if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
  table_ = table;
  open_ = true;
  try {
    backend_->OpenCursor(noRemoteRequest);
  } catch (...) {
    try {
      CloseCursor(true);
    } catch (...) {
      // The open's own failure is the one that goes on.
    }
    throw;
  }
}

void TDataCursor::OpenLocal() {
  TDataTable& table = *table_;
  if (table.GetReadOnly()) readOnly_ = true;
  filesReadOnly_ = table.GetDiskReadOnly();
  if (filesReadOnly_) readOnly_ = true;

  if (!repairMode_ && !restructureMode_) {
    // Only the first opener checks the files, under the table's read lock
    // (nothing for an exclusive table or files read-only on disk). A table
    // a transaction kept open was checked when it was first opened; its
    // buffers hold changes the files do not have yet.
    if (table.GetOpenCount() == 1 && !table.GetInTransaction()) {
      const bool wasLocked = table.GetReadLocked();
      platform::TryFinally(
          [&] {
            table.ReadLockTable();
            VerifyTableFiles();
          },
          [&] {
            if (!wasLocked) table.ReadUnlockTable();
          });
    }
  } else {
    CheckTableVersions();
  }

  CheckPassword();

  languageID_ = table.GetLanguageID();
  sortID_ = table.GetSortID();
  GetLanguageCharMap(languageID_, sortID_, charMap_);
  fieldCount_ = table.GetFieldCount();
  recordSize_ = table.GetRecordSize();
  StoreChangeCounters();
  LoadFieldDescriptors();
  SetUpPosition();

  if (!repairMode_) {
    // A lost index file was made anew, empty: its "Sys Deleted" keys and
    // the record count are rebuilt before the table is walked.
    if (table.GetIndexRecreated() && table.GetOpenCount() == 1) BuildDeletedRecordIndex();
    SelectIndexNumber(physicalOrder_ ? kPhysicalOrderIndex : 0);
    if (IsPhysicalOrder()) {
      filtering_.SetActive(true);
      ComputeRangePositions();
      RefreshAllFilterBitmaps();
      CombineFilterBitmaps();
    }
    // In index order the start position waits for its first use: an open
    // that goes on to another index, or straight to the first record, does
    // not read this index's first leaf and record for nothing. Not under
    // strict change detection, whose reads each take the lock and its check:
    // a start position made later would be one more such read, between the
    // open and the next, which would then find the files checked.
    if (!IsPhysicalOrder() && !NoVisibleRecords() && !GetSession().StrictChangeDetection) {
      PendBegin();
    } else {
      SetToBegin();
    }
  }
}

void TDataCursor::CheckPassword() {
  while (GetEncrypted() && !GetSession().FindPassword(GetTablePassword())) {
    if (!DoPasswordCallback()) RaiseCursorError(ORDO_NOTSUFFTABLERIGHTS);
  }
}

void TDataCursor::SetUpPosition() {
  currentRecord_ = NewRecordObject();
  currentRecord_->SetSize(recordSize_);
  pageCopy_ = NewPageObject();
  entryIndex_ = 1;
  sequenceNumber_ = 1;
  physicalRecordNo_ = 0;
  keyPath_.Reset();
  rangeStart_ = 1;
  rangeEnd_ = static_cast<int32_t>(std::min<uint32_t>(GetTableRecordCount(), INT32_MAX));
  rangeActive_ = false;
  rangeStartKey_.assign(kKeyBufferSize, 0);
  rangeEndKey_.assign(kKeyBufferSize, 0xFF);
  filtering_.SetActive(false);
  visibleNumber_ = 0;
  filtering_.ResetFilteredCount();
  eof_ = false;
  bof_ = false;
  beginPending_ = false;
}

void TDataCursor::CloseCursor(bool discardTemporary) {
  if (!open_) return;
  backend_->CloseCursor();
  platform::TFirstError errors;
  // Open BLOB values and full-text parameters are given back first (the
  // parameters set during this open are written now); filters once the
  // cursor holds them.
  errors.Run([&] { CloseTextIndex(); });
  blobs_->Clear();
  filtering_.Close();
  resyncDeferred_ = false;
  rangeActive_ = false;
  rangeStartKey_ = {};
  rangeEndKey_ = {};
  if (table_ != nullptr) {
    // A closed cursor holds no record, statement or write lock.
    errors.Run([&] { ReleaseHeldLocks(); });
    errors.Run([&] {
      if (currentRecord_ != nullptr) table_->DisposeRecordObject(currentRecord_);
    });
    errors.Run([&] {
      if (pageCopy_ != nullptr) table_->DisposePageObject(pageCopy_);
    });
    errors.Run([&] { ReadUnlockTable(); });
  }
  currentRecord_ = nullptr;
  pageCopy_.reset();
  readLockTaken_ = false;
  beginPending_ = false;
  entryIndex_ = 0;
  sequenceNumber_ = 0;
  physicalRecordNo_ = 0;
  rangeStart_ = 0;
  rangeEnd_ = 0;
  filtering_.ResetFilteredCount();
  eof_ = false;
  bof_ = false;

  if (table_ != nullptr) {
    TDataTable* table = table_;
    table_ = nullptr;
    errors.Run([&] {
      const int32_t result = directory_.CloseTable(table, {.DiscardTemporary = discardTemporary,
                                                           .SqlResult = queryResult_,
                                                           .PhysicalOrder = physicalOrder_});
      if (result < 0) RaiseCursorError(static_cast<uint16_t>(-result));
    });
  }

  languageID_ = 0;
  sortID_ = 0;
  FreeFieldDescriptors();
  keyFields_ = {};
  ForgetLoadedIndexes();
  indexNumber_ = kPhysicalOrderIndex;
  propertiesIndex_ = kPhysicalOrderIndex;
  ClearIndexName();
  keySize_ = 0;
  keyFieldCount_ = 0;
  fieldCount_ = 0;
  recordSize_ = 0;
  ownFieldList_ = false;
  ClearFieldFlags();
  events_.ClearOnClose();
  open_ = false;
  errors.Raise();
}

std::unique_ptr<TDataCursor> TDataCursor::CloneCursor() {
  return backend_->CloneCursor();
}

void TDataCursor::GiveOptionsTo(TDataCursor& clone) const {
  clone.SetTableName(tableName_);
  clone.SetExclusive(exclusive_);
  clone.SetCloneOfExclusive(exclusive_);
  clone.SetReadOnly(readOnly_);
  clone.SetInMemory(inMemory_);
  clone.SetQueryResult(queryResult_);
  clone.SetPhysicalOrder(physicalOrder_);
}

void TDataCursor::PositionLike(TDataCursor& source) {
  if (source.bof_ && source.eof_) {
    SetToBegin();
    return;
  }
  if (source.bof_) {
    SetToBegin();
    return;
  }
  if (source.eof_) {
    SetToEnd();
    return;
  }
  static_cast<void>(SetToCursor(source));
}

void TDataCursor::Refresh() {
  backend_->Refresh();
}

// ---------------------------------------------------------------------------
// Read framing and change detection
// ---------------------------------------------------------------------------

void TDataCursor::BeginRead() {
  // Strict detection: the lock and its change check, unless the files'
  // stored counters show that nobody wrote them since the last check; the
  // read then goes on as without strict detection (a cache miss locks).
  if (GetSession().StrictChangeDetection &&
      (table_ == nullptr || buildingIndex_ || !table_->StoredCountersUnchanged())) {
    ReadLockTable();
    return;
  }
  // Nothing moves the position between the counter check and the bookmark,
  // so the bookmark is taken only when it is needed.
  if (CountersChanged()) {
    std::array<uint8_t, kMaxBookmarkSize> bookmark{};
    // A pending start position has no bookmark (Resync keeps it pending).
    if (!beginPending_) GetBookmark(bookmark.data());
    Resync(bookmark.data());
  }
}

bool TDataCursor::ReadLockTable() {
  if (table_ == nullptr || buildingIndex_) return false;
  return backend_->ReadLockTable();
}

bool TDataCursor::CountersDiffer() const {
  return table_->GetDataChangeCount() != dataChangeCount_ ||
         table_->GetIndexChangeCount() != indexChangeCount_ ||
         table_->GetBlobChangeCount() != blobChangeCount_;
}

bool TDataCursor::UnchangedWithoutLock() {
  if (table_ == nullptr || buildingIndex_) return false;
  // A change another cursor of this process made is taken up where the
  // short read lock's check is (ResyncAfterLock).
  if (CountersDiffer()) return false;
  return table_->StoredCountersHeld();
}

void TDataCursor::ReadUnlockTable() {
  if (!readLockTaken_) return;
  if (table_ != nullptr) table_->ReadUnlockTable();
  readLockTaken_ = false;
}

bool TDataCursor::CountersChanged() {
  if (table_ == nullptr) return false;
  if ((exclusive_ && !cloneOfExclusive_) || filesReadOnly_) return false;
  const uint32_t data = table_->GetDataChangeCount();
  const uint32_t index = table_->GetIndexChangeCount();
  const uint32_t blob = table_->GetBlobChangeCount();
  if (data == dataChangeCount_ && index == indexChangeCount_ && blob == blobChangeCount_) {
    return false;
  }
  dataChangeCount_ = data;
  indexChangeCount_ = index;
  blobChangeCount_ = blob;
  return true;
}

void TDataCursor::StoreChangeCounters() {
  if (table_ == nullptr) return;
  dataChangeCount_ = table_->GetDataChangeCount();
  indexChangeCount_ = table_->GetIndexChangeCount();
  blobChangeCount_ = table_->GetBlobChangeCount();
}

void TDataCursor::Resync(const uint8_t* bookmark) {
  resyncDeferred_ = false;
  RecalcRangeAndFilters();
  // Before the first record of the order as it now is: still pending,
  // unless no record is left to show (then no record, as SetToBegin).
  if (beginPending_) {
    if (NoVisibleRecords()) TakePendingBegin();
    return;
  }
  static_cast<void>(SetToBookmark(bookmark, true, true));
}

bool TDataCursor::LeafRunsInSequence(bool forward) const {
  constexpr uint32_t kProbe = 8;
  const uint32_t keyCount = pageCopy_->KeyCount;
  const uint32_t left = forward ? keyCount - entryIndex_ + 1 : entryIndex_;
  const int direction = forward ? 1 : 2;
  if (left >= 2) {
    const uint32_t probe = std::min(kProbe, left);
    return pageCopy_->CountRecordRun(probe, direction, entryIndex_) == probe;
  }
  // The leaf's last entry in the step's direction: in sequence when the
  // entry the step came from points to its neighbour.
  return pageCopy_->CountRecordRun(2, forward ? 2 : 1, entryIndex_) == 2;
}

void TDataCursor::PrefetchIndexRecords(bool forward) {
  constexpr uint32_t kFirstRun = 8;
  constexpr uint32_t kMostRun = 256;
  // The steps of a window's fill left, this one included (0: no bound).
  const uint32_t stepsLeft = windowSteps_;
  if (windowSteps_ > 1) --windowSteps_;
  if (IsPhysicalOrder() || filtering_.Active() || pageCopy_ == nullptr || entryIndex_ < 1 ||
      entryIndex_ > pageCopy_->KeyCount) {
    return;
  }
  // The lookups of the next steps' records start while this one is read,
  // in bursts: at every kHintBurst-th entry of the leaf (counted in the
  // step's direction) the record cache's index slots of the kHintBurst
  // entries from 2 * kHintBurst ahead on, and the cached records of the
  // kHintBurst entries from kHintBurst ahead on (their slots hinted by the
  // burst before). Hints given together have their address translations
  // and memory reads under way at once: a cache of a million records lies
  // on more pages than the processor keeps translations for, and hints
  // spread one per step would wait for one translation after another. The
  // first step of a walk and the first into a leaf hint the slots of the
  // entries up to 3 * kHintBurst - 1 ahead.
  constexpr uint32_t kHintBurst = 8;
  const uint32_t keyCount = pageCopy_->KeyCount;
  const uint32_t ordinal = forward ? entryIndex_ : keyCount + 1 - entryIndex_;
  const auto entryAhead = [&](uint32_t distance) -> uint32_t {
    const int64_t at = forward ? int64_t{entryIndex_} + distance : int64_t{entryIndex_} - distance;
    return at >= 1 && at <= keyCount ? pageCopy_->GetEntryPointer(static_cast<uint32_t>(at)) : 0;
  };
  // The first step after any other fetch reads only its own record: a
  // cursor opened to show its first record, or one step after a search, is
  // not yet a sequence, and a cold file pays each record read ahead.
  const bool firstStep = !prefetchStepping_;
  if (firstStep || ordinal == 1) {
    for (uint32_t d = 1; d < 3 * kHintBurst; ++d) table_->HintRecordSlot(entryAhead(d));
  } else if (ordinal % kHintBurst == 0) {
    for (uint32_t d = 2 * kHintBurst; d < 3 * kHintBurst; ++d) table_->HintRecordSlot(entryAhead(d));
    for (uint32_t d = kHintBurst; d < 2 * kHintBurst; ++d) table_->HintRecord(entryAhead(d));
  }
  const uint32_t recordNo = pageCopy_->GetEntryPointer(entryIndex_);
  prefetchStepping_ = true;
  if (firstStep || recordNo == 0 || table_->HoldsRecord(recordNo) ||
      LeafRunsInSequence(forward)) {
    prefetchStep_ = true;
    return;
  }
  // The change check the read of the record takes anyway; after one that
  // re-synchronised the fetch reads as usual.
  if ((!GetSession().StrictChangeDetection || !table_->WritersLockedOut()) && ReadLockTable())
    return;
  prefetchRun_ = prefetchRun_ == 0 ? kFirstRun : std::min(kMostRun, prefetchRun_ * 2);
  prefetchStep_ = true;
  prefetchNumbers_.clear();
  uint32_t run = prefetchRun_;
  if (stepsLeft != 0 && stepsLeft < run) {
    run = stepsLeft;
    windowCut_ = true;
  }
  const uint32_t keys = pageCopy_->KeyCount;
  for (uint32_t i = entryIndex_, taken = 0; i >= 1 && i <= keys && taken < run;
       i = forward ? i + 1 : i - 1, ++taken) {
    prefetchNumbers_.push_back(pageCopy_->GetEntryPointer(i));
  }
  std::sort(prefetchNumbers_.begin(), prefetchNumbers_.end());
  prefetchNumbers_.erase(std::unique(prefetchNumbers_.begin(), prefetchNumbers_.end()),
                         prefetchNumbers_.end());
  table_->PrefetchRecords(prefetchNumbers_);
}

bool TDataCursor::ReadAheadFindsNoVisible(uint32_t recordNo, bool forward) {
  if (recordNo == 0 || !filtering_.Active() || filtering_.LazyPending()) return false;
  const TRecordsBitmap& visible = filtering_.Visible();
  if (visible.KnownAllSet()) return false;
  const int64_t span = std::max<uint32_t>(table_->GetDataFile().GetReadAheadCount(), 1);
  int64_t from = forward ? int64_t{recordNo} + 1 : int64_t{recordNo} - span;
  const int64_t to = std::min<int64_t>(forward ? int64_t{recordNo} + span : int64_t{recordNo} - 1,
                                       visible.RecordCount());
  from = std::max<int64_t>(from, 1);
  // The stretch's bits a word at a time (bits past N are never looked at).
  while (from <= to) {
    const auto bit = static_cast<uint32_t>(from - 1);
    const uint32_t shift = bit & 31;
    const int64_t take = std::min<int64_t>(32 - shift, to - from + 1);
    const uint32_t mask = take == 32 ? ~0u : (1u << take) - 1;
    if (((visible.Word(static_cast<int32_t>(bit >> 5)) >> shift) & mask) != 0) return false;
    from += take;
  }
  return true;
}

void TDataCursor::FetchCurrentRecord(bool forward, bool recordAlone) {
  // A fetch that is not a step's starts the prefetch run again.
  if (!prefetchStep_) StartPrefetchAgain();
  prefetchStep_ = false;
  currentRecord_->SetSize(recordSize_);
  const auto read = [&](uint32_t n) {
    return recordAlone || ReadAheadFindsNoVisible(n, forward)
               ? ReadCurrentRecordAlone(n)
               : table_->ReadRecordCopy(this, n, *currentRecord_, forward, true);
  };
  uint32_t recordNo = GetPhysicalRecordNumber();
  if (recordNo != 0 && !read(recordNo)) {
    // The cursor has re-synchronised: its record may have moved. The lock
    // taken by that change check is still held, so a second change cannot
    // be reported.
    recordNo = GetPhysicalRecordNumber();
    if (recordNo != 0 && !read(recordNo)) {
      RaiseCursorError(ORDO_LOCKTIMEOUT);
    }
  }
  if (recordNo == 0) currentRecord_->Clear(false);
  ComputeFields(currentRecord_->GetBuffer());
}

uint32_t TDataCursor::FetchRecordInto(uint8_t* buffer, bool forward) {
  const uint32_t recordNo = GetPhysicalRecordNumber();
  TDataFile& data = table_->GetDataFile();
  if (recordNo != 0 && recordSize_ == data.GetRecordSize() &&
      !ReadAheadFindsNoVisible(recordNo, forward)) {
    if (!prefetchStep_) StartPrefetchAgain();
    prefetchStep_ = false;
    if (data.ReadRecordImage(this, recordNo, buffer, forward, true)) {
      ComputeFields(buffer);
      return recordNo;
    }
    // The change check re-synchronised the cursor: its record may have
    // moved, and the usual fetch finds it.
  }
  FetchCurrentRecord(forward);
  CopyCurrentRecord(buffer);
  return 0;
}

uint32_t TDataCursor::CopyRecordRun(uint8_t* buffer, uint32_t most) {
  if (!IsPhysicalOrder() || most == 0 || physicalRecordNo_ == 0) return 0;
  TDataFile& data = table_->GetDataFile();
  if (recordSize_ != data.GetRecordSize()) return 0;
  const uint32_t copied =
      data.CopyScanRun(physicalRecordNo_, GetReadAheadCount(most, true), buffer);
  if (copied == 0) return 0;
  StartPrefetchAgain();
  prefetchStep_ = false;
  // The records copied are visible and follow one another: each further one
  // is one step of the position.
  physicalRecordNo_ += copied - 1;
  sequenceNumber_ += static_cast<int32_t>(copied - 1);
  if (hasComputed_) {
    for (uint32_t i = 0; i < copied; ++i) ComputeFields(buffer + size_t(i) * recordSize_);
  }
  return copied;
}

// ---------------------------------------------------------------------------
// Field descriptors and computed fields
// ---------------------------------------------------------------------------

void TDataCursor::ClearFieldFlags() {
  // The filters' column places follow the field list.
  filterColumns_.clear();
  hasConstraints_ = false;
  hasDefaults_ = false;
  hasComputed_ = false;
  hasAutoInc_ = false;
}

void TDataCursor::LoadFieldDescriptors() {
  ++fieldListLoads_;
  ClearFieldFlags();
  fields_.clear();
  fields_.resize(fieldCount_);
  const std::string database =
      GetSession().ServerSide ? directory_.GetDatabaseName() : directory_.GetDirectoryPath();
  for (uint16_t i = 1; i <= fieldCount_; ++i) {
    TFieldDescriptor& field = fields_[i - 1].Descriptor;
    table_->GetFieldDescriptor(i, field);
    if (field.FieldType == eftInteger && field.SubType == efsAutoInc) hasAutoInc_ = true;
    if (field.Required != 0 || field.MinValue.Length != 0 || field.MaxValue.Length != 0) {
      hasConstraints_ = true;
    }
    if (field.DefaultValue.Length != 0) hasDefaults_ = true;
    if (!queryResult_) {
      const std::string fullName = tableName_ + "." + field.Name.Str();
      field.FullName.Assign(std::string_view(fullName).substr(0, kMaxFullNameLength));
      field.Position = i;
      field.DatabaseName.Assign(std::string_view(database).substr(0, kMaxFullNameLength));
    } else if (!physicalOrder_) {
      field.Position = i;
    }
  }
}

void TDataCursor::FreeFieldDescriptors() {
  fields_.clear();
}

void TDataCursor::SetFieldList(std::vector<TCursorField> fields, uint32_t recordSize) {
  fields_ = std::move(fields);
  fieldCount_ = static_cast<uint16_t>(fields_.size());
  recordSize_ = recordSize;
  ownFieldList_ = true;
  ClearFieldFlags();
  for (const TCursorField& f : fields_) {
    const TFieldDescriptor& field = f.Descriptor;
    if (field.FieldType == eftInteger && field.SubType == efsAutoInc) hasAutoInc_ = true;
    if (field.Required != 0 || field.MinValue.Length != 0 || field.MaxValue.Length != 0) {
      hasConstraints_ = true;
    }
    if (field.DefaultValue.Length != 0) hasDefaults_ = true;
    if (field.Computed != 0 && f.Expression != nullptr) hasComputed_ = true;
  }
  if (currentRecord_ != nullptr) currentRecord_->SetSize(recordSize_);
}

void TDataCursor::ComputeFields(uint8_t* recordBuffer) {
  if (!hasComputed_) return;
  for (uint16_t i = 1; i <= fieldCount_; ++i) {
    const TCursorField& field = fields_[i - 1];
    if (field.Descriptor.Computed == 0 || field.Expression == nullptr) continue;
    TTokenHolder result(EvaluateExpression(field.Expression.get(), recordBuffer, this,
                                           &TDataCursor::ReadComputeOperand, languageID_, sortID_));
    if (result->IsNull) {
      PutField(i, recordBuffer, nullptr, 0, true, false);
    } else {
      PutField(i, recordBuffer, result->Value, static_cast<uint32_t>(values::ReadableSize(*result)),
               true, false);
    }
  }
}

void TDataCursor::ReadComputeOperand(TExpressionOwner* owner, void* recordBuffer,
                                     TExpToken& token) {
  static_cast<TDataCursor*>(owner)->ReadComputeOperandOf(static_cast<uint8_t*>(recordBuffer),
                                                         token);
}

void TDataCursor::ReadComputeOperandOf(uint8_t* recordBuffer, TExpToken& token) {
  // A computed field never reads a computed field through its operands.
  if (computing_) return;
  computing_ = true;
  // The guard is cleared on every path out, a failed read included.
  struct TClearGuard {
    bool& Flag;
    ~TClearGuard() { Flag = false; }
  } clear{computing_};
  LoadColumnToken(recordBuffer, token);
}

void TDataCursor::LoadColumnToken(uint8_t* recordBuffer, TExpToken& token) {
  TFieldDescriptor scratch{};
  const TFieldDescriptor& field = TableFieldAt(token.FieldNo, scratch);
  const uint32_t size = field.PhysicalSize;
  bool blank = false;
  if (token.DataType == eftBlob) {
    ReadFieldValue(field, recordBuffer, nullptr, 0, blank);
    token.SetValueSize(0);
    if (!blank) ReadBlobOperand(field, recordBuffer, token);
  } else if (token.DataType == eftString) {
    token.AllocValue(static_cast<int32_t>(size + 1));
    ReadFieldValue(field, recordBuffer, token.Value, size, blank);
    token.Value[size] = 0;
    token.SetValueSize(
        static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(token.Value), size) + 1));
  } else {
    token.AllocValue(static_cast<int32_t>(std::max<uint32_t>(size, 1)));
    ReadFieldValue(field, recordBuffer, token.Value, size, blank);
    token.SetValueSize(static_cast<int32_t>(size));
  }
  token.IsNull = blank;
}

// The whole value of a BLOB field into the token, a memo with a terminating
// zero; the value is opened and freed again (an error of either is raised).
void TDataCursor::ReadBlobOperand(const TFieldDescriptor& field, uint8_t* recordBuffer,
                                  TExpToken& token) {
  const uint16_t fieldNo = field.FieldNumber;
  const std::string name = field.Name.Str();
  uint32_t size = 0;
  CheckFieldResult(OpenBlob(fieldNo, recordBuffer, kBlobRead, size,
                            {.AsTableField = true, .FreeWithRecord = true}),
                   name);
  platform::TryFinally(
      [&] {
        const bool memo = field.SubType == efsMemo;
        const uint64_t bytes = uint64_t(size) + (memo ? 1 : 0);
        if (bytes > uint64_t(std::numeric_limits<int32_t>::max())) {
          CheckFieldResult(ORDO_OSENOMEM, name);
        }
        token.AllocValue(static_cast<int32_t>(std::max<uint64_t>(bytes, 1)));
        uint32_t read = 0;
        CheckFieldResult(GetBlob(fieldNo, recordBuffer, 0, token.Value, size, read, true), name);
        if (memo) token.Value[size] = 0;
        token.SetValueSize(static_cast<int32_t>(bytes));
      },
      [&] { static_cast<void>(FreeBlob(fieldNo, recordBuffer, true, true)); });
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

void TDataCursor::SetRepairProgressEvent(TStepProgressEvent handler) {
  events_.RepairProgress = std::move(handler);
}

void TDataCursor::SetUpgradeProgressEvent(TStepProgressEvent handler) {
  events_.UpgradeProgress = std::move(handler);
}

void TDataCursor::SetOptimizeProgressEvent(TPercentEvent handler) {
  events_.OptimizeProgress = std::move(handler);
}

void TDataCursor::SetRestructureProgressEvent(TPercentEvent handler) {
  events_.RestructureProgress = std::move(handler);
}

bool TDataCursor::DoPasswordCallback() {
  return events_.Password ? events_.Password(*this) : false;
}

void TDataCursor::DoRepairProgress(std::string_view step, uint16_t percent) {
  if (events_.RepairProgress) events_.RepairProgress(*this, step, percent);
}

void TDataCursor::DoRepairLog(std::string_view line) {
  if (events_.RepairLog) events_.RepairLog(*this, line);
}

void TDataCursor::DoUpgradeProgress(std::string_view step, uint16_t percent) {
  if (events_.UpgradeProgress) events_.UpgradeProgress(*this, step, percent);
}

void TDataCursor::DoUpgradeLog(std::string_view line) {
  if (events_.UpgradeLog) events_.UpgradeLog(*this, line);
}

void TDataCursor::DoIndexProgress(uint16_t percent) {
  if (events_.IndexProgress) events_.IndexProgress(*this, percent);
}

void TDataCursor::DoCopyProgress(uint16_t percent) {
  if (events_.CopyProgress) events_.CopyProgress(*this, percent);
}

void TDataCursor::DoOptimizeProgress(uint16_t percent) {
  if (events_.OptimizeProgress) events_.OptimizeProgress(*this, percent);
}

void TDataCursor::DoRestructureProgress(uint16_t percent) {
  if (events_.RestructureProgress) events_.RestructureProgress(*this, percent);
}

void TDataCursor::DoDataLost(uint8_t cause, std::string_view context, bool& continueOn,
                             bool& stopAsking) {
  if (events_.DataLost) events_.DataLost(*this, cause, context, continueOn, stopAsking);
}

void TDataCursor::DoExtraProgress1(uint16_t percent) {
  if (events_.ExtraProgress1) events_.ExtraProgress1(*this, percent);
}

void TDataCursor::DoExtraProgress2(uint16_t percent) {
  if (events_.ExtraProgress2) events_.ExtraProgress2(*this, percent);
}

bool TDataCursor::ForwardRepairProgress(TDataCursor& sender, std::string_view step,
                                        uint16_t percent) {
  if (events_.UpgradeProgress) events_.UpgradeProgress(sender, step, percent);
  return true;
}

bool TDataCursor::ForwardRepairLog(TDataCursor& sender, std::string_view line) {
  if (events_.UpgradeLog) events_.UpgradeLog(sender, line);
  return true;
}

// ---------------------------------------------------------------------------
// Header items
// ---------------------------------------------------------------------------

void TDataCursor::GetTableInfo(void* header) {
  if (open_) {
    table_->GetHeader(header);
    return;
  }
  backend_->GetClosedTableInfo(header);
}

namespace {

TDataHeader HeaderOf(TDataCursor& cursor) {
  TDataHeader header{};
  cursor.GetTableInfo(&header);
  return header;
}

std::string HeaderText(const TDataHeader& header, std::string_view stored) {
  std::string text(stored);
  if (header.Encrypted != 0) {
    UnscrambleBuffer(text.data(), text.size(), kHeaderTextScrambleStart);
  }
  return text;
}

}  // namespace

uint32_t TDataCursor::GetBlobBlockSize() {
  const uint32_t size = open_ ? table_->GetBlobBlockSize() : HeaderOf(*this).BlobBlockSize.Get();
  return size == 0 ? kDefaultBlobBlockSize : size;
}

int32_t TDataCursor::GetBlobBlockDataSize() {
  return static_cast<int32_t>(GetBlobBlockSize()) - static_cast<int32_t>(kBlobBlockHeaderSize);
}

uint16_t TDataCursor::GetLanguageID() {
  return open_ ? languageID_ : HeaderOf(*this).LanguageID.Get();
}

uint16_t TDataCursor::GetSortID() {
  return open_ ? sortID_ : HeaderOf(*this).SortID.Get();
}

uint16_t TDataCursor::GetUserMajorVersion() {
  return open_ ? table_->GetUserMajorVersion() : HeaderOf(*this).UserMajorVersion.Get();
}

uint16_t TDataCursor::GetUserMinorVersion() {
  return open_ ? table_->GetUserMinorVersion() : HeaderOf(*this).UserMinorVersion.Get();
}

std::string TDataCursor::GetTableVersion() {
  return GetTableVersionText(open_ ? table_->GetVersion() : HeaderOf(*this).Version);
}

uint32_t TDataCursor::GetLastAutoIncValue() {
  return open_ ? table_->GetLastRecordID() : HeaderOf(*this).LastRecordID.Get();
}

std::string TDataCursor::GetDescription() {
  if (open_) return table_->GetDescription();
  const TDataHeader header = HeaderOf(*this);
  return HeaderText(header, header.Description.View());
}

bool TDataCursor::GetEncrypted() {
  return open_ ? table_->IsEncrypted() : HeaderOf(*this).Encrypted != 0;
}

std::string TDataCursor::GetTablePassword() {
  if (open_) return table_->GetPassword();
  const TDataHeader header = HeaderOf(*this);
  if (header.Encrypted == 0) return std::string();
  return HeaderText(header, header.Password.View());
}

// ---------------------------------------------------------------------------
// Forwards to the open table
// ---------------------------------------------------------------------------

TRecord* TDataCursor::NewRecordObject() {
  return table_->NewRecordObject();
}

void TDataCursor::DisposeRecordObject(TRecord*& record) {
  table_->DisposeRecordObject(record);
}

bool TDataCursor::GetRecordBuffer(uint32_t recordNo, TRecord*& record,
                                  const TRecordReadOptions& options) {
  return table_->GetRecordBuffer(this, recordNo, record, options);
}

void TDataCursor::UnpinRecord(TRecord* record) {
  table_->UnpinRecord(record);
}

uint32_t TDataCursor::GetFirstFreeRecord() const {
  return table_->GetFirstFreeRecord();
}

bool TDataCursor::TakeFreeRecord(TRecord*& record) {
  if (!table_->TakeFreeRecord(this, record)) return false;
  record->SetSize(recordSize_);
  return true;
}

void TDataCursor::FreeRecord(TRecord* record) {
  table_->FreeRecord(record);
}

uint32_t TDataCursor::NextRecordID() {
  return table_->NextRecordID();
}

void TDataCursor::SetLastRecordID(uint32_t id) {
  table_->SetLastRecordID(id);
}

uint32_t TDataCursor::NextBlobID() {
  return table_->NextBlobID();
}

std::unique_ptr<TPage> TDataCursor::NewPageObject() {
  return table_->NewPageObject();
}

void TDataCursor::DisposePageObject(std::unique_ptr<TPage>& page) {
  table_->DisposePageObject(page);
}

void TDataCursor::SetRootPage(uint32_t page) {
  table_->SetRootPage(indexNumber_, page);
}

void TDataCursor::SetDataRootPage(uint32_t page) {
  table_->SetDataRootPage(indexNumber_, page);
}

bool TDataCursor::AllocatePage(TPage*& page) {
  return table_->AllocatePage(this, page);
}

void TDataCursor::FreePage(TPage* page) {
  table_->FreePage(this, page);
}

bool TDataCursor::GetRootPage(TPage*& page, bool& restart) {
  if (indexNumber_ == kTextIndexSlot && table_->HasHeldWords()) SettleHeldWords();
  ++pageFetches_;
  return table_->GetRootPage(this, page, restart);
}

bool TDataCursor::GetDataRootPage(TPage*& page, bool& restart) {
  // A change by others makes the data root be fetched again.
  for (;;) {
    const bool found = table_->GetDataRootPage(this, page, restart);
    if (!found || !restart) return found;
  }
}

bool TDataCursor::GetIndexPage(uint32_t pageNumber, TPage*& page, bool headerOnly) {
  ++pageFetches_;
  return table_->GetIndexPage(this, pageNumber, page, headerOnly);
}

bool TDataCursor::GetPathPage(uint32_t pageNumber, TPage*& page, bool leafInsert) {
  ++pageFetches_;
  return table_->GetPathPage(this, pageNumber, page, leafInsert);
}

void TDataCursor::UnpinPage(TPage* page) {
  table_->UnpinPage(page);
}

void TDataCursor::NewBlobBlock(TBlock*& block) {
  table_->AllocateBlock(block);
}

bool TDataCursor::GetBlobBlock(uint32_t blockNo, TBlock*& block, uint32_t count, bool readAhead) {
  return table_->GetBlobBlock(this, blockNo, block, count, readAhead);
}

void TDataCursor::ReleaseBlobBlock(TBlock* block) {
  table_->UnpinBlock(block);
}

uint32_t TDataCursor::GetTableRecordCount() const {
  return table_->GetRecordCount();
}

uint32_t TDataCursor::GetPhysicalRecordCount() const {
  return table_->GetPhysicalRecordCount();
}

void TDataCursor::VerifyTableFiles() {
  table_->VerifyDataFile();
  table_->VerifyIndexFile();
  table_->VerifyBlobFile();
}

void TDataCursor::CheckTableVersions() {
  table_->CheckDataVersion();
  table_->CheckIndexVersion();
  table_->CheckBlobVersion();
}

// ---------------------------------------------------------------------------
// Record buffers
// ---------------------------------------------------------------------------

uint32_t TDataCursor::GetRecordID(const uint8_t* recordBuffer) {
  return LoadU32(recordBuffer + kRecordIdOffset);
}

void TDataCursor::SetRecordID(uint8_t* recordBuffer, uint32_t id) {
  StoreU32(recordBuffer + kRecordIdOffset, id);
}

uint32_t TDataCursor::GetRecordLink(const uint8_t* recordBuffer) {
  return LoadU32(recordBuffer + 1);
}

uint32_t TDataCursor::GetBlobFieldID(uint16_t fieldNo, const uint8_t* recordBuffer,
                                     bool byTableField) {
  TFieldDescriptor scratch{};
  const TFieldDescriptor& field = byTableField ? TableFieldAt(fieldNo, scratch) : FieldAt(fieldNo);
  return LoadU32(recordBuffer + field.Offset + 1 + 4);
}

void TDataCursor::SetBlobFieldID(uint16_t fieldNo, uint8_t* recordBuffer, bool byTableField,
                                 uint32_t id) {
  TFieldDescriptor scratch{};
  const TFieldDescriptor& field = byTableField ? TableFieldAt(fieldNo, scratch) : FieldAt(fieldNo);
  StoreU32(recordBuffer + field.Offset + 1 + 4, id);
}

}  // namespace ordo
