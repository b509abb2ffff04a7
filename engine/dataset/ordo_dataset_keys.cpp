// TOrdoDataSet: key buffers, key ranges and the switch of the current index.

#include <cstring>

#include "engine/dataset/ordo_dataset.h"
#include "platform/code_page.h"
#include "platform/try_finally.h"
#include "toolkit/data/database_error.h"

namespace ordo {

using tk::TField;

// A key buffer is a header of kKeyHeaderSize bytes followed by a record image. Byte 0 of the
// header says whether the buffer is set, and the four bytes at offset 4 hold the number of key
// fields in use. An unallocated buffer gives null.
uint8_t* TOrdoDataSet::KeyBuffer(TKeyBufferKind kind) noexcept {
  std::vector<uint8_t>& buffer = keyBuffers_[kind];
  return buffer.empty() ? nullptr : buffer.data();
}

uint8_t* TOrdoDataSet::InitKeyBuffer(TKeyBufferKind kind) {
  uint8_t* buffer = KeyBuffer(kind);
  if (buffer == nullptr) return nullptr;
  // Zeroing also clears the set flag and the field count in the header.
  std::memset(buffer, 0, keyBuffers_[kind].size());
  cursor_->InitRecordBuffer(buffer + kKeyHeaderSize);
  return buffer;
}

void TOrdoDataSet::EditKeyBuffer(TKeyBufferKind kind, bool clear) {
  CheckBrowseMode();
  uint8_t* buffer = KeyBuffer(kind);
  // The copy is taken before any clearing, so that Cancel can bring back the key as it was.
  std::memcpy(KeyBuffer(kbSave), buffer, keyBuffers_[kind].size());
  if (clear) InitKeyBuffer(kind);
  keyBuffer_ = buffer;
  SetState(tk::dsSetKey);
  // Modified starts from the buffer's own flag: a key that was already set and is posted untouched
  // stays set, while a cleared one counts only once a field is assigned.
  SetModified(buffer[0] != 0);
  DataEvent(tk::deDataSetChange, 0);
}

void TOrdoDataSet::PostKeyBuffer(bool commit) {
  DataEvent(tk::deCheckBrowseMode, 0);
  if (commit)
    keyBuffer_[0] = Modified() ? 1 : 0;
  else
    std::memcpy(keyBuffer_, KeyBuffer(kbSave), static_cast<size_t>(recordSize_ + kKeyHeaderSize));
  SetState(tk::dsBrowse);
  DataEvent(tk::deDataSetChange, 0);
}

void TOrdoDataSet::Post() {
  tk::TDataSet::Post();
  if (State() == tk::dsSetKey) PostKeyBuffer(true);
}

void TOrdoDataSet::Cancel() {
  tk::TDataSet::Cancel();
  if (State() == tk::dsSetKey) PostKeyBuffer(false);
}

// The position counts within the current index, not within the dataset. When the dataset has no
// field object for that column, the error names it from the field definitions, or by its number if
// they lack it too.
TField* TOrdoDataSet::GetIndexField(int32_t i) {
  if (i < 0 || i >= keyFieldCount_) tk::DatabaseError(std::string(kFieldIndexOutOfRange));
  const uint16_t number = keyFields_[static_cast<size_t>(i)];
  TField* field = FieldByNumber(number);
  if (field == nullptr) {
    std::string name = std::to_string(number);
    tk::TFieldDefs& defs = FieldDefs();
    for (int32_t d = 0; d < defs.Count(); ++d)
      if (defs.Items(d)->FieldNo() == number) name = defs.Items(d)->Name();
    tk::DatabaseErrorFmt(kCannotAccessIndexField, {name});
  }
  return field;
}

void TOrdoDataSet::SetIndexField(int32_t i, TField* source) {
  GetIndexField(i)->Assign(source);
}

// Fills both range ends with the master's values, giving a range of rows equal to them;
// SetCursorRange applies it later. The count limits the comparison to the leading key fields, such
// as 1 for one master field on a two-field index.
void TOrdoDataSet::SetLinkRanges(const std::vector<TField*>& masterFields) {
  // In this state field assignments go to keyBuffer_ instead of the current record, so the old
  // state must return even if an assignment throws.
  const tk::TDataSetState saved = SetTempState(tk::dsSetKey);
  platform::TryFinally(
      [&] {
        keyBuffer_ = InitKeyBuffer(kbRangeStart);
        keyBuffer_[0] = 1;
        for (size_t i = 0; i < masterFields.size(); ++i)
          SetIndexField(static_cast<int32_t>(i), masterFields[i]);
        const auto count = static_cast<int32_t>(masterFields.size());
        std::memcpy(keyBuffer_ + 4, &count, sizeof count);
      },
      [&] { RestoreState(saved); });
  std::memcpy(KeyBuffer(kbRangeEnd), KeyBuffer(kbRangeStart),
              static_cast<size_t>(recordSize_ + kKeyHeaderSize));
}

bool TOrdoDataSet::CursorRangeDiffers() {
  const auto size = static_cast<size_t>(recordSize_ + kKeyHeaderSize);
  return std::memcmp(KeyBuffer(kbRangeStart), KeyBuffer(kbCurRangeStart), size) != 0 ||
         std::memcmp(KeyBuffer(kbRangeEnd), KeyBuffer(kbCurRangeEnd), size) != 0;
}

// Returns true only when the wanted range differs from the one last applied, so the caller knows
// whether rows must be read again.
bool TOrdoDataSet::SetCursorRange() {
  const auto size = static_cast<size_t>(recordSize_ + kKeyHeaderSize);
  const uint8_t* start = KeyBuffer(kbRangeStart);
  const uint8_t* end = KeyBuffer(kbRangeEnd);
  if (!CursorRangeDiffers()) return false;
  // Physical order has no keys: the cursor ignores a range there.
  if (!cursor_->IsPhysicalOrder()) {
    // One block holds both keys, the start in the first half and the end in the second. A side
    // that is not set is passed as null with count 0.
    std::vector<uint8_t> keys(2 * size_t{kKeyBufferSize}, 0);
    uint8_t* startKey = nullptr;
    uint8_t* endKey = nullptr;
    int32_t startCount = 0;
    int32_t endCount = 0;
    if (start[0] != 0) {
      startKey = keys.data();
      cursor_->BuildKey(start + kKeyHeaderSize, startKey, start + kKeyHeaderSize);
      std::memcpy(&startCount, start + 4, sizeof startCount);
    }
    if (end[0] != 0) {
      endKey = keys.data() + kKeyBufferSize;
      cursor_->BuildKey(end + kKeyHeaderSize, endKey, end + kKeyHeaderSize);
      std::memcpy(&endCount, end + 4, sizeof endCount);
    }
    cursor_->SetRange(true, startKey, startCount, endKey, endCount);
  }
  // Recorded only after the cursor took the range, so a throw above leaves the difference in place
  // and the next call tries again.
  std::memcpy(KeyBuffer(kbCurRangeStart), start, size);
  std::memcpy(KeyBuffer(kbCurRangeEnd), end, size);
  DestroyLookupCursor();
  return true;
}

// Clears the applied range but not the wanted one in kbRangeStart and kbRangeEnd, which
// SetCursorRange can apply again.
bool TOrdoDataSet::ResetCursorRange() {
  if (KeyBuffer(kbCurRangeStart)[0] == 0 && KeyBuffer(kbCurRangeEnd)[0] == 0) return false;
  cursor_->CancelRange();
  InitKeyBuffer(kbCurRangeStart);
  InitKeyBuffer(kbCurRangeEnd);
  DestroyLookupCursor();
  return true;
}

// The fields must be the index's leading key fields in the same order: on CODTEMA;CODNIVEL,
// CODTEMA alone fits and CODNIVEL alone does not. Letter case matters only if a text field is
// among them.
bool TOrdoDataSet::MapsToIndex(const std::vector<TField*>& fields, bool caseInsensitive) const {
  for (const TField* field : fields) {
    const tk::TFieldType type = field->DataType();
    if ((type == tk::ftString || type == tk::ftFixedChar) && keyCaseInsensitive_ != caseInsensitive)
      return false;
  }
  if (fields.size() > keyFieldCount_) return false;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i]->FieldNo() <= 0 || fields[i]->FieldNo() != keyFields_[i]) return false;
  return true;
}

void TOrdoDataSet::SwitchToIndex(const std::string& indexName) {
  // The range was built from the old index's keys, so it has to go before the index changes.
  ResetCursorRange();
  UpdateCursorPos();
  cursor_->SetIndexName(platform::Utf8ToCodePage(CodePage(), indexName));
  keyFields_.fill(0);
  keyFieldCount_ = 0;
  keyCaseInsensitive_ = false;
  keySize_ = 0;
  // Another index has another bookmark size: every record buffer is made
  // again and the window is read again by the caller.
  SetBufferList(0);
  CursorPosChanged();
  recordSize_ = static_cast<int32_t>(cursor_->GetRecordSize());
  SetBookmarkSize(cursor_->GetBookmarkSize());
  try {
    oldValues_.assign(static_cast<size_t>(GetRecordBufferSize()), 0);
    SetBufferList(BufferCount() + 1);
  } catch (...) {
    // With the old buffers already gone the dataset cannot go on, so it is closed before the error
    // is passed on.
    SetState(tk::dsInactive);
    CloseCursor();
    throw;
  }
  GetIndexInfo();
}

}  // namespace ordo
