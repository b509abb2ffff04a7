/*
 * Keeps the bookkeeping of a file without its contents: a size, a list of handles with their own
 * positions, and a set of locked ranges. Read and Write here only move positions and adjust the
 * size, ignoring the buffer. Public calls take section_ and then call others that take it again,
 * as Close does with FindHandle, so the lock must be re-entrant for the same thread.
 */
#include "engine/files/abstract_file.h"

#include <limits>

#include "engine/files/engine_error.h"

namespace ordo {

TAbstractFile::TAbstractFile(std::string_view name, bool inMemory)
    : name_(name), memoryKind_(inMemory) {}

TAbstractFile::~TAbstractFile() = default;

uint16_t TAbstractFile::HandleCount() {
  TGuard guard(section_);
  // The cast loses nothing because AddHandle stops at 65535 entries.
  return static_cast<uint16_t>(handles_.size());
}

int32_t TAbstractFile::FindHandle(uint32_t id) {
  TGuard guard(section_);
  return HandleIndex(id);
}

int64_t TAbstractFile::GetSize() {
  TGuard guard(section_);
  return size_;
}

// Takes no lock, so the caller must hold section_. The new handle starts at position 0, and ids
// only count up, so a closed id is not given out again.
int32_t TAbstractFile::AddHandle() {
  // The handle count is a 16-bit number and ids are positive 32-bit results;
  // running out of either is "too many open files", never a wrapped id.
  if (handles_.size() >= std::numeric_limits<uint16_t>::max() ||
      lastHandleId_ >= static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return -static_cast<int32_t>(ORDO_OSEMFILE);
  }
  ++lastHandleId_;
  handles_.push_back(TFileHandleEntry{lastHandleId_, 0});
  return static_cast<int32_t>(lastHandleId_);
}

int32_t TAbstractFile::CreateFile() {
  TGuard guard(section_);
  int32_t id = AddHandle();
  // The size is reset only when a handle was obtained, so a failed call leaves the file as it was.
  if (id > 0) size_ = 0;
  return id;
}

int32_t TAbstractFile::Open() {
  TGuard guard(section_);
  return AddHandle();
}

void TAbstractFile::Close(uint32_t id) {
  TGuard guard(section_);
  int32_t index = FindHandle(id);
  if (index < 0) return;
  handles_.erase(handles_.begin() + index);
  // Ranges are taken through handles: with the last handle gone nobody can
  // release them any more, so they go too (as a disk file's go with its
  // descriptor).
  if (handles_.empty()) locked_.Clear();
}

int32_t TAbstractFile::Rename(std::string_view newName) {
  TGuard guard(section_);
  name_.assign(newName);
  return 0;
}

int32_t TAbstractFile::Delete() {
  return 0;
}

int32_t TAbstractFile::Read(uint32_t id, void* /*buffer*/, int32_t count) {
  TGuard guard(section_);
  int32_t index = FindHandle(id);
  if (index < 0 || count < 0) return index < 0 ? 0 : -1;
  int64_t& position = PositionAt(index);
  if (position < 0 || position > size_) return 0;
  // A read across the end is shortened: with size 100, position 90 and count 20 it returns 10 and
  // leaves the position at 100.
  if (position + count <= size_) {
    position += count;
    return count;
  }
  int32_t covered = static_cast<int32_t>(size_ - position);
  position = size_;
  return covered;
}

int32_t TAbstractFile::Write(uint32_t id, const void* /*buffer*/, int32_t count) {
  TGuard guard(section_);
  int32_t index = FindHandle(id);
  if (index < 0) return 0;
  if (count < 0) return -1;
  int64_t& position = PositionAt(index);
  // A write of zero bytes sets the size to the handle's position, so it can cut the file or extend
  // it.
  if (count == 0) {
    size_ = position;
    return 0;
  }
  int64_t end;
  if (__builtin_add_overflow(position, static_cast<int64_t>(count), &end)) return -1;
  if (end > size_) size_ = end;
  position = end;
  return count;
}

int32_t TAbstractFile::ReadAt(uint32_t id, int64_t offset, void* buffer, int32_t count) {
  TGuard guard(section_);
  // The id is checked first because Seek returns 0 for an unknown one, which would pass as success
  // at offset 0. The lock is held through Seek and Read, so no other thread can move the position
  // in between.
  if (offset < 0 || FindHandle(id) < 0) return -1;
  if (Seek(id, soFromBeginning, offset) != offset) return -1;
  return Read(id, buffer, count);
}

int32_t TAbstractFile::WriteAt(uint32_t id, int64_t offset, const void* buffer, int32_t count) {
  TGuard guard(section_);
  if (offset < 0 || FindHandle(id) < 0) return -1;
  if (Seek(id, soFromBeginning, offset) != offset) return -1;
  return Write(id, buffer, count);
}

bool TAbstractFile::Flush(uint32_t /*id*/) {
  return true;
}

int64_t TAbstractFile::SeekTarget(int32_t origin, int64_t offset, int64_t current, int64_t size) {
  int64_t base;
  switch (origin) {
    case soFromBeginning:
      base = 0;
      break;
    case soFromCurrent:
      base = current;
      break;
    case soFromEnd:
      base = size;
      break;
    default:
      return -1;
  }
  if (base < 0) return -1;
  int64_t target;
  // Overflow and targets before the start give -1, and Seek then leaves the position unchanged.
  // Targets past the end are allowed.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  return target;
}

int64_t TAbstractFile::Seek(uint32_t id, int32_t origin, int64_t offset) {
  TGuard guard(section_);
  int32_t index = FindHandle(id);
  if (index < 0) return 0;
  int64_t target =
      SeekTarget(origin, offset, PositionAt(index), origin == soFromEnd ? GetSize() : 0);
  if (target >= 0) PositionAt(index) = target;
  return target;
}

bool TAbstractFile::LockRange(int64_t offset, int64_t length) {
  TGuard guard(section_);
  return locked_.TryAdd(offset, length);
}

bool TAbstractFile::UnlockRange(int64_t offset, int64_t length) {
  TGuard guard(section_);
  return locked_.Remove(offset, length);
}

}  // namespace ordo
