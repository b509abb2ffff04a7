#include "platform/lock_wait.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/last_error.h"
#include "platform/os_calls.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace platform {

namespace {

using WaitClock = std::chrono::steady_clock;

void IgnoreWaitSignal(int) {}

// Counts the forks this process made: a child inherits no timers, so each
// thread's timer is made again there.
std::atomic<uint32_t> fork_generation{0};

// Installs the handler once; false when the signal is taken by another
// handler (or ignored), or cannot be had.
bool WaitSignalInstalled() {
  static const bool installed = [] {
    const int signal = LockWaitSignal();
    if (signal > SIGRTMAX) return false;
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) return false;
    if (current.sa_handler != SIG_DFL && current.sa_handler != &IgnoreWaitSignal) return false;
    struct sigaction action {};
    action.sa_handler = &IgnoreWaitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the waiting call ends with EINTR
    if (sigaction(signal, &action, nullptr) != 0) return false;
    pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1); });
    return true;
  }();
  return installed;
}

// The calling thread's timer of lock waits.
class WaitTimer {
 public:
  WaitTimer() = default;
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;
  ~WaitTimer() {
    if (made_ && generation_ == fork_generation.load()) timer_delete(timer_);
  }

  // Signals this thread once WaitMs (> 0) passed, then every millisecond
  // until disarmed: a signal that came before the kernel call began to wait
  // is followed by another.
  bool Arm(uint32_t waitMs) {
    if (!made_ || generation_ != fork_generation.load()) {
      made_ = false;
      struct sigevent event {};
      event.sigev_notify = SIGEV_THREAD_ID;
      event.sigev_signo = LockWaitSignal();
      event._sigev_un._tid = gettid();  // glibc names no accessor for it
      if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return false;
      made_ = true;
      generation_ = fork_generation.load();
    }
    struct itimerspec due {};
    due.it_value.tv_sec = static_cast<time_t>(waitMs / 1000);
    due.it_value.tv_nsec = static_cast<long>(waitMs % 1000) * 1'000'000L;
    due.it_interval.tv_nsec = 1'000'000L;
    return timer_settime(timer_, 0, &due, nullptr) == 0;
  }
  void Disarm() {
    struct itimerspec none {};
    timer_settime(timer_, 0, &none, nullptr);
  }

 private:
  timer_t timer_{};
  bool made_ = false;
  uint32_t generation_ = 0;
};

thread_local WaitTimer wait_timer;

// The wait without the timer: tries again every millisecond.
bool PollRangeLock(DiskHandle handle, int64_t offset, int64_t length, WaitClock::time_point until) {
  for (;;) {
    if (LockDiskRange(handle, offset, length)) return true;
    if (GetOSLastError() != EWOULDBLOCK || WaitClock::now() >= until) return false;
    SleepMs(1);
  }
}

}  // namespace

int LockWaitSignal() {
  return SIGRTMIN + 4;
}

struct flock RangeLockRequest(int64_t offset, int64_t length, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  lock.l_pid = 0;
  return lock;
}

void StoreRangeLockError(int error) {
  if (error == EAGAIN || error == EACCES)
    SetOSLastError(EWOULDBLOCK, kWinErrorLockViolation);
  else
    SetOSLastError(error);
}

bool LockDiskRangeWaiting(DiskHandle handle, int64_t offset, int64_t length, uint32_t waitMs) {
  if (waitMs == 0 || offset < 0 || length < 1 || length - 1 > INT64_MAX - offset)
    return LockDiskRange(handle, offset, length);
  const WaitClock::time_point until = WaitClock::now() + std::chrono::milliseconds(waitMs);
  if (!WaitSignalInstalled()) return PollRangeLock(handle, offset, length, until);
  const int signal = LockWaitSignal();
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, signal);
  sigset_t before;
  if (pthread_sigmask(SIG_UNBLOCK, &wanted, &before) != 0)
    return PollRangeLock(handle, offset, length, until);
  const bool wasBlocked = sigismember(&before, signal) == 1;
  const auto restoreMask = [&] {
    if (wasBlocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
  };
  if (!wait_timer.Arm(waitMs)) {
    restoreMask();
    return PollRangeLock(handle, offset, length, until);
  }
  struct flock lock = RangeLockRequest(offset, length, F_WRLCK);
  int result = 0;
  int error = 0;
  for (;;) {
    result = OsCalls().fcntl_lock(handle, F_OFD_SETLKW, &lock);
    if (result == 0) break;
    error = errno;
    // A descriptor opened for reading only takes a read lock (as
    // LockDiskRange does).
    if (error == EBADF && lock.l_type == F_WRLCK) {
      lock.l_type = F_RDLCK;
      continue;
    }
    if (error != EINTR) break;
    // The timer's signal, or another one before the time was up.
    if (WaitClock::now() >= until) {
      error = EWOULDBLOCK;
      break;
    }
  }
  // A signal of the timer still under way is handled on the way out of the
  // disarming call, while the signal is let through.
  wait_timer.Disarm();
  restoreMask();
  if (result == 0) return true;
  StoreRangeLockError(error);
  return false;
}

}  // namespace platform
