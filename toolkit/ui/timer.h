#pragma once
// TTimer: fires OnTimer every Interval milliseconds while Enabled, on the
// toolkit's clock (so tests drive it with virtual time). A running timer stays
// on the clock it started on until it is stopped or restarted.

#include <QObject>

#include "toolkit/ui/control.h"

namespace tk {

class TClock;

class TTimer : public QObject, public TObject {
 public:
  explicit TTimer(QObject* owner);
  ~TTimer() override;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  int32_t Interval() const { return interval_; }
  void SetInterval(int32_t interval);

  TNotifyEvent OnTimer;

 private:
  void Update();
  bool enabled_ = true;
  int32_t interval_ = 1000;
  int32_t timerId_ = 0;
  TClock* clock_ = nullptr;
};

}  // namespace tk
