#pragma once
// The object behind one table's ".BLB" file, where memo and other BLOB
// values are kept as chains of fixed-size blocks.
//
// File layout (integers little-endian, no padding): a 512-byte header
// (TBlobHeader) at 0, then block n (n >= 1) at 512 + (n - 1) B with B bytes:
// an 18-byte block header (TBlockHeader) and B - 18 data bytes. B comes
// from the data header (0 = 512; 64 .. 65535). A value of S bytes takes
// ceil(S / (B - 18)) blocks linked by prior/next, each full but the last,
// every one carrying the value's BLOB id; only the first keeps the value's
// size. Free blocks form a LIFO chain through their next field, headed by
// the header's first free block; a freed block keeps its other fields.
// Encrypted tables scramble the header as one buffer and, in each block, the
// header part and the data part separately from the same start bytes.
//
// TBlobFile keeps the header in memory and hands out blocks pinned through a
// cache of TBlock objects (MRU probe of 4, binary search, forward-only
// read-ahead of 16384 div B blocks on a miss, write-back in runs of
// consecutive blocks, a pool of 32 spare objects; mechanism in item_cache.h).
// The open table that owns it is reached only through TTableHooks, a cursor
// only through TCursorHooks (storage_hooks.h).
//
// Invariants:
// - The header in memory was checked when it was read or taken from the
//   disk: version 5 and a next block number inside the file's limits.
// - Every block number is checked against 1 .. block count before any I/O;
//   block 0 and numbers past the end raise ORDO_MEMOCORRUPT.
// - Walking a chain never visits a block twice: a chain that runs back onto
//   itself (of any length) raises ORDO_MEMOCORRUPT, and a chain is never
//   followed past the block count of its value.
// - Changes that span several blocks (freeing a chain, and the saves of
//   blob_buffer.h) run as all-or-nothing updates (TUpdate): none of the
//   blocks an update changes or appends is written to the file while it is
//   open (a full cache may write blocks earlier changes left modified), and
//   a failure puts every block and the header back as they were, so the old
//   value stays readable.
// - Modified blocks keep their flag until the write that carries them
//   succeeded; a failed write-back can be retried and loses nothing.
// One thread at a time; each seek with its read or write runs inside the
// shared file object's section.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/files/field_types.h"
#include "engine/storage/block.h"
#include "engine/storage/item_cache.h"
#include "engine/storage/storage_hooks.h"
#include "engine/storage/table_file.h"

