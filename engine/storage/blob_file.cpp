#include "engine/storage/blob_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/files/engine_error.h"
#include "engine/files/scrambler.h"
#include "engine/storage/table_journal.h"

namespace ordo {

// ---------------------------------------------------------------------------
// Visited blocks
// ---------------------------------------------------------------------------

bool TVisitedBlocks::Visit(uint32_t blockNo) {
  if (blockNo == 0 || blockNo > blockCount_) return false;
  if (inRun_) {
    if (runLast_ == 0) {
      runFirst_ = runLast_ = blockNo;
      return true;
    }
    if (blockNo == runLast_ + 1) {
      runLast_ = blockNo;
      return true;
    }
    if (blockNo >= runFirst_ && blockNo <= runLast_) return false;
    LeaveRun();
  }
  return VisitListed(blockNo);
}

void TVisitedBlocks::LeaveRun() {
  inRun_ = false;
  if (runLast_ == 0) return;
  for (uint32_t n = runFirst_;; ++n) {
    VisitListed(n);
    if (n == runLast_) break;
  }
}

bool TVisitedBlocks::VisitListed(uint32_t blockNo) {
  if (!bits_.empty()) {
    uint64_t& word = bits_[blockNo / 64];
    const uint64_t bit = uint64_t(1) << (blockNo % 64);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }
  if (!large_) {
    if (std::find(list_.begin(), list_.end(), blockNo) != list_.end()) return false;
    if (list_.size() < kListLimit) {
      list_.push_back(blockNo);
      return true;
    }
    large_ = true;
    for (uint32_t n : list_) {
      GrowSet();
      SetInsert(n);
    }
    list_.clear();
  }
  GrowSet();
  if (!SetInsert(blockNo)) return false;
  // A walk over a large share of a file that a bitmap can cover goes on in one.
  if (blockCount_ <= kBitmapLimit && uint64_t(slots_.size()) * kSlotsPerBit > blockCount_) {
    bits_.assign((size_t(blockCount_) + 64) / 64, 0);
    for (uint32_t n : slots_) {
      if (n != 0) bits_[n / 64] |= uint64_t(1) << (n % 64);
    }
    slots_ = {};
    setCount_ = 0;
  }
  return true;
}

bool TVisitedBlocks::Contains(uint32_t blockNo) const {
  if (blockNo == 0 || blockNo > blockCount_) return false;
  if (inRun_) return runLast_ != 0 && blockNo >= runFirst_ && blockNo <= runLast_;
  if (!bits_.empty()) return ((bits_[blockNo / 64] >> (blockNo % 64)) & 1) != 0;
  if (!large_) return std::find(list_.begin(), list_.end(), blockNo) != list_.end();
  for (size_t at = Home(blockNo);; at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at] == 0) return false;
    if (slots_[at] == blockNo) return true;
  }
}

void TVisitedBlocks::GrowSet() {
  // At most half full after the next insert.
  if ((setCount_ + 1) * 2 <= slots_.size()) return;
  std::vector<uint32_t> old(std::max<size_t>(64, slots_.size() * 2), 0);
  old.swap(slots_);
  setCount_ = 0;
  for (uint32_t n : old) {
    if (n != 0) SetInsert(n);
  }
}

bool TVisitedBlocks::SetInsert(uint32_t blockNo) {
  for (size_t at = Home(blockNo);; at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at] == blockNo) return false;
    if (slots_[at] == 0) {
      slots_[at] = blockNo;
      ++setCount_;
      return true;
    }
  }
}

// ---------------------------------------------------------------------------
// Construction, open and close
// ---------------------------------------------------------------------------

TBlobFile::TBlobFile(TTableHooks* table)
    : TTableFile(table, static_cast<int64_t>(kBlobWriteLockPosition),
                 static_cast<int64_t>(kBlobWriteLockLength)),
      pool_(kBlockPoolSize, [this] { return TBlock::Make(this); }),
      cache_(pool_, *this, {kBlockProbeCount, kBlockCacheGrowStep}),
      blocksBefore_([this] { return TBlock::Make(this); },
                    [](TBlock& copy, const TBlock& block) { copy.Assign(block); }) {
  headerImage_.Version = kBlobFileVersion;
  headerImage_.NextBlockNumber = 1;
}

TBlobFile::~TBlobFile() {
  CloseQuietly();
}

void TBlobFile::RaiseCacheCorrupt() {
  RaiseError(ORDO_MEMOCORRUPT);
}

void TBlobFile::SetBlockSize(uint32_t storedSize) {
  const uint32_t size = storedSize == 0 ? kDefaultBlockSize : storedSize;
  if (size < kMinBlockSize || size > kMaxBlockSize) RaiseError(ORDO_HEADERCORRUPT);
  if (size == blockSize_) return;
  MoveView();
  // Blocks of another size cannot stay cached or pooled.
  DiscardBlocks();
  streamBlock_.reset();
  pool_.Clear();
  blockSize_ = size;
}

uint32_t TBlobFile::CacheLimit() const {
  const TCacheSettings settings = table_->GetCacheSettings();
  return std::min(settings.BlobBufferSize / blockSize_, settings.BlobBufferCount);
}

uint32_t TBlobFile::CalcBlobBlockCount(uint64_t bytes) const {
  return static_cast<uint32_t>(std::min<uint64_t>(BlocksForBytes(blockSize_, bytes), UINT32_MAX));
}

uint32_t TBlobFile::GetExistingBlockCount() {
  WriteAppended();
  const int64_t size = GetFileSize();
  const uint64_t onDisk =
      size > kBlobHeaderSize ? uint64_t(size - kBlobHeaderSize) / blockSize_ : 0;
  uint64_t appended = 0;
  cache_.ForEach([&](const TBlock& block) {
    if (block.GetNumber() > onDisk) ++appended;
  });
  return static_cast<uint32_t>(std::min<uint64_t>(onDisk + appended, GetBlockCount()));
}

void TBlobFile::Open() {
  if (IsOpen) return;
  MoveView();
  readAheadCount_ = 0;
  OpenAndRead([this] {
    ReadHeader();
    cache_.SetCapacity(CacheLimit());
    readAheadCount_ = std::max<uint32_t>(1, kBlobReadAheadBytes / blockSize_);
  });
}

void TBlobFile::Close() {
  if (!IsOpen) return;
  // Cached changes are dropped: the open table flushes before it closes.
  DiscardBlocks();
  TFileHandler::Close();
}

void TBlobFile::CreateFile() {
  TFileHandler::CreateFile();
  DiscardBlocks();
  MoveView();
  headerImage_ = TBlobHeader{};
  headerImage_.Version = kBlobFileVersion;
  headerImage_.FirstFreeBlock = 0;
  headerImage_.NextBlockNumber = 1;
  // The header reaches the disk at the next flush.
  headerImage_.HeaderChanged = 1;
  cache_.SetCapacity(CacheLimit());
  readAheadCount_ = std::max<uint32_t>(1, kBlobReadAheadBytes / blockSize_);
}

// ---------------------------------------------------------------------------
// Header
// ---------------------------------------------------------------------------

const char* TBlobFile::HeaderFault(const TBlobHeader& header) const {
  const uint32_t next = header.NextBlockNumber;
  if (next == 0) return "next block number 0";
  if (next > 1 && !BlockFitsLimits(blockSize_, next - 1))
    return "next block number past the limits";
  return nullptr;
}

