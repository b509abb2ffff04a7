#include "engine/dataset/ordo_dataset.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/cursor/data_table.h"
#include "engine/dataset/ordo_blob_stream.h"
#include "engine/files/engine_error.h"
#include "engine/files/locale.h"
#include "engine/storage/data_header.h"
#include "platform/code_page.h"
#include "platform/try_finally.h"
#include "toolkit/data/blob_field.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/text_utils.h"

namespace ordo {

using tk::TBookmarkFlag;
using tk::TDataSetState;
using tk::TField;
using tk::TFieldType;
using tk::TGetResult;
using tk::TRecordBuffer;

// ---- Type maps ---------------------------------------------------------------

tk::TFieldType EngineToFieldType(uint8_t fieldType, uint8_t subType) noexcept {
  using namespace tk;
  switch (fieldType) {
    case eftString:
      return subType == efsFixed ? ftFixedChar : ftString;
    case eftDate:
      return ftDate;
    case eftBlob:
      switch (subType) {
        case efsMemo:
          return ftMemo;
        case efsFmtMemo:
          return ftFmtMemo;
        case efsGraphic:
          return ftGraphic;
        case efsTypedBinary:
          return ftTypedBinary;
        default:
          return ftBlob;
      }
    case eftBoolean:
      return ftBoolean;
    case eftSmallInt:
      return ftSmallint;
    case eftInteger:
      return subType == efsAutoInc ? ftAutoInc : ftInteger;
    case eftFloat:
      return subType == efsMoney ? ftCurrency : ftFloat;
    case eftBCD:
      return ftBCD;
    case eftBytes:
      return subType == efsFixed ? ftFixedChar : ftBytes;
    case eftTime:
      return ftTime;
    case eftTimeStamp:
      return ftDateTime;
    case eftWord:
      return ftWord;
    case eftLongWord:
      return ftInteger;
    case eftVarBytes:
      return subType == efsFixed ? ftFixedChar : ftVarBytes;
    case eftLargeInt:
    case eftUInt64:
      return ftLargeint;
    case eftADT:
      return ftADT;
    case eftArray:
      return ftArray;
    case eftReference:
      return ftReference;
    case eftTable:
      return ftDataSet;
    default:  // 0, 14 (10-byte float), 16 (lock info), 17 (cursor), 24 and above
      return ftUnknown;
  }
}

TEngineFieldKind FieldTypeToEngine(tk::TFieldType type) noexcept {
  using namespace tk;
  switch (type) {
    case ftString:
    case ftGuid:
      return {eftString, efsNone};
    case ftFixedChar:
      return {eftString, efsFixed};
    case ftWideString:
      return {eftString, efsWideString};
    case ftSmallint:
      return {eftSmallInt, efsNone};
    case ftInteger:
      return {eftInteger, efsNone};
    case ftAutoInc:
      return {eftInteger, efsAutoInc};
    case ftWord:
      return {eftWord, efsNone};
    case ftBoolean:
      return {eftBoolean, efsNone};
    case ftFloat:
      return {eftFloat, efsNone};
    case ftCurrency:
      return {eftFloat, efsMoney};
    case ftBCD:
      return {eftBCD, efsNone};
    case ftDate:
      return {eftDate, efsNone};
    case ftTime:
      return {eftTime, efsNone};
    case ftDateTime:
      return {eftTimeStamp, efsNone};
    case ftBytes:
      return {eftBytes, efsNone};
    case ftVarBytes:
      return {eftVarBytes, efsNone};
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
    case ftOraClob:
      return {eftBlob, efsNone};
    case ftMemo:
      return {eftBlob, efsMemo};
    case ftGraphic:
      return {eftBlob, efsGraphic};
    case ftFmtMemo:
      return {eftBlob, efsFmtMemo};
    case ftTypedBinary:
      return {eftBlob, efsTypedBinary};
    case ftCursor:
      return {eftCursor, efsNone};
    case ftLargeint:
      return {eftLargeInt, efsNone};
    case ftADT:
      return {eftADT, efsNone};
    case ftArray:
      return {eftArray, efsNone};
    case ftReference:
      return {eftReference, efsNone};
    case ftDataSet:
      return {eftTable, efsNone};
    default:  // ftUnknown, ftVariant, ftInterface, ftIDispatch
      return {eftUnknown, efsNone};
  }
}

// ---- Life ----------------------------------------------------------------------

TOrdoDataSet::TOrdoDataSet(tk::TComponent* owner) : tk::TDataSet(owner) {}

TOrdoDataSet::~TOrdoDataSet() {
  try {
    Close();
  } catch (...) {
    tk::HandleCurrentException(this);
  }
}

std::unique_ptr<TDataCursor> TOrdoDataSet::CreateHandle() {
  return nullptr;
}

void TOrdoDataSet::DestroyHandle() {
  if (!cursor_) return;
  std::unique_ptr<TDataCursor> cursor = cursor_.Take();
  if (cursor->GetQueryResult()) {
    // The statement that made the result owns it.
    static_cast<void>(cursor.release());
    return;
  }
  cursor->Destroy();
}

void TOrdoDataSet::DestroyLookupCursor() {}

TDataCursor* TOrdoDataSet::GetLookupCursor(std::string_view, bool) {
  return nullptr;
}

void TOrdoDataSet::AfterOpenCursor() {}

void TOrdoDataSet::OpenCursor(bool infoQuery) {
  cursor_ = CreateHandle();
  if (!cursor_) tk::DatabaseError(std::string(kErrorCreatingHandle));
  tk::TDataSet::OpenCursor(infoQuery);
}

void TOrdoDataSet::CloseCursor() {
  // The cursor goes whatever the base's close raises.
  platform::TryFinally([&] { tk::TDataSet::CloseCursor(); },
                       [&] {
                         if (cursor_) DestroyHandle();
                       });
}

void TOrdoDataSet::InternalOpen() {
  recordSize_ = static_cast<int32_t>(cursor_->GetRecordSize());
  SetBookmarkSize(cursor_->GetBookmarkSize());
  canModify_ = !cursor_->GetReadOnly();
  SetCodePage(LanguageCodePage(cursor_->GetLanguageID()));
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  GetIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  if (autoDisplayLabels_) ApplyDisplayLabels();
  for (TField* field : Fields()) {
    if (field->FieldKind() != tk::fkData || field->FieldNo() <= 0) continue;
    TFieldDescriptor descriptor{};
    cursor_->GetFieldDesc(static_cast<uint16_t>(field->FieldNo()), descriptor);
    field->SetOrigin(platform::CodePageToUtf8(CodePage(), descriptor.FullName.View()));
  }
  oldValues_.assign(static_cast<size_t>(GetRecordBufferSize()), 0);
  for (size_t kind = 0; kind < keyBuffers_.size(); ++kind) {
    keyBuffers_[kind].assign(static_cast<size_t>(recordSize_ + kKeyHeaderSize), 0);
    InitKeyBuffer(static_cast<TKeyBufferKind>(kind));
  }
  keyBuffer_ = KeyBuffer(kbRangeStart);
  cursor_->SetRemoteReadAheadCount(readAhead_);
  cursor_->SetToBegin();
  {
    TDataCursor& cursor = *cursor_;
    aheadAllowed_ = cursor.GetQueryResult() && cursor.GetTemporary() && cursor.GetExclusive() &&
                    !cursor.IsRemote() && cursor.GetBookmarkSize() == sizeof(uint32_t) &&
                    recordSize_ >= static_cast<int32_t>(kRecordHeaderSize);
    for (uint16_t number = 1; aheadAllowed_ && number <= cursor.GetFieldCount(); ++number) {
      TFieldDescriptor descriptor{};
      cursor.GetFieldDesc(number, descriptor);
      aheadAllowed_ = descriptor.FieldType != eftBlob;
    }
  }
  AfterOpenCursor();
  AddOpenFilters();
}

void TOrdoDataSet::InternalClose() {
  DropReadAhead();
  aheadAllowed_ = false;
  ahead_.clear();
  ahead_.shrink_to_fit();
  aheadMarks_.clear();
  aheadMarks_.shrink_to_fit();
  FreeBlockBuffer();
  oldValues_.clear();
  oldValues_.shrink_to_fit();
  for (std::vector<uint8_t>& buffer : keyBuffers_) {
    buffer.clear();
    buffer.shrink_to_fit();
  }
  keyBuffer_ = nullptr;
  filterBuffer_ = nullptr;
  // The cursor drops its filters when it closes; an SQL result stays open
  // with its statement, so the dataset drops its own filters from it.
  if (cursor_ && cursor_->GetQueryResult()) {
    if (textFilter_ != nullptr) DropFilterQuietly(textFilter_);
    if (callbackFilter_ != nullptr) DropFilterQuietly(callbackFilter_);
  }
  textFilter_ = nullptr;
  callbackFilter_ = nullptr;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  keyFields_.fill(0);
  keyFieldCount_ = 0;
  keyCaseInsensitive_ = false;
  keySize_ = 0;
  canModify_ = false;
}

// ---- Field definitions -----------------------------------------------------------

void TOrdoDataSet::InternalInitFieldDefs() {
  AddFieldDefs(*cursor_);
}

void TOrdoDataSet::AddFieldDefs(TDataCursor& cursor) {
  tk::TFieldDefs& defs = FieldDefs();
  defs.Clear();
  const uint16_t codePage = LanguageCodePage(cursor.GetLanguageID());
  const uint16_t count = cursor.GetFieldCount();
  for (uint16_t number = 1; number <= count; ++number) {
    TFieldDescriptor descriptor{};
    cursor.GetFieldDesc(number, descriptor);
    if (descriptor.Hidden != 0) continue;
    const TFieldType type = EngineToFieldType(descriptor.FieldType, descriptor.SubType);
    if (type == tk::ftUnknown) continue;
    const std::string base = platform::CodePageToUtf8(codePage, descriptor.Name.View());
    std::string name = base;
    for (int32_t suffix = 1; defs.IndexOf(name) >= 0; ++suffix)
      name = tk::Format("%s_%d", {base, suffix});
    int32_t size = 0;
    int32_t precision = 0;
    switch (descriptor.FieldType) {
      case eftString:
      case eftBytes:
      case eftVarBytes:
        size = descriptor.DeclaredSize;
        break;
      case eftBCD:
        size = descriptor.DeclaredDecimals;
        precision = 32;
        break;
      default:
        break;
    }
    tk::TFieldDef* def =
        defs.Add(name, type, size, descriptor.Required != 0, descriptor.FieldNumber);
    def->SetPrecision(precision);
    def->SetInternalCalcField(false);
  }
}

void TOrdoDataSet::SetAutoDisplayLabels(bool value) {
  if (value == autoDisplayLabels_) return;
  autoDisplayLabels_ = value;
  if (Active()) ApplyDisplayLabels();
}

void TOrdoDataSet::ApplyDisplayLabels() {
  if (!cursor_) return;
  for (TField* field : Fields()) {
    if (field->Calculated() || field->Lookup() || field->FieldNo() <= 0) continue;
    TFieldDescriptor descriptor{};
    cursor_->GetFieldDesc(static_cast<uint16_t>(field->FieldNo()), descriptor);
    if (descriptor.Description.Length > 0)
      field->SetDisplayLabel(platform::CodePageToUtf8(CodePage(), descriptor.Description.View()));
  }
}

void TOrdoDataSet::GetIndexInfo() {
  keyFields_.fill(0);
  keyFieldCount_ = 0;
  keyCaseInsensitive_ = false;
  keySize_ = 0;
  if (!cursor_ || cursor_->GetQueryResult()) return;
  const TIndexDescriptor index = cursor_->GetIndexDesc(cursor_->GetCurrentIndexNumber());
  keyCaseInsensitive_ = index.CaseInsensitive != 0;
  keyFieldCount_ = std::min<uint8_t>(index.FieldCount, kMaxIndexFields);
  for (size_t i = 0; i < kMaxIndexFields; ++i) keyFields_[i] = index.FieldNumbers[i];
  keySize_ = index.KeySize;
}

// ---- Record buffers ----------------------------------------------------------------

int32_t TOrdoDataSet::GetRecordBufferSize() const {
  return BookmarkOffset() + BookmarkSize();
}

void TOrdoDataSet::InternalInitRecord(TRecordBuffer buffer) {
  cursor_->InitRecord(buffer);
}

void TOrdoDataSet::InitRecord(TRecordBuffer buffer) {
  tk::TDataSet::InitRecord(buffer);
  const int32_t recNo = -1;
  std::memcpy(buffer + RecordInfoOffset(), &recNo, sizeof recNo);
  SetBookmarkFlag(buffer, tk::bfInserted);
}

void TOrdoDataSet::ClearCalcFields(TRecordBuffer buffer) {
  std::memset(buffer + recordSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

void TOrdoDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + BookmarkOffset(), static_cast<size_t>(BookmarkSize()));
}

void TOrdoDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + BookmarkOffset(), data, static_cast<size_t>(BookmarkSize()));
}

