// The cursor's filters: adding, dropping, activating and deactivating them,
// the bitmaps its navigation walks (range, existing records, one per active
// filter, and the visible records that combine them) and the evaluation of
// records against a filter.

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/table_field_resolver.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/filter_prep.h"
#include "engine/expr/type_check.h"
#include "engine/files/engine_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/record.h"

namespace ordo {

namespace {

// A build that met a change by another process runs again; from the second
// pass on the table's short read lock is held, so no writer can act. A
// third restart means the files contradict themselves.
constexpr int32_t kMaxFilterRestarts = 2;

uint8_t MirroredComparison(uint8_t code) {
  switch (code) {
    case eoGreater:
      return eoLess;
    case eoLess:
      return eoGreater;
    case eoGreaterOrEqual:
      return eoLessOrEqual;
    case eoLessOrEqual:
      return eoGreaterOrEqual;
    default:
      return code;  // = and <> read the same both ways
  }
}

// Puts the column side of a comparison on the left (constant < column
// becomes column > constant), descending through unary nodes only.
void MoveColumnsLeft(TExpToken* node) {
  while (node != nullptr && node->Kind == ekUnary) node = node->Left;
  if (node == nullptr || node->Kind != ekBinary || !IsComparisonCode(node->Code)) return;
  if (HasColumnReference(node->Left) || !HasColumnReference(node->Right)) return;
  std::swap(node->Left, node->Right);
  node->Code = MirroredComparison(node->Code);
}

int32_t SlotsOf(uint32_t physicalCount) {
  return static_cast<int32_t>(std::min<uint32_t>(physicalCount, INT32_MAX));
}

// Clears its flag on every path out.
struct TGuardFlag {
  explicit TGuardFlag(bool& flag) : Flag(flag) { Flag = true; }
  ~TGuardFlag() { Flag = false; }
  bool& Flag;
};

// A record object of the table's pool, given back on every path out.
class TScratchRecord {
 public:
  explicit TScratchRecord(TDataCursor& cursor)
      : cursor_(cursor), record_(cursor.NewRecordObject()) {}
  ~TScratchRecord() { cursor_.DisposeRecordObject(record_); }
  TScratchRecord(const TScratchRecord&) = delete;
  TScratchRecord& operator=(const TScratchRecord&) = delete;
  TRecord& operator*() const { return *record_; }
  TRecord* operator->() const { return record_; }

