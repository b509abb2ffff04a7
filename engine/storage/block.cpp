/*
 * Moves one cached block between its stored image and its unpacked header members and data bytes,
 * and guards changes to it. LoadFrom fills a block whose buffer already has the owner's size,
 * which Recycle and RecycleForLoad see to, and StoreTo packs it again. Setters, WriteData and
 * Clear call BeforeChange before they touch anything, so the owner still sees the old state.
 */
#include "engine/storage/block.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/files/engine_error.h"
#include "engine/storage/blob_file.h"

namespace ordo {

std::unique_ptr<TBlock> TBlock::Make(TBlobFile* owner) {
  const uint32_t size = owner != nullptr ? owner->GetBlockDataSize() : 0;
  // Object and data share one raw allocation, so the object is built in place and the class's own
  // operator delete frees both.
  void* memory = ::operator new(sizeof(TBlock) + size);
  return std::unique_ptr<TBlock>(::new (memory) TBlock(owner, size));
}

TBlock::TBlock(TBlobFile* owner, uint32_t inlineBytes) noexcept
    : owner_(owner), inlineBytes_(inlineBytes) {
  data_ = reinterpret_cast<uint8_t*>(this) + sizeof(TBlock);
  dataSize_ = inlineBytes;
  std::memset(data_, 0, dataSize_);
}

void TBlock::SizeData(uint32_t size) {
  if (size == dataSize_) return;
  // Contents are lost when the room moves, so callers fill it afterwards. With 494 inline bytes, a
  // size of 1006 takes a separate buffer, and a later return to 494 frees it and uses the inline
  // bytes again.
  if (size <= inlineBytes_) {
    ownData_.reset();
    data_ = reinterpret_cast<uint8_t*>(this) + sizeof(TBlock);
  } else {
    ownData_ = std::make_unique_for_overwrite<uint8_t[]>(size);
    data_ = ownData_.get();
  }
  dataSize_ = size;
}

void TBlock::SizeToOwner() {
  const uint32_t size = owner_ != nullptr ? owner_->GetBlockDataSize() : 0;
  if (size == dataSize_) return;
  SizeData(size);
  std::memset(data_, 0, dataSize_);
}

void TBlock::BeforeChange() {
  if (owner_ == nullptr) return;
  // The file's bytes of a block about to change first are at hand here:
  // they are offered as read (the write-out's before-image needs them).
  if (IsAsStored()) owner_->OfferStoredBlock(*this);
  owner_->NoteBlockChange(*this);
}

void TBlock::SetBlobSize(uint32_t value) {
  if (value == blobSize_) return;
  BeforeChange();
  blobSize_ = value;
  modified_ = true;
}

void TBlock::SetBlobID(uint32_t value) {
  if (value == blobId_) return;
  BeforeChange();
  blobId_ = value;
  modified_ = true;
}

void TBlock::SetPriorBlock(uint32_t value) {
  if (value == priorBlock_) return;
  BeforeChange();
  priorBlock_ = value;
  modified_ = true;
}

void TBlock::SetNextBlock(uint32_t value) {
  if (value == nextBlock_) return;
  BeforeChange();
  nextBlock_ = value;
  modified_ = true;
}

void TBlock::ClearContents() {
  priorBlock_ = nextBlock_ = blobId_ = blobSize_ = 0;
  bytesUsed_ = 0;
  std::memset(data_, 0, dataSize_);
  modified_ = false;
  asStored_ = false;
}

void TBlock::Clear() {
  BeforeChange();
  ClearContents();
}

void TBlock::Recycle() {
  TCacheItem::Recycle();
  journalSerial_ = 0;
  beforeSerial_ = 0;
  SizeToOwner();
  ClearContents();
}

void TBlock::RecycleForLoad() {
  TCacheItem::Recycle();
  journalSerial_ = 0;
  beforeSerial_ = 0;
  // Until LoadFrom succeeds, the old bytes must not pass for those stored under the new number.
  asStored_ = false;
  SizeToOwner();
}

void TBlock::Assign(const TBlock& other) {
  if (&other == this) return;
  number_ = other.number_;
  modified_ = other.modified_;
  // The copied state need not match the file, so it must not be offered as a stored image.
  asStored_ = false;
  priorBlock_ = other.priorBlock_;
  nextBlock_ = other.nextBlock_;
  bytesUsed_ = other.bytesUsed_;
  blobId_ = other.blobId_;
  blobSize_ = other.blobSize_;
  SizeData(other.dataSize_);
  std::memcpy(data_, other.data_, dataSize_);
}

void TBlock::LoadFrom(uint8_t* source) {
  if (owner_ != nullptr) owner_->UnscrambleBlockImage(source);
  TBlockHeader header;
  std::memcpy(&header, source, kBlockHeaderSize);
  priorBlock_ = header.PriorBlock;
  nextBlock_ = header.NextBlock;
  bytesUsed_ = header.BytesUsed;
  blobId_ = header.BlobID;
  blobSize_ = header.BlobSize;
  std::memcpy(data_, source + kBlockHeaderSize, dataSize_);
  modified_ = false;
  asStored_ = true;
}

void TBlock::StoreTo(uint8_t* target) const {
  TBlockHeader header;
  header.PriorBlock = priorBlock_;
  header.NextBlock = nextBlock_;
  header.BytesUsed = bytesUsed_;
  header.BlobID = blobId_;
  header.BlobSize = blobSize_;
  std::memcpy(target, &header, kBlockHeaderSize);
  std::memcpy(target + kBlockHeaderSize, data_, dataSize_);
  // Scrambling works on the target, so the cached data stay readable.
  if (owner_ != nullptr) owner_->ScrambleBlockImage(target);
}

uint32_t TBlock::ReadData(uint32_t offset, uint32_t count, void* target) const {
  // The sum is widened because a 32-bit one could wrap: offset 0xFFFFFFFF plus 2 would give 1 and
  // pass.
  if (uint64_t(offset) + count > dataSize_) owner_->RaiseError(ORDO_INVALIDBLOBLEN);
  // Bytes used comes from the file: never trust it beyond the buffer.
  const uint32_t used = std::min<uint32_t>(bytesUsed_, dataSize_);
  // With 100 bytes used, asking for 20 at offset 90 gives 10, and offset 100 or beyond gives 0.
  const uint32_t n = used > offset ? std::min(count, used - offset) : 0;
  if (n > 0) std::memcpy(target, data_ + offset, n);
  return n;
}

uint32_t TBlock::WriteData(uint32_t offset, uint32_t count, const void* source) {
  if (uint64_t(offset) + count > dataSize_) owner_->RaiseError(ORDO_INVALIDBLOBLEN);
  BeforeChange();
  if (count > 0) std::memcpy(data_ + offset, source, count);
  // The end of this write becomes the used length even when it is lower than before: 10 bytes at
  // offset 20 leave 30 used.
  bytesUsed_ = static_cast<uint16_t>(offset + count);
  modified_ = true;
  return count;
}

}  // namespace ordo
