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

#include <cstdint>
#include <vector>

#include "engine/storage/item_cache.h"

namespace ordo {

class TBlobFile;

class TBlock : public TCacheItem {
 public:
  explicit TBlock(TBlobFile* owner);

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

  const uint8_t* GetData() const { return data_.data(); }
  uint32_t GetDataSize() const { return static_cast<uint32_t>(data_.size()); }

  void Recycle() override;
  // Copies number, modified flag, header members and data (the owner's
  // block size on both): a free-standing copy, or a cached block taking one
  // back.
  void Assign(const TBlock& other);

 private:
  friend class TBlobFile;
  void BeforeChange();
  void ClearContents();
  void SizeToOwner();

  TBlobFile* owner_;
  uint32_t priorBlock_ = 0;
  uint32_t nextBlock_ = 0;
  uint16_t bytesUsed_ = 0;
  uint32_t blobId_ = 0;
  uint32_t blobSize_ = 0;
  std::vector<uint8_t> data_;
  // The owner's update this block's previous state was recorded for (0: none).
  uint32_t journalSerial_ = 0;
};

}  // namespace ordo
