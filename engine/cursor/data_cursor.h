#pragma once
// TDataCursor: the engine's one programming interface to a table. The
// dataset components and the SQL engine create one cursor per use of a
// table, give it a table name and open options, open it, and then move over
// the records, read them and their fields through it.
//
// A local cursor works on the shared open table (TDataTable) its directory
// opens for it; it never owns the directory or the table. It owns its field
// descriptor copies, its current record and leaf-page copy (taken from and
// given back to the pools of the table's files), its key buffers, its three
// record bitmaps and its event handlers. A cursor of a remote session has a
// remote backend instead (TRemoteBackend, remote_backend.h): it holds the
// server's cursor handle and sends each operation to the server.
//
// Reads are framed: every local read operation begins with BeginRead (with
// strict change detection the table's short read lock and its change check;
// without it a comparison of the table's header change counters with the
// cursor's stored ones) and ends with ReadUnlockTable in a TryFinally
// cleanup, so no path leaves a read lock behind. A change by another process
// or another cursor re-synchronises the cursor by its bookmark: range
// positions and bitmaps are recomputed, and the cursor goes back to its
// record (or the nearest one) keeping its before-first and after-last state.
// The cursor releases only a read lock it took itself, so an operation run
// inside another one's read bracket leaves the outer lock in place.
//
// Two error styles: record reads (GetCurrentRecord, GetNextRecord,
// GetPriorRecord, ReadRecordBlock, CloneCurrentRecord) return a 16-bit code
// (0, 8705 before the first record, 8706 after the last, 8709 no record) and
// zero the caller's buffer with it; every other failure, an I/O error inside
// a read included, is raised.
//
// Position (maintained by the moves; in physical order only the physical
// record number and the sequence number count, in index order the leaf-page
// copy and its entry index):
//   - BOF and EOF clear: on a record; BOF set: before the first visible
//     record (the position stays on it); EOF set: after the last; both set:
//     no record (sequence number 0, physical record number 0).
//   - sequence number: in physical order the record's place among the
//     visible records (1-based); in index order its ordinal in the index.
//   - the key path records the pages walked from the root (64 levels).
// Filter state (TCursorFilters, cursor_filters.h): the bitmap-navigation
// flag is set in physical order and while a filter is active; while it is
// set the visible-records bitmap, sized to the table's physical record
// slots, is what navigation walks, and the filtered count is the number of
// records it shows.
//
// Invariants while open: table_ is bound; the current record object and
// the page copy exist; fields_ holds exactly fieldCount_ descriptor copies;
// the visible bitmap covers the physical record slots after every rebuild;
// the stored change counters are those of the last change check. While
// closed: table_ is null, nothing is held in any pool, and only the table
// name, the open options and the upgrade event slots are kept.
//
// Index order (data_cursor_index.cpp, data_cursor_keys.cpp): the leaf-page
// copy and entry index name the current key; the sequence number is the
// key's ordinal over the whole index, taken from the keys-below counts of
// the inner pages on every descent, never by walking leaves. Every descent
// stops at 64 levels and every leaf walk at the file's page count with
// ORDO_INDEXCORRUPT, so a damaged (cyclic) index file cannot hang a cursor.
// A page fetch that reports a change by another process (the cursor has
// re-synchronised) makes the routine start again from the root; every page
// fetched is unpinned on every path out. With bitmap navigation in index
// order the record number counts visible entries from the range start; it
// is counted only when asked and then kept while moves step.
//
// Filters: the filter engine (TCursorFilters) owns the filters and their
// bitmaps and reaches the table through the cursor's record source
// (TCursorFilterRecords); the cursor frames its reads, re-positions after a
// change of the filter list and hands it each single-record write. A
// change by another process seen while a lazy filter's walk evaluates is
// acted on as a page fetch's is: the cursor re-synchronises (rebuilding
// every bitmap lazily again) once the walk holds no page, and the walk
// starts again.
//
// A record's BLOB values are the cursor's TRecordBlobs (record_blobs.h),
// its words and the full-text parameters its TTextIndex (text_index.h); the
// cursor forwards their operations and the record changes call them.
//
// One thread at a time uses a cursor.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cursor/cursor_backend.h"
#include "engine/cursor/cursor_events.h"
#include "engine/cursor/cursor_filter_records.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/filter.h"
#include "engine/cursor/record_blobs.h"
#include "engine/cursor/table_definition.h"
#include "engine/cursor/text_index.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/sql_services.h"
#include "engine/files/field_types.h"
#include "engine/files/locale.h"
#include "engine/files/records_bitmap.h"
#include "engine/files/text_words.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_file_repair.h"
#include "engine/storage/index_file.h"
#include "engine/storage/key_sorter.h"
#include "engine/storage/page_cache.h"
#include "engine/storage/record_sort.h"
#include "platform/format_settings.h"
#include "platform/try_finally.h"

