#include "platform/os_error.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/last_error.h"

namespace platform {
namespace {

TEST(OsError, ErrnoToEngineCodeAndWindowsNumber) {
  struct Case {
    int error;
    uint16_t engine;
    int32_t windows;
  } cases[] = {
      {ENOENT, 11010, 2},         {ENOTDIR, 11010, 3},      {EMFILE, 11012, 4}, {ENFILE, 11012, 4},
      {EACCES, 11013, 5},         {EPERM, 11013, 5},        {EROFS, 11013, 19}, {ETXTBSY, 11013, 5},
      {EISDIR, 11013, 5},         {EWOULDBLOCK, 11013, 32}, {EBADF, 11014, 6},  {ENOMEM, 11016, 8},
      {ENODEV, 11023, 15},        {ENXIO, 11023, 15},       {EXDEV, 11025, 17}, {EEXIST, 11047, 80},
      {ENOSPC, 11047, 112},       {EDQUOT, 11047, 112},     {EIO, 11047, 1117}, {EINVAL, 11047, 87},
      {ENAMETOOLONG, 11047, 206}, {ENOLCK, 11047, 33},      {ELOOP, 11047, 31}, {0, 11047, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(MapOSError(c.error), c.engine);
    EXPECT_EQ(WindowsErrorFromErrno(c.error), c.windows);
    SetOSLastError(c.error);
    EXPECT_EQ(MapOSError(), c.engine);
    EXPECT_EQ(GetWindowsLastError(), c.windows);
  }
}

TEST(OsError, ExplicitWindowsNumberAndPerThreadState) {
  SetOSLastError(EWOULDBLOCK, kWinErrorLockViolation);
  EXPECT_EQ(GetOSLastError(), EWOULDBLOCK);
  EXPECT_EQ(GetWindowsLastError(), 33);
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

}  // namespace
}  // namespace platform
