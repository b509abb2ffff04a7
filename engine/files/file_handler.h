#pragma once
// TFileHandler: the common base of the three files of a table (the data,
// index and blob files). It names one file, holds one handle on the shared
// file object that the file registry (file_list.h) hands out, and turns every
// failure of that layer into a raised engine error whose table element
// (context element 3) is FileName; the other six context strings are empty.
//
// The owner sets FileName, InMemory, Exclusive and Temporary before opening
// or creating, and reads ReadOnly and DiskReadOnly after opening.
// Descendants override Open, Close and CreateFile as they need and call these
// base versions for the file work itself; the destructor closes the file when
// it is still open (a descendant's destructor closes its own state first).
//
// Operations and what they raise:
//  - Open(): nothing when already open. 11010 when the file does not exist
//    (neither registered nor on disk), 11013 when the registry refuses (open
//    exclusively elsewhere in the process, or open at all and Exclusive is
//    asked), the operating system's code (MapOSError) when the open fails.
//    Sets ReadOnly / DiskReadOnly from the file object.
//  - Close(): releases the handle through the registry; never raises.
//  - CreateFile(): a new empty file, open without sharing; raises the
//    registry's code (11013 when the name is open in the process).
//  - DeleteFile(), RenameFile(NewName): work on the name while closed; raise
//    the registry's code (11013 while the file is open anywhere in the
//    process; the operating system's code otherwise, e.g. 11047 for a rename
//    onto an existing name). A failed rename keeps FileName.
//  - CopyFileTo(DestName, ...): only while open (closed: nothing happens);
//    copies the whole file into a new file DestName of the same kind.
//    CopyFileFrom(SourceName, ...): only while open; copies the whole file
//    SourceName (opened without sharing) over this file from offset 0 and
//    cuts this file to the copied length. Both raise the registry's code:
//    9217 / 9218 when a read or write of the copy failed, 15001 when
//    compression failed; OnProgress receives whole percentages whenever they
//    have grown by at least Step.
//  - Read(Buffer, Count, NoError): reads at the handle's position; returns the
//    bytes read. Raises 9217 when fewer than Count came back and NoError is
//    False, when the read itself failed (also with NoError: a failure is
//    never a byte count), and when there is no file object.
//  - Write(Buffer, Count): raises 9218 when fewer than Count were written,
//    when there is no file object, or when the file is read-only. A Count of
//    0 cuts the file at the handle's position (9218 when the cut fails).
//  - Flush(): 9218 when it fails; nothing without a file object.
//  - Seek(Offset, Origin): origin 0 start, 1 current, 2 end; the new position,
//    0 without a file object; raises 9217 when the target would be negative
//    or the size cannot be read (the position then unchanged).
//  - GetFileSize(): the size; leaves the position alone; 0 without a file
//    object; 9217 when the size cannot be read.
//  - LockRange(Lock, Offset, Length): takes or releases a byte range; never
//    raises (False without a file object): callers decide about retries.
//  - FileExists(): EngineFileExists(FileName, InMemory).
//  - EnterFileSection() / LeaveFileSection(): the file object's own recursive
//    lock; TFileSection holds it for a scope.
//
// Positioned transfers. All handles of a file share one position, so every
// positioned transfer is one protected sequence: enter the file section, seek,
// read or write (once or several times), leave the section (also when the
// transfer raises). ReadAt and WriteAt do exactly that for one transfer;
// Truncate(NewEnd) is a write of no bytes there, which cuts the file (the
// write journal and the write hook see the cut as they see a write).
//
// Lock order: the registry's lock comes before a file object's lock. Never
// call Open, Close, CreateFile, DeleteFile, RenameFile or the copies while
// holding a file section.
//
// The handler itself holds no lock: one handler is used by one thread at a
// time; several handlers on the same file may be used from several threads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/abstract_file.h"
#include "engine/files/file_list.h"