TBookmarkFlag TOrdoDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[RecordInfoOffset() + 4]);
}

void TOrdoDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[RecordInfoOffset() + 4] = static_cast<uint8_t>(flag);
}

TRecordBuffer TOrdoDataSet::GetActiveRecBuf() const {
  // Browsing, the state of nearly every read, ahead of the others.
  if (State() == tk::dsBrowse) return IsEmpty() ? nullptr : ActiveBuffer();
  switch (State()) {
    case tk::dsEdit:
    case tk::dsInsert:
    case tk::dsNewValue:
      return ActiveBuffer();
    case tk::dsSetKey:
      return keyBuffer_ != nullptr ? keyBuffer_ + kKeyHeaderSize : nullptr;
    case tk::dsCalcFields:
      return CalcBuffer();
    case tk::dsFilter:
      return filterBuffer_;
    case tk::dsOldValue:
      return oldValues_.empty() ? nullptr : const_cast<uint8_t*>(oldValues_.data());
    case tk::dsBlockRead:
      if (blockBuffer_.empty() || blockCount_ == 0) return nullptr;
      return const_cast<uint8_t*>(blockBuffer_.data()) +
             static_cast<size_t>(recordSize_) * blockIndex_;
    default:
      return nullptr;
  }
}

// ---- Reading -------------------------------------------------------------------------

