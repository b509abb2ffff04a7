// Index selection, the moves of physical record order and the record bitmaps
// of the cursor.
//
// Physical order walks the visible-records bitmap: its set bits are the
// records the cursor shows, in record-number order, and the sequence number
// counts them. The moves of index order are in data_cursor_index.cpp.
#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/page_pin.h"
#include "engine/files/engine_error.h"
#include "engine/storage/index_page.h"

namespace ordo {

namespace {

int32_t ClampToInt32(uint64_t value) {
  return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// Index selection
// ---------------------------------------------------------------------------

bool TDataCursor::HasNoPrimaryIndex() const {
  return table_ != nullptr && table_->HasNoPrimaryIndex();
}

uint8_t TDataCursor::GetIndexCount() const {
  return table_->GetIndexCount();
}

TIndexDescriptor TDataCursor::GetIndexDesc(uint8_t indexNumber) const {
  if (indexNumber >= kIndexSlotCount) return TIndexDescriptor{};
  return table_->GetIndexDescriptor(indexNumber);
}

void TDataCursor::GetIndexFields(uint8_t indexNumber, uint16_t (&fields)[kMaxIndexFields]) const {
  if (indexNumber >= kIndexSlotCount) {
    std::fill(std::begin(fields), std::end(fields), uint16_t{0});
    return;
  }
  table_->GetIndexFields(indexNumber, fields);
}

void TDataCursor::SetIndexCount(uint8_t count) {
  table_->SetIndexCount(count);
}

void TDataCursor::SetNoPrimaryIndex(bool flag) {
  table_->SetNoPrimaryIndex(flag);
}

void TDataCursor::DiscardTableBuffers() {
  table_->DiscardTableBuffers(false, false);
}

void TDataCursor::SelectIndexNumber(uint8_t indexNumber) {
  indexNumber_ = indexNumber;
  if (IsPhysicalOrder()) filtering_.SetActive(true);
  if (indexNumber != kPhysicalOrderIndex) {
    if (!SelectKeptIndex()) LoadIndexProperties();
  } else {
    // Physical order has no name: a later choice of the index left (or of
    // any other) by name must not be taken for the current one.
    ClearIndexName();
  }
}

void TDataCursor::LoadIndexProperties() {
  // A change selects each index it keys in turn, so this runs several times
  // per change: the key field list keeps its storage and each field is
  // copied once, straight from where the cursor or the table keeps it.
  propertiesIndex_ = kPhysicalOrderIndex;
  const TIndexDescriptor index = GetIndexDesc(indexNumber_);
  // Every key buffer of the cursor holds the longest key an index may have.
  if (index.KeySize > kKeyBufferSize) RaiseIndexCorrupt();
  TakeIndexDescriptor(index);
  TLoadedIndex* loaded = nullptr;
  if (indexNumber_ < kIndexSlotCount) {
    auto& slot = loadedIndexes_[indexNumber_];
    if (!slot) slot = std::make_unique<TLoadedIndex>();
    loaded = slot.get();
    loaded->Valid = false;
  }
  std::vector<TFieldDescriptor>& fields = loaded != nullptr ? loaded->KeyFields : spareKeyFields_;
  if (fields.size() != keyFieldCount_) fields.resize(keyFieldCount_);
  for (uint8_t i = 0; i < keyFieldCount_; ++i) {
    TFieldDescriptor& target = fields[i];
    // The table's copy is read into the target itself when the cursor has a
    // field list of its own.
    const TFieldDescriptor& field = TableFieldAt(index.FieldNumbers[i], target);
    if (&field != &target) target = field;
  }
  keyFields_ = fields;
  UpdateKeyParts();
  MarkPropertiesLoaded(index);
  if (loaded != nullptr) {
    loaded->FieldLoads = fieldListLoads_;
    loaded->Desc = index;
    loaded->KeyParts = keyParts_;
    loaded->Valid = true;
  }
}

const TDataCursor::TLoadedIndex* TDataCursor::KeptIndex(uint8_t indexNumber) const {
  if (indexNumber >= kIndexSlotCount || !loadedIndexes_[indexNumber]) return nullptr;
  const TLoadedIndex& loaded = *loadedIndexes_[indexNumber];
  // The kept fields and parts hold no language: the comparison and the key
  // building take the cursor's own.
  if (!loaded.Valid || loaded.FieldLoads != fieldListLoads_) return nullptr;
  // Compared where the table keeps it, not copied.
  const TIndexDescriptor& index = table_->GetIndexDescriptor(indexNumber);
  if (std::memcmp(&index, &loaded.Desc, sizeof index) != 0) return nullptr;
  return &loaded;
}

bool TDataCursor::SelectKeptIndex() {
  const TLoadedIndex* kept = KeptIndex(indexNumber_);
  if (kept == nullptr) return false;
  const TLoadedIndex& loaded = *kept;
  const TIndexDescriptor& index = loaded.Desc;
  TakeIndexDescriptor(index);
  keyFields_ = loaded.KeyFields;
  keyParts_ = loaded.KeyParts;
  plainKeys_ = PlainKeysFor(indexNumber_);
  MarkPropertiesLoaded(index);
  return true;
}

void TDataCursor::TakeIndexDescriptor(const TIndexDescriptor& index) {
  NoteIndexName(index.Name);
  keySize_ = index.KeySize;
  keyFieldCount_ = std::min<uint8_t>(index.FieldCount, kMaxIndexFields);
  keyCompression_ = index.KeyCompression;
  descending_ = index.Descending != 0;
  unique_ = index.Unique != 0;
  caseInsensitive_ = index.CaseInsensitive != 0;
  std::copy(std::begin(index.FieldDescending), std::end(index.FieldDescending),
            fieldDescending_.begin());
  // The full-text index never keeps keys-below counts.
  noKeyCounts_ = index.NoKeyCounts != 0 || indexNumber_ == kTextIndexSlot;
  temporaryIndex_ = index.Temporary != 0;
}

void TDataCursor::MarkPropertiesLoaded(const TIndexDescriptor& index) {
  visibleNumber_ = 0;
  propertiesIndex_ = indexNumber_;
  propertiesFieldLoads_ = fieldListLoads_;
  propertiesDesc_ = index;
}

void TDataCursor::ForgetLoadedIndexes() {
  for (auto& slot : loadedIndexes_) {
    if (slot) slot->Valid = false;
  }
}

void TDataCursor::SelectIndexForRead(uint8_t indexNumber) {
  if (ReselectLoadedIndex(indexNumber)) return;
  SelectIndexNumber(indexNumber);
}

bool TDataCursor::ReselectLoadedIndex(uint8_t indexNumber) {
  if (indexNumber == kPhysicalOrderIndex || indexNumber != propertiesIndex_ ||
      propertiesFieldLoads_ != fieldListLoads_) {
    return false;
  }
  // Compared where the table keeps it, not copied: a read through an index
  // selects it for every range it reads.
  static const TIndexDescriptor kNoIndex{};
  const TIndexDescriptor& index =
      indexNumber < kIndexSlotCount ? table_->GetIndexDescriptor(indexNumber) : kNoIndex;
  if (std::memcmp(&index, &propertiesDesc_, sizeof index) != 0) return false;
  // What SelectIndexNumber and LoadIndexProperties do besides loading.
  indexNumber_ = indexNumber;
  if (IsPhysicalOrder()) filtering_.SetActive(true);
  NoteIndexName(index.Name);
  visibleNumber_ = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Moves
// ---------------------------------------------------------------------------

void TDataCursor::SetToBegin() {
  backend_->SetToBegin();
}

void TDataCursor::SetToEnd() {
  backend_->SetToEnd();
}

void TDataCursor::PendBegin() {
  // What SetToBegin leaves besides the page copy, its entry and the current
  // record: before the first record, number 1, the prefetch run started
  // again (the fetch of the first record would have).
  beginPending_ = true;
  beginIndex_ = indexNumber_;
  bof_ = true;
  eof_ = false;
  sequenceNumber_ = 1;
  visibleNumber_ = noKeyCounts_ ? 1 : 0;
  physicalRecordNo_ = 0;
  StartPrefetchAgain();
  prefetchStep_ = false;
}

void TDataCursor::TakePendingBegin() {
  if (!beginPending_) return;
  beginPending_ = false;
  NestedReadFramed([&] {
    const uint8_t current = indexNumber_;
    if (current != beginIndex_) SelectIndexNumber(beginIndex_);
    // SetToBegin without a range or a filter.
    GoToFirst();
    MoveBy(-1);
    FetchCurrentRecord(true);
    if (current != beginIndex_) {
      SelectIndexNumber(current);
      RepositionOnCurrentRecord();
    }
  });
}

bool TDataCursor::SwitchKeepsPendingBegin(uint8_t indexNumber) const {
  // An index of the table's own that holds every record; physical order,
  // the deleted records' and the words' index take the position up first.
  return indexNumber <= GetIndexCount() && !(indexNumber == 0 && HasNoPrimaryIndex());
}

void TDataCursor::SetEmptyPosition() {
  beginPending_ = false;
  sequenceNumber_ = 0;
  bof_ = true;
  eof_ = true;
  if (pageCopy_ != nullptr) pageCopy_->Clear();
  entryIndex_ = 0;
  physicalRecordNo_ = 0;
}

void TDataCursor::GoToFirst() {
  if (IsPhysicalOrder()) {
    GoToPhysicalEnd(false);
  } else {
    GoToIndexEnd(false);
  }
}

void TDataCursor::GoToLast() {
  if (IsPhysicalOrder()) {
    GoToPhysicalEnd(true);
  } else {
    GoToIndexEnd(true);
  }
}

void TDataCursor::GoToPhysicalEnd(bool last) {
  const uint32_t count = GetRecordCount();
  // One step over the visible records from before the first (after the
  // last) slot; the sequence number counts along.
  int32_t recordNo = last ? filtering_.Visible().RecordCount() + 1 : 0;
  int32_t sequence = last ? ClampToInt32(uint64_t(count) + 1) : 0;
  const bool found = count > 0 && (last ? filtering_.Visible().FindPriorSet(recordNo, 1, sequence)
                                        : filtering_.Visible().FindNextSet(recordNo, 1, sequence));
  if (!found) {
    SetEmptyPosition();
    return;
  }
  bof_ = false;
  eof_ = false;
  physicalRecordNo_ = static_cast<uint32_t>(recordNo);
  sequenceNumber_ = sequence;
}

void TDataCursor::MoveBy(int32_t n) {
  if (n == 0) return;
  if (!IsPhysicalOrder()) {
    MoveInIndex(n);
    return;
  }
  if (GetRecordCount() == 0) {
    SetEmptyPosition();
    return;
  }
  int32_t recordNo = ClampToInt32(physicalRecordNo_);
  int32_t sequence = sequenceNumber_;
  if (n < 0) {
    const int32_t steps = n == INT32_MIN ? INT32_MAX : -n;
    if (!filtering_.Visible().FindPriorSet(recordNo, steps, sequence)) {
      bof_ = true;
      eof_ = false;
    }
  } else if (!filtering_.Visible().FindNextSet(recordNo, n, sequence)) {
    eof_ = true;
    bof_ = false;
  }
  physicalRecordNo_ = static_cast<uint32_t>(recordNo);
  sequenceNumber_ = sequence;
}

void TDataCursor::SetToPhysicalRecord(int64_t n) {
  if (!IsPhysicalOrder() || n == 0) return;
  const int32_t slots = filtering_.Visible().RecordCount();
  if (slots == 0) {
    SetEmptyPosition();
    return;
  }
  bof_ = false;
  eof_ = false;
  physicalRecordNo_ = static_cast<uint32_t>(std::clamp<int64_t>(n, 1, slots));
  SyncPhysicalPosition();
  if (!(bof_ && eof_)) {
    sequenceNumber_ =
        filtering_.Visible().CountSetBefore(static_cast<int32_t>(physicalRecordNo_)) + 1;
  }
}

void TDataCursor::SyncPhysicalPosition() {
  if (!IsPhysicalOrder()) return;
  if ((bof_ && eof_) || physicalRecordNo_ == 0 || GetRecordCount() == 0) {
    SetEmptyPosition();
    return;
  }
  const int32_t slots = filtering_.Visible().RecordCount();
  const int32_t current = ClampToInt32(physicalRecordNo_);
  int32_t sequence = 0;
  // The record itself or the next visible one, else the prior one.
  int32_t recordNo = std::min(current, slots + 1) - 1;
  if (filtering_.Visible().FindNextSet(recordNo, 1, sequence)) {
    physicalRecordNo_ = static_cast<uint32_t>(recordNo);
    return;
  }
  recordNo = std::min(current, slots) + 1;
  if (filtering_.Visible().FindPriorSet(recordNo, 1, sequence)) {
    physicalRecordNo_ = static_cast<uint32_t>(recordNo);
    return;
  }
  SetEmptyPosition();
}

uint32_t TDataCursor::GetReadAheadCount(uint32_t max, bool forward) {
  if (max <= 1) return 1;
  if (!IsPhysicalOrder()) {
    if (pageCopy_ == nullptr || entryIndex_ < 1 || entryIndex_ > pageCopy_->KeyCount) return 1;
    return std::max<uint32_t>(1, pageCopy_->CountRecordRun(max, forward ? 1 : 2, entryIndex_));
  }
  // The visible records that follow (precede) the current one without a gap.
  const TRecordsBitmap& visible = filtering_.Visible();
  const int64_t slots = visible.RecordCount();
  uint32_t count = 1;
  int64_t recordNo = physicalRecordNo_;
  if (visible.KnownAllSet()) {
    // Every slot is visible: the run ends at the first or the last slot.
    const int64_t room = forward ? slots - recordNo : (recordNo - 1 <= slots ? recordNo - 1 : 0);
    return uint32_t(std::clamp<int64_t>(room, 0, int64_t(max) - 1)) + 1;
  }
  const int step = forward ? 1 : -1;
  while (count < max) {
    recordNo += step;
    if (recordNo < 1 || recordNo > slots ||
        !filtering_.Visible().GetBit(static_cast<int32_t>(recordNo))) {
      break;
    }
    ++count;
  }
  return count;
}

uint32_t TDataCursor::GetPhysicalRecordNumber() const {
  if (IsPhysicalOrder()) return physicalRecordNo_;
  return backend_->GetPhysicalRecordNumber();
}

int32_t TDataCursor::GetRecordNumber() const {
  if (IsPhysicalOrder()) return sequenceNumber_;
  return backend_->GetRecordNumber();
}

uint32_t TDataCursor::GetRecordCount() const {
  return backend_->GetRecordCount();
}

// ---------------------------------------------------------------------------
// Range and filter state
// ---------------------------------------------------------------------------

void TDataCursor::RecalcRangeAndFilters() {
  ComputeRangePositions();
  if (IsPhysicalOrder() || filtering_.Active()) {
    RefreshAllFilterBitmaps();
    CombineFilterBitmaps();
  }
}

void TDataCursor::BuildExistingRecordsBitmap(TRecordsBitmap& existing, int32_t slots,
                                             bool& restart) {
  restart = false;
  existing.SetSize(slots);
  if (GetTableRecordCount() == static_cast<uint32_t>(slots)) {
    existing.SetAll();
    return;
  }
  // The deleted records are the keys [1, any record id] of "Sys Deleted".
  const uint8_t saved = indexNumber_;
  platform::TryFinally(
      [&] {
        SelectIndexNumber(kDeletedIndexSlot);
        const uint8_t lowest[kDeletedIndexKeySize] = {rsDeleted, 0x00, 0x00, 0x00, 0x00};
        const uint8_t highest[kDeletedIndexKeySize] = {rsDeleted, 0xFF, 0xFF, 0xFF, 0xFF};
        AddKeyRangeToBitmap(lowest, highest, restart, existing);
        existing.Invert();
      },
      [&] { SelectIndexNumber(saved); });
}

void TDataCursor::AddKeyRangeToBitmap(const uint8_t* startKey, const uint8_t* endKey, bool& restart,
                                      TRecordsBitmap& bitmap) {
  restart = false;
  bitmap.ClearAll();
  if (CompareKeys(startKey, endKey, keySize_) > 0) return;
  TPage* root = nullptr;
  if (indexNumber_ == kTextIndexSlot && table_->HasHeldWords()) SettleHeldWords();
  if (!table_->GetRootPage(this, root, restart)) return;
  TPagePin page(*table_, root);
  // Down to the leaf that holds the first key not below the start key.
  for (uint32_t level = 1; !page->IsLeaf(); ++level) {
    if (level >= TKeyPath::kMaxLevels) RaiseCursorError(ORDO_INDEXCORRUPT);
    uint32_t count = 0;
    uint32_t pos = 0;
    page->FindFirstKeyPosition(this, count, startKey, pos);
    const uint32_t child = page->GetEntryPointer(pos);
    page.Release();
    TPage* next = nullptr;
    if (!table_->GetIndexPage(this, child, next, false)) {
      restart = true;
      return;
    }
    page.Reset(next);
  }
  uint32_t count = 0;
  uint32_t pos = 0;
  page->FindFirstKeyPosition(this, count, startKey, pos);
  // Every key of this leaf lies below the start: the range begins on the next.
  if (page->KeyCount > 0 && CompareKeys(page->GetEntryKey(pos), startKey, keySize_) < 0) {
    pos = uint32_t(page->KeyCount) + 1;
  }
  // Leaf after leaf until a key beyond the end key; a chain longer than the
  // file's pages is a cycle.
  const uint32_t pageLimit = table_->GetIndexFile().GetLastPageNumber() + 1;
  for (uint32_t leaves = 1;; ++leaves) {
    if (leaves > pageLimit) RaiseCursorError(ORDO_INDEXCORRUPT);
    const bool more = page->AddEntriesToBitmap(this, endKey, pos, bitmap);
    const uint32_t nextNumber = page->NextPage;
    page.Release();
    if (!more || nextNumber == 0) return;
    TPage* next = nullptr;
    if (!table_->GetIndexPage(this, nextNumber, next, false)) {
      restart = true;
      return;
    }
    page.Reset(next);
    pos = 1;
  }
}

}  // namespace ordo
