// Record reading, field access, new records and bookmarks of the cursor.
//
// Record buffer layout: a 9-byte header (state, own physical record number,
// record id), then per field its null byte (1 value, 0 blank) and its stored
// bytes at the descriptor's offset. The auto-increment field has no null
// byte: it is the record id at offset 5. A BLOB field is its null byte, a
// 4-byte reference (negative: a value open in the cursor) and the 4-byte
// BLOB id.
//
// Write rules (WriteFieldValue):
//   - a computed field is left alone unless writeComputed;
//   - string: at most the stored-size bytes of the value (never more than
//     the caller's length), a terminating zero forced at the last of them,
//     trailing blanks removed, the field's character case applied by the
//     table's locale, at most stored size - 1 characters kept; an empty
//     string is stored blank;
//   - auto-increment: the stored bytes at offset 5, no null byte;
//   - BLOB: the 4-byte reference; null byte 1 for a positive reference, 0
//     for 0, and for a negative one 1 unless emptyBlob;
//   - boolean: null byte 1 and the 16-bit value made 0 or 1;
//   - anything else: null byte 1 and the stored bytes.
// A value shorter than the stored size is taken with zeros after it. Blank:
// the null byte and the stored bytes (a BLOB's reference) zeroed; nothing
// for the auto-increment field. Writing a field that is not computed
// recomputes the record's computed fields.
#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/expr/value_conversion.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/text_forms.h"
#include "engine/storage/data_header.h"
#include "engine/storage/record.h"