void TBlobFile::ReadHeader() {
  TBlobHeader stored{};
  const int32_t got = ReadAt(0, &stored, kBlobHeaderSize, true);
  if (got != static_cast<int32_t>(kBlobHeaderSize)) RaiseError(ORDO_HEADERCORRUPT);
  if (encrypted_) UnscrambleBuffer(&stored, kBlobHeaderSize, kTableScrambleStart);
  if (stored.Version != kBlobFileVersion) RaiseError(ORDO_OLDVERSION);
  if (HeaderFault(stored) != nullptr) RaiseError(ORDO_HEADERCORRUPT);
  MoveView();
  headerImage_ = stored;
  headerImage_.HeaderChanged = 0;
}

TTableFile::THeaderImage TBlobFile::HeaderImage() {
  static_assert(offsetof(TBlobHeader, ChangeCount) == 0);
  return {.Bytes = reinterpret_cast<uint8_t*>(&headerImage_),
          .Size = kBlobHeaderSize,
          .ChangedFlagAt = offsetof(TBlobHeader, HeaderChanged),
          .Scrambled = encrypted_};
}

const char* TBlobFile::StoredHeaderFault(const uint8_t* stored) const {
  const auto& header = *reinterpret_cast<const TBlobHeader*>(stored);
  if (header.Version != kBlobFileVersion) return "version";
  return HeaderFault(header);
}

void TBlobFile::TakeHeaderImage(const TBlobHeader& header) {
  if (header.Version != kBlobFileVersion || HeaderFault(header) != nullptr) {
    RaiseError(ORDO_HEADERCORRUPT);
  }
  MoveView();
  headerImage_ = header;
}

void TBlobFile::Truncate() {
  TFileHandler::Truncate(kBlobHeaderSize);
  if (table_->GetCacheSettings().ForceBufferFlush) Flush();
  // Blocks of the cut file are gone; none may be written back past the end.
  DiscardBlocks();
  MoveView();
  // The change counter keeps counting.
  headerImage_.Version = kBlobFileVersion;
  headerImage_.NextBlockNumber = 1;
  headerImage_.FirstFreeBlock = 0;
  headerImage_.HeaderChanged = 1;
}

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------

void TBlobFile::CheckBlockNumber(uint32_t blockNo) const {
  if (blockNo == 0 || blockNo > GetBlockCount()) RaiseError(ORDO_MEMOCORRUPT);
}

bool TBlobFile::GetBlobBlock(TCursorHooks* cursor, uint32_t blockNo, TBlock*& block, uint32_t count,
                             bool readAhead) {
  block = nullptr;
  // The blocks appended in order reach the file before any other use.
  if (appendedCommitted_ > 0) WriteAppended();
  const uint32_t next = headerImage_.NextBlockNumber;
  // Block 0 and blocks beyond the one an append would make do not exist (a
  // corrupt reference); nothing is read for them.
  if (blockNo == 0 || blockNo > next) RaiseError(ORDO_MEMOCORRUPT);

  if (blockNo == next) {
    if (!BlockFitsLimits(blockSize_, blockNo)) RaiseError(ORDO_TABLEFULL);
    TBlock* added = cache_.Add(blockNo);
    NoteBlockChange(*added);
    added->Pin();
    headerImage_.NextBlockNumber = next + 1;
    headerImage_.HeaderChanged = 1;
    block = added;
    return true;
  }

  // A block of a run kept in memory is handed out as a cached block.
  SettleRuns(blockNo, 1);
  // The rest of a long value (a piece's blocks or more) is read in order
  // too, and so is each block of it the piece read holds.
  const bool inPiece =
      streamCount_ > 0 && blockNo >= streamFirst_ && blockNo - streamFirst_ < streamCount_;
  const bool inOrder = readInOrder_ || (readAhead && (count >= StreamPieceBlocks() || inPiece));
  TBlock* found = cache_.Find(blockNo);
  if (found == nullptr && inOrder && inPiece && updateDepth_ == 0) {
    // In the piece read in order: no change check, as for a block read ahead.
    found = StreamedBlock(blockNo, 1, inOrder);
  }
  if (found == nullptr) {
    // An update runs under the table's write lock: nobody else can have
    // changed the file, and a re-synchronisation would drop its blocks.
    if (updateDepth_ == 0 && cursor != nullptr &&
        !table_->GetCacheSettings().StrictChangeDetection && cursor->ReadLockTable()) {
      return false;
    }
    // The change check may have moved the end of the file.
    const uint32_t end = headerImage_.NextBlockNumber;
    if (blockNo >= end) RaiseError(ORDO_MEMOCORRUPT);
    // A pass over the records reads each one's values where the values
    // were appended, one after another: the blocks that follow are read
    // with the one asked for, as within one value.
    uint32_t wanted = readAhead ? count : 1;
    const bool sequence = blockNo == sequentialNext_;
    if (sequence) wanted = readAheadCount_;
    // A long value read in order reads the runs the cache would read.
    if (!readInOrder_) wanted = std::min(wanted, readAheadCount_);
    if (TBlock* streamed = StreamedBlock(blockNo, wanted, inOrder)) {
      streamed->Pin();
      block = streamed;
      return true;
    }
    const uint32_t n = std::max<uint32_t>(1, std::min({readAheadCount_, wanted, end - blockNo}));
    // Out of sequence only the value's own blocks are kept of the run read
    // (a read ahead of a value whose size is not known yet): the blocks of
    // other values after it would evict cached ones for nothing.
    uint32_t kept = n;
    found = ReadBlocks(blockNo, n, sequence || readInOrder_ ? nullptr : &kept);
    sequentialNext_ = blockNo + kept;
    if (found == nullptr || found->GetNumber() != blockNo) RaiseError(ORDO_MEMOCORRUPT);
  }
  found->Pin();
  block = found;
  return true;
}

