// Values stored as block chains: round trips, rewrites over old chains,
// the free chain, damaged chains, restarts after a change by another
// process, all-or-nothing saves.
#include "engine/storage/blob_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/file_handler.h"
#include "engine/files/scrambler.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/testing/blob_fixture.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TOsFault;
using platform::test::TScopedOsFaults;
using test::ErrorCodeOf;
using test::PatternBytes;
using test::TBlobHarness;

// Numbers of the blocks of a chain as cached (follows next links).
std::vector<uint32_t> ChainOf(TBlobFile& file, uint32_t first) {
  std::vector<uint32_t> chain;
  for (uint32_t n = first; n != 0 && chain.size() <= file.GetBlockCount();) {
    chain.push_back(n);
    TBlock* block = nullptr;
    file.GetBlobBlock(nullptr, n, block, 1, false);
    n = block->GetNextBlock();
    file.UnpinBlock(block);
  }
  return chain;
}

std::vector<uint32_t> FreeChainOf(TBlobFile& file) {
  return ChainOf(file, file.GetFirstFreeBlock());
}

// Inverts the first data byte of a block in the cache only (modified, not
// written).
void FlipFirstByteInCache(TBlobFile& file, uint32_t blockNo) {
  TBlock* block = nullptr;
  file.GetBlobBlock(nullptr, blockNo, block, 1, false);
  std::vector<uint8_t> data(block->GetData(), block->GetData() + block->GetBytesUsed());
  data[0] ^= 0xFF;
  block->WriteData(0, static_cast<uint32_t>(data.size()), data.data());
  file.UnpinBlock(block);
}

TEST(BlobBufferTest, ValuesRoundTripAtBothBlockSizes) {
  const uint32_t sizes[] = {0, 1, 493, 494, 495, 4078, 4079, 100000, (3u << 20) + 7};
  for (uint32_t blockSize : {512u, 4096u}) {
    TBlobHarness h(blockSize);
    std::vector<uint32_t> firsts;
    {
      auto file = h.Create();
      uint32_t seed = 1;
      for (uint32_t size : sizes) {
        firsts.push_back(size == 0 ? 0 : h.Save(*file, 0, seed, PatternBytes(size, seed)));
        ++seed;
      }
      TBlobHarness::Flush(*file);
      uint64_t blocks = 0;
      for (uint32_t size : sizes) blocks += file->CalcBlobBlockCount(size);
      EXPECT_EQ(file->GetBlockCount(), blocks);
    }
    auto file = h.Open();
    uint32_t seed = 1;
    for (size_t i = 0; i < std::size(sizes); ++i, ++seed) {
      SCOPED_TRACE(testing::Message() << "B " << blockSize << " size " << sizes[i]);
      EXPECT_EQ(h.Load(*file, firsts[i], seed), PatternBytes(sizes[i], seed));
      if (firsts[i] != 0) {
        EXPECT_EQ(ChainOf(*file, firsts[i]).size(), file->CalcBlobBlockCount(sizes[i]));
      }
    }
    // The file ends with the last block.
    EXPECT_EQ(h.Bytes().size(), 512u + uint64_t(file->GetBlockCount()) * blockSize);
  }
}

TEST(BlobBufferTest, AThousandByteValueIsLaidOutInThreeBlocks) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TBlobHarness h(512, encrypted);
    const std::vector<uint8_t> value = PatternBytes(1000, 7);
    {
      auto file = h.Create();
      EXPECT_EQ(h.Save(*file, 0, 42, value), 1u);
      TBlobHarness::Flush(*file);
    }
    std::string bytes = h.Bytes();
    ASSERT_EQ(bytes.size(), 512u + 3 * 512);
    if (encrypted) {
      // Header as one buffer; in each block the 18 header bytes and the 494
      // data bytes separately, each from the same start bytes.
      UnscrambleBuffer(bytes.data(), 512, kTableScrambleStart);
      for (uint32_t n = 1; n <= 3; ++n) {
        UnscrambleBuffer(bytes.data() + h.BlockAt(n), 18, kTableScrambleStart);
        UnscrambleBuffer(bytes.data() + h.BlockAt(n) + 18, 494, kTableScrambleStart);
      }
    }
    EXPECT_EQ(bytes[8], 5);
    EXPECT_EQ(TBlobHarness::U32(bytes, 9), 0u);   // no free block
    EXPECT_EQ(TBlobHarness::U32(bytes, 13), 4u);  // next block number
    struct Want {
      uint32_t prior, next, used, size;
    };
    const Want want[] = {{0, 2, 494, 1000}, {1, 3, 494, 0}, {2, 0, 12, 0}};
    for (uint32_t n = 1; n <= 3; ++n) {
      const size_t at = h.BlockAt(n);
      EXPECT_EQ(TBlobHarness::U32(bytes, at), want[n - 1].prior) << n;
      EXPECT_EQ(TBlobHarness::U32(bytes, at + 4), want[n - 1].next) << n;
      EXPECT_EQ(static_cast<uint8_t>(bytes[at + 8]) | static_cast<uint8_t>(bytes[at + 9]) << 8,
                static_cast<int>(want[n - 1].used))
          << n;
      EXPECT_EQ(TBlobHarness::U32(bytes, at + 10), 42u) << n;
      EXPECT_EQ(TBlobHarness::U32(bytes, at + 14), want[n - 1].size) << n;
      const size_t from = (n - 1) * 494;
      EXPECT_EQ(bytes.substr(at + 18, want[n - 1].used),
                std::string(value.begin() + from, value.begin() + from + want[n - 1].used));
    }
    auto file = h.Open();
    EXPECT_EQ(h.Load(*file, 1, 42), value);
  }
}

TEST(BlobBufferTest, RewritesReuseTheOldChainInOrder) {
  struct Case {
    const char* name;
    uint32_t oldSize, newSize;
    std::vector<uint32_t> spare;  // values saved after the old one and then freed
    std::vector<uint32_t> chain;  // the chain after the rewrite
    std::vector<uint32_t> freeChain;
    uint32_t blockCount;
  };
  const Case cases[] = {
      // Old 2nd block freed first, old 3rd last: the 3rd heads the chain.
      {"shrink 1000 to 100", 1000, 100, {}, {1}, {3, 2}, 3},
      {"shrink 1500 to 600", 1500, 600, {}, {1, 2}, {4, 3}, 4},
      // Grow: the old chain, then the free chain (last freed first), then appended.
      {"grow 100 to 2000", 100, 2000, {800}, {1, 3, 2, 4, 5}, {}, 5},
      {"same length", 1000, 990, {}, {1, 2, 3}, {}, 3},
  };
  // Saved blind, or loaded first with the chain kept (a cursor's value
  // opened to be changed) inside a transaction, where the kept chain is
  // rewritten without being read again: the same layout either way.
  for (const bool loaded : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (loaded ? ", loaded first" : ""));
      TBlobHarness h(512);
      auto file = h.Create();
      uint32_t first = h.Save(*file, 0, 1, PatternBytes(c.oldSize, 1));
      for (uint32_t size : c.spare) {
        const uint32_t spare = h.Save(*file, 0, 9, PatternBytes(size, 9));
        h.Free(*file, spare, 9);
      }
      h.Table.InTransaction = loaded;
      first = loaded ? h.Rewrite(*file, first, 1, 2, PatternBytes(c.newSize, 2))
                     : h.Save(*file, first, 2, PatternBytes(c.newSize, 2));
      h.Table.InTransaction = false;
      EXPECT_EQ(first, 1u);
      EXPECT_EQ(ChainOf(*file, first), c.chain);
      EXPECT_EQ(FreeChainOf(*file), c.freeChain);
      EXPECT_EQ(file->GetBlockCount(), c.blockCount);
      TBlobHarness::Flush(*file);
      // Every saved block carries the new id; links run both ways; only the
      // first block keeps the size; the last ends the chain.
      uint32_t prior = 0;
      for (size_t i = 0; i < c.chain.size(); ++i) {
        const auto block = h.Stored(c.chain[i]);
        EXPECT_EQ(block.Id, 2u);
        EXPECT_EQ(block.Prior, prior);
        EXPECT_EQ(block.Next, i + 1 < c.chain.size() ? c.chain[i + 1] : 0u);
        EXPECT_EQ(block.Size, i == 0 ? c.newSize : 0u);
        prior = c.chain[i];
      }
      EXPECT_EQ(h.Stored(1).Used, std::min(c.newSize, 494u));
      EXPECT_EQ(h.Load(*file, first, 2), PatternBytes(c.newSize, 2));
    }
  }
}

TEST(BlobBufferTest, ALoadedValueIsSavedOverItsChainWithoutReadingItAgain) {
  // A cache of eight blocks and a value of 19: the load leaves most of the
  // chain uncached, and the save inside a transaction rewrites it without a
  // read. Outside one the save reads the old chain (the journal keeps those
  // reads as its before-images).
  TBlobHarness h(512);
  h.Table.Settings.BlobBufferSize = 8 * 512;
  uint32_t first = 0;
  std::vector<uint32_t> chain;
  {
    auto file = h.Create();
    first = h.Save(*file, 0, 1, PatternBytes(9000, 1));
    chain = ChainOf(*file, first);
    TBlobHarness::Flush(*file);
  }
  ASSERT_EQ(chain.size(), 19u);
  auto file = h.Open();
  TBlobBuffer buffer(&h.Cursor, file.get());
  buffer.SetKeepChain(true);
  buffer.SetFirstBlock(first);
  buffer.SetBlobID(1);
  buffer.LoadBlob();
  buffer.SetBlobID(2);
  const std::vector<uint8_t> bytes = PatternBytes(9200, 2);
  buffer.SetSize(9200);
  std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
  h.Table.InTransaction = true;
  {
    TScopedOsFaults counter;
    buffer.SaveBlob();
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 0);
  }
  EXPECT_EQ(buffer.GetFirstBlock(), first);
  h.Table.InTransaction = false;
  TBlobHarness::Flush(*file);
  file = h.Open();
  EXPECT_EQ(ChainOf(*file, first), chain);
  EXPECT_EQ(h.Load(*file, first, 2), bytes);
  uint32_t prior = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    const auto block = h.Stored(chain[i]);
    EXPECT_EQ(block.Id, 2u);
    EXPECT_EQ(block.Prior, prior);
    EXPECT_EQ(block.Next, i + 1 < chain.size() ? chain[i + 1] : 0u);
    EXPECT_EQ(block.Size, i == 0 ? 9200u : 0u);
    prior = chain[i];
  }
}

