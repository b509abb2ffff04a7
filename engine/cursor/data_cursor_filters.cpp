// The cursor's side of its filters: the public filter operations (checked,
// then handed to the cursor's backend: the local one gives them to the
// filter engine inside a read frame and re-positions, the remote one sends
// them to the server; see local_backend.cpp, remote_backend_filters.cpp), the column
// reader the filters' conditions read a record with, and the cursor as the
// filter engine's record source (TCursorFilterRecords).

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/table_field_resolver.h"
#include "engine/expr/evaluator.h"
#include "engine/files/engine_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/record.h"

namespace ordo {

bool ResolveCursorTableField(TExpressionOwner* owner, TExpToken* node) {
  auto* cursor = static_cast<TDataCursor*>(owner);
  TFieldDescriptor field{};
  uint16_t position = 0;
  if (!cursor->FindTableFieldDesc(node->ColumnName, field, position)) return false;
  node->FieldNo = field.FieldNumber;
  node->DataType = field.FieldType;
  node->SubType = field.SubType;
  node->SetValueSize(field.PhysicalSize);
  node->Decimals = field.PhysicalDecimals;
  return true;
}

// ---------------------------------------------------------------------------
// The filter operations
// ---------------------------------------------------------------------------

TFilter* TDataCursor::AddFilter(std::optional<std::string_view> text, TExpToken* tree,
                                TFilterCallback callback, void* callbackData,
                                const TFilterOptions& options) {
  CheckOpen();
  return filtering_.Insert(backend_->MakeFilter(text, tree, callback, callbackData, options));
}

void TDataCursor::ApplyFilterChange(TFilterRebuild what, TFilter* filter) {
  ReadFramed([&] {
    filtering_.Rebuild(what, filter);
    // The position most often lands on a record far from the last one read.
    RepositionOnCurrentRecord(true);
  });
}

bool TDataCursor::ReadCurrentRecordAlone(uint32_t recordNo) {
  // A cached record (it may carry this process's changes) or one of the
  // scan buffer is copied as any fetch copies it.
  if (table_->HoldsRecord(recordNo)) {
    return table_->ReadRecordCopy(this, recordNo, *currentRecord_, true, true);
  }
  // A miss takes the change check of every read from the file first.
  TRecord* record = nullptr;
  if (!table_->GetRecordBuffer(this, recordNo, record, {.Forward = true})) return false;
  currentRecord_->Assign(*record);
  table_->UnpinRecord(record);
  return true;
}

void TDataCursor::DropFilter(TFilter* filter) {
  CheckOpen();
  backend_->DropFilter(filter);
}

void TDataCursor::ActivateFilter(TFilter* filter) {
  CheckOpen();
  backend_->SetFilterActive(filter, true);
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  CheckOpen();
  backend_->SetFilterActive(filter, false);
}

void TDataCursor::SetFilterExpression(TExpToken* tree, TFilter* filter) {
  if (tree == nullptr) return;
  CheckOpen();
  backend_->SetFilterExpression(tree, filter);
}

uint8_t TDataCursor::OptimizeFilterCondition(TExpToken* node, bool estimate, bool limit) {
  return backend_->OptimizeFilterCondition(node, estimate, limit);
}

bool TDataCursor::NoVisibleRecords() {
  if (!filtering_.Active() || !filtering_.LazyPending()) return GetRecordCount() == 0;
  // Pending stretches hold candidates: none at all means no record.
  return filtering_.NoCandidates();
}

uint32_t TDataCursor::GetFilteredCount() const {
  return const_cast<TDataCursor*>(this)->filtering_.CompletedCount();
}

const TRecordsBitmap& TDataCursor::GetVisibleBitmap() const {
  return const_cast<TDataCursor*>(this)->filtering_.CompletedVisible();
}

void TDataCursor::ResyncDeferredChange() {
  resyncDeferred_ = false;
  ++deferredResyncs_;
  std::array<uint8_t, kMaxBookmarkSize> bookmark{};
  GetBookmark(bookmark.data());
  StoreChangeCounters();
  Resync(bookmark.data());
}

bool TDataCursor::ReadConditionRecords(std::span<const TExpToken* const> conditions,
                                       const TConditionReadOptions& options,
                                       TConditionRecords& out) {
  // Emptied, not made anew: a join reads one range per outer row into the
  // same buffers, which keep their room.
  out.IndexNumber = 0;
  // The range's places are reset, not their key bytes: only the first
  // Length bytes of a place's key are ever read.
  for (TKeyBound* bound : {&out.Range.Low, &out.Range.High}) {
    bound->Kind = TKeyBound::kStart;
    bound->AfterEqual = false;
    bound->Length = 0;
  }
  out.Keys = 0;
  out.Whole = false;
  out.Numbers.clear();
  out.Images.clear();
  return backend_->ReadConditionRecords(conditions, options, out);
}

// ---------------------------------------------------------------------------
// Reading a record's columns
// ---------------------------------------------------------------------------

bool TDataCursor::EvaluateFilterCondition(const TExpToken& tree, const uint8_t* recordBuffer) {
  return EvaluateCondition(&tree, const_cast<uint8_t*>(recordBuffer), this,
                           &TDataCursor::LoadFilterColumnValue, &TDataCursor::PlaceFilterColumn,
                           languageID_, sortID_);
}

TDataCursor::TFilterColumn& TDataCursor::FilterColumn(uint16_t fieldNo) {
  // The column's place in the record is looked up once, then remembered.
  if (fieldNo >= filterColumns_.size()) filterColumns_.resize(size_t(fieldNo) + 1);
  TFilterColumn& column = filterColumns_[fieldNo];
  if (!column.Known) {
    TFieldDescriptor scratch{};
    const TFieldDescriptor& field = TableFieldAt(fieldNo, scratch);
    column.Offset = field.Offset;
    column.Size = static_cast<uint16_t>(field.PhysicalSize);
    column.AutoInc = field.FieldType == eftInteger && field.SubType == efsAutoInc;
    column.Known = true;
  }
  return column;
}

bool TDataCursor::LayFilterColumn(TExpressionOwner* owner, const TExpToken& column,
                                  TFixedColumnPlace& place) {
  // BLOB values are opened through the reader.
  if (column.DataType == eftBlob) return false;
  const TFilterColumn& at = static_cast<TDataCursor*>(owner)->FilterColumn(column.FieldNo);
  // As LoadFilterColumnValue reads it: an auto-increment value has no null
  // flag before it.
  place.ValueOffset = at.AutoInc ? at.Offset : at.Offset + 1u;
  place.Size = at.Size;
  place.HasNullFlag = !at.AutoInc;
  place.NullFlagOffset = at.Offset;
  return true;
}

bool TDataCursor::PlaceFilterColumn(TExpressionOwner* owner, void* recordBuffer,
                                    const TExpToken& column, TColumnBytes& bytes) {
  TFixedColumnPlace place;
  if (!LayFilterColumn(owner, column, place)) return false;
  const auto* record = static_cast<const uint8_t*>(recordBuffer);
  bytes.Value = record + place.ValueOffset;
  bytes.Size = place.Size;
  bytes.IsNull = place.HasNullFlag && record[place.NullFlagOffset] == 0;
  return true;
}

void TDataCursor::LoadFilterColumnValue(TExpressionOwner* owner, void* recordBuffer,
                                        TExpToken& token) {
  auto* cursor = static_cast<TDataCursor*>(owner);
  auto* record = static_cast<uint8_t*>(recordBuffer);
  if (token.DataType != eftBlob) {
    // Read in place from the record by the column's remembered place: no
    // descriptor lookup or copy per record.
    const TFilterColumn& column = cursor->FilterColumn(token.FieldNo);
    const uint8_t* at = record + column.Offset;
    const uint32_t size = column.Size;
    const bool isString = token.DataType == eftString;
    const int32_t room = static_cast<int32_t>(std::max<uint32_t>(size + (isString ? 1 : 0), 1));
    if (token.ValueCapacity < room) token.AllocValue(room);
    const uint8_t* value = column.AutoInc ? at : at + 1;
    if (size == 4) {
      // The common width (integers, dates, times) copied in place.
      std::memcpy(token.Value, value, 4);
    } else {
      std::memcpy(token.Value, value, size);
    }
    if (isString) {
      token.Value[size] = 0;
      token.ValueSize =
          static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(token.Value), size) + 1);
    } else {
      token.ValueSize = static_cast<int32_t>(size);
    }
    token.IsNull = !column.AutoInc && at[0] == 0;
    token.SourceTable = &cursor->filterSource_;
    return;
  }
  {
    // Opening a value marks the record buffer it is read from; a copy keeps
    // the table's cached record (or the caller's) as it is.
    const uint32_t size = cursor->table_->GetRecordSize();
    cursor->filterBlobRecord_.assign(record, record + size);
    record = cursor->filterBlobRecord_.data();
  }
  cursor->LoadColumnToken(record, token);
  token.SourceTable = &cursor->filterSource_;
}

