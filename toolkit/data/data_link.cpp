/*
 * Connects a consumer to a dataset through a data source and keeps a window of bufferCount_ rows
 * over the dataset's record buffers, starting at firstRecord_. Events enter through DataEvent:
 * state changes update the active and editing flags, scrolls and layout changes move the window,
 * and virtual hooks then tell the consumer. The master link uses those hooks to keep a list of
 * master fields and to signal when a detail dataset must follow them or stop.
 */
#include "toolkit/data/data_link.h"

#include <algorithm>

#include "toolkit/data/data_source.h"
#include "toolkit/data/messages.h"

namespace tk {

// ---- TDataLink --------------------------------------------------------------

TDataLink::~TDataLink() {
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  if (source != nullptr) {
    // The circle test comes before the old source is left, so a refused source leaves the link
    // connected as it was.
    if (auto* detail = dynamic_cast<TDetailDataLink*>(this)) {
      const TDataSet* detailSet = detail->GetDetailDataSet();
      if (detailSet != nullptr && detailSet->IsLinkedTo(source))
        DatabaseError(std::string(kCircularDataLink));
    }
  }
  if (dataSource_ != nullptr) dataSource_->RemoveDataLink(this);
  if (source != nullptr) source->AddDataLink(this);
}

TDataSet* TDataLink::DataSet() const noexcept {
  return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool readOnly) {
  if (readOnly_ == readOnly) return;
  readOnly_ = readOnly;
  UpdateState();
}

void TDataLink::SetBufferCount(int32_t count) {
  if (count < 1) count = 1;
  if (bufferCount_ == count) return;
  bufferCount_ = count;
  if (active_) {
    // The dataset adjusts its buffers first, because UpdateRange limits the window by the
    // dataset's buffer count.
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int32_t TDataLink::RecordCount() const {
  if (!active_) return 0;
  if (dataSource_->State() == dsSetKey) return 1;
  // With 10 records buffered, a window of 5 starting at 7 shows 10 - 7 = 3 rows.
  return std::clamp(DataSet()->recordCount_ - firstRecord_, 0, bufferCount_);
}

int32_t TDataLink::ActiveRecord() const {
  if (!active_ || dataSource_->State() == dsSetKey) return 0;
  // Rows count from the window's start: dataset record 7 with the window at 5 is row 2.
  // SetActiveRecord adds the same offset back.
  return DataSet()->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int32_t index) {
  if (!active_ || dataSource_->State() == dsSetKey) return;
  DataSet()->SetActiveRecord(index + firstRecord_);
}

bool TDataLink::Bof() const {
  return DataSet()->Bof();
}

bool TDataLink::Eof() const {
  return DataSet()->Eof();
}

int32_t TDataLink::MoveBy(int32_t distance) {
  return DataSet()->MoveBy(distance);
}

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_ != nullptr) dataSource_->Edit();
  // The answer is the link's own flag as UpdateState last set it, so a read-only link returns
  // false.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While this is set, DataEvent holds back the field and record changes that UpdateData itself
  // causes. It is reset on an exception too, or the link would go on ignoring them.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::UpdateState() {
  const TDataSetState state = dataSource_ != nullptr ? dataSource_->State() : dsInactive;
  // Activation goes first, so ActiveChanged runs before EditingChanged when both flags change.
  SetActive(state != dsInactive);
  SetEditing(IsEditState(state) && !readOnly_);
}

void TDataLink::UpdateRange() {
  const TDataSet* dataSet = DataSet();
  if (dataSet == nullptr) return;
  const int32_t active = dataSet->activeRecord_;
  // The window must contain the active record and stay within the buffers. With active 7, window 5
  // and 10 buffers, min is 3 and max is 5, so a start of 0 becomes 3. The inner max in the last
  // step keeps the bounds in order, as std::clamp requires.
  const int32_t min = std::max(0, active - bufferCount_ + 1);
  const int32_t max = std::min(active, std::max(0, dataSet->bufferCount_ - bufferCount_));
  firstRecord_ = std::clamp(firstRecord_, min, std::max(min, max));
}

void TDataLink::SetActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  // The window is placed before ActiveChanged, so the hook can already ask for rows.
  if (active)
    UpdateRange();
  else
    firstRecord_ = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool editing) {
  if (editing_ == editing) return;
  editing_ = editing;
  EditingChanged();
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  // An inactive link reacts to state changes alone.
  if (!active_) return;
  // Each move of the dataset sends these two, one after the other: tested
  // apart, they take no jump through the table of the others.
  if (event == deCheckBrowseMode) {
    CheckBrowseMode();
    return;
  }
  if (event == deDataSetScroll) {
    WindowEvent(event, info);
    return;
  }
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deLayoutChange:
      WindowEvent(event, info);
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField**>(info));
      break;
    default:
      break;
  }
}

void TDataLink::WindowEvent(TDataEvent event, intptr_t info) {
  int32_t count = 0;
  if (dataSource_->State() != dsSetKey) {
    const int32_t active = DataSet()->activeRecord_;
    // The event's info shifts the window first; count then moves it just far enough to show the
    // active record. With start 0, window 5, info 0 and active 6, last is 4, count is 2 and the
    // new start is 2. In dsSetKey the window stays put and count is 0.
    const int32_t first = firstRecord_ + static_cast<int32_t>(info);
    const int32_t last = first + bufferCount_ - 1;
    if (active > last)
      count = active - last;
    else if (active < first)
      count = active - first;
    firstRecord_ = first + count;
  }
  if (event == deDataSetChange)
    DataSetChanged();
  else if (event == deDataSetScroll)
    DataSetScrolled(count);
  else
    LayoutChanged();
}

// ---- TMasterDataLink ----------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& names) {
  if (fieldNames_ == names) return;
  fieldNames_ = names;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(fields_, fieldNames_);
    } catch (...) {
      // A failed lookup leaves no half-filled list, and RecordChanged does nothing while the list
      // is empty.
      fields_.clear();
      throw;
    }
  }
  if (detail_ == nullptr || !detail_->Active() || detail_->Destroying()) return;
  // An active master without master fields is treated like an inactive one: the detail gets the
  // disable event.
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange(this);
  } else if (OnMasterDisable) {
    OnMasterDisable(this);
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ != nullptr && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() {
  // The list holds plain field pointers, so it is looked up again after a layout change.
  ActiveChanged();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == dsSetKey || detail_ == nullptr || !detail_->Active() ||
      fields_.empty())
    return;
  // A null field stands for the whole record and passes; a named field matters only if it is one
  // of the master fields.
  if (field != nullptr && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange(this);
}

}  // namespace tk
