#pragma once
// TLocalBackend: a cursor's operations on table files this process opens
// (cursor_backend.h). Locks are the table's byte-range locks: each one that
// finds a change by another process or another cursor re-synchronises the
// cursor by the bookmark taken before asking (see data_cursor_locks.cpp).

#include "engine/cursor/cursor_backend.h"

namespace ordo {

class TLocalBackend final : public TCursorBackend {
 public:
  explicit TLocalBackend(TDataCursor& cursor) : cursor_(cursor) {}

  void OpenCursor(bool noRequest) override;
  void CloseCursor() noexcept override {}
  void FreeCursor() noexcept override {}
  std::unique_ptr<TDataCursor> CloneCursor() override;
  void Refresh() override;
  void SetSuppressAutoInc(bool) override {}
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
  void HoldChangeRunLock() override;

  std::unique_ptr<TFilter> MakeFilter(std::optional<std::string_view> text, TExpToken* tree,
                                      TFilterCallback callback, void* callbackData,
                                      const TFilterOptions& options) override;
  void DropFilter(TFilter* filter) override;
  void SetFilterActive(TFilter* filter, bool active) override;
  void SetFilterExpression(TExpToken* tree, TFilter* filter) override;
  uint8_t OptimizeFilterCondition(TExpToken* node, bool estimate, bool limit) override;
  bool ReadConditionRecords(std::span<const TExpToken* const> conditions,
                            const TConditionReadOptions& options,
                            TConditionRecords& out) override;

  void SetIndexName(std::string_view name) override;
  void SetCurrentIndexNumber(uint8_t indexNumber) override;
  bool FindKey(bool isKeyBuffer, const uint8_t* buffer, int32_t fieldCount, bool nearest,
               uint8_t partialLength, uint8_t* recordOut) override;
  void SetRange(bool isKeyBuffer, const uint8_t* startBuffer, int32_t startFieldCount,
                const uint8_t* endBuffer, int32_t endFieldCount) override;
  void CancelRange() override;

  TBlobTransport* GetBlobTransport() override { return nullptr; }

  bool ReadLockTable() override;
  void HoldReadLock() override;
  void ReleaseReadLock() override;
  void WriteLockTable() override;
  void WriteUnlockTable() override;
  void LockRecord(uint32_t recordNo) override;
  uint32_t PrepareUnlockRecord(uint32_t recordNo, bool noRequest) override;
  bool CloseReleasesRecordLocks() const override { return false; }
  void FlushBuffers(const TFlushOptions& options) override;
  uint16_t SetToCursor(TDataCursor& other) override;

  void CreateTable(const TTableDefinition& definition, bool noPrimaryIndex,
                   bool overwrite) override;
  bool WritesTableFiles() const override { return true; }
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
  // After a write or record lock: the cursor's ResyncAfterLock with the
  // bookmark of its position, taken only when it is used (a change seen by
  // the lock's check or in the table's counters). The position is still
  // the one before the lock: the table's check reads headers and drops the
  // table's caches, never the cursor's own page copy or record number.
  void ResyncAfterChangeLock(bool changed);
  // The index change of SetIndexName and SetCurrentIndexNumber, the name
  // resolved, under the table's read lock.
  void SwitchIndex(uint8_t indexNumber);

  TDataCursor& cursor_;
};

}  // namespace ordo
