/*
 * Keeps a dataset's window of record buffers, its state and the flow of events to its data
 * sources, and leaves the reading and writing of records to virtual methods. Opening sizes the
 * window after the largest link and fills it; navigation, edits and Resync then move buffer
 * pointers within it while the cursor is brought to the right record through SetCurrentRecord. One
 * spare buffer lies behind the rows, and each new record is read into it first. Changes reach the
 * links through DataEvent, which holds events back while controls are disabled or a block read
 * runs. Public operations call CheckBrowseMode before they move, so a pending edit is posted or
 * cancelled first.
 */
#include "toolkit/data/data_set.h"

#include <algorithm>
#include <cstring>

#include "platform/code_page.h"
#include "toolkit/data/data_link.h"
#include "toolkit/data/data_source.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/pointer_snapshot.h"
#include "toolkit/data/text_utils.h"

namespace tk {

namespace {

// Puts the state back on every path out of a scope.
class TStateRestorer {
 public:
  // Writes the state variable directly: no deUpdateState goes out and modified_ stays as it is,
  // unlike with SetState.
  TStateRestorer(TDataSetState& state, TDataSetState temporary) : state_(state), saved_(state) {
    state_ = temporary;
  }
  ~TStateRestorer() { state_ = saved_; }
  TStateRestorer(const TStateRestorer&) = delete;
  TStateRestorer& operator=(const TStateRestorer&) = delete;

 private:
  TDataSetState& state_;
  TDataSetState saved_;
};

}  // namespace

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner),
      codePageTable_(&platform::TCodePage::Get(1252)),
      fields_(this),
      fieldDefs_(this) {}

// The loop ends only because SetDataSet(nullptr) takes the source out of dataSources_.
// RemoveDataSource sees the destroying mark and leaves the window alone, so nothing is read from a
// dataset that is going away.
TDataSet::~TDataSet() {
  MarkDestroying();
  // A descendant closes itself in its own destructor; what may be left here
  // is released with the base's own slots only.
  state_ = dsInactive;
  while (!dataSources_.empty()) dataSources_.back()->SetDataSet(nullptr);
  fields_.Clear();
  SetBufferList(0);
}

// ---- Opening and closing -----------------------------------------------------

void TDataSet::SetActive(bool active) {
  // While the owner is still loading, the wish to open is only stored; Loaded() carries it out
  // once the other properties are there.
  if (Loading()) {
    streamedActive_ = active;
    return;
  }
  if (active == Active()) return;
  if (active) {
    Notify(BeforeOpen);
    internalOpenComplete_ = false;
    try {
      // A failed open is undone by CloseCursor. An error raised by that clean-up is handled on the
      // spot, so the caller gets the exception that made the open fail.
      OpenCursor(false);
    } catch (...) {
      try {
        CloseCursor();
      } catch (...) {
        HandleCurrentException(this);
      }
      throw;
    }
    // Stands outside the try: when a link or an AfterOpen handler raises here, the dataset stays
    // open in dsBrowse.
    OpenCursorComplete();
  } else {
    if (!Destroying()) Notify(BeforeClose);
    // The state changes before the cursor closes, so links hear of the closing while the record
    // buffers still exist.
    SetState(dsInactive);
    CloseCursor();
    if (!Destroying()) Notify(AfterClose);
  }
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (streamedActive_) {
    streamedActive_ = false;
    SetActive(true);
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery)
    InternalInitFieldDefs();
  else
    DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  // Tested before InternalOpen, so fields created during the open do not count as fields that were
  // there beforehand.
  defaultFields_ = FieldCount() == 0;
  InternalOpen();
  internalOpenComplete_ = true;
  // Does nothing unless IsCursorOpen() holds, hence its place after InternalOpen. It allocates the
  // window and reads the first records.
  UpdateBufferCount();
  // Set after the window is filled, because ActivateBuffers clears bof_ when the first record
  // arrives.
  bof_ = true;
}

void TDataSet::OpenCursorComplete() {
  SetState(dsBrowse);
  Notify(AfterOpen);
  if (!IsEmpty()) DoAfterScroll();
}

// ClearBuffers sets recordCount_ to 0 first, so SetBufferCount(0) has no rows to drop and only
// frees the buffers. InternalClose comes last, when no row is left that refers to the cursor.
void TDataSet::CloseCursor() {
  blockReadSize_ = 0;
  internalOpenComplete_ = false;
  FreeFieldBuffers();
  ClearBuffers();
  SetBufferCount(0);
  InternalClose();
}

// On a closed dataset the cursor is opened just far enough to read the definitions and closed
// again, also when reading them fails. No state change or open notification takes place.
void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
}

void TDataSet::UpdateIndexDefs() {}

void TDataSet::InternalRefresh() {}

