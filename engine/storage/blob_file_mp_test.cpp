// The blob file shared between processes: read locks and the write range,
// and values written by another process becoming visible here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/testing/blob_fixture.h"
#include "platform/testing/child_process.h"

namespace ordo {
namespace {

using platform::test::TChildProcess;
using test::ErrorCodeOf;
using test::PatternBytes;
using test::TBlobHarness;

// The child process's own blob file, driven by commands:
//   bopen <path> | rlock | runlock <r> | wlock | wunlock |
//   save <first> <id> <size> <seed>  (writes blocks and header; answers the first block)
struct TChildBlobs {
  test::TFakeTable Table;
  test::TFakeBlobCursor Cursor;
  std::unique_ptr<TBlobFile> File;

  std::string Run(const std::vector<std::string>& w) {
    try {
      if (w[0] == "bopen") {
        File = std::make_unique<TBlobFile>(&Table);
        File->FileName = w[1];
        File->Open();
        return "ok";
      }
      if (!File) return "err closed";
      if (w[0] == "rlock") {
        uint32_t r = 0;
        return File->ReadLock(r) ? "ok " + std::to_string(r) : "err locked";
      }
      if (w[0] == "runlock") return File->ReadUnlock(std::stoul(w[1])) ? "ok" : "err";
      if (w[0] == "wlock") return File->WriteLock() ? "ok" : "err locked";
      if (w[0] == "wunlock") return File->WriteUnlock() ? "ok" : "err";
      if (w[0] == "save") {
        const std::vector<uint8_t> bytes = PatternBytes(std::stoul(w[3]), std::stoul(w[4]));
        TBlobBuffer buffer(&Cursor, File.get());
        buffer.SetFirstBlock(std::stoul(w[1]));
        buffer.SetBlobID(std::stoul(w[2]));
        buffer.SetSize(static_cast<uint32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), buffer.GetData());
        buffer.SaveBlob();
        TBlobHarness::Flush(*File);
        return "ok " + std::to_string(buffer.GetFirstBlock());
      }
    } catch (const EOrdoEngineError& e) {
      return "err " + std::to_string(e.ErrorCode);
    }
    return "err unknown";
  }
};

TChildProcess::Handler ChildBlobHandler() {
  auto blobs = std::make_shared<TChildBlobs>();
  return [blobs](const std::vector<std::string>& words) { return blobs->Run(words); };
}

class BlobFileMpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is created and closed before the child is forked, so the
    // child inherits no open file of this process.
    auto file = h_.Create();
    h_.Save(*file, 0, 1, PatternBytes(1000, 1));  // blocks 1 .. 3
    TBlobHarness::Flush(*file);
  }
  TBlobHarness h_{512};
};

TEST_F(BlobFileMpTest, ReadersCoexistAndTheWriteRangeExcludesThem) {
  TChildProcess child(ChildBlobHandler());
  ASSERT_EQ(child.Call("bopen " + h_.Path()), "ok");
  const std::string reply = child.Call("rlock");
  ASSERT_EQ(reply.rfind("ok ", 0), 0u) << reply;
  auto file = h_.Open();
  uint32_t r = 0;
  EXPECT_TRUE(file->ReadLock(r));
  h_.Table.LockRetry = {3, 1};
  EXPECT_FALSE(file->WriteLock());
  EXPECT_TRUE(file->ReadUnlock(r));
  EXPECT_FALSE(file->WriteLock());
  ASSERT_EQ(child.Call("runlock " + reply.substr(3)), "ok");
  EXPECT_TRUE(file->WriteLock());
  EXPECT_EQ(child.Call("rlock"), "err locked");
  EXPECT_EQ(child.Call("wlock"), "err locked");
  EXPECT_TRUE(file->WriteUnlock());
  EXPECT_EQ(child.Call("wlock"), "ok");
  EXPECT_FALSE(file->ReadLock(r));
  // A killed writer releases its range.
  child.Kill();
  EXPECT_TRUE(file->ReadLock(r));
  EXPECT_TRUE(file->ReadUnlock(r));
}

TEST_F(BlobFileMpTest, AValueWrittenByAnotherProcessIsReadAfterTheNextLock) {
  TChildProcess child(ChildBlobHandler());
  auto file = h_.Open();
  // The open table's reaction to a change check: take the stored header and
  // drop the stale blocks when it changed.
  const auto resync = [&] {
    if (!file->CheckHeaderChanged()) return false;
    file->DiscardBlocks();
    return true;
  };
  h_.Cursor.OnReadLock = resync;
  EXPECT_EQ(h_.Load(*file, 1, 1), PatternBytes(1000, 1));

  ASSERT_EQ(child.Call("bopen " + h_.Path()), "ok");
  // In place over the cached chain, with a new id; then a new value after it.
  ASSERT_EQ(child.Call("save 1 2 1400 2"), "ok 1");
  ASSERT_EQ(child.Call("save 0 3 5000 3"), "ok 4");

  // Cached blocks are stale until the next lock: the old id still reads.
  EXPECT_EQ(h_.Load(*file, 1, 1), PatternBytes(1000, 1));
  EXPECT_EQ(ErrorCodeOf([&] { h_.Load(*file, 1, 2); }), ORDO_KEYORRECDELETED);
  // The new value lies past the block count this process knew: a reference
  // to it is refused until the header is taken again.
  EXPECT_EQ(ErrorCodeOf([&] { h_.Load(*file, 4, 3); }), ORDO_MEMOCORRUPT);

  // The next lock takes the header and drops the stale blocks.
  uint32_t r = 0;
  ASSERT_TRUE(file->ReadLock(r));
  EXPECT_TRUE(resync());
  EXPECT_EQ(file->CachedBlockCount(), 0u);
  EXPECT_EQ(h_.Load(*file, 1, 2), PatternBytes(1400, 2));
  EXPECT_EQ(h_.Load(*file, 4, 3), PatternBytes(5000, 3));
  EXPECT_EQ(ErrorCodeOf([&] { h_.Load(*file, 1, 1); }), ORDO_KEYORRECDELETED);
  EXPECT_TRUE(file->ReadUnlock(r));

  // A load that misses while the child changes the file starts again by itself.
  ASSERT_EQ(child.Call("save 1 4 700 4"), "ok 1");
  file->DiscardBlocks();
  const int before = h_.Cursor.ReadLockCalls;
  EXPECT_EQ(h_.Load(*file, 1, 4), PatternBytes(700, 4));
  // Block 1 (the change), then block 1 again: the first read of a value
  // takes 4 KB from its first block on, the whole 700-byte chain.
  EXPECT_EQ(h_.Cursor.ReadLockCalls - before, 2);
  // The block the child freed (its old third) is the one handed out here.
  EXPECT_EQ(file->GetFirstFreeBlock(), 3u);
  EXPECT_EQ(h_.Save(*file, 0, 5, PatternBytes(300, 5)), 3u);
}

}  // namespace
}  // namespace ordo