namespace ordo {

class TDataDirectory;
class TDataSession;
class TDataTable;
struct TRecordReadOptions;
class TRecord;
class TPage;
class TBlock;
class TWriteJournal;
class TRemoteBackend;

inline constexpr uint8_t kPhysicalOrderIndex = 255;
// Key and range buffers: the key parts of an index and a record id.
inline constexpr uint32_t kKeyBufferSize = kMaxStoredKeySize;
inline constexpr uint32_t kMaxBookmarkSize = kMaxStoredKeySize;
// The value buffer through which single field values move.
inline constexpr uint32_t kFieldValueBufferSize = 251;
// Block header of a BLOB block (the data size of a block is its size - 18).
inline constexpr uint32_t kBlobBlockHeaderSize = 18;

// The present moment as the run-time's local date-time value (days from
// 30 December 1899 with the time as the fraction). InitRecord takes one, so
// tests can fix the clock.
using TClock = std::function<double()>;
double LocalClock();

// One field of a cursor: its 768-byte descriptor copy and, for a computed
// column, the parsed expression it is computed from (owned).
struct TCursorField {
  TFieldDescriptor Descriptor{};
  TExpTreeHolder Expression;
};

// What RepairTable does (see there): verify only or repair; stamp BLOB ids
// into blocks that carry another; whether the caller has progress and log
// handlers (a server's concern only); rebuild every index; back the files up
// first.
struct TRepairOptions {
  bool VerifyOnly = false;
  bool StampBlobIds = false;
  bool ProgressAssigned = false;
  bool LogAssigned = false;
  bool RebuildIndexes = false;
  bool BackupCopies = true;
};

// What RestructureTable does besides changing the definition: a primary
// index may go; the last auto-increment value (-1: the table's); no backup
// files.
struct TRestructureOptions {
  bool AllowNoPrimaryKey = false;
  int64_t LastAutoIncValue = -1;
  bool NoBackup = false;
};

class TDataCursor : public TExpressionOwner,
                    public TKeyCursorHooks,
                    public TRepairLog,
                    public TSortTableHooks {
 public:
  // A closed cursor of the directory. On a remote session the server creates
  // its cursor first unless noRemoteCursor (the caller then fills in the
  // server's handle).
  explicit TDataCursor(TDataDirectory& directory, bool noRemoteCursor = false);
  // Closes as Destroy does; errors are dropped here.
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // Closes (CloseCursor(true)) and gives back everything the cursor holds;
  // raises the close's first error afterwards. A second call does nothing.
  void Destroy();

  TDataDirectory& GetDirectory() const { return directory_; }
  TDataSession& GetSession() const;
  // The open table, nullptr while closed.
  TDataTable* GetTable() const { return table_; }

  // --- Options (10031 while open, also for an unchanged value) --------------
  // The name without directory and without a ".DAT" extension.
  void SetTableName(std::string_view name);
  const std::string& GetTableName() const { return tableName_; }
  void SetExclusive(bool flag);
  void SetCloneOfExclusive(bool flag);
  void SetReadOnly(bool flag);
  void SetInMemory(bool flag);
  // These refuse an open cursor only when the value changes.
  void SetTemporary(bool flag);
  void SetPhysicalOrder(bool flag);
  // Never refused.
  void SetQueryResult(bool flag) { queryResult_ = flag; }
  // Only when the table has an auto-increment field and the flag changes.
  void SetSuppressAutoInc(bool flag);
  // Set by verify, repair and restructure around their use of the cursor.
  void SetRepairMode(bool flag) { repairMode_ = flag; }
  void SetRestructureMode(bool flag) { restructureMode_ = flag; }
  // Set by a statement around its rows while it runs in a transaction of
  // its own, which it rolls back whole when a row fails: a change that
  // fails inside the table's transaction then keeps no before-images to
  // undo itself alone (the rollback drops every buffer).
  void SetFailedChangeRollsBack(bool flag) { failedChangeRollsBack_ = flag; }

  bool GetOpen() const { return open_; }
  bool GetExclusive() const { return exclusive_; }
  bool GetCloneOfExclusive() const { return cloneOfExclusive_; }
  bool GetReadOnly() const { return readOnly_; }
  bool GetFilesReadOnly() const { return filesReadOnly_; }
  bool GetInMemory() const { return inMemory_; }
  bool GetTemporary() const { return temporary_; }
  bool GetPhysicalOrder() const { return physicalOrder_; }
  bool GetQueryResult() const { return queryResult_; }
  bool GetSuppressAutoInc() const { return suppressAutoInc_; }

  // --- Open, close, clone --------------------------------------------------------
  // Opens the named table (nothing when open): the first opener verifies the
  // files under the table's read lock, an encrypted table needs its password
  // in the session (the password event may add it), and the cursor ends
  // before the first record. Any failure leaves the cursor closed.
  void OpenCursor(bool noRemoteRequest = false);
  // Closes (nothing when closed). Every step runs even when one fails; the
  // cursor always ends closed and the first error is raised afterwards.
  // DiscardTemporary is handed on to the directory's close of the table.
  void CloseCursor(bool discardTemporary = true);
  // A new open cursor on the same table with this cursor's options, field
  // list and record; an exclusive cursor can be cloned. On failure the new
  // cursor is freed and the error goes on; this cursor is unchanged.
  std::unique_ptr<TDataCursor> CloneCursor();
  // Re-synchronises with the table and goes back to the current record.
  void Refresh();

  bool IsRemote() const;
  // Index 255, or index 0 of a table without a primary index. Inline: a
  // read of the next record asks it at several steps.
  bool IsPhysicalOrder() const {
    return indexNumber_ == kPhysicalOrderIndex || (indexNumber_ == 0 && HasNoPrimaryIndex());
  }
  std::string GetDirectoryName() const;
  double GetServerVersion() const;
  uint16_t GetProgressPercentStep() const;

  // --- Read framing and change detection -------------------------------------------
  // The start of every local read (see the class comment).
  void BeginRead();
  // TCursorHooks: the short read lock and change check; True when the table
  // changed and the cursor re-synchronised. Nothing for an exclusive cursor
  // or files read-only on disk, which only compare the change counters.
  bool ReadLockTable() override;
  // TCursorHooks: the check without the lock (TDataTable::StoredCountersHeld)
  // while the cursor's stored change counters are the table's.
  bool UnchangedWithoutLock() override;
  // Releases the short read lock when this cursor took it.
  void ReadUnlockTable();
  // False for an exclusive cursor that is not a clone of one and for files
  // read-only on disk; otherwise True when the table's header change
  // counters differ from the stored ones (which then become the current).
  bool CountersChanged();
  // Whether the table's change counters differ from the cursor's (nothing
  // stored).
  bool CountersDiffer() const;
  void StoreChangeCounters();

  // --- Locks, flushing and cursor sync (data_cursor_locks.cpp) ------------------------
  // None of these takes a lock for an exclusive cursor or files read-only on
  // disk. A lock that is refused raises (10249 table locks, 10258 records)
  // and leaves the position and the stored change counters as they were; a
  // lock that finds a change re-synchronises by the bookmark taken before it.
  // The statement-long read lock (SQL); ReleaseReadLock gives back only the
  // one this cursor took.
  void HoldReadLock();
  void ReleaseReadLock();
  // The table write lock; the short read lock this cursor's own operation
  // holds is given up first. WriteUnlockTable gives back only the write lock
  // this cursor took.
  void WriteLockTable();
  void WriteUnlockTable();
  // Locks record recordNo (0: the current record) and remembers it as this
  // cursor's; a record some cursor of this process holds is refused with
  // 10258 at once.
  void LockRecord(uint32_t recordNo);
  // Releases a record lock this cursor holds (0: its record locked for
  // edit); nothing for a record it does not hold.
  void UnlockRecord(uint32_t recordNo, bool noRequest = false);
  // The record locked for edit (0 = none) and every record this cursor holds.
  uint32_t GetEditLockedRecord() const { return editLockedRecord_; }
  const std::vector<uint32_t>& GetHeldRecordLocks() const { return heldRecordLocks_; }
  // The record an optimistic edit start compared (empty before one); the
  // post compares the stored record with it.
  const std::vector<uint8_t>& GetEditStartRecord() const { return editStartRecord_; }
  // Writes out (a shared table, or force) or only marks the flagged headers
  // changed (exclusive), then stores the change counters so that this
  // cursor's own change is not taken for another's.
  void FlushBuffers(const TFlushOptions& options);
  // Puts this cursor on the other cursor's record (same table) and fetches
  // it: 0, or 8710 when this cursor cannot show that record.
  [[nodiscard]] uint16_t SetToCursor(TDataCursor& other);

  // Copies the record at the position into the cursor's record (reading
  // ahead forward or backward) and computes the computed fields; a cleared
  // record when there is no position. With recordAlone a record that must
  // come from the file is read by itself (ReadCurrentRecordAlone).
  void FetchCurrentRecord(bool forward, bool recordAlone = false);
  // The record recordNo into the cursor's record as a fetch reads it, but
  // a miss reads that record alone into the table's cache: a jump to a
  // record far from the last one read (a filter change's re-positioning)
  // takes neither the group of records around it nor a record object for
  // each. False when the miss's change check re-synchronised the cursor.
  bool ReadCurrentRecordAlone(uint32_t recordNo);
  // Whether a fetch of recordNo would read ahead for nothing: the filters'
  // visible records are all known and none of them lies among the records
  // a read-ahead from recordNo brings (the data file's read-ahead count
  // after it going forward, before it going back). A sparse filtered set (an
  // indexed condition on a key spread over the file) shows one record in
  // hundreds; each of its records is then read alone.
  bool ReadAheadFindsNoVisible(uint32_t recordNo, bool forward);
  // A block read's fetch: the record at the position goes straight into
  // buffer (the bytes FetchCurrentRecord then CopyCurrentRecord give), the
  // cursor's record left as it was. Answers the record's number, or 0 when
  // the cursor's record was fetched and copied as usual instead (no record
  // at the position, a field list of the cursor's own, a change check that
  // re-synchronised the cursor).
  uint32_t FetchRecordInto(uint8_t* buffer, bool forward);
  // In physical order: the visible records from the one at the position on
  // that follow one another and that the data file serves from its scan
  // buffer, at most `most`, copied into buffer one after another as
  // FetchRecordInto gives them; the position moves onto the last copied.
  // Answers how many (0: none, the position unchanged).
  uint32_t CopyRecordRun(uint8_t* buffer, uint32_t most);
  // The same in index order, within the leaf of the position: the entries
  // from the position on whose records follow one another by number (and
  // lie inside the range) while the data file serves them from its scan
  // buffer. Without filters only; the leaf is read afresh (a change found
  // there re-synchronises the cursor and answers 0).
  uint32_t CopyIndexRun(uint8_t* buffer, uint32_t most);
  // ReadIndexRun's records after the first (the position's): the entries
  // that follow the position in its leaf, at most `most`, while the data
  // file holds their records and they lie inside the range; each record
  // into the next slot of buffer and its key into the next slot of
  // bookmarks. The position moves onto the last one and the cursor's record
  // becomes it. Answers how many (0: none, the position unchanged).
  uint32_t ContinueIndexRun(uint8_t* buffer, uint8_t* bookmarks, uint32_t most);
  // Before a step's fetch in index order: when the record at the position
  // must be read from the file, takes the change check once and reads it
  // with the records of the next entries of the leaf copy in the step's
  // direction, sorted by number, into the table's cache. The run starts
  // small and doubles while steps keep missing (prefetchRun_); any other
  // fetch starts it again, and the first step after it reads only its own
  // record (prefetchStepping_). Records that the next entries point to in
  // sequence (LeafRunsInSequence) are left to the fetch, which reads such a
  // run into the data file's scan buffer with one read and caches nothing.
  void PrefetchIndexRecords(bool forward);
  bool LeafRunsInSequence(bool forward) const;
  void StartPrefetchAgain() {
    prefetchRun_ = 0;
    prefetchStepping_ = false;
  }
  // Before a step's fetch in physical order under a filter, while the walk
  // reads BLOB values along (TRecordBlobs::ReadsValuesAlong) and none was
  // read ahead for the record at the position: takes the short read lock
  // once and reads the records of the next visible records in the step's
  // direction (at most kVisibleBatch, the record at the position first)
  // into the table's cache, sorted by number, each run of consecutive
  // numbers with one read; their numbers stay in visibleBatch_ for the
  // fetch of the values (TRecordBlobs::FetchRecordBlobs), which reads
  // theirs under the same lock. The next steps over them read nothing.
  static constexpr size_t kVisibleBatch = 64;
  void PrefetchVisibleRecords(bool forward);

  // --- Fields -------------------------------------------------------------------------
  void LoadFieldDescriptors();
  void FreeFieldDescriptors();
  // Evaluates the computed fields of RecordBuffer into it.
  void ComputeFields(uint8_t* recordBuffer);
  uint16_t GetFieldCount() const { return fieldCount_; }
  // The cursor's fields (its descriptor copies, computed columns with their
  // expressions), field 1 first.
  const std::vector<TCursorField>& GetFieldList() const { return fields_; }
  uint32_t GetRecordSize() const { return recordSize_; }
  bool HasConstraints() const { return hasConstraints_; }
  bool HasDefaults() const { return hasDefaults_; }
  bool HasComputedFields() const { return hasComputed_; }
  bool HasAutoIncrement() const { return hasAutoInc_; }

  // --- Events ---------------------------------------------------------------------------
  void SetPasswordEvent(TPasswordEvent handler) { events_.Password = std::move(handler); }
  void SetRepairProgressEvent(TStepProgressEvent handler);
  void SetRepairLogEvent(TLogEvent handler) { events_.RepairLog = std::move(handler); }
  void SetUpgradeProgressEvent(TStepProgressEvent handler);
  void SetUpgradeLogEvent(TLogEvent handler) { events_.UpgradeLog = std::move(handler); }
  void SetOptimizeProgressEvent(TPercentEvent handler);
  void SetRestructureProgressEvent(TPercentEvent handler);
  void SetDataLostEvent(TDataLostEvent handler) { events_.DataLost = std::move(handler); }
  const TCursorEvents& GetEvents() const { return events_; }
  // Slots nothing in the engine sets (index, copy and further progress).
  TCursorEvents& Events() { return events_; }

  // Each does nothing when its slot is empty; the password routine then
  // answers False.
  bool DoPasswordCallback();
  void DoRepairProgress(std::string_view step, uint16_t percent);
  void DoRepairLog(std::string_view line) override;  // TRepairLog
  void DoUpgradeProgress(std::string_view step, uint16_t percent);
  void DoUpgradeLog(std::string_view line);
  void DoIndexProgress(uint16_t percent);
  void DoCopyProgress(uint16_t percent);
  void DoOptimizeProgress(uint16_t percent);
  void DoRestructureProgress(uint16_t percent);
  void DoDataLost(uint8_t cause, std::string_view context, bool& continueOn, bool& stopAsking);
  void DoExtraProgress1(uint16_t percent);
  void DoExtraProgress2(uint16_t percent);
  // Route a repair's reports to this cursor's upgrade slots, keeping the
  // repair's Sender. Both answer True.
  bool ForwardRepairProgress(TDataCursor& sender, std::string_view step, uint16_t percent);
  bool ForwardRepairLog(TDataCursor& sender, std::string_view line);

  // --- Header items (open: the open table; closed: the table's header on disk) ---
  // The 127-byte data header as stored (an encrypted table's texts stay
  // scrambled). A closed encrypted table needs its password as OpenCursor does.
  void GetTableInfo(void* header);
  uint32_t GetBlobBlockSize();  // 512 for a stored 0, open or closed
  int32_t GetBlobBlockDataSize();
  uint16_t GetLanguageID();
  uint16_t GetSortID();
  uint16_t GetUserMajorVersion();
  uint16_t GetUserMinorVersion();
  std::string GetTableVersion();
  uint32_t GetLastAutoIncValue();
  std::string GetDescription();
  bool GetEncrypted();
  std::string GetTablePassword();

  // --- Forwards to the open table ------------------------------------------------------
  TRecord* NewRecordObject();
  void DisposeRecordObject(TRecord*& record);
  bool GetRecordBuffer(uint32_t recordNo, TRecord*& record, const TRecordReadOptions& options);
  void UnpinRecord(TRecord* record);
  uint32_t GetFirstFreeRecord() const;
  bool TakeFreeRecord(TRecord*& record);
  void FreeRecord(TRecord* record);
  uint32_t NextRecordID();
  void SetLastRecordID(uint32_t id);
  uint32_t NextBlobID();
  std::unique_ptr<TPage> NewPageObject();
  void DisposePageObject(std::unique_ptr<TPage>& page);
  void SetRootPage(uint32_t page);
  void SetDataRootPage(uint32_t page);
  bool AllocatePage(TPage*& page);
  void FreePage(TPage* page);
  bool GetRootPage(TPage*& page, bool& restart);
  bool GetDataRootPage(TPage*& page, bool& restart);
  bool GetIndexPage(uint32_t pageNumber, TPage*& page, bool headerOnly);
  // A page of a key insert's or delete's walk down, whose keys-below counts
  // change through the table's SetPathKeyCount only (TIndexFile::GetPathPage);
  // leafInsert: the walk of a key insert, which tells the table before its
  // leaf changes (BeforeLeafInsert).
  bool GetPathPage(uint32_t pageNumber, TPage*& page, bool leafInsert = false);
  void UnpinPage(TPage* page);
  void NewBlobBlock(TBlock*& block);
  bool GetBlobBlock(uint32_t blockNo, TBlock*& block, uint32_t count, bool readAhead);
  void ReleaseBlobBlock(TBlock* block);
  // The record count kept in the index header.
  uint32_t GetTableRecordCount() const;
  uint32_t GetPhysicalRecordCount() const;
  void VerifyTableFiles();
  void CheckTableVersions();

  // --- Record buffers (no table involved) ------------------------------------------------
  static uint32_t GetRecordID(const uint8_t* recordBuffer);
  static void SetRecordID(uint8_t* recordBuffer, uint32_t id);
  static uint32_t GetRecordLink(const uint8_t* recordBuffer);
  // The BLOB id of a BLOB field (field offset + 5), found through the
  // cursor's or (byTableField) the table's descriptor.
  uint32_t GetBlobFieldID(uint16_t fieldNo, const uint8_t* recordBuffer, bool byTableField);
  void SetBlobFieldID(uint16_t fieldNo, uint8_t* recordBuffer, bool byTableField, uint32_t id);

  // --- Index selection and key path --------------------------------------------------------
  // Makes an index current without lock, range reset or re-positioning.
  void SelectIndexNumber(uint8_t indexNumber);
  void LoadIndexProperties();
  // SelectIndexNumber for the index whose properties the cursor still
  // holds (physical order keeps them) while its descriptor and the field
  // list are as they were loaded: nothing is reloaded. False, nothing
  // changed, otherwise.
  bool ReselectLoadedIndex(uint8_t indexNumber);
  // Selects an index for a read that leaves the position alone: the loaded
  // properties when they are still the index's, else a full selection.
  void SelectIndexForRead(uint8_t indexNumber);
  uint8_t GetCurrentIndexNumber() const override { return indexNumber_; }  // TIndexCursorHooks
  const std::string& GetIndexName() const { return IndexNameText(); }
  uint16_t GetKeySize() const { return keySize_; }
  TKeyPath& GetKeyPath() override { return keyPath_; }  // TKeyCursorHooks
  // -1, 0, 1 as the entry's key sorts before, equal to or after the search
  // key over length bytes, in the current index's order: byte order for
  // "Sys Deleted" and for language 0 (reversed on a descending index);
  // otherwise part by part, strings by the table's locale, every part
  // reversed when the index or its field is descending. Allocates nothing.
  int CompareKeys(const uint8_t* entryKey, const uint8_t* searchKey, uint32_t length) override;
  // CompareKeys' first case: byte order, reversed on a descending index
  // other than "Sys Deleted".
  int KeyByteOrder() const override {
    if (!plainKeys_) return 0;
    return descending_ && indexNumber_ != kDeletedIndexSlot ? -1 : 1;
  }
  bool HasNoPrimaryIndex() const;
  uint8_t GetIndexCount() const;
  // 120 zero bytes for numbers above 32.
  TIndexDescriptor GetIndexDesc(uint8_t indexNumber) const;
  void GetIndexFields(uint8_t indexNumber, uint16_t (&fields)[kMaxIndexFields]) const;
  void SetIndexCount(uint8_t count);
  void SetNoPrimaryIndex(bool flag);
  void DiscardTableBuffers();

  // --- Navigation ------------------------------------------------------------------------------
  // Before the first visible record / after the last, with the record fetched.
  void SetToBegin();
  void SetToEnd();
  // The moves themselves: no lock, no fetch (the caller fetches).
  void GoToFirst();
  void GoToLast();
  void MoveBy(int32_t n);
  void SetEmptyPosition();
  // Physical order: on the visible record at or after n (else before it),
  // BOF and EOF cleared; n of 0 changes nothing.
  void SetToPhysicalRecord(int64_t n);
  // Physical order: puts the physical record number on a visible record.
  void SyncPhysicalPosition();
  // TCursorHooks: how many records from the current one follow each other
  // (forward) or precede it in consecutive physical record numbers, at most max.
  uint32_t GetReadAheadCount(uint32_t max, bool forward) override;
  uint32_t GetPhysicalRecordNumber() const;
  int32_t GetRecordNumber() const;
  uint32_t GetRecordCount() const;
  bool GetBOF() const { return bof_; }
  bool GetEOF() const { return eof_; }

  // --- Index order: index choice, keys, key search, ranges ------------------------------------
  // By name (case-insensitive; the same name does nothing; an unknown name
  // raises 10022 and changes nothing) or by number (255: physical order).
  // The range is reset and the cursor stays on its record.
  void SetIndexName(std::string_view name);
  void SetCurrentIndexNumber(uint8_t indexNumber);
  void FreeIndexFieldDescs();
  uint8_t GetKeyFieldCount() const { return keyFieldCount_; }
  bool GetIndexDescending() const { return descending_; }
  bool GetIndexUnique() const { return unique_; }
  // The current index's key of a record buffer; a non-unique index ends it
  // with the record id of idRecord.
  void BuildKey(const uint8_t* recordBuffer, uint8_t* key, const uint8_t* idRecord);
  // A "Sys Deleted" key: the record's status byte and its encoded record id.
  void BuildDeletedIndexKey(const uint8_t* recordBuffer, uint8_t* key, const uint8_t* idRecord);
  // Key fills (key buffers of the current key size): the first and last
  // keys of byte order or of the collation, and the tails from byte p on.
  void FillLowestKey(uint8_t* key) const;
  void FillHighestKey(uint8_t* key) const;
  void FillKeyTailLow(uint8_t* key, uint32_t p) const;
  void FillKeyTailHigh(uint8_t* key, uint32_t p) const;
  // Key steps (data_cursor_key_steps.cpp): the successor (predecessor) of
  // the key's first length bytes, string bytes stepping through the
  // collation (plain bytes for language 0 and "Sys Deleted"); a key whose
  // bytes are all at their last (first) value stays as it is.
  void IncrementKey(uint8_t* key, uint32_t length) const;
  void DecrementKey(uint8_t* key, uint32_t length) const;
  // The field type of a key byte of the current index (0 for a null byte
  // and outside the fields).
  uint8_t GetKeyByteFieldType(uint32_t position) const;
  // Collation steps: the next (prior) character that sorts differently,
  // stopping at the map's end; whether a character sorts as the lowest
  // (highest); a character's position in the collation map.
  uint8_t NextCollatingChar(uint8_t c) const;
  uint8_t PriorCollatingChar(uint8_t c) const;
  bool IsLowestCollatingChar(uint8_t c) const;
  bool IsHighestCollatingChar(uint8_t c) const;
  uint8_t GetCollationIndex(uint8_t c) const;
  // The tail from byte p on filled so that the key sorts before (first) or
  // after (!first) every key sharing its first p bytes, in the index's order.
  void FillKeyTailInOrder(uint8_t* key, uint32_t p, bool first) const;
  // The length of a partial key of fieldCount whole fields and then
  // partialLength characters of the next string field.
  uint32_t PartialKeyLength(int32_t fieldCount, uint8_t partialLength) const;
  // Complete or partial key search (see data_cursor_keys.cpp); fetches the
  // record and copies it to recordOut when given. False in physical order.
  bool FindKey(bool isKeyBuffer, const uint8_t* buffer, int32_t fieldCount, bool nearest,
               uint8_t partialLength, uint8_t* recordOut);
  // Makes the key (or, with nearest, the nearest visible key in the range)
  // current; restoreEdges keeps a cursor before the first or after the last
  // record there. No lock, no fetch.
  bool FindKeyPosition(const uint8_t* key, bool nearest, bool restoreEdges);
  // Nil buffers are open ends. Nothing in physical order.
  void SetRange(bool isKeyBuffer, const uint8_t* startBuffer, int32_t startFieldCount,
                const uint8_t* endBuffer, int32_t endFieldCount);
  void CancelRange();
  void SetRangeStartKey(const uint8_t* key);
  void SetRangeEndKey(const uint8_t* key);
  void ActivateRange() { rangeActive_ = true; }
  void ResetRange();
  bool GetRangeActive() const { return rangeActive_; }
  int32_t GetRangeStart() const { return rangeStart_; }
  int32_t GetRangeEnd() const { return rangeEnd_; }
  // Key changes of the current index along the key path (64 levels).
  void InsertKey(const uint8_t* key, uint32_t recordNo);
  void DeleteKey(const uint8_t* key);
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, uint32_t recordNo);
  // Inserts the key into the current index in the same one descent unless
  // the index holds an equal key already: False then, the index as it was.
  bool InsertKeyIfAbsent(const uint8_t* key, uint32_t recordNo);
  bool KeyExists(const uint8_t* key);
  bool KeyExistsForRecord(const uint8_t* key, uint32_t recordNo);
  // The pointer (record number on a leaf) of the current index's entry
  // equal to the key; nothing when the index does not hold the key.
  std::optional<uint32_t> FindKeyPointer(const uint8_t* key);
  // Unique indexes, "Sys Deleted" and "Sys Text": the key is there already.
  bool IsDuplicateKey(const uint8_t* key);
  [[noreturn]] void RaiseKeyViolation() const;
  // The key of the current entry of the page copy; nullptr without one.
  const uint8_t* GetCurrentKey() const;
  // Positions on the n-th visible record of the order and range (no lock,
  // no fetch); SetToRecNo frames it, fetches and answers whether the
  // record number is then n.
  void SetToRecordNumber(int32_t n);
  bool SetToRecNo(int32_t n);
  // Puts the position back on the current record after the order, the
  // range or the filters changed, and fetches it (recordAlone: as
  // FetchCurrentRecord).
  void RepositionOnCurrentRecord(bool recordAlone = false);
  // After this cursor wrote (deleted) a record: the range positions again,
  // and in physical order or with a filter the record's bits and the
  // visible records.
  void UpdateAfterRecordWrite(uint32_t recordNo, const uint8_t* recordBuffer);
  void UpdateAfterRecordDelete(uint32_t recordNo);
  // Rebuilds "Sys Deleted" and the record count of a re-created index file.
  void BuildDeletedRecordIndex();
  void SetTableRecordCount(uint32_t count);
  void IncTableRecordCount();
  void DecTableRecordCount();
  // Index pages this cursor has fetched (a statistic for tests and
  // benchmarks).
  uint64_t GetPageFetchCount() const { return pageFetches_; }

