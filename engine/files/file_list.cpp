/*
 * Keeps the file objects in one owned list and settles each request by finding the object, looking
 * at its handle count and Exclusive flag, and then letting the object do the real work. Public
 * operations take the recursive registry mutex first; private helpers rely on that, and the copies
 * re-enter it when they create or open their second file. Removing an entry destroys its object,
 * so a pointer handed out is good only while the entry lasts. One lazily made instance, behind a
 * mutex of its own, serves the whole process.
 */
#include "engine/files/file_list.h"

#include <algorithm>
#include <utility>

#include "engine/files/compression.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/memory_file.h"
#include "engine/files/physical_file.h"
#include "platform/ascii_case.h"
#include "platform/file_io.h"
#include "platform/file_names.h"

namespace ordo {

namespace {

// The code is widened before the sign changes, so 11013 comes out as -11013 and can share a return
// value with positive handle ids.
constexpr int32_t Negative(uint16_t code) {
  return -static_cast<int32_t>(code);
}

// The part after the last folder or drive mark.
std::string_view WithoutFolder(std::string_view name) {
  // For "C:\Mem\Temas.DAT" the last mark is at 6, so the result starts at 7: "Temas.DAT".
  size_t mark = name.find_last_of("/\\:");
  return mark == std::string_view::npos ? name : name.substr(mark + 1);
}

// Runs a cleanup at the end of a scope, on every path out.
template <typename F>
class TScopeExit {
 public:
  explicit TScopeExit(F f) : fn_(std::move(f)) {}
  ~TScopeExit() { fn_(); }
  // A copy would run the cleanup a second time.
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  F fn_;
};

// Holds a file object's own lock for a scope.
class TObjectLock {
 public:
  explicit TObjectLock(TAbstractFile* file) : file_(file) { file_->Enter(); }
  ~TObjectLock() { file_->Leave(); }
  TObjectLock(const TObjectLock&) = delete;
  TObjectLock& operator=(const TObjectLock&) = delete;

