#include "engine/cursor/data_table.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/remote_table_headers.h"
#include "engine/files/engine_error.h"
#include "engine/files/engine_utils.h"
#include "engine/files/file_list.h"
#include "engine/storage/mapped_page.h"
#include "platform/file_io.h"
#include "platform/file_names.h"
#include "platform/first_error.h"
#include "platform/os_calls.h"
#include "platform/process.h"

namespace ordo {

namespace {

// The change counter's four bytes from a mapped first page of a table file
// (TDataTable::TCounterPages): one load of its word as the file holds it
// now (another process's write lands in this very page). False without a
// page.
bool LoadCounter(const uint8_t* page, uint8_t* bytes) {
  if (page == nullptr) return false;
  const uint32_t word = __atomic_load_n(reinterpret_cast<const uint32_t*>(page), __ATOMIC_ACQUIRE);
  std::memcpy(bytes, &word, sizeof word);
  return true;
}

}  // namespace

namespace {

// The journal's path beside the data file, named after it as it is spelled
// on disk, so that processes spelling the table's name in other letter
// cases look for and make the same journal (base: the table's path without
// an extension, for a data file whose name has none).
std::string JournalPathBeside(const TFileHandler& dataFile, const std::string& base) {
  std::string path = platform::ResolveDiskName(dataFile.FileName);
  const std::string_view name = platform::NameOf(path);
  const size_t dot = name.rfind('.');
  if (name.empty() || dot == std::string_view::npos) return base + ".JNL";
  path.resize(path.size() - (name.size() - dot));
  return path + ".JNL";
}

}  // namespace

TDataTable::TDataTable(TDataDirectory& directory)
    : directory_(directory), filesHere_(!directory.GetSession().Remote) {
  dataFile_ = std::make_unique<TDataFile>(this);
  indexFile_ = std::make_unique<TIndexFile>(this, !filesHere_);
  blobFile_ = std::make_unique<TBlobFile>(this);
  recordLocks_.SetSize(kInitialBitmapRecords);
  cursorLocks_.SetSize(kInitialBitmapRecords);
  deferredUnlocks_.SetSize(kInitialBitmapRecords);
}

TDataTable::~TDataTable() {
  try {
    Destroy();
  } catch (...) {
    // Destroy released everything before raising; nothing may leave a destructor.
  }
}

TDataSession& TDataTable::GetSession() const {
  return directory_.GetSession();
}

void TDataTable::RaiseTableError(uint16_t code) const {
  RaiseEngineError(code, {.Table = tableName_, .Database = GetDirectoryName()});
}

void TDataTable::SetTableName(std::string_view name) {
  tableName_ = RemoveFileExt(TrimBlanks(name), ".DAT");
}

// ---------------------------------------------------------------------------
// Hooks
// ---------------------------------------------------------------------------

TCacheSettings TDataTable::GetCacheSettings() const {
  const TDataSession& session = GetSession();
  TCacheSettings settings;
  settings.DataBufferSize = session.DataBufferSize;
  settings.DataBufferCount = session.DataBufferCount;
  settings.BlobBufferSize = session.BlobBufferSize;
  settings.BlobBufferCount = session.BlobBufferCount;
  settings.IndexBufferSize = session.IndexBufferSize;
  // Strict detection checks under the lock at the start of a read, unless
  // the check without it found the files unchanged; only a read under the
  // lock needs none at a cache miss.
  settings.StrictChangeDetection = session.StrictChangeDetection && WritersLockedOut();
  settings.ForceBufferFlush = session.ForceBufferFlush;
  return settings;
}

TLockRetry TDataTable::GetWriteLockRetry() const {
  return GetSession().GetTableLockRetry();
}

std::string TDataTable::GetDirectoryName() const {
  return directory_.GetDirectoryName();
}

std::string TDataTable::GetPrivateDir() const {
  return GetSession().GetPrivateDir();
}

bool TDataTable::GetFieldInfo(uint16_t fieldNo, uint8_t& fieldType, std::string& name) const {
  TFieldDescriptor field{};
  if (!dataFile_->GetFieldDescriptorByNumber(fieldNo, field)) return false;
  fieldType = field.FieldType;
  name = field.Name.Str();
  return true;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

void TDataTable::SetFileNames() {
  const std::string base = directory_.GetDirectoryPath() + tableName_;
  const char* extensions[] = {".DAT", ".IDX", ".BLB"};
  TFileHandler* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
  for (int i = 0; i < 3; ++i) {
    files[i]->FileName = base + extensions[i];
    files[i]->Exclusive = exclusive_;
    files[i]->ReadOnly = readOnly_;
    files[i]->InMemory = inMemory_;
    files[i]->Temporary = temporary_;
  }
}

void TDataTable::OpenTableFiles(bool forRepair) {
  // A second cursor of the table sees everything the first one holds back.
  RunHeldChanges();
  ++openCount_;
  if (filesOpen_) return;
  if (!filesHere_) {
    // The server opens the files; their state comes with the cursor's open
    // reply (ReadRemoteState).
    filesOpen_ = true;
    return;
  }
  try {
    indexRecreated_ = false;
    filesOpen_ = true;
    SetFileNames();
    if (forRepair) {
      dataFile_->OpenForRepair();
    } else {
      dataFile_->Open();
    }
    try {
      if (forRepair) {
        indexFile_->OpenForRepair();
      } else {
        indexFile_->Open();
      }
    } catch (const EOrdoEngineError& e) {
      if (e.ErrorCode != ORDO_OSENOENT) throw;
      // A lost index file is made anew, empty; the cursor rebuilds what it
      // needs and the table's verify leaves it out.
      indexRecreated_ = true;
      indexFile_->CreateFile();
      indexFile_->WriteHeader(true);
      indexFile_->Close();
      indexFile_->Open();
    }
    if (HasBlobFields()) {
      blobFile_->SetBlockSize(dataFile_->Header().BlobBlockSize);
      blobFile_->SetEncrypted(dataFile_->GetEncrypted());
      if (forRepair) {
        blobFile_->OpenForRepair();
      } else {
        blobFile_->Open();
      }
    }
    readOnly_ =
        dataFile_->ReadOnly || indexFile_->ReadOnly || (HasBlobFields() && blobFile_->ReadOnly);
    diskReadOnly_ = dataFile_->DiskReadOnly || indexFile_->DiskReadOnly ||
                    (HasBlobFields() && blobFile_->DiskReadOnly);
    if (diskReadOnly_) readOnly_ = true;
    readByteIndex_ = readByteBlob_ = holdByteIndex_ = holdByteBlob_ = 0;
    if (Journaled()) {
      journal_.Attach(JournalPathBeside(*dataFile_, directory_.GetDirectoryPath() + tableName_),
                      {dataFile_.get(), indexFile_.get(), blobFile_.get()}, tableName_,
                      GetDirectoryName());
      // Nobody else has an exclusive table open: a journal there was left
      // by a writer that died. A repair sets a damaged one aside and mends
      // the files itself.
      if (exclusive_) {
        if (forRepair && journal_.Inspect() == TTableJournal::TState::Damaged) {
          journal_.Discard();
        } else {
          RollBackLeftJournal();
        }
      }
    }
  } catch (...) {
    --openCount_;
    CloseFilesQuietly();
    throw;
  }
}

void TDataTable::CloseFilesQuietly() noexcept {
  // Nothing was cached or locked yet: the files only close.
  platform::TFirstError ignored;
  journal_.Close();
  ignored.Run([&] { blobFile_->Close(); });
  ignored.Run([&] { indexFile_->Close(); });
  ignored.Run([&] { dataFile_->Close(); });
  DropCounterPages();
  filesOpen_ = false;
  indexRecreated_ = false;
  filesChanged_ = false;
}

void TDataTable::CloseTableFiles(bool discardTemporary) {
  if (!filesOpen_) return;
  DecOpenCount();
  if (inTransaction_ || openCount_ > 0) return;
  try {
    CloseFilesNow(discardTemporary);
  } catch (...) {
    // A failed write-out leaves the files open with their opener, so the
    // close can be tried again; a failure after the files were let go
    // leaves the table closed.
    if (filesOpen_) ++openCount_;
    throw;
  }
}

void TDataTable::CloseFilesNow(bool discardTemporary) {
  if (!filesHere_) {
    // The server holds the files and their locks; only the bookkeeping goes.
    ReleaseRecordLocks(false);
    cursorLocks_.ClearAll();
    filesOpen_ = false;
    return;
  }
  if (exclusive_ && !readOnly_) {
    if (temporary_ && discardTemporary) {
      DiscardTableBuffers(true, false);
    } else {
      FlushTableBuffers({.TrimCaches = true});
    }
  }
  ReleaseRecordLocks(false);
  cursorLocks_.ClearAll();
  ReadUnlockTable();
  // A statement-long read lock cannot outlive the files it was taken on.
  ReleaseHoldReadLock();
  WriteUnlockTable();
  journal_.Close();
  platform::TFirstError first;
  first.Run([&] { indexFile_->Close(); });
  first.Run([&] { blobFile_->Close(); });
  first.Run([&] { dataFile_->Close(); });
  DropCounterPages();
  indexRecreated_ = false;
  filesChanged_ = false;
  filesOpen_ = false;
  first.Raise();
}

void TDataTable::ReleaseEverything(platform::TFirstError& first) noexcept {
  // Outside the transaction every record unlock is done at once.
  inTransaction_ = false;
  transactionLocked_ = false;
  journal_.StopKeepingReads();
  // A phase still open here ended with its writes done or undone.
  first.Run([&] { journal_.End(); });
  first.Run([&] { ReleaseRecordLocks(false); });
  cursorLocks_.ClearAll();
  deferredUnlocks_.ClearAll();
  first.Run([&] { ReleaseReadLock(readByteIndex_, readByteBlob_); });
  readLocked_ = false;
  first.Run([&] { ReleaseReadLock(holdByteIndex_, holdByteBlob_); });
  holdReadLocked_ = false;
  if (blobWriteHeld_) {
    first.Run([&] {
      if (!blobFile_->WriteUnlock()) RaiseTableError(ORDO_LOCKTIMEOUT);
    });
    blobWriteHeld_ = false;
  }
  if (indexWriteHeld_) {
    first.Run([&] {
      if (!indexFile_->WriteUnlock()) RaiseTableError(ORDO_LOCKTIMEOUT);
    });
    indexWriteHeld_ = false;
  }
  if (dataWriteHeld_) {
    first.Run([&] {
      if (!dataFile_->WriteUnlock()) RaiseTableError(ORDO_LOCKTIMEOUT);
    });
    dataWriteHeld_ = false;
  }
  writeLocked_ = false;
}

void TDataTable::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  platform::TFirstError first;
  if (filesOpen_ && filesHere_) {
    if (exclusive_ && !readOnly_) {
      first.Run([&] {
        if (temporary_) {
          DiscardTableBuffers(true, false);
        } else {
          FlushTableBuffers({.TrimCaches = true});
        }
      });
    }
    // Every lock is released through its file before the files close: a
    // file object shared with another table of the process keeps the ranges
    // it was told about.
    ReleaseEverything(first);
    journal_.Close();
    first.Run([&] { indexFile_->Close(); });
    first.Run([&] { blobFile_->Close(); });
    first.Run([&] { dataFile_->Close(); });
  }
  DropCounterPages();
  filesOpen_ = false;
  inTransaction_ = false;
  openCount_ = 0;
  recordLocks_.SetSize(0);
  cursorLocks_.SetSize(0);
  deferredUnlocks_.SetSize(0);
  first.Raise();
}

void TDataTable::CreateTableFiles(const TTableDefinition& definition) {
  ++openCount_;
  filesOpen_ = true;
  // The server creates the files (the cursor's create request).
  if (!filesHere_) return;
  try {
    SetFileNames();
    // A new table has nothing to undo: a journal left under its name by a
    // table deleted outside the engine goes.
    if (!temporary_) DeleteJournalFile();
    indexRecreated_ = false;
    readOnly_ = diskReadOnly_ = false;
    dataFile_->InitDataHeader(definition.LanguageID, definition.SortID, definition.UserMajorVersion,
                              definition.UserMinorVersion, definition.Encrypted,
                              definition.Password, definition.Description, definition.BlobBlockSize,
                              definition.Fields);
    indexFile_->CreateFile();
    indexFile_->DefinePrimaryIndex(definition.Indexes[0]);
    for (uint32_t i = 1; i <= definition.SecondaryIndexCount; ++i) {
      indexFile_->AddIndexDescriptor(definition.Indexes[i]);
    }
    indexFile_->SetIndexDescriptor(kTextIndexSlot, definition.StoredTextIndex());
    if (HasBlobFields()) {
      blobFile_->SetBlockSize(definition.BlobBlockSize);
      blobFile_->SetEncrypted(definition.Encrypted);
      blobFile_->CreateFile();
    }
  } catch (...) {
    // What this call created goes again: a table half made is no table.
    TFileHandler* files[] = {blobFile_.get(), indexFile_.get(), dataFile_.get()};
    for (TFileHandler* file : files) {
      if (!file->IsOpen) continue;
      platform::TFirstError ignored;
      ignored.Run([&] { file->Close(); });
      ignored.Run([&] { file->DeleteFile(); });
    }
    dataFile_->DiscardRecords();
    --openCount_;
    filesOpen_ = false;
    throw;
  }
}

void TDataTable::DeleteTableFiles() {
  // Remote tables are deleted and renamed by the cursor's requests.
  if (!filesHere_) return;
  SetFileNames();
  dataFile_->DeleteFile();
  // A table whose index file was lost is still deleted whole.
  if (indexFile_->FileExists()) indexFile_->DeleteFile();
  if (blobFile_->FileExists()) blobFile_->DeleteFile();
  DeleteJournalFile();
}

void TDataTable::RenameTableFiles(std::string_view newName, bool asBackup) {
  if (!filesHere_) return;
  SetFileNames();
  const std::string base = (ContainsPath(newName) || inMemory_)
                               ? TrimBlanks(newName)
                               : directory_.GetDirectoryPath() + TrimBlanks(newName);
  const char* tableExtensions[] = {".DAT", ".IDX", ".BLB"};
  const char* backupExtensions[] = {".DBK", ".IBK", ".BBK"};
  TFileHandler* files[] = {dataFile_.get(), indexFile_.get(), blobFile_.get()};
  std::string targets[3];
  for (int i = 0; i < 3; ++i) {
    targets[i] = ForceFileExt(base, ".DAT", asBackup ? backupExtensions[i] : tableExtensions[i]);
  }
  if (asBackup) {
    // The old backups go first, so the new ones never meet them half way.
    for (const std::string& target : targets) {
      if (EngineFileExists(target, inMemory_)) {
        const int32_t result = FileRegistry().DeleteFile(target, inMemory_);
        if (result < 0)
          RaiseEngineError(static_cast<uint16_t>(-result),
                           {.Table = target, .Database = GetDirectoryName()});
      }
    }
  } else if (EngineFileExists(targets[0], inMemory_)) {
    const std::string existing = ExtractBaseFileName(targets[0], ".DAT");
    RaiseEngineError(ORDO_TABLEEXISTS, {.Table = existing, .Database = GetDirectoryName()});
  }
  std::vector<std::pair<TFileHandler*, std::string>> moved;
  try {
    for (int i = 0; i < 3; ++i) {
      if (!files[i]->FileExists()) continue;
      std::string oldName = files[i]->FileName;
      files[i]->RenameFile(targets[i]);
      moved.emplace_back(files[i], std::move(oldName));
    }
  } catch (...) {
    // A table is never left split between two names.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      platform::TFirstError ignored;
      ignored.Run([&] { it->first->RenameFile(it->second); });
    }
    throw;
  }
}