template <class Read>
uint16_t TOrdoDataSet::GuardedRead(Read&& read, std::exception_ptr& error) {
  try {
    return read();
  } catch (...) {
    error = std::current_exception();
    return ExceptionToErrorCode(error);
  }
}

TGetResult TOrdoDataSet::GetRecord(TRecordBuffer buffer, tk::TGetMode mode, bool doCheck) {
  if (!cursor_) return tk::grError;
  std::exception_ptr error;
  uint16_t code = ORDO_NONE;
  const TAheadResult ahead =
      mode == tk::gmNext ? TakeReadAhead(buffer, code, error) : TAheadResult::None;
  if (ahead == TAheadResult::Taken) return tk::grOK;
  if (ahead == TAheadResult::None) {
    code = GuardedRead(
        [&]() -> uint16_t {
          switch (mode) {
            case tk::gmCurrent:
              return cursor_->GetCurrentRecord(buffer, false);
            case tk::gmNext:
              return cursor_->GetNextRecord(buffer);
            case tk::gmPrior:
              return cursor_->GetPriorRecord(buffer);
          }
          return ORDO_NOCURRREC;
        },
        error);
    if (code == 0 && !error) {
      SetBookmarkFlag(buffer, tk::bfCurrent);
      const int32_t recNo = cursor_->GetRecordNumber();
      std::memcpy(buffer + RecordInfoOffset(), &recNo, sizeof recNo);
      GetCalcFields(buffer);
      cursor_->GetBookmark(buffer + BookmarkOffset());
      return tk::grOK;
    }
  } else if (code == 0 && !error) {
    // A run's read answers a record only with the record in the run.
    code = ORDO_NOCURRREC;
  }
  if (!error) {
    if (code == ORDO_BOF) return tk::grBOF;
    if (code == ORDO_EOF) return tk::grEOF;
  }
  if (doCheck) {
    // The exception that ended the read goes on as it was raised.
    if (error) std::rethrow_exception(error);
    cursor_->CheckResult(code);
  }
  return tk::grError;
}

// ---- Records read ahead of the window --------------------------------------------------

namespace {

// A run asks for this many records at first, then twice as many each time
// the window took a whole run, up to kReadAheadBytes of them.
constexpr uint32_t kReadAheadStart = 16;
constexpr uint32_t kReadAheadBytes = 32 * 1024;

uint32_t RecordWord(const uint8_t* image) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{image[1 + i]} << (8 * i);
  return value;
}

}  // namespace

bool TOrdoDataSet::ReadAheadFits() const {
  if (State() != tk::dsBrowse || BlockReadSize() > 0) return false;
  const TDataCursor& cursor = *cursor_.Raw();
  for (const auto& filter : cursor.GetFilters())
    if (filter->GetActive()) return false;
  if (!cursor.IsPhysicalOrder())
    return cursor.ReadsIndexRuns() && cursor.GetBookmarkSize() == BookmarkSize();
  return aheadAllowed_ && !GetCanModify();
}

