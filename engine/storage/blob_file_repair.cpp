// Verify and repair of a blob file: its header against the file's size, and
// one record's chain of blocks against the record's BLOB reference.
//
// The header checks compare the next block number with the whole blocks the
// file holds and the free chain's head with the block count; the free chain
// itself is not walked. The chain check follows a value from its first
// block: every block but the last is full, the bytes of the blocks add up to
// the value's size, every next pointer names a block of the file not yet
// visited, and every block carries the value's BLOB id. A repair cuts the
// chain after its last sound block, rebuilds the prior links of the blocks it
// keeps and sets the value's size to the bytes they hold; blocks cut off are
// left off the free chain (they may belong to another value).
//
// A repaired chain loads, and a second check finds nothing:
// - blocks visited are remembered, so a chain running back onto itself is
//   cut where it turns back, whatever the length of the loop;
// - a reference past the block count is dropped before any block is fetched
//   (fetching the block just past the end would append one);
// - a chain that goes on after the block where its value ends is cut there,
//   rather than having bytes of other blocks added to the value;
// - the last block's bytes used are kept within the block;
// - a chain left with no bytes at all is dropped rather than given size 0.
// A verify-only run changes nothing, BLOB ids included.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/files/scrambler.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file_repair.h"

namespace ordo {

namespace {

constexpr const char* kFixed = ", error fixed";

// The block count a header gives, as a signed number (a next block number of
// 0 gives -1, no block at all).
int64_t BlockCountOf(const TBlobHeader& header) {
  return int64_t(header.NextBlockNumber.Get()) - 1;
}

// The first free block, compared as a signed number.
int64_t FreeHeadOf(const TBlobHeader& header) {
  return static_cast<int32_t>(header.FirstFreeBlock.Get());
}

// An acceptable free chain head: 0, or when the file has blocks one of them.
bool FreeHeadValid(const TBlobHeader& header) {
  const int64_t head = FreeHeadOf(header);
  return head == 0 || (header.NextBlockNumber != 1 && head > 0 && head <= BlockCountOf(header));
}

// A block pinned by the walk, unpinned on every path out.
struct TPinnedBlock {
  TBlobFile& File;
  TBlock* Block = nullptr;
  ~TPinnedBlock() { Release(); }
  void Release() {
    File.UnpinBlock(Block);
    Block = nullptr;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Opening a damaged file, verify
// ---------------------------------------------------------------------------

void TBlobFile::OpenForRepair() {
  if (IsOpen) return;
  readAheadCount_ = 0;
  OpenAndRead([this] {
    TBlobHeader stored{};
    if (ReadAt(0, &stored, kBlobHeaderSize, true) != static_cast<int32_t>(kBlobHeaderSize)) {
      RaiseError(ORDO_HEADERCORRUPT);
    }
    if (encrypted_) UnscrambleBuffer(&stored, kBlobHeaderSize, kTableScrambleStart);
    MoveView();
    headerImage_ = stored;
    headerImage_.HeaderChanged = 0;
    cache_.SetCapacity(CacheLimit());
    readAheadCount_ = std::max<uint32_t>(1, kBlobReadAheadBytes / blockSize_);
  });
}

void TBlobFile::CheckVersion() const {
  if (headerImage_.Version != kBlobFileVersion) RaiseError(ORDO_OLDVERSION);
}

void TBlobFile::VerifyBlobFile() const {
  CheckVersion();
  if (!FreeHeadValid(headerImage_)) RaiseError(ORDO_HEADERCORRUPT);
}

// ---------------------------------------------------------------------------
// Repair of the header
// ---------------------------------------------------------------------------

bool TBlobFile::RepairBlobFile(TRepairLog* cursor, bool verifyOnly) {
  MoveView();
  bool sound = true;
  auto finding = [&](const std::string& line) {
    sound = false;
    if (cursor != nullptr) cursor->DoRepairLog(verifyOnly ? line : line + kFixed);
  };
  const int64_t blockSize = blockSize_;

  int64_t size = GetFileSize();
  if (size > kBlobHeaderSize && (size - kBlobHeaderSize) % blockSize != 0) {
    finding("BLOB blocks not aligned on even block size boundaries");
    if (!verifyOnly) {
      Truncate(size - (size - kBlobHeaderSize) % blockSize);
      if (table_->GetCacheSettings().ForceBufferFlush) Flush();
    }
  }
  size = GetFileSize();
  const int64_t blocks = size > kBlobHeaderSize ? (size - kBlobHeaderSize) / blockSize : 0;
  if (BlockCountOf(headerImage_) != blocks) {
    finding("Physical BLOB block count not correct");
    if (!verifyOnly) headerImage_.NextBlockNumber = static_cast<uint32_t>(blocks + 1);
  }
  if (!verifyOnly) {
    // Cached blocks past the end the file now has would be written back
    // there and make it long again (none is held while a table is repaired).
    std::vector<TBlock*> past;
    cache_.ForEach([&](const TBlock& block) {
      if (block.GetNumber() > blocks && block.GetPinCount() == 0)
        past.push_back(cache_.Peek(block.GetNumber()));
    });
    for (TBlock* block : past) cache_.Evict(block);
  }
  if (!FreeHeadValid(headerImage_)) {
    finding("Invalid free BLOB block pointer in header");
    if (!verifyOnly) headerImage_.FirstFreeBlock = 0;
  }

  if (!verifyOnly) {
    headerImage_.Version = kBlobFileVersion;
    headerImage_.HeaderChanged = 1;
  }
  return sound;
}

// ---------------------------------------------------------------------------
// Chain of one value
// ---------------------------------------------------------------------------

bool TBlobFile::VerifyBlobChain(TRepairLog* cursor, bool verifyOnly, uint32_t& firstBlock,
                                uint32_t blobID, uint32_t recordNo, bool stampBlobID,
                                TVisitedBlocks* claimed) {
  if (firstBlock == 0) return true;
  MoveView();
  bool sound = true;
  const std::string record = std::to_string(recordNo);
  auto finding = [&](const char* text) {
    sound = false;
    if (cursor == nullptr) return;
    cursor->DoRepairLog(verifyOnly ? text + record : text + record + kFixed);
  };
  static constexpr const char* kOffset = "Invalid BLOB offset in BLOB file for physical record # ";
  static constexpr const char* kBlockSize =
      "Invalid block size in BLOB file for physical record # ";
  static constexpr const char* kPointer =
      "Invalid intra-block pointer in BLOB file for physical record # ";
  static constexpr const char* kRecursion =
      "Recursive intra-block pointer in BLOB file for physical record # ";
  static constexpr const char* kSize = "BLOB size mismatch in BLOB file for physical record # ";

  const int64_t count = BlockCountOf(headerImage_);
  const int64_t dataSize = GetBlockDataSize();
  // A block another chain of the table kept is not this value's, whatever
  // BLOB id it carries.
  const auto taken = [&](uint32_t blockNo) {
    return claimed != nullptr && claimed->Contains(blockNo);
  };
  if (int64_t(firstBlock) > count || taken(firstBlock)) {
    finding(kOffset);
    if (!verifyOnly) firstBlock = 0;
    return false;
  }
  TVisitedBlocks visited(static_cast<uint32_t>(std::max<int64_t>(count, 0)));
  visited.Visit(firstBlock);
  TPinnedBlock current{*this};
  GetBlobBlock(nullptr, firstBlock, current.Block, 1, false);
  if (current.Block->GetBlobID() != blobID) {
    if (!stampBlobID) {
      finding(kOffset);
      if (!verifyOnly) firstBlock = 0;
      return false;
    }
    if (!verifyOnly) current.Block->SetBlobID(blobID);
  }
  const int64_t total = static_cast<int32_t>(current.Block->GetBlobSize());
  if (!verifyOnly) current.Block->SetPriorBlock(0);
  if (total <= 0) {
    finding(kSize);
    if (!verifyOnly) firstBlock = 0;
    return false;
  }

  int64_t done = 0;
  // The blocks the chain keeps, in order (as a repair leaves them, in both
  // modes), for claimed.
  std::vector<uint32_t> kept{firstBlock};
  TPinnedBlock fetched{*this};
  uint32_t previousNo = 0;  // the block before the current one; 0 at the first
  bool ended = false;       // the chain was cut
  // Ends the chain at the current block; at the block before it when the
  // current one holds nothing, since a kept empty block would leave a chain
  // that goes on past the end of its value.
  auto cut = [&](const char* text) {
    finding(text);
    ended = true;
    if (current.Block->GetBytesUsed() == 0 && previousNo != 0) kept.pop_back();
    if (verifyOnly) return;
    if (current.Block->GetBytesUsed() == 0 && previousNo != 0) {
      current.Release();
      GetBlobBlock(nullptr, previousNo, current.Block, 1, false);
      done -= current.Block->GetBytesUsed();  // counted again below as the last block's
    }
    current.Block->SetNextBlock(0);
  };
  while (current.Block->GetNextBlock() != 0) {
    const int64_t left = total - done;
    const uint32_t nextNo = current.Block->GetNextBlock();
    if (current.Block->GetBytesUsed() != std::min(dataSize, left)) {
      cut(kBlockSize);
      break;
    }
    // The value ends in this block, yet the chain goes on.
    if (left <= dataSize || nextNo > count) {
      cut(kPointer);
      break;
    }
    if (!visited.Visit(nextNo) || taken(nextNo)) {
      cut(kRecursion);
      break;
    }
    GetBlobBlock(nullptr, nextNo, fetched.Block, CalcBlobBlockCount(uint64_t(left)), true);
    // A block held elsewhere as well cannot be part of this chain.
    if (fetched.Block->GetPinCount() > 1) {
      fetched.Release();
      cut(kRecursion);
      break;
    }
    if (fetched.Block->GetBlobID() != blobID) {
      if (!stampBlobID) {
        fetched.Release();
        cut(kPointer);
        break;
      }
      if (!verifyOnly) fetched.Block->SetBlobID(blobID);
    }
    done += current.Block->GetBytesUsed();
    kept.push_back(nextNo);
    previousNo = current.Block->GetNumber();
    if (!verifyOnly) fetched.Block->SetPriorBlock(previousNo);
    current.Release();
    current.Block = fetched.Block;
    fetched.Block = nullptr;
  }
  // A last block after the first that holds nothing is dropped like an
  // empty block inside the chain.
  if (!ended && current.Block->GetBytesUsed() == 0 && previousNo != 0) cut(kBlockSize);
  // The last block cannot hold more than a block's data.
  if (current.Block->GetBytesUsed() > dataSize) {
    finding(kBlockSize);
    if (!verifyOnly) current.Block->WriteData(static_cast<uint32_t>(dataSize), 0, nullptr);
  }
  done += std::min<int64_t>(current.Block->GetBytesUsed(), dataSize);
  if (claimed != nullptr && done != 0) {
    for (uint32_t blockNo : kept) claimed->Visit(blockNo);
  }
  if (done != total) {
    finding(kSize);
    if (!verifyOnly) {
      current.Release();
      if (done == 0) {
        // Nothing of the value is left: the reference goes.
        firstBlock = 0;
      } else {
        GetBlobBlock(nullptr, firstBlock, current.Block, 1, false);
        current.Block->SetBlobSize(static_cast<uint32_t>(done));
      }
    }
  }
  return sound;
}

}  // namespace ordo
