/*
 * Carries out file operations on disk by turning handle ids into calls on a single platform
 * descriptor. An opening call obtains the descriptor and adds a handle; transfers then check the
 * id, work at sharedPosition_ and advance it by the bytes moved; closing the last handle releases
 * the descriptor and the range list together. The operations run under section_, which guards the
 * descriptor, the position and the list; only the wait in LockRangeWaiting steps outside it.
 * Create, open, rename and delete report platform failures as negated engine codes, while
 * transfers answer -1 or the platform's own result.
 */
#include "engine/files/physical_file.h"

#include <cerrno>

#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "platform/last_error.h"
#include "platform/lock_wait.h"
#include "platform/os_error.h"

namespace ordo {

namespace {

// The negated engine code of the last failed platform call.
int32_t LastOSErrorCode() {
  // Negative, so that callers can tell an error from a handle id by its sign.
  return -static_cast<int32_t>(MapOSError());
}

}  // namespace

TPhysicalFile::TPhysicalFile(std::string_view name) : TAbstractFile(name, false) {}

TPhysicalFile::~TPhysicalFile() {
  CloseHandle();
}

// Takes no lock itself: CreateFile, Open and Close call it holding section_. Resetting handle_
// lets a later call, such as the destructor's after a Close, skip the platform close.
void TPhysicalFile::CloseHandle() {
  if (handle_ != platform::kInvalidDiskHandle) {
    // A failed close cannot be acted on: the descriptor is gone either way.
    platform::CloseDiskFile(handle_);
    handle_ = platform::kInvalidDiskHandle;
  }
  // The descriptor's byte-range locks went with it.
  locked_.Clear();
}

int64_t TPhysicalFile::GetSize() {
  TGuard guard(section_);
  if (handle_ == platform::kInvalidDiskHandle) return -1;
  return platform::GetDiskFileSize(handle_);
}

int32_t TPhysicalFile::CreateFile() {
  TGuard guard(section_);
  // A second create would replace the descriptor and rewind the position under handles already in
  // use.
  if (handle_ != platform::kInvalidDiskHandle) return -static_cast<int32_t>(ORDO_OSEACCES);
  platform::DiskHandle handle = platform::CreateDiskFile(TrimBlanks(name_), Temporary);
  if (handle == platform::kInvalidDiskHandle) return LastOSErrorCode();
  handle_ = handle;
  sharedPosition_ = 0;
  ReadOnly = false;
  DiskReadOnly = false;
  int32_t id = AddHandle();
  if (id < 0) CloseHandle();
  return id;
}

int32_t TPhysicalFile::Open() {
  TGuard guard(section_);
  // Only the first open reaches the disk. With a descriptor present this block is skipped, and the
  // new handle shares its mode and current position.
  if (handle_ == platform::kInvalidDiskHandle) {
    ReadOnly = false;
    DiskReadOnly = false;
    const std::string name = TrimBlanks(name_);
    uint32_t share = Exclusive ? platform::fmShareExclusive : platform::fmShareDenyNone;
    platform::DiskHandle handle =
        platform::OpenDiskFile(name, platform::fmOpenReadWrite | share, Temporary);
    if (handle == platform::kInvalidDiskHandle) {
      if (platform::GetOSLastError() == ENOENT) return LastOSErrorCode();
      // A file that cannot be opened for writing (read-only attribute, no
      // write permission, held by another program for writing) is tried once
      // more for reading only; the attributes tell whether it is read-only
      // on disk.
      const int32_t attributes = platform::GetDiskFileAttributes(name);
      if (attributes < 0) return LastOSErrorCode();
      DiskReadOnly = (attributes & platform::faReadOnly) != 0;
      handle = platform::OpenDiskFile(name, platform::fmOpenRead | share, Temporary);
      if (handle == platform::kInvalidDiskHandle) return LastOSErrorCode();
      // Set only once the retry has succeeded. DiskReadOnly may still be false here, when
      // something other than the attribute prevented writing.
      ReadOnly = true;
    }
    handle_ = handle;
    sharedPosition_ = 0;
  }
  int32_t id = AddHandle();
  // A failed AddHandle must not close a descriptor that earlier handles still use.
  if (id < 0 && handles_.empty()) CloseHandle();
  return id;
}

void TPhysicalFile::Close(uint32_t id) {
  TGuard guard(section_);
  TAbstractFile::Close(id);
  if (handles_.empty()) CloseHandle();
}

int32_t TPhysicalFile::Rename(std::string_view newName) {
  TGuard guard(section_);
  if (!platform::MoveDiskFile(TrimBlanks(name_), TrimBlanks(newName))) return LastOSErrorCode();
  // The name changes only after the move succeeded, and keeps its blanks, which are trimmed
  // whenever it is passed to the platform.
  name_.assign(newName);
  return 0;
}

int32_t TPhysicalFile::Delete() {
  TGuard guard(section_);
  if (!platform::DeleteDiskFile(TrimBlanks(name_))) return LastOSErrorCode();
  return 0;
}

int32_t TPhysicalFile::Read(uint32_t id, void* buffer, int32_t count) {
  TGuard guard(section_);
  if (HandleIndex(id) < 0) return 0;
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  if (count == 0) return 0;
  int32_t done = platform::ReadDiskFileAt(handle_, sharedPosition_, buffer, count);
  // A short read moves the position by what was done: at 100, asking for 50 bytes and getting 30
  // leaves it at 130.
  if (done > 0) sharedPosition_ += done;
  return done;
}

int32_t TPhysicalFile::Write(uint32_t id, const void* buffer, int32_t count) {
  TGuard guard(section_);
  if (HandleIndex(id) < 0) return 0;
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  // Writing zero bytes sets the file's length to the shared position: at 8192 the file becomes
  // 8192 bytes long.
  if (count == 0) return platform::SetDiskFileSize(handle_, sharedPosition_) ? 0 : -1;
  int32_t done = platform::WriteDiskFileAt(handle_, sharedPosition_, buffer, count);
  if (done > 0) sharedPosition_ += done;
  return done;
}

int32_t TPhysicalFile::ReadAt(uint32_t id, int64_t offset, void* buffer, int32_t count) {
  TGuard guard(section_);
  if (offset < 0 || HandleIndex(id) < 0) return -1;
  // The position moves before the count is checked, so a zero-length or rejected call still leaves
  // it at offset. Reading 512 bytes at 4096 leaves it at 4608.
  sharedPosition_ = offset;
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  if (count == 0) return 0;
  int32_t done = platform::ReadDiskFileAt(handle_, offset, buffer, count);
  if (done > 0) sharedPosition_ += done;
  return done;
}

int32_t TPhysicalFile::WriteAt(uint32_t id, int64_t offset, const void* buffer, int32_t count) {
  TGuard guard(section_);
  if (offset < 0 || HandleIndex(id) < 0) return -1;
  sharedPosition_ = offset;
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  if (count == 0) return platform::SetDiskFileSize(handle_, offset) ? 0 : -1;
  int32_t done = platform::WriteDiskFileAt(handle_, offset, buffer, count);
  if (done > 0) sharedPosition_ += done;
  return done;
}

bool TPhysicalFile::Flush(uint32_t /*id*/) {
  TGuard guard(section_);
  return handle_ != platform::kInvalidDiskHandle && platform::FlushDiskFile(handle_);
}

int64_t TPhysicalFile::Seek(uint32_t id, int32_t origin, int64_t offset) {
  TGuard guard(section_);
  if (HandleIndex(id) < 0) return 0;
  int64_t size = 0;
  // Only a seek from the end needs the size, so other origins spare the platform call.
  if (origin == soFromEnd) {
    size = platform::GetDiskFileSize(handle_);
    if (size < 0) return -1;
  }
  int64_t target = SeekTarget(origin, offset, sharedPosition_, size);
  if (target >= 0) sharedPosition_ = target;
  return target;
}

bool TPhysicalFile::LockRange(int64_t offset, int64_t length) {
  TGuard guard(section_);
  // The list must be asked first: the kernel does not refuse an overlapping lock made through the
  // same open file description.
  if (handle_ == platform::kInvalidDiskHandle || !locked_.TryAdd(offset, length)) return false;
  if (!platform::LockDiskRange(handle_, offset, length)) {
    locked_.Remove(offset, length);
    return false;
  }
  return true;
}

TPhysicalFile::TLockWait TPhysicalFile::LockRangeWaiting(int64_t offset, int64_t length,
                                                         uint32_t waitMs) {
  platform::DiskHandle handle = platform::kInvalidDiskHandle;
  {
    TGuard guard(section_);
    if (handle_ == platform::kInvalidDiskHandle) return TLockWait::Refused;
    if (!locked_.TryAdd(offset, length)) return TLockWait::HeldHere;
    if (platform::LockDiskRange(handle_, offset, length)) return TLockWait::Taken;
    // Waiting helps only against another holder, which EWOULDBLOCK reports; other errors end the
    // attempt at once.
    if (waitMs == 0 || platform::GetOSLastError() != EWOULDBLOCK) {
      locked_.Remove(offset, length);
      return TLockWait::Refused;
    }
    // Copied under the lock, because the wait below runs without it and must not read handle_.
    handle = handle_;
  }
  // The descriptor stays open meanwhile: the caller's handle keeps it.
  const bool taken = platform::LockDiskRangeWaiting(handle, offset, length, waitMs);
  TGuard guard(section_);
  if (taken) return TLockWait::Taken;
  locked_.Remove(offset, length);
  return TLockWait::Refused;
}

bool TPhysicalFile::UnlockRange(int64_t offset, int64_t length) {
  TGuard guard(section_);
  // A range missing from the list never reaches the kernel: with 10 bytes held at 100, unlocking 5
  // at 100 fails here.
  if (handle_ == platform::kInvalidDiskHandle || !locked_.Remove(offset, length)) return false;
  if (!platform::UnlockDiskRange(handle_, offset, length)) {
    // Still held by the operating system: keep it in the list as well.
    locked_.TryAdd(offset, length);
    return false;
  }
  return true;
}

}  // namespace ordo
