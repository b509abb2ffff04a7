#pragma once
// TAbstractFile: one shared file object per registered name and kind (disk or
// in-memory), handed out by the file registry (TFileList, file_list.h).
//
// Everything in the process that opens the name shares the object. Each open
// adds a handle entry with an id (1, 2, 3, ... per object, never reused while
// the object lives) and a position. The object also keeps the list of byte
// ranges locked through it; within one process a second lock of an
// overlapping range fails whoever asks.
//
// The base class does the bookkeeping of positions and size that the
// in-memory kind uses as is; the disk kind (TPhysicalFile) replaces the
// transfers with positioned operating-system calls.
//
// Invariants:
//  - every public operation takes the object's own recursive lock
//    (TFileObjectLock) for its whole work, so a bookkeeping step and the copy
//    of bytes that goes with it are one step; callers may hold the lock
//    across several operations (Enter/Leave) to make a seek and the
//    transfers after it one step;
//  - the lock order of the process is: registry lock, then file-object lock;
//    file objects never call the registry;
//  - positions are never negative: a seek to a negative position fails and
//    leaves the position where it was;
//  - HandleCount equals the number of handle entries.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <mutex>

#include "engine/files/file_object_lock.h"
#include "platform/file_io.h"
#include "platform/locked_ranges.h"

namespace ordo {

// One open handle of a file object.
struct TFileHandleEntry {
  uint32_t Id = 0;
  int64_t Position = 0;
};

// Seek origins.
inline constexpr int32_t soFromBeginning = platform::soFromBeginning;
inline constexpr int32_t soFromCurrent = platform::soFromCurrent;
inline constexpr int32_t soFromEnd = platform::soFromEnd;

class TAbstractFile {
 public:
  TAbstractFile(std::string_view name, bool inMemory);
  virtual ~TAbstractFile();

  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  // Index of the handle entry with that id; -1 when none has it.
  virtual int32_t FindHandle(uint32_t id);
  // The file size in bytes; -1 when it cannot be determined.
  virtual int64_t GetSize();
  // Adds a handle at position 0 and sets the size to 0; the new id, or a
  // negative engine code.
  virtual int32_t CreateFile();
  // Adds a handle at position 0; the new id, or a negative engine code.
  virtual int32_t Open();
  // Removes that handle; an id that is not in the list changes nothing.
  // The last close releases every range still locked through the object.
  virtual void Close(uint32_t id);
  // Takes the new name; 0 or a negative engine code.
  virtual int32_t Rename(std::string_view newName);
  // Removes the file's storage; 0 or a negative engine code.
  virtual int32_t Delete();
  // Reads up to count bytes at the handle's position and moves the position
  // by the number read, which is returned (fewer than count only at the end
  // of the file); -1 on a failure, the position then unchanged. 0 for an id
  // that is not in the list.
  virtual int32_t Read(uint32_t id, void* buffer, int32_t count);
  // Writes count bytes at the handle's position, moves the position and grows
  // the size; returns the number written (count unless the storage fails, -1
  // when nothing could be written). A count of 0 cuts the file at the
  // handle's position and returns 0, or -1 when the cut fails. 0 for an id
  // that is not in the list.
  virtual int32_t Write(uint32_t id, const void* buffer, int32_t count);
  virtual bool Flush(uint32_t id);
  // Origin 0 from the start, 1 from the current position, 2 from the end.
  // Returns the new position; 0 for an id that is not in the list; -1 when
  // the target would be negative, the origin is unknown or the size cannot
  // be read (the position then unchanged).
  virtual int64_t Seek(uint32_t id, int32_t origin, int64_t offset);
  // A seek to offset from the start and one Read or Write there, as one step
  // under the object's lock. As Read and Write, except that an id that is not
  // in the list or a negative offset gives -1 (the position then unchanged).
  virtual int32_t ReadAt(uint32_t id, int64_t offset, void* buffer, int32_t count);
  virtual int32_t WriteAt(uint32_t id, int64_t offset, const void* buffer, int32_t count);
  // Takes the byte range [offset, offset + length - 1]; False when it
  // overlaps a range already held through this object (or, for a disk file,
  // through any other handle of the file in any process).
  virtual bool LockRange(int64_t offset, int64_t length);
  // Releases the range held with exactly this offset and length.
  virtual bool UnlockRange(int64_t offset, int64_t length);

  // The object's own recursive lock (the handler's file section).
  void Enter() { section_.Enter(); }
  void Leave() { section_.Leave(); }

  const std::string& FileName() const { return name_; }
  bool InMemory() const { return memoryKind_; }
  uint16_t HandleCount();

  bool Exclusive = false;
  bool ReadOnly = false;
  bool DiskReadOnly = false;
  bool Temporary = false;

 protected:
  using TGuard = std::lock_guard<TFileObjectLock>;

  // Adds a handle entry at position 0; the new id or a negative code.
  int32_t AddHandle();
  // FindHandle for a caller already inside the object's lock (a transfer
  // pays for the lock once, not again for the look-up).
  int32_t HandleIndex(uint32_t id) const {
    for (size_t i = 0; i < handles_.size(); ++i) {
      if (handles_[i].Id == id) return static_cast<int32_t>(i);
    }
    return -1;
  }
  // The position of the handle entry at an index returned by FindHandle.
  int64_t& PositionAt(int32_t index) { return handles_[static_cast<size_t>(index)].Position; }
  // Position arithmetic for Seek: the target, or -1 when it is not valid.
  static int64_t SeekTarget(int32_t origin, int64_t offset, int64_t current, int64_t size);

  TFileObjectLock section_;
  std::string name_;
  int64_t size_ = 0;               // kept by the in-memory kind; the disk kind asks the OS
  platform::LockedRanges locked_;  // ranges held through this object
  std::vector<TFileHandleEntry> handles_;
  uint32_t lastHandleId_ = 0;

 private:
  const bool memoryKind_;
};

}  // namespace ordo
