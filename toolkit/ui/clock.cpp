/*
 * Hands out the toolkit's current clock: a built-in one on Qt timers, or the TClock passed to
 * SetClock. Clock() makes that choice anew on each call, and Delay goes through it. Timer ids
 * belong to the clock that issued them, so a timer has to be stopped before the clocks are
 * switched.
 */
#include "toolkit/ui/clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <map>
#include <memory>

namespace tk {
namespace {

class RealClock final : public TClock {
 public:
  RealClock() { elapsed_.start(); }

  int64_t NowMs() override { return elapsed_.elapsed(); }

  int32_t StartTimer(int32_t intervalMs, std::function<void()> tick) override {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(intervalMs < 1 ? 1 : intervalMs);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(tick));
    timer->start();
    const int32_t id = ++lastId_;
    timers_.emplace(id, std::move(timer));
    return id;
  }

  void StopTimer(int32_t id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    // The timer may be the one whose tick is running: free it from the loop.
    it->second.release()->deleteLater();
    timers_.erase(it);
  }

  void Wait(int32_t intervalMs) override {
    QDeadlineTimer deadline(intervalMs < 0 ? 0 : intervalMs);
    // The loop handles events until the single shot quits it; an early quit only starts another
    // round for the time left. Zero or negative waits return without handling events.
    while (!deadline.hasExpired()) {
      QEventLoop loop;
      QTimer::singleShot(static_cast<int>(deadline.remainingTime()), &loop, &QEventLoop::quit);
      loop.exec(QEventLoop::AllEvents);
    }
  }

 private:
  QElapsedTimer elapsed_;
  int32_t lastId_ = 0;
  std::map<int32_t, std::unique_ptr<QTimer>> timers_;
};

RealClock& Real() {
  static RealClock clock;
  return clock;
}

TClock* installed = nullptr;

}  // namespace

TClock& Clock() {
  return installed ? *installed : Real();
}

void SetClock(TClock* clock) {
  installed = clock;
}

void Delay(int32_t intervalMs) {
  Clock().Wait(intervalMs);
}

}  // namespace tk
