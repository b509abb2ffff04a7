#pragma once
// TCursorBackend: the part of a cursor's work that depends on where its table
// lives. A cursor of a local session works on table files this process opens
// (TLocalBackend, local_backend.h); a cursor of a remote session has the table
// server do the work, one request per operation (TRemoteBackend,
// remote_backend.h). The cursor chooses its backend once, when it is made,
// from its session, and forwards these operations to it; what does not depend
// on where the table lives stays in the cursor.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/filter.h"
#include "engine/storage/storage_hooks.h"

namespace ordo {

class TDataCursor;
struct TFieldDescriptor;
struct TIndexDescriptor;
struct TRepairOptions;
struct TRestructureOptions;
struct TSortOptions;
struct TTableDefinition;

// What FlushBuffers writes: Force writes an exclusive table out too (else
// its headers are only marked changed); TrimCaches trims the caches after;
// each header flag writes (or marks) that file's header even when nothing
// changed it.
struct TFlushOptions {
  bool Force = false;
  bool TrimCaches = false;
  bool DataHeader = false;
  bool IndexHeader = false;
  bool BlobHeader = false;
};

class TCursorBackend {
 public:
  virtual ~TCursorBackend() = default;

  // --- The cursor's life (data_cursor.cpp) --------------------------------
  // After the directory opened the cursor's table: the cursor takes the
  // table's state (a remote cursor from the server's open reply; with
  // noRequest the reply is already there, as after a clone).
  virtual void OpenCursor(bool noRequest) = 0;
  // At a close and when the cursor goes away; neither raises.
  virtual void CloseCursor() noexcept = 0;
  virtual void FreeCursor() noexcept = 0;
  virtual std::unique_ptr<TDataCursor> CloneCursor() = 0;
  virtual void Refresh() = 0;
  virtual void SetSuppressAutoInc(bool flag) = 0;
  // The data header of the cursor's table while the cursor is closed.
  virtual void GetClosedTableInfo(void* header) = 0;

  // --- Records and moves (data_cursor_records.cpp, data_cursor_navigation.cpp)
  // The public reads and moves of TDataCursor, after the cursor's own
  // checks; remotely each is one request whose reply carries the position.
  virtual uint16_t GetCurrentRecord(uint8_t* buffer, bool lock) = 0;
  virtual uint16_t GetNextRecord(uint8_t* buffer) = 0;
  virtual uint16_t GetPriorRecord(uint8_t* buffer) = 0;
  virtual uint16_t ReadRecordBlock(uint32_t& count, uint8_t* buffer) = 0;
  virtual uint16_t CloneCurrentRecord(uint8_t* buffer) = 0;
  virtual void GetBookmark(void* buffer) = 0;
  virtual bool SetToBookmark(const void* bookmark, bool keepState, bool noLock) = 0;
  virtual void SetToBegin() = 0;
  virtual void SetToEnd() = 0;
  virtual bool SetToRecNo(int32_t n) = 0;
  // In index order (physical order answers from the cursor's own number).
  virtual uint32_t GetPhysicalRecordNumber() const = 0;
  virtual int32_t GetRecordNumber() const = 0;
  virtual uint32_t GetRecordCount() const = 0;

  // --- Record changes (data_cursor_changes.cpp) ---------------------------
  // After the cursor's checks (open, not read-only, the record's
  // constraints). Remotely the server writes the record and answers with
  // the cursor's new position.
  virtual void AppendRecord(uint8_t* recordBuffer, bool reposition) = 0;
  virtual void ModifyRecord(uint8_t* recordBuffer, bool unlockAfter, bool reposition) = 0;
  virtual void DeleteRecord(const uint8_t* recordBuffer, bool reposition) = 0;
  virtual void CancelRecord() = 0;
  // The write lock a statement's run of changes holds inside the table's
  // transaction; the server holds a remote table's.
  virtual void HoldChangeRunLock() = 0;

  // --- Filters (data_cursor_filters.cpp) ---------------------------------
  // A new filter for the cursor's list: locally prepared for the
  // index-answered path; remotely built by the server, whose handle it takes
  // (a filter without one would name all of them).
  virtual std::unique_ptr<TFilter> MakeFilter(std::optional<std::string_view> text, TExpToken* tree,
                                              TFilterCallback callback, void* callbackData,
                                              const TFilterOptions& options) = 0;
  // Drop, activate or deactivate one filter (nil: all of them); remotely the
  // list follows the server's answer.
  virtual void DropFilter(TFilter* filter) = 0;
  virtual void SetFilterActive(TFilter* filter, bool active) = 0;
  // Replaces a filter's expression (tree not nil); a server's filter keeps
  // its expression: ORDO_REMOTEINVREQUEST.
  virtual void SetFilterExpression(TExpToken* tree, TFilter* filter) = 0;
  // 0 on a remote cursor, which has no index-answered path here.
  virtual uint8_t OptimizeFilterCondition(TExpToken* node, bool estimate, bool limit) = 0;
  // The records answering conditions; False on a remote cursor.
  virtual bool ReadConditionRecords(std::span<const TExpToken* const> conditions,
                                    const TConditionReadOptions& options,
                                    TConditionRecords& out) = 0;

