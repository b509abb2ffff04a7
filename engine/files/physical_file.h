#pragma once
// TPhysicalFile: the disk kind of file object. One operating-system
// descriptor per object, opened by the first handle and closed by the last,
// shared by all its handles, with one shared position: a seek through any
// handle moves the position every handle reads and writes at. Transfers are
// positioned calls at that shared position (the kernel's own file position is
// never used), so a transfer can never land elsewhere because a seek failed.
//
// Sharing and locking come from the platform layer (platform/file_io.h): a
// shared open holds a shared flock, an exclusive open or a create an
// exclusive one, and byte-range locks are open-file-description locks that
// exclude every other open of the file in any process. The in-process list of
// held ranges (the base class's) refuses a second overlapping lock through
// this object too, and unlock needs the exact offset and length.
//
// The operating system sees the name without leading and trailing blanks, as
// the registry compares it, so every spelling the registry takes for this
// file is the same file on disk.
//
// Invariants: handle_ is valid exactly while HandleCount > 0; the size is
// always asked of the operating system.

#include <cstdint>
#include <string_view>

#include "engine/files/abstract_file.h"
#include "platform/file_io.h"

namespace ordo {

class TPhysicalFile : public TAbstractFile {
 public:
  explicit TPhysicalFile(std::string_view name);
  ~TPhysicalFile() override;

  int64_t GetSize() override;
  int32_t CreateFile() override;
  int32_t Open() override;
  void Close(uint32_t id) override;
  int32_t Rename(std::string_view newName) override;
  int32_t Delete() override;
  int32_t Read(uint32_t id, void* buffer, int32_t count) override;
  int32_t Write(uint32_t id, const void* buffer, int32_t count) override;
  bool Flush(uint32_t id) override;
  int64_t Seek(uint32_t id, int32_t origin, int64_t offset) override;
  // One lock, one handle search and one positioned call: the path of every
  // page, record and block transfer of the table files.
  int32_t ReadAt(uint32_t id, int64_t offset, void* buffer, int32_t count) override;
  int32_t WriteAt(uint32_t id, int64_t offset, const void* buffer, int32_t count) override;
  bool LockRange(int64_t offset, int64_t length) override;
  bool UnlockRange(int64_t offset, int64_t length) override;
  // As LockRange, but a range that another open of the file holds (in
  // another process, or through another file object) is waited for in the
  // kernel (platform/lock_wait.h) up to waitMs milliseconds, so it is had
  // the moment its holder lets go. The wait runs outside the object's lock;
  // the range stays in the object's list meanwhile, so this object's other
  // callers find it held. Taken; HeldHere when the range overlaps one held
  // through this object (no wait can help: the caller retries as it sees
  // fit); Refused when it stayed held elsewhere the whole wait or cannot be
  // locked (the error stored).
  enum class TLockWait { Taken, HeldHere, Refused };
  TLockWait LockRangeWaiting(int64_t offset, int64_t length, uint32_t waitMs);

 private:
  void CloseHandle();

  platform::DiskHandle handle_ = platform::kInvalidDiskHandle;
  int64_t sharedPosition_ = 0;
};

}  // namespace ordo
