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

TRecord::TRecord(TDataFile* owner) : owner_(owner) {
  SetSize(owner != nullptr ? owner->GetRecordSize() : kRecordHeaderSize);
}

uint32_t TRecord::GetWord(uint32_t offset) const {
  const uint8_t* p = buffer_.data() + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void TRecord::PutWord(uint32_t offset, uint32_t value) {
  uint8_t* p = buffer_.data() + offset;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void TRecord::SetSize(uint32_t size) {
  if (size == size_ && !buffer_.empty()) return;
  const size_t allocation = AllocationFor(size);
  if (buffer_.size() < allocation) buffer_.resize(allocation, 0);
  if (size > size_) std::fill(buffer_.begin() + size_, buffer_.begin() + size, 0);
  size_ = size;
}

void TRecord::Clear(bool newId) {
  const uint32_t id = newId ? owner_->NextRecordID() : 0;
  std::fill(buffer_.begin(), buffer_.end(), 0);
  if (newId) PutWord(kRecordIdOffset, id);
  PutWord(1, number_);
  modified_ = false;
}

void TRecord::LoadFrom(uint8_t* source) {
  if (owner_ != nullptr) owner_->UnscrambleRecordImage(source, size_);
  std::memcpy(buffer_.data(), source, size_);
  if (buffer_[0] == rsActive) PutWord(1, number_);
  modified_ = false;
}

void TRecord::LoadImage(uint32_t number, const uint8_t* image, uint32_t size) {
  number_ = number;
  std::memcpy(buffer_.data(), image, std::min(size_, size));
  if (buffer_[0] == rsActive) PutWord(1, number_);
  modified_ = false;
}

void TRecord::StoreTo(uint8_t* target) const {
  std::memcpy(target, buffer_.data(), size_);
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
  std::memcpy(buffer_.data(), other.buffer_.data(), std::min(size_, other.size_));
}

bool TRecord::SameBuffer(const uint8_t* buffer) const {
  return std::memcmp(buffer_.data(), buffer, size_) == 0;
}

void TRecord::CopyFieldData(const uint8_t* buffer) {
  if (size_ > kRecordHeaderSize) {
    std::memcpy(buffer_.data() + kRecordHeaderSize, buffer + kRecordHeaderSize,
                size_ - kRecordHeaderSize);
  }
  modified_ = true;
}

}  // namespace ordo
