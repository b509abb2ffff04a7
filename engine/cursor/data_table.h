#pragma once
// TDataTable: one table open in one database directory, the single object
// all cursors of the session on that table share. It owns the table's data,
// index and blob files, counts its openers, and decides when the files are
// opened, locked, checked for changes by other processes, written and
// closed: the file objects take the byte-range locks and read and write
// headers, the open table decides which locks, in which order, and what
// happens to cached data when another process changed the table. While the
// table is in a transaction nothing reaches its files until the commit, and
// a rollback drops the cached changes.
//
// Locks of a shared table (none for an exclusive or disk-read-only one):
//  - short read lock: a random read byte of the index file (and of the blob
//    file when the table has blob fields), taken around one read; the
//    statement-long read lock is the same with its own bytes;
//  - write lock: the data file's write byte and the whole read-byte range of
//    the index (and blob) file; a caller releases its short read lock first
//    (WriteLockTable does it for its own, and refuses at once while the
//    statement-long one is held);
//  - record locks: one byte per record of the data file, tried 1 +
//    LockRetryCount times, LockWaitTime apart;
//  - transaction lock: the data file's write byte, held for the whole
//    transaction.
// Table locks are retried as the session's table lock retry says; a table
// lock refused on a later file releases what it took on the earlier ones.
//
// Invariants: FilesOpen while OpenCount > 0 or the table is in a
// transaction; ReadOnly whenever DiskReadOnly; the read locks are not taken
// while the write or the transaction lock is held; RecordLocks holds exactly
// the record lock bytes the table holds (deferred unlocks included); the
// bitmaps only grow while the table lives, so no held lock falls outside
// them. A failed final close keeps the files open and the opener counted;
// Destroy always releases every lock and handle, then raises the first
// error.
//
// Where the files are is chosen from the session when the table is made:
// here, where this process opens, locks and writes them, or at the table
// server, which does all of that; a remote table keeps only the books (its
// openers, the record locks the server granted, the headers and counters
// from the server's replies) and takes no lock and writes no file here.
//
// One thread at a time (the session's callers serialise); two table objects
// of one process on the same files share the file objects, whose lock list
// refuses overlapping ranges, so two sessions exclude each other as two
// processes do.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/remote_params.h"
#include "engine/cursor/table_definition.h"
#include "engine/files/field_types.h"
#include "engine/files/records_bitmap.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_repair.h"
#include "engine/storage/index_file.h"
#include "engine/storage/key_sorter.h"
#include "engine/storage/record_sort.h"
#include "engine/storage/storage_hooks.h"
#include "engine/storage/table_journal.h"
#include "platform/first_error.h"

namespace ordo {

class TDataDirectory;
class TDataSession;

inline constexpr int32_t kInitialBitmapRecords = 8192;

// Which of a table's file headers an operation names: the data, index and
// BLOB file's.
struct TTableHeaders {
  bool Data = false;
  bool Index = false;
  bool Blob = false;
};

// What FlushTableBuffers writes besides the dirty records, pages and
// blocks: each flagged header even when nothing changed it; then the caches
// trimmed (TrimCaches) and the written files flushed to the device (OsFlush).
struct TTableFlushOptions {
  bool TrimCaches = false;
  bool DataHeader = false;
  bool IndexHeader = false;
  bool BlobHeader = false;
  bool OsFlush = false;
};

class TDataTable final : public TIndexTableHooks, public TSortTableHooks {
 public:
  explicit TDataTable(TDataDirectory& directory);
  // Releases as Destroy does; errors are dropped here.
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // Closes as the last CloseTableFiles(True) would, then releases every
  // lock and closes every file even when something fails, and raises the
  // first error. A second call does nothing.
  void Destroy();

  TDataDirectory& GetDirectory() const { return directory_; }
  TDataSession& GetSession() const;

