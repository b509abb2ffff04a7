#pragma once
// A multi-line edit of a field's text; line breaks are CR LF in the field.

#include <QWidget>

#include <cstdint>

#include "toolkit/ui/field_control.h"
#include "toolkit/ui/memo.h"

namespace tk {

class TDBMemo : public TMemo, public TFieldControl {
 public:
  explicit TDBMemo(QWidget* parent);
  ~TDBMemo() override;

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);
  bool WantsDialogKey(uint16_t key) const override;

 protected:
  bool event(QEvent* e) override;
  void FilterKeyChar(QChar& key) override;
  bool BeforeExit() override;

 private:
  void DataChange();
  void UpdateData();
  bool readOnly_ = false;
  bool settingText_ = false;
  bool shortcut_ = false;  // a Ctrl key is being handled: no character is typed
};

}  // namespace tk
