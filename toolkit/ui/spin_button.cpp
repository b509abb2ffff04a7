/*
 * Stacks two auto-repeating arrow buttons in one widget and passes their clicks on as OnUpClick
 * and OnDownClick. PlaceButtons shares out the height at construction and again after each resize
 * event.
 */
#include "toolkit/ui/spin_button.h"

#include "toolkit/ui/event_guard.h"

namespace tk {

TSpinButton::TSpinButton(QWidget* parent)
    : TWidget<QWidget>(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  up_->setObjectName(QStringLiteral("UpButton"));
  down_->setObjectName(QStringLiteral("DownButton"));
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  for (QToolButton* button : {up_, down_}) {
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(400);
    button->setAutoRepeatInterval(100);
    // Clicking an arrow leaves the keyboard focus where it was, for example in an edit beside it.
    button->setFocusPolicy(Qt::NoFocus);
  }
  connect(up_, &QToolButton::clicked, this, [this] {
    if (OnUpClick) Fire(this, [&] { OnUpClick(this); });
  });
  connect(down_, &QToolButton::clicked, this, [this] {
    if (OnDownClick) Fire(this, [&] { OnDownClick(this); });
  });
  resize(20, 25);
  PlaceButtons();
}

void TSpinButton::PlaceButtons() {
  const int32_t half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  // The lower button takes the odd pixel: a height of 25 gives 12 above and 13 below.
  down_->setGeometry(0, half, width(), height() - half);
}

bool TSpinButton::event(QEvent* e) {
  const bool result = TWidget<QWidget>::event(e);
  if (e->type() == QEvent::Resize) PlaceButtons();
  return result;
}

}  // namespace tk