  // --- Identity, flags and counters ----------------------------------------
  // The name without folder and ".DAT" extension.
  void SetTableName(std::string_view name);
  void SetExclusive(bool flag) { exclusive_ = flag; }
  void SetInMemory(bool flag) { inMemory_ = flag; }
  void SetTemporary(bool flag) { temporary_ = flag; }
  void IncOpenCount() { ++openCount_; }
  void DecOpenCount() {
    if (openCount_ > 0) --openCount_;
  }
  void IncrementUseCount() { ++useCount_; }
  void DecrementUseCount() {
    if (useCount_ > 0) --useCount_;
  }
  uint16_t GetOpenCount() const { return openCount_; }
  uint16_t GetUseCount() const { return useCount_; }
  bool GetFilesOpen() const { return filesOpen_; }
  bool GetExclusive() const { return exclusive_; }
  bool GetReadOnly() const { return readOnly_; }
  bool GetDiskReadOnly() const { return diskReadOnly_; }
  bool GetInMemory() const { return inMemory_; }
  bool GetTemporary() const { return temporary_; }
  bool GetIndexRecreated() const { return indexRecreated_; }
  bool GetReadLocked() const { return readLocked_; }
  bool GetHoldReadLocked() const { return holdReadLocked_; }
  bool GetWriteLocked() const { return writeLocked_; }
  // Moves on at every read, statement, write or transaction lock this table
  // takes and whenever its caches are dropped: what a cursor read under one
  // lock is still what this process would read while the count stays.
  uint64_t GetLockSerial() const { return lockSerial_; }
  bool GetInTransaction() const { return inTransaction_; }
  // The table's files are the server's (chosen when the table was made).
  bool IsRemote() const { return !filesHere_; }
  // The data header counts blob fields (the blob file belongs to the table).
  bool HasBlobFields() const { return dataFile_->GetBlobFieldCount() > 0; }

  // --- Files ---------------------------------------------------------------
  // Names the three files (directory path + table name + ".DAT", ".IDX",
  // ".BLB") and hands them the table's flags.
  void SetFileNames();
  // One opener more; opens the files for the first. A missing index file is
  // made anew, empty (IndexRecreated). A failure closes what was opened.
  // forRepair opens each file for a verify or repair (TDataCursor::RepairTable):
  // damaged headers are kept as they are for the file-level repairs.
  void OpenTableFiles(bool forRepair = false);
  // One opener less; the last one (outside a transaction) writes an
  // exclusive table's caches (or drops them: temporary with
  // discardTemporary), releases every lock and closes the files.
  void CloseTableFiles(bool discardTemporary);
  // Creates the three files (the blob file only with blob fields); the table
  // is then open with one opener. A failure closes and deletes what this
  // call created.
  void CreateTableFiles(const TTableDefinition& definition);
  // Deletes the data file, and the index and blob files that exist.
  void DeleteTableFiles();
  // Renames the files that exist to newName (in the directory unless the
  // name holds a folder), or to the backup extensions (old backups deleted
  // first). A target table that exists refuses with ORDO_TABLEEXISTS before
  // anything moves; a failure part-way moves back what moved.
  void RenameTableFiles(std::string_view newName, bool asBackup);
  // Cuts every open file to its empty state and drops the caches.
  void EmptyTableFiles();
  // Writes the caches, then copies the index file to "<table>.IBK".
  void BackupIndexFile();
  // Copies "<table>.IBK" back over the index file unless keepCurrent (the
  // cached pages and header are then taken from the copy), and deletes it
  // when deleteBackup.
  void RestoreIndexFile(bool keepCurrent, bool deleteBackup);

  // Remote tables: the server's state of the table from a reply. After an
  // open: from version 3.08 the read-only byte, then the disk-read-only byte
  // (which makes the table read-only too), the data header with its field
  // descriptors, the index file's header and the blob file's header. After
  // an operation that changed the record count: the data file's counters
  // (record count, last record id, last update) and the index file's record
  // count, from the session's reply or from the cursor's read-ahead store.
  // Every item is checked as if it were read from disk (ORDO_HEADERCORRUPT,
  // 15002 past the reply's end).
  void ReadRemoteState(TReplyParams& reply);
  void ReadRemoteCounters(TReplyParams& reply);
  void ReadBufferedCounters(TReplyParams& readAhead);

  TDataFile& GetDataFile() { return *dataFile_; }
  TIndexFile& GetIndexFile() { return *indexFile_; }
  TBlobFile& GetBlobFile() { return *blobFile_; }