 private:
  TDataCursor& cursor_;
  TRecord* record_;
};

// Whether a prepared tree reads nothing but the record it is evaluated on
// and its own constants: no BLOB column (whose value is read from another
// file), no sub-select, no full-text or auto-increment function.
bool ReadsOnlyTheRecord(const TExpToken* node) {
  if (node == nullptr) return true;
  switch (node->Kind) {
    case ekConstant:
      return true;
    case ekColumn:
      return node->DataType != eftBlob;
    case ekUnary:
      return ReadsOnlyTheRecord(node->Left);
    case ekBinary:
    case ekPartial:
      return ReadsOnlyTheRecord(node->Left) && ReadsOnlyTheRecord(node->Right);
    case ekFunction:
    case ekPredicate:
      if (node->Code == eoTextSearch || node->Code == eoTextOccurs ||
          node->Code == eoLastAutoInc || node->Code == eoIdentCurrent) {
        return false;
      }
      return std::all_of(node->Arguments.begin(), node->Arguments.end(),
                         [](const TExpToken* a) { return ReadsOnlyTheRecord(a); });
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Adding, dropping, activating
// ---------------------------------------------------------------------------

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

bool TDataCursor::ResolveFilterColumn(TExpressionOwner* owner, TExpToken* node) {
  return ResolveCursorTableField(owner, node);
}

TFilter* TDataCursor::AddFilter(std::optional<std::string_view> text, TExpToken* tree,
                                bool ownsTree, TFilterCallback callback, void* callbackData,
                                bool evaluateLast, bool estimate, bool limit, bool caseInsensitive,
                                bool noPartialCompare) {
  CheckOpen();
  if (filters_.size() >= kMaxCursorFilters) RaiseCursorError(ORDO_INTERNALLIMIT);
  auto raiseFilterError = [&](std::string_view message) {
    RaiseEngineError(ORDO_INVALIDFILTER,
                     {.Table = tableName_, .Database = GetDirectoryName(), .Message = message});
  };
  TExpTreeHolder prepared;
  if (text.has_value()) {
    TExpressionParser parser(this);
    parser.ErrorCode = ORDO_INVALIDFILTER;
    parser.ErrorTableName = tableName_;
    parser.ContextName = "filter expression";
    parser.SetText(*text);
    parser.NextToken();
    TExpTreeHolder parsed(parser.ParseWholeExpression(kFilterParseFlags));
    if (parsed == nullptr) raiseFilterError("filter expression is empty");
    CheckExpressionTypes(ORDO_INVALIDFILTER, "", tableName_, true, true, &ResolveFilterColumn, this,
                         nullptr, parsed.get(), "filter expression");
    if (parsed->DataType != eftBoolean) {
      raiseFilterError("filter expression must be a boolean expression");
    }
    MoveColumnsLeft(parsed.get());
    prepared.reset(PrepareFilterTree(parsed.get(), this, &TDataCursor::LoadFilterColumnValue,
                                     languageID_, sortID_, caseInsensitive, noPartialCompare));
    tree = prepared.get();
    ownsTree = true;
  } else if (tree == nullptr && callback == nullptr) {
    raiseFilterError("filter expression is invalid");
  }
  // A text or a tree makes an expression filter, else the callback a
  // callback filter.
  if (tree != nullptr) callback = nullptr;
  auto filter = std::make_unique<TFilter>(*this, tree, ownsTree, evaluateLast, estimate, limit,
                                          callbackData, callback);
  prepared.release();  // the filter owns the prepared tree now
  filter->SetSelfContained(text.has_value());
  // The 0.9 rule holds only in physical order and not for SQL results.
  if (!filter->IsCallbackFilter() && !IsRemote()) {
    const bool limited = limit && IsPhysicalOrder() && !queryResult_;
    filter->SetOptimizeLevel(
        ReadFramed([&] { return OptimizeFilterCondition(tree, estimate, limited); }));
  }
  if (IsRemote()) RemoteAddFilter(*filter, ownsTree);
  TFilter* added = filter.get();
  // Filters without evaluate-last keep their order ahead of those with it.
  auto at = filters_.end();
  if (!evaluateLast) {
    at = std::find_if(filters_.begin(), filters_.end(),
                      [](const auto& f) { return f->GetEvaluateLast(); });
  }
  filters_.insert(at, std::move(filter));
  return added;
}

size_t TDataCursor::FilterIndex(const TFilter* filter) const {
  for (size_t i = 0; i < filters_.size(); ++i) {
    if (filters_[i].get() == filter) return i;
  }
  RaiseCursorError(ORDO_NOSUCHFILTER);
}

size_t TDataCursor::ListedFilterIndex(const TFilter* filter) {
  try {
    return FilterIndex(filter);
  } catch (...) {
    // The filtering state is recomputed before the error, as after a change.
    UpdateFilteringState();
    throw;
  }
}

void TDataCursor::AfterFilterChange() {
  CombineFilterBitmaps();
  RepositionOnCurrentRecord();
}

void TDataCursor::DropFilter(TFilter* filter) {
  CheckOpen();
  if (IsRemote()) return RemoteDropFilter(filter);
  bool rebuildLater = false;
  if (filter == nullptr) {
    filters_.clear();
  } else {
    const size_t index = ListedFilterIndex(filter);
    // Active evaluate-last filters after it saw only the records it passed.
    if (filter->GetActive()) {
      rebuildLater =
          std::any_of(filters_.begin() + static_cast<std::ptrdiff_t>(index) + 1, filters_.end(),
                      [](const auto& f) { return f->GetActive() && f->GetEvaluateLast(); });
    }
    filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  UpdateFilteringState();
  ReadFramed([&] {
    if (rebuildLater) RefreshAllFilterBitmaps();
    AfterFilterChange();
  });
}

void TDataCursor::ActivateFilter(TFilter* filter) {
  CheckOpen();
  if (IsRemote()) return RemoteSetFilterActive(filter, true);
  if (filter == nullptr) {
    for (const auto& f : filters_) f->Activate();
  } else {
    ListedFilterIndex(filter);
    filter->Activate();
  }
  UpdateFilteringState();
  ReadFramed([&] {
    if (filter == nullptr || filter->GetEvaluateLast()) {
      RefreshAllFilterBitmaps();
    } else {
      RefreshFilterBitmap(*filter);
    }
    AfterFilterChange();
  });
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  CheckOpen();
  if (IsRemote()) return RemoteSetFilterActive(filter, false);
  bool wasActive = false;
  if (filter == nullptr) {
    for (const auto& f : filters_) f->Deactivate();
  } else {
    ListedFilterIndex(filter);
    wasActive = filter->GetActive();
    filter->Deactivate();
  }
  UpdateFilteringState();
  ReadFramed([&] {
    // Evaluate-last filters after it were evaluated only over the records
    // it passed: they need the records it had removed.
    if (wasActive) RefreshAllFilterBitmaps();
    AfterFilterChange();
  });
}

void TDataCursor::SetFilterExpression(TExpToken* tree, TFilter* filter) {
  if (tree == nullptr) return;
  CheckOpen();
  if (IsRemote()) RaiseRemoteFilterExpression();
  const size_t index = FilterIndex(filter);
  if (!filter->GetActive() || filter->IsCallbackFilter()) RaiseCursorError(ORDO_NOSUCHFILTER);
  ReadFramed([&] {
    filters_[index]->SetExpression(tree);
    filters_[index]->SetOptimizeLevel(OptimizeFilterCondition(tree, false, false));
    // Only this filter's bitmap changes, unless active evaluate-last filters
    // after it were evaluated over the records it passed.
    const bool followers =
        std::any_of(filters_.begin() + static_cast<std::ptrdiff_t>(index) + 1, filters_.end(),
                    [](const auto& f) { return f->GetActive() && f->GetEvaluateLast(); });
    if (followers) {
      RefreshAllFilterBitmaps();
    } else {
      RefreshFilterBitmap(*filters_[index]);
    }
    AfterFilterChange();
  });
}

void TDataCursor::UpdateFilteringState() {
  bool active = IsPhysicalOrder();
  for (const auto& f : filters_) active = active || f->GetActive();
  if (!active && filteringActive_) {
    ClearLazyChunks();
    visible_->SetSize(0);
    rangeBitmap_->SetSize(0);
    existing_->SetSize(0);
  }
  filteringActive_ = active;
}

// ---------------------------------------------------------------------------
// Bitmaps
// ---------------------------------------------------------------------------

void TDataCursor::BuildBaseBitmaps(int32_t slots, bool& restart) {
  restart = false;
  // The range bitmap holds the records whose keys lie in the range.
  if (rangeActive_ && !IsPhysicalOrder()) {
    rangeBitmap_->SetSize(slots);
    BuildRangeBitmap(restart);
    if (restart) return;
  } else {
    rangeBitmap_->SetSize(0);
  }
  BuildExistingRecordsBitmap(restart);
}

void TDataCursor::BuildOneFilterBitmap(size_t index, bool& restart) {
  TFilter& filter = *filters_[index];
  TRecordsBitmap& bitmap = *filter.GetBitmap();
  bitmap.Assign(*existing_);
  if (rangeActive_ && !IsPhysicalOrder()) bitmap.AndWith(*rangeBitmap_);
  // An evaluate-last filter sees only the records the active filters before
  // it pass.
  if (filter.GetOptimizeLevel() != 2 && filter.GetEvaluateLast()) {
    for (size_t j = 0; j < index; ++j) {
      if (filters_[j]->GetActive()) bitmap.AndWith(*filters_[j]->GetBitmap());
    }
  }
  restart = false;
  const bool lazy = MayBuildLazily(filter, index);
  filter.SetLazy(lazy);
  if (lazy) {
    // The candidates stand until a walk meets their stretch.
    MarkLazyChunksPending();
    return;
  }
  filter.BuildFilterBitmap(restart);
}

void TDataCursor::RefreshAllFilterBitmaps() {
  if (rebuildingFilters_ || computingRange_) return;
  TGuardFlag guard(rebuildingFilters_);
  for (int32_t pass = 0;; ++pass) {
    if (pass > kMaxFilterRestarts) RaiseIndexCorrupt();
    if (!filteringActive_) return;
    ClearLazyChunks();
    const int32_t slots = SlotsOf(GetPhysicalRecordCount());
    visible_->SetSize(slots);
    if (slots == 0) {
      rangeBitmap_->SetSize(0);
      existing_->SetSize(0);
      for (const auto& f : filters_) {
        if (f->GetBitmap() != nullptr) f->GetBitmap()->SetSize(0);
      }
      return;
    }
    bool restart = false;
    BuildBaseBitmaps(slots, restart);
    for (size_t i = 0; i < filters_.size() && !restart; ++i) {
      if (filters_[i]->GetActive()) BuildOneFilterBitmap(i, restart);
    }
    if (!restart) return;
  }
}

void TDataCursor::RefreshFilterBitmap(TFilter& filter) {
  if (!filter.GetActive() || rebuildingFilters_ || computingRange_) return;
  if (visible_->RecordCount() == 0) {
    RefreshAllFilterBitmaps();
    return;
  }
  const size_t index = FilterIndex(&filter);
  TGuardFlag guard(rebuildingFilters_);
  for (int32_t pass = 0;; ++pass) {
    if (pass > kMaxFilterRestarts) RaiseIndexCorrupt();
    const int32_t slots = SlotsOf(GetPhysicalRecordCount());
    visible_->SetSize(slots);
    bool restart = false;
    BuildBaseBitmaps(slots, restart);
    if (!restart) BuildOneFilterBitmap(index, restart);
    if (!restart) return;
  }
}

void TDataCursor::CombineFilterBitmaps() {
  if (!filteringActive_ || rebuildingFilters_ || computingRange_) return;
  // Stretches left to evaluate matter only while an active filter is lazy.
  if (std::none_of(filters_.begin(), filters_.end(),
                   [](const auto& f) { return f->GetActive() && f->GetLazy(); })) {
    ClearLazyChunks();
  }
  if (visible_->RecordCount() == 0) {
    ClearLazyChunks();
    filteredCount_ = 0;
    return;
  }
  visibleNumber_ = 0;
  const bool ranged = rangeActive_ && !IsPhysicalOrder();
  if (ranged) {
    visible_->Assign(*rangeBitmap_);
    visible_->AndWith(*existing_);
  } else {
    visible_->Assign(*existing_);
  }
  for (const auto& f : filters_) {
    if (f->GetActive()) visible_->AndWith(*f->GetBitmap());
  }
  // While a lazy filter has stretches to evaluate the count waits for them.
  if (lazyPendingChunks_ == 0) UpdateFilteredCount();
}

void TDataCursor::UpdateFilteredCount() {
  // Without a range or a filter the count is the table's record count.
  const bool ranged = rangeActive_ && !IsPhysicalOrder();
  filteredCount_ = ranged || !filters_.empty() ? static_cast<uint32_t>(visible_->CountSet())
                                               : GetTableRecordCount();
}

// ---------------------------------------------------------------------------
// Lazy filters
// ---------------------------------------------------------------------------

bool TDataCursor::MayBuildLazily(const TFilter& filter, size_t index) const {
  // In physical order every move counts visible records: nothing to gain.
  if (IsRemote() || IsPhysicalOrder() || filter.IsCallbackFilter() || filter.GetEvaluateLast() ||
      !filter.GetSelfContained() || filter.GetBitmap() == nullptr) {
    return false;
  }
  // Only a condition evaluated record by record over its candidates (the
  // top node not answered from an index).
  const TExpToken* tree = filter.GetExpression();
  if (tree == nullptr || tree->ExtraByte1 != 0) return false;
  // Evaluate-last filters after it are evaluated over what it passes.
  for (size_t j = index + 1; j < filters_.size(); ++j) {
    const TFilter& f = *filters_[j];
    if (f.GetActive() && f.GetEvaluateLast() && f.GetOptimizeLevel() != 2) return false;
  }
  return ReadsOnlyTheRecord(tree);
}

void TDataCursor::MarkLazyChunksPending() {
  const int32_t slots = visible_->RecordCount();
  const size_t chunks = slots <= 0 ? 0 : size_t(slots - 1) / kLazyChunkSlots + 1;
  lazyChunks_.assign(chunks, 1);
  lazyPendingChunks_ = static_cast<int32_t>(chunks);
}

void TDataCursor::ClearLazyChunks() {
  lazyChunks_.clear();
  lazyPendingChunks_ = 0;
}

bool TDataCursor::EvaluateLazyChunk(uint32_t recordNo) {
  // Inside an evaluation or a rebuild the bits answer as they stand.
  if (lazyEvaluating_ || rebuildingFilters_ || computingRange_) return true;
  if (recordNo == 0) return true;
  return EvaluateLazyChunkAt(size_t(recordNo - 1) / kLazyChunkSlots);
}

bool TDataCursor::EvaluateLazyChunkAt(size_t chunk) {
  if (resyncDeferred_) return false;
  if (chunk >= lazyChunks_.size() || lazyChunks_[chunk] == 0) return true;
  TGuardFlag evaluating(lazyEvaluating_);
  // A change another process made is acted on by the caller, once it holds
  // no page.
  TGuardFlag deferring(deferResync_);
  const int32_t slots = std::min(visible_->RecordCount(), SlotsOf(GetPhysicalRecordCount()));
  const int32_t first = static_cast<int32_t>(chunk) * kLazyChunkSlots + 1;
  const int32_t chunkEnd = first + kLazyChunkSlots - 1;
  const int32_t last = std::min(chunkEnd, slots);
  TScratchRecord record(*this);
  for (const auto& f : filters_) {
    if (!f->GetActive() || !f->GetLazy()) continue;
    TRecordsBitmap& bitmap = *f->GetBitmap();
    int32_t recNo = first - 1;
    int32_t position = 0;
    while (bitmap.FindNextSet(recNo, 1, position) && recNo <= chunkEnd) {
      if (recNo > last) {
        // Slots the file no longer holds pass nothing.
        bitmap.ClearBit(recNo);
        if (recNo <= visible_->RecordCount()) visible_->ClearBit(recNo);
        continue;
      }
      if (!table_->ReadRecordCopy(this, static_cast<uint32_t>(recNo), *record, true, false)) {
        resyncDeferred_ = true;
        return false;
      }
      ++filterRecordReads_;
      if (!f->Passes(record->GetBuffer(), static_cast<uint32_t>(recNo))) {
        bitmap.ClearBit(recNo);
        if (recNo <= visible_->RecordCount()) visible_->ClearBit(recNo);
      }
    }
  }
  lazyChunks_[chunk] = 0;
  if (--lazyPendingChunks_ == 0) UpdateFilteredCount();
  return true;
}

bool TDataCursor::CompleteLazyFilters() {
  if (lazyEvaluating_ || rebuildingFilters_ || computingRange_) return true;
  for (size_t chunk = 0; chunk < lazyChunks_.size() && lazyPendingChunks_ > 0; ++chunk) {
    if (!EvaluateLazyChunkAt(chunk)) return false;
  }
  return true;
}

void TDataCursor::EnsureFiltersComplete() {
  if (lazyPendingChunks_ == 0 || lazyEvaluating_ || rebuildingFilters_ || computingRange_) return;
  NestedReadFramed([&] {
    for (int32_t pass = 0; lazyPendingChunks_ > 0; ++pass) {
      if (pass > kMaxFilterRestarts) RaiseIndexCorrupt();
      if (CompleteLazyFilters()) return;
      // Every bitmap is built again (lazily) from the changed files.
      ResyncDeferredChange();
    }
  });
}

bool TDataCursor::NoVisibleRecords() {
  if (!filteringActive_ || lazyPendingChunks_ == 0) return GetRecordCount() == 0;
  // Pending stretches hold candidates: none at all means no record.
  int32_t recNo = 0;
  int32_t position = 0;
  return !visible_->FindNextSet(recNo, 1, position);
}

bool TDataCursor::LazyVisible(uint32_t recordNo) {
  if (recordNo == 0 || recordNo > uint32_t(INT32_MAX)) return false;
  if (lazyPendingChunks_ > 0 && !EvaluateLazyChunk(recordNo)) return false;
  return visible_->GetBit(static_cast<int32_t>(recordNo));
}

void TDataCursor::ResyncDeferredChange() {
  resyncDeferred_ = false;
  ++deferredResyncs_;
  std::array<uint8_t, kMaxBookmarkSize> bookmark{};
  GetBookmark(bookmark.data());
  StoreChangeCounters();
  Resync(bookmark.data());
}

uint32_t TDataCursor::GetFilteredCount() const {
  const_cast<TDataCursor*>(this)->EnsureFiltersComplete();
  return filteredCount_;
}

const TRecordsBitmap& TDataCursor::GetVisibleBitmap() const {
  const_cast<TDataCursor*>(this)->EnsureFiltersComplete();
  return *visible_;
}

void TDataCursor::UpdateFiltersAfterWrite(uint32_t recordNo, const uint8_t* recordBuffer) {
  const int32_t n = static_cast<int32_t>(recordNo);
  bool passedEarlier = true;
  for (const auto& f : filters_) {
    if (!f->GetActive()) continue;
    // An evaluate-last filter sees only the records the filters before it
    // pass; any other record leaves its bitmap clear.
    const bool candidate = passedEarlier || !f->GetEvaluateLast() || f->GetOptimizeLevel() == 2;
    f->UpdateRecord(recordNo, recordBuffer, candidate);
    passedEarlier = passedEarlier && f->GetBitmap()->GetBit(n);
  }
}

// ---------------------------------------------------------------------------
// Record-by-record evaluation
// ---------------------------------------------------------------------------

void TDataCursor::EvaluateFilterOverBitmap(TFilter& filter, TRecordsBitmap& bitmap, uint8_t mode,
                                           bool& restart) {
  ScanBitmapRecords(
      bitmap, mode != kFilterTopMode,
      [](void* context, const uint8_t* record, uint32_t recordNo) {
        return static_cast<TFilter*>(context)->Passes(record, recordNo);
      },
      &filter, restart);
}

void TDataCursor::ScanBitmapRecords(TRecordsBitmap& bitmap, bool everySlot, TRecordTest passes,
                                    void* context, bool& restart) {
  restart = false;
  if (everySlot) bitmap.SetAll();
  const int32_t slots = std::min(bitmap.RecordCount(), SlotsOf(GetPhysicalRecordCount()));
  for (int32_t n = bitmap.RecordCount(); n > slots; --n) bitmap.ClearBit(n);
  int32_t recNo = 0;
  int32_t position = 0;
  // Each record is copied out of the cache or the table's scan buffer: a pass
  // over many records takes no cache item per record.
  TScratchRecord record(*this);
  while (bitmap.FindNextSet(recNo, 1, position) && recNo <= slots) {
    if (!table_->ReadRecordCopy(this, static_cast<uint32_t>(recNo), *record, true, false)) {
      restart = true;
      return;
    }
    ++filterRecordReads_;
    // Deleted slots keep their bit: the existing-records bitmap removes them.
    if (everySlot && record->GetStatus() == rsDeleted) continue;
    if (!passes(context, record->GetBuffer(), static_cast<uint32_t>(recNo))) bitmap.ClearBit(recNo);
  }
}

void TDataCursor::EvaluateFilterForRecord(TFilter& filter, TRecordsBitmap& bitmap,
                                          uint32_t recordNo, const uint8_t* recordBuffer) {
  if (recordNo == 0 || recordNo > uint32_t(bitmap.RecordCount())) return;
  if (!filter.Passes(recordBuffer, recordNo)) bitmap.ClearBit(static_cast<int32_t>(recordNo));
}

bool TDataCursor::EvaluateFilterCondition(const TExpToken& tree, const uint8_t* recordBuffer) {
  return EvaluateCondition(&tree, const_cast<uint8_t*>(recordBuffer), this,
                           &TDataCursor::LoadFilterColumnValue, languageID_, sortID_);
}

void TDataCursor::LoadFilterColumnValue(TExpressionOwner* owner, void* recordBuffer,
                                        TExpToken& token) {
  auto* cursor = static_cast<TDataCursor*>(owner);
  auto* record = static_cast<uint8_t*>(recordBuffer);
  if (token.DataType != eftBlob) {
    // Read in place from the record by the column's remembered place: no
    // descriptor lookup or copy per record.
    std::vector<TFilterColumn>& columns = cursor->filterColumns_;
    if (token.FieldNo >= columns.size()) columns.resize(size_t(token.FieldNo) + 1);
    TFilterColumn& column = columns[token.FieldNo];
    if (!column.Known) {
      TFieldDescriptor scratch{};
      const TFieldDescriptor& field = cursor->TableFieldAt(token.FieldNo, scratch);
      column.Offset = field.Offset;
      column.Size = static_cast<uint16_t>(field.PhysicalSize);
      column.AutoInc = field.FieldType == eftInteger && field.SubType == efsAutoInc;
      column.Known = true;
    }
    const uint8_t* at = record + column.Offset;
    const uint32_t size = column.Size;
    const bool isString = token.DataType == eftString;
    const int32_t room = static_cast<int32_t>(std::max<uint32_t>(size + (isString ? 1 : 0), 1));
    if (token.ValueCapacity < room) token.AllocValue(room);
    std::memcpy(token.Value, column.AutoInc ? at : at + 1, size);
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

}  // namespace ordo