void TDataSet::InternalHandleException() {
  HandleCurrentException(this);
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(std::string(kDataSetClosed));
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(std::string(kDataSetOpen));
}

void TDataSet::SetCodePage(uint16_t codePage) {
  CheckInactive();
  // Looked up before codePage_ is assigned, so a page that does not exist leaves both members as
  // they were.
  codePageTable_ = &platform::TCodePage::Get(codePage);  // raises for a page that does not exist
  codePage_ = codePage;
}

// ---- State -------------------------------------------------------------------

void TDataSet::SetState(TDataSetState state) {
  // Setting the same state again is silent. A real change clears modified_, so each edit or insert
  // starts unmodified.
  if (state_ == state) return;
  state_ = state;
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

// Raises disableCount_ itself rather than through DisableControls, so disableState_ and
// enableEvent_ keep their values and no event is sent at the end. Each call needs a RestoreState
// with the returned state.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState saved = state_;
  state_ = state;
  ++disableCount_;
  return saved;
}

void TDataSet::RestoreState(TDataSetState saved) {
  state_ = saved;
  if (disableCount_ > 0) --disableCount_;
}

void TDataSet::Notify(const TDataSetNotifyEvent& event) {
  if (event) event(this);
}

void TDataSet::DoBeforeScroll() {
  Notify(BeforeScroll);
}

void TDataSet::DoAfterScroll() {
  Notify(AfterScroll);
}

// ---- Data events ------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  // These three events are questions or requests to the links, not changes of data, so they leave
  // the counter alone.
  if (event != deCheckBrowseMode && event != deUpdateRecord && event != deFocusControl)
    ++dataEvents_;
  switch (event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      // Only stored values and internally calculated ones make the record modified. A change of a
      // calculated or lookup field does not lead to a post.
      if (field != nullptr &&
          (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc))
        SetModified(true);
      // Comes before field->Change(), so whatever that runs can already read the recalculated
      // fields.
      UpdateCalcFields();
      if (field != nullptr) field->Change();
      break;
    }
    case dePropertyChange:
      fieldDefs_.SetUpdated(false);
      break;
    default:
      break;
  }
  // The work above is done even when nobody is told; only the forwarding to the sources stops
  // here.
  if (!ControlsDisabled() && state_ != dsBlockRead) {
    if (dataSources_.size() == 1)
      dataSources_.front()->DataEvent(event, info);
    else if (!dataSources_.empty())
      SendToEachSource(event, info);
  } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange) {
    // A close or a layout change that passes unannounced is remembered, so the final
    // EnableControls sends deLayoutChange instead of the milder deDataSetChange.
    enableEvent_ = deLayoutChange;
  }
}

void TDataSet::SendToEachSource(TDataEvent event, intptr_t info) {
  // Works on a snapshot because a receiver may attach or detach sources meanwhile. The search in
  // the live list compares pointers only, so a source that has been detached, or even freed, is
  // skipped without being touched; a newly added one waits for the next event.
  const TPointerSnapshot<TDataSource> sources(dataSources_);
  for (TDataSource* source : sources)
    if (std::find(dataSources_.begin(), dataSources_.end(), source) != dataSources_.end())
      source->DataEvent(event, info);
}

void TDataSet::DisableControls() {
  // Only the outermost call records the state and resets the event to send; nested calls just
  // count.
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  --disableCount_;
  if (disableCount_ != 0) return;
  // The links learn a new state before the data event. If the dataset was closed at either end of
  // the disabled stretch, the second event is left out: a dataset opened meanwhile is announced by
  // deUpdateState alone.
  if (disableState_ != state_) DataEvent(deUpdateState, 0);
  if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(enableEvent_, 0);
}

void TDataSet::AddDataSource(TDataSource* source) {
  dataSources_.push_back(source);
  // The links of the new source may ask for more rows than the window has.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), source),
                     dataSources_.end());
  if (!Destroying()) UpdateBufferCount();
}

// ---- Fields ------------------------------------------------------------------

void TDataSet::CreateFields() {
  for (int32_t i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef* def = fieldDefs_.Items(i);
    // Types without a field class (ADT, arrays, ...) get no field.
    if (IsSupportedFieldType(def->DataType())) def->CreateField(this);
  }
}

void TDataSet::DestroyFields() {
  fields_.Clear();
}

