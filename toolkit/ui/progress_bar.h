#pragma once
// A progress bar from Min to Max, moved by Position or in steps.

#include <QProgressBar>

#include <cstdint>

#include "toolkit/ui/control.h"

namespace tk {

class TProgressBar : public TWidget<QProgressBar> {
 public:
  explicit TProgressBar(QWidget* parent);

  int32_t Min() const { return minimum(); }
  void SetMin(int32_t min) { setMinimum(min); }
  int32_t Max() const { return maximum(); }
  void SetMax(int32_t max) { setMaximum(max); }
  int32_t Position() const { return value(); }
  void SetPosition(int32_t position);
  int32_t Step() const { return step_; }
  void SetStep(int32_t step) { step_ = step; }
  void StepIt() { SetPosition(Position() + step_); }
  void StepBy(int32_t delta) { SetPosition(Position() + delta); }

 private:
  int32_t step_ = 10;
};

}  // namespace tk
