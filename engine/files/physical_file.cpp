#include "engine/files/physical_file.h"

#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "platform/os_error.h"

namespace ordo {

namespace {

// The negated engine code of the last failed platform call.
int32_t LastOSErrorCode() {
  return -static_cast<int32_t>(MapOSError());
}

}  // namespace

TPhysicalFile::TPhysicalFile(std::string_view name) : TAbstractFile(name, false) {}

TPhysicalFile::~TPhysicalFile() {
  CloseHandle();
}

void TPhysicalFile::CloseHandle() {
  if (Handle != platform::kInvalidDiskHandle) {
    // A failed close cannot be acted on: the descriptor is gone either way.
    platform::CloseDiskFile(Handle);
    Handle = platform::kInvalidDiskHandle;
  }
  // The descriptor's byte-range locks went with it.
  Locked.Clear();
}

int64_t TPhysicalFile::GetSize() {
  TGuard guard(Section);
  if (Handle == platform::kInvalidDiskHandle) return -1;
  return platform::GetDiskFileSize(Handle);
}

int32_t TPhysicalFile::CreateFile() {
  TGuard guard(Section);
  if (Handle != platform::kInvalidDiskHandle) return -static_cast<int32_t>(ORDO_OSEACCES);
  platform::DiskHandle handle = platform::CreateDiskFile(TrimBlanks(Name), Temporary);
  if (handle == platform::kInvalidDiskHandle) return LastOSErrorCode();
  Handle = handle;
  SharedPosition = 0;
  ReadOnly = false;
  DiskReadOnly = false;
  int32_t id = AddHandle();
  if (id < 0) CloseHandle();
  return id;
}

int32_t TPhysicalFile::Open() {
  TGuard guard(Section);
  if (Handle == platform::kInvalidDiskHandle) {
    ReadOnly = false;
    DiskReadOnly = false;
    int32_t attributes = platform::GetDiskFileAttributes(TrimBlanks(Name));
    if (attributes < 0) return LastOSErrorCode();
    if (attributes & platform::faReadOnly) {
      ReadOnly = true;
      DiskReadOnly = true;
    }
    uint32_t share = Exclusive ? platform::fmShareExclusive : platform::fmShareDenyNone;
    uint32_t access = ReadOnly ? platform::fmOpenRead : platform::fmOpenReadWrite;
    platform::DiskHandle handle =
        platform::OpenDiskFile(TrimBlanks(Name), access | share, Temporary);
    if (handle == platform::kInvalidDiskHandle) {
      // A file that cannot be opened for writing (held by another program for
      // writing, no write permission) is tried once more for reading only.
      if (ReadOnly) return LastOSErrorCode();
      handle = platform::OpenDiskFile(TrimBlanks(Name), platform::fmOpenRead | share, Temporary);
      if (handle == platform::kInvalidDiskHandle) return LastOSErrorCode();
      ReadOnly = true;
    }
    Handle = handle;
    SharedPosition = 0;
  }
  int32_t id = AddHandle();
  if (id < 0 && Handles.empty()) CloseHandle();
  return id;
}

void TPhysicalFile::Close(uint32_t id) {
  TGuard guard(Section);
  TAbstractFile::Close(id);
  if (Handles.empty()) CloseHandle();
}

int32_t TPhysicalFile::Rename(std::string_view newName) {
  TGuard guard(Section);
  if (!platform::MoveDiskFile(TrimBlanks(Name), TrimBlanks(newName))) return LastOSErrorCode();
  Name.assign(newName);
  return 0;
}

int32_t TPhysicalFile::Delete() {
  TGuard guard(Section);
  if (!platform::DeleteDiskFile(TrimBlanks(Name))) return LastOSErrorCode();
  return 0;
}

int32_t TPhysicalFile::Read(uint32_t id, void* buffer, int32_t count) {
  TGuard guard(Section);
  if (FindHandle(id) < 0) return 0;
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  if (count == 0) return 0;
  int32_t done = platform::ReadDiskFileAt(Handle, SharedPosition, buffer, count);
  if (done > 0) SharedPosition += done;
  return done;
}

int32_t TPhysicalFile::Write(uint32_t id, const void* buffer, int32_t count) {
  TGuard guard(Section);
  if (FindHandle(id) < 0) return 0;
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  if (count == 0) return platform::SetDiskFileSize(Handle, SharedPosition) ? 0 : -1;
  int32_t done = platform::WriteDiskFileAt(Handle, SharedPosition, buffer, count);
  if (done > 0) SharedPosition += done;
  return done;
}

bool TPhysicalFile::Flush(uint32_t /*id*/) {
  TGuard guard(Section);
  return Handle != platform::kInvalidDiskHandle && platform::FlushDiskFile(Handle);
}

int64_t TPhysicalFile::Seek(uint32_t id, int32_t origin, int64_t offset) {
  TGuard guard(Section);
  if (FindHandle(id) < 0) return 0;
  int64_t size = 0;
  if (origin == soFromEnd) {
    size = platform::GetDiskFileSize(Handle);
    if (size < 0) return -1;
  }
  int64_t target = SeekTarget(origin, offset, SharedPosition, size);
  if (target >= 0) SharedPosition = target;
  return target;
}

bool TPhysicalFile::LockRange(int64_t offset, int64_t length) {
  TGuard guard(Section);
  if (Handle == platform::kInvalidDiskHandle || !Locked.TryAdd(offset, length)) return false;
  if (!platform::LockDiskRange(Handle, offset, length)) {
    Locked.Remove(offset, length);
    return false;
  }
  return true;
}

bool TPhysicalFile::UnlockRange(int64_t offset, int64_t length) {
  TGuard guard(Section);
  if (Handle == platform::kInvalidDiskHandle || !Locked.Remove(offset, length)) return false;
  if (!platform::UnlockDiskRange(Handle, offset, length)) {
    // Still held by the operating system: keep it in the list as well.
    Locked.TryAdd(offset, length);
    return false;
  }
  return true;
}

}  // namespace ordo
