#include "engine/storage/blob_buffer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "engine/files/engine_error.h"
#include "engine/storage/blob_file.h"

namespace ordo {

namespace {

// Values up to this size are loaded without asking the file for its size.
constexpr uint32_t kUncheckedValueBytes = uint32_t(1) << 20;
// The first read of a value, from its first block on.
constexpr uint32_t kFirstReadBytes = 4096;

// A pinned block, unpinned when it goes out of scope.
struct TPinnedBlock {
  TBlock* Block = nullptr;
  TPinnedBlock() = default;
  TPinnedBlock(const TPinnedBlock&) = delete;
  TPinnedBlock& operator=(const TPinnedBlock&) = delete;
  ~TPinnedBlock() { Release(); }
  void Release() {
    if (Block != nullptr) Block->Unpin();
    Block = nullptr;
  }
  // Hands the pin over to the callee.
  TBlock* Take() {
    TBlock* block = Block;
    Block = nullptr;
    return block;
  }
};

}  // namespace

TBlobBuffer::TBlobBuffer(TBlobCursorHooks* cursor, TBlobFile* file)
    : cursor_(cursor), file_(file) {}

[[noreturn]] void TBlobBuffer::RaiseError(uint16_t code) const {
  const std::string table = cursor_ != nullptr ? cursor_->GetTableName() : std::string();
  const std::string directory = cursor_ != nullptr ? cursor_->GetDirectoryName() : std::string();
  RaiseEngineError(code, {.Table = table, .Database = directory});
}

void TBlobBuffer::CheckFile() const {
  if (file_ == nullptr) RaiseError(ORDO_NOTINITIALIZED);
}

void TBlobBuffer::Reuse(TBlobCursorHooks* cursor, TBlobFile* file) {
  cursor_ = cursor;
  file_ = file;
  modified_ = false;
  keepChain_ = false;
  readPastCache_ = false;
  blobId_ = 0;
  recordBuffer_ = nullptr;
  firstBlock_ = 0;
  data_.clear();
  oldData_.clear();
  oldPending_ = false;
  openCount_ = 0;
  transportHandle_ = 0;
  chain_.clear();
  storedImages_.clear();
  chainSerial_ = 0;
  chainChangeCount_ = 0;
}

void TBlobBuffer::SetSize(uint32_t size) {
  const size_t before = data_.size();
  if (size == before) return;
  SizeUnzeroed(size);
  if (size > before) std::memset(data_.data() + before, 0, size - before);
}

void TBlobBuffer::SizeUnzeroed(uint32_t size) {
  if (size == data_.size()) return;
  TakeOldData();
  // Exactly the value's bytes, without giving memory back at every step of
  // a value that grows piece by piece. The bytes held move with one copy:
  // the unzeroed vector's own moves (growth, shrink_to_fit) go byte by
  // byte, and a value used again for a smaller one would pay that each time.
  if (size < data_.capacity() / 2) {
    const size_t kept = std::min<size_t>(size, data_.size());
    TBytes exact;
    ResizeUnzeroed(exact, size);
    if (kept > 0) std::memcpy(exact.data(), data_.data(), kept);
    data_.swap(exact);
  } else {
    ResizeUnzeroed(data_, size);
  }
  modified_ = true;
}

void TBlobBuffer::IncOpenCount() {
  if (openCount_ == UINT16_MAX) RaiseError(ORDO_OPENBLOBLIMIT);
  ++openCount_;
}

void TBlobBuffer::DecOpenCount() {
  if (openCount_ > 0) --openCount_;
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

void TBlobBuffer::LoadBlob() {
  if (TBlobTransport* transport = Transport()) {
    transport->LoadValue(*this);
    return;
  }
  if (firstBlock_ == 0) return;
  CheckFile();
  // A change by another process makes the load start over from the first block.
  while (!LoadLocal()) {
  }
}

template <class Sized, class Piece>
bool TBlobBuffer::WalkChain(Sized&& sized, Piece&& piece) const {
  TBlobFile& file = *file_;
  // A first block outside the file is a corrupt reference: nothing is read.
  file.CheckBlockNumber(firstBlock_);
  TPinnedBlock current;
  // The value's size is in its first block, so the chain's length is not
  // known yet: the first read takes 4 KB from that block on, the whole chain
  // of a short value written in one piece (blocks read beyond it are cached
  // like any other).
  const uint32_t firstRun = std::max<uint32_t>(1, kFirstReadBytes / file.GetBlockSize());
  if (!file.GetBlobBlock(cursor_, firstBlock_, current.Block, firstRun, firstRun > 1)) return false;
  if (current.Block->GetBlobID() != blobId_) RaiseError(ORDO_KEYORRECDELETED);
  const uint32_t size = current.Block->GetBlobSize();
  const uint32_t perBlock = file.GetBlockDataSize();
  // The stored size is checked against what the file can hold before the
  // caller sizes anything to it: against the header's block count, and for
  // a large value also against the blocks that exist (a damaged header may
  // claim gigabytes that the file does not have).
  if (uint64_t(size) > uint64_t(file.GetBlockCount()) * perBlock) RaiseError(ORDO_MEMOCORRUPT);
  if (size > kUncheckedValueBytes &&
      uint64_t(size) > uint64_t(file.GetExistingBlockCount()) * perBlock) {
    RaiseError(ORDO_MEMOCORRUPT);
  }
  sized(size);
  TVisitedBlocks visited(file.GetBlockCount());
  visited.Visit(firstBlock_);
  uint32_t done = 0;
  while (done < size) {
    const TBlock& block = *current.Block;
    if (block.GetBlobID() != blobId_) RaiseError(ORDO_KEYORRECDELETED);
    if (block.GetPinCount() > 1) RaiseError(ORDO_MEMOCORRUPT);
    const uint32_t n = std::min(perBlock, size - done);
    if (block.GetBytesUsed() < n) break;
    piece(block, done, n);
    done += n;
    if (done == size) break;
    const uint32_t nextNo = block.GetNextBlock();
    if (nextNo == 0) break;
    file.CheckBlockNumber(nextNo);
    if (!visited.Visit(nextNo)) RaiseError(ORDO_MEMOCORRUPT);
    // The block's bytes are taken: it is let go before the next fetch, so a
    // re-synchronisation by the change check may drop every cached block.
    current.Release();
    if (!file.GetBlobBlock(cursor_, nextNo, current.Block, file.CalcBlobBlockCount(size - done),
                           true)) {
      return false;
    }
  }
  current.Release();
  if (done != size) RaiseError(ORDO_ENDOFBLOB);
  return true;
}

bool TBlobBuffer::LoadLocal() {
  TakeOldData();
  chain_.clear();
  storedImages_.clear();
  bool whole = false;
  try {
    if (readPastCache_) {
      // The value read whole by one read, its blocks left out of the cache.
      file_->CheckBlockNumber(firstBlock_);
      const uint32_t firstRun = std::max<uint32_t>(1, kFirstReadBytes / file_->GetBlockSize());
      uint32_t size = 0;
      uint32_t blocks = 0;
      // A value kept for a save written at once is read past the cache
      // too, its blocks' stored images kept for the save (which shows them
      // to the journal as read, or caches them when it goes block by block).
      const bool keepImages = keepChain_ && file_->KeepsStoredImagesForSaves();
      const bool longValues = !keepChain_ || file_->KeepsModifiedItems() || keepImages;
      switch (file_->ReadValueDirect(cursor_, firstBlock_, blobId_, firstRun, longValues, size,
                                     blocks)) {
        case TBlobFile::TDirectRead::kChanged:
          return false;
        case TBlobFile::TDirectRead::kRead: {
          SizeUnzeroed(size);
          if (keepChain_) chain_.reserve(blocks);
          uint32_t done = 0;
          file_->ForEachDirectPiece(firstBlock_, size, blocks,
                                    [&](uint32_t number, const uint8_t* bytes, uint32_t n) {
                                      std::memcpy(data_.data() + done, bytes, n);
                                      done += n;
                                      if (keepChain_) chain_.push_back(number);
                                    });
          if (keepImages) file_->CopyDirectImages(blocks, storedImages_);
          whole = true;
          break;
        }
        case TBlobFile::TDirectRead::kNotTaken:
          break;
      }
    }
    if (!whole)
      whole = WalkChain(
          [&](uint32_t size) {
            // Every byte is read into place below (or the load fails).
            SizeUnzeroed(size);
            if (keepChain_) chain_.reserve(file_->CalcBlobBlockCount(size));
          },
          [&](const TBlock& block, uint32_t done, uint32_t n) {
            block.ReadData(0, n, data_.data() + done);
            if (keepChain_) chain_.push_back(block.GetNumber());
          });
  } catch (...) {
    // Bytes not read yet are never handed out, nor a chain walked in part.
    data_.clear();
    chain_.clear();
    storedImages_.clear();
    throw;
  }
  if (!whole) {
    chain_.clear();
    storedImages_.clear();
    return false;
  }
  modified_ = false;
  const TBlobFile::TViewStamp stamp = file_->ViewStamp();
  chainSerial_ = stamp.Serial;
  chainChangeCount_ = stamp.ChangeCount;
  return true;
}

bool TBlobBuffer::KeptChainHolds() const {
  if (chain_.empty() || chain_.front() != firstBlock_) return false;
  const TBlobFile::TViewStamp stamp = file_->ViewStamp();
  return stamp.Serial == chainSerial_ && stamp.ChangeCount == chainChangeCount_;
}

// ---------------------------------------------------------------------------
// Saving and freeing
// ---------------------------------------------------------------------------

void TBlobBuffer::SaveBlob() {
  if (TBlobTransport* transport = Transport()) {
    transport->SaveValue(*this);
    return;
  }
  // An empty value is freed instead (by the cursor, through FreeBlob).
  if (data_.empty()) return;
  CheckFile();
  SaveLocal();
}

void TBlobBuffer::SaveLocal() {
  TBlobFile& file = *file_;
  const uint32_t size = GetSize();
  const uint32_t perBlock = file.GetBlockDataSize();
  // Nothing reaches the file before the whole value is in place, and any
  // error puts every block back: the record's old reference stays valid.
  // The chain the load walked, when the file is as the load found it and
  // keeps its changes in memory (a transaction, written at its commit): its
  // blocks are rewritten in its order without being read again. A change
  // written at once reads the old blocks here, under the table's write
  // lock, and the journal takes its before-images from those reads.
  const bool holds = firstBlock_ != 0 && KeptChainHolds();
  const bool kept = holds && file.KeepsModifiedItems();
  // The stored images a load kept, still the file's.
  const bool known = holds && !storedImages_.empty() &&
                     storedImages_.size() == chain_.size() * size_t(file.GetBlockSize());
  size_t keptAt = 1;  // the next block of the kept chain
  const auto oldNextOf = [&](const TBlock& block) -> uint32_t {
    if (!kept) return block.GetNextBlock();
    return keptAt < chain_.size() ? chain_[keptAt] : 0;
  };
  // A value taking exactly the kept chain's blocks, which lie one after
  // another, is kept whole as one run until the write-out.
  const auto consecutive = [&] {
    for (size_t i = 1; i < chain_.size(); ++i) {
      if (chain_[i] != chain_[0] + i) return false;
    }
    return true;
  };
  if ((kept || known) && !file.InUpdate() && consecutive()) {
    const auto count = static_cast<uint32_t>(chain_.size());
    if (file.CalcBlobBlockCount(size) == count &&
        file.SaveValueAsRun(firstBlock_, count, blobId_, data_.data(), size,
                            known ? storedImages_.data() : nullptr)) {
      modified_ = false;
      chain_.clear();
      storedImages_.clear();
      return;
    }
    // Block by block: the old chain's blocks cached as the load read them,
    // so that the save does not read them again.
    if (known) file.MergeStoredImages(firstBlock_, count, storedImages_.data());
  }
  TBlobFile::TUpdate update(file);
  uint32_t first = firstBlock_;
  {
    const uint32_t blockCount = file.GetBlockCount();
    TVisitedBlocks visited(blockCount);
    // A block taken from the free chain now belongs to this value: neither
    // the free chain nor the old chain's surplus may lead back into it.
    const auto claim = [&](const TBlock& block) {
      if (block.GetNumber() <= blockCount && !visited.Visit(block.GetNumber())) {
        RaiseError(ORDO_MEMOCORRUPT);
      }
    };
    TPinnedBlock current;
    uint32_t oldLeft = 0;  // blocks of the old chain after the current one
    if (first != 0) {
      file.CheckBlockNumber(first);
      visited.Visit(first);
      if (kept) {
        file.GetBlockForRewrite(first, current.Block);
        if (current.Block->GetPinCount() > 1) RaiseError(ORDO_MEMOCORRUPT);
        oldLeft = static_cast<uint32_t>(chain_.size() - 1);
      } else {
        file.GetBlobBlock(nullptr, first, current.Block, 1, false);
        if (current.Block->GetPinCount() > 1) RaiseError(ORDO_MEMOCORRUPT);
        const uint32_t oldSize = current.Block->GetBlobSize();
        oldLeft = oldSize > 0 ? file.CalcBlobBlockCount(oldSize) - 1 : 0;
      }
    } else {
      file.AllocateBlock(current.Block);
      claim(*current.Block);
      first = current.Block->GetNumber();
    }
    current.Block->SetBlobID(blobId_);
    current.Block->SetBlobSize(size);

    uint32_t done = 0;
    while (done < size) {
      const uint32_t n = std::min(perBlock, size - done);
      if (current.Block->WriteData(0, n, data_.data() + done) < n) break;
      done += n;
      if (done == size) break;
      TPinnedBlock next;
      const uint32_t oldNext = oldNextOf(*current.Block);
      if (oldNext != 0) {
        // The old chain goes on: reuse its blocks in order, never more than
        // it has and never one twice.
        if (oldLeft == 0) RaiseError(ORDO_MEMOCORRUPT);
        file.CheckBlockNumber(oldNext);
        if (!visited.Visit(oldNext)) RaiseError(ORDO_MEMOCORRUPT);
        if (kept) {
          file.GetBlockForRewrite(oldNext, next.Block);
          ++keptAt;
        } else {
          file.GetBlobBlock(nullptr, oldNext, next.Block, oldLeft, true);
        }
        if (next.Block->GetPinCount() > 1) RaiseError(ORDO_MEMOCORRUPT);
        --oldLeft;
      } else {
        file.AllocateBlock(next.Block);
        claim(*next.Block);
      }
      current.Block->SetNextBlock(next.Block->GetNumber());
      next.Block->SetPriorBlock(current.Block->GetNumber());
      next.Block->SetBlobID(blobId_);
      next.Block->SetBlobSize(0);
      current.Release();
      current.Block = next.Take();
    }
    if (done != size) RaiseError(ORDO_ENDOFBLOB);

    // The old value was longer: free the rest of its chain.
    const uint32_t surplus = oldNextOf(*current.Block);
    if (surplus != 0) {
      if (oldLeft == 0) RaiseError(ORDO_MEMOCORRUPT);
      file.CheckBlockNumber(surplus);
      if (!visited.Visit(surplus)) RaiseError(ORDO_MEMOCORRUPT);
      TPinnedBlock rest;
      file.GetBlobBlock(nullptr, surplus, rest.Block, oldLeft, true);
      file.FreeChainFrom(rest.Take(), oldLeft, blobId_, true, visited);
    }
    current.Block->SetNextBlock(0);
  }
  update.Commit();
  firstBlock_ = first;
  modified_ = false;
  chain_.clear();
  storedImages_.clear();
}

void TBlobBuffer::SaveCopyOf(const TBlobBuffer& source, const std::function<uint32_t()>& newId) {
  CheckFile();
  source.CheckFile();
  TBlobFile& file = *file_;
  if (source.file_->GetBlockSize() != file.GetBlockSize()) RaiseError(ORDO_INVALIDBLOBLEN);
  SetFirstBlock(0);
  if (source.firstBlock_ == 0) return;
  bool named = false;
  uint32_t valueSize = 0;
  const auto sized = [&](uint32_t size) {
    valueSize = size;
    // An empty value gets no id and no block, as a save leaves it.
    if (size > 0 && !named) {
      blobId_ = newId();
      named = true;
    }
  };
  if (file.AppendsInOrder() && source.file_ != file_) {
    // A fresh file filled in order: the blocks go as images straight into
    // the file's in-order buffer, numbered one after another.
    for (;;) {
      bool first = true;
      bool whole = false;
      try {
        whole = source.WalkChain(sized, [&](const TBlock& block, uint32_t, uint32_t n) {
          file.AppendInOrder(first, blobId_, valueSize, block.GetData(), n);
          first = false;
        });
      } catch (...) {
        file.DropAppended();
        throw;
      }
      if (!whole) {
        file.DropAppended();
        continue;
      }
      firstBlock_ = file.CommitAppended();
      modified_ = false;
      return;
    }
  }
  // A change by another process to the source makes the copy start over:
  // the update drops the blocks appended so far.
  for (;;) {
    TBlobFile::TUpdate update(file);
    uint32_t first = 0;
    TPinnedBlock last;
    const uint32_t blockCount = file.GetBlockCount();
    TVisitedBlocks visited(blockCount);
    const bool whole = source.WalkChain(sized, [&](const TBlock& block, uint32_t, uint32_t n) {
      TPinnedBlock next;
      file.AllocateBlock(next.Block);
      // A block taken from the free chain belongs to this value now:
      // the free chain may not lead back into it.
      if (next.Block->GetNumber() <= blockCount && !visited.Visit(next.Block->GetNumber())) {
        RaiseError(ORDO_MEMOCORRUPT);
      }
      next.Block->SetBlobID(blobId_);
      if (last.Block == nullptr) {
        first = next.Block->GetNumber();
        next.Block->SetBlobSize(valueSize);
      } else {
        last.Block->SetNextBlock(next.Block->GetNumber());
        next.Block->SetPriorBlock(last.Block->GetNumber());
      }
      next.Block->WriteData(0, n, block.GetData());
      last.Release();
      last.Block = next.Take();
    });
    last.Release();
    if (!whole) continue;
    update.Commit();
    firstBlock_ = first;
    modified_ = false;
    return;
  }
}

void TBlobBuffer::FreeBlob() {
  if (TBlobTransport* transport = Transport()) {
    transport->FreeValue(*this);
    return;
  }
  if (firstBlock_ == 0) return;
  CheckFile();
  file_->DeleteBlob(firstBlock_, blobId_, true);
}

}  // namespace ordo
