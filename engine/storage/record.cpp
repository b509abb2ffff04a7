#include "engine/storage/record.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "engine/storage/data_file.h"
#include "engine/storage/data_header.h"

namespace ordo {

// A cache of a million records holds a million of these (record.h).
static_assert(sizeof(TRecord) <= 88, "a record object takes at most 88 bytes");

namespace {

constexpr size_t kRecordAllocationStep = 64;

size_t AllocationFor(uint32_t size) {
  const size_t wanted = std::max<size_t>(size, kRecordHeaderSize);
  return (wanted + kRecordAllocationStep - 1) / kRecordAllocationStep * kRecordAllocationStep;
}

// A slab slot's buffer: the record size rounded to the records' alignment
// only (the next slot's record follows it), so a slot of a 40-byte record
// takes 128 bytes (two cache lines), not the 152 a 64-byte step gives: a
// cache of a million records faults and zeroes 24 MB less and spreads over
// fewer lines.
size_t SlabRoomFor(uint32_t size) {
  const size_t wanted = std::max<size_t>(size, kRecordHeaderSize);
  constexpr size_t kStep = alignof(TRecord);
  return (wanted + kStep - 1) / kStep * kStep;
}

}  // namespace

TRecord::TRecord(TDataFile* owner) : owner_(owner) {
  SetSize(owner != nullptr ? owner->GetRecordSize() : kRecordHeaderSize);
}

TRecord::TRecord(TDataFile* owner, TSlabBlock* block, uint8_t* storage, uint32_t room)
    : owner_(owner), buffer_(storage), block_(block) {
  std::memset(storage, 0, room);
  SetSize(owner != nullptr ? owner->GetRecordSize() : kRecordHeaderSize);
}

TRecord::~TRecord() {
  if (heapBuffer_) delete[] buffer_;
}

uint32_t TRecord::GetWord(uint32_t offset) const {
  const uint8_t* p = buffer_ + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void TRecord::PutWord(uint32_t offset, uint32_t value) {
  // Little-endian, as every stored word (written in one store).
  uint8_t* p = buffer_ + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

void TRecord::SetSize(uint32_t size) {
  if (size == size_ && buffer_ != nullptr) return;
  const uint32_t room = Room();
  if (room < size) {
    const size_t allocation = AllocationFor(size);
    // The bytes so far move along; the new ones are zero.
    uint8_t* grown = new uint8_t[allocation]();
    if (buffer_ != nullptr) std::memcpy(grown, buffer_, room);
    if (heapBuffer_) delete[] buffer_;
    buffer_ = grown;
    heapBuffer_ = true;
  }
  if (size > size_) std::memset(buffer_ + size_, 0, size - size_);
  size_ = size;
  sameAsStored_ = false;
}

void TRecord::Clear(bool newId) {
  const uint32_t id = newId ? owner_->NextRecordID() : 0;
  std::memset(buffer_, 0, Room());
  if (newId) PutWord(kRecordIdOffset, id);
  PutWord(1, number_);
  modified_ = false;
  sameAsStored_ = false;
}

void TRecord::LoadFrom(uint8_t* source) {
  if (owner_ != nullptr) owner_->UnscrambleRecordImage(source, size_);
  std::memcpy(buffer_, source, size_);
  // The file's bytes, unless the load puts the own number into the word at
  // 1: a record read can serve as its before-image then (SameAsStored).
  sameAsStored_ = buffer_[0] != rsActive || GetWord(1) == number_;
  if (buffer_[0] == rsActive) PutWord(1, number_);
  modified_ = false;
}

void TRecord::LoadImage(uint32_t number, const uint8_t* image, uint32_t size) {
  number_ = number;
  std::memcpy(buffer_, image, std::min(size_, size));
  sameAsStored_ = false;
  if (buffer_[0] == rsActive) PutWord(1, number_);
  modified_ = false;
}

void TRecord::StoreTo(uint8_t* target) const {
  std::memcpy(target, buffer_, size_);
  if (owner_ != nullptr) owner_->ScrambleRecordImage(target, size_);
}

void TRecord::SetStatus(uint8_t status) {
  buffer_[0] = status;
  modified_ = true;
}

uint32_t TRecord::GetNextDeleted() const {
  return buffer_[0] == rsActive ? 0 : GetWord(1);
}

void TRecord::SetNextDeleted(uint32_t next) {
  PutWord(1, next);
  modified_ = true;
}

uint32_t TRecord::GetRecordID() const {
  return GetWord(kRecordIdOffset);
}

void TRecord::SetRecordID(uint32_t id) {
  PutWord(kRecordIdOffset, id);
  modified_ = true;
}

void TRecord::Renumber(uint32_t number) {
  if (number == number_) return;
  number_ = number;
  sameAsStored_ = false;
  if (buffer_[0] == rsActive) PutWord(1, number);
}

void TRecord::Recycle() {
  TCacheItem::Recycle();
  if (owner_ != nullptr) SetSize(owner_->GetRecordSize());
  Clear(false);
}

void TRecord::Assign(const TRecord& other) {
  owner_ = other.owner_;
  modified_ = other.modified_;
  number_ = other.number_;
  std::memcpy(buffer_, other.buffer_, std::min(size_, other.size_));
  sameAsStored_ = false;
}

bool TRecord::SameBuffer(const uint8_t* buffer) const {
  return std::memcmp(buffer_, buffer, size_) == 0;
}

void TRecord::CopyFieldData(const uint8_t* buffer) {
  if (size_ > kRecordHeaderSize) {
    std::memcpy(buffer_ + kRecordHeaderSize, buffer + kRecordHeaderSize, size_ - kRecordHeaderSize);
  }
  modified_ = true;
}

// ---------------------------------------------------------------------------
// Slab
// ---------------------------------------------------------------------------

// A block: this header, then Slots slots of Stride bytes (the record, then
// its Room buffer bytes). Slots below Used were handed out at least once;
// the free ones among them are chained through their first word.
struct TRecord::TSlabBlock {
  TRecordSlab* Slab = nullptr;
  TSlabBlock* Older = nullptr;  // the slab's list of blocks with a free slot
  TSlabBlock* Newer = nullptr;
  bool Open = false;
  bool Large = false;  // kLargeBlockBytes, aligned to them
  uint32_t Room = 0;
  uint32_t Stride = 0;
  uint32_t Slots = 0;
  uint32_t Used = 0;
  uint32_t Live = 0;
  void* Free = nullptr;

  static size_t HeaderBytes();
  uint8_t* Slot(uint32_t i) {
    return reinterpret_cast<uint8_t*>(this) + HeaderBytes() + size_t(i) * Stride;
  }
  bool HasRoom() const { return Free != nullptr || Used < Slots; }
};

// A cache line's multiple: the slots of a large block (aligned to its size)
// start on a line, so a slot of a line's multiple keeps to its own lines.
size_t TRecord::TSlabBlock::HeaderBytes() {
  constexpr size_t kLine = 64;
  return (sizeof(TSlabBlock) + kLine - 1) / kLine * kLine;
}

uint32_t TRecord::Room() const {
  if (heapBuffer_) return static_cast<uint32_t>(AllocationFor(size_));
  return block_ != nullptr ? block_->Room : 0;
}

namespace {

// The object, then the buffer right behind it (8-byte aligned, as every
// member of the object).
constexpr size_t kRecordObjectBytes =
    (sizeof(TRecord) + alignof(TRecord) - 1) / alignof(TRecord) * alignof(TRecord);

// A large block's memory: aligned to its size and advised as huge pages, so
// that a cache filling with records faults its memory in a few steps
// instead of one per page.
void* NewLargeBlockMemory() {
  void* memory =
      ::operator new(TRecordSlab::kLargeBlockBytes, std::align_val_t{TRecordSlab::kLargeBlockBytes});
  // Only advice: without huge pages the block is faulted page by page.
  static_cast<void>(madvise(memory, TRecordSlab::kLargeBlockBytes, MADV_HUGEPAGE));
  return memory;
}

void DeleteBlockMemory(void* block, bool large) {
  if (large) {
    ::operator delete(block, std::align_val_t{TRecordSlab::kLargeBlockBytes});
  } else {
    ::operator delete(block);
  }
}

}  // namespace

void TRecord::operator delete(TRecord* record, std::destroying_delete_t) {
  TSlabBlock* block = record->block_;
  record->~TRecord();
  if (block == nullptr) {
    ::operator delete(record);
  } else {
    block->Slab->Release(block, record);
  }
}

TRecordSlab::~TRecordSlab() {
  // Only blocks with room are listed; a block still holding a record (a
  // leak of the owner) stays allocated rather than leaving it dangling.
  while (open_ != nullptr) {
    TRecord::TSlabBlock* block = open_;
    Unlink(block);
    if (block->Live == 0) DeleteBlockMemory(block, block->Large);
  }
}

std::unique_ptr<TRecord> TRecordSlab::Make(TDataFile* owner) {
  const uint32_t room = static_cast<uint32_t>(
      SlabRoomFor(owner != nullptr ? owner->GetRecordSize() : kRecordHeaderSize));
  TRecord::TSlabBlock* block = open_;
  if (block == nullptr || block->Room != room) {
    const size_t stride = kRecordObjectBytes + room;
    // A slab that already holds kSmallBlocks blocks is a large cache filling.
    const bool large = blockCount_ >= kSmallBlocks && stride <= kBlockBytes;
    const size_t bytes = large ? kLargeBlockBytes : kBlockBytes;
    const size_t slots = std::max<size_t>(1, (bytes - TRecord::TSlabBlock::HeaderBytes()) / stride);
    void* memory = large ? NewLargeBlockMemory()
                         : ::operator new(TRecord::TSlabBlock::HeaderBytes() + slots * stride);
    block = new (memory) TRecord::TSlabBlock();
    block->Large = large;
    block->Slab = this;
    block->Room = room;
    block->Stride = static_cast<uint32_t>(stride);
    block->Slots = static_cast<uint32_t>(slots);
    ++blockCount_;
    block->Older = open_;
    if (open_ != nullptr) open_->Newer = block;
    open_ = block;
    block->Open = true;
  }
  uint8_t* slot = nullptr;
  if (block->Free != nullptr) {
    slot = static_cast<uint8_t*>(block->Free);
    std::memcpy(&block->Free, slot, sizeof(void*));
  } else {
    slot = block->Slot(block->Used++);
  }
  ++block->Live;
  ++live_;
  if (!block->HasRoom()) Unlink(block);
  // Constructing into a slot allocates nothing and cannot fail.
  TRecord* record = new (slot) TRecord(owner, block, slot + kRecordObjectBytes, room);
  return std::unique_ptr<TRecord>(record);
}

void TRecordSlab::Release(TRecord::TSlabBlock* block, void* slot) {
  std::memcpy(slot, &block->Free, sizeof(void*));
  block->Free = slot;
  --block->Live;
  --live_;
  if (!block->Open) {
    block->Older = open_;
    block->Newer = nullptr;
    if (open_ != nullptr) open_->Newer = block;
    open_ = block;
    block->Open = true;
  }
  // An empty block goes unless it is the only one with room.
  if (block->Live == 0 && (block->Older != nullptr || block->Newer != nullptr)) {
    Unlink(block);
    --blockCount_;
    DeleteBlockMemory(block, block->Large);
  }
}

void TRecordSlab::Unlink(TRecord::TSlabBlock* block) {
  if (!block->Open) return;
  if (block->Older != nullptr) block->Older->Newer = block->Newer;
  if (block->Newer != nullptr) {
    block->Newer->Older = block->Older;
  } else {
    open_ = block->Older;
  }
  block->Older = block->Newer = nullptr;
  block->Open = false;
}

}  // namespace ordo