bool TOrdoDataSet::FillReadAhead() {
  TDataCursor& cursor = *cursor_.Raw();
  // A run starts on a record: the window's first read goes alone, and so
  // does a read before the first or past the last record.
  if (cursor.GetBOF() || cursor.GetEOF()) return false;
  const int32_t before = cursor.GetRecordNumber();
  if (before < 1) return false;
  uint32_t from = 0;
  cursor.GetBookmark(&from);
  const auto size = static_cast<uint32_t>(recordSize_);
  const uint32_t most = std::max<uint32_t>(1, kReadAheadBytes / size);
  aheadLength_ = std::clamp(aheadLength_, std::min(kReadAheadStart, most), most);
  uint32_t count = aheadLength_;
  if (ahead_.size() < size_t(count) * size) ahead_.resize(size_t(most) * size);
  std::exception_ptr error;
  const uint16_t code =
      GuardedRead([&] { return cursor.ReadRecordBlock(count, ahead_.data()); }, error);
  bool fits = !error && (code == 0 || code == ORDO_EOF) && count > 0 && count <= aheadLength_;
  const bool described = fits;
  // An active record's word after the status byte is its physical number,
  // and a walk in physical order meets ever higher ones: when the last
  // record of the run is count - 1 after the first, the run's records follow
  // one another, and their record numbers go on from the one before the run
  // (up to the cursor's, or to the count when the run reached the end).
  uint32_t first = 0;
  if (fits) {
    const uint8_t* last = ahead_.data() + size_t(count - 1) * size;
    first = RecordWord(ahead_.data());
    fits = ahead_[0] == rsActive && last[0] == rsActive && RecordWord(last) == first + count - 1;
  }
  if (fits && code == 0) {
    uint32_t here = 0;
    cursor.GetBookmark(&here);
    fits = here == first + count - 1 && cursor.GetRecordNumber() == before + int32_t(count);
  } else if (fits) {
    fits = uint64_t(before) + count == cursor.GetRecordCount();
  }
  if (!fits) {
    // A run this reckoning does not describe turns reading ahead off for
    // the rest of the open; the window's read goes on from the record.
    if (described) aheadAllowed_ = false;
    static_cast<void>(cursor.SetToBookmark(&from, false, false));
    return false;
  }
  if (code == 0 && count == aheadLength_) aheadLength_ = std::min(most, aheadLength_ * 2);
  aheadIndex_ = false;
  aheadCount_ = count;
  aheadTaken_ = 0;
  aheadFirst_ = first;
  aheadFirstRecNo_ = before + 1;
  aheadAtEnd_ = code == ORDO_EOF;
  return true;
}

bool TOrdoDataSet::FillIndexRun(uint16_t& code, std::exception_ptr& error) {
  TDataCursor& cursor = *cursor_.Raw();
  const auto size = static_cast<uint32_t>(recordSize_);
  const uint32_t markSize = cursor.GetBookmarkSize();
  const uint32_t most = std::max<uint32_t>(1, kReadAheadBytes / size);
  aheadLength_ = std::clamp(aheadLength_, std::min(kReadAheadStart, most), most);
  uint32_t count = aheadLength_;
  if (ahead_.size() < size_t(count) * size) ahead_.resize(size_t(most) * size);
  if (aheadMarks_.size() < size_t(count) * markSize) aheadMarks_.resize(size_t(most) * markSize);
  int32_t firstNumber = 0;
  code = GuardedRead(
      [&] { return cursor.ReadIndexRun(count, ahead_.data(), aheadMarks_.data(), firstNumber); },
      error);
  if (error || code != 0 || count == 0) return false;
  // A run the leaf's end (or a record the process does not hold) cut short
  // keeps its length; one taken whole asks for twice as many next time.
  if (count == aheadLength_) aheadLength_ = std::min(most, aheadLength_ * 2);
  aheadIndex_ = true;
  aheadCount_ = count;
  aheadTaken_ = 0;
  aheadFirstRecNo_ = firstNumber;
  aheadAtEnd_ = false;
  return true;
}

TOrdoDataSet::TAheadResult TOrdoDataSet::TakeReadAhead(TRecordBuffer buffer, uint16_t& code,
                                                       std::exception_ptr& error) {
  if (aheadTaken_ >= aheadCount_) {
    if (aheadCount_ != 0) {
      // A run that went past the end settles (the window's read then finds
      // the end as it would); one that ended on a record left the cursor on
      // the record the window took last.
      if (aheadAtEnd_) return TAheadResult::None;
      DropReadAhead();
    }
    if (!ReadAheadFits()) return TAheadResult::None;
    if (!cursor_.Raw()->IsPhysicalOrder()) {
      if (!FillIndexRun(code, error)) return TAheadResult::Answered;
    } else if (!FillReadAhead()) {
      return TAheadResult::None;
    }
  } else if (aheadIndex_ && !cursor_.Raw()->RunStillCurrent()) {
    // The table changed since the run was read: the cursor goes back to the
    // record the window took last and reads from there, re-synchronising.
    SettleReadAhead();
    return TAheadResult::None;
  }
  const uint32_t i = aheadTaken_++;
  const int32_t recNo = aheadFirstRecNo_ + static_cast<int32_t>(i);
  std::memcpy(buffer, ahead_.data() + size_t(i) * static_cast<size_t>(recordSize_),
              static_cast<size_t>(recordSize_));
  // The record information and bookmark as GetRecord writes them (this
  // class's own layout, hence no virtual call for the flag).
  uint8_t* info = buffer + RecordInfoOffset();
  std::memcpy(info, &recNo, sizeof recNo);
  info[4] = static_cast<uint8_t>(tk::bfCurrent);
  if (aheadIndex_) {
    const auto markSize = static_cast<size_t>(BookmarkSize());
    std::memcpy(info + kRecordInfoSize, aheadMarks_.data() + markSize * i, markSize);
  } else {
    const uint32_t bookmark = aheadFirst_ + i;
    std::memcpy(info + kRecordInfoSize, &bookmark, sizeof bookmark);
  }
  // Without calculated fields there is nothing to compute (GetCalcFields).
  if (CalcFieldsSize() > 0 || InternalCalcFields()) GetCalcFields(buffer);
  return TAheadResult::Taken;
}

