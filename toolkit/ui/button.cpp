/*
 * Sends Qt's clicked signal through Click, which sets the form's modal result before OnClick runs,
 * so a handler has the last word on it.
 */
#include "toolkit/ui/button.h"

#include "toolkit/ui/form.h"

namespace tk {

TButton::TButton(QWidget* parent) : TWidget<QPushButton>(parent) {
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, [this] { Click(); });
}

void TButton::SetDefault(bool value) {
  default_ = value;
  setDefault(value);
}

void TButton::Click() {
  if (TForm* form = TopForm()) form->SetModalResult(modalResult_);
  TControl::Click();
}

}  // namespace tk