void TDataTable::EmptyTableFiles() {
  dataFile_->Truncate();
  indexFile_->Truncate();
  if (BlobFileOpen()) blobFile_->Truncate();
  DiscardTableBuffers(true, false);
}

void TDataTable::BackupIndexFile() {
  FlushTableBuffers({});
  indexFile_->CopyFileTo(directory_.GetDirectoryPath() + tableName_ + ".IBK", false, 0, {});
}

void TDataTable::RestoreIndexFile(bool keepCurrent, bool deleteBackup) {
  const std::string backup = directory_.GetDirectoryPath() + tableName_ + ".IBK";
  if (!keepCurrent) {
    indexFile_->CopyFileFrom(backup, false, 0, {});
    // The copy reached the file below every write hook.
    journal_.ForgetCarried();
    // What is cached belongs to the index given up: the restored file is
    // read again, never overwritten by stale pages.
    indexFile_->DiscardPages(false);
    indexFile_->DiscardPages(true);
    indexFile_->ReadHeader();
  }
  if (deleteBackup && EngineFileExists(backup, inMemory_)) {
    const int32_t result = FileRegistry().DeleteFile(backup, inMemory_);
    if (result < 0)
      RaiseEngineError(static_cast<uint16_t>(-result),
                       {.Table = backup, .Database = GetDirectoryName()});
  }
}