namespace ordo {

inline constexpr uint32_t kBlobHeaderSize = 512;
inline constexpr uint32_t kBlockHeaderSize = 18;
inline constexpr uint8_t kBlobFileVersion = 5;
inline constexpr uint32_t kDefaultBlockSize = 512;
inline constexpr uint32_t kMinBlockSize = 64;
inline constexpr uint32_t kMaxBlockSize = 65535;
inline constexpr uint32_t kBlockNumberLimit = 2000000001;  // every block number is below it
inline constexpr uint64_t kBlockEndLimit = 4000000001ULL;  // every block ends below it
inline constexpr uint32_t kBlobReadAheadBytes = 16384;
inline constexpr size_t kBlockPoolSize = 32;
inline constexpr uint32_t kBlockProbeCount = 4;
inline constexpr uint32_t kBlockCacheGrowStep = 32;
// Bytes of blocks appended in order (TBlobFile::SetAppendInOrder) held
// before they are written.
inline constexpr size_t kAppendedWriteBytes = size_t(1) << 20;
// Bytes of blocks a value read past the cache may take (longer values go
// through the cache).
inline constexpr uint64_t kDirectValueBytes = uint64_t(1) << 18;

// Lock positions (beyond the end of every blob file). The write range covers
// every read-lock byte.
inline constexpr uint64_t kBlobWriteLockPosition = 0xFFFEFFFFULL;
inline constexpr uint64_t kBlobWriteLockLength = 65536;
constexpr uint64_t BlobReadLockPosition(uint32_t r) {
  return static_cast<uint64_t>(ReadLockBytePosition(r));
}

// The stored 512-byte header.
struct TBlobHeader {
  TLeU32 ChangeCount;      // +0  + 1 per header write and per marked change
  TLeU32 Reserved1;        // +4  0 at creation, never changed
  uint8_t Version;         // +8  5
  TLeU32 FirstFreeBlock;   // +9  head of the free-block chain, 0 = empty
  TLeU32 NextBlockNumber;  // +13 the number the next appended block gets; 1 when empty
  uint8_t HeaderChanged;   // +17 the writer's header-changed flag
  uint8_t Reserved2[494];  // +18 0 at creation, carried through every write
};
static_assert(sizeof(TBlobHeader) == kBlobHeaderSize && alignof(TBlobHeader) == 1);
static_assert(offsetof(TBlobHeader, Version) == 8 && offsetof(TBlobHeader, FirstFreeBlock) == 9 &&
              offsetof(TBlobHeader, NextBlockNumber) == 13 &&
              offsetof(TBlobHeader, HeaderChanged) == 17 && offsetof(TBlobHeader, Reserved2) == 18);

// The stored 18-byte header of a block.
struct TBlockHeader {
  TLeU32 PriorBlock;  // +0  0 in the first block of a value
  TLeU32 NextBlock;   // +4  next block of the value or of the free chain; 0 = end
  TLeU16 BytesUsed;   // +8  at most B - 18
  TLeU32 BlobID;      // +10
  TLeU32 BlobSize;    // +14 the value's size, in its first block only
};
static_assert(sizeof(TBlockHeader) == kBlockHeaderSize && alignof(TBlockHeader) == 1);
static_assert(offsetof(TBlockHeader, BytesUsed) == 8 && offsetof(TBlockHeader, BlobID) == 10 &&
              offsetof(TBlockHeader, BlobSize) == 14);

// Where block n starts (n >= 1).
constexpr uint64_t BlockPosition(uint32_t blockSize, uint32_t n) {
  return kBlobHeaderSize + (uint64_t(n) - 1) * blockSize;
}
// Whether block n may exist: n below 2000000001 and its end below 4000000001.
constexpr bool BlockFitsLimits(uint32_t blockSize, uint32_t n) {
  return n >= 1 && n < kBlockNumberLimit &&
         kBlobHeaderSize + uint64_t(n) * blockSize < kBlockEndLimit;
}
// Blocks a value of that many bytes takes: ceil(bytes / (B - 18)).
constexpr uint64_t BlocksForBytes(uint32_t blockSize, uint64_t bytes) {
  const uint64_t perBlock = blockSize - kBlockHeaderSize;
  return (bytes + perBlock - 1) / perBlock;
}

// The largest value a blob file can hold: as many full blocks of the largest
// block size as fit below the end limit (a smaller block size holds less).
constexpr uint64_t kMaxBlobValueSize =
    (kBlockEndLimit - 1 - kBlobHeaderSize) / kMaxBlockSize * (kMaxBlockSize - kBlockHeaderSize);
static_assert(kMaxBlobValueSize < UINT32_MAX);

// The blocks one walk along a chain has visited, so that a chain running
// back onto itself is caught whatever its length. Short walks keep a small
// list; longer ones an open-addressing set that grows with the walk, and
// one that visits a large share of the file (a repair's claimed blocks) a
// bitmap over 1 .. block count, unless the file has so many blocks that
// the bitmap would be too large. A walk costs what it visits, never the
// size of the file. A walk along consecutive numbers (a value written in one
// piece) keeps only its first and last block until it leaves them.
class TVisitedBlocks {
 public:
  explicit TVisitedBlocks(uint32_t blockCount) : blockCount_(blockCount) {}
  // False when the block was visited before (or lies outside 1 .. block count).
  bool Visit(uint32_t blockNo);
  // Whether the block was visited (False outside 1 .. block count).
  bool Contains(uint32_t blockNo) const;

