// Waiting in the kernel for a byte-range lock another process holds.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/lock_wait.h"
#include "platform/os_error.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

using test::TChildProcess;
using test::TTempFolder;
using test::WriteFileText;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kSharedRW = fmOpenReadWrite | fmShareDenyNone;
constexpr int64_t kByte = 0xFFFFFFFF;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool WaitSignalBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, LockWaitSignal()) == 1;
}

bool WaitSignalPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, LockWaitSignal()) == 1;
}

class LockWaitMpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("T.DAT");
    WriteFileText(path_, "table data");
    ASSERT_EQ(child_.Call("open " + path_ + " shared"), "ok 1");
    ASSERT_EQ(child_.Call("lock 1 4294967295 1"), "ok");
    handle_ = OpenDiskFile(path_, kSharedRW);
    ASSERT_NE(handle_, kInvalidDiskHandle);
  }
  void TearDown() override { CloseDiskFile(handle_); }

  TTempFolder dir_;
  std::string path_;
  TChildProcess child_;
  DiskHandle handle_ = kInvalidDiskHandle;
};

TEST_F(LockWaitMpTest, TheWaitEndsWhenTheHolderLetsGo) {
  // The child lets go a while after the wait began; the wait may last a
  // minute, and ends long before that.
  ASSERT_TRUE(child_.Send("sleep 150"));
  ASSERT_TRUE(child_.Send("unlock 1 4294967295 1"));
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(LockDiskRangeWaiting(handle_, kByte, 1, 60'000));
  EXPECT_LT(MsSince(start), 30'000);
  EXPECT_EQ(child_.Receive(), "ok");
  EXPECT_EQ(child_.Receive(), "ok");
  // Held here now: the child is refused.
  EXPECT_EQ(child_.Call("lock 1 4294967295 1"), "err " + std::to_string(EWOULDBLOCK));
  EXPECT_FALSE(WaitSignalPending());
}

TEST_F(LockWaitMpTest, AWaitThatRunsOutFailsAsARefusedLock) {
  // With the timer's signal let through and with the thread blocking it:
  // the wait lasts its time, fails with the lock violation, and leaves the
  // thread's signal mask as it was and no signal pending.
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "signal blocked" : "signal let through");
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, LockWaitSignal());
    sigset_t before;
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &wanted, &before);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(LockDiskRangeWaiting(handle_, kByte, 1, 120));
    const int64_t waited = MsSince(start);
    EXPECT_EQ(GetOSLastError(), EWOULDBLOCK);
    EXPECT_EQ(GetWindowsLastError(), kWinErrorLockViolation);
    EXPECT_GE(waited, 120);
    EXPECT_LT(waited, 10'000);
    EXPECT_EQ(WaitSignalBlocked(), blocked);
    EXPECT_FALSE(WaitSignalPending());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  // A byte beside the held one is had at once, and no wait is one try.
  EXPECT_TRUE(LockDiskRangeWaiting(handle_, kByte - 1, 1, 60'000));
  EXPECT_FALSE(LockDiskRangeWaiting(handle_, kByte, 1, 0));
  EXPECT_EQ(GetWindowsLastError(), kWinErrorLockViolation);
}

TEST_F(LockWaitMpTest, AForkedProcessWaitsWithItsOwnTimer) {
  // This thread's timer exists before the fork; the second child makes its
  // own and its wait runs out, then succeeds once the first child lets go.
  EXPECT_FALSE(LockDiskRangeWaiting(handle_, kByte, 1, 20));
  TChildProcess waiter([](const std::vector<std::string>& w) -> std::string {
    if (w.size() != 3 || w[0] != "waitlock") return "err unknown";
    const DiskHandle h = OpenDiskFile(w[1], kSharedRW);
    if (h == kInvalidDiskHandle) return "err open";
    const Clock::time_point start = Clock::now();
    const bool taken = LockDiskRangeWaiting(h, kByte, 1, std::stoul(w[2]));
    const int64_t waited = MsSince(start);
    const int error = GetOSLastError();
    CloseDiskFile(h);
    if (taken) return "ok";
    return "err " + std::to_string(error) + (waited >= std::stol(w[2]) ? " waited" : " early");
  });
  EXPECT_EQ(waiter.Call("waitlock " + path_ + " 100"),
            "err " + std::to_string(EWOULDBLOCK) + " waited");
  ASSERT_TRUE(waiter.Send("waitlock " + path_ + " 60000"));
  ASSERT_EQ(child_.Call("sleep 100"), "ok");
  ASSERT_EQ(child_.Call("unlock 1 4294967295 1"), "ok");
  EXPECT_EQ(waiter.Receive(30'000), "ok");
}

}  // namespace
}  // namespace platform