// Gives each field its number or, for calculated and lookup fields, its place in the calculated
// part of the record. With binding false it only resets the numbers and the totals.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  internalCalcFields_ = false;
  fields_.DropLookupKeys();
  for (TField* field : fields_) {
    if (!binding) {
      field->fieldNo_ = 0;
      continue;
    }
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      field->fieldNo_ = -1;
      field->offset_ = calcFieldsSize_;
      // Each field takes one byte more than its data: data sizes 4 and 8 give offsets 0 and 5 and
      // a total of 14.
      calcFieldsSize_ += field->DataSize() + 1;
      if (field->FieldKind() == fkLookup) {
        if (field->LookupDataSet() == nullptr || field->KeyFields().empty() ||
            field->LookupKeyFields().empty() || field->LookupResultField().empty())
          DatabaseErrorFmt(kLookupInfoError, {field->DisplayName()});
        // The list itself is thrown away; the call makes FieldByName look up every key name now
        // rather than at the first lookup.
        std::vector<TField*> keys;
        GetFieldList(keys, field->KeyFields());
      }
      continue;
    }
    const TFieldDef* def = fieldDefs_.Find(field->FieldName());
    if (def->DataType() != field->DataType())
      DatabaseErrorFmt(kFieldTypeMismatch, {field->DisplayName(), FieldTypeName(field->DataType()),
                                            FieldTypeName(def->DataType())});
    const TFieldType type = field->DataType();
    // For the other types the declared size is not compared.
    const bool sized = IsStringType(type) || type == ftBytes || type == ftVarBytes || type == ftBCD;
    if (sized && def->Size() != field->Size())
      DatabaseErrorFmt(kFieldSizeMismatch, {field->DisplayName(), field->Size(), def->Size()});
    field->fieldNo_ = def->FieldNo();
    if (def->InternalCalcField()) internalCalcFields_ = true;
  }
}

void TDataSet::DefChanged() {}

// The order of the names is kept and empty names are skipped. ExtractFieldName moves pos forward,
// which is what ends the loop.
void TDataSet::GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const {
  list.clear();
  size_t pos = 0;
  while (pos < fieldNames.size()) {
    const std::string name = ExtractFieldName(fieldNames, pos);
    if (!name.empty()) list.push_back(FieldByName(name));
  }
}

Variant TDataSet::FieldValues(std::string_view fieldNames) const {
  // One name gives the plain value, several give an array in the order of the names.
  // SetFieldValues expects the same shape back.
  if (fieldNames.find(';') == std::string_view::npos) return FieldByName(fieldNames)->Value();
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  std::vector<Variant> values;
  values.reserve(list.size());
  for (TField* field : list) values.push_back(field->Value());
  return Variant::Array(std::move(values));
}

void TDataSet::SetFieldValues(std::string_view fieldNames, const Variant& values) {
  if (fieldNames.find(';') == std::string_view::npos) {
    FieldByName(fieldNames)->SetValue(values);
    return;
  }
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetValue(values[static_cast<int32_t>(i)]);
}

void TDataSet::CheckRequiredFields() {
  for (TField* field : fields_) {
    // Read-only, calculated and auto-increment fields are left out, since the user cannot supply
    // their value.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData &&
        field->DataType() != ftAutoInc && field->IsNull()) {
      // Must come before the raise, which leaves the method at the first missing field.
      field->FocusControl();
      DatabaseErrorFmt(kFieldRequired, {field->DisplayName()});
    }
  }
}

void TDataSet::FreeFieldBuffers() {
  // Every scroll comes here: fields without per-record state are skipped
  // without a call each.
  if (fields_.RecordStateCount() == 0) return;
  for (TField* field : fields_)
    if (field->KeepsRecordState()) field->FreeBuffers();
}

bool TDataSet::GetFieldData(int32_t fieldNo, void* buffer) {
  TField* field = FieldByNumber(fieldNo);
  return field != nullptr && GetFieldData(field, buffer);
}

TFieldView TDataSet::ViewFieldData(TField*, const uint8_t*&, uint32_t&) {
  return TFieldView::Copy;
}

int64_t TDataSet::GetBlobFieldData(int32_t fieldNo, std::vector<uint8_t>& data) {
  TField* field = FieldByNumber(fieldNo);
  if (field == nullptr) return 0;
  std::unique_ptr<TStream> stream = CreateBlobStream(field, bmRead);
  const std::string bytes = stream->ReadRest();
  // The vector grows but never shrinks, so the result and not data.size() is the blob's length: a
  // 30-byte blob read into a vector of 100 returns 30 and leaves 70 old bytes.
  if (data.size() < bytes.size()) data.resize(bytes.size());
  std::memcpy(data.data(), bytes.data(), bytes.size());
  return static_cast<int64_t>(bytes.size());
}

// The base has no blobs, so every call raises; a descendant with blob fields overrides this.
std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
  DatabaseErrorFmt(kNotBlobField, {field->DisplayName()});
}

void TDataSet::CloseBlob(TField*) {}