  // --- Locks ---------------------------------------------------------------
  // True when the change check that comes with the lock (StrictChangeDetection
  // off) found changes by another process: the short read lock's, taken
  // first, or, while no table
  // lock is held here, the files' change counters read once the record's
  // byte is held (the short read lock's check only when they moved). None
  // while a table lock is held here. Record 0 raises ORDO_RECLOCKFAILED; so
  // does a lock not had after 1 + LockRetryCount attempts. Inside a
  // transaction a record whose unlock was deferred is locked again at once.
  bool LockRecord(uint32_t recordNo);
  // Inside a transaction the unlock waits for its end.
  void UnlockRecord(uint32_t recordNo);
  // Unlocks every record the table holds (onlyDeferred: those whose unlock
  // was deferred), lowest first; raises the first failure after trying all.
  void ReleaseRecordLocks(bool onlyDeferred);
  // The records locked by some cursor of this table.
  void MarkCursorLock(uint32_t recordNo);
  void UnmarkCursorLock(uint32_t recordNo);
  bool IsCursorLocked(uint32_t recordNo) const;
  // The records whose lock byte this table holds.
  bool IsRecordLocked(uint32_t recordNo) const;
  void MarkRecordLocked(uint32_t recordNo);
  void UnmarkRecordLocked(uint32_t recordNo);
  bool IsUnlockDeferred(uint32_t recordNo) const;

  // Short read lock: True when the change check found changes by another
  // process. Nothing (False) while a read, write or transaction lock is held
  // here, and for exclusive and disk-read-only tables.
  bool ReadLockTable();
  void ReadUnlockTable();
  // Strict change detection's check without the lock: True when the change
  // counters the files' headers hold are, byte for byte, those read just
  // before the last short read lock whose change check ran, and the header
  // images still hold the counters that check left. Nobody has written the
  // files since: what this process holds of them is what they hold, and a
  // read served from it needs no lock (a cache miss takes the short lock as
  // without strict detection). The counters only move on, so bytes read
  // before a check that found a later counter never match again. False
  // (the caller takes the lock) while any lock is held here, in a
  // transaction, for exclusive, in-memory, disk-read-only and remote
  // tables, for a table with BLOB values, and when a header cannot be read.
  bool StoredCountersUnchanged();
  // The check without the lock of a read that this process's memory serves
  // (TCursorHooks::UnchangedWithoutLock): True when no lock is held here
  // and the table is one whose counters may be read without one (as for
  // an edit start's check, CheckableWithoutLock), and the files still hold
  // the change counters of the header images with nothing of this
  // process's pending: nobody else wrote the table since this process last
  // checked or wrote it. False also when a counter cannot be read (the
  // check under the lock then meets the failure).
  bool StoredCountersHeld();
  // Statement-long read lock, the same rules with its own flag.
  bool HoldReadLock();
  void ReleaseHoldReadLock();
  // Write lock: True when the change check found changes by another process
  // (never inside a transaction, which already excludes other writers).
  // A run lock (a run of changes inside a transaction, kept until its
  // commit) keeps the reads of its phase as before-images for the commit's
  // write-out; a single post buffered by a transaction writes nothing and
  // keeps none.
  bool WriteLockTable(bool runLock = false);
  void WriteUnlockTable();
  // The last write unlock could not give up the journal of a phase that
  // wrote the table: the journal, still valid, undoes the phase at the next
  // lock, so what the phase wrote does not stay (a commit ending there is
  // no commit).
  bool PhaseLeftToUndo() const { return phaseLeftToUndo_; }
  // How a change check may settle a file without reading its header.
  enum class TCheckFrom {
    kHeaders,  // every header read
    // Under a short or statement-long read lock (no journal phase open):
    // where the file's first page is mapped (TCounterPages), a counter
    // found there equal to its header image's settles that file's check
    // without a read (the bytes a read would give: the same page).
    kMappedUnderReadLock,
    // The caller knows, under the write lock, that nobody wrote the index
    // file since this process's header image: its header is not read.
    kIndexUnchanged,
  };
  // Re-reads each header and drops only the caches whose counter moved (an
  // index change drops records too); True when another process changed the
  // table.
  bool CheckForChanges(TCheckFrom from = TCheckFrom::kHeaders);

