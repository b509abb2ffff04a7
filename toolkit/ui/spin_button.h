#pragma once
// Two arrow buttons, one above the other; holding one repeats its event.

#include <QToolButton>
#include <QWidget>

#include "toolkit/ui/control.h"

namespace tk {

class TSpinButton : public TWidget<QWidget> {
 public:
  explicit TSpinButton(QWidget* parent);

  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }

  TNotifyEvent OnUpClick;
  TNotifyEvent OnDownClick;

 protected:
  bool event(QEvent* e) override;

 private:
  void PlaceButtons();
  QToolButton* up_;
  QToolButton* down_;
};

}  // namespace tk