 private:
  // The visit past the one run of consecutive blocks: the run's blocks go
  // into the list, set or bitmap below, and the walk goes on there.
  void LeaveRun();
  bool VisitListed(uint32_t blockNo);
  static constexpr size_t kListLimit = 16;
  static constexpr uint32_t kBitmapLimit = uint32_t(1) << 22;  // blocks (a 512 KB bitmap)
  // Set slots per bitmap bit below which the set stays (a set slot takes
  // 32 bits, kept at most half full).
  static constexpr uint64_t kSlotsPerBit = 64;
  size_t Home(uint32_t blockNo) const { return (blockNo * 0x9E3779B1u) & (slots_.size() - 1); }
  // Adds the block to the set (room made before); false when it was there.
  bool SetInsert(uint32_t blockNo);
  void GrowSet();
  uint32_t blockCount_;
  // While inRun_, the blocks visited are exactly runFirst_ .. runLast_
  // (none while runLast_ is 0).
  bool inRun_ = true;
  uint32_t runFirst_ = 0;
  uint32_t runLast_ = 0;
  std::vector<uint32_t> list_;
  std::vector<uint32_t> slots_;  // 0: an empty slot
  size_t setCount_ = 0;
  std::vector<uint64_t> bits_;
  bool large_ = false;
};

class TRepairLog;  // data_file_repair.h

class TBlobFile final : public TTableFile, private TCacheBackEnd<TBlock> {
 public:
  explicit TBlobFile(TTableHooks* table);
  ~TBlobFile() override;

  // The open table sets these from the data header before opening or
  // creating: the stored block size (0 = 512; outside 64 .. 65535
  // ORDO_HEADERCORRUPT) and whether the table is encrypted.
  void SetBlockSize(uint32_t storedSize);
  void SetEncrypted(bool encrypted) { encrypted_ = encrypted; }
  uint32_t GetBlockSize() const { return blockSize_; }
  uint32_t GetBlockDataSize() const { return blockSize_ - kBlockHeaderSize; }
  bool GetEncrypted() const { return encrypted_; }

  void Open() override;
  void Close() override;
  void CreateFile() override;

  // Header.
  void ReadHeader();
  // WriteHeader, MarkHeaderChanged, CheckHeaderChanged: TTableFile.
  const TBlobHeader& Header() const { return headerImage_; }
  uint32_t GetChangeCount() const { return headerImage_.ChangeCount; }
  // Next block number - 1 (0 for a header kept for a repair whose next
  // block number is 0).
  uint32_t GetBlockCount() const {
    const uint32_t next = headerImage_.NextBlockNumber;
    return next > 0 ? next - 1 : 0;
  }
  bool IsHeaderChanged() const { return headerImage_.HeaderChanged != 0; }
  uint32_t GetReadAheadCount() const { return readAheadCount_; }
  // Blocks needed for that many bytes (0 for 0 bytes); saturates at UINT32_MAX.
  uint32_t CalcBlobBlockCount(uint64_t bytes) const;
  // Blocks that really exist: those the file holds plus those appended in
  // memory past its end (at most the block count; a damaged header may claim
  // far more than the file has).
  uint32_t GetExistingBlockCount();