void TDataTable::ReadRemoteState(TReplyParams& reply) {
  TDataSession& session = GetSession();
  bool readOnly = false;
  if (session.GetServerVersion() >= kServerVersion308) readOnly = GetReplyBool(reply);
  const bool diskReadOnly = GetReplyBool(reply);
  // Each file takes its header only once it was read whole and checked: a
  // reply that fails part-way leaves the earlier state in place.
  ReadRemoteDataHeader(*dataFile_, reply);
  ReadRemoteIndexHeader(*indexFile_, reply);
  ReadRemoteBlobHeader(*blobFile_, reply);
  readOnly_ = readOnly || diskReadOnly;
  diskReadOnly_ = diskReadOnly;
}

void TDataTable::ReadRemoteCounters(TReplyParams& reply) {
  ReadRemoteDataCounters(*dataFile_, reply);
  ReadRemoteIndexRecordCount(*indexFile_, reply);
}

void TDataTable::ReadBufferedCounters(TReplyParams& readAhead) {
  ReadRemoteCounters(readAhead);
}

// ---------------------------------------------------------------------------
// Record locks
// ---------------------------------------------------------------------------

void TDataTable::SizeBitmaps(uint32_t recordNo) {
  const uint64_t wanted = std::max<uint64_t>(uint64_t(dataFile_->GetRecordCount()) + 1, recordNo);
  const int32_t size = static_cast<int32_t>(std::min<uint64_t>(wanted, INT32_MAX));
  if (size <= recordLocks_.RecordCount()) return;
  recordLocks_.SetSize(size);
  cursorLocks_.SetSize(size);
  deferredUnlocks_.SetSize(size);
}

bool TDataTable::LockRecord(uint32_t recordNo) {
  if (exclusive_ || diskReadOnly_) return false;
  if (recordNo == 0) RaiseTableError(ORDO_RECLOCKFAILED);
  SizeBitmaps(recordNo);
  // Its unlock was deferred: the byte is still held.
  if (transactionLocked_ && IsRecordLocked(recordNo)) {
    deferredUnlocks_.ClearBit(static_cast<int32_t>(recordNo));
    return false;
  }
  // The server takes the lock; the table only records it.
  if (!filesHere_) {
    MarkRecordLocked(recordNo);
    return false;
  }
  const TDataSession& session = GetSession();
  uint32_t failures = 0;
  // Without strict change detection the change check comes with the lock
  // (under strict detection the caller runs it). While this process holds no table
  // lock and its header images are the files' (nothing of its own pending),
  // the record's byte is tried first and the files' change counters read
  // without the short read lock: a writer of the record wrote its headers
  // before it let the record go, so once the byte is held, counters that
  // still are the images' say nobody wrote the table since this process
  // last checked or wrote it. Counters that moved take the check under the
  // short read lock, the record's byte held.
  const bool check = !session.StrictChangeDetection;
  if (check && CheckableWithoutLock()) {
    if (dataFile_->LockRecord(recordNo)) {
      MarkRecordLocked(recordNo);
      try {
        if (StoredCountersAreImages()) {
          dataFile_->ScanChecked();
          return false;
        }
        return ReadLockTable();
      } catch (...) {
        // A lock whose check failed holds nothing.
        if (dataFile_->UnlockRecord(recordNo)) UnmarkRecordLocked(recordNo);
        throw;
      }
    }
    if (++failures > session.LockRetryCount) RaiseTableError(ORDO_RECLOCKFAILED);
    platform::SleepMs(session.LockWaitTime);
  }
  const bool changed = check && ReadLockTable();
  while (!dataFile_->LockRecord(recordNo)) {
    if (++failures > session.LockRetryCount) RaiseTableError(ORDO_RECLOCKFAILED);
    platform::SleepMs(session.LockWaitTime);
  }
  MarkRecordLocked(recordNo);
  return changed;
}