TEST(BlobBufferTest, AValueRewrittenOverItsKeptChainInATransactionComesBackOnEveryEnd) {
  // Inside a transaction a value opened to be changed (its chain kept) is
  // saved over its blocks without reading them again, in a cache smaller
  // than the value. Its load sees a block the transaction changed in memory
  // before. After the save, undoing the record change, rolling the
  // transaction back or committing it each leave the value they must.
  enum class TEnd { UndoChange, RollBack, Commit };
  struct TCase {
    const char* Name;
    TEnd End;
  };
  const TCase cases[] = {{"record change undone", TEnd::UndoChange},
                         {"transaction rolled back", TEnd::RollBack},
                         {"transaction committed", TEnd::Commit}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBlobHarness h(512);
    h.Table.Settings.BlobBufferSize = 8 * 512;
    const std::vector<uint8_t> stored = PatternBytes(9000, 1);  // blocks 1 .. 19
    const std::vector<uint8_t> other = PatternBytes(9000, 5);   // blocks 20 .. 38
    {
      auto file = h.Create();
      ASSERT_EQ(h.Save(*file, 0, 1, stored), 1u);
      ASSERT_EQ(h.Save(*file, 0, 5, other), 20u);
      TBlobHarness::Flush(*file);
    }
    auto file = h.Open();
    h.Table.InTransaction = true;
    // An earlier change of the transaction, held in the cache only.
    constexpr uint32_t kChanged = 5;
    FlipFirstByteInCache(*file, kChanged);
    std::vector<uint8_t> before = stored;
    before[size_t(kChanged - 1) * 494] ^= 0xFF;
    const auto loadKept = [&](TBlobBuffer& buffer, uint32_t id) {
      buffer.SetKeepChain(true);
      buffer.SetFirstBlock(1);
      buffer.SetBlobID(id);
      buffer.LoadBlob();
      return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize());
    };
    TBlobBuffer buffer(&h.Cursor, file.get());
    EXPECT_EQ(loadKept(buffer, 1), before);
    // The record change: the value saved over its chain, nothing read.
    file->OpenBeforeImages();
    const std::vector<uint8_t> changed = PatternBytes(9000, 2);
    buffer.SetBlobID(2);
    std::memcpy(buffer.GetData(), changed.data(), changed.size());
    buffer.SetModified(true);
    {
      TScopedOsFaults counter;
      buffer.SaveBlob();
      EXPECT_EQ(counter.Calls(TOsCall::Pread), 0);
    }
    EXPECT_EQ(buffer.GetFirstBlock(), 1u);
    EXPECT_EQ(h.Load(*file, 1, 2), changed);
    switch (c.End) {
      case TEnd::UndoChange: {
        // Back to what the transaction held before the change, also when
        // loaded to be changed again.
        file->RestoreBeforeImages();
        file->CloseBeforeImages();
        TBlobBuffer again(&h.Cursor, file.get());
        EXPECT_EQ(loadKept(again, 1), before);
        EXPECT_EQ(h.Load(*file, 1, 1), before);
        break;
      }
      case TEnd::RollBack:
        // The transaction's blocks are dropped: the file's value is back.
        file->CloseBeforeImages();
        h.RollBackTransaction(*file);
        EXPECT_EQ(h.Load(*file, 1, 1), stored);
        file = h.Open();
        EXPECT_EQ(h.Load(*file, 1, 1), stored);
        break;
      case TEnd::Commit:
        file->CloseBeforeImages();
        h.Table.InTransaction = false;
        TBlobHarness::Flush(*file);
        file = h.Open();
        EXPECT_EQ(h.Load(*file, 1, 2), changed);
        break;
    }
    EXPECT_EQ(h.Load(*file, 20, 5), other);
  }
}

TEST(BlobBufferTest, AKeptChainIsGivenUpWhenTheFileChangedSinceTheLoad) {
  // The value (blocks 1 .. 5) is loaded with its chain kept; before its
  // save the file changes: the value is rewritten shorter elsewhere (blocks
  // 2 .. 5 freed) and another value takes the freed blocks. The save then
  // follows the chain the file holds, and the other value stays whole.
  struct Case {
    const char* name;
    bool otherProcess;  // the change comes through another file object
  };
  const Case cases[] = {{"change in this process", false}, {"change by another process", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBlobHarness h(512);
    {
      auto file = h.Create();
      ASSERT_EQ(h.Save(*file, 0, 1, PatternBytes(2400, 1)), 1u);
      TBlobHarness::Flush(*file);
    }
    auto file = h.Open();
    TBlobBuffer buffer(&h.Cursor, file.get());
    buffer.SetKeepChain(true);
    buffer.SetFirstBlock(1);
    buffer.SetBlobID(1);
    buffer.LoadBlob();
    uint32_t other = 0;
    const auto change = [&](TBlobFile& f) {
      ASSERT_EQ(h.Save(f, 1, 2, PatternBytes(300, 2)), 1u);
      other = h.Save(f, 0, 3, PatternBytes(1900, 3));
    };
    if (c.otherProcess) {
      auto second = h.Open();
      change(*second);
      TBlobHarness::Flush(*second);
      // What the open table does at its next lock: the header another
      // process wrote is taken, and the cached blocks go.
      ASSERT_TRUE(file->CheckHeaderChanged());
      if (file->IsHeaderChanged()) file->ReadHeader();
      file->DiscardBlocks();
    } else {
      change(*file);
    }
    ASSERT_NE(other, 0u);
    const std::vector<uint32_t> otherChain = ChainOf(*file, other);
    buffer.SetBlobID(4);
    const std::vector<uint8_t> bytes = PatternBytes(1000, 4);
    buffer.SetSize(1000);
    std::memcpy(buffer.GetData(), bytes.data(), bytes.size());
    h.Table.InTransaction = true;
    buffer.SaveBlob();
    h.Table.InTransaction = false;
    EXPECT_EQ(h.Load(*file, other, 3), PatternBytes(1900, 3));
    EXPECT_EQ(h.Load(*file, 1, 4), bytes);
    EXPECT_EQ(ChainOf(*file, other), otherChain);
    TBlobHarness::Flush(*file);
    file = h.Open();
    EXPECT_EQ(h.Load(*file, other, 3), PatternBytes(1900, 3));
    EXPECT_EQ(h.Load(*file, 1, 4), bytes);
  }
}

TEST(BlobBufferTest, AFailedSaveOverAKeptChainLeavesTheOldValueReadable) {
  // A cache of eight blocks: most of the kept chain is rewritten in blocks
  // that were never read. The value then grows past the file's limits; the
  // save fails and every such block must go, or the old value would read
  // back as zeros.
  TBlobHarness h(512);
  h.Table.Settings.BlobBufferSize = 8 * 512;
  const std::vector<uint8_t> old = PatternBytes(9000, 1);  // 19 blocks
  {
    auto file = h.Create();
    ASSERT_EQ(h.Save(*file, 0, 1, old), 1u);
    TBlobHarness::Flush(*file);
  }
  h.PokeU32(13, 7812499);  // as if the file held every block it may hold
  auto file = h.Open();
  h.Table.InTransaction = true;
  EXPECT_EQ(ErrorCodeOf([&] { h.Rewrite(*file, 1, 1, 2, PatternBytes(20000, 2)); }),
            ORDO_TABLEFULL);
  EXPECT_EQ(file->GetBlockCount(), 7812498u);
  EXPECT_FALSE(file->IsHeaderChanged());
  EXPECT_EQ(h.Load(*file, 1, 1), old);
  // A rewrite that fits in the old chain still saves.
  EXPECT_EQ(h.Rewrite(*file, 1, 1, 3, PatternBytes(8000, 3)), 1u);
  EXPECT_EQ(h.Load(*file, 1, 3), PatternBytes(8000, 3));
  h.Table.InTransaction = false;
  TBlobHarness::Flush(*file);
  file = h.Open();
  EXPECT_EQ(h.Load(*file, 1, 3), PatternBytes(8000, 3));
}

// A value opened to be changed as a cursor opens it (its chain kept, held
// whole in memory), then saved as the bytes with id newId; with blockByBlock
// inside an outer update, which makes the save go block by block through
// the cache instead of keeping the value whole as a run. Answers the runs
// the file holds afterwards.
size_t RewriteWhole(TBlobHarness& h, TBlobFile& file, uint32_t first, uint32_t oldId,
                    uint32_t newId, const std::vector<uint8_t>& bytes, bool blockByBlock = false) {
  EXPECT_EQ(h.Rewrite(file, first, oldId, newId, bytes,
                      {.ReadPastCache = true, .InOuterUpdate = blockByBlock}),
            first);
  return file.HeldRunCount();
}

// The same inside a transaction (which the fake table stays in).
size_t RewriteInTransaction(TBlobHarness& h, TBlobFile& file, uint32_t first, uint32_t oldId,
                            uint32_t newId, const std::vector<uint8_t>& bytes,
                            bool blockByBlock) {
  h.Table.InTransaction = true;
  return RewriteWhole(h, file, first, oldId, newId, bytes, blockByBlock);
}

// The value's chain read back block by block through the cache, checking
// every block's header as stored: links both ways, the id, the size in the
// first block only, full blocks but the last.
void ExpectChainBlockByBlock(TBlobFile& file, uint32_t first, uint32_t id,
                             const std::vector<uint8_t>& bytes) {
  const uint32_t perBlock = file.GetBlockDataSize();
  std::vector<uint8_t> read;
  uint32_t prior = 0;
  for (uint32_t n = first; n != 0;) {
    ASSERT_LE(read.size(), bytes.size());
    TBlock* block = nullptr;
    file.GetBlobBlock(nullptr, n, block, 1, false);
    EXPECT_EQ(block->GetPriorBlock(), prior);
    EXPECT_EQ(block->GetBlobID(), id);
    EXPECT_EQ(block->GetBlobSize(), prior == 0 ? bytes.size() : 0u);
    EXPECT_EQ(block->GetBytesUsed(), std::min<size_t>(perBlock, bytes.size() - read.size()));
    read.insert(read.end(), block->GetData(), block->GetData() + block->GetBytesUsed());
    prior = n;
    n = block->GetNextBlock();
    file.UnpinBlock(block);
  }
  EXPECT_TRUE(read == bytes);
}

TEST(BlobBufferTest, ValuesKeptWholeInATransactionAreStoredAsBlockByBlockSavesStoreThem) {
  // A value rewritten over its own chain inside a transaction is kept as
  // one run until the commit. Sizes around a block, the first read of a
  // load (8 blocks), a read ahead (32 blocks) and a batched write (256
  // blocks), and for 4 KB blocks just past the largest single write (4096
  // blocks): the file the commit leaves is byte for byte the file the
  // block-by-block save leaves, read back before the commit (the run turned
  // into cached blocks) or not, and every block reads back through the cache.
  struct TCase {
    uint32_t BlockSize;
    uint32_t Size;
  };
  const TCase cases[] = {{512, 1},         {512, 493},       {512, 494},        {512, 495},
                         {512, 988},       {512, 3952},      {512, 3953},       {512, 15808},
                         {512, 15809},     {512, 126464},    {512, 126465},     {4096, 4078},
                         {4096, 4079},     {4096, 4096u * 4078u + 1}};
  for (const TCase& c : cases) {
    for (const bool readFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << "B " << c.BlockSize << " size " << c.Size
                                      << (readFirst ? ", read before the commit" : ""));
      const std::vector<uint8_t> old = PatternBytes(c.Size, 1);
      const std::vector<uint8_t> changed = PatternBytes(c.Size, 2);
      std::string files[2];
      for (const bool blockByBlock : {false, true}) {
        TBlobHarness h(c.BlockSize);
        uint32_t first = 0;
        {
          auto file = h.Create();
          ASSERT_EQ(h.Save(*file, 0, 7, PatternBytes(700, 7)), 1u);
          first = h.Save(*file, 0, 1, old);
          h.Save(*file, 0, 9, PatternBytes(1300, 9));
          ASSERT_EQ(first, 1 + file->CalcBlobBlockCount(700));
          TBlobHarness::Flush(*file);
        }
        auto file = h.Open();
        EXPECT_EQ(RewriteInTransaction(h, *file, first, 1, 2, changed, blockByBlock),
                  blockByBlock ? 0u : 1u);
        if (readFirst) {
          EXPECT_EQ(h.Load(*file, first, 2), changed);
          EXPECT_EQ(file->HeldRunCount(), 0u);
        }
        h.Table.InTransaction = false;
        TBlobHarness::Flush(*file);
        EXPECT_EQ(file->HeldRunCount(), 0u);
        files[blockByBlock ? 1 : 0] = h.Bytes();
        file = h.Open();
        ExpectChainBlockByBlock(*file, first, 2, changed);
        EXPECT_EQ(h.Load(*file, 1, 7), PatternBytes(700, 7));
      }
      EXPECT_TRUE(files[0] == files[1]);
    }
  }
}