  // Blocks. GetBlobBlock hands block N back pinned; N = block count + 1
  // appends. On a miss (outside an update, with a cursor, when the
  // session's StrictChangeDetection is off) the cursor's change check runs
  // first; when it reports a change the answer is False and Block nil.
  // A miss reads min(read-ahead count, Count, blocks left) blocks forward
  // with ReadAhead, else one; a miss on the block right after the last run
  // read (values read in the order they were stored) reads the read-ahead
  // count. A fetch with ReadAhead and a Count of at least a piece's blocks
  // (the rest of a long value), or of a block the piece read holds, is read
  // as in order (SetReadInOrder), in the runs the cache would read: a value
  // of megabytes would otherwise add and evict a cached block for every
  // block read.
  bool GetBlobBlock(TCursorHooks* cursor, uint32_t blockNo, TBlock*& block, uint32_t count,
                    bool readAhead);
  // A whole value read past the cache: one read of count blocks from its
  // first block, taken when the value's chain runs through consecutive
  // blocks inside that read, each carrying blobId, none of them changed in
  // the cache and not written yet (this process's change; a cached block
  // not changed holds the file's bytes). Out of use (kNotTaken, nothing
  // read) for a scrambled file, inside an update, for a value the file's
  // read in order or its stream holds, and for a value whose first block is
  // cached (unless, with longValues, it is a longer value whose first block
  // is as stored). kChanged when the cursor's
  // change check, run as for a miss, reported a change. With kRead,
  // ForEachDirectPiece hands over the value's bytes.
  // Without longValues a value longer than that read goes to the cache
  // (its blocks of the read merged there, as a miss's read puts them), and
  // so does a value at the block after the last run read (a pass over
  // values stored one after another reads ahead through the cache). With
  // longValues a longer value whose blocks run on so through the whole
  // read takes one more read for the rest (up to kDirectValueBytes of
  // blocks, inside the block count), checked the same way; and a value at
  // the block after the last run read is read with the cache's read ahead,
  // the values that read holds whole after it going to the cache (the
  // start of a longer one is left out: it is read past the cache too).
  enum class TDirectRead { kRead, kChanged, kNotTaken };
  TDirectRead ReadValueDirect(TCursorHooks* cursor, uint32_t first, uint32_t blobId, uint32_t count,
                              bool longValues, uint32_t& size, uint32_t& blocks);
  // piece(blockNumber, bytes, n) for each block of the value the last
  // ReadValueDirect read, in order.
  template <class Piece>
  void ForEachDirectPiece(uint32_t first, uint32_t size, uint32_t blocks, Piece&& piece) const {
    const uint32_t perBlock = blockSize_ - kBlockHeaderSize;
    uint32_t done = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
      const uint32_t n = std::min(perBlock, size - done);
      piece(first + i, readBuffer_.data() + size_t(i) * blockSize_ + kBlockHeaderSize, n);
      done += n;
    }
  }
  // What this process knows of the file: it moves on with every change of
  // a block or of the header here, every header taken from another process
  // and every drop of the cached blocks. Block numbers read under one stamp
  // describe the file as long as the stamp stays the same.
  struct TViewStamp {
    uint64_t Serial = 0;
    uint32_t ChangeCount = 0;
    bool operator==(const TViewStamp&) const = default;
  };
  TViewStamp ViewStamp() const { return {viewSerial_, headerImage_.ChangeCount}; }
  // Block N (1 .. block count), pinned, for a caller that sets every part
  // of it (header members and data) inside an update: the cached block, or
  // a new cached one whose stored bytes are not read (zeroed members and
  // data), counted as changed from what the file holds (an update's
  // rollback drops it, a record change's before-image reads the stored
  // bytes before they are overwritten).
  void GetBlockForRewrite(uint32_t blockNo, TBlock*& block);
  void UnpinBlock(TBlock* block);
  // Free chain (last in, first out). AllocateBlock hands out the head of the
  // free chain, or an appended block when it is empty, pinned and cleared;
  // FreeBlock links a block in as the new head. Both run under the table's
  // write lock, so they ask no cursor for changes.
  void AllocateBlock(TBlock*& block);
  void FreeBlock(TBlock* block);
  uint32_t GetFirstFreeBlock() const { return headerImage_.FirstFreeBlock; }
  // While held (the table's journal phase), blocks freed are not handed out
  // again: an allocation that finds one heading the free chain appends a
  // block instead. The release forgets them; they are reused from then on.
  void HoldFreedBlocks() {
    holdFreed_ = true;
    freedHeld_.clear();
  }
  void ReleaseFreedBlocks() {
    holdFreed_ = false;
    freedHeld_.clear();
  }
  // Appending in order, past the cache: for a file filled once from the
  // start (a table built as a copy of another), where each value is written
  // whole and never read back meanwhile. While on, a value copied block by
  // block (TBlobBuffer::SaveCopyOf) goes as block images into a buffer that
  // reaches the file in large writes, in the order of the block numbers,
  // instead of through cached blocks that are added and evicted one by one.
  // Any other use of the blocks (a fetch, an allocation, a write-out of the
  // cache) writes the buffer out first; a discard drops it with the cache.
  // Turning it off writes the buffer out.
  void SetAppendInOrder(bool on);
  // Whether the next value may be appended through the buffer: on, no free
  // block to reuse, and no update, transaction or record change that keeps
  // blocks in memory for its undo.
  bool AppendsInOrder() const;
  // The next block of the value being appended, holding data[0 .. count)
  // (at most B - 18 bytes); the first one (first) takes the value's size.
  // The blocks are the file's only once CommitAppended has run.
  void AppendInOrder(bool first, uint32_t blobID, uint32_t valueSize, const uint8_t* data,
                     uint32_t count);
  // The value appended since the last commit becomes the file's: its first
  // block number (0 when it has no block).
  uint32_t CommitAppended();
  // The blocks appended since the last commit go.
  void DropAppended();
  // Reading in order, past the cache: for a file whose values are read once,
  // one after another, and changed by nobody meanwhile (the old table of a
  // copy, held exclusively). While on, a block neither cached nor changed by
  // an update comes from a piece of the file read ahead (four times the
  // read-ahead, in the order the blocks lie) through one block object of
  // the file's own, instead of being added to the cache, which would evict
  // another block for each one read. A block still pinned when the next one
  // is fetched, and any block fetched during an update, go through the
  // cache as before.
  void SetReadInOrder(bool on);
  bool WriteDirtyBlocks();
  void DiscardBlocks();
  void TrimBlockCache();
  void Truncate();
  // The file handler's cut at a given end.
  using TFileHandler::Truncate;

