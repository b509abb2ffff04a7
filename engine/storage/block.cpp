#include "engine/storage/block.h"

#include <algorithm>
#include <cstring>

#include "engine/files/engine_error.h"
#include "engine/storage/blob_file.h"

namespace ordo {

TBlock::TBlock(TBlobFile* owner) : owner_(owner) {
  SizeToOwner();
}

void TBlock::SizeToOwner() {
  const size_t size = owner_ != nullptr ? owner_->GetBlockDataSize() : 0;
  if (data_.size() != size) data_.assign(size, 0);
}

void TBlock::BeforeChange() {
  if (owner_ != nullptr) owner_->NoteBlockChange(*this);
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
  std::fill(data_.begin(), data_.end(), 0);
  modified_ = false;
}

void TBlock::Clear() {
  BeforeChange();
  ClearContents();
}

void TBlock::Recycle() {
  TCacheItem::Recycle();
  journalSerial_ = 0;
  SizeToOwner();
  ClearContents();
}

void TBlock::Assign(const TBlock& other) {
  if (&other == this) return;
  number_ = other.number_;
  modified_ = other.modified_;
  priorBlock_ = other.priorBlock_;
  nextBlock_ = other.nextBlock_;
  bytesUsed_ = other.bytesUsed_;
  blobId_ = other.blobId_;
  blobSize_ = other.blobSize_;
  data_ = other.data_;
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
  std::memcpy(data_.data(), source + kBlockHeaderSize, data_.size());
  modified_ = false;
}

void TBlock::StoreTo(uint8_t* target) const {
  TBlockHeader header;
  header.PriorBlock = priorBlock_;
  header.NextBlock = nextBlock_;
  header.BytesUsed = bytesUsed_;
  header.BlobID = blobId_;
  header.BlobSize = blobSize_;
  std::memcpy(target, &header, kBlockHeaderSize);
  std::memcpy(target + kBlockHeaderSize, data_.data(), data_.size());
  if (owner_ != nullptr) owner_->ScrambleBlockImage(target);
}

uint32_t TBlock::ReadData(uint32_t offset, uint32_t count, void* target) const {
  if (uint64_t(offset) + count > data_.size()) owner_->RaiseError(ORDO_INVALIDBLOBLEN);
  // Bytes used comes from the file: never trust it beyond the buffer.
  const uint32_t used = std::min<uint32_t>(bytesUsed_, static_cast<uint32_t>(data_.size()));
  const uint32_t n = used > offset ? std::min(count, used - offset) : 0;
  if (n > 0) std::memcpy(target, data_.data() + offset, n);
  return n;
}

uint32_t TBlock::WriteData(uint32_t offset, uint32_t count, const void* source) {
  if (uint64_t(offset) + count > data_.size()) owner_->RaiseError(ORDO_INVALIDBLOBLEN);
  BeforeChange();
  if (count > 0) std::memcpy(data_.data() + offset, source, count);
  bytesUsed_ = static_cast<uint16_t>(offset + count);
  modified_ = true;
  return count;
}

}  // namespace ordo
