#pragma once
// The link of a data-aware control to one field of its data source's
// dataset. A control follows its data source through it: it shows the field
// of the current record and follows every record, scroll, state and layout
// change. The changed text reaches the field when the control is left or
// the record is posted (UpdateRecord).

#include <functional>
#include <string>

#include "toolkit/data/data_link.h"
#include "toolkit/data/field.h"
#include "toolkit/ui/control.h"

namespace tk {

// The link of a control to one field of its data source's dataset.
class TFieldDataLink : public TDataLink {
 public:
  TFieldDataLink();

  const std::string& FieldName() const noexcept { return fieldName_; }
  void SetFieldName(const std::string& name);
  // The field, nullptr while the dataset is closed or has no such field.
  TField* Field() const noexcept { return field_; }
  // The control the dataset's FocusControl puts the focus on.
  TControl* Control() const noexcept { return control_; }
  void SetControl(TControl* control) noexcept { control_ = control; }

  // Whether the field can be changed through this link now.
  bool CanModify() const;
  // Starts an edit through the data source when allowed; true when editing.
  bool Edit();
  // The control's text changed: UpdateRecord will hand it to the field.
  void Modified() noexcept { modified_ = true; }
  bool IsModified() const noexcept { return modified_; }
  // Forgets the control's change and shows the field again.
  void Reset();

  TNotifyEvent OnDataChange;     // show the field's value
  TNotifyEvent OnEditingChange;  // the editing state changed
  TNotifyEvent OnUpdateData;     // write the control's value to the field
  TNotifyEvent OnActiveChange;   // the dataset opened or closed

  // The events of a control that edits the field's text: show is called when
  // the value, the dataset's state or (unless the control holds a change)
  // the editing state changes; write hands the control's value to the field.
  void FollowTextEditor(std::function<void()> show, std::function<void()> write);
  // Drops every event, for a control going away.
  void ClearEvents() noexcept;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void FocusControl(TField** field) override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  void Notify(const TNotifyEvent& event);

  std::string fieldName_;
  TField* field_ = nullptr;
  TControl* control_ = nullptr;
  bool modified_ = false;
};

}  // namespace tk
