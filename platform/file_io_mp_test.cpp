// Sharing and byte-range locking between real processes.
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

using test::ReadFileText;
using test::TChildProcess;
using test::TTempFolder;
using test::WriteFileText;

constexpr uint32_t kSharedRW = fmOpenReadWrite | fmShareDenyNone;
constexpr uint32_t kExclusiveRW = fmOpenReadWrite | fmShareExclusive;
const std::string kSharing = "err " + std::to_string(EWOULDBLOCK);

class FileIoMpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("T.DAT");
    WriteFileText(path_, "table data");
  }
  TTempFolder dir_;
  std::string path_;
};

TEST_F(FileIoMpTest, RangeLocksConflictAcrossProcessesAndGoWithAKilledHolder) {
  TChildProcess child;
  ASSERT_EQ(child.Call("open " + path_ + " shared"), "ok 1");
  ASSERT_EQ(child.Call("lock 1 4294967295 1"), "ok");    // write-lock byte
  ASSERT_EQ(child.Call("lock 1 4294901760 100"), "ok");  // part of a lock area
  DiskHandle h = OpenDiskFile(path_, kSharedRW);
  ASSERT_NE(h, kInvalidDiskHandle);
  EXPECT_FALSE(LockDiskRange(h, 0xFFFFFFFF, 1));
  EXPECT_EQ(GetWindowsLastError(), kWinErrorLockViolation);
  EXPECT_FALSE(LockDiskRange(h, 0xFFFF0000, 65536));
  EXPECT_TRUE(LockDiskRange(h, 0xFFFFFFFE, 1));
  // The child is refused where the parent holds.
  EXPECT_EQ(child.Call("lock 1 4294967294 1"), "err " + std::to_string(EWOULDBLOCK));
  // A released range is free for the other process.
  ASSERT_EQ(child.Call("unlock 1 4294967295 1"), "ok");
  EXPECT_TRUE(LockDiskRange(h, 0xFFFFFFFF, 1));
  // A killed process leaves no locks behind.
  child.Kill();
  EXPECT_TRUE(LockDiskRange(h, 0xFFFF0000, 65534));
  EXPECT_TRUE(CloseDiskFile(h));
}

TEST_F(FileIoMpTest, LockTakenOnceTheOtherProcessLetsGo) {
  TChildProcess child;
  ASSERT_EQ(child.Call("open " + path_ + " shared"), "ok 1");
  ASSERT_EQ(child.Call("lock 1 4294967295 1"), "ok");
  DiskHandle h = OpenDiskFile(path_, kSharedRW);
  ASSERT_NE(h, kInvalidDiskHandle);
  // Refused while the child holds the byte (the child answered before this,
  // so no timing is involved).
  EXPECT_FALSE(LockDiskRange(h, 0xFFFFFFFF, 1));
  // The child lets go only once the retries have begun here.
  int attempts = 0;
  while (!LockDiskRange(h, 0xFFFFFFFF, 1) && attempts < 5000) {
    if (attempts++ == 0) {
      ASSERT_TRUE(child.Send("unlock 1 4294967295 1"));
    }
    // Retry as the table files do: 3 ms apart, bounded.
    SleepMs(3);
  }
  // The byte was still held at the first retry, and was had in time.
  EXPECT_GT(attempts, 0);
  EXPECT_LT(attempts, 5000);
  EXPECT_EQ(child.Receive(), "ok");
  EXPECT_EQ(child.Call("lock 1 4294967295 1"), "err " + std::to_string(EWOULDBLOCK));
  EXPECT_TRUE(CloseDiskFile(h));
}

TEST_F(FileIoMpTest, ClosingTheHandleReleasesItsLocksAcrossProcesses) {
  TChildProcess child;
  ASSERT_EQ(child.Call("open " + path_ + " shared"), "ok 1");
  ASSERT_EQ(child.Call("open " + path_ + " shared readonly"), "ok 2");
  ASSERT_EQ(child.Call("lock 1 1000 10"), "ok");
  ASSERT_EQ(child.Call("lock 2 2000 1"), "ok");  // a read lock through a read-only open
  DiskHandle h = OpenDiskFile(path_, kSharedRW);
  ASSERT_NE(h, kInvalidDiskHandle);
  EXPECT_FALSE(LockDiskRange(h, 1005, 1));
  EXPECT_FALSE(LockDiskRange(h, 2000, 1));
  // Closing handle 2 in the child keeps handle 1's locks.
  ASSERT_EQ(child.Call("close 2"), "ok");
  EXPECT_TRUE(LockDiskRange(h, 2000, 1));
  EXPECT_FALSE(LockDiskRange(h, 1005, 1));
  ASSERT_EQ(child.Call("close 1"), "ok");
  EXPECT_TRUE(LockDiskRange(h, 1005, 1));
  EXPECT_EQ(child.Exit(), 0);
  EXPECT_TRUE(CloseDiskFile(h));
}

