#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file_repair.h"
#include "engine/storage/testing/blob_fixture.h"
#include "engine/storage/testing/repair_log.h"
#include "platform/testing/temp_folder.h"

namespace ordo {
namespace {

using platform::test::WriteFileText;
using test::ErrorCodeOf;
using test::PatternBytes;
using test::TBlobHarness;
using Lines = std::vector<std::string>;
using TLog = test::TRecordingRepairLog;

constexpr const char* kFixed = ", error fixed";

Lines WithoutEndings(Lines lines) {
  for (std::string& line : lines) {
    if (line.size() >= std::strlen(kFixed) &&
        line.compare(line.size() - std::strlen(kFixed), std::string::npos, kFixed) == 0) {
      line.erase(line.size() - std::strlen(kFixed));
    }
  }
  return lines;
}

// Header fields and block fields as stored.
constexpr uint64_t kFirstFree = 9;
constexpr uint64_t kNextBlock = 13;
constexpr uint64_t kVersion = 8;
constexpr uint64_t kPrior = 0, kNext = 4, kUsed = 8, kId = 10, kSize = 14;

// The sample value: 1000 bytes with BLOB id 7 in blocks 1, 2 and 3 (494,
// 494 and 12 bytes used) of a file with 512-byte blocks.
constexpr uint32_t kValueId = 7;
const std::vector<uint8_t>& Value() {
  static const std::vector<uint8_t> value = PatternBytes(1000, 3);
  return value;
}

// ---------------------------------------------------------------------------
// Header
// ---------------------------------------------------------------------------

// One kind of damage to a sound blob file: what opening and VerifyBlobFile
// raise (0: nothing), the lines a repair writes, the lines a verify-only run
// writes when they are not the repair lines without endings, and the header
// the repair leaves.
struct THeaderDamage {
  const char* Name;
  std::function<void(TBlobHarness&)> Apply;
  uint16_t VerifyCode;
  Lines Repair;
  std::optional<Lines> VerifyOnly = std::nullopt;
  uint32_t NextAfter = 5;
  uint32_t FreeAfter = 4;
};

// The sound file holds the sample value and one free block (block 4, the
// head of the free chain): next block number 5, 512 + 4 x 512 bytes.
void MakeSoundFile(TBlobHarness& h, bool withFreeBlock) {
  auto file = h.Create();
  ASSERT_EQ(h.Save(*file, 0, kValueId, Value()), 1u);
  if (withFreeBlock) {
    const uint32_t other = h.Save(*file, 0, 8, PatternBytes(100, 4));
    ASSERT_EQ(other, 4u);
    h.Free(*file, other, 8);
  }
  TBlobHarness::Flush(*file);
  file->Close();
}

void Append(TBlobHarness& h, size_t bytes) {
  WriteFileText(h.Path(), h.Bytes() + std::string(bytes, 'x'));
}

const std::vector<THeaderDamage>& HeaderDamages() {
  static const std::vector<THeaderDamage> damages = {
      {"sound", [](TBlobHarness&) {}, 0, {}},
      // The file's size is not compared by verify.
      {"7 bytes past the last block",
       [](TBlobHarness& h) { Append(h, 7); },
       0,
       {"BLOB blocks not aligned on even block size boundaries, error fixed"}},
      {"7 bytes past the last block and a wrong count",
       [](TBlobHarness& h) {
         Append(h, 7);
         h.PokeU32(kNextBlock, 9);
       },
       0,
       {"BLOB blocks not aligned on even block size boundaries, error fixed",
        "Physical BLOB block count not correct, error fixed"}},
      // Once the count is mended the free head lies inside the file again;
      // verifying compares it with the count as found.
      {"count too small",
       [](TBlobHarness& h) { h.PokeU32(kNextBlock, 3); },
       ORDO_HEADERCORRUPT,
       {"Physical BLOB block count not correct, error fixed"},
       Lines{"Physical BLOB block count not correct", "Invalid free BLOB block pointer in header"}},
      {"count 0",
       [](TBlobHarness& h) { h.PokeU32(kNextBlock, 0); },
       ORDO_HEADERCORRUPT,
       {"Physical BLOB block count not correct, error fixed"},
       Lines{"Physical BLOB block count not correct", "Invalid free BLOB block pointer in header"}},
      {"free head past the blocks",
       [](TBlobHarness& h) { h.PokeU32(kFirstFree, 9); },
       ORDO_HEADERCORRUPT,
       {"Invalid free BLOB block pointer in header, error fixed"},
       std::nullopt,
       5,
       0},
      {"negative free head",
       [](TBlobHarness& h) { h.PokeU32(kFirstFree, 0x80000004u); },
       ORDO_HEADERCORRUPT,
       {"Invalid free BLOB block pointer in header, error fixed"},
       std::nullopt,
       5,
       0},
      // A count beyond the file: once mended, the free head is past it.
      {"count beyond the file",
       [](TBlobHarness& h) {
         h.PokeU32(kNextBlock, 9);
         h.PokeU32(kFirstFree, 7);
       },
       0,
       {"Physical BLOB block count not correct, error fixed",
        "Invalid free BLOB block pointer in header, error fixed"},
       Lines{"Physical BLOB block count not correct"},
       5,
       0},
      // The last block cut short: the part left is cut away, the count
      // follows, and the free head (the cut block) goes.
      {"last block cut short",
       [](TBlobHarness& h) {
         const std::string bytes = h.Bytes();
         WriteFileText(h.Path(), bytes.substr(0, bytes.size() - 100));
       },
       0,
       {"BLOB blocks not aligned on even block size boundaries, error fixed",
        "Physical BLOB block count not correct, error fixed",
        "Invalid free BLOB block pointer in header, error fixed"},
       Lines{"BLOB blocks not aligned on even block size boundaries",
             "Physical BLOB block count not correct"},
       4,
       0},
      {"empty file with a free head",
       [](TBlobHarness& h) {
         WriteFileText(h.Path(), h.Bytes().substr(0, 512));
         h.PokeU32(kNextBlock, 1);
         h.PokeU32(kFirstFree, 5);
       },
       ORDO_HEADERCORRUPT,
       {"Invalid free BLOB block pointer in header, error fixed"},
       std::nullopt,
       1,
       0},
      // The repair sets the version, without a line (the table repair's
      // opening refuses an older version before it gets here).
      {"old version",
       [](TBlobHarness& h) {
         const uint8_t four = 4;
         h.Poke(kVersion, &four, 1);
       },
       ORDO_OLDVERSION,
       {}},
  };
  return damages;
}

TEST(BlobFileRepairTest, EachHeaderDamageIsFoundRepairedAndGone) {
  for (const THeaderDamage& damage : HeaderDamages()) {
    SCOPED_TRACE(damage.Name);
    TBlobHarness h;
    MakeSoundFile(h, true);
    damage.Apply(h);
    const std::string damaged = h.Bytes();

    EXPECT_EQ(ErrorCodeOf([&] { h.Open()->VerifyBlobFile(); }), damage.VerifyCode);

    auto file = h.NewFile();
    file->OpenForRepair();
    const TBlobHeader before = file->Header();
    TLog checkLog;
    const bool checked = file->RepairBlobFile(&checkLog, true);
    EXPECT_EQ(checkLog.Written, damage.VerifyOnly.value_or(WithoutEndings(damage.Repair)));
    EXPECT_EQ(checked, checkLog.Written.empty());
    EXPECT_EQ(std::memcmp(&before, &file->Header(), sizeof before), 0);
    EXPECT_FALSE(file->IsHeaderChanged());
    EXPECT_EQ(h.Bytes(), damaged);

    TLog repairLog;
    EXPECT_EQ(file->RepairBlobFile(&repairLog, false), damage.Repair.empty());
    EXPECT_EQ(repairLog.Written, damage.Repair);
    EXPECT_TRUE(file->IsHeaderChanged());
    TBlobHarness::Flush(*file);
    file->Close();
    EXPECT_EQ(h.Bytes().size(), 512u + (damage.NextAfter - 1) * 512u);

    auto again = h.Open();
    EXPECT_EQ(again->Header().NextBlockNumber.Get(), damage.NextAfter);
    EXPECT_EQ(again->GetFirstFreeBlock(), damage.FreeAfter);
    EXPECT_EQ(ErrorCodeOf([&] { again->VerifyBlobFile(); }), 0);
    TLog secondLog;
    EXPECT_TRUE(again->RepairBlobFile(&secondLog, false));
    EXPECT_EQ(secondLog.Written, Lines{});
    if (damage.NextAfter > 3) {
      EXPECT_EQ(h.Load(*again, 1, kValueId), Value());
    }
  }
}

TEST(BlobFileRepairTest, CutIsFlushedWhenTheSessionForcesFlushes) {
  TBlobHarness h;
  h.Table.Settings.ForceBufferFlush = true;
  MakeSoundFile(h, false);
  Append(h, 7);
  auto file = h.NewFile();
  file->OpenForRepair();
  TLog log;
  EXPECT_FALSE(file->RepairBlobFile(&log, false));
  // The cut happens at once, before any flush of the header.
  EXPECT_EQ(h.Bytes().size(), 512u + 3 * 512u);
  EXPECT_EQ(file->Header().NextBlockNumber.Get(), 4u);
}

TEST(BlobFileRepairTest, EncryptedFileIsRepairedThroughItsScrambledHeader) {
  TBlobHarness h(512, true);
  MakeSoundFile(h, true);
  Append(h, 7);
  h.PokeU32(kNextBlock, 2);  // scrambled bytes: some other next block number
  auto file = h.NewFile();
  file->OpenForRepair();
  TLog log;
  EXPECT_FALSE(file->RepairBlobFile(&log, false));
  EXPECT_EQ(log.Written.front(),
            "BLOB blocks not aligned on even block size boundaries, error fixed");
  TBlobHarness::Flush(*file);
  file->Close();
  auto again = h.Open();
  EXPECT_EQ(again->Header().NextBlockNumber.Get(), 5u);
  EXPECT_EQ(ErrorCodeOf([&] { again->VerifyBlobFile(); }), 0);
  EXPECT_TRUE(again->RepairBlobFile(nullptr, false));
  EXPECT_EQ(h.Load(*again, 1, kValueId), Value());
}

TEST(BlobFileRepairTest, OpenForRepairRefusesOnlyAHeaderCutShort) {
  TBlobHarness h;
  MakeSoundFile(h, false);
  WriteFileText(h.Path(), h.Bytes().substr(0, 300));
  auto file = h.NewFile();
  EXPECT_EQ(ErrorCodeOf([&] { file->OpenForRepair(); }), ORDO_HEADERCORRUPT);
  EXPECT_FALSE(file->IsOpen);
}

TEST(BlobFileRepairTest, NextBlockNumberZeroCountsNoBlock) {
  // A header kept for the repair with a next block number of 0 holds no
  // block: every reference is refused and a verify-only run reports it.
  TBlobHarness h;
  MakeSoundFile(h, false);
  h.PokeU32(kNextBlock, 0);
  auto file = h.NewFile();
  file->OpenForRepair();
  EXPECT_EQ(file->GetBlockCount(), 0u);
  EXPECT_EQ(file->GetExistingBlockCount(), 0u);
  EXPECT_EQ(h.Load(*file, 0, kValueId), std::vector<uint8_t>());
  EXPECT_EQ(ErrorCodeOf([&] { h.Load(*file, 1, kValueId); }), ORDO_MEMOCORRUPT);
  TLog log;
  EXPECT_FALSE(file->RepairBlobFile(&log, true));
  EXPECT_EQ(log.Written, Lines{"Physical BLOB block count not correct"});
}

// ---------------------------------------------------------------------------
// Chains
// ---------------------------------------------------------------------------

// One kind of damage to the sample value's chain (checked as physical
// record 12): the BLOB id the record holds, whether ids are stamped, the
// lines of a repair (and of a verify-only run when they differ from the
// repair lines without endings), the reference the repair leaves and the
// size of the value it leaves; the kept bytes are the value's first bytes.
struct TChainDamage {
  const char* Name;
  std::function<void(TBlobHarness&)> Apply;
  uint32_t RecordId;
  bool Stamp;
  Lines Repair;
  std::optional<Lines> VerifyOnly = std::nullopt;
  uint32_t FirstAfter = 1;
  uint32_t SizeAfter = 1000;
  std::function<void(TBlobHarness&)> Check = nullptr;
};

void PokeU16(TBlobHarness& h, uint64_t at, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  h.Poke(at, bytes, 2);
}

const std::vector<TChainDamage>& ChainDamages() {
  static const std::string offset = "Invalid BLOB offset in BLOB file for physical record # 12";
  static const std::string blockSize = "Invalid block size in BLOB file for physical record # 12";
  static const std::string pointer =
      "Invalid intra-block pointer in BLOB file for physical record # 12";
  static const std::string recursion =
      "Recursive intra-block pointer in BLOB file for physical record # 12";
  static const std::string size = "BLOB size mismatch in BLOB file for physical record # 12";
  auto fixed = [](const std::string& line) { return line + kFixed; };
  static const std::vector<TChainDamage> damages = {
      {"sound", [](TBlobHarness&) {}, kValueId, false, {}},
      // The record's id is not the first block's: the reference goes.
      {"foreign id without stamping",
       [](TBlobHarness&) {},
       8,
       false,
       {fixed(offset)},
       std::nullopt,
       0,
       0},
      // With stamping the blocks take the record's id, without a line.
      {"foreign id with stamping",
       [](TBlobHarness&) {},
       8,
       true,
       {},
       std::nullopt,
       1,
       1000,
       [](TBlobHarness& h) { EXPECT_EQ(h.Stored(3).Id, 8u); }},
      {"second block of another value",
       [](TBlobHarness& h) { h.PokeU32(h.BlockAt(2) + kId, 9); },
       kValueId,
       false,
       {fixed(pointer), fixed(size)},
       std::nullopt,
       1,
       494},
      {"second block of another value, stamped",
       [](TBlobHarness& h) { h.PokeU32(h.BlockAt(2) + kId, 9); },
       kValueId,
       true,
       {},
       std::nullopt,
       1,
       1000,
       [](TBlobHarness& h) { EXPECT_EQ(h.Stored(2).Id, kValueId); }},
      // Cut after the second block; its 100 bytes are kept: 594 in all.
      {"second block says 100 bytes used",
       [](TBlobHarness& h) { PokeU16(h, h.BlockAt(2) + kUsed, 100); },
       kValueId,
       false,
       {fixed(blockSize), fixed(size)},
       std::nullopt,
       1,
       594,
       [](TBlobHarness& h) { EXPECT_EQ(h.Stored(2).Next, 0u); }},
      {"block pointing to itself",
       [](TBlobHarness& h) { h.PokeU32(h.BlockAt(1) + kNext, 1); },
       kValueId,
       false,
       {fixed(recursion), fixed(size)},
       std::nullopt,
       1,
       494},
      // A loop through two blocks is a recursion too, and the size counts
      // each kept block once.
      {"two-block cycle",
       [](TBlobHarness& h) { h.PokeU32(h.BlockAt(2) + kNext, 1); },
       kValueId,
       false,
       {fixed(recursion), fixed(size)},
       std::nullopt,
       1,
       988},
      {"pointer past the block count",
       [](TBlobHarness& h) { h.PokeU32(h.BlockAt(2) + kNext, 50); },
       kValueId,
       false,
       {fixed(pointer), fixed(size)},
       std::nullopt,
       1,
       988},
      // The value ends in the third block, yet its chain goes on.
      {"chain going on past the value",
       [](TBlobHarness& h) { h.PokeU32(h.BlockAt(3) + kNext, 2); },
       kValueId,
       false,
       {fixed(pointer)},
       std::nullopt,
       1,
       1000},
      {"value size 0",
       [](TBlobHarness& h) { h.PokeU32(h.BlockAt(1) + kSize, 0); },
       kValueId,
       false,
       {fixed(size)},
       std::nullopt,
       0,
       0},
      {"negative value size",
       [](TBlobHarness& h) { h.PokeU32(h.BlockAt(1) + kSize, 0x80000000u); },
       kValueId,
       false,
       {fixed(size)},
       std::nullopt,
       0,
       0},
      {"value size beyond the chain",
       [](TBlobHarness& h) { h.PokeU32(h.BlockAt(1) + kSize, 1500); },
       kValueId,
       false,
       {fixed(size)},
       std::nullopt,
       1,
       1000},
      // The chain is taken over the size: the third block is full when the
      // value says 600, so the chain is cut after the second.
      {"value size short of the chain",
       [](TBlobHarness& h) { h.PokeU32(h.BlockAt(1) + kSize, 600); },
       kValueId,
       false,
       {fixed(blockSize), fixed(size)},
       std::nullopt,
       1,
       988},
      // The last block claims more than a block holds: it is kept full.
      {"last block claiming too much",
       [](TBlobHarness& h) { PokeU16(h, h.BlockAt(3) + kUsed, 600); },
       kValueId,
       false,
       {fixed(blockSize), fixed(size)},
       std::nullopt,
       1,
       1482},
      // A block that holds nothing is not kept at the end of the chain: the
      // chain ends at the block before it, so a second check finds the value
      // ending where its chain ends.
      {"second block empty",
       [](TBlobHarness& h) { PokeU16(h, h.BlockAt(2) + kUsed, 0); },
       kValueId,
       false,
       {fixed(blockSize), fixed(size)},
       std::nullopt,
       1,
       494,
       [](TBlobHarness& h) { EXPECT_EQ(h.Stored(1).Next, 0u); }},
      {"last block empty",
       [](TBlobHarness& h) { PokeU16(h, h.BlockAt(3) + kUsed, 0); },
       kValueId,
       false,
       {fixed(blockSize), fixed(size)},
       std::nullopt,
       1,
       988,
       [](TBlobHarness& h) { EXPECT_EQ(h.Stored(2).Next, 0u); }},
      // Nothing of the value is left: the reference goes rather than a size 0.
      {"first block empty",
       [](TBlobHarness& h) { PokeU16(h, h.BlockAt(1) + kUsed, 0); },
       kValueId,
       false,
       {fixed(blockSize), fixed(size)},
       std::nullopt,
       0,
       0},
      // Prior links are rebuilt without a line.
      {"prior links wrong",
       [](TBlobHarness& h) {
         h.PokeU32(h.BlockAt(1) + kPrior, 3);
         h.PokeU32(h.BlockAt(2) + kPrior, 3);
         h.PokeU32(h.BlockAt(3) + kPrior, 0);
       },
       kValueId,
       false,
       {},
       std::nullopt,
       1,
       1000,
       [](TBlobHarness& h) {
         EXPECT_EQ(h.Stored(1).Prior, 0u);
         EXPECT_EQ(h.Stored(2).Prior, 1u);
         EXPECT_EQ(h.Stored(3).Prior, 2u);
       }},
  };
  return damages;
}

TEST(BlobFileRepairTest, EachChainDamageIsFoundRepairedAndGone) {
  for (const TChainDamage& damage : ChainDamages()) {
    SCOPED_TRACE(damage.Name);
    TBlobHarness h;
    MakeSoundFile(h, false);
    damage.Apply(h);
    const std::string damaged = h.Bytes();

    auto file = h.Open();
    uint32_t reference = 1;
    TLog checkLog;
    const bool checked =
        file->VerifyBlobChain(&checkLog, true, reference, damage.RecordId, 12, damage.Stamp);
    EXPECT_EQ(checkLog.Written, damage.VerifyOnly.value_or(WithoutEndings(damage.Repair)));
    EXPECT_EQ(checked, checkLog.Written.empty());
    EXPECT_EQ(reference, 1u);
    TBlobHarness::Flush(*file);
    EXPECT_EQ(h.Bytes(), damaged);  // verifying changed nothing

    TLog repairLog;
    EXPECT_EQ(
        file->VerifyBlobChain(&repairLog, false, reference, damage.RecordId, 12, damage.Stamp),
        damage.Repair.empty());
    EXPECT_EQ(repairLog.Written, damage.Repair);
    EXPECT_EQ(reference, damage.FirstAfter);
    TBlobHarness::Flush(*file);
    file->Close();

    auto again = h.Open();
    // Blocks cut off are left off the free chain.
    EXPECT_EQ(again->GetFirstFreeBlock(), 0u);
    TLog secondLog;
    uint32_t kept = reference;
    EXPECT_TRUE(again->VerifyBlobChain(&secondLog, false, kept, damage.RecordId, 12, false));
    EXPECT_EQ(secondLog.Written, Lines{});
    EXPECT_EQ(kept, reference);
    if (reference != 0) {
      const std::vector<uint8_t> loaded = h.Load(*again, reference, damage.RecordId);
      ASSERT_EQ(loaded.size(), damage.SizeAfter);
      const size_t common = std::min<size_t>(loaded.size(), Value().size());
      EXPECT_TRUE(std::equal(loaded.begin(), loaded.begin() + common, Value().begin()));
    }
    if (damage.Check) damage.Check(h);
  }
}

// A value of a damaged blob file: its first block and its id.
struct TChainValue {
  uint32_t First, Id;
};

// Repairs the header and the chain of every value (stamping the value's id
// on the blocks of its chain or not), then checks the file again as
// written: a second check of the header and of each chain finds nothing,
// and what a repair keeps loads.
void RepairEveryChainAndCheckAgain(TBlobHarness& h, std::vector<TChainValue> values, bool stamp) {
  auto file = h.Open();
  file->RepairBlobFile(nullptr, false);
  for (TChainValue& v : values) {
    // A fetch that fails ends that record's repair; the table repair then
    // drops the reference.
    if (ErrorCodeOf([&] { file->VerifyBlobChain(nullptr, false, v.First, v.Id, v.Id, stamp); }))
      v.First = 0;
  }
  TBlobHarness::Flush(*file);
  file->Close();
  auto again = h.Open();
  TLog headerLog;
  EXPECT_TRUE(again->RepairBlobFile(&headerLog, true));
  EXPECT_EQ(headerLog.Written, Lines{});
  for (const TChainValue& v : values) {
    SCOPED_TRACE(v.Id);
    TLog log;
    uint32_t kept = v.First;
    EXPECT_TRUE(again->VerifyBlobChain(&log, true, kept, v.Id, v.Id, false));
    EXPECT_EQ(log.Written, Lines{});
    if (v.First != 0) {
      EXPECT_EQ(ErrorCodeOf([&] { h.Load(*again, v.First, v.Id); }), 0);
    }
  }
}

// A blob file of 64-byte blocks, damaged as fuzzing once found it (a ragged
// end, blocks shifted out of place): the chain of value 105 runs into a
// block that holds nothing, and a repair that kept that block left a chain
// that a second check still refused.
TEST(BlobFileRepairTest, FoundDamagedFileRepairsToChainsThatPassASecondCheck) {
  const std::string found = platform::test::ReadFileText(std::string(ORDO_STORAGE_FIXTURES) +
                                                         "/blob_chain_empty_block.blb");
  const std::vector<TChainValue> values = {{1, 100},  {2, 101},  {5, 999},   {16, 103},
                                           {27, 104}, {60, 105}, {147, 106}, {148, 107}};
  for (bool stamp : {false, true}) {
    SCOPED_TRACE(stamp);
    TBlobHarness h(64);
    WriteFileText(h.Path(), found);
    RepairEveryChainAndCheckAgain(h, values, stamp);
  }
}

// Random damage to the chains of several values, then a repair of every
// chain: a second check of each finds nothing, and what a repair keeps loads.
// Emptied blocks inside chains, the damage that once left a chain going on
// past its value, are among the mutations.
TEST(BlobFileRepairTest, RepairedChainsPassASecondCheck) {
  std::mt19937 random(1712);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    TBlobHarness h(round % 2 == 0 ? 64 : 512);
    std::vector<TChainValue> values;
    {
      auto file = h.Create();
      for (uint32_t id = 1; id <= 5; ++id) {
        values.push_back({h.Save(*file, 0, id, PatternBytes(random() % 2000 + 1, id)), id});
      }
      TBlobHarness::Flush(*file);
    }
    const uint32_t blocks = static_cast<uint32_t>((h.Bytes().size() - 512) / h.BlockSize);
    for (int m = 1 + static_cast<int>(random() % 3); m > 0; --m) {
      const uint32_t n = random() % blocks + 1;
      const uint32_t at = h.BlockAt(n);
      switch (random() % 6) {
        case 0:
        case 1: {  // the block holds nothing
          const uint8_t none[2] = {0, 0};
          h.Poke(at + 8, none, 2);
          break;
        }
        case 2: {  // bytes used of any size
          const uint16_t used = static_cast<uint16_t>(random());
          const uint8_t bytes[2] = {static_cast<uint8_t>(used), static_cast<uint8_t>(used >> 8)};
          h.Poke(at + 8, bytes, 2);
          break;
        }
        case 3:  // a link to another block, to itself or outside the file
          h.PokeU32(at + 4, random() % (blocks + 2));
          break;
        case 4:  // another value's id
          h.PokeU32(at + 10, random() % 7);
          break;
        default:  // the value's size
          h.PokeU32(at + 14, random() % 3000);
          break;
      }
    }
    RepairEveryChainAndCheckAgain(h, values, false);
  }
}

TEST(BlobFileRepairTest, ReferencePastTheBlockCountIsDroppedWithoutAFetch) {
  TBlobHarness h;
  MakeSoundFile(h, false);
  auto file = h.Open();
  for (uint32_t bad : {4u, 9u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bad);
    uint32_t reference = bad;
    TLog log;
    EXPECT_FALSE(file->VerifyBlobChain(&log, false, reference, kValueId, 3, false));
    EXPECT_EQ(log.Written,
              Lines{"Invalid BLOB offset in BLOB file for physical record # 3, error fixed"});
    EXPECT_EQ(reference, 0u);
  }
  // No block was appended for the reference just past the end.
  EXPECT_EQ(file->GetBlockCount(), 3u);
  uint32_t none = 0;
  EXPECT_TRUE(file->VerifyBlobChain(nullptr, false, none, kValueId, 3, false));
}

}  // namespace
}  // namespace ordo
