#pragma once
// TRemoteBackend: a cursor's operations on a table the server holds
// (cursor_backend.h). Each operation is one request that carries the
// cursor's handle (BeginCursorRequest ... SendCursorRequest, see
// remote_backend.cpp); the server holds the table's locks, and the cursor and
// its open table keep the books of the record locks the server granted.

#include "engine/cursor/cursor_backend.h"
#include "engine/cursor/remote_blob_transport.h"

namespace ordo {

class TRemoteBackend final : public TCursorBackend {
 public:
  explicit TRemoteBackend(TDataCursor& cursor);

  void OpenCursor(bool noRequest) override;
  void CloseCursor() noexcept override;
  void FreeCursor() noexcept override;
  std::unique_ptr<TDataCursor> CloneCursor() override;
  void Refresh() override;
  void SetSuppressAutoInc(bool flag) override;
  void GetClosedTableInfo(void* header) override;

  uint16_t GetCurrentRecord(uint8_t* buffer, bool lock) override;
  uint16_t GetNextRecord(uint8_t* buffer) override;
  uint16_t GetPriorRecord(uint8_t* buffer) override;
  uint16_t ReadRecordBlock(uint32_t& count, uint8_t* buffer) override;
  uint16_t CloneCurrentRecord(uint8_t* buffer) override;
  void GetBookmark(void* buffer) override;
  bool SetToBookmark(const void* bookmark, bool keepState, bool noLock) override;
  void SetToBegin() override;
  void SetToEnd() override;
  bool SetToRecNo(int32_t n) override;
  uint32_t GetPhysicalRecordNumber() const override;
  int32_t GetRecordNumber() const override;
  uint32_t GetRecordCount() const override;

  void AppendRecord(uint8_t* recordBuffer, bool reposition) override;
  void ModifyRecord(uint8_t* recordBuffer, bool unlockAfter, bool reposition) override;
  void DeleteRecord(const uint8_t* recordBuffer, bool reposition) override;
  void CancelRecord() override;
  void HoldChangeRunLock() override {}

  std::unique_ptr<TFilter> MakeFilter(std::optional<std::string_view> text, TExpToken* tree,
                                      TFilterCallback callback, void* callbackData,
                                      const TFilterOptions& options) override;
  void DropFilter(TFilter* filter) override;
  void SetFilterActive(TFilter* filter, bool active) override;
  void SetFilterExpression(TExpToken* tree, TFilter* filter) override;
  uint8_t OptimizeFilterCondition(TExpToken*, bool, bool) override { return 0; }
  bool ReadConditionRecords(std::span<const TExpToken* const>, const TConditionReadOptions&,
                            TConditionRecords&) override {
    return false;
  }

  void SetIndexName(std::string_view name) override;
  void SetCurrentIndexNumber(uint8_t indexNumber) override;
  bool FindKey(bool isKeyBuffer, const uint8_t* buffer, int32_t fieldCount, bool nearest,
               uint8_t partialLength, uint8_t* recordOut) override;
  void SetRange(bool isKeyBuffer, const uint8_t* startBuffer, int32_t startFieldCount,
                const uint8_t* endBuffer, int32_t endFieldCount) override;
  void CancelRange() override;

  TBlobTransport* GetBlobTransport() override { return &blobTransport_; }

  bool ReadLockTable() override { return false; }
  void HoldReadLock() override {}
  void ReleaseReadLock() override {}
  void WriteLockTable() override {}
  void WriteUnlockTable() override {}
  void LockRecord(uint32_t recordNo) override;
  uint32_t PrepareUnlockRecord(uint32_t recordNo, bool noRequest) override;
  bool CloseReleasesRecordLocks() const override { return true; }
  void FlushBuffers(const TFlushOptions& options) override;
  uint16_t SetToCursor(TDataCursor& other) override;

  void CreateTable(const TTableDefinition& definition, bool noPrimaryIndex,
                   bool overwrite) override;
  bool WritesTableFiles() const override { return false; }
  void DeleteTable() override;
  void RenameTable(std::string_view newName) override;
  void EmptyTable() override;
  void RestructureTable(TTableDefinition& definition, const TRestructureOptions& options) override;
  bool RepairTable(const TRepairOptions& options) override;
  void OptimizeTable(std::string_view indexName, bool noBackup, bool progressAssigned) override;
  void UpgradeTable(bool progressAssigned, bool logAssigned) override;
  void BackupTableFiles() override;
  void BackupIndexFile() override;
  void RestoreIndexFile(bool keepCurrent, bool deleteBackup) override;
  void RepairTableFiles(bool verifyOnly, bool& dataResult, bool& indexResult,
                        bool& blobResult) override;
  void TruncateIndexFile() override;
  void SetHeaderInfo(std::string_view password, std::string_view description, uint32_t lastRecordID,
                     uint16_t userMajorVersion, uint16_t userMinorVersion) override;
  uint32_t SortRecords(std::span<const TFieldDescriptor> fields,
                       const TSortOptions& options) override;

  void AddSecondaryIndex(TIndexDescriptor& descriptor, uint8_t option) override;
  void DeleteIndexSlot(std::string_view name, uint8_t slot, bool removeDescriptor) override;
  void DropIndexByNumber(uint8_t indexNumber, bool removeDescriptor) override;

 private:
  // Moves to the first or last record (code SETTOBEGIN or SETTOEND).
  void Move(uint16_t code);
  // Next (code 26) or prior (27) read, served from the read-ahead store.
  uint16_t ReadAdjacent(uint16_t code, uint8_t* buffer);
  // True when the store is used up or the last kept request was not code.
  bool NeedsReadAheadRequest(uint16_t code) const;
  // A range bound's key (a nil buffer: the open end's key) and field count.
  void PutRangeBound(bool isKeyBuffer, const uint8_t* buffer, int32_t fieldCount, bool start);

  TDataCursor& cursor_;
  TRemoteBlobTransport blobTransport_;
};

}  // namespace ordo
