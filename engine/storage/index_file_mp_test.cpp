#include <gtest/gtest.h>

#include <string>

#include "engine/storage/index_file.h"
#include "engine/storage/testing/index_fakes.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::TFakeIndexTable;

// Lock bytes of the ".IDX" as decimal offsets for the child's commands.
const std::string kWriteRange = "4294901759 65536";  // 0xFFFEFFFF .. 0xFFFFFFFE
std::string ReadByte(uint32_t r) {
  return std::to_string(4294967295u - r) + " 1";
}

class IndexFileMpTest : public ::testing::Test {
 protected:
  IndexFileMpTest() {
    Table.PrivateDir = Folder.Path();
    File.FileName = Folder.File("TEMAS.IDX");
    File.CreateFile();
    File.WriteHeader(false);
    File.Close();
    File.Open();
  }

  platform::test::TTempFolder Folder;
  TFakeIndexTable Table;
  TIndexFile File{&Table};
};

TEST_F(IndexFileMpTest, WriteRangeExcludesReadersOfAnotherProcess) {
  TChildProcess child;
  ASSERT_EQ(child.Call("open " + File.FileName + " shared"), "ok 1");
  ASSERT_EQ(child.Call("lock 1 " + kWriteRange), "ok");
  uint32_t r = 0;
  EXPECT_FALSE(File.ReadLock(r));  // every read byte lies in the write range
  ASSERT_EQ(child.Call("unlock 1 " + kWriteRange), "ok");
  ASSERT_TRUE(File.ReadLock(r));
  // The other process can neither write-lock nor take the same read byte ...
  EXPECT_EQ(child.Call("lock 1 " + kWriteRange).rfind("err", 0), 0u);
  EXPECT_EQ(child.Call("lock 1 " + ReadByte(r)).rfind("err", 0), 0u);
  // ... but reads beside us on another byte.
  const uint32_t other = r == 1 ? 2 : r - 1;
  EXPECT_EQ(child.Call("lock 1 " + ReadByte(other)), "ok");
  EXPECT_FALSE(File.WriteLock());
  ASSERT_TRUE(File.ReadUnlock(r));
  ASSERT_EQ(child.Call("unlock 1 " + ReadByte(other)), "ok");
  ASSERT_TRUE(File.WriteLock());
  EXPECT_EQ(child.Call("lock 1 " + ReadByte(other)).rfind("err", 0), 0u);
  ASSERT_TRUE(File.WriteUnlock());
  EXPECT_EQ(child.Call("lock 1 " + ReadByte(other)), "ok");
}

TEST_F(IndexFileMpTest, WriteLockWaitsForAReaderToLeave) {
  TChildProcess child;
  ASSERT_EQ(child.Call("open " + File.FileName + " shared"), "ok 1");
  ASSERT_EQ(child.Call("lock 1 " + ReadByte(77)), "ok");
  ASSERT_TRUE(child.Send("sleep 100"));
  ASSERT_TRUE(child.Send("unlock 1 " + ReadByte(77)));
  Table.LockRetry = {5000, 3};
  EXPECT_TRUE(File.WriteLock());
  EXPECT_EQ(child.Receive(), "ok");
  EXPECT_EQ(child.Receive(), "ok");
  EXPECT_TRUE(File.WriteUnlock());
}

}  // namespace
}  // namespace ordo