  // --- The undo journal (table_journal.h) -------------------------------------
  // A shared table's writes under the write lock are one journal phase: the
  // write lock opens it, its release closes it. Before a lock lets this
  // process read or write, a journal left valid by a writer that died is
  // rolled back (under the write lock, taken as a writer would for a read
  // lock); a damaged one refuses the lock with 8962. An exclusive open rolls
  // back at once.
  TTableJournal& GetJournal() { return journal_; }
  // Undoes what the open phase wrote (a change whose own undo failed, a
  // commit that failed part-way) and drops the caches; the phase ends. The
  // error of the rollback is raised (the journal then stays for the next
  // lock to carry out).
  void RollBackWritePhase();
  // Closes the open phase (see TTableJournal::End: a failure to give the
  // journal up undoes the phase, drops the caches and is raised) and opens
  // the next one under the same write lock.
  void RestartWritePhase();
  // While set (a post that opened the phase, undone whole when it fails),
  // FlushTableBuffers writes through one journal batch (see
  // TTableJournal::BeginBatch).
  void SetWriteBatching(bool batching) { writeBatching_ = batching; }

  // --- Buffers ---------------------------------------------------------------
  // Writes dirty records, pages and blocks and the headers (forced where
  // asked), flushing each file that was written to the device when osFlush
  // or the session's ForceBufferFlush says so; inside a transaction only
  // marks the headers changed. Nothing for a read-only table.
  void FlushTableBuffers(const TTableFlushOptions& options);
  void DiscardTableBuffers(bool trimCaches, bool reReadHeaders);
  void MarkHeadersChanged(const TTableHeaders& headers);
  // Changes a cursor holding the table exclusively keeps out of the buffers
  // for now (its held word keys): FlushTableBuffers runs work first, so
  // nothing is written out or starts a transaction without them, and so
  // does OpenTableFiles, so no other cursor of the table misses them. Empty
  // when there are none.
  void SetHeldChanges(std::function<void()> work) { heldChanges_ = std::move(work); }
  // The "Sys Text" keys of records appended exclusively and not yet put into
  // the tree (with their record numbers), nil when there are none. They
  // belong to the table, not to the cursor that appended them: a cursor
  // that fails to settle them at its close leaves them here, and the table
  // is not closed without them (TDataDirectory::CloseTable).
  std::unique_ptr<TKeySorter>& HeldWords() { return heldWords_; }
  bool HasHeldWords() const { return heldWords_ != nullptr; }

  // --- Transactions ------------------------------------------------------------
  // Nothing for a read-only table. A failed start leaves the table out of
  // the transaction with nothing held.
  void StartTransaction();
  void CommitWriteLock();
  // Writes everything buffered; the table stays in the transaction (also
  // when the writing fails).
  void CommitFlush(bool trimCaches, bool osFlush);
  // Releases the write lock and ends the transaction, or (without
  // endTransaction) does the deferred unlocks and keeps buffering with the
  // transaction lock held.
  void EndCommit(bool endTransaction);
  // A commit's write-out failed: what this table's journal phase wrote is
  // put back from the journal and the phase ends. True when a table byte
  // may have changed or the buffers lost changes to a failed write-out
  // (the buffers are then dropped, and a journal that could not be carried
  // out is left for the next lock).
  bool UndoCommitWrites() noexcept;
  // Drops every buffered change, re-reads the headers and ends the
  // transaction; every lock of the transaction is released even when the
  // re-read fails, whose error is raised afterwards.
  void RollbackTransaction();
  bool GetTransactionLocked() const { return transactionLocked_; }

  // --- Forwarders ------------------------------------------------------------
  uint32_t GetRecordCount() const { return indexFile_->GetRecordCount(); }
  void SetRecordCount(uint32_t count) override { indexFile_->SetRecordCount(count); }
  void IncRecordCount() { indexFile_->IncRecordCount(); }
  void DecRecordCount() { indexFile_->DecRecordCount(); }
  uint16_t GetFieldCount() const { return dataFile_->GetFieldCount(); }
  uint16_t GetBlobFieldCount() const { return dataFile_->GetBlobFieldCount(); }
  uint32_t GetRecordSize() const { return dataFile_->GetRecordSize(); }
  uint32_t GetBlobBlockSize() const { return dataFile_->GetBlobBlockSize(); }
  uint16_t GetLanguageID() const { return dataFile_->GetLanguageID(); }
  uint16_t GetSortID() const { return dataFile_->GetSortID(); }
  uint16_t GetUserMajorVersion() const { return dataFile_->GetUserMajorVersion(); }
  uint16_t GetUserMinorVersion() const { return dataFile_->GetUserMinorVersion(); }
  uint8_t GetVersion() const { return dataFile_->GetVersion(); }
  std::string GetDescription() const { return dataFile_->GetDescription(); }
  bool IsEncrypted() const { return dataFile_->GetEncrypted(); }
  std::string GetPassword() const { return dataFile_->GetPassword(); }
  void GetHeader(void* buffer) const { dataFile_->GetHeader(buffer); }
  void SetHeaderInfo(std::string_view password, std::string_view description, uint32_t lastRecordID,
                     uint16_t userMajor, uint16_t userMinor) {
    dataFile_->SetHeaderInfo(password, description, lastRecordID, userMajor, userMinor);
  }

