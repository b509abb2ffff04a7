#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/storage/index_file.h"
#include "engine/storage/testing/index_fakes.h"
#include "platform/testing/child_process.h"
#include "platform/testing/os_faults.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using platform::test::TOsCall;
using platform::test::TScopedOsFaults;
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

TEST_F(IndexFileMpTest, WriteLockWaitsForAReaderToLeave) {
  TChildProcess child;
  ASSERT_EQ(child.Call("open " + file_.FileName + " shared"), "ok 1");
  ASSERT_EQ(child.Call("lock 1 " + ReadByte(77)), "ok");
  ASSERT_TRUE(child.Send("sleep 100"));
  ASSERT_TRUE(child.Send("unlock 1 " + ReadByte(77)));
  table_.LockRetry = {5000, 3};
  {
    // The reader holds its byte for 100 ms: the first attempts fail, and
    // the lock comes with a later one.
    TScopedOsFaults counter;
    EXPECT_TRUE(file_.WriteLock());
    EXPECT_GT(counter.Calls(TOsCall::FcntlLock), 1);
  }
  EXPECT_EQ(child.Receive(), "ok");
  EXPECT_EQ(child.Receive(), "ok");
  EXPECT_TRUE(file_.WriteUnlock());
}

}  // namespace
}  // namespace ordo
