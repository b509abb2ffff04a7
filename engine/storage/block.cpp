#include "engine/storage/block.h"

#include <algorithm>
#include <cstring>

#include "engine/files/engine_error.h"
#include "engine/storage/blob_file.h"

namespace ordo {

TBlock::TBlock(TBlobFile* owner) : Owner(owner) {
  SizeToOwner();
}

void TBlock::SizeToOwner() {
  const size_t size = Owner != nullptr ? Owner->GetBlockDataSize() : 0;
  if (Data.size() != size) Data.assign(size, 0);
}

void TBlock::BeforeChange() {
  if (Owner != nullptr) Owner->NoteBlockChange(*this);
}

void TBlock::SetBlobSize(uint32_t value) {
  if (value == BlobSize) return;
  BeforeChange();
  BlobSize = value;
  Modified = true;
}

void TBlock::SetBlobID(uint32_t value) {
  if (value == BlobID) return;
  BeforeChange();
  BlobID = value;
  Modified = true;
}

void TBlock::SetPriorBlock(uint32_t value) {
  if (value == PriorBlock) return;
  BeforeChange();
  PriorBlock = value;
  Modified = true;
}

void TBlock::SetNextBlock(uint32_t value) {
  if (value == NextBlock) return;
  BeforeChange();
  NextBlock = value;
  Modified = true;
}

void TBlock::ClearContents() {
  PriorBlock = NextBlock = BlobID = BlobSize = 0;
  BytesUsed = 0;
  std::fill(Data.begin(), Data.end(), 0);
  Modified = false;
}

void TBlock::Clear() {
  BeforeChange();
  ClearContents();
}

void TBlock::Recycle() {
  TCacheItem::Recycle();
  JournalSerial = 0;
  SizeToOwner();
  ClearContents();
}

void TBlock::LoadFrom(uint8_t* source) {
  if (Owner != nullptr) Owner->UnscrambleBlockImage(source);
  TBlockHeader header;
  std::memcpy(&header, source, kBlockHeaderSize);
  PriorBlock = header.PriorBlock;
  NextBlock = header.NextBlock;
  BytesUsed = header.BytesUsed;
  BlobID = header.BlobID;
  BlobSize = header.BlobSize;
  std::memcpy(Data.data(), source + kBlockHeaderSize, Data.size());
  Modified = false;
}

void TBlock::StoreTo(uint8_t* target) const {
  TBlockHeader header;
  header.PriorBlock = PriorBlock;
  header.NextBlock = NextBlock;
  header.BytesUsed = BytesUsed;
  header.BlobID = BlobID;
  header.BlobSize = BlobSize;
  std::memcpy(target, &header, kBlockHeaderSize);
  std::memcpy(target + kBlockHeaderSize, Data.data(), Data.size());
  if (Owner != nullptr) Owner->ScrambleBlockImage(target);
}

uint32_t TBlock::ReadData(uint32_t offset, uint32_t count, void* target) const {
  if (uint64_t(offset) + count > Data.size()) Owner->RaiseError(ORDO_INVALIDBLOBLEN);
  // Bytes used comes from the file: never trust it beyond the buffer.
  const uint32_t used = std::min<uint32_t>(BytesUsed, static_cast<uint32_t>(Data.size()));
  const uint32_t n = used > offset ? std::min(count, used - offset) : 0;
  if (n > 0) std::memcpy(target, Data.data() + offset, n);
  return n;
}

uint32_t TBlock::WriteData(uint32_t offset, uint32_t count, const void* source) {
  if (uint64_t(offset) + count > Data.size()) Owner->RaiseError(ORDO_INVALIDBLOBLEN);
  BeforeChange();
  if (count > 0) std::memcpy(Data.data() + offset, source, count);
  BytesUsed = static_cast<uint16_t>(offset + count);
  Modified = true;
  return count;
}

}  // namespace ordo
