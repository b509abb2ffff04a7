/*
 * Keeps the position inside the range, so that stepping past an end stops there.
 */
#include "toolkit/ui/progress_bar.h"

#include <algorithm>

namespace tk {

TProgressBar::TProgressBar(QWidget* parent) : TWidget<QProgressBar>(parent) {
  setRange(0, 100);
  setValue(0);
  setTextVisible(false);
}

void TProgressBar::SetPosition(int32_t position) {
  // QProgressBar ignores a value out of range; clamped, a step of 10 from 95 reaches 100.
  setValue(std::clamp(position, minimum(), maximum()));
}

}  // namespace tk
