#pragma once
// TRemoteBackend: a cursor's operations on a table the server holds
// (cursor_backend.h). Each operation is one request that carries the
// cursor's handle (BeginCursorRequest ... SendCursorRequest, see
// remote_backend.cpp); the server holds the table's locks, and the cursor and
// its open table keep the books of the record locks the server granted.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor_backend.h"
#include "engine/cursor/remote_blob_transport.h"
#include "engine/cursor/remote_protocol.h"
#include "engine/files/text_words.h"

namespace ordo {

class TRemoteBackend final : public TCursorBackend {
 public:
  explicit TRemoteBackend(TDataCursor& cursor);

  // --- Requests (remote_backend.cpp) ----------------------------------------
  // EnsureConnected, the code, BeginRequest and the cursor's handle.
  void BeginCursorRequest(uint16_t code);
  // Finishes and sends the request, serving the server's callbacks with the
  // cursor's event slots and callback filter, and raises an error reply.
  void SendCursorRequest();
  // The code in the kept header of the last request that was not exempt
  // from keeping (0 before any).
  uint16_t GetLastRequestCode() const;
  // Makes the cursor's handle on the server (at the cursor's creation).
  void CreateRemoteCursor();
  uint32_t GetHandle() const { return handle_; }
  // The position parameters after the handle: the current bookmark
  // (bookmark-size bytes), BOF, EOF.
  void PutPositionParams();
  // The position block (logical and physical record numbers, record count,
  // the table's header states, bookmark, BOF, EOF) from the reply or from
  // the read-ahead store.
  void ReadPositionReply();
  void ReadPositionBlock();
  // A record-size item of the reply into the buffer; 15002 for any other size.
  void TakeReplyRecordBuffer(TReplyParams& reply, uint8_t* recordBuffer);
  // The changed open BLOB values sent with a record from 3.11 on: their
  // count, then each value (handle, size and bytes; an emptied one handle
  // and size).
  void PutChangedBlobs();

  // --- Read-ahead store -------------------------------------------------------
  // A record-block reply kept whole and read item by item; reading past its
  // end raises 15002.
  void KeepReply();
  uint32_t GetReadAheadParam(void* destination, uint32_t capacity);
  uint32_t SkipReadAheadParam();
  uint32_t ReadAheadRemaining() const { return readAhead_.Remaining(); }
  // Frees the store (size 0) or keeps its buffer.
  void ResizeReadAheadBuffer(uint32_t size);
  TReplyParams& GetReadAhead() { return readAhead_; }

  // --- A server-made cursor (remote_backend_tables.cpp) ------------------------
  // A cursor the server made (a query's result) takes its identity from the
  // current reply: handle, table name, exclusive, in-memory, temporary, SQL
  // result and physical-order flags; nothing changes unless all were read.
  void ReadRemoteCursorInfo();
  // The field list of such a cursor from the current reply: a u16 count and
  // a 768-byte descriptor per field, each computed one followed, from servers
  // of version 30800 on, by its flattened expression tree (a u32 length and
  // the tree); installed as with SetCursorFields. More than 1024 fields
  // raise 9492, a descriptor or tree of another size 15002, a malformed tree
  // the tree reader's error, each before the list changes.
  void ReadRemoteFieldDescriptors();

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
  void ReadPosition(TReplyParams& source);
  // A record item of a reply into buffer: at most the record size, zeros
  // after a shorter item.
  void TakeRecordItem(TReplyParams& source, uint8_t* buffer);
  // A record reply: u16 result, position block, then the record when the
  // result is 0 (into buffer when given; a given buffer is zeroed
  // otherwise). The item is left unread without a buffer or on a failure.
  uint16_t ReadRecordReply(TReplyParams& source, uint8_t* buffer);

  // The table operations' shared request pieces (remote_backend_tables.cpp):
  // the table name and the in-memory flag after the handle; locale,
  // versions, encryption, texts, BLOB block size, fields, indexes and, from
  // servers of version 30400 on, the full-text index and its parameters.
  void PutTableParams();
  void PutDefinitionParams(const TTableDefinition& definition);
  // The full-text parameters as request parameters: the word count (all
  // bits set for no list), each word, then each character set as the text
  // of its members.
  void PutTextIndexParams(const TLanguageStringList* stopWords, const TCharSet& spaceChars,
                          const TCharSet& includeChars);
  // The steps of the local maintenance (backups of the files, the file
  // repairs, the index drop of a restructure, the record sort) have no
  // request: a remote session's server runs the whole operation. Raises
  // 11279 naming the operation.
  [[noreturn]] void RaiseLocalOnly(std::string_view operation) const;

  class TCallbacks;

  TDataCursor& cursor_;
  TRemoteBlobTransport blobTransport_;
  // The cursor's handle on the server.
  uint32_t handle_ = 0;
  // The last position block's bookmark and record count.
  std::vector<uint8_t> bookmark_;
  uint32_t recordCount_ = 0;
  TReplyMessage readAhead_;
  std::array<uint8_t, kRequestHeaderSize> lastRequestHeader_{};
};

}  // namespace ordo