// Reads the field as if the dataset were in the given state, so code that picks its buffer by
// state_ returns that state's value. The state comes back even when the read raises, and the links
// notice nothing of the switch.
Variant TDataSet::GetStateFieldValue(TDataSetState state, TField* field) {
  if (field->FieldKind() != fkData && field->FieldKind() != fkInternalCalc) return Variant::Null();
  TStateRestorer restore(state_, state);
  return field->Value();
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField* field, const Variant& value) {
  if (field->FieldKind() != fkData) return;
  TStateRestorer restore(state_, state);
  field->SetValue(value);
}

bool TDataSet::GetIsIndexField(TField*) {
  return false;
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) {
  return false;
}

// The base converts nothing. For "abc" it moves 4 bytes, the closing zero included, and returns 3;
// memmove allows the two areas to overlap.
int32_t TDataSet::Translate(const char* source, char* dest, bool) {
  const size_t length = std::strlen(source);
  if (dest != source) std::memmove(dest, source, length + 1);
  return static_cast<int32_t>(length);
}

// ---- Calculated fields ------------------------------------------------------

void TDataSet::ClearCalcFields(TRecordBuffer) {}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  calcBuffer_ = buffer;
  // In dsInternalCalc the buffer is neither cleared nor are lookups fetched; only the event runs.
  // Otherwise lookups come before OnCalcFields, so its handler can use their values.
  if (state_ != dsInternalCalc) {
    ClearCalcFields(buffer);
    for (TField* field : fields_)
      if (field->FieldKind() == fkLookup) field->CalcLookupValue();
  }
  Notify(OnCalcFields);
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ == 0 && !internalCalcFields_) return;
  // The temporary state also stops recursion: a field assigned in OnCalcFields raises
  // deFieldChange, and UpdateCalcFields returns at once in dsCalcFields.
  TStateRestorer restore(state_, dsCalcFields);
  CalculateFields(buffer);
}

void TDataSet::UpdateCalcFields() {
  if (state_ == dsSetKey || state_ == dsCalcFields) return;
  // autoCalcFields_ governs only calculated and lookup fields; internally calculated ones follow
  // every change.
  if ((calcFieldsSize_ > 0 && autoCalcFields_) || internalCalcFields_) {
    TRecordBuffer buffer = ActiveBuffer();
    if (buffer != nullptr) GetCalcFields(buffer);
  }
}

// ---- The buffer window ------------------------------------------------------

TRecordBuffer TDataSet::AllocRecordBuffer() {
  // The trailing parentheses zero the buffer. A descendant that allocates differently must
  // override FreeRecordBuffer as well.
  return new uint8_t[static_cast<size_t>(GetRecordBufferSize())]();
}

void TDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

TRecordBuffer TDataSet::Buffers(int32_t index) const {
  // The spare buffer counts as a valid index here, one past the last possible row.
  if (index < 0 || index >= bufferListCount_) ListIndexError(index);
  return buffers_[static_cast<size_t>(index)];
}

void TDataSet::SetBufferList(int32_t count) {
  // The list goes back to the start of its slots, then shrinks or grows.
  if (firstSlot_ != 0) {
    // The target lies before the source, so a forward copy is right even when the two ranges
    // overlap.
    std::copy(buffers_, buffers_ + bufferListCount_, bufferSlots_.begin());
    firstSlot_ = 0;
    buffers_ = bufferSlots_.data();
  }
  while (bufferListCount_ > count) {
    TRecordBuffer buffer = buffers_[--bufferListCount_];
    FreeRecordBuffer(buffer);
  }
  if (count == 0) {
    bufferSlots_ = {};
    buffers_ = nullptr;
    return;
  }
  // Room to slide the list by many places before it moves back.
  const size_t slots = static_cast<size_t>(count) * 4;
  if (bufferSlots_.size() < slots) {
    // Growing may move the storage, so buffers_ has to be taken again. A window of 3 rows has 4
    // buffers and gets 16 slots.
    bufferSlots_.resize(slots, nullptr);
    buffers_ = bufferSlots_.data();
  }
  while (bufferListCount_ < count) {
    // The slot is emptied and counted before the allocation, so if that raises, the list ends in a
    // null pointer, which delete[] accepts.
    buffers_[bufferListCount_] = nullptr;
    ++bufferListCount_;
    buffers_[bufferListCount_ - 1] = AllocRecordBuffer();
  }
}

// Takes one buffer out and puts it back at another index; those between shift by one. Only
// pointers move, never record data. With A B C D, MoveBuffer(0, 3) gives B C D A and MoveBuffer(3,
// 1) gives A D B C. End-to-end moves, the usual case when scrolling, go to SlideBuffers.
void TDataSet::MoveBuffer(int32_t from, int32_t to) {
  if (from == to) return;
  const int32_t last = bufferListCount_ - 1;
  if (from == 0 && to == last) {
    SlideBuffers(true);
  } else if (from == last && to == 0) {
    SlideBuffers(false);
  } else if (from < to) {
    std::rotate(buffers_ + from, buffers_ + from + 1, buffers_ + to + 1);
  } else {
    std::rotate(buffers_ + to, buffers_ + from, buffers_ + from + 1);
  }
}