  // A whole value saved over its own stored chain of count consecutive
  // blocks from first while the file keeps its changes in memory (a
  // transaction): the new block images (size bytes of data, each block full
  // but the last, linked one to the next, every one carrying blobID, the
  // first the size, zeros past the bytes used) are kept as one run in one
  // buffer until the write-out, instead of one cached block each; the
  // write-out writes a run with one write (or, batched by the table's
  // journal, straight into the batch). Any other use of a block of a run
  // (a fetch, a read that covers it, a rewrite) first turns the run into
  // cached changed blocks, which behave as blocks the save changed. Inside
  // a record change the run's blocks count as changed unmodified blocks
  // (their stored bytes are the before-images) and the change's undo drops
  // the run. False, with nothing done, when the value cannot be kept so
  // (a scrambled file, an open update, the changes written at once, a block
  // of the chain cached or in another run, or a size that does not take
  // exactly count blocks); the caller saves block by block then.
  // Outside a transaction (the run written at the next write-out, a post's)
  // the caller hands the chain's stored block images, which a load read
  // under the file's current view stamp: they are shown to the write hook as
  // read, so that the journal takes its before-images from them (without
  // them, and a write hook, False).
  bool SaveValueAsRun(uint32_t first, uint32_t count, uint32_t blobID, const uint8_t* data,
                      uint32_t size, const uint8_t* storedImages = nullptr);
  // Whether a value loaded to be changed keeps its chain's stored block
  // images for its save (changes written at once, a plain file).
  bool KeepsStoredImagesForSaves() const { return !encrypted_ && !KeepsModifiedItems(); }
  // The stored images of the blocks of the value the last ReadValueDirect
  // read (blocks of them), copied into images.
  void CopyDirectImages(uint32_t blocks, TIoBytes& images) const {
    ResizeUnzeroed(images, size_t(blocks) * blockSize_);
    std::memcpy(images.data(), readBuffer_.data(), images.size());
  }
  // Count consecutive blocks from first as stored, their images taken by a
  // load under the file's current view stamp: cached as a read would cache
  // them (a cached block changed here, or pinned, stays as it is).
  void MergeStoredImages(uint32_t first, uint32_t count, uint8_t* images);
  // Runs kept and not written yet (tests).
  size_t HeldRunCount() const { return runs_.size(); }

