#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/storage/index_file.h"
#include "engine/storage/testing/index_fakes.h"
#include "platform/os_calls.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::TFakeIndexTable;

// Lock bytes of the ".IDX" as decimal offsets for the child's commands.
const std::string kWriteRange = "4294901759 65536";  // 0xFFFEFFFF .. 0xFFFFFFFE
// The child's reply when a range it asks for is locked by another handle.
const std::string kLocked = "err " + std::to_string(EWOULDBLOCK);
std::string ReadByte(uint32_t r) {
  return std::to_string(4294967295u - r) + " 1";
}

class IndexFileMpTest : public ::testing::Test {
 protected:
  IndexFileMpTest() {
    table_.PrivateDir = folder_.Path();
    file_.FileName = folder_.File("TEMAS.IDX");
    file_.CreateFile();
    file_.WriteHeader(false);
    file_.Close();
    file_.Open();
  }

  platform::test::TTempFolder folder_;
  TFakeIndexTable table_;
  TIndexFile file_{&table_};
};

TEST_F(IndexFileMpTest, WriteRangeExcludesReadersOfAnotherProcess) {
  TChildProcess child;
  ASSERT_EQ(child.Call("open " + file_.FileName + " shared"), "ok 1");
  ASSERT_EQ(child.Call("lock 1 " + kWriteRange), "ok");
  uint32_t r = 0;
  EXPECT_FALSE(file_.ReadLock(r));  // every read byte lies in the write range
  ASSERT_EQ(child.Call("unlock 1 " + kWriteRange), "ok");
  ASSERT_TRUE(file_.ReadLock(r));
  // The other process can neither write-lock nor take the same read byte ...
  EXPECT_EQ(child.Call("lock 1 " + kWriteRange), kLocked);
  EXPECT_EQ(child.Call("lock 1 " + ReadByte(r)), kLocked);
  // ... but reads beside us on another byte.
  const uint32_t other = r == 1 ? 2 : r - 1;
  EXPECT_EQ(child.Call("lock 1 " + ReadByte(other)), "ok");
  EXPECT_FALSE(file_.WriteLock());
  ASSERT_TRUE(file_.ReadUnlock(r));
  ASSERT_EQ(child.Call("unlock 1 " + ReadByte(other)), "ok");
  ASSERT_TRUE(file_.WriteLock());
  EXPECT_EQ(child.Call("lock 1 " + ReadByte(other)), kLocked);
  ASSERT_TRUE(file_.WriteUnlock());
  EXPECT_EQ(child.Call("lock 1 " + ReadByte(other)), "ok");
}

// The reader of WriteLockWaitsForAReaderToLeave, told to leave by the
// first refused lock attempt of this process.
TChildProcess* gReader = nullptr;
int gRefusals = 0;

int FcntlLetsTheReaderGo(int fd, int command, struct flock* lock) {
  const int result = platform::DefaultOsCalls().fcntl_lock(fd, command, lock);
  if (result != 0 && command == F_OFD_SETLK && lock->l_type != F_UNLCK && gRefusals++ == 0) {
    const int error = errno;
    gReader->Send("unlock 1 " + ReadByte(77));
    errno = error;
  }
  return result;
}

TEST_F(IndexFileMpTest, WriteLockWaitsForAReaderToLeave) {
  TChildProcess child;
  ASSERT_EQ(child.Call("open " + file_.FileName + " shared"), "ok 1");
  ASSERT_EQ(child.Call("lock 1 " + ReadByte(77)), "ok");
  table_.LockRetry = {5000, 3};
  gReader = &child;
  gRefusals = 0;
  {
    // The reader leaves only once the first attempt was refused: the lock
    // comes with a later one.
    platform::OsCallTable calls = platform::DefaultOsCalls();
    calls.fcntl_lock = FcntlLetsTheReaderGo;
    platform::ScopedOsCalls scoped(calls);
    EXPECT_TRUE(file_.WriteLock());
  }
  gReader = nullptr;
  EXPECT_GE(gRefusals, 1);
  EXPECT_EQ(child.Receive(), "ok");
  EXPECT_TRUE(file_.WriteUnlock());
}

}  // namespace
}  // namespace ordo