// ---------------------------------------------------------------------------
// The record source
// ---------------------------------------------------------------------------

uint32_t TCursorFilterRecords::PhysicalRecordCount() const {
  return cursor_.GetPhysicalRecordCount();
}

uint32_t TCursorFilterRecords::TableRecordCount() const {
  return cursor_.GetTableRecordCount();
}

uint32_t TCursorFilterRecords::CursorRecordSize() const {
  return cursor_.recordSize_;
}

uint32_t TCursorFilterRecords::StoredRecordSize() const {
  return cursor_.table_->GetRecordSize();
}

TRecord* TCursorFilterRecords::NewRecord() {
  return cursor_.NewRecordObject();
}

void TCursorFilterRecords::DisposeRecord(TRecord* record) {
  cursor_.DisposeRecordObject(record);
}

bool TCursorFilterRecords::ReadRecord(uint32_t recordNo, TRecord& record, bool deferResync) {
  if (!deferResync) return cursor_.table_->ReadRecordCopy(&cursor_, recordNo, record, true, false);
  // A change another process made is acted on by the caller, once it holds
  // no page.
  cursor_.deferResync_ = true;
  bool read = false;
  try {
    read = cursor_.table_->ReadRecordCopy(&cursor_, recordNo, record, true, false);
  } catch (...) {
    cursor_.deferResync_ = false;
    throw;
  }
  cursor_.deferResync_ = false;
  if (!read) cursor_.resyncDeferred_ = true;
  return read;
}