void TOrdoDataSet::SettleReadAhead() {
  if (aheadCount_ == 0) return;
  const bool past = aheadTaken_ < aheadCount_ || aheadAtEnd_;
  // A run cut short: the next one starts small again.
  if (aheadTaken_ < aheadCount_) aheadLength_ = 0;
  const uint32_t last = aheadFirst_ + aheadTaken_ - 1;
  const bool taken = aheadTaken_ > 0;
  const bool index = aheadIndex_;
  const uint32_t lastTaken = aheadTaken_ - 1;
  DropReadAhead();
  if (!past || !taken) return;
  if (index) {
    const auto markSize = static_cast<size_t>(cursor_.Raw()->GetBookmarkSize());
    static_cast<void>(
        cursor_.Raw()->SetToBookmark(aheadMarks_.data() + markSize * lastTaken, false, false));
    return;
  }
  static_cast<void>(cursor_.Raw()->SetToBookmark(&last, false, false));
}

void TOrdoDataSet::DropReadAhead() noexcept {
  aheadCount_ = 0;
  aheadTaken_ = 0;
  aheadAtEnd_ = false;
}

template <class Body>
decltype(auto) TOrdoDataSet::WithReadHold(Body&& body) {
  if (readHeld_) return body();
  readHeld_ = true;
  return platform::TryFinally(
      [&]() -> decltype(auto) {
        cursor_->HoldReadLock();
        return body();
      },
      [&] {
        readHeld_ = false;
        // Giving the lock back does not depend on the position.
        cursor_.Raw()->ReleaseReadLock();
      });
}

template <class Fill>
int32_t TOrdoDataSet::FillWindow(Fill&& fill) {
  if (!cursor_) return 0;
  // The remote read-ahead count and the window's bound do not depend on the
  // position: set without settling a run read ahead.
  TDataCursor& raw = *cursor_.Raw();
  const uint32_t saved = raw.GetRemoteReadAheadCount();
  raw.SetRemoteReadAheadCount(static_cast<uint32_t>(std::max(1, BufferCount())));
  // The fill reads until the window is full: the cursor reads ahead no
  // further than the window's last row and the one a scroll brings in next
  // (read under the fill's lock rather than with a change check of its own).
  const int32_t wanted = BufferCount() - WindowRecordCount();
  raw.BeginWindowSteps(static_cast<uint32_t>(std::max(1, wanted)) + 1);
  return platform::TryFinally(
      [&] {
        // Several records read one after the other: one lock for all.
        if (wanted > 1) return WithReadHold(fill);
        return fill();
      },
      [&] {
        if (TDataCursor* cursor = cursor_.Raw()) {
          cursor->EndWindowSteps();
          cursor->SetRemoteReadAheadCount(saved);
        }
      });
}

int32_t TOrdoDataSet::GetNextRecords() {
  return FillWindow([&] { return tk::TDataSet::GetNextRecords(); });
}

int32_t TOrdoDataSet::GetPriorRecords() {
  return FillWindow([&] { return tk::TDataSet::GetPriorRecords(); });
}

void TOrdoDataSet::ReadWindowFromEnd(const std::function<void()>& reads) {
  if (std::exchange(windowHoldHandedOver_, false)) {
    // The lock ChangeThenFirst took for its change serves these reads too;
    // it is given back here, before First's events.
    platform::TryFinally(reads, [&] {
      readHeld_ = false;
      cursor_.Raw()->ReleaseReadLock();
    });
    return;
  }
  // The end's record and the window's others under one lock, as a window's
  // fill alone takes it: the move to the end reads pages too.
  if (cursor_ && BufferCount() > 1) {
    WithReadHold(reads);
    return;
  }
  reads();
}

void TOrdoDataSet::ChangeThenFirst(const std::function<bool()>& change) {
  // The window is read again from its first record: a run read ahead of it
  // is let go where the cursor stands, not settled with a key search (the
  // change and First place the cursor themselves). Should they not, the
  // base puts the cursor back on its record at its next use.
  if (aheadCount_ != 0) {
    DropReadAhead();
    CursorPosChanged();
  }
  // Between the change and First's reads run First's browse-mode check (the
  // dataset is in browse mode already: nothing to post) and its BeforeScroll
  // event, which may do anything: with a handler, or a window of one record
  // (read without a lock bracket of its own), the calls go one by one.
  if (!cursor_ || readHeld_ || BufferCount() <= 1 || BeforeScroll) {
    if (change()) First();
    return;
  }
  readHeld_ = true;
  const auto giveBack = [&] {
    windowHoldHandedOver_ = false;
    if (!readHeld_) return;
    readHeld_ = false;
    cursor_.Raw()->ReleaseReadLock();
  };
  try {
    cursor_->HoldReadLock();
    if (change()) {
      windowHoldHandedOver_ = true;
      First();
    }
  } catch (...) {
    giveBack();
    throw;
  }
  // Given back already unless First ended before its reads (or there was
  // no change).
  giveBack();
}

bool TOrdoDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  if (!cursor_ || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != tk::bfCurrent) return false;
  UpdateCursorPos();
  return cursor_->GetCurrentRecord(buffer, false) == 0;
}

// ---- Navigation ----------------------------------------------------------------------

void TOrdoDataSet::InternalFirst() {
  cursor_->SetToBegin();
}

void TOrdoDataSet::InternalLast() {
  cursor_->SetToEnd();
}

void TOrdoDataSet::InternalRefresh() {
  cursor_->Refresh();
}

void TOrdoDataSet::InternalGotoBookmark(const void* bookmark) {
  cursor_->SetToBookmark(bookmark, false, false);
}

void TOrdoDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  InternalGotoBookmark(buffer + BookmarkOffset());
}

int32_t TOrdoDataSet::RecNo() const {
  CheckActive();
  const bool calc = State() == tk::dsCalcFields;
  TRecordBuffer buffer = calc ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr || (!calc && WindowRecordCount() == 0)) return 0;
  int32_t recNo = 0;
  std::memcpy(&recNo, buffer + RecordInfoOffset(), sizeof recNo);
  return recNo;
}

void TOrdoDataSet::SetRecNo(int32_t recNo) {
  CheckBrowseMode();
  if (recNo == RecNo()) return;
  DoBeforeScroll();
  static_cast<void>(cursor_->SetToRecNo(recNo));
  Resync({tk::rmCenter});
  DoAfterScroll();
}