namespace ordo {

class TFileHandler;

// Before-images of the writes made while a journal is attached to file
// handlers: for each write the bytes it overwrote and the file's size before
// it, kept in memory. Undo writes them back in reverse order and cuts each
// file to the size it had, so the files hold again exactly what they held
// when the journal was attached.
class TWriteJournal {
 public:
  struct TEntry {
    TFileHandler* File;
    int64_t Offset;
    int64_t SizeBefore;
    std::vector<uint8_t> Bytes;
  };
  void Add(TEntry entry) { entries_.push_back(std::move(entry)); }
  bool Empty() const { return entries_.empty(); }
  void Clear() { entries_.clear(); }
  // Raises the first write that fails; the entries are kept.
  void Undo();
  // Whether any write went to the file.
  bool Touches(const TFileHandler* file) const {
    for (const TEntry& entry : entries_) {
      if (entry.File == file) return true;
    }
    return false;
  }

 private:
  std::vector<TEntry> entries_;
};

// Told before each write or cut that reaches a file it is attached to, so
// it can keep what the write is about to overwrite somewhere that outlives
// the process (the table journal). Offset is where the write starts; a
// count of 0 is a cut of the file at offset. Whatever it raises stops the
// write before any byte of the file changed.
class TWriteHook {
 public:
  virtual ~TWriteHook() = default;
  virtual void BeforeWrite(TFileHandler& file, int64_t offset, int32_t count) = 0;
  // Offered a positioned write (count > 0) before BeforeWrite: true when the
  // hook takes it over, keeping the bytes to write them later in order with
  // the other writes it took; the handler then writes nothing itself.
  virtual bool TakeWrite(TFileHandler& file, int64_t offset, const void* buffer, int32_t count) {
    (void)file;
    (void)offset;
    (void)buffer;
    (void)count;
    return false;
  }
  // Shown the bytes a positioned read (ReadAt) got from the file, as the
  // file holds them (before any unscrambling by the reader).
  virtual void AfterRead(TFileHandler& file, int64_t offset, const void* buffer, int32_t count) {
    (void)file;
    (void)offset;
    (void)buffer;
    (void)count;
  }
};

class TFileHandler {
 public:
  TFileHandler();
  virtual ~TFileHandler();

  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  virtual void Open();
  virtual void Close();
  virtual void CreateFile();
  virtual void DeleteFile();
  virtual void RenameFile(std::string_view newName);
  virtual void CopyFileTo(std::string_view destName, bool compress, uint16_t step,
                          const TProgressEvent& onProgress);
  virtual void CopyFileFrom(std::string_view sourceName, bool compress, uint16_t step,
                            const TProgressEvent& onProgress);
  virtual int32_t Read(void* buffer, int32_t count, bool noError = false);
  virtual int32_t Write(const void* buffer, int32_t count);
  virtual void Flush();

  int64_t Seek(int64_t offset, int32_t origin);
  int64_t GetFileSize();
  bool LockRange(bool lock, int64_t offset, int64_t length);
  bool FileExists();
  void EnterFileSection();
  void LeaveFileSection();

  // One positioned transfer inside the file section: seek to Offset from the
  // start, then Read / Write as above.
  int32_t ReadAt(int64_t offset, void* buffer, int32_t count, bool noError = false);
  void WriteAt(int64_t offset, const void* buffer, int32_t count);
  void Truncate(int64_t newEnd) { WriteAt(newEnd, nullptr, 0); }

  bool InMemory = false;
  TAbstractFile* FileObject = nullptr;  // none while closed
  std::string FileName;
  uint32_t Handle = 0;  // 0 while closed
  bool Exclusive = false;
  bool ReadOnly = false;
  bool DiskReadOnly = false;
  bool IsOpen = false;
  bool Temporary = false;
  // While set, every write first keeps the bytes it overwrites there.
  TWriteJournal* Journal = nullptr;
  // While set, told before every write and cut (see TWriteHook).
  TWriteHook* WriteHook = nullptr;

 protected:
  // Raises the code with FileName as the table element.
  [[noreturn]] void RaiseFileError(uint16_t code) const;
  // Raises the absolute value of a negative registry result.
  void CheckResult(int32_t result) const;
};

// Holds a handler's file section for a scope (nothing when the handler has no
// file object). The object entered is the one left, even if the handler is
// closed meanwhile.
class TFileSection {
 public:
  explicit TFileSection(TFileHandler& handler);
  ~TFileSection();
  TFileSection(const TFileSection&) = delete;
  TFileSection& operator=(const TFileSection&) = delete;

 private:
  TAbstractFile* file_;
};

}  // namespace ordo
