#pragma once
// A push button: its caption keeps the "&" mark, which underlines the
// marked letter; a click puts its ModalResult on the form.

#include <QPushButton>

#include "toolkit/ui/control.h"

namespace tk {

class TButton : public TWidget<QPushButton> {
 public:
  explicit TButton(QWidget* parent);

  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
  // Enter clicks the default button unless another button has the focus.
  bool Default() const { return default_; }
  void SetDefault(bool value);
  // Esc clicks the cancel button.
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult result) { modalResult_ = result; }

  // Puts ModalResult on the form, then fires OnClick.
  void Click() override;

 protected:
  bool ClicksOnMouseRelease() const override { return false; }

 private:
  bool default_ = false;
  bool cancel_ = false;
  TModalResult modalResult_ = mrNone;
};

}  // namespace tk
