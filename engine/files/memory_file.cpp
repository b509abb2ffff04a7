#include "engine/files/memory_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ordo {

TMemoryFile::TMemoryFile(std::string_view name) : TAbstractFile(name, true) {}

TMemoryFile::~TMemoryFile() = default;

uint32_t TMemoryFile::AllocatedSize() {
  TGuard guard(section_);
  return allocated_;
}

bool TMemoryFile::Reserve(int64_t needed) {
  if (needed <= static_cast<int64_t>(allocated_)) return true;
  if (needed > kMaxMemoryFileSize) return false;
  // Grow by half again at least, rounded up to whole blocks.
  int64_t wanted = std::max<int64_t>(needed, static_cast<int64_t>(allocated_) + allocated_ / 2);
  wanted = (wanted + kBlockSize - 1) / kBlockSize * kBlockSize;
  wanted = std::min<int64_t>(wanted, kMaxMemoryFileSize);
  // realloc moves large blocks by remapping pages instead of copying them;
  // only the part beyond the old allocation needs zeroing, since the bytes
  // between the size and the old allocation are zero already.
  void* grown = std::realloc(buffer_.get(), static_cast<size_t>(wanted));
  if (grown == nullptr) return false;
  (void)buffer_.release();
  buffer_.reset(static_cast<uint8_t*>(grown));
  std::memset(buffer_.get() + allocated_, 0, static_cast<size_t>(wanted - allocated_));
  allocated_ = static_cast<uint32_t>(wanted);
  return true;
}

bool TMemoryFile::Resize(int64_t newSize) {
  if (newSize == 0) {
    buffer_.reset();
    allocated_ = 0;
  } else if (newSize < size_) {
    std::memset(buffer_.get() + newSize, 0, static_cast<size_t>(size_ - newSize));
  } else if (!Reserve(newSize)) {
    return false;
  }
  size_ = newSize;
  return true;
}

int32_t TMemoryFile::CreateFile() {
  TGuard guard(section_);
  int32_t id = TAbstractFile::CreateFile();
  if (id > 0) {
    buffer_.reset();
    allocated_ = 0;
  }
  return id;
}

int32_t TMemoryFile::Read(uint32_t id, void* buffer, int32_t count) {
  TGuard guard(section_);
  int32_t index = FindHandle(id);
  if (index < 0) return 0;
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  int64_t from = PositionAt(index);
  int32_t covered = TAbstractFile::Read(id, buffer, count);
  if (covered > 0) std::memcpy(buffer, buffer_.get() + from, static_cast<size_t>(covered));
  return covered;
}

int32_t TMemoryFile::Write(uint32_t id, const void* buffer, int32_t count) {
  TGuard guard(section_);
  int32_t index = FindHandle(id);
  if (index < 0) return 0;
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  int64_t& position = PositionAt(index);
  if (count == 0) return Resize(position) ? 0 : -1;
  int64_t end;
  if (__builtin_add_overflow(position, static_cast<int64_t>(count), &end) ||
      end > kMaxMemoryFileSize || !Reserve(end)) {
    return -1;
  }
  // The bytes between the old end and the position are already zero.
  std::memcpy(buffer_.get() + position, buffer, static_cast<size_t>(count));
  if (end > size_) size_ = end;
  position = end;
  return count;
}

}  // namespace ordo