TEST_F(FileIoMpTest, ExclusiveAndSharedOpensAcrossProcesses) {
  struct Case {
    const char* childMode;
    uint32_t parentMode;
    bool parentOpens;
  } cases[] = {
      {"shared", kSharedRW, true},
      {"shared readonly", kSharedRW, true},
      {"shared", kExclusiveRW, false},
      {"exclusive", kSharedRW, false},
      {"exclusive readonly", fmOpenRead | fmShareDenyNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.childMode);
    TChildProcess child;
    ASSERT_EQ(child.Call("open " + path_ + " " + c.childMode), "ok 1");
    DiskHandle h = OpenDiskFile(path_, c.parentMode);
    EXPECT_EQ(h != kInvalidDiskHandle, c.parentOpens);
    if (h != kInvalidDiskHandle) {
      CloseDiskFile(h);
    } else {
      EXPECT_EQ(GetWindowsLastError(), kWinErrorSharingViolation);
      EXPECT_EQ(GetOSLastError(), kSharingViolationErrno);
    }
  }
  // The parent's exclusive open refuses the child until it closes.
  DiskHandle h = OpenDiskFile(path_, kExclusiveRW);
  ASSERT_NE(h, kInvalidDiskHandle);
  TChildProcess child;
  EXPECT_EQ(child.Call("open " + path_ + " shared readonly"), kSharing);
  CloseDiskFile(h);
  EXPECT_EQ(child.Call("open " + path_ + " exclusive"), "ok 1");
}

TEST_F(FileIoMpTest, FileHeldByAnotherProcessCannotBeRecreatedDeletedOrRenamed) {
  TChildProcess child;
  ASSERT_EQ(child.Call("open " + path_ + " shared readonly"), "ok 1");
  EXPECT_EQ(CreateDiskFile(path_), kInvalidDiskHandle);
  EXPECT_EQ(GetWindowsLastError(), kWinErrorSharingViolation);
  EXPECT_FALSE(DeleteDiskFile(path_));
  EXPECT_EQ(GetWindowsLastError(), kWinErrorSharingViolation);
  EXPECT_FALSE(MoveDiskFile(path_, dir_.File("U.DAT")));
  EXPECT_EQ(GetWindowsLastError(), kWinErrorSharingViolation);
  EXPECT_EQ(ReadFileText(path_), "table data");
  EXPECT_EQ(child.Call("read 1 0 5"), "ok table");
  // The other way round: the parent holds, the child is refused.
  child.Call("close 1");
  DiskHandle h = OpenDiskFile(path_, kSharedRW);
  ASSERT_NE(h, kInvalidDiskHandle);
  EXPECT_EQ(child.Call("create " + path_), kSharing);
  EXPECT_EQ(child.Call("delete " + path_), kSharing);
  EXPECT_EQ(child.Call("rename " + path_ + " " + dir_.File("U.DAT")), kSharing);
  EXPECT_EQ(ReadFileText(path_), "table data");
  // Once the holder is killed, the file is free.
  CloseDiskFile(h);
  TChildProcess holder;
  ASSERT_EQ(holder.Call("open " + path_ + " shared"), "ok 1");
  holder.Kill();
  EXPECT_TRUE(MoveDiskFile(path_, dir_.File("U.DAT")));
  EXPECT_TRUE(DeleteDiskFile(dir_.File("U.DAT")));
}

TEST_F(FileIoMpTest, TemporaryFileStaysWhileAnotherProcessHoldsIt) {
  TChildProcess child;
  ASSERT_EQ(child.Call("open " + path_ + " shared"), "ok 1");
  DiskHandle h = OpenDiskFile(path_, kSharedRW, true);
  ASSERT_NE(h, kInvalidDiskHandle);
  EXPECT_TRUE(CloseDiskFile(h));
  EXPECT_TRUE(DiskFileExists(path_));
  EXPECT_EQ(child.Call("write 1 0 TABLE"), "ok 5");
  EXPECT_EQ(ReadFileText(path_), "TABLE data");
}

TEST(ChildProcessDriver, ExtraCommandsExitAndADeadChild) {
  TChildProcess child([](const std::vector<std::string>& words) {
    return "extra " + std::to_string(words.size()) + " " + words[0];
  });
  EXPECT_EQ(child.Call("ping"), "ok");
  EXPECT_EQ(child.Call("custom a b"), "extra 3 custom");
  EXPECT_EQ(child.Call("close 9"), "err " + std::to_string(EBADF));
  EXPECT_EQ(child.Exit(), 0);
  EXPECT_FALSE(child.Alive());
  EXPECT_EQ(child.Call("ping"), "dead");
  // A child that dies behind the driver's back: the next call says so and
  // the test process survives.
  TChildProcess doomed;
  ASSERT_EQ(doomed.Call("ping"), "ok");
  ASSERT_EQ(kill(doomed.Pid(), SIGKILL), 0);
  EXPECT_EQ(doomed.Call("ping"), "dead");
  EXPECT_FALSE(doomed.Alive());  // reaped by the driver
  EXPECT_EQ(doomed.Call("ping"), "dead");
}

}  // namespace
}  // namespace platform
