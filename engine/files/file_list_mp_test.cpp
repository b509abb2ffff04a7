// Sharing and byte-range locks of engine files between processes: a child
// process holds files and locks through the platform layer while this
// process goes through the file registry and the file handler.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/files/engine_error.h"
#include "engine/files/file_handler.h"
#include "engine/files/file_list.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::ReadFileText;
using platform::test::TChildProcess;
using platform::test::TTempFolder;
using platform::test::WriteFileText;

// The child's reply when a share mode or a byte range is refused to it: the
// platform keeps both as EWOULDBLOCK (32 and 33 in Windows numbers).
const std::string kRefused = "err " + std::to_string(EWOULDBLOCK);

// The handle number of an "ok <h>" reply.
std::string HandleOf(const std::string& reply) {
  EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply;
  return reply.size() > 3 ? reply.substr(3) : std::string();
}

class FileSharingMpTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileText(name_, "data"); }

  TTempFolder folder_;
  std::string name_ = folder_.File("Temas.DAT");
  TFileList registry_;
  bool readOnly_ = false;
  bool diskReadOnly_ = false;
};

TEST_F(FileSharingMpTest, FileHeldExclusivelyByAnotherProcessIsRefused) {
  TChildProcess child;
  std::string h = HandleOf(child.Call("open " + name_ + " exclusive"));
  TAbstractFile* file = nullptr;
  EXPECT_EQ(registry_.OpenFile(name_, {.InMemory = false, .Temporary = false, .Exclusive = false},
                               readOnly_, diskReadOnly_, file),
            -11013);
  EXPECT_EQ(registry_.OpenFile(name_, {.InMemory = false, .Temporary = false, .Exclusive = true},
                               readOnly_, diskReadOnly_, file),
            -11013);
  EXPECT_EQ(registry_.RegisteredCount(false), 0u);
  TFileHandler handler;
  handler.FileName = name_;
  try {
    handler.Open();
    ADD_FAILURE() << "opened a file another process holds exclusively";
  } catch (const EOrdoEngineError& e) {
    EXPECT_EQ(e.ErrorCode, ORDO_OSEACCES);
    EXPECT_EQ(e.ContextStrings[ceTable], name_);
  }
  EXPECT_FALSE(handler.IsOpen);
  ASSERT_EQ(child.Call("close " + h), "ok");
  int32_t id =
      registry_.OpenFile(name_, {.InMemory = false, .Temporary = false, .Exclusive = false},
                         readOnly_, diskReadOnly_, file);
  EXPECT_GT(id, 0);
}

TEST_F(FileSharingMpTest, FileSharedWithAnotherProcessCannotBeReplacedDeletedOrRenamed) {
  TChildProcess child;
  std::string h = HandleOf(child.Call("open " + name_ + " shared"));
  TAbstractFile* file = nullptr;
  EXPECT_EQ(registry_.CreateFile(name_, false, false, file), -11013);
  EXPECT_EQ(registry_.DeleteFile(name_, false), -11013);
  EXPECT_EQ(registry_.RenameFile(name_, false, folder_.File("Otro.DAT")), -11013);
  EXPECT_EQ(registry_.RegisteredCount(false), 0u);
  EXPECT_EQ(child.Call("read " + h + " 0 4"), "ok data");
  EXPECT_EQ(ReadFileText(name_), "data");
  // Shared use on both sides is fine; exclusive use is not.
  EXPECT_EQ(registry_.OpenFile(name_, {.InMemory = false, .Temporary = false, .Exclusive = true},
                               readOnly_, diskReadOnly_, file),
            -11013);
  int32_t id =
      registry_.OpenFile(name_, {.InMemory = false, .Temporary = false, .Exclusive = false},
                         readOnly_, diskReadOnly_, file);
  ASSERT_GT(id, 0);
  EXPECT_FALSE(readOnly_);
  ASSERT_EQ(file->Seek(static_cast<uint32_t>(id), soFromEnd, 0), 4);
  ASSERT_EQ(file->Write(static_cast<uint32_t>(id), "+more", 5), 5);
  EXPECT_EQ(child.Call("read " + h + " 0 9"), "ok data+more");
}

TEST_F(FileSharingMpTest, FileHeldExclusivelyHereIsRefusedToAnotherProcess) {
  TChildProcess child;
  TAbstractFile* file = nullptr;
  int32_t id = registry_.OpenFile(name_, {.InMemory = false, .Temporary = false, .Exclusive = true},
                                  readOnly_, diskReadOnly_, file);
  ASSERT_GT(id, 0);
  EXPECT_EQ(child.Call("open " + name_ + " shared"), kRefused);
  EXPECT_EQ(child.Call("delete " + name_), kRefused);
  ASSERT_EQ(registry_.CloseFile(file, false, static_cast<uint32_t>(id)), 0);
  EXPECT_EQ(child.Call("open " + name_ + " shared").rfind("ok ", 0), 0u);
  // A file created here is unshared until it is closed.
  TAbstractFile* created = nullptr;
  EXPECT_EQ(registry_.CreateFile(folder_.File("New.DAT"), false, false, created), 1);
  EXPECT_EQ(child.Call("open " + folder_.File("New.DAT") + " shared"), kRefused);
}

TEST_F(FileSharingMpTest, LockHeldByAnotherProcessIsReleasedWhenItDies) {
  TChildProcess child;
  std::string h = HandleOf(child.Call("open " + name_ + " shared"));
  ASSERT_EQ(child.Call("lock " + h + " 4294967295 1"), "ok");
  TFileHandler handler;
  handler.FileName = name_;
  handler.Open();
  EXPECT_FALSE(handler.LockRange(true, 0xFFFFFFFF, 1));
  EXPECT_FALSE(handler.LockRange(true, 0xFFFF0000, 65536));
  EXPECT_TRUE(handler.LockRange(true, 0xFFFFFFFE, 1));
  EXPECT_FALSE(handler.LockRange(false, 0xFFFFFFFF, 1));  // not held here
  child.Kill();
  EXPECT_TRUE(handler.LockRange(true, 0xFFFFFFFF, 1));
  EXPECT_TRUE(handler.LockRange(false, 0xFFFFFFFF, 1));
  EXPECT_TRUE(handler.LockRange(false, 0xFFFFFFFE, 1));
}

TEST_F(FileSharingMpTest, WriteRangeConflictsWithAReadByteOfAnotherProcess) {
  TChildProcess child;
  // A reader that opened the file for reading only takes one byte of the range.
  std::string h = HandleOf(child.Call("open " + name_ + " shared readonly"));
  ASSERT_EQ(child.Call("lock " + h + " 4294906000 1"), "ok");
  TFileHandler handler;
  handler.FileName = name_;
  handler.Open();
  EXPECT_FALSE(handler.LockRange(true, 0xFFFF0000, 65536));
  ASSERT_EQ(child.Call("unlock " + h + " 4294906000 1"), "ok");
  EXPECT_TRUE(handler.LockRange(true, 0xFFFF0000, 65536));
  // Now the writer holds the range: the reader's byte is refused.
  EXPECT_EQ(child.Call("lock " + h + " 4294906000 1"), kRefused);
  EXPECT_TRUE(handler.LockRange(false, 0xFFFF0000, 65536));
  EXPECT_EQ(child.Call("lock " + h + " 4294906000 1"), "ok");
}

}  // namespace
}  // namespace ordo