bool TDataTable::CheckableWithoutLock() const {
  return filesHere_ && !inMemory_ && !exclusive_ && !diskReadOnly_ && !inTransaction_ &&
         !WritersLockedOut() && !BlobFileOpen();
}

bool TDataTable::StoredCountersAreImages() {
  // Its callers check without any lock held here, on a table whose counters
  // may be read so (CheckableWithoutLock): the mapped pages serve.
  if (!counterPages_.Tried) MapCounterPages();
  uint8_t index[4] = {};
  uint8_t data[4] = {};
  const bool mapped =
      LoadCounter(counterPages_.Index, index) && LoadCounter(counterPages_.Data, data);
  return indexFile_->StoredCounterIsImage(mapped ? index : nullptr) &&
         dataFile_->StoredCounterIsImage(mapped ? data : nullptr);
}

void TDataTable::UnlockRecord(uint32_t recordNo) {
  if (exclusive_ || diskReadOnly_) return;
  if (recordNo == 0) RaiseTableError(ORDO_UNLOCKFAILED);
  SizeBitmaps(recordNo);
  if (transactionLocked_) {
    deferredUnlocks_.SetBit(static_cast<int32_t>(recordNo));
    return;
  }
  if (!IsRecordLocked(recordNo)) RaiseTableError(ORDO_UNLOCKFAILED);
  if (filesHere_ && !dataFile_->UnlockRecord(recordNo)) RaiseTableError(ORDO_UNLOCKFAILED);
  UnmarkRecordLocked(recordNo);
}

void TDataTable::ReleaseRecordLocks(bool onlyDeferred) {
  platform::TFirstError first;
  // The last record first: its byte lies lowest (RecordLockPosition), and
  // the system keeps a file's locks in the order of their bytes, so each
  // unlock finds its byte first instead of passing every lock still held
  // (an interval commit lets hundreds go).
  int32_t recordNo = recordLocks_.RecordCount() + 1;
  int32_t position = 0;
  while (recordLocks_.FindPriorSet(recordNo, 1, position)) {
    const uint32_t n = static_cast<uint32_t>(recordNo);
    if (onlyDeferred && !IsUnlockDeferred(n)) continue;
    first.Run([&] { UnlockRecord(n); });
  }
  first.Raise();
}

void TDataTable::MarkCursorLock(uint32_t recordNo) {
  SizeBitmaps(recordNo);
  cursorLocks_.SetBit(static_cast<int32_t>(recordNo));
}

void TDataTable::UnmarkCursorLock(uint32_t recordNo) {
  cursorLocks_.ClearBit(static_cast<int32_t>(recordNo));
}

bool TDataTable::IsCursorLocked(uint32_t recordNo) const {
  return cursorLocks_.GetBit(static_cast<int32_t>(recordNo));
}

bool TDataTable::IsRecordLocked(uint32_t recordNo) const {
  return recordLocks_.GetBit(static_cast<int32_t>(recordNo));
}

void TDataTable::MarkRecordLocked(uint32_t recordNo) {
  SizeBitmaps(recordNo);
  recordLocks_.SetBit(static_cast<int32_t>(recordNo));
  deferredUnlocks_.ClearBit(static_cast<int32_t>(recordNo));
}

void TDataTable::UnmarkRecordLocked(uint32_t recordNo) {
  recordLocks_.ClearBit(static_cast<int32_t>(recordNo));
  deferredUnlocks_.ClearBit(static_cast<int32_t>(recordNo));
}

bool TDataTable::IsUnlockDeferred(uint32_t recordNo) const {
  return deferredUnlocks_.GetBit(static_cast<int32_t>(recordNo));
}

// ---------------------------------------------------------------------------
// Table locks
// ---------------------------------------------------------------------------

void TDataTable::TakeReadLock(uint32_t& indexByte, uint32_t& blobByte) {
  ++lockSerial_;
  uint32_t r = 0;
  if (!indexFile_->ReadLock(r)) RaiseTableError(ORDO_LOCKTIMEOUT);
  if (BlobFileOpen()) {
    uint32_t b = 0;
    if (!blobFile_->ReadLock(b)) {
      indexFile_->ReadUnlock(r);
      RaiseTableError(ORDO_LOCKTIMEOUT);
    }
    blobByte = b;
  }
  indexByte = r;
}

void TDataTable::ReleaseReadLock(uint32_t& indexByte, uint32_t& blobByte) {
  if (blobByte != 0) {
    if (!blobFile_->ReadUnlock(blobByte)) RaiseTableError(ORDO_UNLOCKFAILED);
    blobByte = 0;
  }
  if (indexByte != 0) {
    if (!indexFile_->ReadUnlock(indexByte)) RaiseTableError(ORDO_UNLOCKFAILED);
    indexByte = 0;
  }
}

bool TDataTable::ReadLockTable() {
  if (holdReadLocked_ || transactionLocked_ || writeLocked_ || readLocked_ || exclusive_ ||
      diskReadOnly_) {
    return false;
  }
  if (lightRead_) lightReadLocked_ = true;
  TakeReadLock(readByteIndex_, readByteBlob_);
  RollBackBeforeRead(readByteIndex_, readByteBlob_);
  readLocked_ = true;
  const bool pending = std::exchange(peekPending_, false);
  const bool changed = CheckForChanges(TCheckFrom::kMappedUnderReadLock);
  // The counters' bytes read before the lock, with the counters the check
  // left: a later check without the lock compares with these.
  if (pending) {
    checkedStored_ = peekedCounters_;
    checkedHeld_ = HeldCounters();
    countersChecked_ = true;
  }
  return changed;
}