// Rotates the whole list by one place by writing a single pointer and shifting the start of the
// list. With 4 buffers in 16 slots a list starting at slot 0 can go forward 12 times before its
// pointers are copied back. Slots outside the list may hold stale pointers and must not be read.
void TDataSet::SlideBuffers(bool forward) {
  const auto count = static_cast<size_t>(bufferListCount_);
  TRecordBuffer* slots = bufferSlots_.data();
  if (forward) {
    // No slot after the list: it starts over at the first slot.
    if (firstSlot_ + count == bufferSlots_.size()) {
      std::copy(slots + firstSlot_, slots + firstSlot_ + count, slots);
      firstSlot_ = 0;
    }
    slots[firstSlot_ + count] = slots[firstSlot_];
    ++firstSlot_;
  } else {
    if (firstSlot_ == 0) {
      const size_t start = bufferSlots_.size() - count;
      // The list jumps to the end of the slots, which makes room to slide backwards. With 4
      // buffers in 16 slots it starts at 12, then at 11 after the step below.
      std::copy_backward(slots, slots + count, slots + start + count);
      firstSlot_ = start;
    }
    slots[firstSlot_ - 1] = slots[firstSlot_ + count - 1];
    --firstSlot_;
  }
  buffers_ = slots + firstSlot_;
}

// Rows added or dropped in front of the window shift all indexes, so the links' first rows move
// along and keep showing the same records.
void TDataSet::AdjustLinksFirstRecord(int32_t delta) {
  if (delta == 0) return;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->dataLinks_)
      if (link->active_) link->firstRecord_ += delta;
}

void TDataSet::SetBufferCount(int32_t count) {
  if (count < 0) count = 0;
  if (count == bufferCount_) return;
  if (count < bufferCount_ && recordCount_ > count) {
    // Drop the records after the active one first, then the first ones.
    int32_t excess = recordCount_ - count;
    // The active record must survive. Going from 5 rows with row 3 active to 2 rows, excess is 3:
    // one row goes from the end, then two from the front, and the active record becomes row 1.
    const int32_t after = std::min(excess, recordCount_ - 1 - activeRecord_);
    recordCount_ -= after;
    excess -= after;
    if (excess > 0) {
      // Index bufferCount_ is the spare's place, the last of bufferCount_ + 1 buffers, so each
      // dropped row ends up behind the rows that stay.
      for (int32_t i = 0; i < excess; ++i) MoveBuffer(0, bufferCount_);
      recordCount_ -= excess;
      activeRecord_ -= excess;
      // -1 means the cursor stands on none of the rows, here because its row was dropped.
      currentRecord_ = currentRecord_ >= excess ? currentRecord_ - excess : -1;
      AdjustLinksFirstRecord(-excess);
    }
    if (currentRecord_ >= recordCount_) CursorPosChanged();
  }
  // One buffer more than there are rows, as the reading methods need the spare.
  SetBufferList(count == 0 ? 0 : count + 1);
  bufferCount_ = count;
  if (count > 0 && IsCursorOpen() && !Destroying()) {
    // New room is filled with following records first, then with preceding ones. The latter push
    // the rows down, so the links' windows shift by their number.
    GetNextRecords();
    if (recordCount_ < bufferCount_) AdjustLinksFirstRecord(GetPriorRecords());
  }
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->dataLinks_)
      if (link->active_) link->UpdateRange();
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  // A window has at least one row. Links that are not active count too: requests for 1, 3 and 10
  // rows give 10.
  int32_t count = 1;
  for (TDataSource* source : dataSources_)
    for (TDataLink* link : source->dataLinks_) count = std::max(count, link->bufferCount_);
  SetBufferCount(count);
}

// Both ends true is how an empty dataset looks. The buffers themselves stay allocated.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// Declares buffer 0 to be the only row, so the record must already be there when this is called.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

void TDataSet::SetActiveRecord(int32_t index) {
  if (recordCount_ == 0) return;
  activeRecord_ = std::clamp(index, 0, recordCount_ - 1);
}