  void GetFieldDescriptor(uint32_t position, TFieldDescriptor& buffer) const {
    dataFile_->GetFieldDescriptor(position, buffer);
  }
  void SetFieldDescriptor(uint32_t position, const TFieldDescriptor& definition) {
    dataFile_->SetFieldDescriptor(position, definition);
  }
  bool FindFieldDescriptor(uint16_t fieldNo, TFieldDescriptor& buffer) const {
    return dataFile_->GetFieldDescriptorByNumber(fieldNo, buffer);
  }
  // Both take a copy of the name first (it may live in the buffer).
  bool GetFieldDescriptorByName(std::string_view name, TFieldDescriptor& buffer) const;
  uint32_t GetFieldIndex(std::string_view name) const;

  uint8_t GetIndexCount() const { return indexFile_->GetIndexCount(); }
  void SetIndexCount(uint8_t count) { indexFile_->SetIndexCount(count); }
  void SetNoPrimaryIndex(bool flag) { indexFile_->SetNoPrimaryIndex(flag); }
  const TIndexDescriptor& GetIndexDescriptor(uint8_t slot) const {
    return indexFile_->GetIndexDescriptor(slot);
  }
  void SetIndexDescriptor(uint8_t slot, const TIndexDescriptor& definition) {
    indexFile_->SetIndexDescriptor(slot, definition);
  }
  void UpdateIndexFields(uint8_t slot, const TIndexDescriptor& definition) {
    indexFile_->UpdateIndexFields(slot, definition);
  }
  bool IndexExists(std::string_view name) const { return indexFile_->IndexExists(name); }
  void AddIndexDescriptor(const TIndexDescriptor& definition) {
    indexFile_->AddIndexDescriptor(definition);
  }
  void DeleteIndexDescriptor(uint8_t slot, bool remove) {
    indexFile_->DeleteIndexDescriptor(slot, remove);
  }
  void GetIndexFields(uint8_t slot, uint16_t (&fields)[kMaxIndexFields]) const {
    indexFile_->GetIndexFields(slot, fields);
  }

  void SetRootPage(uint8_t slot, uint32_t page) { indexFile_->SetRootPage(slot, page); }
  void SetDataRootPage(uint8_t slot, uint32_t page) { indexFile_->SetDataRootPage(slot, page); }
  uint32_t GetRootPageNumber(uint8_t slot) const { return indexFile_->GetRootPageNumber(slot); }
  bool GetRootPage(TIndexCursorHooks* cursor, TPage*& page, bool& restart) {
    return indexFile_->GetRootPage(cursor, page, restart);
  }
  bool GetDataRootPage(TIndexCursorHooks* cursor, TPage*& page, bool& restart) {
    return indexFile_->GetDataRootPage(cursor, page, restart);
  }
  bool AllocatePage(TIndexCursorHooks* cursor, TPage*& page) {
    return indexFile_->AllocatePage(cursor, page);
  }
  void FreePage(TIndexCursorHooks* cursor, TPage* page) { indexFile_->FreePage(cursor, page); }
  bool GetIndexPage(TIndexCursorHooks* cursor, uint32_t pageNumber, TPage*& page, bool headerOnly) {
    return indexFile_->GetIndexPage(cursor, pageNumber, page, headerOnly);
  }
  // A page of a key insert's or delete's walk down (TIndexFile::GetPathPage).
  bool GetPathPage(TIndexCursorHooks* cursor, uint32_t pageNumber, TPage*& page,
                   bool leafInsert = false) {
    return indexFile_->GetPathPage(cursor, pageNumber, page, leafInsert);
  }
  // The leaf of an insert walk is about to take key (TIndexFile).
  bool BeforeLeafInsert(TPage& leaf, const uint8_t* key, uint32_t pointer, bool mayOverflow) {
    return indexFile_->BeforeLeafInsert(leaf, key, pointer, mayOverflow);
  }
  void DropLeafInsert() { indexFile_->DropLeafInsert(); }
  void SetPathKeyCount(TPage& page, uint32_t n, uint32_t value) {
    indexFile_->SetPathKeyCount(page, n, value);
  }
  void UnpinPage(TPage* page) { indexFile_->UnpinPage(page); }
  std::unique_ptr<TPage> NewPageObject() { return indexFile_->NewPageObject(); }
  void DisposePageObject(std::unique_ptr<TPage>& page) { indexFile_->DisposePageObject(page); }
  TIndexDescriptor TruncateIndex() { return indexFile_->Truncate(); }

