/*
 * Resets a cursor's handler slots around two that are moved out first and put back, and turns item
 * counts into due percents, with Step and Finish sharing the last report.
 */
#include "engine/cursor/cursor_events.h"

#include <utility>

namespace ordo {

void TCursorEvents::ClearOnClose() {
  TStepProgressEvent upgradeProgress = std::move(UpgradeProgress);
  TLogEvent upgradeLog = std::move(UpgradeLog);
  *this = TCursorEvents();
  UpgradeProgress = std::move(upgradeProgress);
  UpgradeLog = std::move(upgradeLog);
}

std::optional<uint16_t> TProgressCadence::Step(uint64_t i, uint64_t n) {
  if (n == 0) return std::nullopt;
  const uint64_t percent = i >= n ? 100 : i * 100 / n;
  // With step 33 and last report 42, 71 is held back (75 exceeds it) and 85 passes.
  if (uint64_t(last_) + step_ > percent) return std::nullopt;
  last_ = static_cast<uint16_t>(percent);
  if (percent == 100) reported100_ = true;
  return last_;
}

std::optional<uint16_t> TProgressCadence::Finish() {
  if (reported100_) return std::nullopt;
  reported100_ = true;
  last_ = 100;
  return uint16_t{100};
}

}  // namespace ordo