  // --- Index order, keys and ranges (data_cursor_keys.cpp) --------------
  // Chooses the index by name (another than the current one) and goes back
  // to the current record in it.
  virtual void SetIndexName(std::string_view name) = 0;
  // Chooses the index by number (another than the current one); no request
  // chooses a server's index by number: ORDO_REMOTEINVREQUEST, nothing sent.
  virtual void SetCurrentIndexNumber(uint8_t indexNumber) = 0;
  // The cursor is open, in index order and buffer is not nil.
  virtual bool FindKey(bool isKeyBuffer, const uint8_t* buffer, int32_t fieldCount, bool nearest,
                       uint8_t partialLength, uint8_t* recordOut) = 0;
  // The cursor is open and in index order.
  virtual void SetRange(bool isKeyBuffer, const uint8_t* startBuffer, int32_t startFieldCount,
                        const uint8_t* endBuffer, int32_t endFieldCount) = 0;
  virtual void CancelRange() = 0;

  // --- BLOB values (data_cursor_blobs.cpp) --------------------------------
  // How the cursor's values travel: nullptr when they live in the table's
  // blob file (blob_buffer.h).
  virtual TBlobTransport* GetBlobTransport() = 0;

  // --- Locks (data_cursor_locks.cpp) --------------------------------------
  // The short read lock and change check before a read (the cursor has a
  // table and builds no index); True when the table changed and the cursor
  // re-synchronised. The server checks a remote table: False.
  virtual bool ReadLockTable() = 0;
  // The statement-long read lock and the table's write lock: a remote table's
  // locks are the server's, so its backend takes and gives back nothing.
  virtual void HoldReadLock() = 0;
  virtual void ReleaseReadLock() = 0;
  virtual void WriteLockTable() = 0;
  virtual void WriteUnlockTable() = 0;
  // Locks a record (0: the current one) for the cursor.
  virtual void LockRecord(uint32_t recordNo) = 0;
  // Before the cursor drops a record lock from its books: tells the server
  // (unless noRequest) and answers the record a recordNo of 0 stands for.
  virtual uint32_t PrepareUnlockRecord(uint32_t recordNo, bool noRequest) = 0;
  // True when closing the cursor has already given its record locks back.
  virtual bool CloseReleasesRecordLocks() const = 0;
  virtual void FlushBuffers(const TFlushOptions& options) = 0;
  // Puts the cursor on other's record: ORDO_RECNOTFOUND when other is of
  // another table or its record is not in this cursor's view.
  virtual uint16_t SetToCursor(TDataCursor& other) = 0;

  // --- Tables and their files (data_cursor_tables.cpp, table_create.cpp,
  // restructure.cpp, table_repair.cpp, table_optimize.cpp,
  // table_upgrade_run.cpp) --------------------------------------------------
  // After the cursor's checks (open or closed, and for the first group of
  // the remote ones exclusive and writable). Locally the work on the table's
  // files; remotely one request each. The file services only a local table
  // offers raise ORDO_REMOTELOCALONLY on a remote cursor, nothing sent.
  virtual void CreateTable(const TTableDefinition& definition, bool noPrimaryIndex,
                           bool overwrite) = 0;
  // Whether this process writes the table's files: an append fill may then
  // lay its records into them in runs (TDataCursor::TAppendFill).
  virtual bool WritesTableFiles() const = 0;
  virtual void DeleteTable() = 0;
  virtual void RenameTable(std::string_view newName) = 0;
  virtual void EmptyTable() = 0;
  virtual void RestructureTable(TTableDefinition& definition,
                                const TRestructureOptions& options) = 0;
  virtual bool RepairTable(const TRepairOptions& options) = 0;
  virtual void OptimizeTable(std::string_view indexName, bool noBackup, bool progressAssigned) = 0;
  virtual void UpgradeTable(bool progressAssigned, bool logAssigned) = 0;
  // Local only (the local ones take the exclusive and writable checks each
  // needs after this choice, as before).
  virtual void BackupTableFiles() = 0;
  virtual void BackupIndexFile() = 0;
  virtual void RestoreIndexFile(bool keepCurrent, bool deleteBackup) = 0;
  virtual void RepairTableFiles(bool verifyOnly, bool& dataResult, bool& indexResult,
                                bool& blobResult) = 0;
  virtual void TruncateIndexFile() = 0;
  virtual void SetHeaderInfo(std::string_view password, std::string_view description,
                             uint32_t lastRecordID, uint16_t userMajorVersion,
                             uint16_t userMinorVersion) = 0;
  virtual uint32_t SortRecords(std::span<const TFieldDescriptor> fields,
                               const TSortOptions& options) = 0;

  // --- Indexes (data_cursor_add_index.cpp) ----------------------------------
  // A completed secondary index definition: built locally, sent remotely.
  virtual void AddSecondaryIndex(TIndexDescriptor& descriptor, uint8_t option) = 0;
  // Drops the index found by name in that slot.
  virtual void DeleteIndexSlot(std::string_view name, uint8_t slot, bool removeDescriptor) = 0;
  // Local only.
  virtual void DropIndexByNumber(uint8_t indexNumber, bool removeDescriptor) = 0;
};

}  // namespace ordo
