/*
 * Keeps a control in step with one field. Notifications of the base link arrive in the overrides,
 * which look the field up again or check that it is concerned, then pass on to the control through
 * the On... events. Modified marks text not yet written: UpdateData hands it over through
 * OnUpdateData, while Reset, a record change or a new lookup drops the mark.
 */
#include "toolkit/ui/field_data_link.h"

#include <utility>

namespace tk {

TFieldDataLink::TFieldDataLink() {
  SetVisualControl(true);
}

void TFieldDataLink::SetFieldName(const std::string& name) {
  if (fieldName_ == name) return;
  fieldName_ = name;
  UpdateField();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && field_ != nullptr && field_->CanModify();
}

bool TFieldDataLink::Edit() {
  if (!CanModify()) return false;
  TDataLink::Edit();
  return Editing();
}

void TFieldDataLink::Reset() {
  RecordChanged(nullptr);
}

void TFieldDataLink::Notify(const TNotifyEvent& event) {
  if (event) event(this);
}

void TFieldDataLink::UpdateField() {
  // A name the dataset lacks leaves the control empty.
  field_ = Active() && !fieldName_.empty() ? DataSet()->FindField(fieldName_) : nullptr;
  modified_ = false;
  Notify(OnDataChange);
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  Notify(OnActiveChange);
}

void TFieldDataLink::EditingChanged() {
  Notify(OnEditingChange);
}

void TFieldDataLink::FocusControl(TField** field) {
  if (*field == nullptr || *field != field_ || control_ == nullptr || !control_->CanFocus()) return;
  *field = nullptr;
  control_->SetFocus();
}

void TFieldDataLink::LayoutChanged() {
  UpdateField();
}

void TFieldDataLink::RecordChanged(TField* field) {
  // Null stands for the whole record, so it passes for whichever field is linked.
  if (field != nullptr && field != field_) return;
  modified_ = false;
  Notify(OnDataChange);
}

void TFieldDataLink::UpdateData() {
  if (!modified_) return;
  // The mark falls only after the handler returns: if the handler throws, the text still counts as
  // unwritten.
  if (field_ != nullptr && OnUpdateData) OnUpdateData(this);
  modified_ = false;
}

void TFieldDataLink::FollowTextEditor(std::function<void()> show, std::function<void()> write) {
  OnDataChange = [show](TObject*) { show(); };
  OnActiveChange = [show](TObject*) { show(); };
  OnEditingChange = [this, show](TObject*) {
    // Starting an edit also lands here; showing the field then would overwrite text the user has
    // already changed.
    if (!IsModified()) show();
  };
  OnUpdateData = [write](TObject*) { write(); };
}

void TFieldDataLink::ClearEvents() noexcept {
  OnDataChange = nullptr;
  OnActiveChange = nullptr;
  OnEditingChange = nullptr;
  OnUpdateData = nullptr;
}

}  // namespace tk
