/*
 * Gives the filter engine its view of one cursor: records, key ranges, indexes and table
 * definition. The engine sizes its bitmaps from the physical record count, marks the range and the
 * existing records, then tests candidates from copies or in place. A change met on the way comes
 * back as a false result or a set restart flag, and the bitmaps are built again.
 */
#pragma once
// TCursorFilterRecords: the cursor as its filter engine's record source.
// A thin adapter: every answer comes from the cursor it was made for
// (data_cursor_filters.cpp, data_cursor_key_ranges.cpp).

#include "engine/cursor/filter_record_source.h"

namespace ordo {

class TDataCursor;

class TCursorFilterRecords final : public TFilterRecordSource {
 public:
  explicit TCursorFilterRecords(TDataCursor& cursor) : cursor_(cursor) {}

  uint32_t PhysicalRecordCount() const override;
  uint32_t TableRecordCount() const override;
  uint32_t CursorRecordSize() const override;
  uint32_t StoredRecordSize() const override;
  // The engine hands each record it takes here back through DisposeRecord, on early returns too.
  TRecord* NewRecord() override;
  void DisposeRecord(TRecord* record) override;
  // On false a full scan asks for a restart; lazy evaluation passes deferResync as true and leaves
  // the resync to its caller, once no page is held.
  bool ReadRecord(uint32_t recordNo, TRecord& record, bool deferResync) override;
  // On null the engine falls back to ReadRecord. Otherwise count records lie StoredRecordSize
  // bytes apart, and the run is asked for again after a copy, which may refill the buffer.
  const uint8_t* RecordRunInPlace(uint32_t recordNo, uint32_t most, uint32_t& count) override;
  void ComputeFields(uint8_t* recordBuffer) override;
  TConditionReader ConditionReader() override;
  const TSourceTable* OwnColumns() const override;

  bool PhysicalOrder() const override;
  bool Ranged() const override;
  bool RangeKeys(TKeyRange& range) override;
  bool ComputingRange() const override;
  void VisibleChanged() override;
  void MarkExistingRecords(TRecordsBitmap& existing, int32_t slots, bool& restart) override;
  bool ResyncPending() const override;
  void ResyncNow() override;
  void NestedRead(const std::function<void()>& body) override;

  const std::string& TableName() const override;
  uint16_t LanguageId() const override;
  uint16_t FieldCount() const override;
  void FieldDesc(uint16_t fieldNo, TFieldDescriptor& field) const override;
  bool IsTextIndexField(uint16_t fieldNo) const override;
  bool HasNoPrimaryIndex() const override;
  uint8_t IndexCount() const override;
  TIndexDescriptor IndexDesc(uint8_t indexNumber) const override;
  uint8_t CurrentIndex() const override;
  uint64_t DefinitionStamp() const override;
  void SelectIndex(uint8_t indexNumber) override;

  bool KeyCountsKept() const override;
  uint32_t KeySize() const override;
  bool FirstFieldReversed() const override;
  void ValueKey(const TFieldDescriptor& field, const uint8_t* value, uint8_t* key) const override;
  int64_t CountKeysBefore(const TKeyBound& bound, bool& restart) override;
  int64_t CountKeysInRange(const TKeyRange& range, bool& restart) override;
  bool RangeWithinHalf(const TKeyRange& range, bool& restart) override;
  void WalkKeyRange(const TKeyRange& range, bool& restart,
                    bool (*visit)(void*, std::span<const uint32_t>),
                    void* context) override;
  std::vector<TKeyRange> TextWordRanges(uint16_t fieldNo, std::string_view text) override;

  std::string DirectoryName() const override;
  const std::string& IndexName() const override;

 private:
  // Not owned: the cursor must outlive this object.
  TDataCursor& cursor_;
};

}  // namespace ordo
