#pragma once
// A one-line edit of a field, through the field's edit mask while editing.

#include <QWidget>

#include <cstdint>

#include "toolkit/ui/field_control.h"
#include "toolkit/ui/mask_edit.h"

namespace tk {

class TDBEdit : public TMaskEdit, public TFieldControl {
 public:
  explicit TDBEdit(QWidget* parent);
  ~TDBEdit() override;

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);
  bool WantsDialogKey(uint16_t key) const override;

 protected:
  bool event(QEvent* e) override;
  void FilterKeyChar(QChar& key) override;
  void AfterEnter() override;
  bool BeforeExit() override;

 private:
  void DataChange();
  void UpdateData();
  void ShowText(bool forEditing);
  bool editing_ = false;  // showing the field's edit text with its mask
  bool readOnly_ = false;
  bool settingText_ = false;
  bool shortcut_ = false;  // a Ctrl key is being handled: no character is typed
};

}  // namespace tk
