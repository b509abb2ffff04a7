#pragma once
// The one clock of the window toolkit: timers and toolkit delays run on it, so
// tests can replace it with a virtual clock whose time they advance by hand.
// The real clock is monotonic and fires timers through Qt's event loop.

#include <cstdint>
#include <functional>

namespace tk {

class TClock {
 public:
  virtual ~TClock() = default;
  // Milliseconds since an arbitrary start, never going back.
  virtual int64_t NowMs() = 0;
  // Starts a repeating timer that calls tick every intervalMs (at least 1);
  // returns its id, never 0.
  virtual int32_t StartTimer(int32_t intervalMs, std::function<void()> tick) = 0;
  // Stops a timer; unknown ids are ignored.
  virtual void StopTimer(int32_t id) = 0;
  // Lets intervalMs pass while window messages go through.
  virtual void Wait(int32_t intervalMs) = 0;
};

// The clock in use: the real one unless a test installed another.
TClock& Clock();
// Installs a clock (nullptr: the real one again). The caller keeps ownership.
void SetClock(TClock* clock);

// Waits the given milliseconds on the toolkit's clock, letting messages through.
void Delay(int32_t intervalMs);

}  // namespace tk