int32_t TOrdoDataSet::RecordCount() const {
  CheckActive();
  if (!cursor_) return 0;
  return static_cast<int32_t>(
      std::min<uint32_t>(cursor_.Raw()->GetRecordCount(), std::numeric_limits<int32_t>::max()));
}

uint64_t TOrdoDataSet::StoredChanges() const {
  const TDataCursor* cursor = cursor_.Raw();
  const TDataTable* table = cursor != nullptr ? cursor->GetTable() : nullptr;
  if (table == nullptr) return 0;
  return uint64_t{table->GetDataChangeCount()} + table->GetIndexChangeCount() +
         table->GetBlobChangeCount();
}

bool TOrdoDataSet::IsSequenced() const {
  if (!cursor_) return false;
  // A record number is an exact position unless a filter hides records
  // (physical order walks its bitmap of records, still every one of them).
  const TDataCursor& cursor = *cursor_.Raw();
  for (const auto& filter : cursor.GetFilters())
    if (filter->GetActive()) return false;
  return !(cursor.GetQueryResult() && cursor.IsPhysicalOrder());
}

// ---- Bookmarks ----------------------------------------------------------------------

bool TOrdoDataSet::BookmarkValid(const tk::TBookmark& bookmark) {
  if (!cursor_ || static_cast<int32_t>(bookmark.size()) != BookmarkSize()) return false;
  CursorPosChanged();
  return cursor_->SetToBookmark(bookmark.data(), false, false);
}

int32_t TOrdoDataSet::CompareBookmarks(const tk::TBookmark& a, const tk::TBookmark& b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? 1 : -1;
  }
  // Bookmarks of another order (or no cursor) cannot be compared.
  const auto size = static_cast<size_t>(BookmarkSize());
  if (!cursor_ || a.size() != size || b.size() != size) return 0;
  const int result = cursor_.Raw()->CompareBookmarks(a.data(), b.data());
  return result == 2 ? 0 : result;
}

// ---- Editing ------------------------------------------------------------------------------

bool TOrdoDataSet::GetCanModify() const {
  return canModify_;
}

void TOrdoDataSet::InternalEdit() {
  TRecordBuffer buffer = ActiveBuffer();
  cursor_->CheckResult(cursor_->GetCurrentRecord(buffer, true));
  std::memcpy(oldValues_.data(), buffer, static_cast<size_t>(recordSize_));
}

void TOrdoDataSet::InternalPost() {
  TRecordBuffer buffer = ActiveBuffer();
  if (State() == tk::dsEdit)
    cursor_->ModifyRecord(buffer, true, true);
  else
    cursor_->AppendRecord(buffer, true);
  ReleaseRecordBlobs(buffer);
}

void TOrdoDataSet::InternalAddRecord(TRecordBuffer buffer, bool) {
  // The engine places a new record by its keys: asked to insert, it appends.
  cursor_->AppendRecord(buffer, true);
  ReleaseRecordBlobs(buffer);
}

void TOrdoDataSet::InternalCancel() {
  if (State() == tk::dsEdit) cursor_->CancelRecord();
  // Only the values this record opened go: a stream on another buffer may
  // still read its own.
  TRecordBuffer buffer = ActiveBuffer();
  if (buffer != nullptr) ReleaseRecordBlobs(buffer);
}

void TOrdoDataSet::ReleaseRecordBlobs(TRecordBuffer buffer) {
  // The values the record's streams opened stay open in the cursor after a
  // post (its buffer still names them) until they are freed here; an
  // emptied value (blank, yet open) goes as well. Each value was opened
  // once per stream that did not share it, hence the bounded loop.
  // Every post and cancel comes here: a table without BLOB columns, the
  // usual case, is told by the cursor's list, read in place.
  const std::vector<TCursorField>& list = cursor_->GetFieldList();
  if (std::none_of(list.begin(), list.end(),
                   [](const TCursorField& f) { return f.Descriptor.FieldType == eftBlob; }))
    return;
  const uint16_t count = cursor_->GetFieldCount();
  for (uint16_t number = 1; number <= count; ++number) {
    TFieldDescriptor field{};
    cursor_->GetFieldDesc(number, field);
    if (field.FieldType != eftBlob) continue;
    for (size_t opened = 0; opened <= kMaxOpenBlobs; ++opened) {
      int32_t reference = 0;
      std::memcpy(&reference, buffer + field.Offset + 1, sizeof reference);
      if (reference >= 0 || cursor_->FreeBlob(number, buffer, false) != 0) break;
    }
  }
}

void TOrdoDataSet::InternalDelete() {
  cursor_->DeleteRecord(ActiveBuffer(), true);
}

void TOrdoDataSet::DoOnNewRecord() {
  if (copyOnAppend_) {
    UpdateCursorPos();
    TRecordBuffer buffer = ActiveBuffer();
    if (buffer != nullptr) {
      if (cursor_->CloneCurrentRecord(buffer) != 0) {
        // Nothing to copy (an empty table): the record keeps its defaults.
        cursor_->InitRecord(buffer);
      }
      std::memcpy(oldValues_.data(), buffer, static_cast<size_t>(recordSize_));
    } else {
      cursor_->InitRecordBuffer(oldValues_.data());
    }
  } else {
    cursor_->InitRecordBuffer(oldValues_.data());
  }
  tk::TDataSet::DoOnNewRecord();
}

// ---- Field access ---------------------------------------------------------------------------