  // --- Adding and dropping indexes (data_cursor_add_index.cpp) --------------------------
  // Each needs the table open exclusively (10253; a temporary index too)
  // and a cursor that is not read-only (11013); a remote cursor has the
  // server do the work (DropIndexByNumber, a local restructure's step,
  // raises 11279 there).
  // Adds a secondary index (the next slot) and builds its keys from every
  // record, reporting the percent through the index progress slot and 100 at
  // the end; the descriptor's key size and key field count are filled in,
  // and the keys are written out before it returns. A unique index over
  // records whose keys repeat refuses them (the later record by physical
  // number) through the data-lost slot (cause 1, the index name) while
  // stop-asking is clear: only when no answer stops are those records
  // removed (DeleteDuplicateDuringIndexBuild); without a handler, or after a
  // stop, 9729 with the index name. Every failure removes the new index
  // (pages freed, descriptor taken out) before it is raised, leaving the
  // table as it was. The cursor keeps its index and stands before the first
  // record. The option byte only goes to a server.
  void AddSecondaryIndex(TIndexDescriptor& descriptor, uint8_t option = 0);
  // Drops the index of that name (blanks trimmed, any letter case; "" is the
  // primary index): its pages go onto its free-page chain and its
  // descriptor is taken out (secondary slots after it move down) or, without
  // removeDescriptor, left empty; 10022 for an unknown name. Afterwards the
  // cursor is on index 0 (physical order when the table has no primary
  // index any more), before the first record.
  void DeleteIndex(std::string_view name, bool removeDescriptor = true);
  // The same by number: 0 .. the secondary index count, or the full-text
  // index (emptied, its descriptor kept); 10022 for any other number.
  void DropIndexByNumber(uint8_t indexNumber, bool removeDescriptor);
  // Puts every page of the current index's tree from pageNumber down onto
  // the index's free-page chain. The tree is walked first: a page met twice,
  // a path deeper than 64 levels or a page of the wrong type raises 8965 and
  // frees nothing.
  void FreeIndexPages(uint32_t pageNumber);
  // Takes a record out of the table while index buildIndex is built: its
  // keys in every other index, its "Sys Deleted" key made the deleted one,
  // the record count, its BLOB values and full-text words, and its slot.
  // RecordBuffer is a copy of the stored record (its BLOB references are
  // zeroed).
  void DeleteDuplicateDuringIndexBuild(uint8_t* recordBuffer, uint8_t buildIndex);
  // The memory a build sorts keys in at once (16 MB; at least one key).
  void SetIndexBuildRunBytes(size_t bytes) { indexBuildRunBytes_ = bytes; }

  // --- Range and filter state ----------------------------------------------------------------
  // Range positions: 1 and the record count without a range.
  void ComputeRangePositions();
  // Filtering is active in physical order and while a filter is active.
  void UpdateFilteringState() { filtering_.UpdateState(); }
  void RecalcRangeAndFilters();
  void RefreshAllFilterBitmaps() { filtering_.RefreshAll(); }
  void CombineFilterBitmaps() { filtering_.Combine(); }
  // The records that are not deleted among slots record slots: all slots,
  // or the complement of the deleted keys of "Sys Deleted". Restart is set
  // when a change by another process was seen (the caller builds again).
  void BuildExistingRecordsBitmap(TRecordsBitmap& existing, int32_t slots, bool& restart);
  // Sets the bits of the records whose keys of the current index lie between
  // the two keys (byte order). Restart as above.
  void AddKeyRangeToBitmap(const uint8_t* startKey, const uint8_t* endKey, bool& restart,
                           TRecordsBitmap& bitmap);
  bool GetFilteringActive() const { return filtering_.Active(); }