TEST(BlobBufferTest, AValueKeptWholeForAPostShowsItsStoredBlocksAsRead) {
  // Outside a transaction a value opened to be changed keeps its chain's
  // stored images; its save over the same blocks shows them to the write
  // hook (the journal) as read, reads nothing, and writes the run at the
  // write-out. When the file changed since the load, the save goes block by
  // block over what the file holds now.
  class TRecordingHook final : public TWriteHook {
   public:
    void BeforeWrite(TFileHandler&, int64_t offset, int32_t count) override {
      Writes.emplace_back(offset, count);
    }
    void AfterRead(TFileHandler&, int64_t offset, const void* buffer, int32_t count) override {
      Reads.emplace_back(offset, std::string(static_cast<const char*>(buffer), size_t(count)));
    }
    std::vector<std::pair<int64_t, int32_t>> Writes;
    std::vector<std::pair<int64_t, std::string>> Reads;
  };
  for (const bool changedSinceLoad : {false, true}) {
    SCOPED_TRACE(changedSinceLoad ? "file changed since the load" : "file as loaded");
    TBlobHarness h(512);
    const std::vector<uint8_t> changed = PatternBytes(20000, 2);  // 41 blocks, as the old one
    {
      auto file = h.Create();
      ASSERT_EQ(h.Save(*file, 0, 7, PatternBytes(700, 7)), 1u);
      ASSERT_EQ(h.Save(*file, 0, 1, PatternBytes(19900, 1)), 3u);
      ASSERT_EQ(h.Save(*file, 0, 9, PatternBytes(1300, 9)), 44u);
      TBlobHarness::Flush(*file);
    }
    const std::string stored = h.Bytes();
    auto file = h.Open();
    TRecordingHook hook;
    file->WriteHook = &hook;
    TBlobBuffer buffer(&h.Cursor, file.get());
    buffer.SetKeepChain(true);
    buffer.SetReadPastCache(true);
    buffer.SetFirstBlock(3);
    buffer.SetBlobID(1);
    buffer.LoadBlob();
    if (changedSinceLoad) {
      EXPECT_EQ(h.Save(*file, 1, 8, PatternBytes(600, 8)), 1u);
    }
    buffer.SetBlobID(2);
    buffer.SetSize(static_cast<uint32_t>(changed.size()));
    std::memcpy(buffer.GetData(), changed.data(), changed.size());
    hook.Reads.clear();
    {
      TScopedOsFaults counter;
      buffer.SaveBlob();
      if (changedSinceLoad) {
        EXPECT_GT(counter.Calls(TOsCall::Pread), 0);
      } else {
        EXPECT_EQ(counter.Calls(TOsCall::Pread), 0);
      }
    }
    EXPECT_EQ(file->HeldRunCount(), changedSinceLoad ? 0u : 1u);
    // What the hook was shown as read is what the file holds there.
    size_t shown = 0;
    for (const auto& [offset, bytes] : hook.Reads) {
      EXPECT_TRUE(stored.substr(size_t(offset), bytes.size()) == bytes);
      shown += bytes.size();
    }
    // Kept whole, the old chain's 41 blocks once; block by block, those
    // read or offered (some both).
    if (changedSinceLoad) {
      EXPECT_GE(shown, 41u * 512);
    } else {
      EXPECT_EQ(shown, 41u * 512);
    }
    hook.Writes.clear();
    TBlobHarness::Flush(*file);
    file->WriteHook = nullptr;
    ASSERT_FALSE(hook.Writes.empty());
    EXPECT_EQ(hook.Writes.front().first, int64_t(h.BlockAt(changedSinceLoad ? 1 : 3)));
    file = h.Open();
    ExpectChainBlockByBlock(*file, 3, 2, changed);
    EXPECT_EQ(h.Load(*file, 44, 9), PatternBytes(1300, 9));
  }
}

TEST(BlobBufferTest, ValuesKeptWholeComeBackOnEveryUndo) {
  // A value kept as a run (blocks 1 .. 40) inside a transaction: undoing
  // the record change, before or after the run was read back, or rolling
  // the transaction back leaves the stored value; undoing a later change
  // that read the run and saved over it leaves the run's value, which the
  // commit then writes.
  enum class TEnd { UndoChange, UndoChangeAfterRead, RollBack, UndoLaterChange };
  const std::pair<const char*, TEnd> cases[] = {
      {"record change undone", TEnd::UndoChange},
      {"record change undone after a read", TEnd::UndoChangeAfterRead},
      {"transaction rolled back", TEnd::RollBack},
      {"later change undone", TEnd::UndoLaterChange}};
  const std::vector<uint8_t> stored = PatternBytes(19500, 1);
  const std::vector<uint8_t> changed = PatternBytes(19700, 2);
  for (const auto& [name, end] : cases) {
    SCOPED_TRACE(name);
    TBlobHarness h(512);
    {
      auto file = h.Create();
      ASSERT_EQ(h.Save(*file, 0, 1, stored), 1u);
      TBlobHarness::Flush(*file);
    }
    const std::string before = h.Bytes();
    auto file = h.Open();
    file->OpenBeforeImages();
    ASSERT_EQ(RewriteInTransaction(h, *file, 1, 1, 2, changed, false), 1u);
    std::vector<uint8_t> kept = stored;
    uint32_t keptId = 1;
    switch (end) {
      case TEnd::UndoChange:
        file->RestoreBeforeImages();
        file->CloseBeforeImages();
        EXPECT_EQ(file->HeldRunCount(), 0u);
        break;
      case TEnd::UndoChangeAfterRead:
        EXPECT_EQ(h.Load(*file, 1, 2), changed);
        file->RestoreBeforeImages();
        file->CloseBeforeImages();
        break;
      case TEnd::RollBack:
        file->CloseBeforeImages();
        h.RollBackTransaction(*file);
        EXPECT_EQ(file->HeldRunCount(), 0u);
        break;
      case TEnd::UndoLaterChange:
        file->CloseBeforeImages();
        file->OpenBeforeImages();
        EXPECT_EQ(RewriteInTransaction(h, *file, 1, 2, 3, PatternBytes(19000, 3), false), 0u);
        EXPECT_EQ(h.Load(*file, 1, 3), PatternBytes(19000, 3));
        file->RestoreBeforeImages();
        file->CloseBeforeImages();
        kept = changed;
        keptId = 2;
        break;
    }
    EXPECT_EQ(h.Load(*file, 1, keptId), kept);
    ExpectChainBlockByBlock(*file, 1, keptId, kept);
    h.Table.InTransaction = false;
    TBlobHarness::Flush(*file);
    file = h.Open();
    ExpectChainBlockByBlock(*file, 1, keptId, kept);
    // Nothing but the header (its change counter) differs from the stored
    // file when the change was undone.
    if (keptId == 1) {
      EXPECT_TRUE(h.Bytes().substr(512) == before.substr(512));
    }
  }
}

TEST(BlobBufferTest, ARunWhoseWriteFailsIsKeptForTheNextWriteOut) {
  // Two values kept as runs; the commit's write-out fails at the first or
  // the second write, or writes only part of it: what was not written
  // stays held, and the next write-out stores both values.
  const std::pair<const char*, std::vector<TOsFault>> cases[] = {
      {"first write fails", {{TOsCall::Pwrite, EIO, 0}}},
      {"second write fails", {{TOsCall::Pwrite, EIO, 1}}},
      {"first write cut short", {{TOsCall::Pwrite, 0, 0, 1, 700}, {TOsCall::Pwrite, EIO, 1}}},
      {"second write cut short", {{TOsCall::Pwrite, 0, 1, 1, 1000}, {TOsCall::Pwrite, EIO, 2}}},
  };
  for (const auto& [name, rules] : cases) {
    SCOPED_TRACE(name);
    TBlobHarness h(512);
    {
      auto file = h.Create();
      ASSERT_EQ(h.Save(*file, 0, 1, PatternBytes(5000, 1)), 1u);   // blocks 1 .. 11
      ASSERT_EQ(h.Save(*file, 0, 5, PatternBytes(700, 5)), 12u);   // blocks 12 .. 13
      ASSERT_EQ(h.Save(*file, 0, 2, PatternBytes(3000, 2)), 14u);  // blocks 14 .. 20
      TBlobHarness::Flush(*file);
    }
    auto file = h.Open();
    // Two runs apart: two writes.
    ASSERT_EQ(RewriteInTransaction(h, *file, 1, 1, 3, PatternBytes(5100, 3), false), 1u);
    ASSERT_EQ(RewriteInTransaction(h, *file, 14, 2, 4, PatternBytes(3100, 4), false), 2u);
    h.Table.InTransaction = false;
    {
      TScopedOsFaults faults;
      for (const TOsFault& fault : rules) faults.Add(fault);
      EXPECT_NE(ErrorCodeOf([&] { file->WriteDirtyBlocks(); }), 0);
    }
    EXPECT_GE(file->HeldRunCount(), 1u);
    TBlobHarness::Flush(*file);
    EXPECT_EQ(file->HeldRunCount(), 0u);
    file = h.Open();
    ExpectChainBlockByBlock(*file, 1, 3, PatternBytes(5100, 3));
    ExpectChainBlockByBlock(*file, 12, 5, PatternBytes(700, 5));
    ExpectChainBlockByBlock(*file, 14, 4, PatternBytes(3100, 4));
  }
}

