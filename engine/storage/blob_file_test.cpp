// The blob file on its own: header, block fetches and the cache, the free
// chain, write-back, locks and the block's data bounds.
#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/scrambler.h"
#include "engine/storage/testing/blob_fixture.h"
#include "platform/random.h"
#include "platform/testing/os_faults.h"

namespace ordo {
namespace {

using platform::test::TOsCall;
using platform::test::TOsFault;
using platform::test::TScopedOsFaults;
using test::ErrorCodeOf;
using test::PatternBytes;
using test::TBlobHarness;

TEST(BlobFileTest, ANewFileIsItsHeaderOnly) {
  for (bool encrypted : {false, true}) {
    TBlobHarness h(512, encrypted);
    auto file = h.Create();
    EXPECT_TRUE(file->IsHeaderChanged());
    EXPECT_EQ(file->GetBlockCount(), 0u);
    EXPECT_TRUE(file->WriteHeader(false));
    EXPECT_FALSE(file->WriteHeader(false));
    std::string bytes = h.Bytes();
    ASSERT_EQ(bytes.size(), 512u);
    if (encrypted) UnscrambleBuffer(bytes.data(), 512, kTableScrambleStart);
    std::string want(512, '\0');
    want[0] = 1;   // change counter
    want[8] = 5;   // version
    want[13] = 1;  // next block number
    want[17] = 1;  // the header-changed flag as it stood
    EXPECT_EQ(bytes, want);
    file->Close();
    file = h.Open();
    EXPECT_EQ(file->GetChangeCount(), 1u);
    EXPECT_FALSE(file->IsHeaderChanged());
  }
}

TEST(BlobFileTest, StoredHeadersAreCheckedWhenRead) {
  struct Case {
    const char* name;
    uint64_t at;
    uint32_t value;
    uint16_t code;
  };
  const Case cases[] = {
      {"old version", 8, 4, ORDO_OLDVERSION},
      {"next block number 0", 13, 0, ORDO_HEADERCORRUPT},
      {"next block number past the limits", 13, 2000000001u, ORDO_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBlobHarness h(512);
    h.Create()->WriteHeader(false);
    if (c.at == 8) {
      const uint8_t v = static_cast<uint8_t>(c.value);
      h.Poke(8, &v, 1);
    } else {
      h.PokeU32(c.at, c.value);
    }
    auto file = h.NewFile();
    EXPECT_EQ(ErrorCodeOf([&] { file->Open(); }), c.code);
    EXPECT_FALSE(file->IsOpen);
  }
  TBlobHarness h(512);
  platform::test::WriteFileText(h.Path(), "corto");
  auto file = h.NewFile();
  EXPECT_EQ(ErrorCodeOf([&] { file->Open(); }), ORDO_HEADERCORRUPT);
  for (uint32_t size : {63u, 65536u}) {
    EXPECT_EQ(ErrorCodeOf([&] { file->SetBlockSize(size); }), ORDO_HEADERCORRUPT);
  }
  file->SetBlockSize(0);
  EXPECT_EQ(file->GetBlockSize(), 512u);
  file->SetBlockSize(65535);
  EXPECT_EQ(file->GetBlockDataSize(), 65535u - 18);
  EXPECT_EQ(file->CalcBlobBlockCount(0), 0u);
  EXPECT_EQ(file->CalcBlobBlockCount(65517), 1u);
  EXPECT_EQ(file->CalcBlobBlockCount(65518), 2u);
}

TEST(BlobFileTest, AnotherHandlesHeaderWriteIsSeenAndMarkedChangesCount) {
  TBlobHarness h(512);
  {
    auto file = h.Create();
    h.Save(*file, 0, 1, PatternBytes(1000, 1));
    TBlobHarness::Flush(*file);
  }
  auto reader = h.Open();
  auto writer = h.Open();
  EXPECT_FALSE(reader->CheckHeaderChanged());
  h.Save(*writer, 0, 2, PatternBytes(600, 2));
  TBlobHarness::Flush(*writer);
  EXPECT_TRUE(reader->CheckHeaderChanged());
  EXPECT_EQ(reader->GetBlockCount(), 5u);
  EXPECT_EQ(reader->GetChangeCount(), writer->GetChangeCount());
  EXPECT_FALSE(reader->CheckHeaderChanged());

  h.Table.FilesChanged = false;
  writer->MarkHeaderChanged();
  EXPECT_TRUE(h.Table.FilesChanged);
  EXPECT_TRUE(writer->IsHeaderChanged());
  const uint32_t marked = writer->GetChangeCount();
  EXPECT_TRUE(writer->WriteHeader(false));
  EXPECT_EQ(writer->GetChangeCount(), marked + 1);
  EXPECT_TRUE(reader->CheckHeaderChanged());
  EXPECT_EQ(reader->GetChangeCount(), marked + 1);
}

TEST(BlobFileTest, TruncateEmptiesTheFileAndKeepsCounting) {
  TBlobHarness h(512);
  auto file = h.Create();
  const uint32_t first = h.Save(*file, 0, 1, PatternBytes(3000, 1));
  h.Free(*file, first, 1);
  TBlobHarness::Flush(*file);
  const uint32_t counter = file->GetChangeCount();
  file->Truncate();
  EXPECT_EQ(file->GetBlockCount(), 0u);
  EXPECT_EQ(file->GetFirstFreeBlock(), 0u);
  EXPECT_EQ(file->CachedBlockCount(), 0u);
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_EQ(file->GetChangeCount(), counter + 1);
  EXPECT_EQ(h.Bytes().size(), 512u);
  EXPECT_EQ(h.Save(*file, 0, 2, PatternBytes(10, 2)), 1u);
}

TEST(BlobFileTest, BlockNumbersOutsideTheFileReadNothing) {
  TBlobHarness h(512);
  {
    auto file = h.Create();
    h.Save(*file, 0, 1, PatternBytes(2000, 1));  // 5 blocks
    TBlobHarness::Flush(*file);
  }
  auto file = h.Open();
  TScopedOsFaults counter;
  TBlock* block = nullptr;
  for (uint32_t n : {0u, 7u, 0xFFFFFFFFu}) {
    EXPECT_EQ(ErrorCodeOf([&] { file->GetBlobBlock(&h.Cursor, n, block, 4, true); }),
              ORDO_MEMOCORRUPT)
        << n;
    EXPECT_EQ(block, nullptr);
  }
  EXPECT_EQ(counter.Calls(TOsCall::Pread), 0);
  // Read-ahead goes forward only and never past the last block.
  ASSERT_TRUE(file->GetBlobBlock(&h.Cursor, 3, block, 10, true));
  std::vector<uint32_t> cached;
  file->BlockCache().ForEach([&](const TBlock& b) { cached.push_back(b.GetNumber()); });
  EXPECT_EQ(cached, (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);
  EXPECT_EQ(h.Cursor.ReadLockCalls, 1);
  file->UnpinBlock(block);
  // The next block number appends, pinned, without any I/O.
  ASSERT_TRUE(file->GetBlobBlock(&h.Cursor, 6, block, 1, false));
  EXPECT_EQ(block->GetNumber(), 6u);
  EXPECT_EQ(block->GetPinCount(), 1);
  EXPECT_EQ(file->GetBlockCount(), 6u);
  EXPECT_TRUE(file->IsHeaderChanged());
  EXPECT_EQ(counter.Calls(TOsCall::Pread), 1);
  EXPECT_EQ(counter.Calls(TOsCall::Pwrite), 0);
  file->UnpinBlock(block);
  // With strict change detection the miss asks the cursor nothing.
  h.Table.Settings.StrictChangeDetection = true;
  ASSERT_TRUE(file->GetBlobBlock(&h.Cursor, 1, block, 1, false));
  EXPECT_EQ(h.Cursor.ReadLockCalls, 1);
  file->UnpinBlock(block);
}

TEST(BlobFileTest, DirtyBlocksAreWrittenInRunsAndKeptOnFailure) {
  // The second run (block 8) fails: with an error, or by a write that moves
  // 7 bytes and then nothing.
  struct TCase {
    const char* Name;
    std::vector<TOsFault> Faults;
  };
  const TCase cases[] = {
      {"ENOSPC", {{TOsCall::Pwrite, ENOSPC, 1}}},
      {"short write", {{TOsCall::Pwrite, 0, 1, 1, 7}, {TOsCall::Pwrite, 0, 2, -1, 0}}},
  };
  const std::vector<uint8_t> value = PatternBytes(10 * 494, 1);  // blocks 1 .. 10
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBlobHarness h(512);
    h.Table.Settings.BlobBufferSize = 1 << 20;
    auto file = h.Create();
    h.Save(*file, 0, 1, value);
    TBlobHarness::Flush(*file);
    // Blocks 2 .. 4 and 8 take another id and new data.
    auto changed = [](uint32_t n) { return (n >= 2 && n <= 4) || n == 8; };
    auto data = [&](uint32_t n) {
      return changed(n)
                 ? PatternBytes(494, 100 + n)
                 : std::vector<uint8_t>(value.begin() + (n - 1) * 494, value.begin() + n * 494);
    };
    for (uint32_t n = 1; n <= 10; ++n) {
      if (!changed(n)) continue;
      TBlock* block = nullptr;
      file->GetBlobBlock(nullptr, n, block, 1, false);
      block->SetBlobID(50);
      block->WriteData(0, 494, data(n).data());
      file->UnpinBlock(block);
    }
    // The stored block as the file holds it: id and data bytes.
    auto stored = [&](uint32_t n) {
      const std::string bytes = h.Bytes().substr(h.BlockAt(n), 512);
      return std::make_pair(h.Stored(n).Id, std::vector<uint8_t>(bytes.begin() + 18, bytes.end()));
    };
    {
      TScopedOsFaults faults;
      for (const TOsFault& f : c.Faults) faults.Add(f);
      EXPECT_EQ(ErrorCodeOf([&] { file->WriteDirtyBlocks(); }), ORDO_WRITEERR);
      EXPECT_GE(faults.Injected(TOsCall::Pwrite), 1);
    }
    EXPECT_EQ(stored(3), std::make_pair(50u, data(3)));
    EXPECT_EQ(stored(8).first, 1u);
    // The retry writes what the failure left, and every block holds its data.
    TScopedOsFaults counter;
    EXPECT_TRUE(file->WriteDirtyBlocks());
    EXPECT_EQ(counter.Calls(TOsCall::Pwrite), 1);
    for (uint32_t n = 1; n <= 10; ++n) {
      EXPECT_EQ(stored(n), std::make_pair(changed(n) ? 50u : 1u, data(n))) << n;
    }
    EXPECT_FALSE(file->WriteDirtyBlocks());
  }
}

TEST(BlobFileTest, AllocationRefusesAFreeChainThatLeavesTheFileOrLoops) {
  for (uint32_t link : {1u, 9u}) {
    SCOPED_TRACE(link);
    TBlobHarness h(512);
    {
      auto file = h.Create();
      const uint32_t first = h.Save(*file, 0, 1, PatternBytes(1000, 1));
      h.Free(*file, first, 1);  // free chain 3, 2, 1
      TBlobHarness::Flush(*file);
    }
    h.PokeU32(h.BlockAt(1) + 4, link);  // the chain's last block links back to itself / outside
    auto file = h.Open();
    TBlock* block = nullptr;
    file->AllocateBlock(block);
    EXPECT_EQ(block->GetNumber(), 3u);
    file->UnpinBlock(block);
    file->AllocateBlock(block);
    EXPECT_EQ(block->GetNumber(), 2u);
    file->UnpinBlock(block);
    EXPECT_EQ(ErrorCodeOf([&] { file->AllocateBlock(block); }), ORDO_MEMOCORRUPT);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(file->GetFirstFreeBlock(), 1u);
  }
}

TEST(BlobFileTest, BlocksFreedWhileHeldAreHandedOutOnlyAfterTheRelease) {
  TBlobHarness h(512);
  auto file = h.Create();
  const uint32_t first = h.Save(*file, 0, 1, PatternBytes(1000, 1));
  h.Free(*file, first, 1);  // free chain 3, 2, 1, freed before the hold
  TBlobHarness::Flush(*file);
  const uint32_t next = file->GetBlockCount() + 1;
  file->HoldFreedBlocks();
  TBlock* block = nullptr;
  // Freed before the hold: reused at once.
  file->AllocateBlock(block);
  EXPECT_EQ(block->GetNumber(), 3u);
  // Freed while held: it heads the chain, but a new block is appended.
  file->FreeBlock(block);
  file->UnpinBlock(block);
  file->AllocateBlock(block);
  EXPECT_EQ(block->GetNumber(), next);
  EXPECT_EQ(file->GetFirstFreeBlock(), 3u);
  file->UnpinBlock(block);
  file->ReleaseFreedBlocks();
  for (const uint32_t expected : {3u, 2u, 1u}) {
    file->AllocateBlock(block);
    EXPECT_EQ(block->GetNumber(), expected);
    file->UnpinBlock(block);
  }
}

TEST(BlobFileTest, BlockDataStaysInsideTheBlock) {
  TBlobHarness h(512);
  auto file = h.Create();
  TBlock* block = nullptr;
  file->AllocateBlock(block);
  const std::vector<uint8_t> bytes = PatternBytes(494, 3);
  std::vector<uint8_t> out(494);
  struct Case {
    uint32_t offset, count;
    bool write;
  };
  const Case refused[] = {{0, 495, true},  {400, 100, true}, {0xFFFFFFFFu, 2, true},
                          {0, 495, false}, {494, 1, false},  {0xFFFFFFF0u, 32, false}};
  for (const Case& c : refused) {
    EXPECT_EQ(ErrorCodeOf([&] {
                if (c.write)
                  block->WriteData(c.offset, c.count, bytes.data());
                else
                  block->ReadData(c.offset, c.count, out.data());
              }),
              ORDO_INVALIDBLOBLEN)
        << c.offset << " " << c.count;
  }
  EXPECT_FALSE(block->IsModified());
  EXPECT_EQ(block->WriteData(100, 394, bytes.data()), 394u);
  EXPECT_EQ(block->GetBytesUsed(), 494);
  EXPECT_TRUE(block->IsModified());
  EXPECT_EQ(block->WriteData(0, 20, bytes.data()), 20u);
  EXPECT_EQ(block->GetBytesUsed(), 20);
  // Reads stop at the bytes used.
  EXPECT_EQ(block->ReadData(0, 494, out.data()), 20u);
  EXPECT_EQ(block->ReadData(10, 100, out.data()), 10u);
  EXPECT_EQ(block->ReadData(30, 10, out.data()), 0u);
  file->UnpinBlock(block);
}

TEST(BlobFileTest, VisitedBlocksCatchEveryRepeatWhateverTheFileSize) {
  // A short list, then a set that grows with the walk, a bitmap once the
  // walk covers a large share of a file that one can cover, and the set
  // for files with very many blocks.
  struct TCase {
    uint32_t BlockCount;
    uint32_t Walk;
  };
  for (const TCase c : {TCase{100, 40}, TCase{100, 100}, TCase{1u << 22, 40},
                        TCase{1u << 22, 3000}, TCase{1u << 22, 70000},
                        TCase{(1u << 23) + 5, 40}, TCase{(1u << 23) + 5, 70000}}) {
    SCOPED_TRACE(std::to_string(c.BlockCount) + " " + std::to_string(c.Walk));
    TVisitedBlocks visited(c.BlockCount);
    std::vector<uint32_t> chain;
    for (uint32_t i = 0; i < c.Walk; ++i) chain.push_back(c.BlockCount - (i * 7) % c.BlockCount);
    for (uint32_t n : chain) ASSERT_TRUE(visited.Visit(n)) << n;
    for (uint32_t n : chain) ASSERT_TRUE(visited.Contains(n)) << n;
    for (uint32_t n : chain) ASSERT_FALSE(visited.Visit(n)) << n;
    EXPECT_FALSE(visited.Visit(0));
    EXPECT_FALSE(visited.Visit(c.BlockCount + 1));
    EXPECT_FALSE(visited.Contains(0));
    EXPECT_FALSE(visited.Contains(c.BlockCount + 1));
    const std::set<uint32_t> seen(chain.begin(), chain.end());
    uint32_t fresh = 1;
    while (seen.count(fresh) != 0) ++fresh;
    if (fresh > c.BlockCount) continue;  // every block was visited
    EXPECT_FALSE(visited.Contains(fresh));
    EXPECT_TRUE(visited.Visit(fresh));
    EXPECT_TRUE(visited.Contains(fresh));
  }
}

TEST(BlobFileTest, VisitedBlocksKeepARunOfConsecutiveBlocksAndWhatFollowsIt) {
  // A walk along consecutive blocks (a value written in one piece), then
  // one that leaves the run: forward past its end, back into it, back before
  // it. The run's blocks stay visited in whatever form the walk is kept
  // afterwards (the short list, the set, the bitmap, the set of a file too
  // large for one).
  struct TCase {
    uint32_t BlockCount;
    uint32_t RunLength;
  };
  for (const TCase c : {TCase{200, 3}, TCase{200, 16}, TCase{5000, 40}, TCase{5000, 4000},
                        TCase{(1u << 23) + 5, 3000}}) {
    SCOPED_TRACE(std::to_string(c.BlockCount) + " " + std::to_string(c.RunLength));
    const uint32_t first = 10;
    const uint32_t last = first + c.RunLength - 1;
    TVisitedBlocks visited(c.BlockCount);
    for (uint32_t n = first; n <= last; ++n) ASSERT_TRUE(visited.Visit(n)) << n;
    // Still one run: its ends and inside are known, its neighbours are not.
    EXPECT_FALSE(visited.Visit(first));
    EXPECT_FALSE(visited.Visit(last));
    EXPECT_FALSE(visited.Contains(first - 1));
    EXPECT_FALSE(visited.Contains(last + 1));
    // Forward past the end: the run is kept as single blocks from now on.
    EXPECT_TRUE(visited.Visit(last + 5));
    for (uint32_t n = first; n <= last; ++n) ASSERT_TRUE(visited.Contains(n)) << n;
    EXPECT_FALSE(visited.Visit(first + c.RunLength / 2));
    EXPECT_FALSE(visited.Visit(last));
    EXPECT_FALSE(visited.Visit(last + 5));
    EXPECT_TRUE(visited.Visit(last + 1));
    EXPECT_TRUE(visited.Visit(first - 1));
    EXPECT_FALSE(visited.Contains(last + 2));
    EXPECT_FALSE(visited.Contains(first - 2));
    for (uint32_t n = first; n <= last; ++n) ASSERT_FALSE(visited.Visit(n)) << n;
  }
  // A walk that first turns back inside its run stays one run.
  TVisitedBlocks visited(100);
  EXPECT_TRUE(visited.Visit(7));
  EXPECT_TRUE(visited.Visit(8));
  EXPECT_FALSE(visited.Visit(7));
  EXPECT_TRUE(visited.Visit(9));
  EXPECT_FALSE(visited.Visit(8));
  EXPECT_TRUE(visited.Visit(6));
  EXPECT_FALSE(visited.Visit(9));
  EXPECT_TRUE(visited.Contains(6));
  EXPECT_FALSE(visited.Contains(10));
}

TEST(BlobFileTest, ABlockCopyTakesTheBytesOfABlockOfAnotherSize) {
  // A block keeps its data after the object, sized when it is made; a copy
  // of a block of a larger size (made before the owner's block size
  // changed) holds all of the larger block's bytes, and takes a smaller
  // one's back.
  TBlobHarness small(512);
  TBlobHarness large(2048);
  auto smallFile = small.Create();
  auto largeFile = large.Create();
  auto copy = TBlock::Make(smallFile.get());
  auto big = TBlock::Make(largeFile.get());
  auto little = TBlock::Make(smallFile.get());
  ASSERT_EQ(copy->GetDataSize(), 494u);
  ASSERT_EQ(big->GetDataSize(), 2030u);
  // Made zeroed.
  EXPECT_TRUE(std::all_of(big->GetData(), big->GetData() + 2030, [](uint8_t b) { return b == 0; }));
  const std::vector<uint8_t> bigBytes = PatternBytes(2030, 5);
  const std::vector<uint8_t> littleBytes = PatternBytes(494, 6);
  big->WriteData(0, 2030, bigBytes.data());
  big->SetNextBlock(77);
  little->WriteData(0, 494, littleBytes.data());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    copy->Assign(*big);
    ASSERT_EQ(copy->GetDataSize(), 2030u);
    EXPECT_EQ(std::vector<uint8_t>(copy->GetData(), copy->GetData() + 2030), bigBytes);
    EXPECT_EQ(copy->GetNextBlock(), 77u);
    EXPECT_EQ(copy->GetBytesUsed(), 2030);
    copy->Assign(*little);
    ASSERT_EQ(copy->GetDataSize(), 494u);
    EXPECT_EQ(std::vector<uint8_t>(copy->GetData(), copy->GetData() + 494), littleBytes);
    EXPECT_EQ(copy->GetNextBlock(), 0u);
  }
}

TEST(BlobFileTest, ReadersShareTheFileAndTheWriteRangeExcludesThem) {
  TBlobHarness h(512);
  h.Create()->WriteHeader(false);
  auto first = h.Open();
  auto second = h.Open();
  uint32_t r1 = 0, r2 = 0;
  ASSERT_TRUE(first->ReadLock(r1));
  ASSERT_TRUE(second->ReadLock(r2));
  EXPECT_GE(r1, 1u);
  EXPECT_LE(r1, 65535u);
  // The write range covers every read byte, this process's included.
  h.Table.LockRetry = {4, 1};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(first->WriteLock());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3));
  EXPECT_TRUE(first->ReadUnlock(r1));
  EXPECT_FALSE(first->WriteLock());
  EXPECT_TRUE(second->ReadUnlock(r2));
  EXPECT_TRUE(first->WriteLock());
  EXPECT_FALSE(second->ReadLock(r2));
  EXPECT_EQ(r2, 0u);
  EXPECT_TRUE(first->WriteUnlock());
  EXPECT_TRUE(second->ReadLock(r2));
  EXPECT_TRUE(second->ReadUnlock(r2));
  EXPECT_FALSE(second->ReadUnlock(0));
  EXPECT_FALSE(second->ReadUnlock(65536));
  // A byte already held by another reader: the next attempt draws another.
  platform::RandomSeed(77);
  uint32_t taken = platform::Random(65536);
  if (taken == 0) taken = 1;
  platform::RandomSeed(77);
  ASSERT_TRUE(second->LockRange(true, static_cast<int64_t>(BlobReadLockPosition(taken)), 1));
  uint32_t r = 0;
  ASSERT_TRUE(first->ReadLock(r));
  EXPECT_NE(r, taken);
  EXPECT_TRUE(first->ReadUnlock(r));
}

}  // namespace
}  // namespace ordo