  // --- Filters (TCursorFilters; the cursor's side in data_cursor_filters.cpp) -----------------
  // Adds an inactive filter: from text (parsed, type-checked and prepared
  // with the two options), else from a prepared tree (owned when ownsTree),
  // else from a callback. Text problems raise 10051 with their message, the
  // 65th filter 9482. Evaluate-last filters follow all others in the list.
  TFilter* AddFilter(std::optional<std::string_view> text, TExpToken* tree,
                     TFilterCallback callback, void* callbackData,
                     const TFilterOptions& options = {});
  // Nil: every filter. A filter not in the list raises 10050. Activation
  // rebuilds the bitmaps; all three combine and re-position the cursor.
  void DropFilter(TFilter* filter);
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  // Replaces the tree of an active filter (nil tree: nothing) and rebuilds
  // its bitmap; 10050 for a filter not in the list or not active.
  void SetFilterExpression(TExpToken* tree, TFilter* filter);
  const std::vector<std::unique_ptr<TFilter>>& GetFilters() const { return filtering_.List(); }
  // The filter engine itself (its bitmaps and index-answered path).
  TCursorFilters& Filters() { return filtering_; }
  // Whether a record buffer satisfies a prepared condition (NULL fails).
  bool EvaluateFilterCondition(const TExpToken& tree, const uint8_t* recordBuffer);
  // The column reader of filters (TColumnReader): the table field of the
  // token's number, read from the record buffer.
  static void LoadFilterColumnValue(TExpressionOwner* owner, void* recordBuffer, TExpToken& token);
  // Where filters find a column in the record buffer (TColumnPlacer): the
  // bytes LoadFilterColumnValue would read; False for a BLOB.
  static bool PlaceFilterColumn(TExpressionOwner* owner, void* recordBuffer,
                                const TExpToken& column, TColumnBytes& bytes);
  // The same place for every record (TColumnLayout).
  static bool LayFilterColumn(TExpressionOwner* owner, const TExpToken& column,
                              TFixedColumnPlace& place);
  // Records the filters have read to evaluate (a statistic for tests and
  // benchmarks).
  uint64_t GetFilterRecordReads() const { return filtering_.RecordReads(); }
  // The count and the visible bitmap complete lazy filters first.
  uint32_t GetFilteredCount() const;
  const TRecordsBitmap& GetVisibleBitmap() const;
  // Whether a lazy filter still has record slots to evaluate, and how many
  // changes by another process its evaluations met (statistics for tests).
  bool GetLazyFiltersPending() const { return filtering_.LazyPending(); }
  uint64_t GetDeferredResyncCount() const { return deferredResyncs_; }
  const TRecordsBitmap& GetExistingBitmap() const { return filtering_.Existing(); }
  // Marks a filter tree for the index-answered path
  // (TCursorFilters::OptimizeFilterCondition); 0 on a remote cursor.
  uint8_t OptimizeFilterCondition(TExpToken* node, bool estimate, bool limit);

  // --- Keys of the current index (data_cursor_key_ranges.cpp) -------------------------------
  using TKeyBound = ordo::TKeyBound;
  using TKeyRange = ordo::TKeyRange;
  // How many keys of the current index lie before a place: O(depth) pages
  // from the keys-below counts (a leaf walk for an index without them).
  int64_t CountKeysBefore(const TKeyBound& bound, bool& restart);
  int64_t CountKeysInRange(const TKeyRange& range, bool& restart);

  // --- Conditions read through one index range (TCursorFilters) ------------------------
  // A query that reads few records by a condition an index answers walks
  // the keys of that range and reads their records, instead of building
  // bitmaps over every record slot.
  using TConditionRecords = ordo::TConditionRecords;
  // TCursorFilters::ReadConditionRecords under one read bracket. With
  // CheckChanges the read takes the table's read lock and change check
  // first, as Refresh does, but builds no bitmap unless the table changed
  // (else it checks as every read does). The position is kept; a local
  // cursor only (False on a remote one).
  bool ReadConditionRecords(std::span<const TExpToken* const> conditions,
                            const TConditionReadOptions& options, TConditionRecords& out);

  // --- Record reading ------------------------------------------------------------------
  // Buffer may be null: then only the position changes. With lock (an edit
  // start) the record is locked under the pessimistic protocol and compared
  // with the caller's buffer: 8708 is raised when it changed (the lock just
  // taken is released first). Without a current record nothing is locked.
  [[nodiscard]] uint16_t GetCurrentRecord(uint8_t* buffer, bool lock = false);
  [[nodiscard]] uint16_t GetNextRecord(uint8_t* buffer);
  [[nodiscard]] uint16_t GetPriorRecord(uint8_t* buffer);
  // Reads up to count records after the position into consecutive slots of
  // the buffer; at the end count becomes the number read, that slot is
  // zeroed and the result is 8706.
  [[nodiscard]] uint16_t ReadRecordBlock(uint32_t& count, uint8_t* buffer);
  // A run of next reads in one call, for a reader that keeps what it reads
  // ahead (a dataset's window): the first record as GetNextRecord reads it,
  // then, when ReadsIndexRuns, the records of the entries that follow it in
  // the same leaf while this process holds them in memory (a read of those
  // takes no change check, as GetNextRecord's would take none) and they lie
  // inside the range, at most count in all. Each record goes into the next
  // R-byte slot of buffer as GetNextRecord gives it, its bookmark into the
  // next GetBookmarkSize bytes of bookmarks; firstNumber is the first one's
  // record number, each further one's is one more. count becomes how many
  // were read and the position is on the last of them, as that many next
  // reads leave it. The result is GetNextRecord's for the first record
  // (8706 at the end: count 0).
  [[nodiscard]] uint16_t ReadIndexRun(uint32_t& count, uint8_t* buffer, uint8_t* bookmarks,
                                      int32_t& firstNumber);
  // Whether ReadIndexRun reads more than one record: a local table in index
  // order without an active filter, without BLOB fields (their values are
  // fetched with each read), without strict change detection (each read
  // checks the files), the cursor's records the table's own.
  bool ReadsIndexRuns() const;
  // Whether records read ahead (ReadIndexRun) are still what the next reads
  // would give: nothing changed the table's counters since the cursor's
  // last check (a change by this process, or one another process made that
  // a check of this process found), and detection is still not strict.
  bool RunStillCurrent() const;
  // The current record as a new record (id 0 unless auto-increment values
  // are kept).
  [[nodiscard]] uint16_t CloneCurrentRecord(uint8_t* buffer);
  // The cursor's own copy of its current record.
  uint8_t* GetCurrentRecordBuffer();

  void InitRecordBuffer(uint8_t* buffer) const;
  // A new record with each field's default value. Raises the run-time's
  // conversion error (platform::EConvertError) for a default that does not
  // convert.
  void InitRecord(uint8_t* buffer, const TClock& clock = LocalClock);

  // --- Record changes (data_cursor_changes.cpp) ------------------------------------------
  // Each runs under the table's write lock and a record lock, refuses
  // before the first change (11013 read-only, 9732/9730/9731 constraints,
  // 10258 locks, 9729 keys naming the index or "Sys Deleted", 8708 a record
  // changed by another process, 9492 record ids used up, 10030 a stale
  // BLOB reference, 8963 changed BLOB values of two records) and keeps every
  // index, "Sys Deleted", the deleted-record chain, the record count, the
  // record's BLOB values and its full-text words. A failure after the first
  // change on a shared table is undone (see data_cursor_changes.cpp).
  // With reposition the cursor ends on the record written (after a delete
  // on the one that followed, or after the last). The buffer's record id is
  // set unless auto-increment values are kept.
  void AppendRecord(uint8_t* recordBuffer, bool reposition = true);
  // A statement's run of changes inside the table's transaction, where
  // nothing reaches the files before the commit and the transaction lock
  // keeps other writers out: the table's write lock, which each change would
  // take and give back, is taken once and kept until the transaction's next
  // commit (which gives it back) or ReleaseChangeRunLock. Nothing outside a
  // transaction, for a remote table or for a cursor that takes no locks.
  void HoldChangeRunLock();
  void ReleaseChangeRunLock();
  // Many appends into an empty table this cursor holds exclusively (below).
  class TAppendFill;
  // Writes the buffer over the current record. Under the optimistic
  // protocol the record must still be the one the edit started from (8708
  // otherwise, and on every post of the edit until CancelRecord).
  void ModifyRecord(uint8_t* recordBuffer, bool unlockAfter = true, bool reposition = true);
  // Deletes the current record; recordBuffer (may be null) is the record as
  // the caller last read it.
  void DeleteRecord(const uint8_t* recordBuffer, bool reposition = true);
  // Gives up an edit: the cursor's own edit lock (pessimistic) or the
  // record-changed state (optimistic).
  void CancelRecord();
  bool GetRecordChanged() const { return recordChanged_; }
  // Required, minimum and maximum of every table field, the first failing
  // field raising.
  void CheckRecordConstraints(const uint8_t* recordBuffer);
  // Whether value (the field's stored bytes, zero for blank) lies inside the
  // bound text (a minimum, or the maximum with isMaximum).
  bool CheckFieldBound(std::string_view bound, bool isMaximum, const TFieldDescriptor& field,
                       const uint8_t* value);

  // --- Field access
  // ----------------------------------------------------------------------------------- Value (room
  // for valueLength bytes) receives the field's bytes, at most valueLength of them; it may be null.
  // Blank is always set.
  void GetField(uint16_t fieldNo, const uint8_t* recordBuffer, void* value, uint32_t valueLength,
                bool& blank);
  void GetTableField(uint16_t fieldNo, const uint8_t* recordBuffer, void* value,
                     uint32_t valueLength, bool& blank);
  // Value (valueLength bytes, never read beyond) or null for blank.
  void PutField(uint16_t fieldNo, uint8_t* recordBuffer, const void* value, uint32_t valueLength,
                bool writeComputed = false, bool emptyBlob = false);
  void PutTableField(uint16_t fieldNo, uint8_t* recordBuffer, const void* value,
                     uint32_t valueLength, bool emptyBlob = false);
  static void ReadFieldValue(const TFieldDescriptor& field, const uint8_t* recordBuffer,
                             void* value, uint32_t valueLength, bool& blank);
  // Writes one field (see the write rules in data_cursor_records.cpp) and,
  // after a field that is not computed, recomputes the computed fields.
  void WriteFieldValue(const TFieldDescriptor& field, uint8_t* recordBuffer, const void* value,
                       uint32_t valueLength, bool writeComputed, bool emptyBlob);

  // --- Bookmarks
  // ---------------------------------------------------------------------------------------- 4 in
  // physical order, else the current index's key size.
  uint16_t GetBookmarkSize() const;
  void GetBookmark(void* buffer);
  // True when positioned on the bookmark (always with keepState). With
  // noLock the caller holds the read lock (a change check's resync), and a
  // record that must come from the file is read alone.
  bool SetToBookmark(const void* bookmark, bool keepState, bool noLock);
  int CompareBookmarks(const void* bookmark1, const void* bookmark2);

  // --- Descriptor lookups
  // ----------------------------------------------------------------------------------
  void GetFieldDesc(uint16_t fieldNo, TFieldDescriptor& buffer) const;
  void GetFieldDescAt(uint16_t position, TFieldDescriptor& buffer) const;
  void GetTableFieldDesc(uint16_t fieldNo, TFieldDescriptor& buffer) const;
  void FindFieldDescByName(std::string_view name, TFieldDescriptor& buffer) const;
  // False for a calculated column (no table field behind it).
  bool FindSourceFieldDesc(std::string_view name, TFieldDescriptor& buffer) const;
  bool FindTableFieldDesc(std::string_view name, TFieldDescriptor& buffer,
                          uint16_t& position) const;
  uint16_t GetTableFieldNumber(std::string_view name) const;
  void SetTableFieldDesc(uint16_t position, const TFieldDescriptor& descriptor);
  uint16_t GetTableFieldCount() const;
  uint16_t GetBlobFieldCount() const;
  uint32_t CalcBlobBlockCount(uint64_t bytes);