TBlobFile::TDirectRead TBlobFile::ReadValueDirect(TCursorHooks* cursor, uint32_t first,
                                                  uint32_t blobId, uint32_t count, bool longValues,
                                                  uint32_t& size, uint32_t& blocks) {
  size = 0;
  blocks = 0;
  if (encrypted_ || updateDepth_ > 0 || readInOrder_ || count == 0) return TDirectRead::kNotTaken;
  // Values stored one after another, read in that order: the first read is
  // the cache's read ahead (what it holds past the value goes to the cache).
  const bool sequence = first == sequentialNext_;
  if (sequence && !longValues) return TDirectRead::kNotTaken;
  if (appendedCommitted_ > 0) WriteAppended();
  const uint32_t next = headerImage_.NextBlockNumber;
  if (first == 0 || first >= next) return TDirectRead::kNotTaken;
  // Blocks of runs kept in memory are cached (as changed) before anything
  // is read: the checks below then leave such a value to the cache.
  SettleRuns(first, std::max<uint64_t>(count, readAheadCount_));
  if (streamCount_ > 0 && first >= streamFirst_ && first - streamFirst_ < streamCount_) {
    return TDirectRead::kNotTaken;
  }
  // A cached block changed here and not written yet is the value's as the
  // cache holds it; an unchanged one holds what the file does.
  const auto changedInCache = [&](uint32_t number) {
    const TBlock* cached = cache_.Peek(number);
    return cached != nullptr && cached->IsModified();
  };
  if (const TBlock* cached = cache_.Peek(first)) {
    // Changed here, or a value the cache holds (read ahead with the values
    // before it): loaded through the cache. A longer one, whose first
    // block a read ahead brought, is read past it.
    if (cached->IsModified() || !longValues || CalcBlobBlockCount(cached->GetBlobSize()) <= count) {
      return TDirectRead::kNotTaken;
    }
  }
  // The change check a miss runs (it may drop the cache and move the end).
  if (cursor != nullptr && !table_->GetCacheSettings().StrictChangeDetection &&
      cursor->ReadLockTable()) {
    return TDirectRead::kChanged;
  }
  const uint32_t end = headerImage_.NextBlockNumber;
  if (first >= end) return TDirectRead::kNotTaken;
  const uint32_t n = std::min({sequence ? readAheadCount_ : count, readAheadCount_, end - first});
  if (n == 0) return TDirectRead::kNotTaken;
  const uint32_t blockSize = blockSize_;
  GrowIoBuffer(readBuffer_, size_t(n) * blockSize);
  const int32_t got = ReadAt(static_cast<int64_t>(BlockPosition(blockSize, first)),
                             readBuffer_.data(), static_cast<int32_t>(size_t(n) * blockSize), true);
  // A value not taken goes to the cache as a miss's read would have put it
  // there (out of sequence its own blocks of the run only), so the usual
  // walk that follows does not read it again.
  const auto toCache = [&] {
    uint32_t kept = n;
    TItemCache<TBlock>::RegionGuard region(cache_, first, n);
    MergeReadBlocks(first, n, got, sequence ? nullptr : &kept);
    sequentialNext_ = first + kept;
    return TDirectRead::kNotTaken;
  };
  const uint32_t arrived = got > 0 ? std::min(n, static_cast<uint32_t>(got) / blockSize) : 0;
  if (arrived == 0) return TDirectRead::kNotTaken;
  TBlockHeader header;
  std::memcpy(&header, readBuffer_.data(), kBlockHeaderSize);
  if (uint32_t(header.BlobID) != blobId) return toCache();
  const uint32_t valueSize = header.BlobSize;
  const uint32_t perBlock = blockSize - kBlockHeaderSize;
  const uint64_t needed = (uint64_t(valueSize) + perBlock - 1) / perBlock;
  if (valueSize == 0) return toCache();
  // Whether blocks from .. to - 1 of the buffer are the value's next ones:
  // its id, not changed in the cache, full but the last, each linking to
  // the one after.
  uint32_t done = 0;
  const auto holdsValue = [&](uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
      if (i > 0) {
        std::memcpy(&header, readBuffer_.data() + size_t(i) * blockSize, kBlockHeaderSize);
        if (uint32_t(header.BlobID) != blobId || changedInCache(first + i)) return false;
      }
      const uint32_t piece = std::min(perBlock, valueSize - done);
      if (uint32_t(header.BytesUsed) < piece) return false;
      done += piece;
      const uint32_t link = header.NextBlock;
      if (done < valueSize && link != first + i + 1) return false;
    }
    return true;
  };
  uint32_t readOn = static_cast<uint32_t>(needed);  // the block after the run read
  if (needed <= arrived) {
    if (!holdsValue(0, readOn)) return toCache();
    // The values read whole after it (stored after it, read next) go to the
    // cache, as the miss's read ahead would have put them there; a value
    // the read holds only the start of is left to be read past the cache.
    uint32_t whole = readOn;
    while (sequence && whole < arrived) {
      TBlockHeader next;
      std::memcpy(&next, readBuffer_.data() + size_t(whole) * blockSize, kBlockHeaderSize);
      const uint32_t nextSize = next.BlobSize;
      if (uint32_t(next.PriorBlock) != 0 || nextSize == 0) break;
      const uint64_t nextBlocks = (uint64_t(nextSize) + perBlock - 1) / perBlock;
      if (nextBlocks > arrived - whole) break;
      whole += static_cast<uint32_t>(nextBlocks);
    }
    if (whole > readOn) {
      TItemCache<TBlock>::RegionGuard region(cache_, first + readOn, whole - readOn);
      cache_.MergeRun(first + readOn, whole - readOn, true, first + readOn,
                      [&](TBlock& item, uint32_t index) {
                        item.LoadFrom(readBuffer_.data() + size_t(readOn + index) * blockSize);
                      });
      readOn = whole;
    }
  } else {
    // A longer value whose blocks run on through the whole first read: the
    // rest comes in one more read, up to kDirectValueBytes in all (inside
    // the block count). Anything else goes the cache's way.
    if (!longValues || arrived < n || needed > end - first ||
        needed * blockSize > kDirectValueBytes || !holdsValue(0, arrived)) {
      return toCache();
    }
    const auto all = static_cast<uint32_t>(needed);
    if (!runs_.empty()) {
      SettleRuns(first + arrived, all - arrived);
      for (uint32_t i = arrived; i < all; ++i) {
        if (changedInCache(first + i)) return toCache();
      }
    }
    const size_t restBytes = size_t(all - arrived) * blockSize;
    GrowIoBuffer(readBuffer_, size_t(all) * blockSize);
    const int32_t more = ReadAt(static_cast<int64_t>(BlockPosition(blockSize, first + arrived)),
                                readBuffer_.data() + size_t(arrived) * blockSize,
                                static_cast<int32_t>(restBytes), true);
    if (more != static_cast<int32_t>(restBytes) || !holdsValue(arrived, all)) return toCache();
  }
  sequentialNext_ = first + readOn;
  size = valueSize;
  blocks = static_cast<uint32_t>(needed);
  return TDirectRead::kRead;
}

TBlock* TBlobFile::ReadBlocks(uint32_t blockNo, uint32_t count, uint32_t* valueOnly) {
  const uint32_t size = blockSize_;
  const uint64_t bytes = uint64_t(count) * size;
  if (bytes > INT32_MAX) RaiseError(ORDO_MEMOCORRUPT);
  // Blocks of runs kept in memory are cached before the file's older
  // bytes could be.
  SettleRuns(blockNo, count);
  TItemCache<TBlock>::RegionGuard region(cache_, blockNo, count);
  GrowIoBuffer(readBuffer_, bytes);
  const int32_t got = ReadAt(static_cast<int64_t>(BlockPosition(size, blockNo)), readBuffer_.data(),
                             static_cast<int32_t>(bytes), true);
  return MergeReadBlocks(blockNo, count, got, valueOnly);
}

