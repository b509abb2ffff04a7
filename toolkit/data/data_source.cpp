/*
 * Stands between one dataset and its data links: dataset events enter at DataEvent, go to the
 * links and then to this component's own handlers. State takes a separate path, where UpdateState
 * derives it from enabled_ and the dataset, and SetState stores and announces it only if it
 * differs. While that state is dsInactive, other events stop here. Attachments are recorded on
 * both sides, so they must change through SetDataSet, AddDataLink and RemoveDataLink.
 */
#include "toolkit/data/data_source.h"

#include <algorithm>

#include "toolkit/data/data_link.h"
#include "toolkit/data/messages.h"
#include "toolkit/data/pointer_snapshot.h"

namespace tk {

namespace {

// Sends the event to each of several links, the visual controls first, a
// link detached meanwhile skipped. Kept apart from the one-link case, which
// every scroll of a dataset with one control takes.
[[gnu::noinline]] void NotifyEachDataLink(const std::vector<TDataLink*>& dataLinks,
                                          TDataEvent event, intptr_t info) {
  const TPointerSnapshot<TDataLink> links(dataLinks);
  // Two passes give the order: with a plain link A ahead of a visual link B, the first pass
  // reaches B and the second A.
  for (const bool visual : {true, false})
    for (TDataLink* link : links)
      if (link->VisualControl() == visual &&
          std::find(dataLinks.begin(), dataLinks.end(), link) != dataLinks.end())
        link->DataEvent(event, info);
}

}  // namespace

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Must come first: SetState checks Destroying() and then skips the handlers, which would
  // otherwise run on a half-destroyed object.
  MarkDestroying();
  while (!dataLinks_.empty()) dataLinks_.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // Checked before anything changes, so a refused dataset leaves the present attachment as it was.
  if (IsLinkedTo(dataSet)) DatabaseError(std::string(kCircularDataLink));
  if (dataSet_ != nullptr) {
    TDataSet* old = dataSet_;
    // Cleared before the old dataset is told, so an UpdateState during the removal finds no
    // dataset and yields dsInactive.
    dataSet_ = nullptr;
    old->RemoveDataSource(this);
    RemoveFreeNotification(old);
  }
  dataSet_ = dataSet;
  if (dataSet != nullptr) {
    FreeNotification(dataSet);
    dataSet->AddDataSource(this);
  }
  UpdateState();
}

void TDataSource::SetEnabled(bool enabled) {
  enabled_ = enabled;
  UpdateState();
}

void TDataSource::Edit() {
  // Tests the source's own state_, which is dsInactive while disabled, so a disabled source starts
  // no edit.
  if (autoEdit_ && state_ == dsBrowse && dataSet_ != nullptr) dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  // The hop limit ends the walk if the masters form a loop that does not pass through this source.
  for (int32_t hops = 0; dataSet != nullptr && hops < 1000; ++hops) {
    const TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) return false;
    if (source == this) return true;
    dataSet = source->DataSet();
  }
  return false;
}

TDataLink* TDataSource::DataLinks(int32_t index) const {
  if (index < 0 || index >= DataLinkCount()) ListIndexError(index);
  return dataLinks_[static_cast<size_t>(index)];
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == dataSet_) SetDataSet(nullptr);
}

void TDataSource::AddDataLink(TDataLink* link) {
  // Listed before UpdateBufferCount, so that a count over the links includes the new one.
  dataLinks_.push_back(link);
  link->dataSource_ = this;
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
  link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  link->dataSource_ = nullptr;
  dataLinks_.erase(std::remove(dataLinks_.begin(), dataLinks_.end(), link), dataLinks_.end());
  link->UpdateState();
  if (dataSet_ != nullptr && !dataSet_->Destroying()) dataSet_->UpdateBufferCount();
}

void TDataSource::UpdateState() {
  SetState(enabled_ && dataSet_ != nullptr ? dataSet_->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState state) {
  if (state_ == state) return;
  const TDataSetState prior = state_;
  // Stored before notifying, so links that read State() see the new value; prior keeps the old one
  // for the last test.
  state_ = state;
  NotifyDataLinks(deUpdateState, 0);
  if (Destroying()) return;
  if (OnStateChange) OnStateChange(this);
  if (prior == dsInactive && OnDataChange) OnDataChange(this, nullptr);
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  // A single link (a control, a detail) gets the event once whatever its
  // kind, and nothing can detach it before it does.
  if (dataLinks_.size() == 1) {
    dataLinks_.front()->DataEvent(event, info);
    return;
  }
  if (!dataLinks_.empty()) NotifyEachDataLink(dataLinks_, event, info);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // Handled ahead of the dsInactive test, since an inactive source could otherwise never become
  // active.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == dsInactive) return;
  NotifyDataLinks(event, info);
  // The check every move sends has no handler here.
  if (event == deCheckBrowseMode) return;
  switch (event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

}  // namespace tk
