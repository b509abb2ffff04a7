#pragma once
// Re-entrant critical sections. The engine's file objects are entered again
// by the thread that holds them (a caller holds a file's section across a
// seek and a read that take it themselves), so a section is a recursive
// mutex. A section must never stay held across a throw that leaves the
// engine: take it with CriticalSectionGuard (RAII), or Enter/Leave pairs
// that cannot be skipped.

#include <mutex>

namespace platform {

class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }
  // BasicLockable, for std::lock_guard and std::unique_lock.
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

using CriticalSectionGuard = std::lock_guard<CriticalSection>;

}  // namespace platform
