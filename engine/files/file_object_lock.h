#pragma once
// TFileObjectLock: the re-entrant lock of one file object (TAbstractFile).
// Every transfer, lock call and size question of a table file takes it, most
// of them with nobody else near: a post takes it some twenty times. Taken
// and given back by the thread that holds it already, it only counts; taken
// free, it is one compare-exchange; given back with nobody waiting, one
// exchange. A thread that finds it held waits in the kernel on the lock's
// word (std::atomic wait) and is woken by the release.
//
// The word: 0 free, 1 held, 2 held with a thread (maybe) waiting. The
// owner is the holding thread's token (the address of a thread-local byte,
// unique among live threads); only the holder writes the depth. A thread
// reads its own token there only while it holds the lock: the holder
// clears the owner before it lets the word go.
//
// BasicLockable and Lockable, for std::lock_guard and std::unique_lock.

#include <atomic>
#include <cstdint>

namespace ordo {

class TFileObjectLock {
 public:
  TFileObjectLock() = default;
  TFileObjectLock(const TFileObjectLock&) = delete;
  TFileObjectLock& operator=(const TFileObjectLock&) = delete;

  void lock() {
    const void* self = ThreadToken();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    uint32_t expected = 0;
    if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      LockContended();
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  bool try_lock() {
    const void* self = ThreadToken();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return true;
    }
    uint32_t expected = 0;
    if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      return false;
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }

  void unlock() {
    if (--depth_ != 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    if (word_.exchange(0, std::memory_order_release) == 2) word_.notify_one();
  }

  void Enter() { lock(); }
  bool TryEnter() { return try_lock(); }
  void Leave() { unlock(); }

 private:
  // Marks the word as waited for and sleeps until it is found free (then
  // taken, still marked: the release that follows wakes the next waiter,
  // if any).
  void LockContended() {
    while (word_.exchange(2, std::memory_order_acquire) != 0) {
      word_.wait(2, std::memory_order_relaxed);
    }
  }

  static const void* ThreadToken() {
    static thread_local const char token = 0;
    return &token;
  }

  std::atomic<uint32_t> word_{0};
  std::atomic<const void*> owner_{nullptr};
  uint32_t depth_ = 0;
};

}  // namespace ordo