TBlock* TBlobFile::MergeReadBlocks(uint32_t blockNo, uint32_t count, int32_t got,
                                   uint32_t* valueOnly) {
  const uint32_t size = blockSize_;
  const uint64_t bytes = uint64_t(count) * size;
  if (got < 0) got = 0;
  uint32_t arrived = static_cast<uint32_t>(got) / size;
  // Blocks appended in memory may not have reached the file yet. A read
  // that brought the block asked for only lost blocks read ahead after it
  // (the next miss on them reads again); otherwise the file is short, which
  // only this process's own unwritten changes explain.
  if (arrived == 0 && static_cast<uint64_t>(got) != bytes) {
    const bool tolerated = (Exclusive || table_->TransactionLocked()) && table_->GetFilesChanged();
    if (!tolerated) RaiseEngineError(ORDO_READERR, {.Table = FileName});
  }
  if (valueOnly != nullptr) {
    // The run of the first block's value: each block the one its
    // predecessor links to, carrying the same BLOB id (headers as stored;
    // a scrambled file keeps the whole run).
    uint32_t keep = arrived;
    if (!encrypted_ && arrived > 1) {
      TBlockHeader header;
      std::memcpy(&header, readBuffer_.data(), kBlockHeaderSize);
      const uint32_t id = header.BlobID;
      keep = 1;
      while (keep < arrived && uint32_t(header.NextBlock) == blockNo + keep) {
        std::memcpy(&header, readBuffer_.data() + size_t(keep) * size, kBlockHeaderSize);
        if (uint32_t(header.BlobID) != id) break;
        ++keep;
      }
    }
    arrived = keep;
    *valueOnly = std::max<uint32_t>(keep, 1);
  }
  return cache_.MergeRun(blockNo, arrived, true, blockNo, [&](TBlock& item, uint32_t index) {
    item.LoadFrom(readBuffer_.data() + size_t(index) * size);
  });
}

void TBlobFile::SetReadInOrder(bool on) {
  readInOrder_ = on;
  DropStream();
  if (!on) {
    stream_ = {};
    streamBlock_.reset();
  }
}

TBlock* TBlobFile::StreamedBlock(uint32_t blockNo, uint32_t wanted, bool inOrder) {
  if (!inOrder || updateDepth_ > 0 || KeepsModifiedItems()) return nullptr;
  if (streamBlock_ != nullptr && streamBlock_->IsPinned()) return nullptr;
  const uint32_t size = blockSize_;
  if (streamCount_ == 0 || blockNo < streamFirst_ || blockNo - streamFirst_ >= streamCount_) {
    DropStream();
    const uint32_t end = headerImage_.NextBlockNumber;
    const uint32_t limit = StreamPieceBlocks();
    const uint32_t n =
        std::max<uint32_t>(1, std::min({limit, std::max(wanted, readAheadCount_), end - blockNo}));
    // A run kept in memory holds the newer bytes: it goes to the cache,
    // which the fetch asks first.
    SettleRuns(blockNo, n);
    GrowIoBuffer(stream_, size_t(n) * size);
    int32_t got = ReadAt(static_cast<int64_t>(BlockPosition(size, blockNo)), stream_.data(),
                         static_cast<int32_t>(size_t(n) * size), true);
    if (got < 0) got = 0;
    const uint32_t arrived = std::min(n, static_cast<uint32_t>(got) / size);
    // A file shorter than its header says goes the cache's way (which
    // knows what may explain it).
    if (arrived == 0) return nullptr;
    streamFirst_ = blockNo;
    streamCount_ = arrived;
    sequentialNext_ = blockNo + arrived;
  }
  if (streamBlock_ == nullptr) streamBlock_ = TBlock::Make(this);
  TBlock& block = *streamBlock_;
  // The block takes a copy of the stored image (unscrambled in the copy).
  GrowIoBuffer(storedBuffer_, size);
  std::memcpy(storedBuffer_.data(), stream_.data() + size_t(blockNo - streamFirst_) * size, size);
  block.Renumber(blockNo);
  block.LoadFrom(storedBuffer_.data());
  return &block;
}

void TBlobFile::GetBlockForRewrite(uint32_t blockNo, TBlock*& block) {
  block = nullptr;
  // The blocks appended in order reach the file before any other use.
  if (appendedCommitted_ > 0) WriteAppended();
  CheckBlockNumber(blockNo);
  SettleRuns(blockNo, 1);
  if (TBlock* found = cache_.Find(blockNo)) {
    found->Pin();
    block = found;
    return;
  }
  TBlock* added = cache_.Add(blockNo);
  added->Pin();
  // Counted as changed at once: a block whose bytes were not read is never
  // handed out as the file's.
  try {
    NoteBlockChange(*added);
  } catch (...) {
    added->ResetPins();
    cache_.Evict(added);
    throw;
  }
  added->SetModified(true);
  block = added;
}

void TBlobFile::UnpinBlock(TBlock* block) {
  if (block != nullptr) block->Unpin();
}

uint32_t TBlobFile::FirstFreeForReuse() const {
  const uint32_t head = headerImage_.FirstFreeBlock;
  return head == 0 ? headerImage_.NextBlockNumber : head;
}

uint32_t TBlobFile::BlockToAllocate() const {
  const uint32_t head = FirstFreeForReuse();
  // A block freed while freed blocks are held heads the chain: a new block
  // is appended and the chain stays as it is.
  if (holdFreed_ && freedHeld_.count(head) != 0) return headerImage_.NextBlockNumber;
  return head;
}

void TBlobFile::AllocateBlock(TBlock*& block) {
  block = nullptr;
  MoveView();
  const uint32_t next = headerImage_.NextBlockNumber;
  const uint32_t number = BlockToAllocate();
  const bool fromChain = number != next;
  if (fromChain) CheckBlockNumber(number);
  TBlock* taken = nullptr;
  GetBlobBlock(nullptr, number, taken, 1, false);
  // A free block is held by nobody; one that is (a chain head pointing into
  // a value being written) must not be handed out again.
  if (taken->GetPinCount() > 1) {
    taken->Unpin();
    RaiseError(ORDO_MEMOCORRUPT);
  }
  uint32_t link = headerImage_.FirstFreeBlock;
  if (fromChain) {
    // The chain must go on inside the file and never back to the block
    // handed out, or the next allocation would give it out a second time.
    link = taken->GetNextBlock();
    if (link >= next || link == number) {
      taken->Unpin();
      RaiseError(ORDO_MEMOCORRUPT);
    }
  }
  if (headerImage_.FirstFreeBlock != link) {
    headerImage_.FirstFreeBlock = link;
    headerImage_.HeaderChanged = 1;
  }
  taken->Clear();
  block = taken;
}

void TBlobFile::FreeBlock(TBlock* block) {
  if (block == nullptr) return;
  const uint32_t head = FirstFreeForReuse();
  // A block that already heads the free chain would link to itself.
  if (head == block->GetNumber()) RaiseError(ORDO_MEMOCORRUPT);
  MoveView();
  block->SetNextBlock(head != headerImage_.NextBlockNumber ? head : 0);
  headerImage_.FirstFreeBlock = block->GetNumber();
  headerImage_.HeaderChanged = 1;
  if (holdFreed_) freedHeld_.insert(block->GetNumber());
}

bool TBlobFile::WriteDirtyBlocks() {
  // An update writes nothing before it is complete.
  if (updateDepth_ > 0) return false;
  const bool wroteAppended = appendedCommitted_ > 0;
  WriteAppended();
  const bool wroteRuns = WriteRuns();
  const bool wrote = cache_.WriteDirty();
  return wrote || wroteAppended || wroteRuns;
}

void TBlobFile::DiscardBlocks() {
  MoveView();
  DropOffered();
  cache_.Discard();
  runs_.clear();
  DropStream();
  appended_.clear();
  appendedCommitted_ = 0;
}