bool TOrdoDataSet::GetFieldData(TField* field, void* buffer) {
  if (field->FieldNo() > 0) {
    TRecordBuffer record = GetActiveRecBuf();
    if (record == nullptr || !cursor_) return false;
    bool blank = true;
    TDataCursor& cursor = *cursor_.Raw();
    const auto number = static_cast<uint16_t>(field->FieldNo());
    const auto length = static_cast<uint32_t>(field->DataSize());
    // The field's descriptor straight from the cursor's list where it sits
    // at its number (the one GetField finds); else GetField looks it up.
    const std::vector<TCursorField>& list = cursor.GetFieldList();
    if (number <= list.size() && list[number - 1].Descriptor.FieldNumber == number)
      TDataCursor::ReadFieldValue(list[number - 1].Descriptor, record, buffer, length, blank);
    else
      cursor.GetField(number, record, buffer, length, blank);
    // A record being inserted or appended has no auto-increment value yet
    // (0 stands for none; the post gives it one): it shows blank, not 0.
    if (!blank && field->DataType() == tk::ftAutoInc && State() == tk::dsInsert &&
        GetBookmarkFlag(record) != tk::bfCurrent) {
      int32_t value = 0;
      cursor_.Raw()->GetField(static_cast<uint16_t>(field->FieldNo()), record, &value,
                              sizeof value, blank);
      if (value == 0) return false;
    }
    return !blank;
  }
  const TDataSetState state = State();
  TRecordBuffer record = state == tk::dsBlockRead ? TempBuffer() : GetActiveRecBuf();
  if (record == nullptr) return false;
  switch (state) {
    case tk::dsBrowse:
    case tk::dsEdit:
    case tk::dsInsert:
    case tk::dsCalcFields:
    case tk::dsBlockRead:
      break;
    default:
      return false;
  }
  const uint8_t* at = record + recordSize_ + field->Offset();
  if (at[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, at + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

tk::TFieldView TOrdoDataSet::ViewFieldData(TField* field, const uint8_t*& data,
                                           uint32_t& length) {
  const int32_t number = field->FieldNo();
  const TDataCursor* cursor = cursor_.Raw();
  if (number <= 0 || cursor == nullptr) return tk::TFieldView::Copy;
  const std::vector<TCursorField>& list = cursor->GetFieldList();
  const auto index = static_cast<size_t>(number - 1);
  if (index >= list.size()) return tk::TFieldView::Copy;
  const TFieldDescriptor& descriptor = list[index].Descriptor;
  if (descriptor.FieldNumber != number || descriptor.FieldType == eftBlob)
    return tk::TFieldView::Copy;
  // An auto-increment value has no has-value byte; a record being inserted
  // may show it blank (GetFieldData's rule).
  const bool autoInc = descriptor.FieldType == eftInteger && descriptor.SubType == efsAutoInc;
  const TDataSetState state = State();
  if (autoInc && state == tk::dsInsert) return tk::TFieldView::Copy;
  // Browsing, the state of nearly every read, takes the active buffer
  // without the walk through the other states.
  const TRecordBuffer record =
      state == tk::dsBrowse ? (IsEmpty() ? nullptr : ActiveBuffer()) : GetActiveRecBuf();
  if (record == nullptr) return tk::TFieldView::Null;
  // The has-value byte, then the stored value (as ReadFieldValue reads it);
  // an auto-increment value alone, never blank.
  if (autoInc) {
    data = record + descriptor.Offset;
  } else {
    if (record[descriptor.Offset] == 0) return tk::TFieldView::Null;
    data = record + descriptor.Offset + 1;
  }
  length = std::min<uint32_t>(descriptor.PhysicalSize,
                              static_cast<uint32_t>(std::max(field->DataSize(), 0)));
  return tk::TFieldView::Value;
}

void TOrdoDataSet::WriteCalculatedValue(TRecordBuffer record, TField* field,
                                        const void* buffer) const {
  // Its has-value byte, then its value (zeros for none).
  uint8_t* at = record + recordSize_ + field->Offset();
  at[0] = buffer != nullptr ? 1 : 0;
  if (buffer != nullptr)
    std::memcpy(at + 1, buffer, static_cast<size_t>(field->DataSize()));
  else
    std::memset(at + 1, 0, static_cast<size_t>(field->DataSize()));
}

void TOrdoDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  // A calculated or lookup value written while a record is calculated (each
  // record read with such fields): into the record's calculated part, as
  // the general path below writes it, without an event.
  if (state == tk::dsCalcFields && field->FieldNo() <= 0 && CalcBuffer() != nullptr) {
    WriteCalculatedValue(CalcBuffer(), field, buffer);
    return;
  }
  if (!tk::IsWriteState(state)) tk::DatabaseError(std::string(kNotEditOrInsert));
  if (state == tk::dsSetKey) {
    bool inIndex = false;
    for (uint8_t i = 0; i < keyFieldCount_; ++i)
      inIndex = inIndex || (field->FieldNo() > 0 && keyFields_[i] == field->FieldNo());
    if (field->FieldNo() < 0 || (keyFieldCount_ > 0 && !inIndex))
      tk::DatabaseErrorFmt(kFieldNotInIndex, {field->DisplayName()});
  }
  TRecordBuffer record = GetActiveRecBuf();
  if (record == nullptr) tk::DatabaseError(std::string(kNotEditOrInsert));
  if (field->FieldNo() > 0) {
    if (state == tk::dsCalcFields) tk::DatabaseError(std::string(kNotEditOrInsert));
    if (field->ReadOnly() && state != tk::dsSetKey && state != tk::dsFilter)
      tk::DatabaseErrorFmt(kFieldCannotBeModified, {field->DisplayName()});
    field->Validate(buffer);
    if (field->FieldKind() != tk::fkInternalCalc) {
      // A key buffer's value does not depend on where the cursor stands: a
      // detail's ranges set at each master move leave its read-ahead run
      // unsettled (the move lets it go without the key search a settle
      // makes).
      TDataCursor& cursor = state == tk::dsSetKey ? *cursor_.Raw() : *cursor_;
      cursor.PutField(static_cast<uint16_t>(field->FieldNo()), record, buffer,
                      static_cast<uint32_t>(field->DataSize()), false, false);
    }
  } else {
    WriteCalculatedValue(record, field, buffer);
  }
  if (state != tk::dsCalcFields && state != tk::dsFilter && state != tk::dsNewValue)
    DataEvent(tk::deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TOrdoDataSet::SetStateFieldValue(TDataSetState state, TField* field,
                                      const tk::Variant& value) {
  if (state == tk::dsOldValue) tk::DatabaseErrorFmt(kFieldCannotBeModified, {field->DisplayName()});
  tk::TDataSet::SetStateFieldValue(state, field, value);
}

bool TOrdoDataSet::GetIsIndexField(TField* field) {
  if (field->FieldNo() <= 0) return false;
  for (uint8_t i = 0; i < keyFieldCount_; ++i)
    if (keyFields_[i] == field->FieldNo()) return true;
  return false;
}

// ---- BLOB values ----------------------------------------------------------------------------

std::unique_ptr<tk::TStream> TOrdoDataSet::CreateBlobStream(TField* field,
                                                            tk::TBlobStreamMode mode) {
  auto* blob = dynamic_cast<tk::TBlobField*>(field);
  if (blob == nullptr || field->FieldNo() <= 0)
    tk::DatabaseErrorFmt(tk::kNotBlobField,
                         {field != nullptr ? field->DisplayName() : std::string()});
  return std::make_unique<TOrdoBlobStream>(*blob, mode);
}

void TOrdoDataSet::CloseBlob(TField* field) {
  TRecordBuffer record = GetActiveRecBuf();
  if (!cursor_ || record == nullptr || field->FieldNo() <= 0) return;
  static_cast<void>(cursor_->FreeBlob(static_cast<uint16_t>(field->FieldNo()), record, false));
}

int64_t TOrdoDataSet::GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& data) {
  if (!cursor_ || fieldNo <= 0 || fieldNo > std::numeric_limits<uint16_t>::max()) return 0;
  const auto number = static_cast<uint16_t>(fieldNo);
  const bool blockRead = BlockReadSize() > 0;
  const TField* field = FieldByNumber(fieldNo);
  const std::string fieldName = field != nullptr ? field->FieldName() : std::string();
  // A value that changes under the record is read again once after a
  // refresh (browsing only: a refresh would end an edit); a second change,
  // or a damaged value that always reads as changed, is refused.
  bool retry = true;
  for (;;) {
    TRecordBuffer record = GetActiveRecBuf();
    if (record == nullptr) return 0;
    uint32_t size = 0;
    std::exception_ptr error;
    const uint16_t code =
        GuardedRead([&] { return cursor_->OpenBlob(number, record, kBlobRead, size); }, error);
    if (code == ORDO_KEYORRECDELETED) {
      if (retry && State() == tk::dsBrowse) {
        retry = false;
        Refresh();
        continue;
      }
      if (blockRead) return 0;
      cursor_->CheckFieldResult(code, fieldName);
    }
    if (code != 0) return 0;
    uint32_t bytesRead = 0;
    uint16_t readCode = 0;
    platform::TryFinally(
        [&] {
          if (size == 0) return;
          if (data.size() < size) data.resize(uint64_t{size} + size / 4);
          readCode = GuardedRead(
              [&] {
                return cursor_->GetBlob(number, record, 0, data.data(), size, bytesRead, false);
              },
              error);
        },
        [&] { static_cast<void>(cursor_->FreeBlob(number, record, false)); });
    if (readCode != 0 && !blockRead) {
      if (error) std::rethrow_exception(error);
      cursor_->CheckFieldResult(readCode, fieldName);
    }
    return bytesRead;
  }
}

// ---- Block reading ---------------------------------------------------------------------------

void TOrdoDataSet::FreeBlockBuffer() noexcept {
  blockBuffer_.clear();
  blockBuffer_.shrink_to_fit();
  blockCapacity_ = 0;
  blockIndex_ = 0;
  blockCount_ = 0;
}

void TOrdoDataSet::SetBlockReadSize(int32_t size) {
  if (size == BlockReadSize()) return;
  if (size <= 0) {
    tk::TDataSet::SetBlockReadSize(size);
    FreeBlockBuffer();
    return;
  }
  if (Eof() || BufferCount() > 1 || !cursor_) return;
  FreeBlockBuffer();
  // The first block starts at the current record: the cursor steps back
  // before it.
  UpdateCursorPos();
  CursorPosChanged();
  static_cast<void>(cursor_->GetPriorRecord(nullptr));
  // At least one record fits, however large the record is.
  const uint64_t record = static_cast<uint64_t>(std::max(recordSize_, 1));
  uint64_t bytes =
      size == std::numeric_limits<int32_t>::max() ? 65536 : record * static_cast<uint64_t>(size);
  bytes = std::max(bytes, record);
  blockCapacity_ = static_cast<uint32_t>(
      std::min<uint64_t>(bytes / record, std::numeric_limits<uint32_t>::max()));
  blockBuffer_.assign(static_cast<size_t>(record * blockCapacity_), 0);
  blockIndex_ = blockCapacity_;
  blockCount_ = blockCapacity_;
  blockTotal_ = 0;
  tk::TDataSet::SetBlockReadSize(size);
  BlockReadNext();
}

void TOrdoDataSet::BlockReadNext() {
  if (blockCount_ > 0 && blockIndex_ < blockCount_ - 1) {
    ++blockIndex_;
  } else if (blockCount_ >= blockCapacity_) {
    uint32_t count = blockCapacity_;
    std::exception_ptr error;
    const uint16_t code =
        GuardedRead([&] { return cursor_->ReadRecordBlock(count, blockBuffer_.data()); }, error);
    if (code != 0 && code != ORDO_EOF) {
      if (error) std::rethrow_exception(error);
      cursor_->CheckResult(code);
    }
    blockCount_ = count;
    blockTotal_ += count;
    blockIndex_ = 0;
    if (count == 0) {
      Last();
      return;
    }
  } else {
    Last();
    return;
  }
  if (CalcFieldsSize() > 0) {
    // The calculated fields of the block's record, computed in the spare
    // buffer where they are read in this state.
    TRecordBuffer temp = TempBuffer();
    std::memcpy(temp, blockBuffer_.data() + static_cast<size_t>(recordSize_) * blockIndex_,
                static_cast<size_t>(recordSize_));
    GetCalcFields(temp);
  }
  DataEvent(tk::deDataSetScroll, -1);
}

}  // namespace ordo
