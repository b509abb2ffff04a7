#include "engine/files/file_object_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace ordo {
namespace {

// Another thread's attempt while this one holds the lock at some depth.
bool OtherThreadGetsIn(TFileObjectLock& lock) {
  bool got = true;
  std::thread other([&] {
    got = lock.try_lock();
    if (got) lock.unlock();
  });
  other.join();
  return got;
}

TEST(FileObjectLock, TheHolderEntersAgainAndOnlyTheLastLeaveLetsGo) {
  TFileObjectLock lock;
  for (int depth : {1, 2, 5}) {
    SCOPED_TRACE(depth);
    for (int i = 0; i < depth; ++i) lock.lock();
    EXPECT_TRUE(lock.try_lock());  // the holder's try enters too
    lock.unlock();
    for (int i = 0; i < depth; ++i) {
      EXPECT_FALSE(OtherThreadGetsIn(lock)) << "left " << i << " of " << depth;
      lock.unlock();
    }
    EXPECT_TRUE(OtherThreadGetsIn(lock));
  }
}

TEST(FileObjectLock, AWaiterTakesItWhenTheHolderLetsGo) {
  TFileObjectLock lock;
  lock.Enter();
  std::atomic<bool> in{false};
  std::thread waiter([&] {
    std::lock_guard<TFileObjectLock> guard(lock);
    in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(in.load());
  lock.Leave();
  waiter.join();
  EXPECT_TRUE(in.load());
  EXPECT_TRUE(lock.TryEnter());
  lock.Leave();
}

// Threads that take the lock, some of them nested, and count outside any
// atomic: a lock that let two in at once loses increments; one that lost a
// wake-up leaves a thread waiting (the test then hangs).
TEST(FileObjectLock, ThreadsTakingItNestedNeverOverlap) {
  TFileObjectLock lock;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  int64_t count = 0;
  int inside = 0;
  bool overlapped = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<TFileObjectLock> outer(lock);
        if (++inside != 1) overlapped = true;
        if ((i + t) % 3 == 0) {
          std::lock_guard<TFileObjectLock> inner(lock);
          ++count;
        } else {
          ++count;
        }
        --inside;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(count, int64_t{kThreads} * kRounds);
}

}  // namespace
}  // namespace ordo
