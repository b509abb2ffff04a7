#pragma once
// TMemoryDataSet: a dataset over a TMemoryTable, implementing every slot of
// the contract the way the engine's components do, so that data-aware
// controls, reports and program routines can be tested without table files.
//
//  - Record buffer: the table's record (RecordSize bytes), the calculated
//    area (CalcFieldsSize), the record information (int32 record number,
//    -1 while inserted or unknown; uint8 bookmark flag) and the bookmark
//    (the uint32 row id).
//  - Order: physical (the table's append order), or the index named by
//    IndexName or found for IndexFieldNames (then the fields' order, a new
//    row taking its place by key).
//  - Filter: when Filtered, rows must pass the Filter text and
//    OnFilterRecord. The text language: comparisons "Field op literal" with
//    =, <>, <, >, <=, >=, "Field IS [NOT] NULL", joined by AND and OR (AND
//    first), NOT and parentheses; names plain or in [brackets]; literals
//    numbers, 'text' (doubled quote inside) and NULL. A text literal ending
//    in "*" matches by prefix unless foNoPartialCompare; foCaseInsensitive
//    ignores ASCII case.
//  - Master and detail: MasterSource and MasterFields limit the rows to
//    those whose detail fields equal the master's fields (the current
//    index's leading fields, or MasterFields' own names without an index);
//    a new record takes the master's values.
//  - Posting checks required fields and ixUnique / ixPrimary indexes ("Key
//    violation") and gives AutoInc columns the table's next number.
//  - BLOB fields read and write through streams over the table's BLOB store;
//    written content stays pending until post (dropped by cancel).
//
// Several datasets may share one table: each notices the others' changes
// (the table's version) when it next reads, and finds its position again
// by its row id (and key).

#include <memory>
#include <string>
#include <vector>

#include "toolkit/data/data_link.h"
#include "toolkit/data/data_set.h"
#include "toolkit/data/index_defs.h"
#include "toolkit/data/testing/memory_table.h"

namespace tk {
class TDataSource;
}

namespace tk::test {

class TFilterExpression;

class TMemoryDataSet : public TDataSet {
 public:
  explicit TMemoryDataSet(TComponent* owner, std::shared_ptr<TMemoryTable> table = nullptr);
  ~TMemoryDataSet() override;

  const std::shared_ptr<TMemoryTable>& Table() const noexcept { return table_; }
  void SetTable(std::shared_ptr<TMemoryTable> table);
  bool ReadOnly() const noexcept { return readOnly_; }
  void SetReadOnly(bool readOnly);

  TIndexDefs& IndexDefs() noexcept { return indexDefs_; }
  const std::string& IndexName() const noexcept { return indexName_; }
  void SetIndexName(const std::string& name);
  const std::string& IndexFieldNames() const noexcept { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& names);

  TDataSource* MasterSource() const noexcept { return masterLink_.DataSource(); }
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const noexcept { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& names) { masterLink_.SetFieldNames(names); }

  // ---- The contract
  int32_t RecNo() const override;
  void SetRecNo(int32_t recNo) override;
  int32_t RecordCount() const override;
  bool IsSequenced() const override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b) override;
  bool Locate(std::string_view keyFields, const Variant& keyValues,
              TLocateOptions options) override;
  Variant Lookup(std::string_view keyFields, const Variant& keyValues,
                 std::string_view resultFields) override;
  void SetFiltered(bool filtered) override;
  void SetFilterOptions(TFilterOptions options) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  TDataSource* GetDataSource() const override;
  void GetDetailLinkFields(std::vector<TField*>& masterFields,
                           std::vector<TField*>& detailFields) override;
  bool GetFieldData(TField* field, void* buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* field, const void* buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  Variant GetStateFieldValue(TDataSetState state, TField* field) override;
  bool GetIsIndexField(TField* field) override;

  // The row id of the active record (0 when none), for checks.
  TRowId ActiveRowId();

 protected:
  bool IsCursorOpen() const override { return open_; }
  void InternalOpen() override;
  void InternalClose() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalRefresh() override;
  void InternalInitFieldDefs() override;
  void UpdateIndexDefs() override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int32_t GetRecordBufferSize() const override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  bool GetCanModify() const override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void DoOnNewRecord() override;
  void SetFilterText(const std::string& text) override;
  bool FindRecord(bool restart, bool goForward) override;

 private:
  friend class TMemoryBlobStream;

  // The cursor: before the first row, after the last, on row Id, or in
  // the crack before row Id. Pos is its place in the order while Version
  // equals the table's; otherwise Sync finds it again.
  enum class TCursorKind : uint8_t { Bof, Eof, Row, Before };
  struct TCursor {
    TCursorKind Kind = TCursorKind::Bof;
    TRowId Id = 0;
    int64_t Pos = 0;
    uint64_t Version = UINT64_MAX;
  };

  void SetIndex(const std::string& text, bool byFields);
  TRecordBuffer GetActiveRecBuf() const;
  const std::vector<TRowId>& Order();
  void ResolveOrder();
  void Sync();
  void LandOn(int64_t pos);
  void SetCursorToRow(TRowId id);
  bool Visible(int64_t pos);
  bool RowVisible(const uint8_t* row, bool filtersAlways);
  bool MatchesRange();
  void RangeBounds(int64_t& lo, int64_t& hi);
  void UpdateRange();
  bool FiltersActive() const;
  int64_t FindVisible(int64_t from, bool forward, bool filtersAlways = false);
  int32_t VisibleNumber(int64_t pos);
  void FillBuffer(TRecordBuffer buffer, int64_t pos);
  int64_t SearchRows(const std::vector<TField*>& fields, const Variant& values,
                     bool caseInsensitive, bool partial, bool filtersAlways);
  bool FieldsMatch(const std::vector<TField*>& fields, const Variant& values, bool caseInsensitive,
                   bool partial);
  void CompileFilter();
  void CheckUniqueKeys(const uint8_t* record, TRowId self);
  void AddRow(TRecordBuffer buffer);
  void DropPendingBlobs();
  TRowId BufferRowId(TRecordBuffer buffer) const;
  int32_t RecordInfoOffset() const;
  void MasterChanged();
  void MasterDisabled();

  std::shared_ptr<TMemoryTable> table_;
  TIndexDefs indexDefs_{this};
  TMasterDataLink masterLink_{this};
  std::string indexName_;
  std::string indexFieldNames_;
  bool readOnly_ = false;
  bool open_ = false;

  TRowOrder order_;
  TCursor cursor_;
  int32_t recordSize_ = 0;
  std::vector<uint8_t> cursorRecord_;  // the cursor's row, for finding it again
  std::vector<uint8_t> oldValues_;
  std::vector<uint8_t> curValues_;
  std::vector<uint8_t> filterRecord_;
  TRecordBuffer filterBuffer_ = nullptr;
  std::unique_ptr<TFilterExpression> filter_;

  // Master range: values the detail fields must hold.
  bool rangeActive_ = false;
  std::vector<TField*> rangeFields_;
  std::vector<Variant> rangeValues_;
  bool rangeByIndex_ = false;
  std::vector<uint8_t> rangeKey_;
  uint64_t rangeVersion_ = UINT64_MAX;
  int64_t rangeLo_ = 0;
  int64_t rangeHi_ = 0;

  std::vector<uint32_t> pendingBlobs_;
};

}  // namespace tk::test
