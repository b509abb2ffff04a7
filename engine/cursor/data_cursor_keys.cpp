// Keys of the cursor's current index: the comparison that orders an index,
// the keys built from records, the key fills of partial keys and open range
// ends, the choice of the current index, key changes along the key path,
// the exact-key tests, the key search by caller key and the range.
//
// Key layout: per key field a null byte (0 blank, 1 value) and the field's
// key bytes (FieldKeySize); a non-unique index ends with the record id
// (EncodeIntegerKey). "Sys Deleted" keys are the status byte and the record
// id. In language 0 keys are plain bytes: a descending field's bytes are
// inverted when the key is built, and a descending index reverses the whole
// comparison. In other languages the parts compare one by one, strings by
// the table's locale, and a descending index or field reverses its parts.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/page_pin.h"
#include "engine/files/engine_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_page.h"
#include "engine/storage/record.h"

namespace ordo {

namespace {

int Sign(int c) {
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

size_t BoundedLength(const uint8_t* text, size_t limit) {
  const void* zero = std::memchr(text, 0, limit);
  return zero == nullptr ? limit : size_t(static_cast<const uint8_t*>(zero) - text);
}

// "Sys Text" keys: 3 bytes (0x01 and the field number), the word, 4 bytes.
constexpr uint32_t kTextWordStart = 3;
constexpr uint32_t kTextWordEnd = 64;

}  // namespace

// ---------------------------------------------------------------------------
// Comparison
// ---------------------------------------------------------------------------

void TDataCursor::UpdateKeyParts() {
  plainKeys_ = PlainKeysFor(indexNumber_);
  keyParts_ = {};
  uint32_t offset = 0;
  for (uint8_t j = 0; j < keyFieldCount_ && j < keyFields_.size(); ++j) {
    const TFieldDescriptor& field = keyFields_[j];
    TKeyPart& part = keyParts_[j];
    part.Offset = static_cast<uint16_t>(std::min<uint32_t>(offset, UINT16_MAX));
    part.Size = FieldKeySize(field);
    part.String = field.FieldType == eftString;
    part.Descending = descending_ || fieldDescending_[j] != 0;
    offset += 1u + part.Size;
  }
}

int TDataCursor::CompareKeys(const uint8_t* entryKey, const uint8_t* searchKey, uint32_t length) {
  if (plainKeys_) {
    const int c = Sign(std::memcmp(entryKey, searchKey, length));
    return descending_ && indexNumber_ != kDeletedIndexSlot ? -c : c;
  }
  if (indexNumber_ == kTextIndexSlot) return CompareTextKeys(entryKey, searchKey, length);
  return CompareKeyParts(entryKey, searchKey, length);
}

int TDataCursor::CompareKeyParts(const uint8_t* a, const uint8_t* b, uint32_t length) const {
  uint32_t offset = 0;
  for (uint8_t j = 0; j < keyFieldCount_ && offset < length; ++j) {
    const TKeyPart& part = keyParts_[j];
    const uint32_t end = std::min<uint32_t>(length, uint32_t(part.Offset) + 1 + part.Size);
    int c = 0;
    if (a[offset] != b[offset]) {
      c = a[offset] < b[offset] ? -1 : 1;
    } else if (end > offset + 1) {
      const uint32_t n = end - offset - 1;
      const uint8_t* x = a + offset + 1;
      const uint8_t* y = b + offset + 1;
      if (part.String) {
        const std::string_view s1(reinterpret_cast<const char*>(x), BoundedLength(x, n));
        const std::string_view s2(reinterpret_cast<const char*>(y), BoundedLength(y, n));
        c = LocaleCompareStr(languageID_, sortID_, s1, false, 0, s2);
      } else {
        c = Sign(std::memcmp(x, y, n));
      }
    }
    if (c != 0) return part.Descending ? -c : c;
    offset = end;
  }
  // The record id of a non-unique index, in the index's direction.
  if (offset < length) {
    const int c = Sign(std::memcmp(a + offset, b + offset, length - offset));
    return descending_ ? -c : c;
  }
  return 0;
}

int TDataCursor::CompareTextKeys(const uint8_t* a, const uint8_t* b, uint32_t length) const {
  const uint32_t head = std::min(length, kTextWordStart);
  int c = Sign(std::memcmp(a, b, head));
  if (c != 0 || length <= kTextWordStart) return c;
  const uint32_t wordEnd = std::min(length, kTextWordEnd);
  const uint32_t n = wordEnd - kTextWordStart;
  const uint8_t* x = a + kTextWordStart;
  const uint8_t* y = b + kTextWordStart;
  c = LocaleCompareStr(
      languageID_, sortID_, std::string_view(reinterpret_cast<const char*>(x), BoundedLength(x, n)),
      false, 0, std::string_view(reinterpret_cast<const char*>(y), BoundedLength(y, n)));
  if (c != 0 || length <= kTextWordEnd) return c;
  return Sign(std::memcmp(a + kTextWordEnd, b + kTextWordEnd, length - kTextWordEnd));
}

// ---------------------------------------------------------------------------
// Keys of records
// ---------------------------------------------------------------------------

void TDataCursor::BuildKey(const uint8_t* recordBuffer, uint8_t* key, const uint8_t* idRecord) {
  std::memset(key, 0, keySize_);
  if (indexNumber_ == kDeletedIndexSlot) {
    BuildDeletedIndexKey(recordBuffer, key, idRecord);
    return;
  }
  uint32_t offset = 0;
  for (uint8_t j = 0; j < keyFieldCount_ && j < keyFields_.size(); ++j) {
    const TFieldDescriptor& field = keyFields_[j];
    const uint32_t size = FieldKeySize(field);
    if (offset + 1 + size > keySize_) RaiseIndexCorrupt();
    uint8_t value[kFieldValueBufferSize] = {};
    bool blank = false;
    ReadFieldValue(field, recordBuffer, value, sizeof value, blank);
    uint8_t* part = key + offset;
    // A descending index is reversed by the comparison as a whole; only a
    // field of an ascending index carries its own descending bytes.
    const bool fieldDescending = !descending_ && fieldDescending_[j] != 0;
    if (!blank) {
      part[0] = 1;
      FieldValueToKey(field, value, part, caseInsensitive_, fieldDescending, languageID_, sortID_);
    } else if (fieldDescending && languageID_ == 0) {
      // A blank sorts after every value in a descending field of byte order.
      InvertKeyBytes(part, 1 + size);
    }
    offset += 1 + size;
  }
  if (!unique_ && offset + 4 <= keySize_) {
    EncodeIntegerKey(static_cast<int32_t>(GetRecordID(idRecord)), key + offset);
  }
}

void TDataCursor::BuildDeletedIndexKey(const uint8_t* recordBuffer, uint8_t* key,
                                       const uint8_t* idRecord) {
  std::memset(key, 0, std::max<uint32_t>(keySize_, kDeletedIndexKeySize));
  key[0] = recordBuffer[0];
  EncodeIntegerKey(static_cast<int32_t>(GetRecordID(idRecord)), key + 1);
}

bool TDataCursor::SameKeyBytes(uint8_t indexNumber, const uint8_t* a, const uint8_t* b) const {
  const TLoadedIndex* kept = KeptIndex(indexNumber);
  if (kept == nullptr) return false;
  if (kept->Desc.Unique == 0 && GetRecordID(a) != GetRecordID(b)) return false;
  // What BuildKey reads of each field (ReadFieldValue): its null byte and
  // its value after it; the auto-increment field is the record id itself.
  for (const TFieldDescriptor& field : kept->KeyFields) {
    const bool autoInc = field.FieldType == eftInteger && field.SubType == efsAutoInc;
    const size_t from = field.Offset;
    const size_t to =
        from + (autoInc ? 0u : 1u) + (field.FieldType == eftBlob ? 4u : field.PhysicalSize);
    if (to > recordSize_ || std::memcmp(a + from, b + from, to - from) != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Key fills
// ---------------------------------------------------------------------------

void TDataCursor::FillKeyTail(uint8_t* key, uint32_t p, bool high) const {
  if (p >= keySize_) return;
  const uint8_t byteFill = high ? 0xFF : 0x00;
  if (plainKeys_) {
    std::memset(key + p, byteFill, keySize_ - p);
    return;
  }
  const uint8_t charFill = high ? charMap_[255] : charMap_[0];
  if (indexNumber_ == kTextIndexSlot) {
    for (uint32_t i = p; i < keySize_; ++i) {
      key[i] = i < kTextWordStart ? byteFill : (i < kTextWordEnd ? charFill : byteFill);
    }
    return;
  }
  uint32_t end = 0;
  for (uint8_t j = 0; j < keyFieldCount_; ++j) {
    const TKeyPart& part = keyParts_[j];
    end = uint32_t(part.Offset) + 1 + part.Size;
    if (end <= p) continue;
    if (part.Offset >= p && part.Offset < keySize_) key[part.Offset] = high ? 1 : 0;
    for (uint32_t i = std::max<uint32_t>(p, part.Offset + 1u); i < end && i < keySize_; ++i) {
      key[i] = part.String ? charFill : byteFill;
    }
  }
  for (uint32_t i = std::max(p, end); i < keySize_; ++i) key[i] = byteFill;
}

void TDataCursor::FillLowestKey(uint8_t* key) const {
  FillKeyTail(key, 0, false);
}

void TDataCursor::FillHighestKey(uint8_t* key) const {
  FillKeyTail(key, 0, true);
}

void TDataCursor::FillKeyTailLow(uint8_t* key, uint32_t p) const {
  // Callers count a "Sys Text" length without the field number's two bytes.
  if (indexNumber_ == kTextIndexSlot) p = std::max<uint32_t>(p + 2, kTextWordStart);
  FillKeyTail(key, p, false);
}

void TDataCursor::FillKeyTailHigh(uint8_t* key, uint32_t p) const {
  if (indexNumber_ == kTextIndexSlot) p = std::max<uint32_t>(p + 2, kTextWordStart);
  FillKeyTail(key, p, true);
}

void TDataCursor::FillKeyTailInOrder(uint8_t* key, uint32_t p, bool first) const {
  if (p >= keySize_) return;
  if (plainKeys_ || indexNumber_ == kTextIndexSlot) {
    // Byte order: the whole key runs one way.
    const bool reversed = descending_ && indexNumber_ != kDeletedIndexSlot;
    FillKeyTail(key, p, first == reversed);
    return;
  }
  // Each part runs its own way; the record id runs the index's way.
  uint32_t end = 0;
  for (uint8_t j = 0; j < keyFieldCount_; ++j) {
    const TKeyPart& part = keyParts_[j];
    end = uint32_t(part.Offset) + 1 + part.Size;
    if (end <= p) continue;
    const bool high = first == part.Descending;
    if (part.Offset >= p && part.Offset < keySize_) key[part.Offset] = high ? 1 : 0;
    const uint8_t fill = part.String ? (high ? charMap_[255] : charMap_[0]) : (high ? 0xFF : 0x00);
    for (uint32_t i = std::max<uint32_t>(p, part.Offset + 1u); i < end && i < keySize_; ++i) {
      key[i] = fill;
    }
  }
  const uint8_t tail = first == descending_ ? 0xFF : 0x00;
  for (uint32_t i = std::max(p, end); i < keySize_; ++i) key[i] = tail;
}

uint32_t TDataCursor::PartialKeyLength(int32_t fieldCount, uint8_t partialLength) const {
  const uint32_t n =
      fieldCount < 0 || fieldCount > keyFieldCount_ ? keyFieldCount_ : uint32_t(fieldCount);
  uint32_t length = 0;
  if (n > 0) length = uint32_t(keyParts_[n - 1].Offset) + 1 + keyParts_[n - 1].Size;
  if (partialLength > 0 && n < keyFieldCount_ && keyParts_[n].String) {
    length += std::min<uint32_t>(partialLength, keyParts_[n].Size) + 1;
  }
  return std::min<uint32_t>(length, keySize_);
}

// ---------------------------------------------------------------------------
// Choosing the index
// ---------------------------------------------------------------------------

void TDataCursor::FreeIndexFieldDescs() {
  keyFields_ = {};
  ForgetLoadedIndexes();
  keyFieldCount_ = 0;
  propertiesIndex_ = kPhysicalOrderIndex;
  UpdateKeyParts();
}

void TDataCursor::SetIndexName(std::string_view name) {
  CheckOpen();
  if (SameIndexName(name, IndexNameText())) return;
  backend_->SetIndexName(name);
}

void TDataCursor::SetCurrentIndexNumber(uint8_t indexNumber) {
  CheckOpen();
  if (indexNumber == indexNumber_) return;
  backend_->SetCurrentIndexNumber(indexNumber);
}

// ---------------------------------------------------------------------------
// Key changes and exact tests
// ---------------------------------------------------------------------------

void TDataCursor::InsertKey(const uint8_t* key, uint32_t recordNo) {
  InsertKeyAlong(key, recordNo, false);
}

bool TDataCursor::InsertKeyIfAbsent(const uint8_t* key, uint32_t recordNo) {
  return InsertKeyAlong(key, recordNo, true);
}

bool TDataCursor::InsertKeyAlong(const uint8_t* key, uint32_t recordNo, bool onlyIfAbsent) {
  if (indexNumber_ == kTextIndexSlot && table_->HasHeldWords()) SettleHeldWords();
  keyPath_.Reset();
  uint32_t number = table_->GetRootPageNumber(indexNumber_);
  if (number == 0) {
    TPage* raw = nullptr;
    if (!AllocatePage(raw) || raw == nullptr) RaiseIndexCorrupt();
    TPagePin root(*table_, raw);
    root->SetPageType(ptRootLeaf);
    uint32_t pos = 0;
    root->InsertEntry(key, pos);
    root->SetEntryPointer(pos, recordNo);
    root->UpdateCompression();
    SetRootPage(root->GetPageNumber());
    return true;
  }
  TPathCounts raised;
  size_t raisedCount = 0;
  // Whether to try each page's last entry first, and whether the key has
  // gone past the last entry of every page so far.
  bool& keysAtEnd = keysAtEnd_[indexNumber_ < kIndexSlotCount ? indexNumber_ : 0];
  const bool tryEnd = keysAtEnd;
  keysAtEnd = false;
  bool atEnd = true;
  try {
    for (;;) {
      TPage* raw = nullptr;
      if (!GetPathPage(number, raw, true) || raw == nullptr) RaiseIndexCorrupt();
      TPagePin page(*table_, raw);
      if (page->KeyCount == 0 || page->PageType > ptRootLeaf) RaiseIndexCorrupt();
      uint32_t pos = 0;
      // Above the last entry: no entry equals the key, and the search would
      // answer the last one (a page held only packed never answers so).
      const bool above = tryEnd && page->KeyAboveLast(this, key);
      // The leaf changes only after the table was told (BeforeLeafInsert):
      // in its packed form, which never splits it, or through InsertPageKey.
      TPage::TPackedChange packed = TPage::TPackedChange::NotPacked;
      if (page->IsLeaf() && page->IsPackedOnly()) {
        const bool noted = table_->BeforeLeafInsert(*page.Get(), key, recordNo, false);
        try {
          packed = page->InsertPackedKey(this, key, recordNo, onlyIfAbsent);
        } catch (...) {
          if (noted) table_->DropLeafInsert();
          throw;
        }
        if (noted && packed != TPage::TPackedChange::Changed) table_->DropLeafInsert();
      }
      if (packed == TPage::TPackedChange::Changed) return true;
      if (packed == TPage::TPackedChange::Splits) {
        // The split changes more than the one entry: the table is told
        // first (a leaf it notes is copied whole). From here on the insert
        // goes ahead, as below; nothing changed when the packed form could
        // not take the split, which then goes the usual way.
        table_->BeforeLeafInsert(*page.Get(), key, recordNo, true);
        const size_t keptRaised = raisedCount;
        raisedCount = 0;
        if (page->InsertPackedSplit(this, key, recordNo)) return true;
        raisedCount = keptRaised;
      }
      if (packed == TPage::TPackedChange::Present ||
          (packed == TPage::TPackedChange::NotPacked && page->IsLeaf() && onlyIfAbsent &&
           !above && page->FindKey(this, key, pos))) {
        page.Release();
        RestorePathCounts(raised, raisedCount, -1);
        return false;
      }
      if (above)
        pos = page->KeyCount;
      else
        page->FindInsertPosition(this, key, pos);
      atEnd = atEnd && pos == page->KeyCount;
      keyPath_.SetPosition(pos);
      if (page->IsLeaf()) {
        // From here on the insert goes ahead: a failure in the tree's own
        // maintenance is the change's failure, undone with the change.
        table_->BeforeLeafInsert(*page.Get(), key, recordNo, page->MayFillOnInsert());
        raisedCount = 0;
        keysAtEnd = atEnd;
        page->InsertPageKey(this, key, 1, recordNo);
        return true;
      }
      const uint32_t entry = std::max<uint32_t>(pos, 1);
      if (page->KeepsCounts()) {
        table_->SetPathKeyCount(*page.Get(), entry, page->GetEntryKeyCount(entry) + 1);
        raised[raisedCount++] = {number, entry};
      }
      const uint32_t child = page->GetEntryPointer(entry);
      if (!keyPath_.Down(number)) {
        RaiseEngineError(ORDO_INDEXCORRUPT, {.Table = tableName_, .Database = GetDirectoryName()});
      }
      number = child;
    }
  } catch (...) {
    try {
      RestorePathCounts(raised, raisedCount, -1);
    } catch (...) {
      // The walk's own failure is the one raised.
    }
    throw;
  }
}

void TDataCursor::DeleteKey(const uint8_t* key) {
  if (!RemoveKey(key)) RaiseIndexCorrupt();
}

bool TDataCursor::RemoveKey(const uint8_t* key) {
  if (indexNumber_ == kTextIndexSlot && table_->HasHeldWords()) SettleHeldWords();
  keyPath_.Reset();
  uint32_t number = table_->GetRootPageNumber(indexNumber_);
  if (number == 0) return false;
  TPathCounts lowered;
  size_t loweredCount = 0;
  try {
    for (;;) {
      TPage* raw = nullptr;
      if (!GetPathPage(number, raw) || raw == nullptr) RaiseIndexCorrupt();
      TPagePin page(*table_, raw);
      if (page->KeyCount == 0 || page->PageType > ptRootLeaf) RaiseIndexCorrupt();
      uint32_t pos = 0;
      if (page->IsLeaf()) {
        const TPage::TPackedChange packed = page->RemovePackedKey(this, key);
        if (packed == TPage::TPackedChange::Changed) return true;
        if (packed == TPage::TPackedChange::Absent || !page->FindKey(this, key, pos)) {
          page.Release();
          RestorePathCounts(lowered, loweredCount, 1);
          return false;
        }
        // From here on the delete goes ahead: a failure in the tree's own
        // maintenance is the change's failure, undone with the change.
        loweredCount = 0;
        keyPath_.SetPosition(pos);
        page->DeletePageKey(this);
        return true;
      }
      page->FindDeletePosition(this, key, pos);
      keyPath_.SetPosition(pos);
      const uint32_t below = page->GetEntryKeyCount(pos);
      if (below > 0 && page->KeepsCounts()) {
        table_->SetPathKeyCount(*page.Get(), pos, below - 1);
        lowered[loweredCount++] = {number, pos};
      }
      const uint32_t child = page->GetEntryPointer(pos);
      if (!keyPath_.Down(number)) {
        RaiseEngineError(ORDO_INDEXCORRUPT, {.Table = tableName_, .Database = GetDirectoryName()});
      }
      number = child;
    }
  } catch (...) {
    try {
      RestorePathCounts(lowered, loweredCount, 1);
    } catch (...) {
      // The walk's own failure is the one raised.
    }
    throw;
  }
}

void TDataCursor::RestorePathCounts(const TPathCounts& changed, size_t count, int32_t delta) {
  for (size_t i = count; i-- > 0;) {
    TPage* raw = nullptr;
    if (!GetPathPage(changed[i].Page, raw) || raw == nullptr) RaiseIndexCorrupt();
    TPagePin page(*table_, raw);
    const uint32_t position = changed[i].Position;
    const uint32_t count = page->GetEntryKeyCount(position) + uint32_t(delta);
    table_->SetPathKeyCount(*page.Get(), position, count);
  }
}

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNo) {
  // A missing old key raises before anything changes.
  DeleteKey(oldKey);
  InsertKey(newKey, recordNo);
}

bool TDataCursor::KeyExistsForRecord(const uint8_t* key, uint32_t recordNo) {
  const std::optional<uint32_t> pointer = FindKeyPointer(key);
  return pointer.has_value() && (recordNo == 0 || *pointer == recordNo);
}

std::optional<uint32_t> TDataCursor::FindKeyPointer(const uint8_t* key) {
  const bool tryEnd = indexNumber_ < kIndexSlotCount && keysAtEnd_[indexNumber_];
  // A change by another process seen on the way down starts the search again.
  for (;;) {
    TPage* raw = nullptr;
    bool restart = false;
    if (!GetRootPage(raw, restart)) {
      if (restart) continue;
      return std::nullopt;
    }
    TPagePin page(*table_, raw);
    bool again = false;
    for (uint32_t level = 1;; ++level) {
      if (level > TKeyPath::kMaxLevels || page->KeyCount == 0 || page->PageType > ptRootLeaf) {
        RaiseIndexCorrupt();
      }
      uint32_t pos = 0;
      // Above the last entry (see keysAtEnd_): unequal, the last entry.
      bool equal = false;
      if (tryEnd && page->KeyAboveLast(this, key))
        pos = page->KeyCount;
      else
        equal = page->FindKey(this, key, pos);
      if (page->IsLeaf()) {
        if (!equal) return std::nullopt;
        return page->GetEntryPointer(pos);
      }
      const uint32_t child = page->GetEntryPointer(pos);
      page.Release();
      if (!GetIndexPage(child, raw, false)) {
        again = true;
        break;
      }
      page.Reset(raw);
    }
    if (!again) return std::nullopt;
  }
}

bool TDataCursor::KeyExists(const uint8_t* key) {
  return KeyExistsForRecord(key, 0);
}

bool TDataCursor::IsDuplicateKey(const uint8_t* key) {
  if (unique_ || indexNumber_ == kDeletedIndexSlot || indexNumber_ == kTextIndexSlot) {
    return KeyExists(key);
  }
  return false;
}

void TDataCursor::RaiseKeyViolation() const {
  // The primary index has no name of its own: errors call it "Primary".
  const std::string_view index = indexNumber_ == 0 && IndexNameText().empty()
                                     ? std::string_view(kPrimaryIndexName)
                                     : std::string_view(IndexNameText());
  RaiseEngineError(ORDO_KEYVIOL,
                   {.Table = tableName_, .Database = GetDirectoryName(), .Index = index});
}

// ---------------------------------------------------------------------------
// Key search and range
// ---------------------------------------------------------------------------

void TDataCursor::TakeSearchKey(bool isKeyBuffer, const uint8_t* buffer, uint8_t* key) {
  std::memset(key, 0, kKeyBufferSize);
  if (isKeyBuffer) {
    std::memcpy(key, buffer, keySize_);
  } else {
    BuildKey(buffer, key, buffer);
  }
}

bool TDataCursor::FindKey(bool isKeyBuffer, const uint8_t* buffer, int32_t fieldCount, bool nearest,
                          uint8_t partialLength, uint8_t* recordOut) {
  CheckOpen();
  if (buffer == nullptr || IsPhysicalOrder()) return false;
  return backend_->FindKey(isKeyBuffer, buffer, fieldCount, nearest, partialLength, recordOut);
}

void TDataCursor::SetRangeStartKey(const uint8_t* key) {
  if (IsPhysicalOrder()) return;
  rangeStartKey_.assign(kKeyBufferSize, 0);
  std::memcpy(rangeStartKey_.data(), key, keySize_);
}

void TDataCursor::SetRangeEndKey(const uint8_t* key) {
  if (IsPhysicalOrder()) return;
  rangeEndKey_.assign(kKeyBufferSize, 0);
  std::memcpy(rangeEndKey_.data(), key, keySize_);
}

void TDataCursor::ResetRange() {
  rangeStartKey_.assign(kKeyBufferSize, 0x00);
  rangeEndKey_.assign(kKeyBufferSize, 0xFF);
  rangeStart_ = 1;
  rangeEnd_ = static_cast<int32_t>(std::min<uint32_t>(GetTableRecordCount(), INT32_MAX));
  rangeActive_ = false;
}

void TDataCursor::SetRange(bool isKeyBuffer, const uint8_t* startBuffer, int32_t startFieldCount,
                           const uint8_t* endBuffer, int32_t endFieldCount) {
  CheckOpen();
  if (IsPhysicalOrder()) return;
  backend_->SetRange(isKeyBuffer, startBuffer, startFieldCount, endBuffer, endFieldCount);
}

void TDataCursor::CancelRange() {
  CheckOpen();
  if (IsPhysicalOrder()) return;
  backend_->CancelRange();
}

// ---------------------------------------------------------------------------
// Record count of the index header and the rebuild of "Sys Deleted"
// ---------------------------------------------------------------------------

void TDataCursor::SetTableRecordCount(uint32_t count) {
  table_->SetRecordCount(count);
}

void TDataCursor::IncTableRecordCount() {
  table_->IncRecordCount();
}

void TDataCursor::DecTableRecordCount() {
  table_->DecRecordCount();
}

void TDataCursor::BuildDeletedRecordIndex() {
  const bool locked = table_->WriteLockTable();
  const uint8_t saved = indexNumber_;
  platform::TryFinally(
      [&] {
        buildingIndex_ = true;
        // The re-created index file has no primary index.
        SetNoPrimaryIndex(true);
        SelectIndexNumber(kDeletedIndexSlot);
        SetTableRecordCount(0);
        const uint32_t slots = GetPhysicalRecordCount();
        uint8_t key[kKeyBufferSize] = {};
        for (uint32_t n = 1; n <= slots; ++n) {
          TRecord* record = nullptr;
          while (
              !table_->GetRecordBuffer(nullptr, n, record, {.Forward = true, .ReadAhead = true})) {
          }
          platform::TryFinally(
              [&] {
                const uint8_t* buffer = record->GetBuffer();
                if (buffer[0] == rsActive) IncTableRecordCount();
                BuildDeletedIndexKey(buffer, key, buffer);
                InsertKey(key, n);
              },
              [&] { table_->UnpinRecord(record); });
        }
        table_->FlushTableBuffers({.IndexHeader = true, .OsFlush = true});
      },
      [&] {
        buildingIndex_ = false;
        SelectIndexNumber(saved);
        if (locked) table_->WriteUnlockTable();
      });
  StoreChangeCounters();
}

}  // namespace ordo