TEST(BlobBufferTest, FreedBlocksAreReusedLastInFirstOut) {
  TBlobHarness h(512);
  auto file = h.Create();
  const uint32_t a = h.Save(*file, 0, 1, PatternBytes(1000, 1));  // 1, 2, 3
  const uint32_t b = h.Save(*file, 0, 2, PatternBytes(400, 2));   // 4
  h.Free(*file, a, 1);
  EXPECT_EQ(FreeChainOf(*file), (std::vector<uint32_t>{3, 2, 1}));
  // An empty value has no blocks: freeing it changes nothing.
  h.Free(*file, 0, 5);
  EXPECT_EQ(FreeChainOf(*file), (std::vector<uint32_t>{3, 2, 1}));
  const uint32_t c = h.Save(*file, 0, 3, PatternBytes(600, 3));
  EXPECT_EQ(c, 3u);
  EXPECT_EQ(ChainOf(*file, c), (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(FreeChainOf(*file), (std::vector<uint32_t>{1}));
  const uint32_t d = h.Save(*file, 0, 4, PatternBytes(1200, 4));
  EXPECT_EQ(ChainOf(*file, d), (std::vector<uint32_t>{1, 5, 6}));
  EXPECT_EQ(file->GetFirstFreeBlock(), 0u);
  EXPECT_EQ(file->GetBlockCount(), 6u);
  TBlobHarness::Flush(*file);
  file.reset();
  file = h.Open();
  EXPECT_EQ(h.Load(*file, b, 2), PatternBytes(400, 2));
  EXPECT_EQ(h.Load(*file, c, 3), PatternBytes(600, 3));
  EXPECT_EQ(h.Load(*file, d, 4), PatternBytes(1200, 4));
}

// A value copied from another file block by block takes the blocks, links,
// ids and header a save of its bytes takes, free blocks first; a file of
// another block size is refused before anything changes.
TEST(BlobBufferTest, ACopyFromAnotherFileIsLaidOutAsASave) {
  const uint32_t sizes[] = {1, 494, 495, 5000};
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TBlobHarness source(512, encrypted);
    TBlobHarness copied(512, encrypted);
    TBlobHarness saved(512, encrypted);
    auto from = source.Create();
    auto to = copied.Create();
    auto reference = saved.Create();
    // Both targets start with a freed three-block value on their free chain.
    for (auto* h : {&copied, &saved}) {
      TBlobFile& file = h == &copied ? *to : *reference;
      h->Free(file, h->Save(file, 0, 1, PatternBytes(1000, 9)), 1);
    }
    uint32_t id = 20;
    for (const uint32_t size : sizes) {
      SCOPED_TRACE(testing::Message() << "size " << size);
      const uint32_t first = source.Save(*from, 0, size, PatternBytes(size, uint8_t(size)));
      TBlobBuffer stored(&source.Cursor, from.get());
      stored.SetFirstBlock(first);
      stored.SetBlobID(size);
      TBlobBuffer copy(&copied.Cursor, to.get());
      copy.SaveCopyOf(stored, [&] { return ++id; });
      EXPECT_EQ(copy.GetBlobID(), id);
      EXPECT_FALSE(copy.IsModified());
      EXPECT_EQ(copy.GetFirstBlock(),
                saved.Save(*reference, 0, id, PatternBytes(size, uint8_t(size))));
      EXPECT_EQ(copied.Load(*to, copy.GetFirstBlock(), id), PatternBytes(size, uint8_t(size)));
    }
    // No chain: nothing saved, no id taken.
    TBlobBuffer none(&source.Cursor, from.get());
    TBlobBuffer empty(&copied.Cursor, to.get());
    empty.SetBlobID(5);
    empty.SaveCopyOf(none, [&] { return ++id; });
    EXPECT_EQ(empty.GetFirstBlock(), 0u);
    EXPECT_EQ(empty.GetBlobID(), 5u);
    TBlobHarness::Flush(*to);
    TBlobHarness::Flush(*reference);
    EXPECT_EQ(copied.Bytes(), saved.Bytes());
  }
  TBlobHarness source(512);
  TBlobHarness wider(1024);
  auto from = source.Create();
  auto to = wider.Create();
  TBlobBuffer stored(&source.Cursor, from.get());
  stored.SetFirstBlock(source.Save(*from, 0, 3, PatternBytes(100, 3)));
  stored.SetBlobID(3);
  TBlobBuffer copy(&wider.Cursor, to.get());
  EXPECT_EQ(ErrorCodeOf([&] { copy.SaveCopyOf(stored, [] { return 4u; }); }), ORDO_INVALIDBLOBLEN);
  EXPECT_EQ(to->GetBlockCount(), 0u);
}

// Values copied into a file filled in order go past the cache as block
// images, yet the file ends byte for byte as the same saves leave it: blocks
// numbered one after another, links, ids and sizes, zeros past the bytes a
// block uses, scrambled when encrypted. A fetch of a block writes the held
// images first; a copy whose source chain is damaged adds nothing; with a
// free block to reuse the copy goes through the cache as before.
TEST(BlobBufferTest, ValuesCopiedInOrderAreStoredAsSavesAre) {
  struct Case {
    const char* name;
    uint32_t blockSize;
    bool encrypted;
    std::vector<uint32_t> sizes;
    // Index of the copy after which the first value is loaded back (-1: none).
    int loadAfter;
    // A three-block value freed in the target before the copies.
    bool freeChain;
  };
  const Case cases[] = {
      {"plain, short values", 512, false, {1, 494, 495, 988, 989, 5000}, -1, false},
      {"encrypted", 512, true, {1, 494, 495, 5000}, -1, false},
      {"smallest blocks", 64, false, {45, 46, 47, 700}, -1, false},
      {"a load in between", 512, false, {300, 5000, 20, 1000}, 1, false},
      {"more than one write of held blocks", 512, false, {700000, 3, 600000, 90}, -1, false},
      {"a free chain to reuse", 512, false, {1000, 200, 5000}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBlobHarness source(c.blockSize, c.encrypted);
    TBlobHarness copied(c.blockSize, c.encrypted);
    TBlobHarness saved(c.blockSize, c.encrypted);
    auto from = source.Create();
    auto to = copied.Create();
    auto reference = saved.Create();
    if (c.freeChain) {
      for (auto* h : {&copied, &saved}) {
        TBlobFile& file = h == &copied ? *to : *reference;
        h->Free(file, h->Save(file, 0, 1, PatternBytes(1000, 9)), 1);
      }
    }
    to->SetAppendInOrder(true);
    EXPECT_EQ(to->AppendsInOrder(), !c.freeChain);
    uint32_t id = 20;
    std::vector<uint32_t> firsts;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const uint32_t size = c.sizes[i];
      SCOPED_TRACE(testing::Message() << "size " << size);
      const auto bytes = PatternBytes(size, uint8_t(i + 1));
      TBlobBuffer stored(&source.Cursor, from.get());
      stored.SetFirstBlock(source.Save(*from, 0, 7, bytes));
      stored.SetBlobID(7);
      TBlobBuffer copy(&copied.Cursor, to.get());
      copy.SaveCopyOf(stored, [&] { return ++id; });
      EXPECT_EQ(copy.GetBlobID(), id);
      EXPECT_FALSE(copy.IsModified());
      EXPECT_EQ(copy.GetFirstBlock(), saved.Save(*reference, 0, id, bytes));
      EXPECT_EQ(to->GetBlockCount(), reference->GetBlockCount());
      firsts.push_back(copy.GetFirstBlock());
      if (int(i) == c.loadAfter) {
        EXPECT_EQ(copied.Load(*to, firsts[0], 21), PatternBytes(c.sizes[0], 1));
      }
    }
    to->SetAppendInOrder(false);
    TBlobHarness::Flush(*to);
    TBlobHarness::Flush(*reference);
    EXPECT_TRUE(copied.Bytes() == saved.Bytes());
    to.reset();
    to = copied.Open();
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(copied.Load(*to, firsts[i], 21 + uint32_t(i)),
                PatternBytes(c.sizes[i], uint8_t(i + 1)));
    }
  }
}

TEST(BlobBufferTest, ACopyInOrderFromADamagedChainAddsNothing) {
  TBlobHarness source(512);
  TBlobHarness copied(512);
  auto from = source.Create();
  const uint32_t whole = source.Save(*from, 0, 3, PatternBytes(100, 3));
  const uint32_t damaged = source.Save(*from, 0, 4, PatternBytes(2000, 4));
  TBlobHarness::Flush(*from);
  // The damaged value's second block claims another id.
  source.PokeU32(source.BlockAt(damaged + 1) + 10, 9);
  from.reset();
  from = source.Open();
  auto to = copied.Create();
  to->SetAppendInOrder(true);
  const auto copyOf = [&](uint32_t first, uint32_t blobId, uint32_t newId) {
    TBlobBuffer stored(&source.Cursor, from.get());
    stored.SetFirstBlock(first);
    stored.SetBlobID(blobId);
    TBlobBuffer copy(&copied.Cursor, to.get());
    copy.SaveCopyOf(stored, [&] { return newId; });
    return copy.GetFirstBlock();
  };
  EXPECT_EQ(copyOf(whole, 3, 30), 1u);
  EXPECT_EQ(ErrorCodeOf([&] { copyOf(damaged, 4, 40); }), ORDO_KEYORRECDELETED);
  EXPECT_EQ(to->GetBlockCount(), 1u);
  // The next value takes the numbers the failed one did not keep.
  EXPECT_EQ(copyOf(whole, 3, 50), 2u);
  to->SetAppendInOrder(false);
  TBlobHarness::Flush(*to);
  to.reset();
  to = copied.Open();
  EXPECT_EQ(to->GetBlockCount(), 2u);
  EXPECT_EQ(copied.Load(*to, 1, 30), PatternBytes(100, 3));
  EXPECT_EQ(copied.Load(*to, 2, 50), PatternBytes(100, 3));
}

// Values read in order come from pieces of the file without entering the
// cache, whatever the encryption; a block the cache holds (changed and not
// written yet) is taken from there, damage is caught as on the cached way,
// and a value read while another block is held goes through the cache.
TEST(BlobBufferTest, ValuesReadInOrderPassTheCacheBy) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TBlobHarness h(512, encrypted);
    const uint32_t sizes[] = {1, 494, 495, 30000, 70, 5000};
    std::vector<uint32_t> firsts;
    {
      auto file = h.Create();
      for (uint32_t i = 0; i < std::size(sizes); ++i) {
        firsts.push_back(h.Save(*file, 0, 10 + i, PatternBytes(sizes[i], i + 1)));
      }
      TBlobHarness::Flush(*file);
    }
    auto file = h.Open();
    // The last value's first block changed in the cache only.
    TBlock* changed = nullptr;
    file->GetBlobBlock(nullptr, firsts.back(), changed, 1, false);
    const uint8_t mark = 0xEE;
    std::vector<uint8_t> data(changed->GetData(), changed->GetData() + changed->GetBytesUsed());
    data[0] = mark;
    changed->WriteData(0, static_cast<uint32_t>(data.size()), data.data());
    file->UnpinBlock(changed);
    const size_t cached = file->CachedBlockCount();
    file->SetReadInOrder(true);
    for (uint32_t i = 0; i < std::size(sizes); ++i) {
      auto expected = PatternBytes(sizes[i], i + 1);
      if (i + 1 == std::size(sizes)) expected[0] = mark;
      EXPECT_EQ(h.Load(*file, firsts[i], 10 + i), expected);
    }
    EXPECT_EQ(file->CachedBlockCount(), cached);
    // Another id in the way: the read in order refuses the value too.
    EXPECT_EQ(ErrorCodeOf([&] { h.Load(*file, firsts[3], 99); }), ORDO_KEYORRECDELETED);
    // A block held meanwhile: the next one comes through the cache.
    TBlock* held = nullptr;
    file->GetBlobBlock(nullptr, firsts[0], held, 1, false);
    EXPECT_EQ(h.Load(*file, firsts[3], 13), PatternBytes(sizes[3], 4));
    EXPECT_GT(file->CachedBlockCount(), cached);
    file->UnpinBlock(held);
    file->SetReadInOrder(false);
    EXPECT_EQ(h.Load(*file, firsts[2], 12), PatternBytes(sizes[2], 3));
  }
}