  // Freeing a value: DeleteBlob frees the chain starting at firstBlock (0:
  // nothing) and sets firstBlock to 0. FreeBlockChain frees block (pinned by
  // the caller; unpinned here on every path) and the blocks after it, at most
  // count in all. A block carrying another BLOB id takes blobID with
  // stampBlobID, else ORDO_MEMOCORRUPT. Both are all-or-nothing: on any
  // error nothing is freed.
  bool DeleteBlob(uint32_t& firstBlock, uint32_t blobID, bool stampBlobID);
  bool FreeBlockChain(TBlock* block, uint32_t count, uint32_t blobID, bool stampBlobID);

  // Locks (TTableFile). The write lock is the 65536-byte range; a read lock
  // is one random byte 0xFFFFFFFF - r, whose r is handed back for the unlock
  // (0 when none was taken).
  bool ReadLock(uint32_t& r) { return TakeReadLockByte(r); }
  bool ReadUnlock(uint32_t r) { return ReleaseReadLockByte(r); }

  // A header given from outside the file, checked like a header read from
  // disk (ORDO_HEADERCORRUPT, nothing taken).
  void TakeHeaderImage(const TBlobHeader& header);

  // Verify and repair (blob_file_repair.cpp). OpenForRepair opens like Open
  // but keeps a header whose block count is damaged, for RepairBlobFile; it
  // refuses only a header cut short (the caller checks the version).
  // CheckVersion and VerifyBlobFile raise at the first fault and change
  // nothing. RepairBlobFile checks the header against the file's size and
  // VerifyBlobChain one record's chain (firstBlock and blobID from the
  // record's BLOB field, recordNo its physical number); both log each finding
  // through the cursor's repair log and, unless verifyOnly, mend it: the
  // header and the blocks in memory (written at the next flush), a ragged
  // end of the file cut at once. A chain is cut after its last sound block
  // (blocks cut off stay off the free chain) and firstBlock may come back 0
  // (the caller writes it into the record). True when nothing was found;
  // what a repair leaves passes the same checks. With claimed (the blocks
  // of the chains a table repair has kept so far) a block another chain
  // holds is never taken, stamped or not: a reference to one is dropped and
  // a chain running into one is cut before it; the blocks the chain keeps
  // are added to claimed.
  void OpenForRepair();
  void CheckVersion() const;
  void VerifyBlobFile() const;
  bool RepairBlobFile(TRepairLog* cursor, bool verifyOnly);
  bool VerifyBlobChain(TRepairLog* cursor, bool verifyOnly, uint32_t& firstBlock, uint32_t blobID,
                       uint32_t recordNo, bool stampBlobID, TVisitedBlocks* claimed = nullptr);

  // An all-or-nothing change of several blocks. While at least one TUpdate
  // lives the file writes none of the blocks it changes or appends (a full
  // cache writes only blocks earlier changes left modified, else grows) and records
  // the previous state of each block before its first change. Commit keeps
  // the changes; a TUpdate that ends without Commit (an error unwinding)
  // puts back every recorded block and the header and drops the blocks
  // appended meanwhile. Updates nest; only the outermost one acts. Callers
  // hold no pins when the outermost update ends.
  class TUpdate {
   public:
    explicit TUpdate(TBlobFile& file);
    ~TUpdate();
    TUpdate(const TUpdate&) = delete;
    TUpdate& operator=(const TUpdate&) = delete;
    void Commit();