  // --- BLOB values (TRecordBlobs, record_blobs.h) ------------------------------------
  // The value operations answer an engine code (0 on success) instead of
  // raising (see TRecordBlobs).
  [[nodiscard]] uint16_t OpenBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode,
                                  uint32_t& size, const TOpenBlobOptions& options = {}) {
    return blobs_->OpenBlob(fieldNo, recordBuffer, mode, size, options);
  }
  // The second flag goes only to a server.
  [[nodiscard]] uint16_t FreeBlob(uint16_t fieldNo, uint8_t* recordBuffer, bool asTableField,
                                  bool serverFlag = true) {
    return blobs_->FreeBlob(fieldNo, recordBuffer, asTableField, serverFlag);
  }
  [[nodiscard]] uint16_t GetBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                                 void* buffer, uint32_t count, uint32_t& bytesRead,
                                 bool asTableField) {
    return blobs_->GetBlob(fieldNo, recordBuffer, offset, buffer, count, bytesRead, asTableField);
  }
  [[nodiscard]] uint16_t PutBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                                 const void* buffer, uint32_t count, bool asTableField) {
    return blobs_->PutBlob(fieldNo, recordBuffer, offset, buffer, count, asTableField);
  }
  [[nodiscard]] uint16_t TruncateBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t newSize,
                                      bool asTableField) {
    return blobs_->TruncateBlob(fieldNo, recordBuffer, newSize, asTableField);
  }
  [[nodiscard]] uint16_t GetBlobSize(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t& size,
                                     bool asTableField) {
    return blobs_->GetBlobSize(fieldNo, recordBuffer, size, asTableField);
  }
  // Frees every open value (all) or those opened with their record.
  void FreeAllBlobs(bool all, bool noServerRequest = false) {
    blobs_->FreeAllBlobs(all, noServerRequest);
  }
  uint32_t GetBlobBlockCount() const { return blobs_->GetBlobBlockCount(); }
  bool FindOpenBlob(int32_t identity) const { return blobs_->FindOpenBlob(identity); }
  const std::vector<TOpenBlob>& GetOpenBlobs() const { return blobs_->GetOpenBlobs(); }
  // The steps of a post (see TRecordBlobs).
  void CheckBlobReferences(const uint8_t* recordBuffer) const {
    blobs_->CheckBlobReferences(recordBuffer);
  }
  void CheckChangedBlobs() const { blobs_->CheckChangedBlobs(); }
  void AssignNewBlobIds(uint8_t* recordBuffer, bool /*asTableField*/) {
    blobs_->AssignNewBlobIds(recordBuffer);
  }
  bool SaveChangedBlobs(const uint8_t* recordBuffer = nullptr) {
    return blobs_->SaveChangedBlobs(recordBuffer);
  }
  void PutBlobFields(uint8_t* recordBuffer, bool /*asTableField*/) {
    blobs_->PutBlobFields(recordBuffer);
  }
  void TruncateRecordBlobs(uint8_t* recordBuffer) { blobs_->TruncateRecordBlobs(recordBuffer); }
  void FreeRecordBlobs(uint8_t* recordBuffer) { blobs_->FreeRecordBlobs(recordBuffer); }

  // --- Full-text parameters and words (TTextIndex, text_index.h) -------------------------
  void LoadTextIndexParams() { textIndex_->LoadTextIndexParams(); }
  const TLanguageStringList& GetStopWords() { return textIndex_->GetStopWords(); }
  void GetSpaceChars(TCharSet& set) { textIndex_->GetSpaceChars(set); }
  void GetIncludeChars(TCharSet& set) { textIndex_->GetIncludeChars(set); }
  void SetTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars) {
    textIndex_->SetTextIndexParams(stopWords, spaceChars, includeChars);
  }
  bool IsTextIndexField(uint16_t fieldNo) const { return textIndex_->IsTextIndexField(fieldNo); }
  using TWordCounts = TTextIndex::TWordCounts;
  TWordCounts ExtractWords(std::string_view text, bool wildcards) {
    return textIndex_->ExtractWords(text, wildcards);
  }
  bool IsStopWord(std::string_view keyWord) { return textIndex_->IsStopWord(keyWord); }
  void InsertRecordWords(const uint8_t* recordBuffer) {
    textIndex_->InsertRecordWords(recordBuffer);
  }
  void UpdateRecordWords(const uint8_t* newBuffer, const uint8_t* oldBuffer) {
    textIndex_->UpdateRecordWords(newBuffer, oldBuffer);
  }
  void DeleteRecordWords(const uint8_t* recordBuffer) {
    textIndex_->DeleteRecordWords(recordBuffer);
  }
  void BuildRecordWords(uint8_t* recordBuffer) { textIndex_->BuildRecordWords(recordBuffer); }
  bool VerifyRecordWords(uint8_t* recordBuffer) {
    return textIndex_->VerifyRecordWords(recordBuffer);
  }
  bool TextSearch(uint16_t fieldNo, std::string_view searchText, std::string_view valueText) {
    return textIndex_->TextSearch(fieldNo, searchText, valueText);
  }
  int32_t TextOccurs(uint16_t fieldNo, std::string_view searchText, std::string_view valueText) {
    return textIndex_->TextOccurs(fieldNo, searchText, valueText);
  }
  static void BuildTextKey(uint16_t fieldNo, std::string_view keyWord, uint32_t recordId,
                           uint8_t* key) {
    TTextIndex::BuildTextKey(fieldNo, keyWord, recordId, key);
  }
  using TTextKeyCounts = TTextIndex::TTextKeyCounts;
  const TTextKeyCounts& GetTextKeyCounts() const { return textIndex_->GetTextKeyCounts(); }
  void SettleHeldWords() { textIndex_->SettleHeldWords(); }
  void DiscardHeldWords() { textIndex_->DiscardHeldWords(); }
  void EndPostWords(bool succeeded) { textIndex_->EndPostWords(succeeded); }
  void ResetTextKeyCounts() { textIndex_->ResetTextKeyCounts(); }
  // The cursor as the expression evaluator sees it.
  TEvaluationCursor& GetEvaluationCursor() { return evaluation_; }

  // --- Verify and repair of a closed table (TTableRepair, table_repair.cpp) -------------
  // Verifies (VerifyOnly) or repairs the closed table the cursor names (set
  // exclusive and, to repair, not read-only); True when nothing was found
  // wrong; the cursor ends closed. A remote session's server does the work.
  // The steps, the log lines and the backup copies: table_repair.h.
  bool RepairTable(const TRepairOptions& options);

  // --- Restructure (TRestructureRun, restructure.cpp) ----------------------------------
  // Changes the definition of the closed table the cursor names (exclusive
  // and not read-only: 10031, 10253, 11013; the definitions checked as for a
  // create, computed fields refused); a remote cursor sends the checked
  // definitions to the server. The ways, the recovery note, the backups and
  // the data-lost causes: restructure.h. The check completes the caller's
  // definition, and the indexes to rebuild are marked in it.
  void RestructureTable(TTableDefinition& definition, const TRestructureOptions& options);

  // Raise a non-zero code with the table and directory (and field) names.
  void CheckResult(uint16_t code) const;
  void CheckFieldResult(uint16_t code, std::string_view fieldName) const;

  // --- Table and index definitions (data_cursor_definitions.cpp) --------------------
  // Each check raises its first fault with the directory's and the table's
  // names and the field or index it concerns, and completes what it passed
  // (names trimmed, sizes and decimals cleared where the type has none,
  // stored sizes, offsets, key sizes, key field counts); what an earlier
  // step completed stays so after a fault. Index definitions are the 33
  // slots of TIndexDefinitions.
  // In this order: the password of an encrypted table (10015), the locale
  // of a language other than 0 (15878), more than 1024 fields or a last
  // auto-increment value below -1 (9492), more than 32 secondary indexes
  // (9487), the BLOB block size (9498), the fields, the indexes.
  void CheckTableDefinition(TTableDefinition& definition, int64_t lastAutoIncValue,
                            bool noPrimaryIndex, bool computedAllowed);
  // Names (10038), numbers, types, sizes and computed fields (10000), value
  // texts (10006), then the completion; offsets from 9 (an auto-increment
  // field at 5) when layOutOffsets. Names compare by the locale given.
  void CheckFieldDefinitions(std::span<TFieldDescriptor> fields, bool computedAllowed,
                             bool layOutOffsets, uint16_t languageID, uint16_t sortID);
  // More than 30 secondary indexes (9487), the names of the secondary
  // indexes, every index's key fields and key size, and the full-text index.
  void CheckIndexDefinitions(TIndexDefinitions& indexes, uint32_t secondaryIndexCount,
                             bool noPrimaryIndex, std::span<const TFieldDescriptor> fields);
  // A secondary index name: trimmed (and stored so), not empty, starting
  // as an identifier does; else 10022 naming the index.
  void CheckIndexName(TIndexDescriptor& index) const;
  // The key fields and key size of one primary or secondary index against a
  // field list, the one rule for creating, adding and restructuring: a gap
  // or an unknown key field 10023, a BLOB field 12292, key parts (a null
  // byte and the key form of each field) above kMaxKeyPartsSize or none
  // 10026; then + 4 for the record id of an index that is not unique, the
  // key field count, and root page, free-page chain head and data root
  // cleared. The primary index is made unnamed and unique first; with
  // noPrimaryIndex its key fields may be absent (key size 0).
  void CompleteIndexDefinition(TIndexDescriptor& index, bool primary, bool noPrimaryIndex,
                               std::span<const TFieldDescriptor> fields) const;
  // A member that changes storage or validity differs.
  bool FieldDefinitionChanged(const TFieldDescriptor& oldField,
                              const TFieldDescriptor& newField) const;
  // The index (of the open table) must be rebuilt for the new definition
  // over the new field list; 9985 for a new key field not in that list.
  bool IndexDefinitionChanged(const TIndexDescriptor& current, const TIndexDescriptor& wanted,
                              std::span<const TFieldDescriptor> newFields) const;
  // After a restructure: key field numbers become the positions of the
  // fields that carry them (in every index and the full-text index), then
  // every table field's number becomes its position.
  void RenumberFields();
  void MapIndexFieldNumbers(TIndexDescriptor& index) const;
  // The cursor's own field list, checked (offsets as given, computed fields
  // allowed, at most 1024 fields), computed fields placed after the record.
  void SetCursorFields(std::span<const TFieldDescriptor> fields);
  // The same list with the expression tree of each computed field (trees[i]
  // belongs to fields[i], nullptr for a field read from the record): every
  // record read or changed through the cursor computes them from its table
  // fields. A tree for a stored field, or a count that differs from the
  // fields', raises 10000; nothing changes then.
  void SetCursorFields(std::span<const TFieldDescriptor> fields,
                       std::vector<TExpTreeHolder> trees);
  // A server-made result cursor: computed fields placed, full names
  // ("table.field"), positions and database names filled in.
  void PrepareCursorFields();
  // An index-less table reordered by TDataFile::SortRecords with this
  // cursor as its hooks (exclusive use, 10253); a table with an index is
  // left as it is. Answers the record count.
  uint32_t SortRecords(std::span<const TFieldDescriptor> fields, const TSortOptions& options);
  // TSortTableHooks.
  std::string GetPrivateDirectory() const override;
  void SetRecordCount(uint32_t count) override;
  // State guards of the maintenance operations: not exclusive 10253,
  // read-only 11013, open 10031.
  void CheckExclusive() const;
  void CheckNotReadOnly() const;
  void CheckClosed() const;

  // --- Create (TTableCreate, table_create.cpp), delete, rename, empty and back up tables
  // (data_cursor_tables.cpp) ---------------------------------------------------------
  // Creates the table from checked definitions (exclusive and not
  // read-only first: 10253, 11013, then 10031 on an open cursor), with the
  // default full-text parameters where the caller gives none (stop words:
  // a list replaces the defaults; each character set when not empty). An
  // existing table gives 13060 unless overwrite; a table held by another
  // cursor or process is never overwritten (11013). A failure after the
  // files were made deletes them. The cursor ends closed; the check
  // completes the caller's definition.
  void CreateTable(TTableDefinition& definition, bool noPrimaryIndex, bool overwrite);
  // Closed cursor; the table must exist and, encrypted, have its password
  // known (10498); refused while a cursor or a process holds it (11013).
  void DeleteTable();
  // As DeleteTable; an existing target refuses with 13060 before any file
  // moves. Files that exist move (two without BLOB fields).
  void RenameTable(std::string_view newName);
  // Open, exclusive, not read-only: every record, key and BLOB block goes;
  // definitions, indexes and full-text parameters stay; the cursor stands
  // before the first record.
  void EmptyTable();
  // Closed cursor: the table's files become ".DBK", ".IBK", ".BBK", older
  // backups deleted first.
  void BackupTableFiles();
  // Open, exclusive, not read-only: the index file copied to ".IBK".
  void BackupIndexFile();
  // Open, exclusive: the ".IBK" copied back unless keepCurrent, then
  // deleted when deleteBackup.
  void RestoreIndexFile(bool keepCurrent, bool deleteBackup);

  // --- File-level services of the open table (data_cursor_tables.cpp) ----------------
  void RepairTableFiles(bool verifyOnly, bool& dataResult, bool& indexResult, bool& blobResult);
  void TruncateIndexFile();
  void SetHeaderInfo(std::string_view password, std::string_view description, uint32_t lastRecordID,
                     uint16_t userMajorVersion, uint16_t userMinorVersion);
  // True without a call when the table has no BLOB fields or no open BLOB file.
  bool VerifyBlobChain(bool verifyOnly, uint32_t& firstBlock, bool stampBlobID, uint32_t recordNo,
                       uint32_t blobID);
  bool DeleteBlob(uint32_t& firstBlock, uint32_t blobID, bool stampBlobID);
  bool FreeBlockChain(TBlock* block, uint32_t count, uint32_t blobID, bool stampBlobID);
  // The current index's properties are reloaded when it is the one changed.
  void SetIndexDescriptor(uint8_t indexNumber, const TIndexDescriptor& descriptor);
  void UpdateIndexFields(uint8_t indexNumber, const TIndexDescriptor& descriptor);
  // An index of that name (any letter case) exists.
  bool IndexExists(std::string_view name) const;

  // --- Maintenance of a closed table: upgrade (TTableUpgradeRun, table_upgrade_run.cpp)
  // and optimise (TTableOptimize, table_optimize.cpp); the swap is table_swap.cpp's ----
  // Each needs a closed cursor set exclusive and not read-only (10031, 10253,
  // 11013 before anything else) and end with the table as it was or
  // finished, whatever happens: the new files are built and made sound in a
  // work folder and swapped in under the table's recovery note. A remote
  // session sends the request after the same checks.
  // Converts a table of an older format to the current one (table_upgrade_run.h).
  void UpgradeTable(bool progressAssigned, bool logAssigned);
  // Rewrites the table compact in the order of the index (table_optimize.h).
  void OptimizeTable(std::string_view indexName, bool noBackup, bool progressAssigned);

 protected:
  // The cursor's own field list (a live SQL result's columns, computed
  // columns after the record data) and its record size; the field flags
  // follow the new list.
  void SetFieldList(std::vector<TCursorField> fields, uint32_t recordSize);

 private:
  // Runs body between BeginRead and ReadUnlockTable (released on every path).
  template <class Body>
  decltype(auto) ReadFramed(Body&& body) {
    return platform::TryFinally(
        [&]() -> decltype(auto) {
          BeginRead();
          return body();
        },
        [&] { ReadUnlockTable(); });
  }
  // Runs body with the cursor's own index selected while a filter's read
  // has borrowed another (indexBorrowed_), and the borrowed one after.
  template <class Body>
  decltype(auto) WithOwnIndex(Body&& body) {
    const uint8_t borrowed = indexNumber_;
    indexBorrowed_ = false;
    SelectIndexForRead(ownIndexNumber_);
    return platform::TryFinally(std::forward<Body>(body), [&] {
      if (indexNumber_ != ownIndexNumber_) return;
      SelectIndexForRead(borrowed);
      indexBorrowed_ = true;
    });
  }
  // ReadFramed, or the body alone inside a frame that holds the read lock
  // already (the outer frame releases it).
  template <class Body>
  decltype(auto) NestedReadFramed(Body&& body) {
    if (readLockTaken_) return body();
    return ReadFramed(std::forward<Body>(body));
  }
  // The table operations, each a class of its own: verify and repair,
  // create, optimise and upgrade.
  friend class TTableRepair;
  friend class TTableCreate;
  friend class TTableOptimize;
  friend class TTableUpgradeRun;
  [[noreturn]] void RaiseCursorError(uint16_t code) const;
  [[noreturn]] void RaiseFieldNumberError(uint16_t fieldNo) const;
  // Index order (data_cursor_index.cpp, data_cursor_keys.cpp); the walks
  // over index pages are TIndexWalk's.
  friend class TIndexWalk;
  // The work of one restructure (restructure.cpp).
  friend class TRestructureRun;
  friend class TRecordBlobs;
  friend class TRemoteRecordBlobs;
  friend class TTextIndex;
  friend class TRemoteTextIndex;
  [[noreturn]] void RaiseIndexCorrupt() const;
  void GoToIndexEnd(bool last);
  void MoveInIndex(int32_t n);
  void DescendToOrdinal(int64_t ordinal);
  int32_t CountVisibleBefore();
  void UpdateKeyParts();
  int CompareKeyParts(const uint8_t* a, const uint8_t* b, uint32_t length) const;
  int CompareTextKeys(const uint8_t* a, const uint8_t* b, uint32_t length) const;
  int CompareCollatingChars(uint8_t a, uint8_t b) const;
  void StepKey(uint8_t* key, uint32_t length, bool up) const;
  // The first p bytes kept, the rest filled low or high as FillKeyTailLow
  // and FillKeyTailHigh do.
  void FillKeyTail(uint8_t* key, uint32_t p, bool high) const;
  // The key of a record or key buffer, partial keys filled as first or last.
  void TakeSearchKey(bool isKeyBuffer, const uint8_t* buffer, uint8_t* key);
  void CheckOpen() const;
  void OpenLocal();
  // GoToFirst and GoToLast in physical order.
  void GoToPhysicalEnd(bool last);
  void CheckPassword();
  void SetUpPosition();
  // The start position of an open in index order, left pending: the cursor
  // stands before the first record as SetToBegin leaves it (BOF, record
  // number 1), but the descent to the first leaf and the fetch of the first
  // record wait until something looks at the page copy, the entry, the
  // current record or the bookmark (TakePendingBegin). A cold open that
  // switches index and reads the first record then reads only the pages of
  // the index it reads. Only without a range and an active filter, with
  // records to show; every change of range or filters, every record change
  // and every index change takes it up first (an index switch to another
  // index of the table's keeps it pending: SwitchKeepsPendingBegin).
  void PendBegin();
  // Makes the pending start position: SetToBegin on the index the open
  // chose and, when another index has been chosen since, the search of
  // that first record in it, as the switch would have made it. Nothing
  // when none is pending.
  void TakePendingBegin();
  bool SwitchKeepsPendingBegin(uint8_t indexNumber) const;
  void ClearFieldFlags();
  // Re-synchronises by a bookmark taken before the change check.
  void Resync(const uint8_t* bookmark);
  // The next and prior read without framing (ReadRecordBlock repeats it).
  uint16_t ReadNext(uint8_t* buffer);
  // ReadNext's move: False at the end.
  bool StepNext();
  uint16_t ReadPrior(uint8_t* buffer);
  void CopyCurrentRecord(uint8_t* buffer) const;
  void ZeroBuffer(uint8_t* buffer) const;
  const TFieldDescriptor& FieldAt(uint16_t fieldNo) const;
  const TFieldDescriptor& TableFieldAt(uint16_t fieldNo, TFieldDescriptor& scratch) const;
  void InitFieldDefault(const TFieldDescriptor& field, uint8_t* buffer, const TClock& clock);
  // The column reader of computed fields (TColumnReader).
  static void ReadComputeOperand(TExpressionOwner* owner, void* recordBuffer, TExpToken& token);
  void ReadComputeOperandOf(uint8_t* recordBuffer, TExpToken& token);
  // Reads table field token.FieldNo of a record buffer into the token.
  void LoadColumnToken(uint8_t* recordBuffer, TExpToken& token);
  // Filters: the record source of the filter engine; the rebuild and
  // re-positioning a change of the filter list leaves, inside a read frame.
  friend class TCursorFilterRecords;
  void ApplyFilterChange(TFilterRebuild what, TFilter* filter);
  // Whether no record can be visible (a lazy filter is not completed).
  bool NoVisibleRecords();
  // The re-synchronisation a lazy evaluation's read left pending: by the
  // bookmark of the position as it stands (a walk has stored nothing yet).
  void ResyncDeferredChange();
  bool ResyncDeferred() const { return resyncDeferred_; }
  // The key-range primitives behind the filter engine's record source
  // (data_cursor_key_ranges.cpp): whether the root's entries a range
  // touches hold at most half of the keys; the record numbers of the keys
  // of a range, in index order a leaf's run at a time, until visit answers
  // False.
  bool RangeWithinHalf(const TKeyRange& range, bool& restart);
  void WalkKeyRange(const TKeyRange& range, bool& restart,
                    bool (*visit)(void*, std::span<const uint32_t>), void* context);
  // How many entries of a page, from the first, lie before a place of the
  // current index's order (they form a run).
  uint32_t EntriesBefore(const TPage& page, const TKeyBound& bound);
  void PositionLike(TDataCursor& source);
  // Locks: none for an exclusive cursor or files read-only on disk.
  bool TakesNoLocks() const;
  // After a lock whose own change check answered changed: the in-process
  // change check too, and the re-synchronisation by a bookmark taken before
  // the lock when either saw a change (answered).
  bool ResyncAfterLock(bool changed, const uint8_t* bookmark);
  // The lock and compare of an edit start, inside the read framing.
  void StartEdit(const uint8_t* buffer);
  // Record changes: the indexes kept besides "Sys Deleted", the checks and
  // the change run with the index restored, and the parts under the locks.
  std::vector<uint8_t> KeptIndexNumbers() const;
  void KeptIndexNumbers(std::vector<uint8_t>& numbers) const;
  template <class Checks, class Change, class After>
  void RunChange(Checks&& checks, Change&& change, After&& after);
  void SetTableJournal(TWriteJournal* journal);
  // Undoes a failed change on a shared table: from the in-memory journal
  // of its writes, or (nullptr) from the table journal's phase, which the
  // change began and which keeps every byte it overwrote.
  void UndoFailedChange(TWriteJournal* journal);
  void CheckRecordIdsLeft() const;
  void StandOn(uint32_t recordNo);
  [[noreturn]] void RaiseChangeKeyViolation() const;
  // The local backend's record changes: the public operation's work after
  // its checks.
  void AppendLocal(uint8_t* recordBuffer, bool reposition);
  void ModifyLocal(uint8_t* recordBuffer, bool unlockAfter, bool reposition);
  void DeleteLocal(const uint8_t* recordBuffer, bool reposition);
  void CancelLocal();
  void AppendLocked(uint8_t* recordBuffer, uint32_t recordNo, bool reposition);
  void ModifyLocked(uint8_t* recordBuffer, uint32_t recordNo, bool reposition);
  void DeleteLocked(uint32_t recordNo, bool reposition);
  // Record changes: their BLOB steps (TRecordBlobs).
  using TOpenBlobState = TRecordBlobs::TOpenBlobState;
  std::vector<TOpenBlobState> KeepOpenBlobStates() const { return blobs_->KeepOpenBlobStates(); }
  void RestoreOpenBlobStates(const std::vector<TOpenBlobState>& states) {
    blobs_->RestoreOpenBlobStates(states);
  }
  void CheckPostBlobs(const uint8_t* recordBuffer) const { blobs_->CheckPostBlobs(recordBuffer); }
  void CopyStoredBlobs(uint8_t* record, uint32_t ownerRecordNo) {
    blobs_->CopyStoredBlobs(record, ownerRecordNo);
  }
  // A modified record whose buffer holds another record's value (its
  // stored reference, or a value opened from that record's buffer) takes
  // the value's contents into a value of its own, saved over its own chain
  // and with its own words, never sharing or overwriting the other record's
  // chain. Answers the offsets of the fields it took.
  std::vector<uint16_t> TakeOtherRecordsBlobs(uint8_t* record, const uint8_t* old,
                                              uint32_t recordNo);
  bool PostRecordBlobs(uint8_t* record) { return blobs_->PostRecordBlobs(record); }
  void ReturnPostedBlobFields(const uint8_t* record, uint8_t* buffer) const {
    blobs_->ReturnPostedBlobFields(record, buffer);
  }
  void PrepareDeleteBlobs(uint32_t recordNo, bool editLocked) {
    blobs_->PrepareDeleteBlobs(recordNo, editLocked);
  }
  // After an undone change: the change counters of the files it wrote move
  // past every value this process held or wrote.
  struct TChangeCounts {
    uint32_t Data = 0;
    uint32_t Index = 0;
    uint32_t Blob = 0;
  };
  TChangeCounts HeldChangeCounts() const;
  // touched: the data, index and blob file were written by the change.
  void AdvanceUndoneCounters(const std::array<bool, 3>& touched, const TChangeCounts& held);
  // Releases the record, statement and write locks this cursor holds (at
  // close), trying all; raises the first failure.
  void ReleaseHeldLocks();

  // The storage's view of the cursor for its BLOB values.
  class TBlobHooks final : public TBlobCursorHooks {
   public:
    explicit TBlobHooks(TDataCursor& cursor) : cursor_(cursor) {}
    bool ReadLockTable() override { return cursor_.ReadLockTable(); }
    uint32_t GetReadAheadCount(uint32_t max, bool) override { return max; }
    TBlobTransport* GetTransport() override { return cursor_.backend_->GetBlobTransport(); }
    std::string GetTableName() const override { return cursor_.tableName_; }
    std::string GetDirectoryName() const override { return cursor_.GetDirectoryName(); }

   private:
    TDataCursor& cursor_;
  };
  class TEvaluation final : public TEvaluationCursor {
   public:
    explicit TEvaluation(TDataCursor& cursor) : cursor_(cursor) {}
    bool TextSearch(uint16_t fieldNo, std::string_view searchText,
                    std::string_view columnText) override {
      return cursor_.TextSearch(fieldNo, searchText, columnText);
    }
    int32_t TextOccurs(uint16_t fieldNo, std::string_view searchText,
                       std::string_view columnText) override {
      return cursor_.TextOccurs(fieldNo, searchText, columnText);
    }
    int32_t GetLastAutoIncValue() override {
      return static_cast<int32_t>(cursor_.GetLastAutoIncValue());
    }
    int64_t GetRecordCount() override { return cursor_.GetRecordCount(); }

   private:
    TDataCursor& cursor_;
  };
  uint16_t FindBlobOf(uint16_t fieldNo, const uint8_t* recordBuffer, bool asTableField,
                      TOpenBlob*& blob) {
    return blobs_->FindBlobOf(fieldNo, recordBuffer, asTableField, blob);
  }
  void ReadBlobOperand(const TFieldDescriptor& field, uint8_t* recordBuffer, TExpToken& token);
  void CopyBlobValue(const TFieldDescriptor& field, uint8_t* target) {
    blobs_->CopyBlobValue(field, target);
  }
  void FetchRecordBlobs() { blobs_->FetchRecordBlobs(); }
  void CloseTextIndex() { textIndex_->CloseTextIndex(); }
  void ReadTextIndexPage() { textIndex_->ReadTextIndexPage(); }
  void SaveTextIndexParams() { textIndex_->SaveTextIndexParams(); }

  // Adding and dropping indexes (data_cursor_add_index.cpp).
  void CheckIndexChangeAllowed() const;
  // Inserts the key of every active record into index slot; the records
  // whose key a unique index holds already are listed, not inserted.
  void BuildIndexKeys(uint8_t slot, std::vector<uint32_t>& duplicates);
  // Builds the trees of the given index slots, each empty, from the table's
  // records (every record for "Sys Deleted", the active ones for the
  // others), one pass over them per index: the keys are sorted and loaded
  // bottom-up.
  // duplicates gets, per slot, the records whose key a unique index (or
  // "Sys Deleted") held already from a record of a lower number, in record
  // order; they are not in the tree. progress (when given) gets the percent
  // of the passes and loads done, at the session's progress steps. Answers
  // the number of active records.
  // A sorter of the current index's keys, each followed by its record
  // number, in the index's order (within indexBuildRunBytes_ in memory).
  std::unique_ptr<TKeySorter> NewIndexKeySorter();
  // Builds the current index's tree, which must be empty, bottom-up from
  // the sorter's entries. A unique index keeps the first of equal keys and
  // lists the record numbers of the others in repeats. step runs after each
  // entry. With keepOnFailure a failed load leaves every entry in the
  // sorter (and the tree empty), for another try.
  void LoadSortedKeys(TKeySorter& sorter, bool unique, std::vector<uint32_t>& repeats,
                      const std::function<void()>& step, bool keepOnFailure = false);
  uint32_t LoadIndexesFromRecords(std::span<const uint8_t> slots,
                                  std::vector<std::vector<uint32_t>>& duplicates,
                                  const std::function<void(uint16_t)>& progress);
  // Hands record slots 1 .. count of the exclusively held table, in order,
  // to visit with each record's buffer as a record read gives it.
  void ScanRecordImages(uint32_t count, const std::function<void(uint32_t, const uint8_t*)>& visit);
  // Whether the data-lost handler lets the listed records go.
  bool DuplicatesMayGo(std::string_view indexName, size_t count);
  // Frees the tree of index slot and empties its root.
  void FreeIndexTree(uint8_t slot);
  void DropIndexSlot(uint8_t slot, bool removeDescriptor);
  // After a failed build: the new index's pages and descriptor go again,
  // each step tried even when one before it failed.
  void RemoveBuiltIndex(uint8_t slot) noexcept;
  // Index 0 with its properties, range, filtering state and bitmaps, then
  // before the first record.
  void SelectFirstIndexAfterDrop();
  // The memory an index build's sort takes before it writes runs: the keys
  // of 100,000 records of an index over two text fields (some 70 bytes
  // each with their places in the order) sort within it.
  size_t indexBuildRunBytes_ = size_t(16) << 20;

  // --- Remote backend (remote_backend.h) -------------------------------------
  // A cursor of a remote session does its work on the server: each
  // operation that differs between a local and a remote table goes to the
  // backend the cursor chose when it was made. The remote one holds the
  // cursor's handle on the server, its requests, the last position block and
  // the read-ahead store.
  friend class TLocalBackend;
  friend class TRemoteBackend;

 public:
  // The backend of a cursor of a remote session (std::logic_error for a
  // local cursor: only code that speaks to the server asks for it).
  TRemoteBackend& RemoteBackend() const;
  // How many records a remote next or prior read asks the server for at
  // once (1 at creation; the dataset layer raises it; at least 1).
  void SetRemoteReadAheadCount(uint32_t count) { remoteReadAheadCount_ = count > 0 ? count : 1; }
  uint32_t GetRemoteReadAheadCount() const { return remoteReadAheadCount_; }
  // A window's fill: the next steps (at most steps of them, in either
  // direction) are all the reader means to take, so a prefetch run in index
  // order reads no record past the last of them. When such a bound cut a
  // run short, the fill's end starts the runs again: the next step, a
  // reader's single move past the window, reads its own record alone, as
  // after any other fetch. EndWindowSteps lifts the bound.
  void BeginWindowSteps(uint32_t steps) noexcept {
    windowSteps_ = steps;
    windowCut_ = false;
  }
  void EndWindowSteps() noexcept {
    windowSteps_ = 0;
    if (std::exchange(windowCut_, false)) StartPrefetchAgain();
  }

 private:
  // The options a clone takes from this cursor (before its open).
  void GiveOptionsTo(TDataCursor& clone) const;
  uint32_t remoteReadAheadCount_ = 1;

  // Binding.
  TDataDirectory& directory_;
  TDataTable* table_ = nullptr;
  std::unique_ptr<TCursorBackend> backend_;  // local or remote, chosen when made
  std::string tableName_;

  // Change counters of the data, index and BLOB headers as last seen.
  uint32_t dataChangeCount_ = 0;
  uint32_t indexChangeCount_ = 0;
  uint32_t blobChangeCount_ = 0;

  // Options and state.
  bool open_ = false;
  bool exclusive_ = false;
  bool cloneOfExclusive_ = false;
  bool readOnly_ = false;
  bool filesReadOnly_ = false;
  bool inMemory_ = false;
  bool queryResult_ = false;
  bool temporary_ = false;
  bool repairMode_ = false;
  // The last repair met a table it cannot fix and left it as it was.
  bool repairUnfixable_ = false;
  bool restructureMode_ = false;
  bool suppressAutoInc_ = false;
  bool failedChangeRollsBack_ = false;
  bool physicalOrder_ = false;
  bool destroyed_ = false;
  // This cursor took the table's short read lock (and releases it).
  bool readLockTaken_ = false;
  // Locks this cursor took: statement read lock, write lock, record locks
  // (the one locked for edit among them) and an optimistic edit start's copy.
  bool holdLockTaken_ = false;
  bool writeLockTaken_ = false;
  bool changeRunLockTaken_ = false;
  uint32_t editLockedRecord_ = 0;
  std::vector<uint32_t> heldRecordLocks_;
  std::vector<uint8_t> editStartRecord_;
  // An optimistic post found the record changed; cleared by CancelRecord.
  bool recordChanged_ = false;

  // The current record (from the data file's pool) and events.
  TRecord* currentRecord_ = nullptr;
  TCursorEvents events_;

  // Position.
  int32_t sequenceNumber_ = 0;
  std::unique_ptr<TPage> pageCopy_;
  uint32_t entryIndex_ = 0;
  uint32_t prefetchRun_ = 0;
  bool prefetchStep_ = false;  // the next fetch is a step's (keeps prefetchRun_)
  bool prefetchStepping_ = false;  // a step was taken since the last other fetch
  uint32_t windowSteps_ = 0;  // the steps the window's fill still takes (0: no fill)
  bool windowCut_ = false;    // the fill's bound cut a prefetch run short
  std::vector<uint32_t> prefetchNumbers_;
  std::vector<uint32_t> visibleBatch_;
  TKeyPath keyPath_;
  // Per index slot: the last key this cursor inserted there went past the
  // last entry of every page on its way down (keys arriving in order, as an
  // append's record id and deleted-index key do). The next insert and
  // duplicate check of that slot then compare with each page's last entry
  // first and search the page only when the key is not above it.
  std::array<bool, kIndexSlotCount> keysAtEnd_{};
  uint32_t physicalRecordNo_ = 0;
  bool bof_ = false;
  bool eof_ = false;
  // PendBegin's start position not yet made, and the index whose first
  // record it stands before.
  bool beginPending_ = false;
  uint8_t beginIndex_ = 0;

  // Current index. Its name is made from indexNameSource_ only when asked
  // (a record change selects each index it keys in turn, and only an error
  // or a caller wants the name).
  mutable std::string indexName_;
  TShortString<30> indexNameSource_{};
  mutable bool indexNameStale_ = false;
  void NoteIndexName(const TShortString<30>& name) {
    indexNameSource_ = name;
    indexNameStale_ = true;
  }
  void ClearIndexName() {
    indexName_.clear();
    indexNameStale_ = false;
  }
  const std::string& IndexNameText() const {
    if (indexNameStale_) {
      indexName_.assign(indexNameSource_.View());
      indexNameStale_ = false;
    }
    return indexName_;
  }
  uint8_t indexNumber_ = kPhysicalOrderIndex;
  uint16_t keySize_ = 0;
  uint8_t keyFieldCount_ = 0;
  uint8_t keyCompression_ = 0;
  bool descending_ = false;
  bool unique_ = false;
  bool caseInsensitive_ = false;
  std::array<uint8_t, kMaxIndexFields> fieldDescending_{};
  bool noKeyCounts_ = false;
  bool temporaryIndex_ = false;
  // The current index's key fields, where LoadIndexProperties keeps them
  // (loadedIndexes_, or spareKeyFields_ for a number past the slots).
  std::span<const TFieldDescriptor> keyFields_;
  std::vector<TFieldDescriptor> spareKeyFields_;
  // Where each key field lies in a key, for the comparison and the fills.
  struct TKeyPart {
    uint16_t Offset = 0;  // the null byte
    uint16_t Size = 0;    // the key bytes after it
    bool String = false;
    bool Descending = false;  // the index's or the field's own
  };
  std::array<TKeyPart, kMaxIndexFields> keyParts_{};
  // "Sys Deleted", or language 0: keys compare as bytes.
  bool plainKeys_ = true;
  // What LoadIndexProperties loaded for each index slot, kept so that a
  // record change, which selects each index it keys in turn, finds it again
  // while the slot's descriptor and the field list are as they were loaded
  // (SelectKeptIndex).
  struct TLoadedIndex {
    bool Valid = false;
    uint32_t FieldLoads = 0;
    TIndexDescriptor Desc{};
    std::vector<TFieldDescriptor> KeyFields;
    std::array<TKeyPart, kMaxIndexFields> KeyParts{};
  };
  std::array<std::unique_ptr<TLoadedIndex>, kIndexSlotCount> loadedIndexes_;
  // An append's kept indexes and their keys (kKeyBufferSize bytes each),
  // built by its checks and inserted by its change; the storage stays with
  // the cursor, so a run of appends allocates nothing for them per record.
  struct TAppendKeys {
    std::vector<uint8_t> Indexes;
    std::vector<uint8_t> Keys;
  };
  TAppendKeys appendKeys_;
  // A modify's storage, kept with the cursor as an append's keys are: the
  // kept indexes, the record as it was, the posted copy and the old record
  // as stored (its own number in the word at 1).
  struct TModifyScratch {
    std::vector<uint8_t> Indexes;
    std::vector<uint8_t> Old;
    std::vector<uint8_t> Posted;
    std::vector<uint8_t> OldStored;
  };
  TModifyScratch modifyScratch_;
  // Makes the loaded properties of index slot indexNumber_ current; false
  // (nothing changed) when none are kept or they no longer hold.
  bool SelectKeptIndex();
  // The properties kept for index slot indexNumber while they still hold
  // (the slot's descriptor and the field list as they were loaded), else
  // nullptr.
  const TLoadedIndex* KeptIndex(uint8_t indexNumber) const;
  // Whether index indexNumber's key is surely the same for records a and b
  // without building it: every byte its key fields' values are read from,
  // and the record ID a key that is not unique ends with, is equal. Only
  // from kept properties (False without them: the caller builds the keys).
  bool SameKeyBytes(uint8_t indexNumber, const uint8_t* a, const uint8_t* b) const;
  // What both take from the index descriptor itself.
  void TakeIndexDescriptor(const TIndexDescriptor& index);
  // Notes index and field list whose properties are now current.
  void MarkPropertiesLoaded(const TIndexDescriptor& index);
  // "Sys Deleted", or language 0: keys compare as bytes.
  bool PlainKeysFor(uint8_t indexNumber) const {
    return indexNumber == kDeletedIndexSlot || languageID_ == 0;
  }
  // Forgets every slot's loaded properties.
  void ForgetLoadedIndexes();
  uint64_t pageFetches_ = 0;
  // The record numbers of one leaf's run of a key-range walk (kept for its
  // room).
  std::vector<uint32_t> walkRun_;
  // The record number among visible entries in index order; 0 when it has
  // not been counted since the last jump.
  int32_t visibleNumber_ = 0;
  // Set while this cursor rebuilds an index under the table's write lock:
  // no change check runs then.
  bool buildingIndex_ = false;

  // Range.
  int32_t rangeStart_ = 0;
  int32_t rangeEnd_ = 0;
  std::vector<uint8_t> rangeStartKey_;
  std::vector<uint8_t> rangeEndKey_;
  bool rangeActive_ = false;

  // The filter engine (filters, their bitmaps, the visible records) and
  // the cursor as its record source; the range positions' re-entry guard
  // (no bitmap is built meanwhile).
  TCursorFilterRecords filterRecords_{*this};
  TCursorFilters filtering_{filterRecords_};
  bool computingRange_ = false;
  // While a lazy filter's evaluation reads, a change another process made
  // is not acted on at once but left pending (the walk that asked
  // re-synchronises once it holds no page).
  bool deferResync_ = false;
  bool resyncDeferred_ = false;
  uint64_t deferredResyncs_ = 0;
  // A filter reading through another index than the cursor's own selects
  // that index for the read (the position is untouched); the cursor's own
  // index is kept here meanwhile, so that a change met by the read is taken
  // up with the index the position and the range belong to.
  bool indexBorrowed_ = false;
  uint8_t ownIndexNumber_ = 0;
  // The copy of a record whose BLOB value a filter opens.
  std::vector<uint8_t> filterBlobRecord_;
  // Where the filters' columns lie in a record, by table field number
  // (filled as columns are first read; cleared with the field list).
  struct TFilterColumn {
    uint16_t Offset = 0;
    uint16_t Size = 0;
    bool AutoInc = false;
    bool Known = false;
  };
  std::vector<TFilterColumn> filterColumns_;
  // The remembered place of field fieldNo, looked up the first time.
  TFilterColumn& FilterColumn(uint16_t fieldNo);

  // Fields and record layout.
  std::vector<TCursorField> fields_;
  uint16_t fieldCount_ = 0;
  uint32_t recordSize_ = 0;
  bool ownFieldList_ = false;
  // Loads of the field list (LoadFieldDescriptors): a plan kept between
  // reads is made again after one.
  uint32_t fieldListLoads_ = 0;
  // The index whose properties LoadIndexProperties loaded last (physical
  // order: none), from which descriptor and field list load.
  uint8_t propertiesIndex_ = kPhysicalOrderIndex;
  uint32_t propertiesFieldLoads_ = 0;
  TIndexDescriptor propertiesDesc_{};
  bool hasConstraints_ = false;
  bool hasDefaults_ = false;
  bool hasComputed_ = false;
  bool hasAutoInc_ = false;
  bool computing_ = false;

  // A record's BLOB values and words, and the evaluator's view.
  // Both made with the backend, local or remote, when the cursor is made.
  TBlobHooks blobHooks_{*this};
  std::unique_ptr<TRecordBlobs> blobs_;
  std::unique_ptr<TTextIndex> textIndex_;
  TEvaluation evaluation_{*this};
  // The cursor as the source of its filters' columns.
  TFilterSource filterSource_{evaluation_};

  // The filling of a table built as a copy (data_cursor_copy.cpp), for the
  // optimise and the restructure.
  // The append of a copied record into a table being filled by a copy: the
  // record, its BLOB values and full-text words go in as AppendRecord puts
  // them, but no other index key; BuildIndexesOfCopy builds those once every
  // record is in. Nothing is undone on failure: the copy is dropped whole.
  // With ownValues the buffer holds values saved for this record already
  // (TRecordBlobs::CopyStoredValue), whose stored references it takes as
  // they are, rather than a copied record's to be saved anew (the BLOB
  // file's header counts the change as a save of them would).
  void AppendWithoutKeys(uint8_t* recordBuffer, bool ownValues = false);
  // Fills a free record taken for an append from the buffer (id, fields,
  // BLOB values and words) and makes it the current record; True when the
  // BLOB file's header changed (ownValues: as AppendWithoutKeys).
  bool StoreAppendedRecord(TRecord& record, const uint8_t* recordBuffer, bool ownValues = false);
  // Builds every kept index and "Sys Deleted" of the filled copy from its
  // records; a key a unique index (or "Sys Deleted") would have refused
  // raises 9729 as the append of the first such record would have.
  void BuildIndexesOfCopy();
  // Set on the cursor an optimise copies into: the records are the table's
  // own, so the required, minimum and maximum rules are not checked again.
  bool skipConstraints_ = false;

  // Locale.
  uint16_t languageID_ = 0;
  uint16_t sortID_ = 0;
  TCharMap charMap_{};

  // Key changes in one descent (data_cursor_keys.cpp). A delete lowers, an
  // insert raises the keys-below count of each inner entry it passes on its
  // way to the leaf; when the leaf shows the change cannot be made (the key
  // is missing, or there already) or the walk fails, those counts are put
  // back, so the index is as it was.
  struct TPathCount {
    uint32_t Page = 0;
    uint32_t Position = 0;
  };
  using TPathCounts = std::array<TPathCount, TKeyPath::kMaxLevels>;
  // Deletes the key from the current index; False, with the index as it
  // was, when the index does not hold it.
  bool RemoveKey(const uint8_t* key);
  // Insert and InsertKeyIfAbsent.
  bool InsertKeyAlong(const uint8_t* key, uint32_t recordNo, bool onlyIfAbsent);
  // Moves the counts the first count entries name back by delta.
  void RestorePathCounts(const TPathCounts& changed, size_t count, int32_t delta);
};

