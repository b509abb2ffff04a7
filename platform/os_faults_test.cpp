// Each operating-system failure injected through the call seam must surface
// from the file wrappers as its error: the failure value, the errno of the
// failing call, its Windows number and its engine code.
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/os_error.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace platform {
namespace {

using test::ReadFileText;
using test::TOsCall;
using test::TOsFault;
using test::TScopedOsFaults;
using test::TTempFolder;
using test::WriteFileText;

constexpr uint32_t kSharedRW = fmOpenReadWrite | fmShareDenyNone;

// Gives each test a fresh file of ten bytes in which every digit equals its own offset, so a lost,
// moved or overwritten byte shows in the text.
class OsFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("F.DAT");
    WriteFileText(path_, "0123456789");
  }
  TTempFolder dir_;
  std::string path_;
};

TEST_F(OsFaultsTest, OpenFailuresSurfaceAsTheirCodes) {
  struct Case {
    int error;
    int32_t windows;
  } cases[] = {
      {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5}, {ENOMEM, 8}, {ENODEV, 15}, {EIO, 1117}, {ENOENT, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TScopedOsFaults faults;
    // A rule with only a call and an error fires once. The scope of the faults object is one pass
    // of the loop, so no rule reaches the next case.
    faults.Add({TOsCall::Open, c.error});
    EXPECT_EQ(OpenDiskFile(path_, kSharedRW), kInvalidDiskHandle);
    // The error is checked before the create below, because another wrapper call may store its
    // own.
    EXPECT_EQ(GetOSLastError(), c.error);
    EXPECT_EQ(GetWindowsLastError(), c.windows);
    DiskHandle created = CreateDiskFile(dir_.File("new.dat"));  // the rule is used up
    EXPECT_NE(created, kInvalidDiskHandle);
    CloseDiskFile(created);
  }
  // None of the refused opens may have changed the file.
  EXPECT_EQ(ReadFileText(path_), "0123456789");
}

// The wrappers with a given offset go through pread and pwrite, those at the file position through
// read and write. One handle serves all cases, so a failed transfer must leave it usable for the
// next.
TEST_F(OsFaultsTest, ReadAndWriteFailures) {
  DiskHandle h = OpenDiskFile(path_, kSharedRW);
  ASSERT_NE(h, kInvalidDiskHandle);
  char buf[10];
  struct Case {
    TOsCall call;
    int error;
    int32_t windows;
  } cases[] = {
      {TOsCall::Pread, EIO, kWinErrorIoDevice},     {TOsCall::Read, EIO, kWinErrorIoDevice},
      {TOsCall::Pwrite, ENOSPC, kWinErrorDiskFull}, {TOsCall::Write, ENOSPC, kWinErrorDiskFull},
      {TOsCall::Pwrite, EDQUOT, kWinErrorDiskFull}, {TOsCall::Pread, EBADF, kWinErrorInvalidHandle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    TScopedOsFaults faults;
    faults.Add({c.call, c.error});
    int32_t r = 0;
    switch (c.call) {
      case TOsCall::Pread:
        r = ReadDiskFileAt(h, 0, buf, 10);
        break;
      case TOsCall::Read:
        r = ReadDiskFile(h, buf, 10);
        break;
      case TOsCall::Pwrite:
        r = WriteDiskFileAt(h, 0, "abcdefghij", 10);
        break;
      // TOsCall::Write is the one call in the table that reaches this branch.
      default:
        r = WriteDiskFile(h, "abcdefghij", 10);
        break;
    }
    // The rule fires once, so a wrapper that tried again would meet the real call and succeed. A
    // result of -1 therefore also shows that these errors are not retried.
    EXPECT_EQ(r, -1);
    EXPECT_EQ(GetOSLastError(), c.error);
    EXPECT_EQ(GetWindowsLastError(), c.windows);
    // One injection proves that the wrapper went through the expected entry of the table.
    EXPECT_EQ(faults.Injected(c.call), 1);
  }
  EXPECT_TRUE(CloseDiskFile(h));
  // The injected write failures must not have let a single byte through.
  EXPECT_EQ(ReadFileText(path_), "0123456789");
}

TEST_F(OsFaultsTest, InterruptedCallsAreRetried) {
  TScopedOsFaults faults;
  // After the error come the number of calls to let pass first and the number of times to fire.
  // Here the first two opens are interrupted and the third goes through.
  faults.Add({TOsCall::Open, EINTR, 0, 2});
  // Opening with a share mode takes a flock, so this rule is met inside OpenDiskFile.
  faults.Add({TOsCall::Flock, EINTR});
  faults.Add({TOsCall::Pread, EINTR, 0, 3});
  faults.Add({TOsCall::Pwrite, EINTR});
  faults.Add({TOsCall::FcntlLock, EINTR});
  faults.Add({TOsCall::Ftruncate, EINTR});
  faults.Add({TOsCall::Fdatasync, EINTR});
  DiskHandle h = OpenDiskFile(path_, kSharedRW);
  ASSERT_NE(h, kInvalidDiskHandle);
  EXPECT_EQ(faults.Calls(TOsCall::Open), 3);
  char buf[10];
  EXPECT_EQ(ReadDiskFileAt(h, 0, buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(WriteDiskFileAt(h, 10, "ab", 2), 2);
  EXPECT_TRUE(LockDiskRange(h, 100, 1));
  // The write at offset 10 made the file 12 bytes long; cutting it to 11 keeps the "a" and drops
  // the "b".
  EXPECT_TRUE(SetDiskFileSize(h, 11));
  EXPECT_TRUE(FlushDiskFile(h));
  // Every rule met its call, and every interrupted call was made again.
  for (const auto& [call, times] :
       {std::pair{TOsCall::Open, 2}, std::pair{TOsCall::Flock, 1}, std::pair{TOsCall::Pread, 3},
        std::pair{TOsCall::Pwrite, 1}, std::pair{TOsCall::FcntlLock, 1},
        std::pair{TOsCall::Ftruncate, 1}, std::pair{TOsCall::Fdatasync, 1}}) {
    SCOPED_TRACE(static_cast<int>(call));
    EXPECT_EQ(faults.Injected(call), times);
    // One call beyond the interrupted ones means that the wrapper stops as soon as it succeeds:
    // pread is interrupted three times and called four times.
    EXPECT_EQ(faults.Calls(call), times + 1);
  }
  EXPECT_TRUE(CloseDiskFile(h));
  EXPECT_EQ(ReadFileText(path_), "0123456789a");
}

TEST_F(OsFaultsTest, ShortTransfersAreCompletedOrReportedShort) {
  DiskHandle h = OpenDiskFile(path_, kSharedRW);
  ASSERT_NE(h, kInvalidDiskHandle);
  {
    // The kernel moves a few bytes per call: the wrapper goes on to the end.
    TScopedOsFaults faults;
    // Error 0 lets the call work, -1 keeps the rule in force without a limit, and the last field
    // caps the bytes moved. Ten bytes at 3 a call go as 3 + 3 + 3 + 1, hence four calls.
    faults.Add({TOsCall::Pread, 0, 0, -1, 3});
    // With a cap of 4 the ten bytes go as 4 + 4 + 2, three calls.
    faults.Add({TOsCall::Pwrite, 0, 0, -1, 4});
    char buf[10];
    EXPECT_EQ(ReadDiskFileAt(h, 0, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(faults.Calls(TOsCall::Pread), 4);
    EXPECT_EQ(WriteDiskFileAt(h, 0, "ABCDEFGHIJ", 10), 10);
    EXPECT_EQ(faults.Calls(TOsCall::Pwrite), 3);
  }
  {
    // A device that takes no more: the count written comes back short and
    // the error says the disk is full.
    TScopedOsFaults faults;
    // This rule skips one write and then lets none move a byte; the next one gives the first write
    // 6 bytes. So the wrapper gets 6, then 0, and must stop there instead of looping.
    faults.Add({TOsCall::Write, 0, 1, -1, 0});
    faults.Add({TOsCall::Write, 0, 0, 1, 6});
    // WriteDiskFile starts at the file position, so it is set to the start explicitly.
    EXPECT_EQ(SeekDiskFile(h, soFromBeginning, 0), 0);
    EXPECT_EQ(WriteDiskFile(h, "abcdefghij", 10), 6);
    EXPECT_EQ(GetWindowsLastError(), kWinErrorDiskFull);
  }
  {
    // A failure after some bytes moved is a failure, not a short count.
    TScopedOsFaults faults;
    // The first pread moves 2 bytes and the second fails. The caller must see -1, not 2, or it
    // would take the failure for the end of the file.
    faults.Add({TOsCall::Pread, 0, 0, 1, 2});
    faults.Add({TOsCall::Pread, EIO, 1});
    char buf[10];
    EXPECT_EQ(ReadDiskFileAt(h, 0, buf, 10), -1);
    EXPECT_EQ(GetOSLastError(), EIO);
  }
  EXPECT_TRUE(CloseDiskFile(h));
  // The six bytes of the short write lie over "ABCDEF", and "GHIJ" remains from the full write
  // before it.
  EXPECT_EQ(ReadFileText(path_), "abcdefGHIJ");
}

TEST_F(OsFaultsTest, FailedTruncateSeekAndFlush) {
  {
    // Create-always whose truncation fails: no handle, data untouched.
    TScopedOsFaults faults;
    faults.Add({TOsCall::Ftruncate, EIO});
    // The injected ftruncate failure is met here because the create truncates by a separate call.
    // That is also why the old contents survive when it fails.
    EXPECT_EQ(CreateDiskFile(path_), kInvalidDiskHandle);
    EXPECT_EQ(GetOSLastError(), EIO);
    EXPECT_EQ(ReadFileText(path_), "0123456789");
  }
  DiskHandle h = OpenDiskFile(path_, kSharedRW);
  ASSERT_NE(h, kInvalidDiskHandle);
  {
    TScopedOsFaults faults;
    // This rule stays in force, because both SetDiskFileSize and TruncateDiskFile below must be
    // refused. The lseek rule fires once and is spent on the seek.
    faults.Add({TOsCall::Ftruncate, EPERM, 0, -1});
    faults.Add({TOsCall::Lseek, ESPIPE});
    faults.Add({TOsCall::Fdatasync, EIO});
    EXPECT_FALSE(SetDiskFileSize(h, 3));
    EXPECT_EQ(GetOSLastError(), EPERM);
    EXPECT_EQ(SeekDiskFile(h, soFromBeginning, 4), -1);
    EXPECT_EQ(GetOSLastError(), ESPIPE);
    EXPECT_FALSE(FlushDiskFile(h));
    EXPECT_EQ(GetOSLastError(), EIO);
    EXPECT_FALSE(TruncateDiskFile(h));  // lseek now works, ftruncate does not
    EXPECT_EQ(GetOSLastError(), EPERM);
  }
  // The size is unchanged after both refused changes of length.
  EXPECT_EQ(GetDiskFileSize(h), 10);
  EXPECT_TRUE(CloseDiskFile(h));
}

TEST_F(OsFaultsTest, LockStatCloseAndRenameFailures) {
  DiskHandle h = OpenDiskFile(path_, kSharedRW);
  ASSERT_NE(h, kInvalidDiskHandle);
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::FcntlLock, ENOLCK});
    faults.Add({TOsCall::Fstat, EIO});
    EXPECT_FALSE(LockDiskRange(h, 0xFFFFFFFF, 1));
    EXPECT_EQ(GetOSLastError(), ENOLCK);
    EXPECT_EQ(GetDiskFileSize(h), -1);
    EXPECT_EQ(GetOSLastError(), EIO);
  }
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Close, EIO});
    // The handle is not used again after the failed close; the remaining steps work by name.
    EXPECT_FALSE(CloseDiskFile(h));
    EXPECT_EQ(GetOSLastError(), EIO);
  }
  {
    TScopedOsFaults faults;
    // EXDEV makes the move fall back to copying. The open rule lets one open pass and fails the
    // second.
    faults.Add({TOsCall::Renameat2, EXDEV});
    faults.Add({TOsCall::Open, EMFILE, 1});  // the scratch copy cannot be made
    EXPECT_FALSE(MoveDiskFile(path_, dir_.File("G.DAT")));
    // The caller gets the error that ended the fallback, not the EXDEV that started it.
    EXPECT_EQ(GetOSLastError(), EMFILE);
    faults.Clear();
    faults.Add({TOsCall::Unlink, EROFS});
    // The refused delete leaves the file in place, which the move below depends on.
    EXPECT_FALSE(DeleteDiskFile(path_));
    EXPECT_EQ(GetWindowsLastError(), kWinErrorWriteProtect);
    EXPECT_EQ(GetOSLastError(), EROFS);
    faults.Clear();
    // A file system without rename-without-replace: link and unlink instead.
    faults.Add({TOsCall::Renameat2, EINVAL});
    EXPECT_TRUE(MoveDiskFile(path_, dir_.File("G.DAT")));
    EXPECT_EQ(faults.Calls(TOsCall::Link), 1);
  }
  EXPECT_FALSE(DiskFileExists(path_));
  EXPECT_EQ(ReadFileText(dir_.File("G.DAT")), "0123456789");
  // Puts a file back under the old name, so the next move has an existing target.
  WriteFileText(path_, "other");
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Renameat2, ENOSYS});
    // Without renameat2 the move must still refuse to replace a file. link() has the same rule: it
    // fails with EEXIST when the new name is taken.
    EXPECT_FALSE(MoveDiskFile(dir_.File("G.DAT"), path_));  // exists already
    EXPECT_EQ(GetOSLastError(), EEXIST);
  }
  EXPECT_EQ(ReadFileText(path_), "other");
}

}  // namespace
}  // namespace platform