   private:
    TBlobFile& file_;
    bool done_ = false;
  };
  bool InUpdate() const { return updateDepth_ > 0; }

  // Before-images of one record change (TTableFile): the header and the
  // blocks changed while it is open (kept where a block notes its first
  // change, as for an all-or-nothing update).
  void OpenBeforeImages() override;
  void RestoreBeforeImages() override;
  void CloseBeforeImages() override;
  void TrimGrownCaches() override;

  // Cache inspection (owners and tests).
  const TItemCache<TBlock>& BlockCache() const { return cache_; }
  size_t CachedBlockCount() const { return cache_.Count(); }

 private:
  // The header-change protocol's view of this kind's header (TTableFile).
  THeaderImage HeaderImage() override;
  const char* StoredHeaderFault(const uint8_t* stored) const override;
  friend class TBlock;
  friend class TBlobBuffer;
  // A block's state before an update first changed it. Stored: the block
  // was unmodified, so the file holds that state and nothing else is kept.
  struct TPreImage {
    uint32_t Number = 0;
    bool Modified = false;
    bool Stored = false;
    uint32_t PriorBlock = 0, NextBlock = 0, BlobID = 0, BlobSize = 0;
    uint16_t BytesUsed = 0;
    std::vector<uint8_t> Data;
  };
  // Entries of the update journal whose room outlives an update.
  static constexpr size_t kKeptJournalEntries = 1024;

  // TCacheBackEnd
  void WriteRun(std::span<TBlock* const> run) override;
  bool WriteDirtyForReuse() override;
  bool KeepsModifiedItems() const override;
  [[noreturn]] void RaiseCacheCorrupt() override;

  uint32_t CacheLimit() const;
  const char* HeaderFault(const TBlobHeader& header) const;
  // Reads count blocks from blockNo into the cache; with valueOnly only the
  // run of blockNo's value among them (how many: *valueOnly).
  TBlock* ReadBlocks(uint32_t blockNo, uint32_t count, uint32_t* valueOnly = nullptr);
  // ReadBlocks after its read: got bytes of count blocks from blockNo are
  // in the read buffer.
  TBlock* MergeReadBlocks(uint32_t blockNo, uint32_t count, int32_t got, uint32_t* valueOnly);
  // Before a run is written: the stored bytes of its blocks that the open
  // record change deferred become their before-images.
  void KeepStoredBlocksBefore(std::span<TBlock* const> run);
  void CheckBlockNumber(uint32_t blockNo) const;
  // True when the block is on the free-block chain (or the chain loops or
  // leaves the file, so nothing can be freed safely).
  bool IsOnFreeChain(uint32_t blockNo);
  uint32_t FirstFreeForReuse() const;
  // The block the next allocation takes (see HoldFreedBlocks).
  uint32_t BlockToAllocate() const;
  // Frees Block (already counted in Visited; its pin is handed over) and
  // the chain after it, at most Count blocks in all.
  void FreeChainFrom(TBlock* block, uint32_t count, uint32_t blobID, bool stampBlobID,
                     TVisitedBlocks& visited);
  void NoteBlockChange(TBlock& block);
  // A cached block about to change whose bytes are the file's (unchanged
  // since it was read): its stored image is shown to the write hook as a
  // read of the file, so that the write-out's before-image is taken from
  // memory instead of being read back. Consecutive blocks of one update go
  // as one run, shown at its end (or before anything writes the file).
  void OfferStoredBlock(const TBlock& block);
  void ShowOffered();
  void DropOffered() { offeredCount_ = 0; }
  static constexpr uint64_t kOfferedRunBytes = uint64_t(1) << 18;
  void BeginUpdate();
  void EndUpdate(bool commit);
  void Rollback();
  void ScrambleBlockImage(uint8_t* image) const;
  void UnscrambleBlockImage(uint8_t* image) const;