// TDataCursor::TAppendFill: fills a table that the cursor holds exclusively
// and finds empty (a query's canned result) with records, each appended as
// AppendRecord(buffer, false) appends it (the buffer's id and status set,
// the constraints checked), in far fewer steps: nobody else can see the
// table, so no record takes a lock, a change check, a before-image or a
// header write. The records are laid out in memory and written in runs past
// the table's end (a fill that ends within the first run never writes: its
// records go to the cache); only Finish makes them the table's, loading their
// "Sys Deleted" keys bottom-up and marking the headers once (written at the
// close or a forced flush, as every change of an exclusive table).
//
// A table that does not suit (shared, remote, read-only, in a transaction,
// with an index, a BLOB field or a full-text index, already holding records,
// keeping auto-increment values) gets each record through AppendRecord.
// A fill given up before Finish succeeded (destroyed, or Finish failed)
// leaves the table empty: what was written past its end is cut off as far
// as the files let.
class TDataCursor::TAppendFill {
 public:
  explicit TAppendFill(TDataCursor& cursor);
  ~TAppendFill();
  TAppendFill(const TAppendFill&) = delete;
  TAppendFill& operator=(const TAppendFill&) = delete;

  void Append(uint8_t* recordBuffer);
  // The records appended become the table's; a second call does nothing.
  void Finish();
  // Whether the records go in runs (else through AppendRecord).
  bool InRuns() const { return inRuns_; }

 private:
  void WritePending();

  TDataCursor& cursor_;
  bool inRuns_ = false;
  bool finished_ = false;
  uint32_t recordSize_ = 0;
  uint32_t firstId_ = 0;  // the id of record 1
  uint32_t count_ = 0;    // records laid out
  uint32_t written_ = 0;  // of them, written to the file
  // Room for runRecords_ images: records written_ + 1 .. count_.
  std::unique_ptr<uint8_t[]> pending_;
  uint32_t runRecords_ = 0;
};

}  // namespace ordo