// ---------------------------------------------------------------------------
// Appending in order
// ---------------------------------------------------------------------------

void TBlobFile::SetAppendInOrder(bool on) {
  if (!on) {
    DropAppended();
    WriteAppended();
  }
  appendInOrder_ = on;
}

bool TBlobFile::AppendsInOrder() const {
  return appendInOrder_ && IsOpen && headerImage_.FirstFreeBlock == 0 && !holdFreed_ &&
         updateDepth_ == 0 && !blocksBefore_.IsOpen() && !KeepsModifiedItems();
}

void TBlobFile::AppendInOrder(bool first, uint32_t blobID, uint32_t valueSize, const uint8_t* data,
                              uint32_t count) {
  const uint32_t size = blockSize_;
  if (count > size - kBlockHeaderSize) RaiseError(ORDO_INVALIDBLOBLEN);
  MoveView();
  if (appended_.empty()) {
    appendedFirst_ = headerImage_.NextBlockNumber;
    appendedCommitted_ = 0;
  }
  const uint32_t held = static_cast<uint32_t>(appended_.size() / size);
  const uint32_t number = appendedFirst_ + held;
  if (!BlockFitsLimits(size, number)) RaiseError(ORDO_TABLEFULL);
  TBlockHeader header{};
  if (!first) {
    if (held == appendedCommitted_) RaiseError(ORDO_MEMOCORRUPT);
    // The value's previous block leads here.
    uint8_t* prior = appended_.data() + size_t(held - 1) * size;
    TBlockHeader priorHeader;
    std::memcpy(&priorHeader, prior, kBlockHeaderSize);
    priorHeader.NextBlock = number;
    std::memcpy(prior, &priorHeader, kBlockHeaderSize);
    header.PriorBlock = number - 1;
  } else {
    if (held != appendedCommitted_) RaiseError(ORDO_MEMOCORRUPT);
    header.BlobSize = valueSize;
  }
  header.BytesUsed = static_cast<uint16_t>(count);
  header.BlobID = blobID;
  // A block holds zeros past the bytes it uses, as a cleared block does.
  appended_.resize(appended_.size() + size, 0);
  uint8_t* image = appended_.data() + size_t(held) * size;
  std::memcpy(image, &header, kBlockHeaderSize);
  std::memcpy(image + kBlockHeaderSize, data, count);
}

uint32_t TBlobFile::CommitAppended() {
  const uint32_t held = static_cast<uint32_t>(appended_.size() / blockSize_);
  if (held == appendedCommitted_) return 0;
  MoveView();
  const uint32_t first = appendedFirst_ + appendedCommitted_;
  appendedCommitted_ = held;
  headerImage_.NextBlockNumber = appendedFirst_ + held;
  headerImage_.HeaderChanged = 1;
  // Written in large pieces: each the size of the cache's budget.
  if (appended_.size() >= kAppendedWriteBytes) WriteAppended();
  return first;
}

void TBlobFile::DropAppended() {
  MoveView();
  appended_.resize(size_t(appendedCommitted_) * blockSize_);
}

void TBlobFile::WriteAppended() {
  if (appendedCommitted_ == 0) return;
  ShowOffered();
  const uint32_t size = blockSize_;
  const size_t bytes = size_t(appendedCommitted_) * size;
  // Blocks of a value still being appended stay for its commit.
  const size_t pending = appended_.size() - bytes;
  for (size_t start = 0; start < bytes; start += kMaxWriteBytes / size * size) {
    const size_t piece = std::min(bytes - start, kMaxWriteBytes / size * size);
    const uint8_t* from = appended_.data() + start;
    if (encrypted_) {
      GrowIoBuffer(writeBuffer_, piece);
      std::memcpy(writeBuffer_.data(), from, piece);
      for (size_t at = 0; at < piece; at += size) ScrambleBlockImage(writeBuffer_.data() + at);
      from = writeBuffer_.data();
    }
    NoteSizeBeforeWrite();
    const uint32_t number = appendedFirst_ + static_cast<uint32_t>(start / size);
    WriteAt(static_cast<int64_t>(BlockPosition(size, number)), from, static_cast<int32_t>(piece));
    table_->SetFilesChanged();
  }
  appended_.erase(appended_.begin(), appended_.begin() + static_cast<ptrdiff_t>(bytes));
  appendedFirst_ += appendedCommitted_;
  appendedCommitted_ = 0;
  if (pending == 0) appended_.clear();
}

void TBlobFile::TrimBlockCache() {
  cache_.Trim(CacheLimit());
}

void TBlobFile::KeepStoredBlocksBefore(std::span<TBlock* const> run) {
  if (!blocksBefore_.IsOpen() || !blocksBefore_.HasDeferred()) return;
  for (TBlock* block : run) {
    const uint32_t number = block->GetNumber();
    if (!blocksBefore_.IsDeferred(number)) continue;
    blocksBefore_.KeepDeferred(number, [&](TBlock& copy) {
      // Not the read buffer: a write to make room may run inside a merge
      // of the blocks it holds.
      GrowIoBuffer(storedBuffer_, blockSize_);
      const int64_t at = static_cast<int64_t>(BlockPosition(blockSize_, number));
      if (ReadAt(at, storedBuffer_.data(), static_cast<int32_t>(blockSize_), true) !=
          static_cast<int32_t>(blockSize_)) {
        RaiseEngineError(ORDO_READERR, {.Table = FileName});
      }
      copy.Renumber(number);
      copy.LoadFrom(storedBuffer_.data());
    });
  }
}

namespace {
// Bytes of blocks a write-out batched by the table's journal hands the
// batch at a time (below the size the batch writes on its own).
constexpr size_t kBatchedWriteBytes = size_t(128) << 10;
}  // namespace

void TBlobFile::WriteRun(std::span<TBlock* const> run) {
  // What was read in order may be overwritten now.
  DropStream();
  // Blocks offered as read are shown before any block is written.
  ShowOffered();
  // The stored bytes of blocks the open change took unmodified are its
  // before-images: kept before they are overwritten.
  KeepStoredBlocksBefore(run);
  const uint32_t size = blockSize_;
  WriteImages(run.front()->GetNumber(), run.size(), nullptr,
              [&](size_t start, size_t count, uint8_t* images) {
                for (size_t i = 0; i < count; ++i) run[start + i]->StoreTo(images + i * size);
              });
}