// Brings the underlying cursor to the record of a row, unless it is there already. The row's
// bookmark flag decides how: a row flagged bfBOF or bfEOF has no record to go to, so the cursor
// goes to that end. The index is not checked and must name an allocated buffer.
void TDataSet::SetCurrentRecord(int32_t index) {
  if (currentRecord_ == index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    // When the last row is the one being inserted and is flagged bfCurrent, the record under the
    // cursor is itself the next row; gmNext would skip it.
    if (state_ == dsInsert && currentRecord_ == activeRecord_ &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  // Reads into the spare, so the rows are untouched when there is no further record.
  const bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], mode, true) == grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    // In a full window the first row becomes the spare: r1 r2 r3 with r4 in the spare turns into
    // r2 r3 r4 with r1 spare. activeRecord_ stays, so that index now names the following record.
    MoveBuffer(0, recordCount_);
  }
  currentRecord_ = recordCount_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmPrior, true) == grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(recordCount_, 0);
    // While there is room the active index rises with the rows and keeps its record. In a full
    // window it stays and so names the record before; the last row has become the spare.
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

int32_t TDataSet::GetNextRecords() {
  int32_t count = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++count;
  return count;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t count = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++count;
  return count;
}

// Reads the window again around the record the cursor stands on and tells the links. Callers must
// put the cursor there first.
void TDataSet::Resync(TResyncMode mode) {
  if (bufferListCount_ == 0) return;
  TRecordBuffer spare = buffers_[static_cast<size_t>(recordCount_)];
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    // With rmExact a record that is gone is an error. Without it the next record and then the
    // prior one take its place, and the window is cleared only when all three reads fail.
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(std::string(kRecordNotFound));
  } else if (GetRecord(spare, gmCurrent, false) != grOK &&
             GetRecord(spare, gmNext, false) != grOK && GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Number of rows wanted above the record: its old position, or the middle, which is 4 for a
  // window of 10.
  int32_t count = mode.Contains(rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  currentRecord_ = 0;
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    // Fills what is still free near the end of the data. Centred in 10 rows, the very last record
    // first gets 4 rows above and none below, then 5 more above if there are that many.
    GetPriorRecords();
  } catch (...) {
    // The old rows are already gone, so the links must be told even though the read failed.
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// ---- Navigation -------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  FreeFieldBuffers();
  ClearBuffers();
  try {
    ReadWindowFromEnd([this] {
      InternalFirst();
      GetNextRecord();
      GetNextRecords();
    });
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Comes after the read, since ActivateBuffers clears both end marks with the first record.
  bof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  FreeFieldBuffers();
  ClearBuffers();
  try {
    ReadWindowFromEnd([this] {
      InternalLast();
      // The window fills from the bottom up. Each earlier record raises activeRecord_, so the last
      // record stays active: row 2 in a window of 3.
      GetPriorRecord();
      GetPriorRecords();
    });
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Next() {
  if (blockReadSize_ > 0)
    BlockReadNext();
  else
    MoveBy(1);
}

void TDataSet::Prior() {
  MoveBy(-1);
}

int32_t TDataSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  int32_t moved = 0;
  DoBeforeScroll();
  // BeforeScroll has already fired at this point, but at an end nothing is sent to the links and
  // AfterScroll does not follow.
  if (!((distance > 0 && !eof_) || (distance < 0 && !bof_))) return 0;
  FreeFieldBuffers();
  bof_ = false;
  eof_ = false;
  int32_t scroll = 0;
  try {
    if (distance > 0) {
      if (activeRecord_ < recordCount_ - 1) {
        // Moves inside the window first, without reading. In a window of 3 at row 0, MoveBy(3)
        // takes 2 steps here and reads one record below, giving moved 3 and scroll -1.
        const int32_t step = std::min(recordCount_ - activeRecord_ - 1, distance);
        moved += step;
        distance -= step;
        activeRecord_ += step;
      }
      while (distance > 0) {
        if (!GetNextRecord()) {
          // Only a failed read sets the mark, so arriving on the last record leaves eof_ false
          // until one more step is tried.
          eof_ = true;
          break;
        }
        ++moved;
        --distance;
        --scroll;
      }
    } else {
      if (activeRecord_ > 0) {
        const int32_t step = std::min(activeRecord_, -distance);
        moved -= step;
        distance += step;
        activeRecord_ -= step;
      }
      while (distance < 0) {
        if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        --moved;
        ++distance;
        ++scroll;
      }
    }
  } catch (...) {
    // Steps made before the error remain, so the links still have to follow them.
    DataEvent(deDataSetScroll, scroll);
    throw;
  }
  DataEvent(deDataSetScroll, scroll);
  DoAfterScroll();
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // InternalRefresh and Resync work from the cursor, so it must first stand on the active record.
  UpdateCursorPos();
  InternalRefresh();
  // Records another process changed in the lookup datasets show again.
  for (TField* field : fields_)
    if (field->Lookup()) field->DropLookupCache();
  Resync({});
}

int32_t TDataSet::RecNo() const {
  // The base knows neither record numbers nor a count and answers -1 for both; SetRecNo is
  // ignored.
  return -1;
}

void TDataSet::SetRecNo(int32_t) {}

int32_t TDataSet::RecordCount() const {
  return -1;
}

bool TDataSet::IsSequenced() const {
  return true;
}

// ---- Bookmarks ----------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  TRecordBuffer buffer = ActiveBuffer();
  // An empty bookmark stands for no stored record: a closed or empty dataset, no bookmark support,
  // or a row such as a new one that is not flagged bfCurrent.
  if (!Active() || recordCount_ == 0 || buffer == nullptr || bookmarkSize_ <= 0 ||
      GetBookmarkFlag(buffer) != bfCurrent)
    return {};
  TBookmark bookmark(static_cast<size_t>(bookmarkSize_));
  GetBookmarkData(buffer, bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  // InternalGotoBookmark receives a bare pointer without a length, so the size has to be checked
  // here.
  if (static_cast<int32_t>(bookmark.size()) != bookmarkSize_)
    DatabaseError(std::string(kBookmarkNotFound));
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}

int32_t TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // An empty bookmark sorts before any other, and two empty ones are equal. The rest compare byte
  // by byte, and a bookmark that is the beginning of a longer one comes first.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// ---- Editing -----------------------------------------------------------------

bool TDataSet::GetCanModify() const {
  return true;
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(std::string(kDataSetReadOnly));
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Insert and Append may replace this flag with bfBOF or bfEOF, so they set theirs after calling
  // InitRecord.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::InternalEdit() {}

void TDataSet::InternalInsert() {}

void TDataSet::InternalPost() {
  CheckRequiredFields();
}

void TDataSet::InternalCancel() {}

void TDataSet::DoOnNewRecord() {
  Notify(OnNewRecord);
}

// Runs the operation with the cursor on the active record. Without a handler the database error
// goes on to the caller; any action other than daFail and daAbort repeats the operation, cursor
// positioning included, as often as the handler asks.
void TDataSet::CheckOperation(const std::function<void()>& operation,
                              const TDataSetErrorEvent& onError) {
  for (;;) {
    try {
      UpdateCursorPos();
      operation();
      return;
    } catch (EDatabaseError& error) {
      TDataAction action = daFail;
      if (onError) onError(this, error, action);
      if (action == daFail) throw;
      if (action == daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (recordCount_ == 0) {
    // With no record to edit, an edit becomes the insertion of the first one.
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Notify(BeforeEdit);
  // Runs before SetState, so a failure here leaves the dataset in dsBrowse.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Notify(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Notify(BeforeInsert);
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    // Runs in dsInsert so that the handler can assign default values. If it raises, the insert is
    // taken back and the window read again.
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Defaults assigned in OnNewRecord do not count as changes: a new record the user never touches
  // is cancelled, not posted, by CheckBrowseMode.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  Notify(AfterInsert);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Must be taken before the buffers move, while the active row still holds the old record.
  const TBookmark oldCurrent = GetBookmark();
  // The spare becomes the active row and pushes the others down. With r1 r2 r3 and row 1 active,
  // the window reads r1, new, r2; r3 leaves a full window and its buffer is the new spare.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (recordCount_ == 0)
    SetBookmarkFlag(buffer, bfBOF);
  else if (!oldCurrent.empty())
    SetBookmarkData(buffer, oldCurrent.data());
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  // Set by hand rather than through ActivateBuffers, which would also clear the eof_ that
  // ClearBuffers has just set.
  recordCount_ = 1;
  bof_ = false;
  // bfEOF on row 0 sends the cursor to the end, so the last stored records are read in above the
  // new one. In a window of 3 the new row ends as row 2.
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::InternalAddRecord(TRecordBuffer, bool) {
  InternalPost();
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  AddRecord(values, false);
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  AddRecord(values, true);
}

// Adds a complete record in one go: the insert events fire only in part, as OnNewRecord and
// AfterInsert do not run, and the links are not asked for pending values.
void TDataSet::AddRecord(const std::vector<Variant>& values, bool append) {
  BeginInsertAppend();
  TRecordBuffer buffer = nullptr;
  if (append) {
    ClearBuffers();
    buffer = buffers_[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    recordCount_ = 1;
    bof_ = false;
  } else {
    const TBookmark oldCurrent = GetBookmark();
    MoveBuffer(recordCount_, activeRecord_);
    buffer = ActiveBuffer();
    InitRecord(buffer);
    if (recordCount_ == 0)
      SetBookmarkFlag(buffer, bfBOF);
    else if (!oldCurrent.empty())
      SetBookmarkData(buffer, oldCurrent.data());
    if (recordCount_ < bufferCount_) ++recordCount_;
  }
  SetState(dsInsert);
  try {
    // Values go to the fields by position. Surplus values are ignored, a null clears its field,
    // and an empty Variant leaves the field as InitRecord made it.
    const int32_t count = std::min(FieldCount(), static_cast<int32_t>(values.size()));
    for (int32_t i = 0; i < count; ++i) {
      const Variant& value = values[static_cast<size_t>(i)];
      if (value.IsNull())
        fields_[i]->Clear();
      else if (!value.IsEmpty())
        fields_[i]->SetValue(value);
    }
    Notify(BeforePost);
    CheckOperation([this, buffer, append] { InternalAddRecord(buffer, append); }, OnPostError);
  } catch (...) {
    // Nothing was added: the values this record opened go, the window is
    // read again around the record the cursor stands on.
    try {
      InternalCancel();
    } catch (...) {
      HandleCurrentException(this);
    }
    FreeFieldBuffers();
    SetState(dsBrowse);
    // Forgets which row the cursor was thought to be on, so the position is not carried over from
    // the failed attempt.
    CursorPosChanged();
    Resync({});
    throw;
  }
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  Notify(AfterPost);
}

void TDataSet::UpdateRecord() {
  if (!IsWriteState(state_)) DatabaseError(std::string(kNotEditing));
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Post() {
  // The controls write their pending values first, so BeforePost and the required-field check see
  // the final record.
  UpdateRecord();
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Notify(BeforePost);
  // If this raises, the lines below do not run and the dataset stays in its edit or insert state
  // with the values kept.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  Notify(AfterPost);
}

void TDataSet::Cancel() {
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Notify(BeforeCancel);
  // Noted now because SetState below changes state_. Dropping a new record makes another one
  // active, which counts as a scroll; cancelling an edit does not.
  const bool scrolls = state_ == dsInsert;
  if (scrolls) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  Notify(AfterCancel);
  if (scrolls) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A record not posted yet has nothing stored to delete, so the insert is cancelled instead.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError(std::string(kDataSetEmpty));
  DataEvent(deCheckBrowseMode, 0);
  Notify(BeforeDelete);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // The deleted record should no longer be found, so the empty mode lets the next one, or else the
  // prior one, become active.
  Resync({});
  Notify(AfterDelete);
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Comes before the test of modified_, because a value still pending in a control may be what
      // sets it. An unmodified edit is cancelled, so nothing is written.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

// ---- Searching and filters --------------------------------------------------

bool TDataSet::Locate(std::string_view, const Variant&, TLocateOptions) {
  return false;
}

Variant TDataSet::Lookup(std::string_view, const Variant&, std::string_view) {
  return Variant::Null();
}

bool TDataSet::FindRecord(bool, bool) {
  return false;
}

bool TDataSet::FindFirst() {
  // The first argument asks to start from an end of the data, the second to search forward. The
  // base finds nothing, so found_ becomes false.
  found_ = FindRecord(true, true);
  return found_;
}

bool TDataSet::FindLast() {
  found_ = FindRecord(true, false);
  return found_;
}

bool TDataSet::FindNext() {
  found_ = FindRecord(false, true);
  return found_;
}

bool TDataSet::FindPrior() {
  found_ = FindRecord(false, false);
  return found_;
}

// The filter setters here only store their value; a descendant that filters has to act on the
// change itself.
void TDataSet::SetFilterText(const std::string& text) {
  filterText_ = text;
}

void TDataSet::SetFiltered(bool filtered) {
  filtered_ = filtered;
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  filterOptions_ = options;
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  onFilterRecord_ = std::move(handler);
}

void TDataSet::SetBlockReadSize(int32_t size) {
  if (size > 0) {
    CheckActive();
    // DataEvent forwards nothing in dsBlockRead, and state_ is already set when SetState sends its
    // event, so the links do not hear of this switch either.
    SetState(dsBlockRead);
  } else if (state_ == dsBlockRead) {
    SetState(dsBrowse);
    // The controls were not told of the records read meanwhile.
    DataEvent(deDataSetChange, 0);
  }
  blockReadSize_ = size > 0 ? size : 0;
}

void TDataSet::BlockReadNext() {
  MoveBy(1);
}

// ---- Links ---------------------------------------------------------------------

TDataSource* TDataSet::GetDataSource() const {
  return nullptr;
}

// Follows the chain from a source to its dataset and on to that dataset's own source. If detail
// hangs on master, asking master about detail's source goes from detail to master's source and
// finds master, so the link would be circular.
bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  // A chain longer than any real one is a loop that does not pass here.
  for (int32_t hops = 0; source != nullptr && hops < 1000; ++hops) {
    const TDataSet* dataSet = source->DataSet();
    if (dataSet == nullptr) return false;
    if (dataSet == this) return true;
    source = dataSet->GetDataSource();
  }
  return false;
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields,
                                   std::vector<TField*>& detailFields) {
  // The base has no master link, so both lists come back empty whatever they held.
  masterFields.clear();
  detailFields.clear();
}

}  // namespace tk
