#include "engine/storage/record.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/data_file.h"
#include "engine/storage/data_header.h"

namespace ordo {

namespace {

constexpr size_t kRecordAllocationStep = 64;

size_t AllocationFor(uint32_t size) {
  const size_t wanted = std::max<size_t>(size, kRecordHeaderSize);
  return (wanted + kRecordAllocationStep - 1) / kRecordAllocationStep * kRecordAllocationStep;
}

}  // namespace

TRecord::TRecord(TDataFile* owner) : Owner(owner) {
  SetSize(owner != nullptr ? owner->GetRecordSize() : kRecordHeaderSize);
}

uint32_t TRecord::GetWord(uint32_t offset) const {
  const uint8_t* p = Buffer.data() + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void TRecord::PutWord(uint32_t offset, uint32_t value) {
  uint8_t* p = Buffer.data() + offset;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void TRecord::SetSize(uint32_t size) {
  if (size == Size && !Buffer.empty()) return;
  const size_t allocation = AllocationFor(size);
  if (Buffer.size() < allocation) Buffer.resize(allocation, 0);
  if (size > Size) std::fill(Buffer.begin() + Size, Buffer.begin() + size, 0);
  Size = size;
}

void TRecord::Clear(bool newId) {
  const uint32_t id = newId ? Owner->NextRecordID() : 0;
  std::fill(Buffer.begin(), Buffer.end(), 0);
  if (newId) PutWord(kRecordIdOffset, id);
  PutWord(1, Number);
  Modified = false;
}

void TRecord::LoadFrom(uint8_t* source) {
  if (Owner != nullptr) Owner->UnscrambleRecordImage(source, Size);
  std::memcpy(Buffer.data(), source, Size);
  if (Buffer[0] == rsActive) PutWord(1, Number);
  Modified = false;
}

void TRecord::StoreTo(uint8_t* target) const {
  std::memcpy(target, Buffer.data(), Size);
  if (Owner != nullptr) Owner->ScrambleRecordImage(target, Size);
}

void TRecord::SetStatus(uint8_t status) {
  Buffer[0] = status;
  Modified = true;
}

uint32_t TRecord::GetNextDeleted() const {
  return Buffer[0] == rsActive ? 0 : GetWord(1);
}

void TRecord::SetNextDeleted(uint32_t next) {
  PutWord(1, next);
  Modified = true;
}

uint32_t TRecord::GetRecordID() const {
  return GetWord(kRecordIdOffset);
}

void TRecord::SetRecordID(uint32_t id) {
  PutWord(kRecordIdOffset, id);
  Modified = true;
}

void TRecord::Renumber(uint32_t number) {
  if (number == Number) return;
  Number = number;
  if (Buffer[0] == rsActive) PutWord(1, number);
}

void TRecord::Recycle() {
  TCacheItem::Recycle();
  if (Owner != nullptr) SetSize(Owner->GetRecordSize());
  Clear(false);
}

void TRecord::Assign(const TRecord& other) {
  Owner = other.Owner;
  Modified = other.Modified;
  Number = other.Number;
  std::memcpy(Buffer.data(), other.Buffer.data(), std::min(Size, other.Size));
}

bool TRecord::SameBuffer(const uint8_t* buffer) const {
  return std::memcmp(Buffer.data(), buffer, Size) == 0;
}

void TRecord::CopyFieldData(const uint8_t* buffer) {
  if (Size > kRecordHeaderSize) {
    std::memcpy(Buffer.data() + kRecordHeaderSize, buffer + kRecordHeaderSize,
                Size - kRecordHeaderSize);
  }
  Modified = true;
}

}  // namespace ordo