 private:
  TAbstractFile* file_;
};

}  // namespace

bool MatchesFileMask(std::string_view name, std::string_view mask) {
  // match[i][j]: name from i matches mask from j. Filled from the ends, so
  // masks with many "*" cost name x mask steps, never an exponential search.
  const size_t n = name.size();
  const size_t m = mask.size();
  // The extra row and column stand for the used-up name and mask: 5 characters against a mask of 3
  // need 6 x 4 cells.
  std::vector<uint8_t> match((n + 1) * (m + 1), 0);
  auto at = [&](size_t i, size_t j) -> uint8_t& { return match[i * (m + 1) + j]; };
  // A cell reads only cells with a higher i or j, so both loops must run downwards. Testing before
  // the decrement lets the unsigned counters stop at 0.
  for (size_t i = n + 1; i-- > 0;) {
    for (size_t j = m + 1; j-- > 0;) {
      bool result;
      if (j + 1 == m && mask[j] == '*') {
        result = true;  // a mask that is exactly "*" matches anything left
      } else if (i == n) {
        // Only a mask ending exactly here, or the final "*" caught above, matches a used-up name.
        // So "Temas**" matches "Temas.DAT" but not "Temas".
        result = (j == m);
      } else if (j == m) {
        result = false;
      } else if (mask[j] == '*') {
        // The star either stands for nothing more, and the mask moves on, or takes one character
        // and stays in force.
        result = at(i, j + 1) || at(i + 1, j);
      } else {
        result = platform::AsciiUpper(name[i]) == platform::AsciiUpper(mask[j]) && at(i + 1, j + 1);
      }
      at(i, j) = result ? 1 : 0;
    }
  }
  return at(0, 0) != 0;
}

TFileList::TFileList() = default;

TFileList::~TFileList() {
  TGuard guard(section_);
  files_.clear();
}

// Needs section_ held. Both sides are trimmed, so stray blanks around either name do not make a
// second file.
TAbstractFile* TFileList::Find(std::string_view name, bool inMemory) {
  const std::string wanted = TrimBlanks(name);
  for (const auto& file : files_) {
    if (file->InMemory() == inMemory &&
        platform::SameFileName(TrimBlanks(file->FileName()), wanted)) {
      return file.get();
    }
  }
  return nullptr;
}

// The argument is only compared, never dereferenced, so a pointer to an object already freed is
// simply not found. The kind must agree too.
TAbstractFile* TFileList::FindObject(const TAbstractFile* fileObject, bool inMemory) {
  for (const auto& file : files_) {
    if (file.get() == fileObject && file->InMemory() == inMemory) return file.get();
  }
  return nullptr;
}

bool TFileList::IsRegistered(const TAbstractFile* fileObject) {
  // By identity only: the pointer is not used before it is known to be ours.
  return std::any_of(files_.begin(), files_.end(),
                     [&](const auto& file) { return file.get() == fileObject; });
}

// Does not look for duplicates: callers run Find first. The returned pointer survives growth of
// the vector, which moves the owners and not the objects.
TAbstractFile* TFileList::Register(std::string_view name, bool inMemory) {
  std::unique_ptr<TAbstractFile> file;
  if (inMemory) {
    file = std::make_unique<TMemoryFile>(name);
  } else {
    file = std::make_unique<TPhysicalFile>(name);
  }
  files_.push_back(std::move(file));
  return files_.back().get();
}

// Destroys the object, so callers must not touch the pointer afterwards. An unknown pointer
// changes nothing.
void TFileList::Unregister(TAbstractFile* fileObject) {
  auto it = std::find_if(files_.begin(), files_.end(),
                         [&](const auto& file) { return file.get() == fileObject; });
  if (it != files_.end()) files_.erase(it);
}

// An in-memory object without handles is an ordinary closed file with data, so it is left alone.
void TFileList::DropIfUnused(TAbstractFile* fileObject) {
  if (!fileObject->InMemory() && fileObject->HandleCount() == 0) Unregister(fileObject);
}

size_t TFileList::RegisteredCount(bool inMemory) {
  TGuard guard(section_);
  return static_cast<size_t>(std::count_if(files_.begin(), files_.end(), [&](const auto& file) {
    return file->InMemory() == inMemory;
  }));
}

// An in-memory entry with no handles is reused rather than registered twice. On failure fileObject
// stays null.
int32_t TFileList::CreateFile(std::string_view name, bool inMemory, bool temporary,
                              TAbstractFile*& fileObject) {
  TGuard guard(section_);
  fileObject = nullptr;
  TAbstractFile* file = Find(name, inMemory);
  if (file != nullptr && file->HandleCount() > 0) return Negative(ORDO_OSEACCES);
  if (file == nullptr) file = Register(name, inMemory);
  // This makes OpenFile refuse every further open of the name until the handle is closed.
  file->Exclusive = true;
  file->Temporary = temporary;
  int32_t id = file->CreateFile();
  if (id < 0) {
    // May destroy the object; from here on only the saved id is used.
    DropIfUnused(file);
    return id;
  }
  fileObject = file;
  return id;
}

// Three cases: an unregistered name, a registered one without handles, and an open one. The two
// read-only results are written only on success.
int32_t TFileList::OpenFile(std::string_view name, const TOpenOptions& options, bool& readOnly,
                            bool& diskReadOnly, TAbstractFile*& fileObject) {
  const bool inMemory = options.InMemory;
  const bool temporary = options.Temporary;
  const bool exclusive = options.Exclusive;
  TGuard guard(section_);
  fileObject = nullptr;
  TAbstractFile* file = Find(name, inMemory);
  if (file == nullptr) {
    // An in-memory file must be created before it can be opened.
    if (inMemory) return Negative(ORDO_OSENOENT);
    file = Register(name, inMemory);
    file->Exclusive = exclusive;
    file->Temporary = temporary;
  } else if (file->HandleCount() == 0) {
    // With nobody using the file, the new opener's modes replace those left by the previous use.
    // An open that shares existing handles leaves both flags as they are.
    file->Exclusive = exclusive;
    file->Temporary = temporary;
  } else if (file->Exclusive || exclusive) {
    return Negative(ORDO_OSEACCES);
  }
  int32_t id = file->Open();
  if (id < 0) {
    DropIfUnused(file);
    return id;
  }
  readOnly = file->ReadOnly;
  diskReadOnly = file->DiskReadOnly;
  fileObject = file;
  return id;
}

// Expects section_ to be held. The copies call it from their cleanup as well as CloseFile.
int32_t TFileList::CloseLocked(TAbstractFile* fileObject, bool inMemory, uint32_t id) {
  TAbstractFile* file = FindObject(fileObject, inMemory);
  if (file == nullptr || file->HandleCount() == 0) return Negative(ORDO_OSENOENT);
  file->Close(id);
  if (file->HandleCount() == 0) {
    if (!inMemory) {
      // The descriptor closed with the last handle (a temporary file opened
      // with delete-on-close is gone with it); the entry goes too.
      Unregister(file);
    } else if (file->Temporary) {
      // Delete must come before Unregister, which frees the object. A non-temporary in-memory file
      // takes neither branch and keeps its data.
      file->Delete();
      Unregister(file);
    }
  }
  return 0;
}

int32_t TFileList::CloseFile(TAbstractFile* fileObject, bool inMemory, uint32_t id) {
  TGuard guard(section_);
  return CloseLocked(fileObject, inMemory, id);
}

int32_t TFileList::RenameFile(std::string_view name, bool inMemory, std::string_view newName) {
  TGuard guard(section_);
  TAbstractFile* file = Find(name, inMemory);
  if (file != nullptr) {
    if (file->HandleCount() > 0) return Negative(ORDO_OSEACCES);
    if (inMemory) {
      // Never two registered objects under one name: a rename onto another
      // file's name fails as a disk rename onto an existing file does.
      TAbstractFile* target = Find(newName, true);
      // Finding the file itself is allowed, so a rename may change only the case of a name.
      if (target != nullptr && target != file) return Negative(ORDO_OSUNKNOWN);
    }
    return file->Rename(newName);
  }
  if (inMemory) return Negative(ORDO_OSENOENT);
  // A disk file nobody has open has no entry; a local object does the work and is never
  // registered.
  TPhysicalFile scratch(name);
  return scratch.Rename(newName);
}

int32_t TFileList::DeleteFile(std::string_view name, bool inMemory) {
  TGuard guard(section_);
  TAbstractFile* file = Find(name, inMemory);
  if (file != nullptr) {
    if (file->HandleCount() > 0) return Negative(ORDO_OSEACCES);
    // The result is saved first because the entry is removed, and the object freed, whatever
    // Delete returned.
    int32_t result = file->Delete();
    Unregister(file);
    return result;
  }
  if (inMemory) return Negative(ORDO_OSENOENT);
  TPhysicalFile scratch(name);
  return scratch.Delete();
}

bool TFileList::FileExists(std::string_view name, bool inMemory) {
  TGuard guard(section_);
  // A registered disk file counts as present without asking the disk.
  if (Find(name, inMemory) != nullptr) return true;
  return !inMemory && platform::DiskFileExists(TrimBlanks(name));
}

void TFileList::GetFileNames(bool inMemory, std::string_view mask, std::vector<std::string>& list,
                             bool withExtension) {
  TGuard guard(section_);
  list.clear();
  if (!inMemory) {
    platform::GetDiskFileNames(list, mask, withExtension);
    return;
  }
  for (const auto& file : files_) {
    // The mask is held against the full stored name, folder included: "*.dat" finds
    // "C:\Mem\Temas.DAT", "Temas*" does not.
    if (!file->InMemory() || !MatchesFileMask(file->FileName(), mask)) continue;
    if (withExtension) {
      list.emplace_back(WithoutFolder(file->FileName()));
    } else {
      list.push_back(ExtractBaseFileName(file->FileName(), {}));
    }
  }
}

// Reads until a chunk comes back short. Needs both files positioned at 0; with cutDestination, a
// final zero-byte write ends the destination at its current position.
int32_t TFileList::CopyData(TAbstractFile* source, uint32_t sourceId, TAbstractFile* dest,
                            uint32_t destId, uint16_t step, const TProgressEvent& onProgress,
                            bool compress, bool cutDestination) {
  int64_t total = source->GetSize();
  if (total < 0) return Negative(ORDO_READERR);
  std::vector<uint8_t> buffer(kCopyChunkSize);
  std::vector<uint8_t> packed;
  int64_t done = 0;
  int64_t lastReported = 0;
  for (;;) {
    int32_t got = source->Read(sourceId, buffer.data(), kCopyChunkSize);
    if (got < 0) return Negative(ORDO_READERR);
    if (got > 0) {
      const uint8_t* out = buffer.data();
      int32_t outSize = got;
      if (compress) {
        try {
          // The exception is turned into a code here, so callers see compression failures like any
          // other.
          CompressBuffer(buffer.data(), static_cast<size_t>(got), packed);
        } catch (const EOrdoEngineError&) {
          return Negative(ORDO_COMPRESS);
        }
        out = packed.data();
        outSize = static_cast<int32_t>(packed.size());
      }
      // A short write is a failure too. With compression the packed size is what must be written
      // in full.
      if (dest->Write(destId, out, outSize) != outSize) return Negative(ORDO_WRITEERR);
      if (onProgress) {
        done += got;
        // Counts source bytes, not packed ones. The cap holds if more is read than GetSize first
        // told, and the test on total avoids dividing by zero.
        int64_t percentage = total > 0 ? std::min<int64_t>(done * 100 / total, 100) : 100;
        // Three full chunks give 33, 66 and 100 percent; with step 50 only 66 is reported, since
        // 66 + 50 is past 100. The final 100 is therefore not guaranteed.
        if (lastReported + step <= percentage) {
          onProgress(static_cast<uint16_t>(percentage));
          lastReported = percentage;
        }
      }
    }
    // A size that is an exact multiple of the chunk takes one more read, which returns 0 and
    // writes nothing.
    if (got < kCopyChunkSize) break;
  }
  // The destination ends where the copy ends, whatever it held before.
  if (cutDestination && dest->Write(destId, nullptr, 0) != 0) return Negative(ORDO_WRITEERR);
  return 0;
}

int32_t TFileList::CopyFileTo(TAbstractFile* sourceFile, uint32_t sourceId, uint16_t step,
                              const TProgressEvent& onProgress, bool compress,
                              std::string_view destName, bool inMemory) {
  TGuard guard(section_);
  if (!IsRegistered(sourceFile)) {
    return Negative(ORDO_OSENOENT);
  }
  // Checked before the destination is created, so a bad handle leaves no new file behind.
  if (sourceFile->FindHandle(sourceId) < 0) return Negative(ORDO_OSEBADF);
  TAbstractFile* dest = nullptr;
  // Fails with -11013 when the destination is the source itself, because the source has an open
  // handle.
  int32_t destId = CreateFile(destName, inMemory, false, dest);
  if (destId < 0) return destId;
  // Runs on every return and when the progress callback throws. It is declared before the object
  // lock, so that lock is released first.
  TScopeExit closeDest([&] { CloseLocked(dest, inMemory, static_cast<uint32_t>(destId)); });
  // Other users of the source in the process wait until the copy is done, so
  // nobody moves its shared position between the chunks.
  TObjectLock sourceLock(sourceFile);
  if (sourceFile->Seek(sourceId, soFromBeginning, 0) != 0) return Negative(ORDO_READERR);
  return CopyData(sourceFile, sourceId, dest, static_cast<uint32_t>(destId), step, onProgress,
                  compress, false);
}

// The source is opened exclusively, so one already open here, the destination included, is refused
// before the destination is touched.
int32_t TFileList::CopyFileFrom(TAbstractFile* destFile, uint32_t destId, uint16_t step,
                                const TProgressEvent& onProgress, bool compress,
                                std::string_view sourceName, bool inMemory) {
  TGuard guard(section_);
  if (!IsRegistered(destFile)) {
    return Negative(ORDO_OSENOENT);
  }
  if (destFile->FindHandle(destId) < 0) return Negative(ORDO_OSEBADF);
  TAbstractFile* source = nullptr;
  bool readOnly = false;
  bool diskReadOnly = false;
  int32_t sourceId =
      OpenFile(sourceName, {.InMemory = inMemory, .Temporary = false, .Exclusive = true}, readOnly,
               diskReadOnly, source);
  if (sourceId < 0) return sourceId;
  TScopeExit closeSource([&] { CloseLocked(source, inMemory, static_cast<uint32_t>(sourceId)); });
  TObjectLock destLock(destFile);
  if (destFile->Seek(destId, soFromBeginning, 0) != 0) return Negative(ORDO_WRITEERR);
  // The last argument asks for the cut: 70,000 bytes copied over a 200,000-byte file leave 70,000.
  return CopyData(source, static_cast<uint32_t>(sourceId), destFile, destId, step, onProgress,
                  compress, true);
}

namespace {

// Guards only the pointer below; work on the registry itself runs under the registry's own lock.
std::mutex gRegistryLock;
std::unique_ptr<TFileList> gRegistry;

}  // namespace

TFileList& FileRegistry() {
  std::lock_guard<std::mutex> guard(gRegistryLock);
  if (!gRegistry) gRegistry = std::make_unique<TFileList>();
  return *gRegistry;
}

void CreateFileRegistry() {
  std::lock_guard<std::mutex> guard(gRegistryLock);
  if (!gRegistry) gRegistry = std::make_unique<TFileList>();
}

void FreeFileRegistry() {
  // Declared outside the inner block, so the files are closed after gRegistryLock is released. A
  // later FileRegistry() call starts an empty registry.
  std::unique_ptr<TFileList> registry;
  {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    registry = std::move(gRegistry);
  }
}

bool EngineFileExists(std::string_view name, bool inMemory) {
  return FileRegistry().FileExists(name, inMemory);
}

void GetEngineFileNames(std::vector<std::string>& list, std::string_view mask, bool inMemory,
                        bool withExtension) {
  FileRegistry().GetFileNames(inMemory, mask, list, withExtension);
}

}  // namespace ordo