bool TDataTable::StoredCountersUnchanged() {
  peekPending_ = false;
  if (std::exchange(lightRead_, false)) {
    lightMisses_ = std::exchange(lightReadLocked_, false) ? lightMisses_ + 1 : 0;
    if (lightMisses_ >= 2)
      skipLightChecks_ = std::min(1u << std::min(lightMisses_ - 2, 4u), kMostLightChecksSkipped);
  }
  // A table with BLOB values keeps the lock at every read: a record fetch
  // reads its values under the same lock, and an open serves that value
  // only until this process locks the table again.
  if (!CheckableWithoutLock()) return false;
  if (skipLightChecks_ > 0) {
    --skipLightChecks_;
    return false;
  }
  if (!counterPages_.Tried) MapCounterPages();
  std::array<uint32_t, 3> stored{};
  // Each header starts with its counter; a scrambled one is compared as
  // stored (scrambling at a fixed place maps one counter to one value).
  const auto compose = [](const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
  };
  const auto read = [&](TFileHandler& file, const uint8_t* page, uint32_t& out) {
    uint8_t bytes[4] = {};
    if (!LoadCounter(page, bytes) && file.ReadAt(0, bytes, 4, true) != 4) {
      return false;
    }
    out = compose(bytes);
    return true;
  };
  try {
    if (!read(*indexFile_, counterPages_.Index, stored[0]) ||
        !read(*dataFile_, counterPages_.Data, stored[1]))
      return false;
  } catch (...) {
    // The locked check that follows meets the failure and reports it.
    return false;
  }
  peekedCounters_ = stored;
  peekPending_ = true;
  lightRead_ = countersChecked_ && stored == checkedStored_ && HeldCounters() == checkedHeld_;
  return lightRead_;
}

void TDataTable::MapCounterPages() {
  counterPages_.Tried = true;
  // Nobody replaces a table's files while it is open, nor cuts them below
  // their headers; the descriptors of the mappings hold no lock (the
  // table's locks are those of its own opens).
  counterPages_.Index = MapLocalFirstPage(TrimBlanks(indexFile_->FileName), 4);
  counterPages_.Data = MapLocalFirstPage(TrimBlanks(dataFile_->FileName), 4);
  if (counterPages_.Index == nullptr || counterPages_.Data == nullptr) {
    UnmapFirstPage(counterPages_.Index);
    UnmapFirstPage(counterPages_.Data);
  }
}

void TDataTable::DropCounterPages() noexcept {
  UnmapFirstPage(counterPages_.Index);
  UnmapFirstPage(counterPages_.Data);
  counterPages_.Tried = false;
}

bool TDataTable::StoredCountersHeld() {
  if (!CheckableWithoutLock()) return false;
  try {
    return StoredCountersAreImages();
  } catch (...) {
    // The check under the lock that follows meets the failure and reports it.
    return false;
  }
}

void TDataTable::ReadUnlockTable() {
  if (!readLocked_) return;
  ReleaseReadLock(readByteIndex_, readByteBlob_);
  readLocked_ = false;
}

bool TDataTable::HoldReadLock() {
  if (holdReadLocked_ || transactionLocked_ || writeLocked_ || readLocked_ || exclusive_ ||
      diskReadOnly_) {
    return false;
  }
  TakeReadLock(holdByteIndex_, holdByteBlob_);
  RollBackBeforeRead(holdByteIndex_, holdByteBlob_);
  holdReadLocked_ = true;
  return CheckForChanges(TCheckFrom::kMappedUnderReadLock);
}

void TDataTable::ReleaseHoldReadLock() {
  if (!holdReadLocked_) return;
  ReleaseReadLock(holdByteIndex_, holdByteBlob_);
  holdReadLocked_ = false;
}

namespace {

// Under a write lock that left the index and blob files' write ranges out
// (rangesLeft), the phase's first write takes them (take) before anything of
// it reaches the journal or the table; without a phase they are taken now.
template <class Take>
void TakeRangesAtFirstWrite(TTableJournal& journal, bool rangesLeft, Take&& take) {
  if (!rangesLeft) return;
  if (journal.InPhase()) {
    journal.SetStartHook(std::forward<Take>(take));
  } else {
    take();
  }
}

}  // namespace

bool TDataTable::WriteLockTable(bool runLock) {
  if (writeLocked_ || exclusive_ || diskReadOnly_) return false;
  ++lockSerial_;
  // The write range covers every read byte, so this table's own read lock
  // would refuse it: the short one is given up here, the statement-long one
  // makes the write lock fail at once rather than after every retry.
  if (holdReadLocked_) RaiseTableError(ORDO_LOCKTIMEOUT);
  ReadUnlockTable();
  bool tookData = false;
  if (!dataWriteHeld_) {
    if (!dataFile_->WriteLock()) RaiseTableError(ORDO_LOCKTIMEOUT);
    dataWriteHeld_ = tookData = true;
  }
  // A single post inside the transaction buffers its changes: under the
  // transaction lock (which keeps every other writer out) and with a
  // journal known to hold nothing to undo, it writes no byte of the files,
  // so the index and blob files' write ranges, which keep readers out of
  // bytes being written, are left to the phase's first write, should one
  // come (the journal's start hook takes them before anything is written).
  const bool deferFileLocks =
      transactionLocked_ && inTransaction_ && !runLock && Journaled() && journal_.KnownClear();
  if (!deferFileLocks) {
    try {
      TakeFileWriteLocks();
    } catch (...) {
      if (indexWriteHeld_ && indexFile_->WriteUnlock()) indexWriteHeld_ = false;
      if (tookData && dataFile_->WriteUnlock()) dataWriteHeld_ = false;
      throw;
    }
  }
  writeLocked_ = true;
  phaseLeftToUndo_ = false;
  bool rolledBack = false;
  if (Journaled()) {
    try {
      // Under the transaction lock no other process can write the table or
      // its journal: once this process knows the journal holds nothing to
      // undo, that holds until it writes the journal again.
      if (!transactionLocked_ || !journal_.KnownClear()) rolledBack = RollBackLeftJournal();
      // A shared post's phase: what it knows of the files may serve the
      // next one, once the change check below vouches for it.
      journal_.Begin(GetSession().ForceBufferFlush, !inTransaction_ || runLock,
                     !transactionLocked_ && !inTransaction_);
      TakeRangesAtFirstWrite(journal_, deferFileLocks, [this] { TakeFileWriteLocks(); });
      if (BlobFileOpen()) blobFile_->HoldFreedBlocks();
    } catch (...) {
      // A journal that cannot be carried out refuses the lock.
      platform::TFirstError ignored;
      ignored.Run([&] { WriteUnlockTable(); });
      throw;
    }
  }
  // Inside a transaction nobody else can have written.
  if (transactionLocked_) return false;
  const bool changed = CheckForChangesAtWriteLock();
  // The counters are now the files': what the last phase left known of a
  // file whose counter moved since goes.
  journal_.CheckCarried(HeldCounters());
  return changed || rolledBack;
}