template <class Fill>
void TBlobFile::WriteImages(uint32_t first, size_t count, const uint8_t* direct, Fill&& fill) {
  const uint32_t size = blockSize_;
  // A write-out batched by the table's journal (a post's, a commit's): the
  // block images go straight into the batch, in pieces the batch takes, so
  // that the journal keeps only what they change of the stored bytes (a
  // value saved under a new id changes each block's header and often
  // little else) instead of a copy of every byte a long run overwrites.
  TTableJournal* const batch = Journal == nullptr && WriteHook != nullptr
                                   ? dynamic_cast<TTableJournal*>(WriteHook)
                                   : nullptr;
  // Otherwise one write per run; only a run of more than 16 MB is written
  // in pieces.
  const bool batched = batch != nullptr && batch->InBatch();
  const size_t perWrite =
      std::max<size_t>(1, (batched ? kBatchedWriteBytes : kMaxWriteBytes) / size);
  for (size_t start = 0; start < count; start += perWrite) {
    const size_t n = std::min(perWrite, count - start);
    const size_t bytes = n * size;
    const auto offset =
        static_cast<int64_t>(BlockPosition(size, first + static_cast<uint32_t>(start)));
    NoteSizeBeforeWrite();
    uint8_t* images =
        batched ? batch->ReserveWrite(*this, offset, static_cast<int32_t>(bytes)) : nullptr;
    if (images != nullptr) {
      fill(start, n, images);
    } else if (direct != nullptr) {
      WriteAt(offset, direct + start * size, static_cast<int32_t>(bytes));
    } else {
      GrowIoBuffer(writeBuffer_, bytes);
      fill(start, n, writeBuffer_.data());
      WriteAt(offset, writeBuffer_.data(), static_cast<int32_t>(bytes));
    }
    table_->SetFilesChanged();
  }
}

bool TBlobFile::KeepsModifiedItems() const {
  return table_->TransactionLocked() || WritesForReuseHeld();
}

bool TBlobFile::WriteDirtyForReuse() {
  // A transaction keeps its changes in memory until it commits: the cache
  // grows instead.
  if (KeepsModifiedItems()) return false;
  if (updateDepth_ == 0) return cache_.WriteDirty();
  // An update keeps its own blocks in memory until it is complete (its
  // rollback relies on the file holding their old bytes), but the blocks
  // that earlier changes left modified may go out to make room: otherwise a
  // table that keeps its changes in the buffers (opened exclusive) would
  // hold every block it ever wrote until the flush.
  reuseList_.clear();
  cache_.CollectDirty(reuseList_);
  std::erase_if(reuseList_, [&](const TBlock* block) {
    return block->journalSerial_ == updateSerial_ ||
           block->GetNumber() >= savedHeader_.NextBlockNumber;
  });
  const bool wrote = WriteItemRuns<TBlock>(std::span<TBlock* const>(reuseList_), *this);
  reuseList_.clear();
  return wrote;
}

void TBlobFile::ScrambleBlockImage(uint8_t* image) const {
  if (!encrypted_) return;
  ScrambleBuffer(image, kBlockHeaderSize, kTableScrambleStart);
  ScrambleBuffer(image + kBlockHeaderSize, blockSize_ - kBlockHeaderSize, kTableScrambleStart);
}

void TBlobFile::UnscrambleBlockImage(uint8_t* image) const {
  if (!encrypted_) return;
  UnscrambleBuffer(image, kBlockHeaderSize, kTableScrambleStart);
  UnscrambleBuffer(image + kBlockHeaderSize, blockSize_ - kBlockHeaderSize, kTableScrambleStart);
}

// ---------------------------------------------------------------------------
// Whole values kept as runs
// ---------------------------------------------------------------------------

bool TBlobFile::SaveValueAsRun(uint32_t first, uint32_t count, uint32_t blobID,
                               const uint8_t* data, uint32_t size, const uint8_t* storedImages) {
  const uint32_t blockSize = blockSize_;
  const uint32_t perBlock = blockSize - kBlockHeaderSize;
  // Written at once, the journal needs the bytes the run overwrites.
  const bool offer = !KeepsModifiedItems() && WriteHook != nullptr;
  if (offer && storedImages == nullptr) return false;
  if (encrypted_ || updateDepth_ > 0 || !IsOpen || count == 0 ||
      size == 0 || BlocksForBytes(blockSize, size) != count || first == 0 ||
      uint64_t(first) + count - 1 > GetBlockCount() ||
      uint64_t(count) * blockSize > uint64_t(INT32_MAX)) {
    return false;
  }
  // The blocks appended in order reach the file before any other use.
  if (appendedCommitted_ > 0) WriteAppended();
  // Nothing else may hold a block of the chain: a cached one (changed or
  // as stored) would differ from the run, and so would another run.
  if (!runs_.empty()) {
    auto after = runs_.upper_bound(first + count - 1);
    if (after != runs_.begin()) {
      const auto& [start, run] = *std::prev(after);
      if (uint64_t(start) + run.Count > first) return false;
    }
  }
  // A cached block changed here, or held, stays the cache's; one as the
  // file holds it goes (the run is newer).
  bool cached = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (const TBlock* block = cache_.Peek(first + i)) {
      if (block->IsModified() || block->IsPinned()) return false;
      cached = true;
    }
  }
  if (cached) {
    for (uint32_t i = 0; i < count; ++i) {
      if (TBlock* block = cache_.Peek(first + i)) cache_.Evict(block);
    }
  }
  TRun run;
  run.Count = count;
  ResizeUnzeroed(run.Images, size_t(count) * blockSize);
  uint32_t done = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* image = run.Images.data() + size_t(i) * blockSize;
    const uint32_t n = std::min(perBlock, size - done);
    TBlockHeader header;
    header.PriorBlock = i == 0 ? 0 : first + i - 1;
    header.NextBlock = i + 1 < count ? first + i + 1 : 0;
    header.BytesUsed = static_cast<uint16_t>(n);
    header.BlobID = blobID;
    header.BlobSize = i == 0 ? size : 0;
    std::memcpy(image, &header, kBlockHeaderSize);
    std::memcpy(image + kBlockHeaderSize, data + done, n);
    // A block holds zeros past the bytes it uses, as a cleared block does.
    if (n < perBlock) std::memset(image + kBlockHeaderSize + n, 0, perBlock - n);
    done += n;
  }
  // Inside a record change the blocks are as the file holds them until the
  // write-out: their stored bytes are the before-images.
  if (blocksBefore_.IsOpen()) {
    run.BeforeSerial = beforeSerial_;
    for (uint32_t i = 0; i < count; ++i) {
      if (first + i < headerBefore_.NextBlockNumber) blocksBefore_.Defer(first + i);
    }
  }
  if (offer) {
    ShowOffered();
    WriteHook->AfterRead(*this, static_cast<int64_t>(BlockPosition(blockSize, first)),
                         storedImages, static_cast<int32_t>(size_t(count) * blockSize));
  }
  DropStream();
  MoveView();
  runs_.insert_or_assign(first, std::move(run));
  return true;
}

void TBlobFile::MergeStoredImages(uint32_t first, uint32_t count, uint8_t* images) {
  if (encrypted_ || count == 0 || first == 0 || uint64_t(first) + count - 1 > GetBlockCount()) {
    return;
  }
  if (appendedCommitted_ > 0) WriteAppended();
  SettleRuns(first, count);
  TItemCache<TBlock>::RegionGuard region(cache_, first, count);
  cache_.MergeRun(first, count, true, first, [&](TBlock& item, uint32_t index) {
    item.LoadFrom(images + size_t(index) * blockSize_);
  });
}

void TBlobFile::SettleRunsIn(uint32_t from, uint64_t count) {
  if (count == 0) return;
  const uint64_t end = uint64_t(from) + count;
  auto at = runs_.upper_bound(from);
  if (at != runs_.begin()) {
    auto before = std::prev(at);
    if (uint64_t(before->first) + before->second.Count > from) at = before;
  }
  while (at != runs_.end() && at->first < end) {
    auto next = std::next(at);
    SettleRun(at);
    at = next;
  }
}

