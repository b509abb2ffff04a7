/*
 * Stops and restarts a clock timer through Update whenever the enabled flag or the interval really
 * changes.
 */
#include "toolkit/ui/timer.h"

#include "toolkit/ui/clock.h"
#include "toolkit/ui/event_guard.h"

namespace tk {

TTimer::TTimer(QObject* owner) : QObject(owner) {
  Update();
}

TTimer::~TTimer() {
  if (timerId_ != 0) clock_->StopTimer(timerId_);
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Update();
}

void TTimer::SetInterval(int32_t interval) {
  if (interval_ == interval) return;
  interval_ = interval;
  Update();
}

void TTimer::Update() {
  if (timerId_ != 0) {
    clock_->StopTimer(timerId_);
    timerId_ = 0;
  }
  // With interval 0 nothing runs, though Enabled() can still return true.
  if (!enabled_ || interval_ <= 0) return;
  clock_ = &Clock();
  timerId_ = clock_->StartTimer(interval_, [this] {
    // Tested at each tick, so OnTimer may be assigned after the start.
    if (OnTimer) Fire(this, [&] { OnTimer(this); });
  });
}

}  // namespace tk