  // Writes the committed blocks of the in-order buffer; kept there when
  // the write fails.
  void WriteAppended();

  // Runs of whole values (SaveValueAsRun), by first block: their block
  // images (unscrambled; the file is never scrambled while it holds runs),
  // and the record change they were made in (beforeSerial_, 0: none).
  struct TRun {
    uint32_t Count = 0;
    uint32_t BeforeSerial = 0;
    TIoBytes Images;
  };
  std::map<uint32_t, TRun> runs_;
  // The runs holding a block of from .. from + count - 1 become cached
  // changed blocks.
  void SettleRuns(uint32_t from, uint64_t count) {
    if (!runs_.empty()) SettleRunsIn(from, count);
  }
  void SettleRunsIn(uint32_t from, uint64_t count);
  void SettleRun(std::map<uint32_t, TRun>::iterator at);
  // Writes every run (a run leaves the list once its write is taken).
  bool WriteRuns();
  // Writes count block images from block number first, filled by
  // fill(index of the first, n, target) n at a time, as WriteRun writes
  // the cache's runs. With direct, the images are at direct already and
  // written from there unless the journal's batch takes them.
  template <class Fill>
  void WriteImages(uint32_t first, size_t count, const uint8_t* direct, Fill&& fill);

  TBlobHeader headerImage_{};
  bool holdFreed_ = false;
  // The block a read in order hands out, or nullptr when the piece read
  // does not hold it (or the fetch is not read in order: inOrder).
  TBlock* StreamedBlock(uint32_t blockNo, uint32_t wanted, bool inOrder);
  void DropStream() { streamCount_ = 0; }
  // The most blocks one piece read in order takes: four read-aheads.
  uint32_t StreamPieceBlocks() const { return readAheadCount_ * 4; }

  // Reading in order: the piece read (stored block images of blocks
  // streamFirst_ on) and the block object handed out.
  bool readInOrder_ = false;
  TIoBytes stream_;
  uint32_t streamFirst_ = 0;
  uint32_t streamCount_ = 0;
  std::unique_ptr<TBlock> streamBlock_;
  // The in-order buffer: block images (unscrambled) of blocks appendedFirst_
  // on; the first appendedCommitted_ are counted in the header already.
  bool appendInOrder_ = false;
  std::vector<uint8_t> appended_;
  uint32_t appendedFirst_ = 0;
  uint32_t appendedCommitted_ = 0;
  std::unordered_set<uint32_t> freedHeld_;
  uint32_t blockSize_ = kDefaultBlockSize;
  bool encrypted_ = false;
  TIoBytes readBuffer_;
  TIoBytes writeBuffer_;
  TIoBytes storedBuffer_;  // a block's stored bytes, kept as a before-image
  // Stored images of blocks offeredFirst_ on, not shown to the hook yet.
  TIoBytes offered_;
  uint32_t offeredFirst_ = 0;
  uint32_t offeredCount_ = 0;
  std::vector<TBlock*> reuseList_;  // blocks written to make room during an update
  uint32_t readAheadCount_ = 0;
  // The block right after the last run read from the file: a miss there is a
  // pass reading the values in the order they were stored.
  uint32_t sequentialNext_ = 0;
  TItemPool<TBlock> pool_;
  TItemCache<TBlock> cache_;

  uint32_t updateDepth_ = 0;
  uint32_t updateSerial_ = 0;
  // See ViewStamp.
  uint64_t viewSerial_ = 0;
  void MoveView() { ++viewSerial_; }
  TBlobHeader savedHeader_{};
  std::vector<TPreImage> journal_;

  // Before-images of one record change, and the change's serial (see
  // TBlock::beforeSerial_).
  uint32_t beforeSerial_ = 0;
  TBlobHeader headerBefore_{};
  TBeforeImages<TBlock> blocksBefore_;
};

}  // namespace ordo
