#pragma once
// TFileList: the process-wide file registry. It hands out the shared file
// objects (TMemoryFile, TPhysicalFile), one per name and kind, and decides
// sharing inside the process: the first create or open of a name makes the
// object (and, for a disk file, its one operating-system descriptor), later
// opens share it, and exclusive and shared use exclude each other.
//
// Two registered objects are the same file when they are of the same kind and
// their names, trimmed of leading and trailing blanks, are equal ignoring
// case. A name may be registered once in memory and once on disk.
//
// Results that are handle ids are positive; failures are negative engine
// codes: -11010 (ORDO_OSENOENT), -11013 (ORDO_OSEACCES), the negated code of
// an operating-system failure, and for copies -9217 (ORDO_READERR) /
// -9218 (ORDO_WRITEERR) when a read or write failed or came up short and
// -15001 (ORDO_COMPRESS) when compression failed. Nothing here raises (only an
// exception thrown by a progress callback passes through, after the copy's
// handles are closed).
//
// Lifecycle of entries:
//  - a disk entry exists only while it has open handles: it goes at its last
//    close, and an object whose create or open failed is dropped at once;
//  - an in-memory entry stays, with its data, until DeleteFile, or, when it is
//    temporary, until its last handle closes.
//
// Concurrency: every operation holds the registry's lock for its whole work,
// including both copies from start to end; inside it, the file objects take
// their own locks. The order is always registry lock, then file-object lock:
// never call the registry while holding a file object's lock (a handler's
// file section).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/abstract_file.h"

namespace ordo {

// Progress of a copy in whole percent; may be left empty.
using TProgressEvent = std::function<void(uint16_t percentage)>;

// Bytes moved per read of a copy.
inline constexpr int32_t kCopyChunkSize = 65536;

class TFileList {
 public:
  TFileList();
  ~TFileList();  // frees every object: closes descriptors, discards memory data

  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // A new empty file, open without sharing. Handle id or negative code
  // (-11013 when the name is open in the process).
  int32_t CreateFile(std::string_view name, bool inMemory, bool temporary,
                     TAbstractFile*& fileObject);
  // Opens (shares) a file. Handle id or negative code: -11013 when the name is
  // open exclusively, or open at all and exclusive use is asked; -11010 for an
  // in-memory name that was never created.
  struct TOpenOptions {
    bool InMemory = false;
    bool Temporary = false;  // gone with its last handle
    bool Exclusive = false;  // no other handle while open
  };
  int32_t OpenFile(std::string_view name, const TOpenOptions& options, bool& readOnly,
                   bool& diskReadOnly, TAbstractFile*& fileObject);
  // Closes a handle; at the last close a disk entry goes, a temporary
  // in-memory entry is deleted. 0, or -11010 when the object is not registered
  // or has no handles.
  int32_t CloseFile(TAbstractFile* fileObject, bool inMemory, uint32_t id);
  // 0 or negative code; -11013 while the name is open. Never replaces an
  // existing file: a disk rename onto an existing name fails with the
  // operating system's code (-11047), an in-memory rename onto a registered
  // name with the same code.
  int32_t RenameFile(std::string_view name, bool inMemory, std::string_view newName);
  // 0 or negative code; -11013 while the name is open.
  int32_t DeleteFile(std::string_view name, bool inMemory);
  // Registered under the name, or, for disk files, present on disk as a
  // regular file.
  bool FileExists(std::string_view name, bool inMemory);
  // Clears the list and adds the names matching the mask: the registered
  // in-memory files (by MatchesFileMask, without directory), or the regular
  // files of the disk folder the mask names; with or without extension.
  void GetFileNames(bool inMemory, std::string_view mask, std::vector<std::string>& list,
                    bool withExtension);
  // Copies the whole open source file, from its start, into a newly created
  // file of the given kind, in 65,536-byte chunks (each chunk one zlib stream
  // when compress is set, streams back to back). 0 or negative code; after a
  // failure the partial destination stays for the caller to delete.
  int32_t CopyFileTo(TAbstractFile* sourceFile, uint32_t sourceId, uint16_t step,
                     const TProgressEvent& onProgress, bool compress, std::string_view destName,
                     bool inMemory);
  // Copies the whole named file (opened without sharing) into the open
  // destination from offset 0, and cuts the destination to the copied length.
  int32_t CopyFileFrom(TAbstractFile* destFile, uint32_t destId, uint16_t step,
                       const TProgressEvent& onProgress, bool compress, std::string_view sourceName,
                       bool inMemory);

  // Number of registered objects of a kind (bookkeeping checks).
  size_t RegisteredCount(bool inMemory);

 private:
  using TGuard = std::lock_guard<std::recursive_mutex>;

  TAbstractFile* Find(std::string_view name, bool inMemory);
  TAbstractFile* FindObject(const TAbstractFile* fileObject, bool inMemory);
  bool IsRegistered(const TAbstractFile* fileObject);
  TAbstractFile* Register(std::string_view name, bool inMemory);
  void Unregister(TAbstractFile* fileObject);
  // Drops a disk object left without handles (after a failed create or open).
  void DropIfUnused(TAbstractFile* fileObject);
  int32_t CloseLocked(TAbstractFile* fileObject, bool inMemory, uint32_t id);
  // The copy loop shared by both copies: from source (already at offset 0) to
  // dest, both held under their own locks by the caller.
  int32_t CopyData(TAbstractFile* source, uint32_t sourceId, TAbstractFile* dest, uint32_t destId,
                   uint16_t step, const TProgressEvent& onProgress, bool compress,
                   bool cutDestination);

  std::recursive_mutex section_;
  std::vector<std::unique_ptr<TAbstractFile>> files_;
};

// "*" is the only wildcard: it matches any run of characters; every other
// character of the mask (also "?") matches itself, without regard to case.
// An exhausted name matches only an empty mask or the mask "*".
bool MatchesFileMask(std::string_view name, std::string_view mask);

// The process-wide registry. Engine start creates it (CreateFileRegistry) and
// engine stop frees it (FreeFileRegistry), after every table is closed: the
// file objects go with it, so no handler may still hold one. FileRegistry()
// creates it on first use when engine start has not run yet.
TFileList& FileRegistry();
void CreateFileRegistry();
void FreeFileRegistry();

// Process-wide entry points over the registry.
bool EngineFileExists(std::string_view name, bool inMemory);
void GetEngineFileNames(std::vector<std::string>& list, std::string_view mask, bool inMemory,
                        bool withExtension);

}  // namespace ordo
