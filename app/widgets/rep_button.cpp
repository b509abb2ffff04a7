/*
 * Repeats a held button's click from one timer, reused across presses. A press saves and clears
 * the hint and arms the first pause; each expiry switches to the repeat pause and clicks. The
 * release stops the timer before the base class handles it.
 */
#include "app/widgets/rep_button.h"

#include <QMouseEvent>

#include "toolkit/ui/timer.h"

namespace marvolen {

tRepButton::tRepButton(QWidget* parent) : tk::TSpeedButton(parent) {}

bool tRepButton::Repeating() const {
  return timer_ && timer_->Enabled();
}

void tRepButton::mousePressEvent(QMouseEvent* event) {
  tk::TSpeedButton::mousePressEvent(event);
  if (!repeticion_ || event->button() != Qt::LeftButton) return;
  savedHint_ = Hint();
  SetHint(QString());
  if (!timer_) {
    timer_ = new tk::TTimer(this);
    timer_->SetEnabled(false);
    timer_->OnTimer = [this](tk::TObject*) { TimerExpired(); };
  }
  timer_->SetEnabled(false);
  timer_->SetInterval(initRepeatPause_);
  timer_->SetEnabled(true);
}

void tRepButton::mouseReleaseEvent(QMouseEvent* event) {
  if (timer_) timer_->SetEnabled(false);
  tk::TSpeedButton::mouseReleaseEvent(event);
  if (repeticion_ && event->button() == Qt::LeftButton) SetHint(savedHint_);
}

void tRepButton::TimerExpired() {
  timer_->SetInterval(repeatPause_);
  // A tick while the button is up or disabled clicks nothing but leaves the timer running.
  if (!isDown() || !Enabled()) return;
  try {
    if (OnClick)
      OnClick(this);
    else if (Action())
      Action()->Execute();
  } catch (...) {
    timer_->SetEnabled(false);
    throw;
  }
}

}  // namespace marvolen