namespace ordo {

namespace {

bool IsAutoInc(const TFieldDescriptor& field) {
  return field.FieldType == eftInteger && field.SubType == efsAutoInc;
}

template <class T>
void StoreValue(uint8_t* buffer, T value) {
  std::memcpy(buffer, &value, sizeof(T));
}

// The value bytes as the field takes them: at most size bytes, zeros after
// what the caller gave.
void TakeValue(uint8_t* target, uint32_t size, const void* value, uint32_t valueLength) {
  const uint32_t n = std::min(size, valueLength);
  if (n > 0) std::memcpy(target, value, n);
  if (n < size) std::memset(target + n, 0, size - n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Record reading
// ---------------------------------------------------------------------------

void TDataCursor::ZeroBuffer(uint8_t* buffer) const {
  if (buffer != nullptr) std::memset(buffer, 0, recordSize_);
}

void TDataCursor::CopyCurrentRecord(uint8_t* buffer) const {
  if (buffer != nullptr) std::memcpy(buffer, currentRecord_->GetBuffer(), recordSize_);
}

uint8_t* TDataCursor::GetCurrentRecordBuffer() {
  TakePendingBegin();
  return currentRecord_ != nullptr ? currentRecord_->GetBuffer() : nullptr;
}

bool TDataCursor::StepNext() {
  if (bof_) {
    GoToFirst();
  } else {
    MoveBy(1);
  }
  if (eof_) return false;
  PrefetchIndexRecords(true);
  return true;
}

uint16_t TDataCursor::ReadNext(uint8_t* buffer) {
  if (!StepNext()) {
    ZeroBuffer(buffer);
    return ORDO_EOF;
  }
  if (buffer != nullptr) PrefetchVisibleRecords(true);
  FetchCurrentRecord(true);
  CopyCurrentRecord(buffer);
  return ORDO_NONE;
}

uint16_t TDataCursor::ReadPrior(uint8_t* buffer) {
  if (eof_) {
    GoToLast();
  } else {
    MoveBy(-1);
  }
  if (bof_) {
    ZeroBuffer(buffer);
    return ORDO_BOF;
  }
  PrefetchIndexRecords(false);
  if (buffer != nullptr) PrefetchVisibleRecords(false);
  FetchCurrentRecord(false);
  CopyCurrentRecord(buffer);
  return ORDO_NONE;
}

void TDataCursor::PrefetchVisibleRecords(bool forward) {
  visibleBatch_.clear();
  if (!IsPhysicalOrder() || bof_ || eof_ || table_ == nullptr || physicalRecordNo_ == 0 ||
      GetSession().StrictChangeDetection) {
    return;
  }
  const uint32_t recordNo = physicalRecordNo_;
  if (!blobs_->ReadsValuesAlong() || blobs_->HoldsValuesAhead(recordNo)) return;
  const auto& filters = filtering_.List();
  if (std::none_of(filters.begin(), filters.end(), [](const auto& f) { return f->GetActive(); }))
    return;
  // The change check the fetch takes anyway; after one that re-synchronised
  // the fetch reads as usual. Without a lock of this cursor's own (a table
  // held otherwise) the values take no lock either: nothing is gained.
  if (ReadLockTable() || !readLockTaken_) return;
  const TRecordsBitmap& visible = filtering_.Visible();
  int32_t at = static_cast<int32_t>(std::min<uint32_t>(recordNo, INT32_MAX));
  int32_t position = 0;
  visibleBatch_.push_back(recordNo);
  while (visibleBatch_.size() < kVisibleBatch &&
         (forward ? visible.FindNextSet(at, 1, position) : visible.FindPriorSet(at, 1, position))) {
    visibleBatch_.push_back(static_cast<uint32_t>(at));
  }
  if (!forward) std::reverse(visibleBatch_.begin(), visibleBatch_.end());
  table_->PrefetchRecords(visibleBatch_);
}

uint16_t TDataCursor::GetCurrentRecord(uint8_t* buffer, bool lock) {
  return backend_->GetCurrentRecord(buffer, lock);
}

uint16_t TDataCursor::GetNextRecord(uint8_t* buffer) {
  return backend_->GetNextRecord(buffer);
}

uint16_t TDataCursor::GetPriorRecord(uint8_t* buffer) {
  return backend_->GetPriorRecord(buffer);
}

uint16_t TDataCursor::ReadRecordBlock(uint32_t& count, uint8_t* buffer) {
  return backend_->ReadRecordBlock(count, buffer);
}

uint16_t TDataCursor::CloneCurrentRecord(uint8_t* buffer) {
  return backend_->CloneCurrentRecord(buffer);
}

// ---------------------------------------------------------------------------
// New records
// ---------------------------------------------------------------------------

void TDataCursor::InitRecordBuffer(uint8_t* buffer) const {
  ZeroBuffer(buffer);
}

void TDataCursor::InitRecord(uint8_t* buffer, const TClock& clock) {
  CheckOpen();
  InitRecordBuffer(buffer);
  if (!hasDefaults_) return;
  const uint16_t count = GetTableFieldCount();
  TFieldDescriptor scratch{};
  for (uint16_t position = 1; position <= count; ++position) {
    const TFieldDescriptor* field = &scratch;
    if (ownFieldList_) {
      table_->GetFieldDescriptor(position, scratch);
    } else {
      field = &fields_[position - 1].Descriptor;
    }
    if (field->DefaultValue.Length == 0) continue;
    InitFieldDefault(*field, buffer, clock);
  }
}

void TDataCursor::InitFieldDefault(const TFieldDescriptor& field, uint8_t* buffer,
                                   const TClock& clock) {
  const std::string text = field.DefaultValue.Str();
  const auto now = [&] { return platform::DateTimeToTimeStamp(clock()); };
  uint8_t value[kFieldValueBufferSize] = {};
  uint32_t length = field.PhysicalSize;
  switch (field.FieldType) {
    case eftString:
      std::memcpy(value, text.data(), text.size());
      length = static_cast<uint32_t>(text.size());
      break;
    case eftDate:
      StoreValue<int32_t>(
          value, SameTextNoCase(text, "CURRENT_DATE") ? now().Date : FixedTextToDayNumber(text));
      break;
    case eftBoolean:
      StoreValue<uint16_t>(value, NormalizeBoolean(FixedTextToBoolean(text) ? 1 : 0));
      break;
    case eftSmallInt:
    case eftWord:
      StoreValue<uint16_t>(value, static_cast<uint16_t>(platform::StrToInt(text)));
      break;
    case eftInteger:
      StoreValue<int32_t>(value, platform::StrToInt(text));
      break;
    case eftFloat:
      StoreValue<double>(value, FixedTextToFloat(text));
      break;
    case eftBCD: {
      TBCD bcd{};
      CurrencyToBCD(field.PhysicalDecimals, bcd, FixedTextToCurrency(text));
      std::memcpy(value, &bcd, sizeof bcd);
      break;
    }
    case eftTime:
      StoreValue<int32_t>(
          value, SameTextNoCase(text, "CURRENT_TIME") ? now().Time : FixedTextToMSecsOfDay(text));
      break;
    case eftTimeStamp: {
      platform::TTimeStamp stamp;
      if (SameTextNoCase(text, "CURRENT_TIMESTAMP")) {
        stamp = now();
      } else if (SameTextNoCase(text, "CURRENT_DATE")) {
        stamp = {0, now().Date};
      } else if (SameTextNoCase(text, "CURRENT_TIME")) {
        stamp = {now().Time, platform::kDateDelta};
      } else {
        stamp = FixedTextToStamp(text);
      }
      StoreValue<double>(value, platform::TimeStampToMSecs(stamp));
      break;
    }
    case eftLargeInt:
      StoreValue<int64_t>(value, platform::StrToInt64(text));
      break;
    default:
      break;
  }
  WriteFieldValue(field, buffer, value, length, false, false);
}

// ---------------------------------------------------------------------------
// Field access
// ---------------------------------------------------------------------------

const TFieldDescriptor& TDataCursor::FieldAt(uint16_t fieldNo) const {
  if (ownFieldList_) {
    for (const TCursorField& field : fields_) {
      if (field.Descriptor.FieldNumber == fieldNo) return field.Descriptor;
    }
    RaiseFieldNumberError(fieldNo);
  }
  if (fieldNo < 1 || fieldNo > fields_.size()) RaiseFieldNumberError(fieldNo);
  return fields_[fieldNo - 1].Descriptor;
}

const TFieldDescriptor& TDataCursor::TableFieldAt(uint16_t fieldNo,
                                                  TFieldDescriptor& scratch) const {
  if (!ownFieldList_) return FieldAt(fieldNo);
  if (table_ == nullptr || !table_->FindFieldDescriptor(fieldNo, scratch)) {
    RaiseFieldNumberError(fieldNo);
  }
  return scratch;
}

void TDataCursor::ReadFieldValue(const TFieldDescriptor& field, const uint8_t* recordBuffer,
                                 void* value, uint32_t valueLength, bool& blank) {
  const bool autoInc = IsAutoInc(field);
  blank = !autoInc && recordBuffer[field.Offset] == 0;
  if (value == nullptr) return;
  const uint8_t* from = recordBuffer + field.Offset + (autoInc ? 0 : 1);
  const uint32_t size = field.FieldType == eftBlob ? 4u : field.PhysicalSize;
  std::memcpy(value, from, std::min(size, valueLength));
}

void TDataCursor::WriteFieldValue(const TFieldDescriptor& field, uint8_t* recordBuffer,
                                  const void* value, uint32_t valueLength, bool writeComputed,
                                  bool emptyBlob) {
  if (field.Computed != 0 && !writeComputed) return;
  const bool autoInc = IsAutoInc(field);
  uint8_t* at = recordBuffer + field.Offset;
  uint8_t* data = at + 1;
  const uint32_t size = field.PhysicalSize;
  if (value == nullptr) {
    if (field.FieldType == eftBlob) {
      at[0] = 0;
      std::memset(data, 0, 4);
    } else if (!autoInc) {
      at[0] = 0;
      std::memset(data, 0, size);
    }
  } else if (field.FieldType == eftString) {
    // A local copy of at most the stored size, read no further than the
    // caller's length, terminated at its last byte.
    // (TakeValue fills every byte up to the stored size: nothing is
    // cleared beforehand.)
    char text[kFieldValueBufferSize + 1];
    const uint32_t stored = std::min<uint32_t>(size, kFieldValueBufferSize);
    TakeValue(reinterpret_cast<uint8_t*>(text), stored, value, valueLength);
    text[stored] = 0;
    if (stored > 0) text[stored - 1] = 0;
    StrTrimRightChar(text, ' ');
    if (field.CharCase == 1) {
      LocaleLowerCase(languageID_, sortID_, text);
    } else if (field.CharCase == 2) {
      LocaleUpperCase(languageID_, sortID_, text);
    }
    const size_t length = strnlen(text, stored > 0 ? stored - 1 : 0);
    std::memset(data, 0, size);
    std::memcpy(data, text, length);
    at[0] = length > 0 ? 1 : 0;
  } else if (autoInc) {
    TakeValue(at, size, value, valueLength);
  } else if (field.FieldType == eftBlob) {
    int32_t reference = 0;
    TakeValue(reinterpret_cast<uint8_t*>(&reference), 4, value, valueLength);
    std::memcpy(data, &reference, 4);
    at[0] = reference > 0 ? 1 : (reference == 0 ? 0 : (emptyBlob ? 0 : 1));
  } else if (field.FieldType == eftBoolean) {
    uint16_t flag = 0;
    TakeValue(reinterpret_cast<uint8_t*>(&flag), 2, value, valueLength);
    at[0] = 1;
    StoreValue<uint16_t>(data, NormalizeBoolean(flag));
  } else {
    at[0] = 1;
    TakeValue(data, size, value, valueLength);
  }
  if (field.Computed == 0) ComputeFields(recordBuffer);
}

void TDataCursor::GetField(uint16_t fieldNo, const uint8_t* recordBuffer, void* value,
                           uint32_t valueLength, bool& blank) {
  ReadFieldValue(FieldAt(fieldNo), recordBuffer, value, valueLength, blank);
}

void TDataCursor::GetTableField(uint16_t fieldNo, const uint8_t* recordBuffer, void* value,
                                uint32_t valueLength, bool& blank) {
  // The cursor's own descriptors are the table's unless it keeps a list of
  // its own; only then is a copy made.
  if (!ownFieldList_) {
    ReadFieldValue(FieldAt(fieldNo), recordBuffer, value, valueLength, blank);
    return;
  }
  TFieldDescriptor scratch{};
  ReadFieldValue(TableFieldAt(fieldNo, scratch), recordBuffer, value, valueLength, blank);
}

void TDataCursor::PutField(uint16_t fieldNo, uint8_t* recordBuffer, const void* value,
                           uint32_t valueLength, bool writeComputed, bool emptyBlob) {
  WriteFieldValue(FieldAt(fieldNo), recordBuffer, value, valueLength, writeComputed, emptyBlob);
}

void TDataCursor::PutTableField(uint16_t fieldNo, uint8_t* recordBuffer, const void* value,
                                uint32_t valueLength, bool emptyBlob) {
  // As GetTableField: a scratch descriptor (768 bytes cleared) only for a
  // cursor with a field list of its own; the statements put every value of
  // every row they write through here.
  if (!ownFieldList_) {
    WriteFieldValue(FieldAt(fieldNo), recordBuffer, value, valueLength, false, emptyBlob);
    return;
  }
  TFieldDescriptor scratch{};
  WriteFieldValue(TableFieldAt(fieldNo, scratch), recordBuffer, value, valueLength, false,
                  emptyBlob);
}

// ---------------------------------------------------------------------------
// Bookmarks
// ---------------------------------------------------------------------------

uint16_t TDataCursor::GetBookmarkSize() const {
  return IsPhysicalOrder() ? 4 : keySize_;
}

void TDataCursor::GetBookmark(void* buffer) {
  backend_->GetBookmark(buffer);
}

bool TDataCursor::SetToBookmark(const void* bookmark, bool keepState, bool noLock) {
  return backend_->SetToBookmark(bookmark, keepState, noLock);
}

int TDataCursor::CompareBookmarks(const void* bookmark1, const void* bookmark2) {
  if (IsPhysicalOrder()) {
    int32_t a = 0;
    int32_t b = 0;
    std::memcpy(&a, bookmark1, 4);
    std::memcpy(&b, bookmark2, 4);
    return a > b ? 1 : (a < b ? -1 : 0);
  }
  return CompareKeys(static_cast<const uint8_t*>(bookmark1), static_cast<const uint8_t*>(bookmark2),
                     keySize_);
}

// ---------------------------------------------------------------------------
// Descriptor lookups and small getters
// ---------------------------------------------------------------------------

void TDataCursor::GetFieldDesc(uint16_t fieldNo, TFieldDescriptor& buffer) const {
  buffer = FieldAt(fieldNo);
}

void TDataCursor::GetFieldDescAt(uint16_t position, TFieldDescriptor& buffer) const {
  if (position < 1 || position > fields_.size()) RaiseFieldNumberError(position);
  buffer = fields_[position - 1].Descriptor;
}

void TDataCursor::GetTableFieldDesc(uint16_t fieldNo, TFieldDescriptor& buffer) const {
  // The cursor's own copy needs no scratch descriptor (768 bytes cleared).
  if (!ownFieldList_) {
    buffer = FieldAt(fieldNo);
    return;
  }
  TFieldDescriptor scratch{};
  buffer = TableFieldAt(fieldNo, scratch);
}

void TDataCursor::FindFieldDescByName(std::string_view name, TFieldDescriptor& buffer) const {
  std::string wanted(name);
  LocaleUpperCase(languageID_, sortID_, wanted);
  for (const TCursorField& field : fields_) {
    std::string candidate = field.Descriptor.Name.Str();
    if (candidate.size() != wanted.size()) continue;
    LocaleUpperCase(languageID_, sortID_, candidate);
    if (candidate == wanted) {
      buffer = field.Descriptor;
      return;
    }
  }
  RaiseEngineError(ORDO_OUTOFRANGE,
                   {.Table = tableName_, .Database = GetDirectoryName(), .Field = name});
}

bool TDataCursor::FindSourceFieldDesc(std::string_view name, TFieldDescriptor& buffer) const {
  TFieldDescriptor column{};
  FindFieldDescByName(name, column);
  const uint16_t source = column.Position;
  if (source == 0) return false;
  if (table_ == nullptr || !table_->FindFieldDescriptor(source, buffer)) return false;
  return true;
}

bool TDataCursor::FindTableFieldDesc(std::string_view name, TFieldDescriptor& buffer,
                                     uint16_t& position) const {
  position = static_cast<uint16_t>(table_->GetFieldIndex(name));
  if (position == 0) return false;
  table_->GetFieldDescriptor(position, buffer);
  return true;
}

uint16_t TDataCursor::GetTableFieldNumber(std::string_view name) const {
  TFieldDescriptor field{};
  uint16_t position = 0;
  return FindTableFieldDesc(name, field, position) ? field.FieldNumber.Get() : 0;
}

void TDataCursor::SetTableFieldDesc(uint16_t position, const TFieldDescriptor& descriptor) {
  table_->SetFieldDescriptor(position, descriptor);
}

uint16_t TDataCursor::GetTableFieldCount() const {
  return table_->GetFieldCount();
}

uint16_t TDataCursor::GetBlobFieldCount() const {
  return table_->GetBlobFieldCount();
}

uint32_t TDataCursor::CalcBlobBlockCount(uint64_t bytes) {
  const uint64_t dataSize = static_cast<uint64_t>(GetBlobBlockDataSize());
  if (bytes == 0 || dataSize == 0) return 0;
  return static_cast<uint32_t>((bytes + dataSize - 1) / dataSize);
}

void TDataCursor::CheckResult(uint16_t code) const {
  if (code != ORDO_NONE) RaiseCursorError(code);
}

void TDataCursor::CheckFieldResult(uint16_t code, std::string_view fieldName) const {
  if (code != ORDO_NONE) {
    RaiseEngineError(code,
                     {.Table = tableName_, .Database = GetDirectoryName(), .Field = fieldName});
  }
}

}  // namespace ordo