TEST(BlobBufferTest, ValuesReadPastTheCacheAreTheValuesTheCacheWouldGive) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    TBlobHarness h(512, encrypted);
    // One block, two, a value in nine blocks (beyond the first read), and
    // one whose first block changes in the cache only.
    const uint32_t sizes[] = {1, 494, 4500, 70, 900};
    std::vector<uint32_t> firsts;
    {
      auto file = h.Create();
      for (uint32_t i = 0; i < std::size(sizes); ++i) {
        firsts.push_back(h.Save(*file, 0, 10 + i, PatternBytes(sizes[i], i + 1)));
      }
      TBlobHarness::Flush(*file);
    }
    auto file = h.Open();
    TBlock* changed = nullptr;
    file->GetBlobBlock(nullptr, firsts[3], changed, 1, false);
    std::vector<uint8_t> data(changed->GetData(), changed->GetData() + changed->GetBytesUsed());
    data[0] = 0xEE;
    changed->WriteData(0, static_cast<uint32_t>(data.size()), data.data());
    file->UnpinBlock(changed);
    const auto load = [&](uint32_t i) {
      TBlobBuffer buffer(&h.Cursor, file.get());
      buffer.SetReadPastCache(true);
      buffer.SetKeepChain(true);
      buffer.SetFirstBlock(firsts[i]);
      buffer.SetBlobID(10 + i);
      buffer.LoadBlob();
      return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize());
    };
    // Backwards: no value follows the one read before it.
    for (uint32_t i = std::size(sizes); i-- > 0;) {
      SCOPED_TRACE(i);
      auto expected = PatternBytes(sizes[i], i + 1);
      if (i == 3) expected[0] = 0xEE;
      const size_t cached = file->CachedBlockCount();
      EXPECT_EQ(load(i), expected);
      // A plain value in consecutive blocks inside the first read (not the
      // one after the last run read) leaves the cache as it was.
      if (!encrypted && i < 2) {
        EXPECT_EQ(file->CachedBlockCount(), cached);
      }
    }
    // Another id: refused as a load through the cache refuses it.
    EXPECT_EQ(ErrorCodeOf([&] {
                TBlobBuffer buffer(&h.Cursor, file.get());
                buffer.SetReadPastCache(true);
                buffer.SetFirstBlock(firsts[1]);
                buffer.SetBlobID(99);
                buffer.LoadBlob();
              }),
              ORDO_KEYORRECDELETED);
  }
}

TEST(BlobBufferTest, LongValuesReadPastTheCacheAreTheValuesTheCacheWouldGive) {
  // Values in consecutive blocks at B = 512 (494 data bytes a block; the
  // first read takes 8 blocks, the read ahead 32): 9 blocks, 40 (past the
  // read ahead), 133, and 600 (past the most a value read past the cache
  // may take). Each case damages or changes the file as it says, then loads
  // value `at` past the cache (its chain kept or not, in a transaction or
  // not) and expects the bytes or the error a load through the cache gives,
  // and whether the load left the cache without its blocks.
  const uint32_t sizes[] = {4400, 19700, 65536, 296000};
  struct Case {
    const char* name;
    uint32_t at;
    // Damage to the stored file (closed): block i of value `at` (0 = its first).
    std::function<void(TBlobHarness&, uint32_t first)> damage;
    // A change in the cache only, to block i of value `at` (-1: none).
    int changedBlock;
    bool keepChain;
    bool transaction;
    uint16_t code;
    bool pastCache;
  };
  const auto pokeId = [](uint32_t block) {
    return
        [block](TBlobHarness& h, uint32_t first) { h.PokeU32(h.BlockAt(first + block) + 10, 99); };
  };
  const auto cutAt = [](uint32_t block) {
    return [block](TBlobHarness& h, uint32_t first) { h.PokeU32(h.BlockAt(first + block) + 4, 0); };
  };
  const auto none = [](TBlobHarness&, uint32_t) {};
  const Case cases[] = {
      {"nine blocks", 0, none, -1, false, false, ORDO_NONE, true},
      {"past the read ahead", 1, none, -1, false, false, ORDO_NONE, true},
      {"64 KB", 2, none, -1, false, false, ORDO_NONE, true},
      {"longer than a read past the cache takes", 3, none, -1, false, false, ORDO_NONE, false},
      {"kept chain in a transaction", 2, none, -1, true, true, ORDO_NONE, true},
      // Its blocks' stored images are kept with the value for the save.
      {"kept chain for a save written at once", 2, none, -1, true, false, ORDO_NONE, true},
      {"another id past the first read", 2, pokeId(20), -1, false, false, ORDO_KEYORRECDELETED,
       false},
      {"another id in the last block", 1, pokeId(39), -1, false, false, ORDO_KEYORRECDELETED,
       false},
      {"chain cut past the first read", 2, cutAt(50), -1, false, false, ORDO_ENDOFBLOB, false},
      {"a block past the first read changed in the cache", 2, none, 70, false, false, ORDO_NONE,
       false},
      {"the first block changed in the cache", 1, none, 0, false, false, ORDO_NONE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBlobHarness h(512);
    std::vector<uint32_t> firsts;
    {
      auto file = h.Create();
      for (uint32_t i = 0; i < std::size(sizes); ++i) {
        firsts.push_back(h.Save(*file, 0, 10 + i, PatternBytes(sizes[i], i + 1)));
      }
      TBlobHarness::Flush(*file);
    }
    const uint32_t first = firsts[c.at];
    c.damage(h, first);
    auto file = h.Open();
    auto expected = PatternBytes(sizes[c.at], c.at + 1);
    if (c.changedBlock >= 0) {
      TBlock* changed = nullptr;
      file->GetBlobBlock(nullptr, first + uint32_t(c.changedBlock), changed, 1, false);
      std::vector<uint8_t> data(changed->GetData(), changed->GetData() + changed->GetBytesUsed());
      data[0] = 0xEE;
      changed->WriteData(0, static_cast<uint32_t>(data.size()), data.data());
      file->UnpinBlock(changed);
      expected[size_t(c.changedBlock) * 494] = 0xEE;
    }
    // A block of the value read before, unchanged: it holds the file's bytes.
    TBlock* clean = nullptr;
    file->GetBlobBlock(nullptr, first + 3, clean, 1, false);
    file->UnpinBlock(clean);
    h.Table.InTransaction = c.transaction;
    const size_t cached = file->CachedBlockCount();
    TBlobBuffer buffer(&h.Cursor, file.get());
    buffer.SetReadPastCache(true);
    buffer.SetKeepChain(c.keepChain);
    buffer.SetFirstBlock(first);
    buffer.SetBlobID(10 + c.at);
    EXPECT_EQ(ErrorCodeOf([&] { buffer.LoadBlob(); }), c.code);
    if (c.code == ORDO_NONE) {
      EXPECT_EQ(std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize()),
                expected);
    }
    EXPECT_EQ(file->CachedBlockCount() == cached, c.pastCache);
    h.Table.InTransaction = false;
  }
}

TEST(BlobBufferTest, APassOverValuesInOrderCachesOnlyTheValuesItsReadAheadHoldsWhole) {
  // Stored one after another: a long value, two short ones, a long one.
  // Read in order past the cache, each long value is read past the cache;
  // the read ahead of the first short one holds the second whole (cached)
  // and only the start of the last (left out).
  const uint32_t sizes[] = {20000, 1000, 1500, 30000};
  TBlobHarness h(512);
  std::vector<uint32_t> firsts;
  {
    auto file = h.Create();
    for (uint32_t i = 0; i < std::size(sizes); ++i) {
      firsts.push_back(h.Save(*file, 0, 10 + i, PatternBytes(sizes[i], i + 1)));
    }
    TBlobHarness::Flush(*file);
  }
  auto file = h.Open();
  std::vector<size_t> cached;
  for (uint32_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(i);
    TBlobBuffer buffer(&h.Cursor, file.get());
    buffer.SetReadPastCache(true);
    buffer.SetFirstBlock(firsts[i]);
    buffer.SetBlobID(10 + i);
    buffer.LoadBlob();
    EXPECT_EQ(std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize()),
              PatternBytes(sizes[i], i + 1));
    cached.push_back(file->CachedBlockCount());
  }
  // The third value's blocks (four) only.
  EXPECT_EQ(cached, (std::vector<size_t>{0, 4, 4, 4}));
  for (uint32_t n = firsts[2]; n < firsts[3]; ++n) EXPECT_NE(file->BlockCache().Peek(n), nullptr);
}

// A three-block value (blocks 1, 2, 3, id 7) and a one-block value (4, id 8)
// on disk, then damaged as the case says.
class DamagedChainTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto file = H.Create();
    H.Save(*file, 0, 7, PatternBytes(1000, 7));
    H.Save(*file, 0, 8, PatternBytes(100, 8));
    TBlobHarness::Flush(*file);
  }
  void Next(uint32_t n, uint32_t next) { H.PokeU32(H.BlockAt(n) + 4, next); }
  TBlobHarness H{512};
};