bool TDataTable::CheckForChangesAtWriteLock() {
  // Under the write lock nobody else writes the files: a file whose mapped
  // first page still holds the counter of this process's header image
  // (nothing of its own pending) was written by no process since this one
  // last read or wrote its header, so the header read of the change check
  // would only give the image back. A table with an open blob file, or one
  // whose pages could not be mapped, checks by reading.
  bool indexSame = false;
  bool dataSame = false;
  if (filesHere_ && !inMemory_ && !exclusive_ && !diskReadOnly_ && !BlobFileOpen()) {
    if (!counterPages_.Tried) MapCounterPages();
    if (counterPages_.Index != nullptr && counterPages_.Data != nullptr) {
      uint8_t index[4] = {};
      uint8_t data[4] = {};
      LoadCounter(counterPages_.Index, index);
      LoadCounter(counterPages_.Data, data);
      indexSame = indexFile_->StoredCounterIsImage(index);
      dataSame = dataFile_->StoredCounterIsImage(data);
    }
  }
  if (indexSame && dataSame) {
    // What CheckForChanges does when it finds nothing changed.
    dataFile_->ScanChecked();
    return false;
  }
  return CheckForChanges(indexSame ? TCheckFrom::kIndexUnchanged : TCheckFrom::kHeaders);
}

TTableJournal::TCounters TDataTable::HeldCounters() const {
  return {dataFile_->GetChangeCount(), indexFile_->GetChangeCount(), GetBlobChangeCount()};
}

void TDataTable::TakeFileWriteLocks() {
  if (!indexWriteHeld_) {
    if (!indexFile_->WriteLock()) RaiseTableError(ORDO_LOCKTIMEOUT);
    indexWriteHeld_ = true;
  }
  if (BlobFileOpen() && !blobWriteHeld_) {
    if (!blobFile_->WriteLock()) RaiseTableError(ORDO_LOCKTIMEOUT);
    blobWriteHeld_ = true;
  }
}

void TDataTable::WriteUnlockTable() {
  if (!writeLocked_) return;
  platform::TFirstError phaseError;
  phaseError.Run([&] { journal_.End([this] { return HeldCounters(); }); });
  phaseLeftToUndo_ = phaseError.Failed();
  // The phase's journal is given up: the blocks it freed may be reused.
  if (HasBlobFields()) blobFile_->ReleaseFreedBlocks();
  if (phaseError.Failed()) {
    // The phase was undone (or is left to the next lock): nothing this
    // process caches of it may be written or read again.
    platform::TFirstError ignored;
    ignored.Run([&] { DiscardTableBuffers(false, true); });
  }
  if (blobWriteHeld_) {
    if (!blobFile_->WriteUnlock()) RaiseTableError(ORDO_LOCKTIMEOUT);
    blobWriteHeld_ = false;
  }
  if (indexWriteHeld_) {
    if (!indexFile_->WriteUnlock()) RaiseTableError(ORDO_LOCKTIMEOUT);
    indexWriteHeld_ = false;
  }
  // The transaction lock keeps the data file's byte.
  if (!transactionLocked_ && dataWriteHeld_) {
    if (!dataFile_->WriteUnlock()) RaiseTableError(ORDO_LOCKTIMEOUT);
    dataWriteHeld_ = false;
  }
  writeLocked_ = false;
  phaseError.Raise();
}

bool TDataTable::RollBackLeftJournal() {
  if (!journal_.RollBack([&](const auto& heads) { MoveCountersOnAfterRollBack(heads); })) {
    return false;
  }
  DiscardTableBuffers(true, true);
  return true;
}

void TDataTable::MoveCountersOnAfterRollBack(const std::array<int64_t, 3>& heads) {
  // The headers of the phase's start are back, and with them its change
  // counters; a process may hold the counters the phase (or an undo of it)
  // wrote, or those of the start, with caches of either. Each counter moves
  // on past both, so every such cache is dropped at the next change check.
  // A scrambled header changes by the same bits as its plain counter, so the
  // counter held before is the restored one changed by the bits that differ.
  const auto moveOn = [](auto& file, int64_t head) {
    if (head < 0 || !file.IsOpen) return;
    file.ReadHeader();
    const uint32_t restored = file.GetChangeCount();
    uint8_t now[4] = {};
    if (file.ReadAt(0, now, 4, true) != 4) file.RaiseError(ORDO_READERR);
    const uint32_t stored =
        uint32_t{now[0]} | uint32_t{now[1]} << 8 | uint32_t{now[2]} << 16 | uint32_t{now[3]} << 24;
    const uint32_t held = restored ^ stored ^ static_cast<uint32_t>(head);
    file.WriteChangeCount(restored, std::max(held, restored) + 1);
  };
  moveOn(*dataFile_, heads[0]);
  moveOn(*indexFile_, heads[1]);
  if (blobFile_ != nullptr) moveOn(*blobFile_, heads[2]);
}

void TDataTable::RollBackBeforeRead(uint32_t& indexByte, uint32_t& blobByte) {
  if (!Journaled()) return;
  // A journal valid (or damaged) while a read lock is held belongs to a
  // writer that died: a live one would hold the write lock.
  try {
    while (journal_.Inspect() != TTableJournal::TState::None) {
      ReleaseReadLock(indexByte, blobByte);
      WriteLockTable();
      WriteUnlockTable();
      TakeReadLock(indexByte, blobByte);
    }
  } catch (...) {
    // A lock that fails holds nothing.
    platform::TFirstError ignored;
    ignored.Run([&] { ReleaseReadLock(indexByte, blobByte); });
    throw;
  }
}

void TDataTable::RestartWritePhase() {
  if (!journal_.InPhase()) return;
  try {
    journal_.End([this] { return HeldCounters(); });
  } catch (...) {
    platform::TFirstError ignored;
    ignored.Run([&] { DiscardTableBuffers(false, true); });
    throw;
  }
  if (HasBlobFields()) blobFile_->ReleaseFreedBlocks();
  journal_.Begin(GetSession().ForceBufferFlush, !inTransaction_,
                 !transactionLocked_ && !inTransaction_);
  // The write lock was held throughout: what the phase that ended knew of
  // the files is what they hold.
  journal_.CheckCarried(HeldCounters());
  TakeRangesAtFirstWrite(journal_, !indexWriteHeld_ || (BlobFileOpen() && !blobWriteHeld_),
                         [this] { TakeFileWriteLocks(); });
  if (BlobFileOpen()) blobFile_->HoldFreedBlocks();
}

void TDataTable::RollBackWritePhase() {
  if (!journal_.InPhase()) return;
  const bool wrote = journal_.PhaseWrote();
  journal_.Close();
  if (!wrote) return;
  platform::TFirstError first;
  first.Run(
      [&] { journal_.RollBack([&](const auto& heads) { MoveCountersOnAfterRollBack(heads); }); });
  first.Run([&] { DiscardTableBuffers(false, true); });
  first.Raise();
}

void TDataTable::DeleteJournalFile() {
  const std::string path = directory_.GetDirectoryPath() + tableName_ + ".JNL";
  journal_.Close();
  if (inMemory_ || !platform::DiskFileExists(path)) return;
  if (!platform::DeleteDiskFile(path)) {
    RaiseEngineError(ORDO_FILECORRUPT, {.Table = tableName_, .Database = GetDirectoryName()});
  }
}

