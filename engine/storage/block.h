#pragma once
// One cached block of a blob file (layout: blob_file.h).
//
// A block holds the unpacked members of its 18-byte block header (prior
// block, next block, bytes used, BLOB id, value size) and its B - 18 data
// bytes, unscrambled. The data buffer always has exactly the owner's
// B - 18 bytes. Invariants: setters mark the block modified only when the
// value changes; WriteData always marks it; Clear and LoadFrom leave it not
// modified. Before the first change of a block inside one of the owner's
// all-or-nothing updates, the owner records the block's previous state (see
// TBlobFile::TUpdate), so every change goes through the members below.
// A pinned block is in use by a caller and is neither reused nor written
// back (see item_cache.h).
//
// A block and its data bytes are one allocation (Make): the data follow the
// object, sized to the owner's block size when it is made. A block that must
// hold more (a copy taking a block of a larger size after the owner's block
// size changed) keeps its data in a buffer of its own instead.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/storage/item_cache.h"

namespace ordo {

class TBlobFile;

class TBlock final : public TCacheItem {
 public:
  // A block of the owner's block size (no data for a null owner), zeroed.
  static std::unique_ptr<TBlock> Make(TBlobFile* owner);
  // Frees what Make allocated.
  static void operator delete(void* memory) { ::operator delete(memory); }

  TBlobFile* GetOwner() const { return owner_; }

  uint32_t GetPriorBlock() const { return priorBlock_; }
  uint32_t GetNextBlock() const { return nextBlock_; }
  uint16_t GetBytesUsed() const { return bytesUsed_; }
  uint32_t GetBlobID() const { return blobId_; }
  // The value's total size; kept in the first block of a value only.
  uint32_t GetBlobSize() const { return blobSize_; }
  void SetBlobSize(uint32_t value);
  void SetBlobID(uint32_t value);
  void SetPriorBlock(uint32_t value);
  void SetNextBlock(uint32_t value);

  // Header members and data zeroed; not modified.
  void Clear();
  // Takes the B bytes of a stored block (unscrambled in place first for an
  // encrypted table: the header part and the data part separately); not modified.
  void LoadFrom(uint8_t* source);
  // Packs the header and copies header and data to the B bytes at target,
  // scrambled for an encrypted table. The modified flag is left to the cache.
  void StoreTo(uint8_t* target) const;

  // Copies min(Count, bytes used - Offset) data bytes from position Offset
  // and answers that number. Offset + Count above B - 18: ORDO_INVALIDBLOBLEN.
  uint32_t ReadData(uint32_t offset, uint32_t count, void* target) const;
  // Copies Count bytes to data position Offset; bytes used := Offset +
  // Count; modified. Offset + Count above B - 18: ORDO_INVALIDBLOBLEN.
  uint32_t WriteData(uint32_t offset, uint32_t count, const void* source);

  const uint8_t* GetData() const { return data_; }
  uint32_t GetDataSize() const { return dataSize_; }

  void Recycle() override;
  // For a block LoadFrom fills next: header members and data are not cleared.
  void RecycleForLoad() override;
  void Renumber(uint32_t number) override {
    number_ = number;
    beforeSerial_ = 0;
    asStored_ = false;
  }
  // Whether the block holds what the file holds at its number: taken from
  // the file (LoadFrom) and not changed since.
  bool IsAsStored() const { return asStored_ && !IsModified(); }
  // Copies number, modified flag, header members and data (the owner's
  // block size on both): a free-standing copy, or a cached block taking one
  // back.
  void Assign(const TBlock& other);

 private:
  friend class TBlobFile;
  TBlock(TBlobFile* owner, uint32_t inlineBytes) noexcept;
  void BeforeChange();
  void ClearContents();
  void SizeToOwner();
  // Data room of exactly size bytes: the bytes after the object while they
  // suffice, else a buffer of the block's own (contents not kept).
  void SizeData(uint32_t size);

  TBlobFile* owner_;
  uint32_t priorBlock_ = 0;
  uint32_t nextBlock_ = 0;
  uint16_t bytesUsed_ = 0;
  uint32_t blobId_ = 0;
  uint32_t blobSize_ = 0;
  uint8_t* data_ = nullptr;
  uint32_t dataSize_ = 0;
  uint32_t inlineBytes_ = 0;  // data room following the object
  std::unique_ptr<uint8_t[]> ownData_;
  // The owner's update this block's previous state was recorded for (0: none).
  uint32_t journalSerial_ = 0;
  // The owner's record change this block was noted in (0: none): a block
  // changed again in the same change needs no second look.
  uint32_t beforeSerial_ = 0;
  // Loaded from the file since it last took a number, was cleared or took
  // another block's state (see IsAsStored).
  bool asStored_ = false;
};

// A blob file caches blocks in long runs of consecutive numbers (a value's
// chain, a transaction's changes) and evicts them one by one: each number
// is hashed alone (see TItemIndex).
template <>
inline constexpr uint32_t kItemIndexGroupBits<TBlock> = 0;

}  // namespace ordo