TEST_F(DamagedChainTest, LoadsOfDamagedChainsRaiseWithoutReadingOutsideTheFile) {
  struct Case {
    const char* name;
    std::function<void(DamagedChainTest&)> damage;
    uint32_t first;
    uint16_t code;
  };
  const Case cases[] = {
      {"first block of another id", [](auto&) {}, 4, ORDO_KEYORRECDELETED},
      {"middle block of another id", [](auto& t) { t.H.PokeU32(t.H.BlockAt(2) + 10, 9); }, 1,
       ORDO_KEYORRECDELETED},
      {"chain shorter than the size", [](auto& t) { t.Next(2, 0); }, 1, ORDO_ENDOFBLOB},
      {"bytes used too small", [](auto& t) { t.H.Poke(t.H.BlockAt(2) + 8, "\x10\x00", 2); }, 1,
       ORDO_ENDOFBLOB},
      {"pointer past the end", [](auto& t) { t.Next(1, 99); }, 1, ORDO_MEMOCORRUPT},
      {"pointer to the append number", [](auto& t) { t.Next(1, 5); }, 1, ORDO_MEMOCORRUPT},
      {"self-loop", [](auto& t) { t.Next(2, 2); }, 1, ORDO_MEMOCORRUPT},
      {"two-block cycle", [](auto& t) { t.Next(2, 1); }, 1, ORDO_MEMOCORRUPT},
      {"first block past the end", [](auto&) {}, 77, ORDO_MEMOCORRUPT},
      {"first block at the append number", [](auto&) {}, 5, ORDO_MEMOCORRUPT},
      {"huge stored size", [](auto& t) { t.H.PokeU32(t.H.BlockAt(1) + 14, 0xFFFFFFF0u); }, 1,
       ORDO_MEMOCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.damage(*this);
    auto file = H.Open();
    TBlobBuffer buffer(&H.Cursor, file.get());
    buffer.SetFirstBlock(c.first);
    buffer.SetBlobID(7);
    EXPECT_EQ(ErrorCodeOf([&] { buffer.LoadBlob(); }), c.code);
    // The huge size is refused before the buffer is sized to it.
    EXPECT_LE(buffer.GetSize(), 1000u);
    // Nothing stays pinned, and nothing was appended.
    file->BlockCache().ForEach([](const TBlock& b) {
      printf("%u ", b.GetNumber());
      EXPECT_EQ(b.GetPinCount(), 0);
    });
    EXPECT_EQ(file->GetBlockCount(), 4u);
  }
}

TEST_F(DamagedChainTest, AHugeSizeIsCheckedAgainstTheBlocksTheFileHas) {
  // The header claims seven million blocks (3.4 GB at B = 512) where the file
  // has four, and the value's first block claims 3 GB: the load refuses it
  // without sizing the buffer to it.
  H.PokeU32(13, 7000001);
  H.PokeU32(H.BlockAt(1) + 14, 3000000000u);
  auto file = H.Open();
  ASSERT_EQ(file->GetBlockCount(), 7000000u);
  EXPECT_EQ(file->GetExistingBlockCount(), 4u);
  TBlobBuffer buffer(&H.Cursor, file.get());
  buffer.SetFirstBlock(1);
  buffer.SetBlobID(7);
  EXPECT_EQ(ErrorCodeOf([&] { buffer.LoadBlob(); }), ORDO_MEMOCORRUPT);
  EXPECT_EQ(buffer.GetSize(), 0u);

  // Blocks appended in memory and not written yet count as existing: a large
  // value saved into them loads before any flush.
  TBlobHarness clean{512};
  auto fresh = clean.Create();
  const std::vector<uint8_t> large = PatternBytes(3 << 20, 9);
  const uint32_t first = clean.Save(*fresh, 0, 9, large);
  EXPECT_EQ(fresh->GetExistingBlockCount(), fresh->GetBlockCount());
  EXPECT_EQ(clean.Load(*fresh, first, 9), large);
}

TEST_F(DamagedChainTest, FreeingADamagedChainFreesNothing) {
  struct Case {
    const char* name;
    std::function<void(DamagedChainTest&)> damage;
  };
  const Case cases[] = {
      {"self-loop", [](auto& t) { t.Next(2, 2); }},
      {"two-block cycle", [](auto& t) { t.Next(2, 1); }},
      {"three-block cycle", [](auto& t) { t.Next(3, 1); }},
      {"longer than its size", [](auto& t) { t.Next(3, 4); }},
      {"pointer past the end", [](auto& t) { t.Next(2, 1000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.damage(*this);
    auto file = H.Open();
    const std::string before = H.Bytes();
    EXPECT_EQ(ErrorCodeOf([&] { H.Free(*file, 1, 7); }), ORDO_MEMOCORRUPT);
    EXPECT_EQ(file->GetFirstFreeBlock(), 0u);
    EXPECT_FALSE(file->IsHeaderChanged());
    TBlobHarness::Flush(*file);
    EXPECT_TRUE(H.Bytes() == before);
    // The undamaged value is untouched, and new values never share blocks
    // with the damaged one.
    EXPECT_EQ(H.Load(*file, 4, 8), PatternBytes(100, 8));
    EXPECT_EQ(H.Save(*file, 0, 9, PatternBytes(50, 9)), 5u);
  }
  // With stamping, a block of another id counts as an older block of the
  // same value only when it links back and is not free: a damaged pointer
  // into another value or into the free chain frees nothing.
  const Case crossLinks[] = {
      {"into another value's block", [](auto& t) { t.Next(1, 4); }},
      {"into the free chain", [](auto& t) { t.Next(2, 4); }},
  };
  for (const Case& c : crossLinks) {
    SCOPED_TRACE(c.name);
    SetUp();
    const bool freeFirst = std::string(c.name) == "into the free chain";
    if (freeFirst) {
      auto file = H.Open();
      H.Free(*file, 4, 8);  // free chain: 4
      TBlobHarness::Flush(*file);
    }
    c.damage(*this);
    auto file = H.Open();
    const std::string before = H.Bytes();
    EXPECT_EQ(ErrorCodeOf([&] { H.Free(*file, 1, 7); }), ORDO_MEMOCORRUPT);
    TBlobHarness::Flush(*file);
    EXPECT_TRUE(H.Bytes() == before);
    if (freeFirst) {
      EXPECT_EQ(FreeChainOf(*file), (std::vector<uint32_t>{4}));
    } else {
      EXPECT_EQ(H.Load(*file, 4, 8), PatternBytes(100, 8));
    }
  }
  // Without stamping, a block of another id stops the free before anything changes.
  SetUp();
  H.PokeU32(H.BlockAt(3) + 10, 99);
  auto file = H.Open();
  uint32_t first = 1;
  EXPECT_EQ(ErrorCodeOf([&] { file->DeleteBlob(first, 7, false); }), ORDO_MEMOCORRUPT);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(file->GetFirstFreeBlock(), 0u);
  EXPECT_TRUE(file->DeleteBlob(first, 7, true));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(FreeChainOf(*file), (std::vector<uint32_t>{3, 2, 1}));
}

TEST_F(DamagedChainTest, SavingOverADamagedChainChangesNothing) {
  const std::function<void(DamagedChainTest&)> damages[] = {
      [](auto& t) { t.Next(2, 1); },       // cycle met while reusing the old chain
      [](auto& t) { t.Next(1, 1); },       // self-loop
      [](auto& t) { t.Next(3, 4); },       // longer than its size: runs into another value
      [](auto& t) { t.Next(2, 500); },     // outside the file
      [](auto& t) { t.H.PokeU32(9, 2); },  // the free chain starts inside the value
  };
  for (const auto& damage : damages) {
    SetUp();
    damage(*this);
    auto file = H.Open();
    const std::string before = H.Bytes();
    EXPECT_EQ(ErrorCodeOf([&] { H.Save(*file, 1, 70, PatternBytes(2000, 70)); }), ORDO_MEMOCORRUPT);
    EXPECT_EQ(ErrorCodeOf([&] { H.Save(*file, 1, 71, PatternBytes(300, 71)); }), ORDO_MEMOCORRUPT);
    TBlobHarness::Flush(*file);
    EXPECT_TRUE(H.Bytes() == before);
    EXPECT_EQ(H.Load(*file, 4, 8), PatternBytes(100, 8));
  }
}

TEST(BlobBufferTest, AFailedSaveLeavesTheOldValueReadable) {
  TBlobHarness h(512);
  h.Table.Settings.BlobBufferSize = 8 * 512;  // a cache of eight blocks
  uint32_t first = 0;
  {
    auto file = h.Create();
    first = h.Save(*file, 0, 1, PatternBytes(200000, 1));
    TBlobHarness::Flush(*file);
  }
  const std::string before = h.Bytes();
  struct Case {
    const char* name;
    TOsFault fault;
    uint16_t code;
  };
  const Case cases[] = {
      {"first read fails", {TOsCall::Pread, EIO, 0}, ORDO_READERR},
      {"read in the middle of the old chain fails", {TOsCall::Pread, EIO, 3}, ORDO_READERR},
      {"read near the end of the old chain fails", {TOsCall::Pread, EIO, 11}, ORDO_READERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = h.Open();
    {
      TScopedOsFaults faults;
      faults.Add(c.fault);
      faults.Add({TOsCall::Pwrite, ENOSPC, 0, -1});
      EXPECT_EQ(ErrorCodeOf([&] { h.Save(*file, first, 2, PatternBytes(300000, 2)); }), c.code);
      EXPECT_EQ(faults.Calls(TOsCall::Pwrite), 0);
    }
    EXPECT_EQ(file->GetBlockCount(), file->CalcBlobBlockCount(200000));
    EXPECT_FALSE(file->IsHeaderChanged());
    EXPECT_EQ(h.Load(*file, first, 1), PatternBytes(200000, 1));
    EXPECT_EQ(ErrorCodeOf([&] { h.Load(*file, first, 2); }), ORDO_KEYORRECDELETED);
    TBlobHarness::Flush(*file);
    EXPECT_TRUE(h.Bytes() == before);
  }
  // The same save succeeds afterwards, writing nothing before it is whole,
  // although it is far larger than the cache.
  auto file = h.Open();
  {
    TScopedOsFaults counter;
    EXPECT_EQ(h.Save(*file, first, 2, PatternBytes(300000, 2)), first);
    EXPECT_EQ(counter.Calls(TOsCall::Pwrite), 0);
    TBlobHarness::Flush(*file);
    EXPECT_GE(counter.Calls(TOsCall::Pwrite), 2);
  }
  file = h.Open();
  EXPECT_EQ(h.Load(*file, first, 2), PatternBytes(300000, 2));
}

TEST(BlobBufferTest, RewritesInsideATransactionStayCachedUntilTheCommit) {
  // A transaction keeps every changed block in memory: the cache grows past
  // its budget of eight blocks, values read back come from it, a save that
  // fails half-way puts its blocks back, and the commit's flush writes
  // everything after which the cache goes back to its budget. The victim
  // searches of the cache stay in proportion to the blocks handled, not to
  // the blocks times the values.
  TBlobHarness h(512);
  h.Table.Settings.BlobBufferSize = 8 * 512;
  constexpr uint32_t kValues = 120;
  std::vector<uint32_t> first(kValues);
  std::vector<uint32_t> size(kValues);
  uint64_t blocks = 0;
  {
    auto file = h.Create();
    for (uint32_t i = 0; i < kValues; ++i) {
      size[i] = 1000 + (i * 7919) % 20000;
      first[i] = h.Save(*file, 0, i + 1, PatternBytes(size[i], i));
      blocks += file->CalcBlobBlockCount(size[i]);
    }
    TBlobHarness::Flush(*file);
  }
  auto file = h.Open();
  h.Table.InTransaction = true;
  const uint32_t last = kValues - 1;  // not touched before its save fails
  {
    TScopedOsFaults counter;
    for (uint32_t i = 0; i < last; ++i) {
      ASSERT_EQ(h.Load(*file, first[i], i + 1), PatternBytes(size[i], i)) << i;
      // Every other value grows by a few blocks, so appended blocks mix in.
      const uint32_t grown = size[i] + (i % 2) * 1500;
      first[i] = h.Save(*file, first[i], i + 1, PatternBytes(grown, 1000 + i));
      size[i] = grown;
    }
    EXPECT_EQ(counter.Calls(TOsCall::Pwrite), 0);
  }
  EXPECT_GT(file->CachedBlockCount(), blocks / 2);
  // The saved values come back from the cache, nothing read again.
  {
    TScopedOsFaults counter;
    for (uint32_t i = 0; i < last; ++i) {
      ASSERT_EQ(h.Load(*file, first[i], i + 1), PatternBytes(size[i], 1000 + i)) << i;
    }
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 0);
  }
  EXPECT_LE(file->BlockCache().SearchVisits(), 8 * blocks);
  // A save whose old chain cannot be read to its end changes nothing.
  {
    TScopedOsFaults faults;
    faults.Add({TOsCall::Pread, EIO, 1});
    EXPECT_EQ(ErrorCodeOf([&] { h.Save(*file, first[last], last + 1, PatternBytes(30000, 7)); }),
              ORDO_READERR);
  }
  EXPECT_EQ(h.Load(*file, first[last], last + 1), PatternBytes(size[last], last));
  // The commit: everything is written and the cache shrinks to its budget.
  h.Table.InTransaction = false;
  TBlobHarness::Flush(*file);
  file->TrimBlockCache();
  EXPECT_LE(file->CachedBlockCount(), 8u);
  file = h.Open();
  for (uint32_t i = 0; i < kValues; ++i) {
    ASSERT_EQ(h.Load(*file, first[i], i + 1), PatternBytes(size[i], i < last ? 1000 + i : i)) << i;
  }
}

TEST(BlobBufferTest, ChangesInATransactionAreUndoneToWhatThePreviousChangeLeft) {
  // Record changes inside a transaction, each with its before-images, each
  // changing every block of the value several times (id, size, links,
  // data): longer and kept, shorter and undone, shorter and kept (freeing
  // blocks), longer and undone. An undone change puts back what the change
  // before it left in memory, not what the file holds; the commit writes
  // the kept changes, and the blocks the shorter value freed are handed out
  // again.
  TBlobHarness h(512);
  uint32_t first = 0;
  {
    auto file = h.Create();
    first = h.Save(*file, 0, 1, PatternBytes(3000, 1));  // 7 blocks
    TBlobHarness::Flush(*file);
  }
  auto file = h.Open();
  h.Table.InTransaction = true;
  struct TStep {
    uint32_t OldId, NewId, Size;
    bool Undo;
    uint32_t KeptId, KeptSize;  // the value afterwards
    uint32_t FreeBlocks, BlockCount;
  };
  const TStep steps[] = {
      {1, 2, 4000, false, 2, 4000, 0, 9},  // 9 blocks: two appended
      {2, 3, 1000, true, 2, 4000, 0, 9},
      {2, 4, 1200, false, 4, 1200, 6, 9},  // 3 blocks: six freed
      {4, 5, 2500, true, 4, 1200, 6, 9},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(std::to_string(step.NewId));
    file->OpenBeforeImages();
    const uint32_t saved =
        h.Rewrite(*file, first, step.OldId, step.NewId, PatternBytes(step.Size, step.NewId));
    EXPECT_EQ(h.Load(*file, saved, step.NewId), PatternBytes(step.Size, step.NewId));
    if (step.Undo) file->RestoreBeforeImages();
    file->CloseBeforeImages();
    if (!step.Undo) first = saved;
    ASSERT_EQ(h.Load(*file, first, step.KeptId), PatternBytes(step.KeptSize, step.KeptId));
    EXPECT_EQ(FreeChainOf(*file).size(), step.FreeBlocks);
    EXPECT_EQ(file->GetBlockCount(), step.BlockCount);
  }
  // The commit.
  h.Table.InTransaction = false;
  TBlobHarness::Flush(*file);
  file = h.Open();
  EXPECT_EQ(h.Load(*file, first, 4), PatternBytes(1200, 4));
  // A new value of six blocks takes the freed ones; the file does not grow.
  const uint32_t other = h.Save(*file, 0, 6, PatternBytes(2900, 6));
  EXPECT_TRUE(FreeChainOf(*file).empty());
  EXPECT_EQ(file->GetBlockCount(), 9u);
  TBlobHarness::Flush(*file);
  file = h.Open();
  EXPECT_EQ(h.Load(*file, first, 4), PatternBytes(1200, 4));
  EXPECT_EQ(h.Load(*file, other, 6), PatternBytes(2900, 6));
}

TEST(BlobBufferTest, ASaveThatRunsIntoTheFileLimitsLeavesTheOldValueReadable) {
  // B = 65535: block 61035 still ends below 4000000001, block 61036 would not.
  TBlobHarness h(65535);
  const std::vector<uint8_t> old = PatternBytes(70000, 1);  // blocks 1 and 2
  {
    auto file = h.Create();
    EXPECT_EQ(h.Save(*file, 0, 1, old), 1u);
    TBlobHarness::Flush(*file);
  }
  h.PokeU32(13, 61036);  // as if the file held 61035 blocks
  auto file = h.Open();
  EXPECT_EQ(file->GetBlockCount(), 61035u);
  // Reuses blocks 1 and 2, then needs one more: the append is refused.
  EXPECT_EQ(ErrorCodeOf([&] { h.Save(*file, 1, 2, PatternBytes(200000, 2)); }), ORDO_TABLEFULL);
  EXPECT_EQ(file->GetBlockCount(), 61035u);
  EXPECT_FALSE(file->IsHeaderChanged());
  EXPECT_EQ(h.Load(*file, 1, 1), old);
  TBlobHarness::Flush(*file);
  file.reset();
  file = h.Open();
  EXPECT_EQ(h.Load(*file, 1, 1), old);
  // A value that fits in the old chain still saves.
  EXPECT_EQ(h.Save(*file, 1, 3, PatternBytes(100000, 3)), 1u);
  EXPECT_EQ(h.Load(*file, 1, 3), PatternBytes(100000, 3));
}

TEST(BlobBufferTest, ReadAheadOverBlocksNotWrittenYetStillLoads) {
  TBlobHarness h(512);
  const std::vector<uint8_t> value = PatternBytes(4 * 494, 2);
  {
    auto file = h.Create();
    const uint32_t first = h.Save(*file, 0, 1, PatternBytes(5 * 494, 1));  // 1 .. 5
    h.Free(*file, first, 1);                    // free chain 5, 4, 3, 2, 1
    EXPECT_EQ(h.Save(*file, 0, 2, value), 5u);  // 5, 4, 3, 2
    TBlobHarness::Flush(*file);
  }
  auto file = h.Open();  // shared: nothing cached
  // Another value takes block 1 and appends block 6, not written yet.
  EXPECT_EQ(h.Save(*file, 0, 3, PatternBytes(2 * 494, 3)), 1u);
  EXPECT_EQ(file->GetBlockCount(), 6u);
  // Block 4 is read with two blocks ahead: 5 is on disk, 6 only in memory.
  EXPECT_EQ(h.Load(*file, 5, 2), value);
  EXPECT_EQ(h.Load(*file, 1, 3), PatternBytes(2 * 494, 3));
  // A block that is not in the file at all still fails the read.
  TBlock* block = nullptr;
  {
    TBlobHarness::Flush(*file);
    auto other = h.Open();
    h.Save(*other, 0, 4, PatternBytes(494, 4));  // block 7, in memory only
    other->DiscardBlocks();
    EXPECT_EQ(ErrorCodeOf([&] { other->GetBlobBlock(nullptr, 7, block, 1, false); }), ORDO_READERR);
  }
}

TEST(BlobBufferTest, ALoadStartsAgainWhenAnotherProcessChangedTheFile) {
  TBlobHarness h(512);
  const std::vector<uint8_t> value = PatternBytes(50 * 494, 3);  // 50 blocks
  {
    auto file = h.Create();
    EXPECT_EQ(h.Save(*file, 0, 3, value), 1u);
    TBlobHarness::Flush(*file);
  }
  auto file = h.Open();
  // The second check (on the miss at block 2; the first block is fetched
  // alone) reports a change; the open table's reaction drops every cached
  // block, and the load starts again from block 1.
  h.Cursor.OnReadLock = [&] {
    if (h.Cursor.ReadLockCalls != 2) return false;
    file->DiscardBlocks();
    return true;
  };
  TScopedOsFaults counter;
  EXPECT_EQ(h.Load(*file, 1, 3), value);
  // Block 1, (change), block 1 again, blocks 2 .. 33, blocks 34 .. 50.
  EXPECT_EQ(h.Cursor.ReadLockCalls, 5);
  EXPECT_EQ(counter.Calls(TOsCall::Pread), 4);
  file->BlockCache().ForEach([](const TBlock& b) {
    printf("%u ", b.GetNumber());
    EXPECT_EQ(b.GetPinCount(), 0);
  });
}

TEST(BlobBufferTest, AContiguousValueIsReadSixteenKilobytesAtATime) {
  TBlobHarness h(512);
  h.Table.Settings.BlobBufferSize = 1 << 20;
  const std::vector<uint8_t> value = PatternBytes(100 * 1024, 4);
  {
    auto file = h.Create();
    h.Save(*file, 0, 4, value);
    TBlobHarness::Flush(*file);
  }
  auto file = h.Open();
  EXPECT_EQ(file->GetReadAheadCount(), 32u);
  TScopedOsFaults counter;
  EXPECT_EQ(h.Load(*file, 1, 4), value);
  // One read for the first block and the next ones of its 4 KB, then runs
  // of 32 blocks (16384 bytes): 1 + 7 reads, whether a run passes the cache
  // by (while a piece's 128 blocks or more are left) or not.
  EXPECT_EQ(counter.Calls(TOsCall::Pread), 1 + (207 + 31) / 32);
  // The first read (4 KB: blocks 1 .. 8) and the runs read once fewer than
  // a piece's 128 blocks were left (105 .. 208) went through the cache; the
  // runs between passed it by.
  EXPECT_EQ(file->CachedBlockCount(), 8u + (208 - 104));
  file->BlockCache().ForEach(
      [](const TBlock& b) { EXPECT_TRUE(b.GetNumber() <= 8 || b.GetNumber() >= 105); });
}

// A short value read out of sequence: the first read takes 4 KB from its
// first block, but only the value's own blocks (linked one to the next,
// carrying its id) go into the cache. The value stored right after it is
// then read in sequence: its read takes the read-ahead and caches it whole,
// so the values that follow need no read. A scrambled file keeps the whole
// first read.
TEST(BlobBufferTest, AValueReadOutOfSequenceCachesOnlyItsOwnBlocks) {
  struct TCase {
    bool Encrypted;
    size_t CachedAfterFirst;
  };
  for (const TCase& c : {TCase{false, 3}, TCase{true, 8}}) {
    SCOPED_TRACE(c.Encrypted ? "encrypted" : "plain");
    TBlobHarness h(512, c.Encrypted);
    std::vector<uint32_t> firsts;
    {
      auto file = h.Create();
      for (uint32_t i = 0; i < 20; ++i) {
        firsts.push_back(h.Save(*file, 0, 10 + i, PatternBytes(1000, i + 1)));
      }
      TBlobHarness::Flush(*file);
    }
    auto file = h.Open();
    ASSERT_EQ(firsts[5], 16u);
    TScopedOsFaults counter;
    EXPECT_EQ(h.Load(*file, firsts[5], 15), PatternBytes(1000, 6));
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);
    EXPECT_EQ(file->CachedBlockCount(), c.CachedAfterFirst);
    for (uint32_t i = 6; i < 15; ++i) {
      EXPECT_EQ(h.Load(*file, firsts[i], 10 + i), PatternBytes(1000, i + 1));
    }
    // The second read follows the first (its blocks right after the ones
    // kept) and brings the read-ahead: 32 blocks, the next values' too.
    EXPECT_EQ(counter.Calls(TOsCall::Pread), 2);
    EXPECT_EQ(file->CachedBlockCount(), c.CachedAfterFirst + 32);
  }
}

// The rest of a long value (a piece's blocks or more: four read-aheads) is
// read in runs that pass the block cache by, so a load of megabytes evicts
// nothing. A block this process changed and holds in the cache still comes
// from there; a value this process rewrote and wrote out reads anew once
// its blocks left the cache; a change by another process that the change
// check reports starts the load again with the new value.
TEST(BlobBufferTest, ALongValuePassesTheCacheByAndKeepsEveryChangeInSight) {
  struct TCase {
    uint32_t BlockSize;
    bool Encrypted;
  };
  for (const TCase& c : {TCase{512, false}, TCase{512, true}, TCase{4096, false}}) {
    SCOPED_TRACE(std::to_string(c.BlockSize) + (c.Encrypted ? " encrypted" : " plain"));
    TBlobHarness h(c.BlockSize, c.Encrypted);
    const uint32_t perBlock = c.BlockSize - 18;
    const std::vector<uint8_t> first = PatternBytes(300 * 1024, 1);
    const uint32_t blocks = (static_cast<uint32_t>(first.size()) + perBlock - 1) / perBlock;
    {
      auto file = h.Create();
      ASSERT_EQ(h.Save(*file, 0, 6, first), 1u);
      TBlobHarness::Flush(*file);
    }
    {
      // A cache that could hold the whole value.
      h.Table.Settings.BlobBufferSize = 1 << 20;
      auto file = h.Open();
      // A block in the middle of the value changed in the cache only.
      const uint32_t middle = blocks / 2;
      FlipFirstByteInCache(*file, middle);
      std::vector<uint8_t> expected = first;
      expected[size_t(middle - 1) * perBlock] ^= 0xFF;
      EXPECT_EQ(h.Load(*file, 1, 6), expected);
      EXPECT_LT(file->CachedBlockCount(), size_t(blocks) / 2);
      file->DiscardBlocks();
    }
    // A cache of 64 KB: the blocks a save leaves cached are soon evicted.
    h.Table.Settings.BlobBufferSize = 64 * 1024;
    auto file = h.Open();
    EXPECT_EQ(h.Load(*file, 1, 6), first);
    const std::vector<uint8_t> second = PatternBytes(first.size(), 2);
    ASSERT_EQ(h.Save(*file, 1, 6, second), 1u);
    EXPECT_EQ(h.Load(*file, 1, 6), second);
    TBlobHarness::Flush(*file);
    file->TrimBlockCache();
    EXPECT_EQ(h.Load(*file, 1, 6), second);
    // Rewritten by another process: the change check on this process's
    // next miss reports it, and the open table drops its blocks.
    const std::vector<uint8_t> third = PatternBytes(first.size(), 3);
    {
      auto other = h.Open();
      ASSERT_EQ(h.Save(*other, 1, 6, third), 1u);
      TBlobHarness::Flush(*other);
    }
    bool report = true;
    h.Cursor.OnReadLock = [&] {
      if (!report) return false;
      report = false;
      file->DiscardBlocks();
      return true;
    };
    EXPECT_EQ(h.Load(*file, 1, 6), third);
    EXPECT_FALSE(report);
    EXPECT_EQ(h.Load(*file, 1, 6), third);
    h.Cursor.OnReadLock = nullptr;
  }
}

TEST(BlobBufferTest, BufferStateFollowsItsOperations) {
  test::TFakeBlobCursor cursor;
  TBlobBuffer buffer(&cursor, nullptr);
  EXPECT_FALSE(buffer.IsModified());
  buffer.SetSize(0);
  EXPECT_FALSE(buffer.IsModified());
  buffer.SetSize(10);
  EXPECT_TRUE(buffer.IsModified());
  std::memcpy(buffer.GetData(), "0123456789", 10);
  buffer.KeepOldData();
  // Growing again fills with zeros, not with the bytes cut off before.
  buffer.SetSize(6);
  buffer.SetSize(10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), 10),
            std::string("012345") + std::string(4, '\0'));
  buffer.SetSize(4);
  EXPECT_EQ(buffer.GetOldSize(), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetOldData()), 10), "0123456789");
  // The old data is kept from the bytes as they were, whatever changes
  // them next: a write in place as well as a new size.
  buffer.KeepOldData();
  EXPECT_EQ(buffer.GetOldSize(), 4u);
  std::memcpy(buffer.GetData(), "abcd", 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetOldData()), 4), "0123");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(std::as_const(buffer).GetData()), 4), "abcd");
  // The bytes held go along through growths past the room and a shrink to
  // the value's own room; the added ones are zero, and so is the old data
  // kept of a grown value past its first bytes.
  for (const uint32_t size : {5u, 4096u, 100000u, 6u}) {
    SCOPED_TRACE(size);
    buffer.SetSize(size);
    ASSERT_EQ(buffer.GetSize(), size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetData()), 4), "abcd");
    EXPECT_EQ(std::count(buffer.GetData() + 4, buffer.GetData() + size, 0),
              std::ptrdiff_t(size) - 4);
    if (size == 100000u) {
      buffer.KeepOldData();
      buffer.SetSize(6);
      ASSERT_EQ(buffer.GetOldSize(), 100000u);
      EXPECT_EQ(std::count(buffer.GetOldData() + 4, buffer.GetOldData() + 100000, 0), 99996);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetOldData()), 4), "abcd");
    }
  }
  buffer.DecOpenCount();
  EXPECT_EQ(buffer.GetOpenCount(), 0);
  buffer.IncOpenCount();
  buffer.IncOpenCount();
  buffer.DecOpenCount();
  EXPECT_EQ(buffer.GetOpenCount(), 1);
  // A local value without its blob file is refused, never dereferenced.
  buffer.SetFirstBlock(3);
  EXPECT_EQ(ErrorCodeOf([&] { buffer.LoadBlob(); }), ORDO_NOTINITIALIZED);
  EXPECT_EQ(ErrorCodeOf([&] { buffer.SaveBlob(); }), ORDO_NOTINITIALIZED);
}