namespace {

// Takes another process's header when its change counter moved. The header
// taken carries its writer's changed flag; it is read once more so that the
// flag is clear here, or this process would write the header back at its
// next flush as a change of its own and make every other process drop its
// caches again.
template <class TFile>
bool TakeChangedHeader(TFile& file) {
  if (!file.CheckHeaderChanged()) return false;
  if (file.IsHeaderChanged()) file.ReadHeader();
  return true;
}

}  // namespace

bool TDataTable::CheckForChanges(TCheckFrom from) {
  // Under a read lock no journal phase keeps what the check reads, so the
  // mapped counter may stand for the counter's read: equal to the image's
  // (whose changed flag is clear), the header is the one held, as the read
  // would have found. Mapped as for the checks without the lock.
  const bool mapped = from == TCheckFrom::kMappedUnderReadLock && filesHere_ && !inMemory_;
  if (mapped && !counterPages_.Tried) MapCounterPages();
  const auto takeChanged = [&](auto& file, const uint8_t* page) {
    uint8_t stored[4] = {};
    if (mapped && LoadCounter(page, stored) && file.StoredCounterIsImage(stored)) return false;
    return TakeChangedHeader(file);
  };
  const auto blobChanged = [&] { return BlobFileOpen() && TakeChangedHeader(*blobFile_); };
  if (from != TCheckFrom::kIndexUnchanged && takeChanged(*indexFile_, counterPages_.Index)) {
    // The index moved with the records it points at: pages and records go.
    indexFile_->DiscardPages(false);
    takeChanged(*dataFile_, counterPages_.Data);
    dataFile_->DiscardRecords();
    if (blobChanged()) blobFile_->DiscardBlocks();
    return true;
  }
  if (takeChanged(*dataFile_, counterPages_.Data)) {
    dataFile_->DiscardRecords();
    if (blobChanged()) blobFile_->DiscardBlocks();
    return true;
  }
  // Nobody else wrote the records: the scan buffer this process's own
  // writes kept up to date may be served again.
  dataFile_->ScanChecked();
  if (blobChanged()) {
    blobFile_->DiscardBlocks();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Buffers
// ---------------------------------------------------------------------------

void TDataTable::RunHeldChanges() {
  if (!heldChanges_) return;
  // A copy: the work may replace or clear the table's own.
  const std::function<void()> work = heldChanges_;
  work();
}

void TDataTable::FlushTableBuffers(const TTableFlushOptions& options) {
  if (readOnly_) return;
  RunHeldChanges();
  if (inTransaction_) {
    MarkHeadersChanged(
        {.Data = options.DataHeader, .Index = options.IndexHeader, .Blob = options.BlobHeader});
    return;
  }
  const bool flush = options.OsFlush || GetSession().ForceBufferFlush;
  // A post's write-out goes through one journal batch: the bytes it
  // overwrites kept with one record write and one header write of the
  // journal, then each file's adjacent ranges written at once; a flushed
  // session flushes each file the batch wrote once it is written.
  const bool batch = writeBatching_ && journal_.InPhase();
  if (batch) journal_.BeginBatch();
  std::array<TTableFile*, 3> toFlush{};
  const auto written = [&](int n, TTableFile& file) {
    if (!flush) return;
    if (batch) {
      toFlush[n] = &file;
    } else {
      file.Flush();
    }
  };
  try {
    if (dataFile_->IsOpen) {
      bool wrote = dataFile_->WriteDirtyRecords();
      if (dataFile_->WriteHeader(options.DataHeader)) wrote = true;
      if (dataFile_->WriteFieldDescriptors()) wrote = true;
      if (wrote) written(0, *dataFile_);
      if (options.TrimCaches) dataFile_->TrimRecordCache();
    }
    if (indexFile_->IsOpen) {
      bool wrote = indexFile_->WriteDirtyPages(false);
      if (indexFile_->WriteHeader(options.IndexHeader)) wrote = true;
      if (wrote) written(1, *indexFile_);
      if (options.TrimCaches) indexFile_->TrimPageCache();
    }
    if (BlobFileOpen()) {
      bool wrote = blobFile_->WriteDirtyBlocks();
      if (blobFile_->WriteHeader(options.BlobHeader)) wrote = true;
      if (wrote) written(2, *blobFile_);
      if (options.TrimCaches) blobFile_->TrimBlockCache();
    }
    if (batch) journal_.CommitBatch();
  } catch (...) {
    if (batch) journal_.DropBatch();
    throw;
  }
  for (TTableFile* file : toFlush) {
    if (file != nullptr) file->Flush();
  }
}

void TDataTable::DiscardTableBuffers(bool trimCaches, bool reReadHeaders) {
  // Every cache is dropped before any header is read: a failed read leaves
  // nothing cached that could be written back later. A header that could
  // not be read is taken again at the next change check (its counter
  // differs from the file's once a change was marked).
  const bool data = dataFile_->IsOpen;
  const bool index = indexFile_->IsOpen;
  const bool blob = BlobFileOpen();
  ++lockSerial_;
  // Nor is anything the journal knew of the files kept past a lock.
  journal_.ForgetCarried();
  if (data) dataFile_->DiscardRecords();
  if (index) indexFile_->DiscardPages(false);
  if (blob) blobFile_->DiscardBlocks();
  if (trimCaches) {
    if (data) dataFile_->TrimRecordCache();
    if (index) indexFile_->TrimPageCache();
    if (blob) blobFile_->TrimBlockCache();
  }
  if (!reReadHeaders) return;
  platform::TFirstError first;
  if (data) first.Run([&] { dataFile_->ReadHeader(); });
  if (index) first.Run([&] { indexFile_->ReadHeader(); });
  if (blob) first.Run([&] { blobFile_->ReadHeader(); });
  first.Raise();
}

void TDataTable::MarkHeadersChanged(const TTableHeaders& headers) {
  if (headers.Data && dataFile_->IsOpen) dataFile_->MarkHeaderChanged();
  if (headers.Index && indexFile_->IsOpen) indexFile_->MarkHeaderChanged();
  if (headers.Blob && BlobFileOpen()) blobFile_->MarkHeaderChanged();
}

// ---------------------------------------------------------------------------
// Transactions
// ---------------------------------------------------------------------------

void TDataTable::StartTransaction() {
  if (inTransaction_ || readOnly_) return;
  if (filesHere_) {
    if (exclusive_) FlushTableBuffers({});
    indexFile_->WriteDirtyPages(true);
  }
  inTransaction_ = true;
  transactionLocked_ = false;
  try {
    BeginTransactionLock();
  } catch (...) {
    // A transaction that did not start holds nothing.
    platform::TFirstError ignored;
    ignored.Run([&] { EndTransactionLock(); });
    inTransaction_ = false;
    throw;
  }
}

void TDataTable::BeginTransactionLock() {
  if (transactionLocked_ || diskReadOnly_) return;
  ++lockSerial_;
  const bool shared = filesHere_ && !exclusive_;
  if (shared && !dataWriteHeld_) {
    if (!dataFile_->WriteLock()) RaiseTableError(ORDO_LOCKTIMEOUT);
    dataWriteHeld_ = true;
  }
  transactionLocked_ = true;
  // What this process knew of the journal before the lock may be stale:
  // the first write lock under it looks again.
  journal_.ForgetDiskState();
  // From here until the lock goes no other process writes the files: what
  // this process reads of them under it (the change check's headers, the
  // records and pages the transaction reads) is what they hold until it
  // writes them itself, so the journal takes its before-images from there.
  if (shared && Journaled()) journal_.KeepReadsUnderLock();
  if (shared) CheckForChanges();
}

void TDataTable::EndTransactionLock() {
  if (!transactionLocked_) return;
  journal_.StopKeepingReads();
  if (filesHere_ && !exclusive_ && dataWriteHeld_ && !writeLocked_) {
    if (!dataFile_->WriteUnlock()) RaiseTableError(ORDO_LOCKTIMEOUT);
    dataWriteHeld_ = false;
  }
  transactionLocked_ = false;
  if (!exclusive_) ReleaseRecordLocks(true);
}

void TDataTable::CommitWriteLock() {
  if (!filesHere_ || !inTransaction_) return;
  WriteLockTable();
  if (!writeLocked_) return;
  // The write-out holds every file's write range before any is written,
  // also under a post's lock that left them out.
  journal_.SetStartHook(nullptr);
  TakeFileWriteLocks();
}

void TDataTable::CommitFlush(bool trimCaches, bool osFlush) {
  if (!filesHere_ || !inTransaction_) return;
  inTransaction_ = false;
  // The write-out goes through journal batches: a commit that fails is
  // undone whole (UndoCommitWrites, then the transaction's rollback drops
  // every cache).
  writeBatching_ = true;
  journal_.HoldNoRecords();
  try {
    FlushTableBuffers({.TrimCaches = trimCaches, .OsFlush = osFlush});
    writeBatching_ = false;
    indexFile_->WriteDirtyPages(true);
    // The transaction goes on under its lock: what this commit wrote is
    // still what the file holds at the next interval.
    if (!trimCaches && transactionLocked_ && indexFile_->IsOpen) indexFile_->KeepWrittenPages();
  } catch (...) {
    writeBatching_ = false;
    inTransaction_ = true;
    throw;
  }
  inTransaction_ = true;
}

bool TDataTable::UndoCommitWrites() noexcept {
  if (!journal_.InPhase()) return false;
  // A write-out handed to the journal and then lost (its journaling failed)
  // was counted as written by the buffers: they no longer hold the
  // transaction's changes, so it can only end rolled back, even when
  // nothing of the table changed.
  const bool lost = journal_.BatchLost();
  try {
    if (!journal_.TableWritten()) {
      // Nothing of the table changed: the journal is given up (or emptied).
      journal_.End();
      return lost;
    }
    RollBackWritePhase();
  } catch (...) {
    // The journal stays valid: the next lock carries it out.
  }
  return true;
}

void TDataTable::EndCommit(bool endTransaction) {
  if (!inTransaction_) return;
  if (endTransaction) {
    if (filesHere_) WriteUnlockTable();
    EndTransactionLock();
    inTransaction_ = false;
    return;
  }
  inTransaction_ = false;
  transactionLocked_ = false;
  try {
    ReleaseRecordLocks(true);
  } catch (...) {
    inTransaction_ = true;
    transactionLocked_ = true;
    throw;
  }
  inTransaction_ = true;
  transactionLocked_ = true;
  if (filesHere_) WriteUnlockTable();
}

void TDataTable::RollbackTransaction() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  platform::TFirstError first;
  if (filesHere_) {
    if (indexFile_->IsOpen) indexFile_->DiscardPages(true);
    first.Run([&] { DiscardTableBuffers(true, true); });
    // A commit that failed half way may have left its write lock.
    first.Run([&] { WriteUnlockTable(); });
  }
  first.Run([&] { EndTransactionLock(); });
  first.Raise();
}

// ---------------------------------------------------------------------------
// Forwarders with rules of their own
// ---------------------------------------------------------------------------

bool TDataTable::GetFieldDescriptorByName(std::string_view name, TFieldDescriptor& buffer) const {
  const std::string copy(name);
  return dataFile_->GetFieldDescriptorByName(copy, buffer);
}

uint32_t TDataTable::GetFieldIndex(std::string_view name) const {
  const std::string copy(name);
  return dataFile_->GetFieldIndex(copy);
}

bool TDataTable::DeleteBlob(uint32_t& firstBlock, uint32_t blobID, bool stampBlobID) {
  if (!BlobFileOpen()) return true;
  return blobFile_->DeleteBlob(firstBlock, blobID, stampBlobID);
}

bool TDataTable::FreeBlockChain(TBlock* block, uint32_t count, uint32_t blobID, bool stampBlobID) {
  if (!BlobFileOpen()) return true;
  return blobFile_->FreeBlockChain(block, count, blobID, stampBlobID);
}

bool TDataTable::VerifyBlobChain(TRepairLog* cursor, bool verifyOnly, uint32_t& firstBlock,
                                 uint32_t blobID, uint32_t recordNo, bool stampBlobID,
                                 TVisitedBlocks* claimed) {
  if (!BlobFileOpen()) return true;
  return blobFile_->VerifyBlobChain(cursor, verifyOnly, firstBlock, blobID, recordNo, stampBlobID,
                                    claimed);
}

uint32_t TDataTable::GetBlobChangeCount() const {
  return HasBlobFields() ? blobFile_->GetChangeCount() : 0;
}

bool TDataTable::RepairBlobFile(TRepairLog* cursor, bool verifyOnly) {
  if (!blobFile_->IsOpen) return true;
  return blobFile_->RepairBlobFile(cursor, verifyOnly);
}

void TDataTable::OpenBlobFileForRepair() {
  if (blobFile_->IsOpen || !filesHere_) return;
  blobFile_->SetBlockSize(dataFile_->Header().BlobBlockSize);
  blobFile_->SetEncrypted(dataFile_->GetEncrypted());
  blobFile_->OpenForRepair();
}

void TDataTable::VerifyIndexFile() {
  if (!indexRecreated_) indexFile_->VerifyIndexFile(dataFile_->FieldDescriptors());
}

void TDataTable::VerifyBlobFile() {
  if (HasBlobFields()) blobFile_->VerifyBlobFile();
}

void TDataTable::CheckIndexVersion() const {
  if (!indexRecreated_) indexFile_->CheckVersion();
}

void TDataTable::CheckBlobVersion() const {
  if (HasBlobFields()) blobFile_->CheckVersion();
}

}  // namespace ordo