const uint8_t* TCursorFilterRecords::RecordRunInPlace(uint32_t recordNo, uint32_t most,
                                                      uint32_t& count) {
  return cursor_.table_->ScanRunInPlace(recordNo, most, count);
}

void TCursorFilterRecords::ComputeFields(uint8_t* recordBuffer) {
  cursor_.ComputeFields(recordBuffer);
}

TConditionReader TCursorFilterRecords::ConditionReader() {
  return {.Owner = &cursor_,
          .Columns = &TDataCursor::LoadFilterColumnValue,
          .LanguageId = cursor_.languageID_,
          .SortId = cursor_.sortID_,
          .Places = &TDataCursor::PlaceFilterColumn,
          .Layout = &TDataCursor::LayFilterColumn};
}

const TSourceTable* TCursorFilterRecords::OwnColumns() const {
  return &cursor_.filterSource_;
}

bool TCursorFilterRecords::PhysicalOrder() const {
  return cursor_.IsPhysicalOrder();
}

bool TCursorFilterRecords::Ranged() const {
  return cursor_.rangeActive_ && !cursor_.IsPhysicalOrder();
}

bool TCursorFilterRecords::RangeKeys(TKeyRange& range) {
  const uint32_t keySize = cursor_.keySize_;
  if (cursor_.CompareKeys(cursor_.rangeStartKey_.data(), cursor_.rangeEndKey_.data(), keySize) >
      0) {
    return false;
  }
  range = {PlaceAt(cursor_.rangeStartKey_.data(), keySize, false),
           PlaceAt(cursor_.rangeEndKey_.data(), keySize, true)};
  return true;
}

bool TCursorFilterRecords::ComputingRange() const {
  return cursor_.computingRange_;
}

void TCursorFilterRecords::VisibleChanged() {
  cursor_.visibleNumber_ = 0;
}

void TCursorFilterRecords::MarkExistingRecords(TRecordsBitmap& existing, int32_t slots,
                                               bool& restart) {
  cursor_.BuildExistingRecordsBitmap(existing, slots, restart);
}

bool TCursorFilterRecords::ResyncPending() const {
  return cursor_.resyncDeferred_;
}

void TCursorFilterRecords::ResyncNow() {
  cursor_.ResyncDeferredChange();
}

void TCursorFilterRecords::NestedRead(const std::function<void()>& body) {
  cursor_.NestedReadFramed(body);
}

const std::string& TCursorFilterRecords::TableName() const {
  return cursor_.tableName_;
}

uint16_t TCursorFilterRecords::LanguageId() const {
  return cursor_.languageID_;
}

uint16_t TCursorFilterRecords::FieldCount() const {
  return cursor_.GetTableFieldCount();
}

void TCursorFilterRecords::FieldDesc(uint16_t fieldNo, TFieldDescriptor& field) const {
  cursor_.GetTableFieldDesc(fieldNo, field);
}