// Random damage to block headers and links, then loads, saves and frees of
// every value: only engine errors come out, nothing hangs, and values that
// were never reached by the damage still read back.
TEST(BlobBufferTest, MutatedChainsGiveOnlyEngineErrors) {
  std::mt19937 random(20261212);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    TBlobHarness h(round % 2 == 0 ? 512 : 128);
    h.Table.Settings.BlobBufferSize = 16 * h.BlockSize;
    struct Value {
      uint32_t first, id, size;
    };
    std::vector<Value> values;
    {
      auto file = h.Create();
      for (uint32_t i = 1; i <= 6; ++i) {
        const uint32_t size = random() % 3000 + 1;
        values.push_back({h.Save(*file, 0, i, PatternBytes(size, i)), i, size});
      }
      h.Free(*file, values[2].first, values[2].id);
      values.erase(values.begin() + 2);
      TBlobHarness::Flush(*file);
    }
    const uint32_t blocks = static_cast<uint32_t>((h.Bytes().size() - 512) / h.BlockSize);
    // The blocks of each value's chain, as saved.
    std::vector<std::set<uint32_t>> chains;
    for (const Value& v : values) {
      std::set<uint32_t>& chain = chains.emplace_back();
      for (uint32_t n = v.first; n != 0 && chain.insert(n).second; n = h.Stored(n).Next) {
      }
    }
    std::set<uint32_t> damaged;
    const int mutations = 1 + static_cast<int>(random() % 4);
    for (int m = 0; m < mutations; ++m) {
      const uint32_t n = random() % blocks + 1;
      damaged.insert(n);
      const uint32_t field = random() % 5;
      const uint32_t offsets[] = {0, 4, 8, 10, 14};
      uint32_t value = 0;
      switch (random() % 4) {
        case 0:
          value = random() % (blocks + 2);
          break;  // a plausible block number
        case 1:
          value = random();
          break;
        case 2:
          value = n;
          break;  // onto itself
        default:
          value = 0;
          break;
      }
      if (field == 2) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        h.Poke(h.BlockAt(n) + 8, bytes, 2);
      } else {
        h.PokeU32(h.BlockAt(n) + offsets[field], value);
      }
    }
    if (random() % 4 == 0) h.PokeU32(9, random() % (blocks + 3));  // the free chain head
    try {
      auto file = h.Open();
      // A value none of whose blocks was damaged reads back whole.
      for (size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        const bool reached = std::any_of(chains[i].begin(), chains[i].end(),
                                         [&](uint32_t n) { return damaged.count(n) != 0; });
        if (reached) continue;
        std::vector<uint8_t> loaded;
        EXPECT_EQ(ErrorCodeOf([&] { loaded = h.Load(*file, v.first, v.id); }), 0) << v.id;
        EXPECT_EQ(loaded, PatternBytes(v.size, v.id)) << v.id;
      }
      for (Value& v : values) {
        const auto run = [&](const std::function<void()>& fn) {
          try {
            fn();
          } catch (const EOrdoEngineError&) {
          }
        };
        run([&] { h.Load(*file, v.first, v.id); });
        run([&] {
          v.first = h.Save(*file, v.first, v.id + 100, PatternBytes(random() % 4000 + 1, 5));
        });
        run([&] { h.Free(*file, v.first, v.id + 100); });
        run([&] { h.Save(*file, 0, 77, PatternBytes(random() % 2000 + 1, 6)); });
        file->BlockCache().ForEach([](const TBlock& b) {
          printf("%u ", b.GetNumber());
          EXPECT_EQ(b.GetPinCount(), 0);
        });
      }
      TBlobHarness::Flush(*file);
    } catch (const EOrdoEngineError&) {
    }
  }
}

}  // namespace
}  // namespace ordo