  TRecord* NewRecordObject() { return dataFile_->NewRecordObject(); }
  void DisposeRecordObject(TRecord*& record) { dataFile_->DisposeRecordObject(record); }
  bool GetRecordBuffer(TCursorHooks* cursor, uint32_t recordNo, TRecord*& record,
                       const TRecordReadOptions& options) {
    return dataFile_->GetRecordBuffer(cursor, recordNo, record, options);
  }
  bool ReadRecordCopy(TCursorHooks* cursor, uint32_t recordNo, TRecord& target, bool forward,
                      bool useCursorCount) {
    return dataFile_->ReadRecordCopy(cursor, recordNo, target, forward, useCursorCount);
  }
  const uint8_t* ScanRunInPlace(uint32_t first, uint32_t most, uint32_t& count) const {
    return dataFile_->ScanRunInPlace(first, most, count);
  }
  bool HoldsRecord(uint32_t recordNo) const { return dataFile_->HoldsRecord(recordNo); }
  void HintRecordSlot(uint32_t recordNo) const { dataFile_->HintRecordSlot(recordNo); }
  void HintRecord(uint32_t recordNo) const { dataFile_->HintRecord(recordNo); }
  void PrefetchRecords(std::span<const uint32_t> numbers) { dataFile_->PrefetchRecords(numbers); }
  void UnpinRecord(TRecord* record) { dataFile_->UnpinRecord(record); }
  uint32_t GetFirstFreeRecord() const { return dataFile_->GetFirstFreeRecord(); }
  bool TakeFreeRecord(TCursorHooks* cursor, TRecord*& record) {
    return dataFile_->TakeFreeRecord(cursor, record);
  }
  void FreeRecord(TRecord* record) { dataFile_->FreeRecord(record); }
  uint32_t GetLastRecordID() const { return dataFile_->GetLastRecordID(); }
  uint32_t NextRecordID() { return dataFile_->NextRecordID(); }
  void SetLastRecordID(uint32_t id) { dataFile_->SetLastRecordID(id); }
  uint32_t NextBlobID() { return dataFile_->NextBlobID(); }
  uint32_t GetPhysicalRecordCount() const { return dataFile_->GetRecordCount(); }

  void AllocateBlock(TBlock*& block) { blobFile_->AllocateBlock(block); }
  bool GetBlobBlock(TCursorHooks* cursor, uint32_t blockNo, TBlock*& block, uint32_t count,
                    bool readAhead) {
    return blobFile_->GetBlobBlock(cursor, blockNo, block, count, readAhead);
  }
  void UnpinBlock(TBlock* block) { blobFile_->UnpinBlock(block); }
  uint32_t GetBlobBlockCount() const { return blobFile_->GetBlockCount(); }
  // These three answer True at once when the table has no blob fields or its
  // blob file is not open.
  bool DeleteBlob(uint32_t& firstBlock, uint32_t blobID, bool stampBlobID);
  bool FreeBlockChain(TBlock* block, uint32_t count, uint32_t blobID, bool stampBlobID);
  bool VerifyBlobChain(TRepairLog* cursor, bool verifyOnly, uint32_t& firstBlock, uint32_t blobID,
                       uint32_t recordNo, bool stampBlobID, TVisitedBlocks* claimed = nullptr);

  uint32_t GetDataChangeCount() const { return dataFile_->GetChangeCount(); }
  uint32_t GetIndexChangeCount() const { return indexFile_->GetChangeCount(); }
  // 0 without blob fields.
  uint32_t GetBlobChangeCount() const;