bool TCursorFilterRecords::IsTextIndexField(uint16_t fieldNo) const {
  return cursor_.IsTextIndexField(fieldNo);
}

bool TCursorFilterRecords::HasNoPrimaryIndex() const {
  return cursor_.HasNoPrimaryIndex();
}

uint8_t TCursorFilterRecords::IndexCount() const {
  return cursor_.GetIndexCount();
}

TIndexDescriptor TCursorFilterRecords::IndexDesc(uint8_t indexNumber) const {
  return cursor_.GetIndexDesc(indexNumber);
}

uint8_t TCursorFilterRecords::CurrentIndex() const {
  return cursor_.indexNumber_;
}

uint64_t TCursorFilterRecords::DefinitionStamp() const {
  // The index file's change count moves with every write of its header,
  // an index added or dropped by any process among them; the index count
  // and the cursor's loads of its field list (a restructure) besides.
  const uint64_t indexChanges = cursor_.table_ != nullptr ? cursor_.table_->GetIndexChangeCount() : 0;
  return indexChanges << 32 | uint64_t(cursor_.GetIndexCount()) << 24 |
         (cursor_.fieldListLoads_ & 0xFFFFFFu);
}

void TCursorFilterRecords::SelectIndex(uint8_t indexNumber) {
  // A read through an index gives the cursor its own index back at the
  // end: the next read's index is most often the one still loaded.
  if (!cursor_.indexBorrowed_) cursor_.ownIndexNumber_ = cursor_.indexNumber_;
  cursor_.SelectIndexForRead(indexNumber);
  cursor_.indexBorrowed_ = indexNumber != cursor_.ownIndexNumber_;
}

bool TCursorFilterRecords::KeyCountsKept() const {
  return !cursor_.noKeyCounts_;
}

uint32_t TCursorFilterRecords::KeySize() const {
  return cursor_.keySize_;
}

bool TCursorFilterRecords::FirstFieldReversed() const {
  return cursor_.keyFieldCount_ > 0 ? cursor_.keyParts_[0].Descending : cursor_.descending_;
}

void TCursorFilterRecords::ValueKey(const TFieldDescriptor& field, const uint8_t* value,
                                    uint8_t* key) const {
  const bool fieldDescending = !cursor_.descending_ && cursor_.fieldDescending_[0] != 0;
  FieldValueToKey(field, value, key, false, fieldDescending, cursor_.languageID_, cursor_.sortID_);
}

int64_t TCursorFilterRecords::CountKeysBefore(const TKeyBound& bound, bool& restart) {
  return cursor_.CountKeysBefore(bound, restart);
}

int64_t TCursorFilterRecords::CountKeysInRange(const TKeyRange& range, bool& restart) {
  return cursor_.CountKeysInRange(range, restart);
}

bool TCursorFilterRecords::RangeWithinHalf(const TKeyRange& range, bool& restart) {
  return cursor_.RangeWithinHalf(range, restart);
}

void TCursorFilterRecords::WalkKeyRange(const TKeyRange& range, bool& restart,
                                        bool (*visit)(void*, std::span<const uint32_t>),
                                        void* context) {
  cursor_.WalkKeyRange(range, restart, visit, context);
}

std::vector<TKeyRange> TCursorFilterRecords::TextWordRanges(uint16_t fieldNo,
                                                            std::string_view text) {
  // "Sys Text" keys: a byte, the field number (2 bytes), the word.
  constexpr uint32_t kTextWordOffset = 3;
  std::vector<TKeyRange> ranges;
  uint8_t key[kKeyBufferSize] = {};
  for (const auto& [searched, count] : cursor_.ExtractWords(text, true)) {
    const bool prefix = !searched.empty() && searched.back() == '*';
    const std::string_view w(searched.data(), searched.size() - (prefix ? 1 : 0));
    // The index holds no stop word, so a prefix finds only other words.
    if (!prefix && cursor_.IsStopWord(w)) continue;
    TDataCursor::BuildTextKey(fieldNo, w, 0, key);
    const uint32_t length = kTextWordOffset + uint32_t(prefix ? w.size() : kMaxTextWordLength);
    ranges.push_back({PlaceAt(key, length, false), PlaceAt(key, length, true)});
  }
  return ranges;
}

std::string TCursorFilterRecords::DirectoryName() const {
  return cursor_.GetDirectoryName();
}

const std::string& TCursorFilterRecords::IndexName() const {
  return cursor_.IndexNameText();
}

}  // namespace ordo
