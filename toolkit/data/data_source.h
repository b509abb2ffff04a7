#pragma once
// TDataSource: the component that connects data links (controls, master and
// detail links, reports) to one dataset.
//
// The dataset's data events reach every link of every data source attached
// to it (links of visual controls first). State() follows the dataset's
// state while Enabled (dsInactive otherwise); a state change reaches the
// links and fires OnStateChange, and when it follows dsInactive also
// OnDataChange. Field, record, dataset, scroll and layout events fire
// OnDataChange (with the field for a field change); the update-record event
// fires OnUpdateData.
//
// AutoEdit lets a control put the dataset into dsEdit when the user starts
// typing (Edit()). Freeing a data source detaches its links; freeing its
// dataset detaches the data source.

#include <functional>
#include <vector>

#include "toolkit/data/component.h"
#include "toolkit/data/data_set.h"

namespace tk {

class TDataLink;

using TDataChangeEvent = std::function<void(TObject* sender, TField* field)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;

  TDataSet* DataSet() const noexcept { return dataSet_; }
  // Raises "Circular data links are not allowed." when the dataset follows
  // this data source, directly or through its masters.
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const noexcept { return enabled_; }
  void SetEnabled(bool enabled);
  bool AutoEdit() const noexcept { return autoEdit_; }
  void SetAutoEdit(bool autoEdit) noexcept { autoEdit_ = autoEdit; }
  TDataSetState State() const noexcept { return state_; }

  // Starts an edit when AutoEdit is set and the dataset browses.
  void Edit();
  // Whether dataSet follows this data source through its chain of masters.
  bool IsLinkedTo(const TDataSet* dataSet) const;

  int32_t DataLinkCount() const noexcept { return static_cast<int32_t>(dataLinks_.size()); }
  TDataLink* DataLinks(int32_t index) const;

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void DataEvent(TDataEvent event, intptr_t info);
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void SetState(TDataSetState state);
  void UpdateState();

  TDataSet* dataSet_ = nullptr;
  std::vector<TDataLink*> dataLinks_;
  bool enabled_ = true;
  bool autoEdit_ = true;
  TDataSetState state_ = dsInactive;
};

}  // namespace tk
