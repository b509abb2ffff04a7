/*
 * Checks the errno translation together with the stored last error that feeds it to callers. The
 * first test walks a table of errno values, the second covers separate state for each thread, and
 * the third follows a failed open into the exception raised from it.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "platform/in_out_error.h"
#include "platform/last_error.h"

namespace platform {
namespace {

TEST(OsError, ErrnoToWindowsNumber) {
  struct Case {
    int error;
    int32_t windows;
  } cases[] = {
      {ENOENT, 2},         {ENOTDIR, 3},  {EMFILE, 4},   {ENFILE, 4}, {EACCES, 5},
      {EPERM, 5},          {EROFS, 19},   {ETXTBSY, 5},  {EISDIR, 5}, {EWOULDBLOCK, 32},
      {EBADF, 6},          {ENOMEM, 8},   {ENODEV, 15},  {ENXIO, 15}, {EXDEV, 17},
      {EEXIST, 80},        {ENOSPC, 112}, {EDQUOT, 112}, {EIO, 1117}, {EINVAL, 87},
      {ENAMETOOLONG, 206}, {ENOLCK, 33},  {ELOOP, 31},   {0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(WindowsErrorFromErrno(c.error), c.windows);
    // Given an errno alone, the store must yield the same number as the direct translation.
    SetOSLastError(c.error);
    EXPECT_EQ(GetWindowsLastError(), c.windows);
  }
}

TEST(OsError, ExplicitWindowsNumberAndPerThreadState) {
  // EWOULDBLOCK alone would translate to 32. Reading back 33 proves that the explicit number wins
  // while the errno stays as given.
  SetOSLastError(EWOULDBLOCK, kWinErrorLockViolation);
  EXPECT_EQ(GetOSLastError(), EWOULDBLOCK);
  EXPECT_EQ(GetWindowsLastError(), 33);
  // A new thread starts with no error, and what it stores must not reach this thread. The join
  // comes first, so the checks below run after both of its writes.
  std::thread other([] {
    EXPECT_EQ(GetOSLastError(), 0);
    SetOSLastError(ENOSPC);
    SetSocketLastError(104);
  });
  other.join();
  EXPECT_EQ(GetOSLastError(), EWOULDBLOCK);
  EXPECT_EQ(GetWindowsLastError(), 33);
  EXPECT_EQ(GetSocketLastError(), 0);
}

// The in/out error takes the Windows number of the call that failed, also
// when a later successful call came between.
TEST(OsError, InOutErrorCarriesTheFailingCallsNumber) {
  struct Case {
    const char* name;
    int32_t expected;
  } cases[] = {
      {"/nonexistent-folder-of-the-test/file.txt", kWinErrorFileNotFound},
      {"/", kWinErrorAccessDenied},  // a folder is refused as a file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(OpenDiskFile(c.name, fmOpenRead), kInvalidDiskHandle);
    EXPECT_FALSE(GetCurrentDirectoryName().empty());
    try {
      RaiseLastInOutError("cannot open");
      FAIL() << "no exception";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, c.expected);
      EXPECT_STREQ(e.what(), "cannot open");
    }
  }
}

}  // namespace
}  // namespace platform