  // Repair: the blob result is True when the table has no blob fields.
  bool RepairDataFile(TRepairLog* cursor, bool verifyOnly) {
    return dataFile_->RepairDataFile(cursor, verifyOnly);
  }
  bool RepairIndexFile(TRepairLog* cursor, bool verifyOnly) {
    return indexFile_->RepairIndexFile(cursor, verifyOnly, dataFile_->FieldDescriptors());
  }
  bool RepairBlobFile(TRepairLog* cursor, bool verifyOnly);
  // Opens the BLOB file of a table opened for repair whose header counts no
  // BLOB field while its descriptors hold some (the data file's repair
  // mends the count); nothing when it is open.
  void OpenBlobFileForRepair();
  // Verify and version checks: the index file is skipped when it was made
  // anew at open, the blob file when the table has no blob fields.
  void VerifyDataFile() { dataFile_->VerifyDataFile(); }
  void VerifyIndexFile();
  void VerifyBlobFile();
  void CheckDataVersion() const { dataFile_->CheckVersion(); }
  void CheckIndexVersion() const;
  void CheckBlobVersion() const;

  // --- Hooks the files call ---------------------------------------------------
  TCacheSettings GetCacheSettings() const override;
  TLockRetry GetWriteLockRetry() const override;
  bool GetFilesChanged() const override { return filesChanged_; }
  void SetFilesChanged() override { filesChanged_ = true; }
  bool TransactionLocked() const override { return transactionLocked_; }
  bool WritersLockedOut() const override {
    return readLocked_ || holdReadLocked_ || writeLocked_ || transactionLocked_;
  }
  bool HasNoPrimaryIndex() const override { return indexFile_->GetNoPrimaryIndex(); }
  std::string GetTableName() const override { return tableName_; }
  std::string GetDirectoryName() const override;
  bool GetEncrypted() const override { return dataFile_->GetEncrypted(); }
  std::string GetPrivateDir() const override;
  bool GetFieldInfo(uint16_t fieldNo, uint8_t& fieldType, std::string& name) const override;
  std::string GetPrivateDirectory() const override { return GetPrivateDir(); }

 private:
  [[noreturn]] void RaiseTableError(uint16_t code) const;
  bool BlobFileOpen() const { return HasBlobFields() && blobFile_->IsOpen; }
  // Grows the three bitmaps to cover the physical records and recordNo.
  void SizeBitmaps(uint32_t recordNo);
  // The work of the last close: write or drop an exclusive table's caches,
  // release the locks, close the files.
  void CloseFilesNow(bool discardTemporary);
  void CloseFilesQuietly() noexcept;
  // Takes a read lock in the index (and blob) file; the numbers go to
  // indexByte and blobByte. Raises 10249, holding nothing, when one fails.
  void TakeReadLock(uint32_t& indexByte, uint32_t& blobByte);
  // Releases a read lock's bytes (each cleared once released); raises 10242
  // when one cannot be released.
  void ReleaseReadLock(uint32_t& indexByte, uint32_t& blobByte);
  void BeginTransactionLock();
  void EndTransactionLock();
  // Takes the index and (when open) blob file's write ranges not held yet;
  // raises 10249 when one is refused, keeping those taken.
  void TakeFileWriteLocks();
  // Tries every release of every lock, keeping the first failure.
  void ReleaseEverything(platform::TFirstError& firstError) noexcept;
  // Whether the table's files take part in the journal.
  bool Journaled() const { return filesHere_ && !inMemory_ && !readOnly_ && !temporary_; }
  // Rolls back a journal a dead writer left (the write lock or the table
  // held exclusively); True when anything was rolled back (the caches are
  // dropped and the headers read again).
  bool RollBackLeftJournal();
  // During a rollback, once the files are back as the phase found them:
  // each file's change counter moves on past the one it had before the
  // rollback (heads: its first four bytes then, -1 for none) and the one
  // restored.
  void MoveCountersOnAfterRollBack(const std::array<int64_t, 3>& heads);
  // Under a read lock: a journal is there to roll back (or refuse). The read
  // lock of the bytes given is released, the rollback done under the write
  // lock, and the read lock taken again.
  void RollBackBeforeRead(uint32_t& indexByte, uint32_t& blobByte);
  // The change counters may stand for the change check without the short
  // read lock (a record lock's check, a strict read's): no table lock is
  // held here, no transaction, the files are this process's on disk, shared
  // and without an open BLOB file.
  bool CheckableWithoutLock() const;
  // The data and index files hold their header images' change counters,
  // read without a lock (TTableFile::StoredCounterIsImage).
  bool StoredCountersAreImages();
  // The change check of the write lock: a file whose mapped counter shows
  // no other writer since this process last read or wrote its header is
  // not read (StoredCounterIsImage on the mapped page); the rest as
  // CheckForChanges.
  bool CheckForChangesAtWriteLock();
  // The files' change counters as this process holds them (0: no blob file).
  TTableJournal::TCounters HeldCounters() const;
  // Deletes the table's journal file when there is one (raises when it
  // cannot be deleted).
  void DeleteJournalFile();