void TBlobFile::SettleRun(std::map<uint32_t, TRun>::iterator at) {
  const uint32_t first = at->first;
  TRun& run = at->second;
  const uint32_t size = blockSize_;
  // A run made in the open record change keeps its blocks counted as
  // deferred there: changing them again keeps nothing more.
  const bool thisChange = blocksBefore_.IsOpen() && run.BeforeSerial == beforeSerial_;
  std::vector<TBlock*> added;
  added.reserve(run.Count);
  try {
    for (uint32_t i = 0; i < run.Count; ++i) {
      TBlock* block = cache_.Peek(first + i);
      if (block == nullptr) {
        block = cache_.Add(first + i);
        added.push_back(block);
      }
      block->LoadFrom(run.Images.data() + size_t(i) * size);
      block->SetModified(true);
      block->journalSerial_ = 0;
      block->beforeSerial_ = thisChange ? beforeSerial_ : 0;
    }
  } catch (...) {
    for (TBlock* block : added) {
      block->ResetPins();
      cache_.Evict(block);
    }
    throw;
  }
  MoveView();
  runs_.erase(at);
}

bool TBlobFile::WriteRuns() {
  if (runs_.empty()) return false;
  // Blocks a record change still defers are written through the cache,
  // which keeps their stored bytes first.
  if (blocksBefore_.IsOpen()) {
    SettleRunsIn(1, uint64_t(kBlockNumberLimit));
    return false;
  }
  DropStream();
  ShowOffered();
  const uint32_t size = blockSize_;
  std::vector<const TRun*> group;
  while (!runs_.empty()) {
    // Runs that follow one another in the file go as one run of blocks (a
    // transaction's values stored one after another): as the cache writes
    // its runs of changed blocks.
    const auto from = runs_.begin();
    auto to = from;
    uint64_t count = 0;
    group.clear();
    while (to != runs_.end() && to->first == from->first + count &&
           (count + to->second.Count) * size <= kMaxWriteBytes) {
      count += to->second.Count;
      group.push_back(&to->second);
      ++to;
    }
    if (group.empty()) {
      // One run longer than a write: alone, in pieces.
      group.push_back(&from->second);
      count = from->second.Count;
      to = std::next(from);
    }
    const uint8_t* direct = group.size() == 1 ? group.front()->Images.data() : nullptr;
    WriteImages(from->first, static_cast<size_t>(count), direct,
                [&](size_t start, size_t n, uint8_t* target) {
                  // Blocks start .. start + n - 1 of the group.
                  size_t skip = start;
                  for (const TRun* run : group) {
                    if (n == 0) break;
                    if (skip >= run->Count) {
                      skip -= run->Count;
                      continue;
                    }
                    const size_t take = std::min<size_t>(n, run->Count - skip);
                    std::memcpy(target, run->Images.data() + skip * size, take * size);
                    target += take * size;
                    n -= take;
                    skip = 0;
                  }
                });
    runs_.erase(from, to);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Freeing values
// ---------------------------------------------------------------------------

bool TBlobFile::DeleteBlob(uint32_t& firstBlock, uint32_t blobID, bool stampBlobID) {
  if (firstBlock == 0) return true;
  CheckBlockNumber(firstBlock);
  TUpdate update(*this);
  TVisitedBlocks visited(GetBlockCount());
  visited.Visit(firstBlock);
  TBlock* block = nullptr;
  GetBlobBlock(nullptr, firstBlock, block, 1, false);
  if (block->GetBlobID() != blobID) {
    if (!stampBlobID) {
      block->Unpin();
      RaiseError(ORDO_MEMOCORRUPT);
    }
    block->SetBlobID(blobID);
  }
  FreeChainFrom(block, CalcBlobBlockCount(block->GetBlobSize()), blobID, stampBlobID, visited);
  update.Commit();
  firstBlock = 0;
  return true;
}

bool TBlobFile::FreeBlockChain(TBlock* block, uint32_t count, uint32_t blobID, bool stampBlobID) {
  if (block == nullptr) return true;
  TUpdate update(*this);
  TVisitedBlocks visited(GetBlockCount());
  visited.Visit(block->GetNumber());
  FreeChainFrom(block, count, blobID, stampBlobID, visited);
  update.Commit();
  return true;
}

void TBlobFile::FreeChainFrom(TBlock* block, uint32_t count, uint32_t blobID, bool stampBlobID,
                              TVisitedBlocks& visited) {
  // Held blocks are unpinned on every path out.
  struct TPinned {
    TBlock* Block = nullptr;
    ~TPinned() {
      if (Block != nullptr) Block->Unpin();
    }
  } current, fetched;
  current.Block = block;
  // The chain holds at most Count blocks; the blocks after the current one
  // are read ahead that many at a time.
  uint32_t left = std::max<uint32_t>(count, 1) - 1;
  while (current.Block->GetNextBlock() != 0) {
    const uint32_t nextNo = current.Block->GetNextBlock();
    if (left == 0) RaiseError(ORDO_MEMOCORRUPT);
    CheckBlockNumber(nextNo);
    if (!visited.Visit(nextNo)) RaiseError(ORDO_MEMOCORRUPT);
    GetBlobBlock(nullptr, nextNo, fetched.Block, left, true);
    if (fetched.Block->GetPinCount() > 1 ||
        (fetched.Block->GetBlobID() != blobID && !stampBlobID)) {
      RaiseError(ORDO_MEMOCORRUPT);
    }
    // A block of another id is taken as an older block of this value only
    // when it links back to the current block and is not free already:
    // a damaged pointer into another value's chain or into the free chain
    // must not free those blocks a second time (the free chain would loop
    // and two values would later share blocks).
    if (fetched.Block->GetBlobID() != blobID &&
        (fetched.Block->GetPriorBlock() != current.Block->GetNumber() || IsOnFreeChain(nextNo))) {
      RaiseError(ORDO_MEMOCORRUPT);
    }
    fetched.Block->SetBlobID(blobID);
    FreeBlock(current.Block);
    current.Block->Unpin();
    current.Block = fetched.Block;
    fetched.Block = nullptr;
    --left;
  }
  FreeBlock(current.Block);
}

bool TBlobFile::IsOnFreeChain(uint32_t blockNo) {
  TVisitedBlocks visited(GetBlockCount());
  uint32_t freeNo = headerImage_.FirstFreeBlock;
  while (freeNo != 0) {
    if (freeNo == blockNo) return true;
    if (freeNo >= headerImage_.NextBlockNumber || !visited.Visit(freeNo)) return true;
    TBlock* block = nullptr;
    GetBlobBlock(nullptr, freeNo, block, 1, false);
    freeNo = block->GetNextBlock();
    block->Unpin();
  }
  return false;
}

// ---------------------------------------------------------------------------
// All-or-nothing updates
// ---------------------------------------------------------------------------

TBlobFile::TUpdate::TUpdate(TBlobFile& file) : file_(file) {
  file_.BeginUpdate();
}

TBlobFile::TUpdate::~TUpdate() {
  if (!done_) file_.EndUpdate(false);
}

void TBlobFile::TUpdate::Commit() {
  if (done_) return;
  done_ = true;
  file_.EndUpdate(true);
}

void TBlobFile::BeginUpdate() {
  if (updateDepth_++ > 0) return;
  if (++updateSerial_ == 0) updateSerial_ = 1;
  savedHeader_ = headerImage_;
  journal_.clear();
}

void TBlobFile::EndUpdate(bool commit) {
  if (updateDepth_ == 0) return;
  if (!commit && updateDepth_ > 1) {
    // An inner failure fails the whole update; the outermost one rolls back
    // when the error reaches it.
    --updateDepth_;
    return;
  }
  if (--updateDepth_ > 0) return;
  if (commit) {
    ShowOffered();
  } else {
    DropOffered();
    Rollback();
  }
  journal_.clear();
  // The room of an ordinary value's update is kept for the next one.
  if (journal_.capacity() > kKeptJournalEntries) journal_.shrink_to_fit();
}

void TBlobFile::OfferStoredBlock(const TBlock& block) {
  // A transaction writes its blocks at its commit, long after: the reads
  // its hook keeps meanwhile are bounded, and would take few of them.
  if (WriteHook == nullptr || KeepsModifiedItems()) return;
  const uint32_t size = blockSize_;
  const uint32_t number = block.GetNumber();
  // A run is shown at most kOfferedRunBytes at a time.
  const bool extends = offeredCount_ > 0 && number == offeredFirst_ + offeredCount_ &&
                       (uint64_t(offeredCount_) + 1) * size <= kOfferedRunBytes;
  if (!extends) {
    ShowOffered();
    offeredFirst_ = number;
  }
  GrowIoBuffer(offered_, size_t(offeredCount_ + 1) * size);
  block.StoreTo(offered_.data() + size_t(offeredCount_) * size);
  ++offeredCount_;
  if (updateDepth_ == 0) ShowOffered();
}

void TBlobFile::ShowOffered() {
  const uint32_t count = std::exchange(offeredCount_, 0);
  if (count == 0 || WriteHook == nullptr) return;
  WriteHook->AfterRead(*this, static_cast<int64_t>(BlockPosition(blockSize_, offeredFirst_)),
                       offered_.data(), static_cast<int32_t>(size_t(count) * blockSize_));
}

void TBlobFile::NoteBlockChange(TBlock& block) {
  MoveView();
  // A block the record change appended has no earlier state; an unmodified
  // one is as the file holds it, and stays so until the change writes it
  // (WriteRun keeps its stored bytes first).
  if (blocksBefore_.IsOpen() && block.GetNumber() < headerBefore_.NextBlockNumber &&
      block.beforeSerial_ != beforeSerial_) {
    // Only the first change of the block in this record change counts.
    block.beforeSerial_ = beforeSerial_;
    if (block.IsModified()) {
      blocksBefore_.Keep(block, block.GetNumber());
    } else {
      blocksBefore_.Defer(block.GetNumber());
    }
  }
  if (updateDepth_ == 0 || block.journalSerial_ == updateSerial_) return;
  block.journalSerial_ = updateSerial_;
  // Blocks appended by the update have no earlier state: a rollback drops them.
  if (block.GetNumber() >= savedHeader_.NextBlockNumber) return;
  // An unmodified block is as the file holds it, and nothing is written
  // while the update is open: its state is not copied.
  if (!block.IsModified()) {
    TPreImage stored;
    stored.Number = block.GetNumber();
    stored.Stored = true;
    journal_.push_back(std::move(stored));
    return;
  }
  journal_.push_back(TPreImage{.Number = block.GetNumber(),
                               .Modified = true,
                               .Stored = false,
                               .PriorBlock = block.priorBlock_,
                               .NextBlock = block.nextBlock_,
                               .BlobID = block.blobId_,
                               .BlobSize = block.blobSize_,
                               .BytesUsed = block.bytesUsed_,
                               .Data = {block.data_, block.data_ + block.dataSize_}});
}

void TBlobFile::Rollback() {
  MoveView();
  for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
    TBlock* block = cache_.Peek(it->Number);
    // A block that is no longer cached was clean (nothing is written during
    // an update): the file still holds its old bytes.
    if (block == nullptr) continue;
    if (it->Stored) {
      // The file holds the block as it was: the cached one goes.
      block->ResetPins();
      cache_.Evict(block);
      continue;
    }
    block->priorBlock_ = it->PriorBlock;
    block->nextBlock_ = it->NextBlock;
    block->blobId_ = it->BlobID;
    block->blobSize_ = it->BlobSize;
    block->bytesUsed_ = it->BytesUsed;
    block->SizeData(static_cast<uint32_t>(it->Data.size()));
    std::memcpy(block->data_, it->Data.data(), it->Data.size());
    block->SetModified(it->Modified);
    block->journalSerial_ = 0;
  }
  const uint32_t oldNext = savedHeader_.NextBlockNumber;
  std::vector<TBlock*> appended;
  cache_.ForEach([&](const TBlock& block) {
    if (block.GetNumber() >= oldNext) appended.push_back(cache_.Peek(block.GetNumber()));
  });
  for (TBlock* block : appended) {
    block->ResetPins();
    cache_.Evict(block);
  }
  headerImage_ = savedHeader_;
}

// ---------------------------------------------------------------------------
// Before-images of one record change
// ---------------------------------------------------------------------------

void TBlobFile::OpenBeforeImages() {
  OpenOperation();
  headerBefore_ = headerImage_;
  if (++beforeSerial_ == 0) {
    // Serials start again: no cached block may carry one of a past change.
    cache_.ForEachItem([](TBlock& block) { block.beforeSerial_ = 0; });
    for (auto& entry : runs_) entry.second.BeforeSerial = 0;
    beforeSerial_ = 1;
  }
  blocksBefore_.Open();
}

void TBlobFile::RestoreBeforeImages() {
  if (!blocksBefore_.IsOpen()) return;
  MoveView();
  blocksBefore_.ForEach([&](const TBlock& image) {
    TBlock* block = PutBackImage(cache_, image,
                                 [](TBlock& target, const TBlock& kept) { target.Assign(kept); });
    block->journalSerial_ = 0;
  });
  // Runs the change made and nothing settled: the file holds their blocks
  // as they were.
  std::erase_if(runs_, [&](const auto& entry) { return entry.second.BeforeSerial == beforeSerial_; });
  // A block still deferred was not written by the change: the file holds it
  // as it was, and the cached one goes.
  blocksBefore_.ForEachDeferred([&](uint64_t key) {
    TBlock* block = cache_.Peek(static_cast<uint32_t>(key));
    if (block == nullptr) return;
    block->ResetPins();
    cache_.Evict(block);
  });
  DropItemsFrom(cache_, headerBefore_.NextBlockNumber);
  const uint32_t count = std::max<uint32_t>(headerImage_.ChangeCount, headerBefore_.ChangeCount);
  headerImage_ = headerBefore_;
  headerImage_.ChangeCount = count;
  MarkHeaderChanged();
  CutOperationWrites(static_cast<int64_t>(BlockPosition(blockSize_, headerImage_.NextBlockNumber)));
}

void TBlobFile::TrimGrownCaches() {
  if (cache_.Capacity() > CacheLimit()) TrimBlockCache();
}

void TBlobFile::CloseBeforeImages() {
  blocksBefore_.Close();
  CloseOperation();
}

}  // namespace ordo
