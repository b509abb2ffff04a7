/*
 * Ties one named file to a handle on a file object that other handlers may share, and turns failed
 * calls on that object into engine errors carrying the file name. The registry supplies the object
 * and the handle id, the transfers pass the id along, and Close gives it back. A write meets the
 * hook first, then the journal, which stores the bytes about to be overwritten, and only then the
 * file. TWriteJournal::Undo sends the stored bytes back through WriteAt. Steps that rely on the
 * shared position run inside a TFileSection.
 */
#include "engine/files/file_handler.h"

#include <algorithm>
#include <utility>

#include "engine/files/engine_error.h"

namespace ordo {

TFileHandler::TFileHandler() = default;

TFileHandler::~TFileHandler() {
  if (IsOpen || FileObject != nullptr) TFileHandler::Close();
}

void TFileHandler::RaiseFileError(uint16_t code) const {
  RaiseEngineError(code, {.Table = FileName});
}

void TFileHandler::CheckResult(int32_t result) const {
  // A registry result is either a handle id or a negated code, so zero and above pass, while
  // -11010 raises 11010.
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
}

void TFileHandler::Open() {
  if (IsOpen) return;
  DiskReadOnly = false;
  TAbstractFile* file = nullptr;
  int32_t id = FileRegistry().OpenFile(
      FileName, {.InMemory = InMemory, .Temporary = Temporary, .Exclusive = Exclusive}, ReadOnly,
      DiskReadOnly, file);
  // Whatever stopped the open of a file that is not there, it is reported as
  // missing.
  if (id < 0 && !EngineFileExists(FileName, InMemory)) RaiseFileError(ORDO_OSENOENT);
  // Raises before the three fields below are set, so a handler whose open failed still counts as
  // closed.
  CheckResult(id);
  FileObject = file;
  Handle = static_cast<uint32_t>(id);
  IsOpen = true;
}

void TFileHandler::Close() {
  if (Handle >= 1 && FileObject != nullptr) {
    FileRegistry().CloseFile(FileObject, InMemory, Handle);
  }
  FileObject = nullptr;
  Handle = 0;
  IsOpen = false;
}

void TFileHandler::CreateFile() {
  TAbstractFile* file = nullptr;
  int32_t id = FileRegistry().CreateFile(FileName, InMemory, Temporary, file);
  CheckResult(id);
  FileObject = file;
  Handle = static_cast<uint32_t>(id);
  ReadOnly = false;
  DiskReadOnly = false;
  IsOpen = true;
}

void TFileHandler::DeleteFile() {
  CheckResult(FileRegistry().DeleteFile(FileName, InMemory));
}

void TFileHandler::RenameFile(std::string_view newName) {
  CheckResult(FileRegistry().RenameFile(FileName, InMemory, newName));
  FileName.assign(newName);
}

void TFileHandler::CopyFileTo(std::string_view destName, bool compress, uint16_t step,
                              const TProgressEvent& onProgress) {
  if (!IsOpen || FileObject == nullptr) return;
  CheckResult(FileRegistry().CopyFileTo(FileObject, Handle, step, onProgress, compress, destName,
                                        InMemory));
}

void TFileHandler::CopyFileFrom(std::string_view sourceName, bool compress, uint16_t step,
                                const TProgressEvent& onProgress) {
  if (!IsOpen || FileObject == nullptr) return;
  CheckResult(FileRegistry().CopyFileFrom(FileObject, Handle, step, onProgress, compress,
                                          sourceName, InMemory));
}

int32_t TFileHandler::Read(void* buffer, int32_t count, bool noError) {
  if (FileObject == nullptr || count < 0) RaiseFileError(ORDO_READERR);
  int32_t done = FileObject->Read(Handle, buffer, count);
  if (done < 0 || (done != count && !noError)) RaiseFileError(ORDO_READERR);
  return done;
}

int32_t TFileHandler::Write(const void* buffer, int32_t count) {
  if (FileObject == nullptr || count < 0) RaiseFileError(ORDO_WRITEERR);
  if (WriteHook != nullptr) {
    // The hook may read the file: the shared position is put back after it.
    TFileSection section(*this);
    const int64_t at = FileObject->Seek(Handle, soFromCurrent, 0);
    if (at < 0) RaiseFileError(ORDO_WRITEERR);
    WriteHook->BeforeWrite(*this, at, count);
    if (FileObject->Seek(Handle, soFromBeginning, at) != at) RaiseFileError(ORDO_WRITEERR);
    // Taking the hook off sends the nested Write past this branch to the journal and the file;
    // otherwise it would recurse without end. Both exits put the hook back.
    TWriteHook* const hook = std::exchange(WriteHook, nullptr);
    try {
      const int32_t done = Write(buffer, count);
      WriteHook = hook;
      return done;
    } catch (...) {
      WriteHook = hook;
      throw;
    }
  }
  if (Journal != nullptr) {
    // The bytes this write overwrites (none beyond the end) and the size.
    const int64_t at = FileObject->Seek(Handle, soFromCurrent, 0);
    const int64_t size = FileObject->GetSize();
    if (at < 0 || size < 0) RaiseFileError(ORDO_WRITEERR);
    TWriteJournal::TEntry entry{this, at, size, {}};
    // A cut loses everything from the position to the end: at 2 of 6 bytes, 4 are kept. A write
    // loses only what it overlaps: 4 bytes at 8 of 10 keep 2. Starting past the end gives a
    // negative value, so nothing is read.
    const int64_t old = count == 0 ? size - at : std::min<int64_t>(count, size - at);
    if (old > 0) {
      entry.Bytes.resize(static_cast<size_t>(old));
      const int32_t got = FileObject->Read(Handle, entry.Bytes.data(), static_cast<int32_t>(old));
      // The read moved the position, so it must return to the start before the write.
      if (got != old || FileObject->Seek(Handle, soFromBeginning, at) != at) {
        RaiseFileError(ORDO_WRITEERR);
      }
    }
    // Recorded before the write, so that even one that fails halfway can be undone.
    Journal->Add(std::move(entry));
  }
  int32_t done = FileObject->Write(Handle, buffer, count);
  if (done != count) RaiseFileError(ORDO_WRITEERR);
  return done;
}

void TFileHandler::Flush() {
  if (FileObject == nullptr) return;
  if (!FileObject->Flush(Handle)) RaiseFileError(ORDO_WRITEERR);
}

int64_t TFileHandler::Seek(int64_t offset, int32_t origin) {
  if (FileObject == nullptr) return 0;
  // The file object takes origin before offset, the reverse of this method.
  int64_t position = FileObject->Seek(Handle, origin, offset);
  if (position < 0) RaiseFileError(ORDO_READERR);
  return position;
}

int64_t TFileHandler::GetFileSize() {
  if (FileObject == nullptr) return 0;
  // The size is asked directly, so the shared position never moves.
  int64_t size = FileObject->GetSize();
  if (size < 0) RaiseFileError(ORDO_READERR);
  return size;
}

bool TFileHandler::LockRange(bool lock, int64_t offset, int64_t length) {
  if (FileObject == nullptr) return false;
  return lock ? FileObject->LockRange(offset, length) : FileObject->UnlockRange(offset, length);
}

bool TFileHandler::FileExists() {
  return EngineFileExists(FileName, InMemory);
}

void TFileHandler::EnterFileSection() {
  // FileObject must stay the same until LeaveFileSection, which unlocks whatever the field holds
  // then; TFileSection keeps its own pointer instead.
  if (FileObject != nullptr) FileObject->Enter();
}

void TFileHandler::LeaveFileSection() {
  if (FileObject != nullptr) FileObject->Leave();
}

// The seek and the transfer are one call of the file object, under its lock.
int32_t TFileHandler::ReadAt(int64_t offset, void* buffer, int32_t count, bool noError) {
  if (FileObject == nullptr || offset < 0 || count < 0) RaiseFileError(ORDO_READERR);
  const int32_t done = FileObject->ReadAt(Handle, offset, buffer, count);
  if (done < 0 || (done != count && !noError)) RaiseFileError(ORDO_READERR);
  if (WriteHook != nullptr && done > 0) WriteHook->AfterRead(*this, offset, buffer, done);
  return done;
}

void TFileHandler::WriteAt(int64_t offset, const void* buffer, int32_t count) {
  if (FileObject == nullptr || offset < 0 || count < 0) RaiseFileError(ORDO_WRITEERR);
  // With a journal attached the take-over is not offered, so the write goes on to where the old
  // bytes are recorded.
  if (WriteHook != nullptr) {
    // A write kept for an undo in memory goes to the file at once.
    if (Journal == nullptr && count > 0 && WriteHook->TakeWrite(*this, offset, buffer, count)) {
      return;
    }
    WriteHook->BeforeWrite(*this, offset, count);
    // The write itself goes on without the hook, which was told once.
    TWriteHook* const hook = std::exchange(WriteHook, nullptr);
    try {
      WriteAt(offset, buffer, count);
    } catch (...) {
      WriteHook = hook;
      throw;
    }
    WriteHook = hook;
    return;
  }
  if (Journal != nullptr) {
    // The journal reads the bytes the write overwrites at the position.
    TFileSection section(*this);
    if (FileObject->Seek(Handle, soFromBeginning, offset) != offset) RaiseFileError(ORDO_WRITEERR);
    // Write now finds the position at offset, records the old bytes there and then writes; the
    // section keeps other handles from moving it in between.
    Write(buffer, count);
    return;
  }
  if (FileObject->WriteAt(Handle, offset, buffer, count) != count) RaiseFileError(ORDO_WRITEERR);
}

void TWriteJournal::Undo() {
  // Newest first matters where writes overlap: after "pq" at 1 and "rs" at 2, only the older entry
  // knows the first value of byte 2, so it must be written back last. Each File must still exist
  // and be open.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    TFileHandler& file = *it->File;
    TWriteJournal* const journal = file.Journal;
    // Detached while its bytes go back, since WriteAt would otherwise add entries to the vector
    // this loop walks and invalidate its iterators.
    file.Journal = nullptr;
    try {
      // An empty entry must be skipped: WriteAt with a count of 0 would cut the file.
      if (!it->Bytes.empty()) {
        file.WriteAt(it->Offset, it->Bytes.data(), static_cast<int32_t>(it->Bytes.size()));
      }
      // Needed even after the bytes are back when the write had grown the file, for example from
      // 10 to 12.
      if (file.GetFileSize() != it->SizeBefore) file.Truncate(it->SizeBefore);
    } catch (...) {
      file.Journal = journal;
      throw;
    }
    file.Journal = journal;
  }
}

TFileSection::TFileSection(TFileHandler& handler) : file_(handler.FileObject) {
  if (file_ != nullptr) file_->Enter();
}

TFileSection::~TFileSection() {
  if (file_ != nullptr) file_->Leave();
}

}  // namespace ordo