  TDataDirectory& directory_;
  // This process opens, locks and writes the files (else the server does).
  const bool filesHere_;
  std::string tableName_;
  uint16_t openCount_ = 0;
  uint16_t useCount_ = 0;
  bool filesOpen_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool diskReadOnly_ = false;
  bool inMemory_ = false;
  bool temporary_ = false;
  bool indexRecreated_ = false;
  bool holdReadLocked_ = false;
  bool readLocked_ = false;
  // StoredCountersUnchanged: the counters' stored bytes (index, data, blob)
  // read by the last check without the lock (kept by the next short read
  // lock's change check), and the pair that check confirmed: the bytes and
  // the header images' counters it left.
  std::array<uint32_t, 3> peekedCounters_{};
  bool peekPending_ = false;
  std::array<uint32_t, 3> checkedStored_{};
  std::array<uint32_t, 3> checkedHeld_{};
  bool countersChecked_ = false;
  // A read whose check found the files unchanged but that missed the cache
  // took the lock all the same, so its check cost calls for nothing. After
  // two such reads in a row the next reads take the lock at once: one, then
  // twice as many after each further one, up to kMostLightChecksSkipped; a
  // read served without the lock ends the run. An odd miss (a scroll's
  // read-ahead) skips nothing.
  static constexpr uint32_t kMostLightChecksSkipped = 16;
  bool lightRead_ = false;
  bool lightReadLocked_ = false;
  uint32_t lightMisses_ = 0;
  uint32_t skipLightChecks_ = 0;
  // The first page of the index and data files, mapped read-only and shared
  // with the files' page cache, where the checks without a lock
  // (StoredCountersUnchanged, StoredCountersAreImages), the read lock's and
  // the write lock's change checks read the stored counters without a
  // system call each (the bytes a positioned read
  // would give: the kernel holds one copy of the page for both). Made at the
  // first such check, on a local file system only; dropped when the files
  // close. nullptr: not made (yet, or it could not be: the check reads).
  struct TCounterPages {
    const uint8_t* Index = nullptr;
    const uint8_t* Data = nullptr;
    bool Tried = false;
  };
  TCounterPages counterPages_;
  void MapCounterPages();
  void DropCounterPages() noexcept;
  bool writeLocked_ = false;
  bool phaseLeftToUndo_ = false;
  bool transactionLocked_ = false;
  bool inTransaction_ = false;
  std::function<void()> heldChanges_;
  void RunHeldChanges();
  std::unique_ptr<TKeySorter> heldWords_;
  bool filesChanged_ = false;
  uint64_t lockSerial_ = 0;
  bool destroyed_ = false;
  // Which write locks are held file by file (a write lock refused part-way
  // or released part-way leaves the others exactly known). The data file's
  // write byte serves both the write lock and the transaction lock.
  bool dataWriteHeld_ = false;
  bool indexWriteHeld_ = false;
  bool blobWriteHeld_ = false;
  // Read-lock bytes (0 when not held): short and statement-long, index and blob.
  uint32_t readByteIndex_ = 0;
  uint32_t readByteBlob_ = 0;
  uint32_t holdByteIndex_ = 0;
  uint32_t holdByteBlob_ = 0;
  TRecordsBitmap recordLocks_;
  TRecordsBitmap cursorLocks_;
  TRecordsBitmap deferredUnlocks_;
  std::unique_ptr<TDataFile> dataFile_;
  std::unique_ptr<TIndexFile> indexFile_;
  std::unique_ptr<TBlobFile> blobFile_;
  TTableJournal journal_;
  bool writeBatching_ = false;
};

}  // namespace ordo
