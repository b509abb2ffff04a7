// The filter engine's list and bitmaps: making, listing, dropping,
// activating and deactivating filters, the range, existing-records, filter
// and visible bitmaps, lazy filters and the record-by-record evaluation.

#include "engine/cursor/cursor_filters.h"

#include <algorithm>
#include <cstring>
#include <utility>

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
  explicit TScratchRecord(TFilterRecordSource& source)
      : source_(source), record_(source.NewRecord()) {}
  ~TScratchRecord() { source_.DisposeRecord(record_); }
  TScratchRecord(const TScratchRecord&) = delete;
  TScratchRecord& operator=(const TScratchRecord&) = delete;
  TRecord& operator*() const { return *record_; }
  TRecord* operator->() const { return record_; }

 private:
  TFilterRecordSource& source_;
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
      if (node->Code == eoTextSearch || node->Code == eoTextOccurs || node->Code == eoLastAutoInc ||
          node->Code == eoIdentCurrent) {
        return false;
      }
      return std::all_of(node->Arguments.begin(), node->Arguments.end(),
                         [](const TExpToken* a) { return ReadsOnlyTheRecord(a); });
    default:
      return false;
  }
}

// Clears records of a bitmap a word at a time: the records given (in
// ascending order) are gathered per word, cleared when a later word's
// record comes and on every path out. A walk of the bitmap that reads only
// bits past them sees nothing pending.
class TWordClears {
 public:
  explicit TWordClears(TRecordsBitmap& bitmap) : bitmap_(bitmap) {}
  ~TWordClears() { Flush(); }
  TWordClears(const TWordClears&) = delete;
  TWordClears& operator=(const TWordClears&) = delete;
  void Clear(int32_t n) {
    const int32_t word = (n - 1) / 32;
    if (word != word_) {
      Flush();
      word_ = word;
    }
    bits_ |= 1u << ((n - 1) % 32);
  }

 private:
  void Flush() {
    if (bits_ != 0) bitmap_.ClearWordBits(word_, bits_);
    bits_ = 0;
  }
  TRecordsBitmap& bitmap_;
  int32_t word_ = -1;
  uint32_t bits_ = 0;
};

// Sizes a bitmap for n records; records it did not cover yet start clear.
void GrowBitmap(TRecordsBitmap& bitmap, int32_t n) {
  const int32_t old = bitmap.RecordCount();
  if (n <= old) return;
  bitmap.SetSize(n);
  for (int32_t r = old + 1; r <= n; ++r) bitmap.ClearBit(r);
}

}  // namespace

TCursorFilters::TCursorFilters(TFilterRecordSource& source)
    : source_(source),
      visible_(NewPooledRecordsBitmap()),
      range_(NewPooledRecordsBitmap()),
      existing_(NewPooledRecordsBitmap()) {}

TCursorFilters::~TCursorFilters() {
  // A cursor that closed gave its record back (Close): a record left here
  // is a heap one of its own.
  delete rangeRecord_;
}

void TCursorFilters::RaiseFilterError(uint16_t code, std::string_view message) const {
  const std::string directory = source_.DirectoryName();
  RaiseEngineError(code, {.Table = source_.TableName(), .Database = directory, .Message = message});
}

void TCursorFilters::RaiseIndexCorrupt() const {
  const std::string directory = source_.DirectoryName();
  RaiseEngineError(
      ORDO_INDEXCORRUPT,
      {.Table = source_.TableName(), .Database = directory, .Index = source_.IndexName()});
}

// ---------------------------------------------------------------------------
// The list
// ---------------------------------------------------------------------------

std::unique_ptr<TFilter> TCursorFilters::Make(TDataCursor& cursor,
                                              std::optional<std::string_view> text, TExpToken* tree,
                                              TFilterCallback callback, void* callbackData,
                                              const TFilterOptions& options, bool remote) {
  if (filters_.size() >= kMaxCursorFilters) RaiseFilterError(ORDO_INTERNALLIMIT);
  auto raiseFilterError = [&](std::string_view message) {
    RaiseFilterError(ORDO_INVALIDFILTER, message);
  };
  const TConditionReader reader = source_.ConditionReader();
  TFilterOptions made = options;
  TExpTreeHolder prepared;
  if (text.has_value()) {
    const std::string& tableName = source_.TableName();
    TExpressionParser parser(reader.Owner);
    parser.ErrorCode = ORDO_INVALIDFILTER;
    parser.ErrorTableName = tableName;
    parser.ContextName = "filter expression";
    parser.SetText(*text);
    parser.NextToken();
    TExpTreeHolder parsed(parser.ParseWholeExpression(kFilterParseFlags));
    if (parsed == nullptr) raiseFilterError("filter expression is empty");
    CheckExpressionTypes(ORDO_INVALIDFILTER, "", tableName, true, true, &ResolveCursorTableField,
                         reader.Owner, nullptr, parsed.get(), "filter expression");
    if (parsed->DataType != eftBoolean) {
      raiseFilterError("filter expression must be a boolean expression");
    }
    MoveColumnsLeft(parsed.get());
    prepared.reset(PrepareFilterTree(parsed.get(), reader.Owner, reader.Columns, reader.LanguageId,
                                     reader.SortId, options.CaseInsensitive,
                                     options.NoPartialCompare));
    tree = prepared.get();
    made.OwnsTree = true;
  } else if (tree == nullptr && callback == nullptr) {
    raiseFilterError("filter expression is invalid");
  }
  // A text or a tree makes an expression filter, else the callback a
  // callback filter.
  if (tree != nullptr) callback = nullptr;
  auto filter =
      std::make_unique<TFilter>(cursor, tree, callbackData, callback, made, reader, !remote);
  prepared.release();  // the filter owns the prepared tree now
  filter->SetSelfContained(text.has_value());
  return filter;
}

void TCursorFilters::Optimize(TFilter& filter, bool limited) {
  filter.SetOptimizeLevel(OptimizeFilterCondition(const_cast<TExpToken*>(filter.GetExpression()),
                                                  filter.GetEstimate(), limited));
}

TFilter* TCursorFilters::Insert(std::unique_ptr<TFilter> filter) {
  TFilter* added = filter.get();
  // Filters without evaluate-last keep their order ahead of those with it.
  auto at = filters_.end();
  if (!added->GetEvaluateLast()) {
    at = std::find_if(filters_.begin(), filters_.end(),
                      [](const auto& f) { return f->GetEvaluateLast(); });
  }
  filters_.insert(at, std::move(filter));
  return added;
}

size_t TCursorFilters::IndexOf(const TFilter* filter) const {
  for (size_t i = 0; i < filters_.size(); ++i) {
    if (filters_[i].get() == filter) return i;
  }
  RaiseFilterError(ORDO_NOSUCHFILTER);
}

size_t TCursorFilters::ListedIndexOf(const TFilter* filter) {
  try {
    return IndexOf(filter);
  } catch (...) {
    // The filtering state is recomputed before the error, as after a change.
    UpdateState();
    throw;
  }
}

void TCursorFilters::Erase(const TFilter* filter) {
  if (filter == nullptr) {
    filters_.clear();
  } else {
    filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(IndexOf(filter)));
  }
}

namespace {

// Whether an active evaluate-last filter follows index: it saw only the
// records the filters before it passed.
bool ActiveFollowers(const std::vector<std::unique_ptr<TFilter>>& filters, size_t index) {
  return std::any_of(filters.begin() + static_cast<std::ptrdiff_t>(index) + 1, filters.end(),
                     [](const auto& f) { return f->GetActive() && f->GetEvaluateLast(); });
}

}  // namespace

TFilterRebuild TCursorFilters::Drop(TFilter* filter) {
  bool rebuildLater = false;
  if (filter == nullptr) {
    filters_.clear();
  } else {
    const size_t index = ListedIndexOf(filter);
    // Active evaluate-last filters after it saw only the records it passed.
    if (filter->GetActive()) rebuildLater = ActiveFollowers(filters_, index);
    filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  UpdateState();
  return rebuildLater ? TFilterRebuild::kAll : TFilterRebuild::kNone;
}

TFilterRebuild TCursorFilters::Activate(TFilter* filter) {
  if (filter == nullptr) {
    for (const auto& f : filters_) f->Activate();
  } else {
    ListedIndexOf(filter);
    filter->Activate();
  }
  UpdateState();
  return filter == nullptr || filter->GetEvaluateLast() ? TFilterRebuild::kAll
                                                        : TFilterRebuild::kOne;
}

TFilterRebuild TCursorFilters::Deactivate(TFilter* filter) {
  bool wasActive = false;
  if (filter == nullptr) {
    for (const auto& f : filters_) f->Deactivate();
  } else {
    ListedIndexOf(filter);
    wasActive = filter->GetActive();
    filter->Deactivate();
  }
  UpdateState();
  // Evaluate-last filters after it were evaluated only over the records it
  // passed: they need the records it had removed.
  return wasActive ? TFilterRebuild::kAll : TFilterRebuild::kNone;
}

size_t TCursorFilters::CheckReplaceable(const TFilter* filter) const {
  const size_t index = IndexOf(filter);
  if (!filter->GetActive() || filter->IsCallbackFilter()) {
    RaiseFilterError(ORDO_NOSUCHFILTER);
  }
  return index;
}

TFilterRebuild TCursorFilters::ReplaceExpression(size_t index, TExpToken* tree) {
  filters_[index]->SetExpression(tree);
  filters_[index]->SetOptimizeLevel(OptimizeFilterCondition(tree, false, false));
  // Only this filter's bitmap changes, unless active evaluate-last filters
  // after it were evaluated over the records it passed.
  return ActiveFollowers(filters_, index) ? TFilterRebuild::kAll : TFilterRebuild::kOne;
}

void TCursorFilters::Rebuild(TFilterRebuild what, TFilter* filter) {
  if (what == TFilterRebuild::kAll) {
    RefreshAll();
  } else if (what == TFilterRebuild::kOne) {
    RefreshOne(*filter);
  }
  Combine();
}

void TCursorFilters::Close() {
  active_ = false;
  visible_->SetSize(0);
  range_->SetSize(0);
  existing_->SetSize(0);
  filters_.clear();
  ClearLazyChunks();
  seek_.Valid = false;
  if (rangeRecord_ != nullptr) source_.DisposeRecord(std::exchange(rangeRecord_, nullptr));
}

void TCursorFilters::ReleaseBitmaps() {
  visible_.reset();
  range_.reset();
  existing_.reset();
}

void TCursorFilters::UpdateState() {
  bool active = source_.PhysicalOrder();
  for (const auto& f : filters_) active = active || f->GetActive();
  if (!active && active_) {
    ClearLazyChunks();
    visible_->SetSize(0);
    range_->SetSize(0);
    existing_->SetSize(0);
  }
  active_ = active;
}

// ---------------------------------------------------------------------------
// Bitmaps
// ---------------------------------------------------------------------------

void TCursorFilters::BuildBaseBitmaps(int32_t slots, bool& restart) {
  restart = false;
  // The range bitmap holds the records whose keys lie in the range.
  if (source_.Ranged()) {
    range_->SetSize(slots);
    BuildRangeBitmap(restart);
    if (restart) return;
  } else {
    range_->SetSize(0);
  }
  source_.MarkExistingRecords(*existing_, visible_->RecordCount(), restart);
}

void TCursorFilters::BuildOneFilterBitmap(size_t index, bool& restart) {
  TFilter& filter = *filters_[index];
  TRecordsBitmap& bitmap = *filter.GetBitmap();
  bitmap.Assign(*existing_);
  if (source_.Ranged()) bitmap.AndWith(*range_);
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
  BuildFilterBitmap(filter, restart);
}

void TCursorFilters::BuildFilterBitmap(TFilter& filter, bool& restart) {
  restart = false;
  TRecordsBitmap* bitmap = filter.GetBitmap();
  if (bitmap == nullptr) return;
  if (filter.IsCallbackFilter()) {
    filter.SetOptimizeLevel(0);
    ScanBitmapRecords(
        *bitmap, false,
        [](void* context, const uint8_t* record, uint32_t recordNo) {
          return static_cast<TFilter*>(context)->Passes(record, recordNo);
        },
        &filter, restart);
    return;
  }
  TExpToken* expression = const_cast<TExpToken*>(filter.GetExpression());
  if (expression == nullptr) {
    bitmap->ClearAll();
    return;
  }
  EvaluateFilterNode(filter, *bitmap, *expression, restart);
}

void TCursorFilters::RefreshAll() {
  if (Guarded()) return;
  TGuardFlag guard(rebuilding_);
  for (int32_t pass = 0;; ++pass) {
    if (pass > kMaxFilterRestarts) RaiseIndexCorrupt();
    if (!active_) return;
    ClearLazyChunks();
    const int32_t slots = SlotsOf(source_.PhysicalRecordCount());
    visible_->SetSize(slots);
    if (slots == 0) {
      range_->SetSize(0);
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

void TCursorFilters::RefreshOne(TFilter& filter) {
  if (!filter.GetActive() || Guarded()) return;
  if (visible_->RecordCount() == 0) {
    RefreshAll();
    return;
  }
  const size_t index = IndexOf(&filter);
  TGuardFlag guard(rebuilding_);
  for (int32_t pass = 0;; ++pass) {
    if (pass > kMaxFilterRestarts) RaiseIndexCorrupt();
    const int32_t slots = SlotsOf(source_.PhysicalRecordCount());
    visible_->SetSize(slots);
    bool restart = false;
    BuildBaseBitmaps(slots, restart);
    if (!restart) BuildOneFilterBitmap(index, restart);
    if (!restart) return;
  }
}

void TCursorFilters::Combine() {
  if (!active_ || Guarded()) return;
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
  source_.VisibleChanged();
  // The visible records are the existing ones AND the range AND every active
  // filter. The combination starts from the one whose set bits lie in the
  // fewest words (a key range or a filter of a few records): each AND then
  // passes only the words that may still hold a bit. Only a bitmap of the
  // base's size can start it, as the start gives the visible bitmap its size.
  const TRecordsBitmap& base = source_.Ranged() ? *range_ : *existing_;
  const TRecordsBitmap* start = &base;
  for (const auto& f : filters_) {
    const TRecordsBitmap* bits = f->GetActive() ? f->GetBitmap() : nullptr;
    if (bits != nullptr && bits->RecordCount() == base.RecordCount() &&
        bits->SpanWords() < start->SpanWords()) {
      start = bits;
    }
  }
  visible_->Assign(*start);
  if (start != &base) visible_->AndWith(base);
  if (source_.Ranged()) visible_->AndWith(*existing_);
  for (const auto& f : filters_) {
    if (f->GetActive() && f->GetBitmap() != start) visible_->AndWith(*f->GetBitmap());
  }
  // While a lazy filter has stretches to evaluate the count waits for them.
  if (lazyPendingChunks_ == 0) UpdateFilteredCount();
}

void TCursorFilters::UpdateFilteredCount() {
  // Without a range or a filter the count is the table's record count.
  filteredCount_ = source_.Ranged() || !filters_.empty()
                       ? static_cast<uint32_t>(visible_->CountSet())
                       : source_.TableRecordCount();
}

uint32_t TCursorFilters::CompletedCount() {
  EnsureComplete();
  return filteredCount_;
}

const TRecordsBitmap& TCursorFilters::CompletedVisible() {
  EnsureComplete();
  return *visible_;
}

// ---------------------------------------------------------------------------
// One record's bits after a change
// ---------------------------------------------------------------------------

void TCursorFilters::RecordWritten(uint32_t recordNo, const uint8_t* recordBuffer,
                                   bool insideRange) {
  const int32_t n = static_cast<int32_t>(recordNo);
  const int32_t slots = std::max(n, SlotsOf(source_.PhysicalRecordCount()));
  GrowBitmap(*visible_, slots);
  GrowBitmap(*existing_, slots);
  existing_->SetBit(n);
  if (source_.Ranged()) {
    GrowBitmap(*range_, slots);
    if (insideRange) {
      range_->SetBit(n);
    } else {
      range_->ClearBit(n);
    }
  }
  UpdateFiltersAfterWrite(recordNo, recordBuffer);
  CombineBitsOf(n);
}

void TCursorFilters::RecordDeleted(uint32_t recordNo) {
  const int32_t n = static_cast<int32_t>(recordNo);
  if (n <= existing_->RecordCount()) existing_->ClearBit(n);
  if (n <= range_->RecordCount()) range_->ClearBit(n);
  for (const auto& filter : filters_) {
    if (filter->GetActive()) filter->RemoveRecord(recordNo);
  }
  CombineBitsOf(n);
}

void TCursorFilters::UpdateFiltersAfterWrite(uint32_t recordNo, const uint8_t* recordBuffer) {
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

void TCursorFilters::CombineBitsOf(int32_t n) {
  if (!active_ || Guarded()) return;
  const bool ranged = source_.Ranged();
  // The combination starts from a copy of the range (or existing) bitmap:
  // only when the visible bitmap has its size does one bit stand for all.
  const int32_t slots = (ranged ? *range_ : *existing_).RecordCount();
  if (slots == 0 || visible_->RecordCount() != slots || n < 1 || n > slots) {
    Combine();
    return;
  }
  source_.VisibleChanged();
  bool visible = existing_->GetBit(n) && (!ranged || range_->GetBit(n));
  for (const auto& f : filters_) {
    if (visible && f->GetActive()) visible = f->GetBitmap()->GetBit(n);
  }
  if (visible) {
    visible_->SetBit(n);
  } else {
    visible_->ClearBit(n);
  }
  filteredCount_ = ranged || !filters_.empty() ? static_cast<uint32_t>(visible_->CountSet())
                                               : source_.TableRecordCount();
}

// ---------------------------------------------------------------------------
// Lazy filters
// ---------------------------------------------------------------------------

bool TCursorFilters::MayBuildLazily(const TFilter& filter, size_t index) const {
  // In physical order every move counts visible records: nothing to gain.
  if (source_.PhysicalOrder() || filter.IsCallbackFilter() || filter.GetEvaluateLast() ||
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

void TCursorFilters::MarkLazyChunksPending() {
  const int32_t slots = visible_->RecordCount();
  const size_t chunks = slots <= 0 ? 0 : size_t(slots - 1) / kLazyChunkSlots + 1;
  lazyChunks_.assign(chunks, 1);
  lazyPendingChunks_ = static_cast<int32_t>(chunks);
}

void TCursorFilters::ClearLazyChunks() {
  lazyChunks_.clear();
  lazyPendingChunks_ = 0;
}

bool TCursorFilters::EvaluateLazyChunk(uint32_t recordNo) {
  // Inside an evaluation or a rebuild the bits answer as they stand.
  if (lazyEvaluating_ || Guarded()) return true;
  if (recordNo == 0) return true;
  return EvaluateLazyChunkAt(size_t(recordNo - 1) / kLazyChunkSlots);
}

bool TCursorFilters::EvaluateLazyChunkAt(size_t chunk) {
  if (source_.ResyncPending()) return false;
  if (chunk >= lazyChunks_.size() || lazyChunks_[chunk] == 0) return true;
  TGuardFlag evaluating(lazyEvaluating_);
  const int32_t slots = std::min(visible_->RecordCount(), SlotsOf(source_.PhysicalRecordCount()));
  const int32_t first = static_cast<int32_t>(chunk) * kLazyChunkSlots + 1;
  const int32_t chunkEnd = first + kLazyChunkSlots - 1;
  const int32_t last = std::min(chunkEnd, slots);
  TScratchRecord record(source_);
  const uint32_t size = source_.StoredRecordSize();
  for (const auto& f : filters_) {
    if (!f->GetActive() || !f->GetLazy()) continue;
    TRecordsBitmap& bitmap = *f->GetBitmap();
    // A condition of placed comparisons is answered where the records lie
    // in the scan buffer (the bytes a copy would hold but the word at 1,
    // which it never reads); a record it leaves to the evaluator, or one
    // the buffer does not hold, is copied and evaluated as before.
    TPlacedCondition placed;
    const TExpToken* tree = f->GetExpression();
    const TConditionReader reader = source_.ConditionReader();
    const bool inPlace = tree != nullptr && !f->IsCallbackFilter() &&
                         placed.Compile(*tree, reader.Owner, reader.Layout) &&
                         placed.ReadsWithin(kRecordHeaderSize, size);
    const uint8_t* run = nullptr;
    uint32_t runFirst = 0;
    uint32_t runCount = 0;
    // Most candidates of a narrow filter fail: their bits go a word at a
    // time (the walk over the candidates only looks ahead of them), and
    // whatever was decided is cleared on every way out.
    TWordClears failed(bitmap);
    TWordClears hidden(*visible_);
    const auto fail = [&](int32_t n) {
      failed.Clear(n);
      if (n <= visible_->RecordCount()) hidden.Clear(n);
    };
    int32_t recNo = first - 1;
    int32_t position = 0;
    while (bitmap.FindNextSet(recNo, 1, position) && recNo <= chunkEnd) {
      if (recNo > last) {
        // Slots the file no longer holds pass nothing.
        fail(recNo);
        continue;
      }
      if (inPlace) {
        const auto n = static_cast<uint32_t>(recNo);
        if (n - runFirst >= runCount) {
          runFirst = n;
          run = source_.RecordRunInPlace(n, static_cast<uint32_t>(last) - n + 1, runCount);
        }
        if (run != nullptr) {
          const TPlacedCondition::TAnswer answer =
              placed.Evaluate(run + size_t(n - runFirst) * size);
          if (answer != TPlacedCondition::TAnswer::Unknown) {
            ++recordReads_;
            if (answer == TPlacedCondition::TAnswer::Fails) fail(recNo);
            continue;
          }
          // The copy below may refill the scan buffer: the run is asked again.
          runCount = 0;
        }
      }
      // A change another process made is acted on by the caller, once it
      // holds no page.
      if (!source_.ReadRecord(static_cast<uint32_t>(recNo), *record, true)) return false;
      ++recordReads_;
      if (!f->Passes(record->GetBuffer(), static_cast<uint32_t>(recNo))) fail(recNo);
    }
  }
  lazyChunks_[chunk] = 0;
  if (--lazyPendingChunks_ == 0) UpdateFilteredCount();
  return true;
}

bool TCursorFilters::CompleteLazyFilters() {
  if (lazyEvaluating_ || Guarded()) return true;
  for (size_t chunk = 0; chunk < lazyChunks_.size() && lazyPendingChunks_ > 0; ++chunk) {
    if (!EvaluateLazyChunkAt(chunk)) return false;
  }
  return true;
}

void TCursorFilters::EnsureComplete() {
  if (lazyPendingChunks_ == 0 || lazyEvaluating_ || Guarded()) return;
  source_.NestedRead([&] {
    for (int32_t pass = 0; lazyPendingChunks_ > 0; ++pass) {
      if (pass > kMaxFilterRestarts) RaiseIndexCorrupt();
      if (CompleteLazyFilters()) return;
      // Every bitmap is built again (lazily) from the changed files.
      source_.ResyncNow();
    }
  });
}

bool TCursorFilters::NoCandidates() const {
  int32_t recNo = 0;
  int32_t position = 0;
  return !visible_->FindNextSet(recNo, 1, position);
}

// ---------------------------------------------------------------------------
// Record-by-record evaluation
// ---------------------------------------------------------------------------

void TCursorFilters::ScanBitmapRecords(TRecordsBitmap& bitmap, bool everySlot, TRecordTest passes,
                                       void* context, bool& restart, TInPlaceTest inPlace) {
  restart = false;
  if (everySlot) bitmap.SetAll();
  const int32_t slots = std::min(bitmap.RecordCount(), SlotsOf(source_.PhysicalRecordCount()));
  for (int32_t n = bitmap.RecordCount(); n > slots; --n) bitmap.ClearBit(n);
  int32_t recNo = 0;
  int32_t position = 0;
  // Each record is copied out of the cache or the table's scan buffer: a pass
  // over many records takes no cache item per record. With inPlace, a run
  // of records in the scan buffer is tested where it lies.
  TScratchRecord record(source_);
  const uint32_t size = source_.StoredRecordSize();
  const uint8_t* run = nullptr;
  uint32_t runFirst = 0;
  uint32_t runCount = 0;
  TWordClears failed(bitmap);
  while (bitmap.FindNextSet(recNo, 1, position) && recNo <= slots) {
    if (inPlace != nullptr) {
      const auto n = static_cast<uint32_t>(recNo);
      if (n - runFirst >= runCount) {
        runFirst = n;
        run = source_.RecordRunInPlace(n, static_cast<uint32_t>(slots) - n + 1, runCount);
      }
      if (run != nullptr) {
        const uint8_t* bytes = run + size_t(n - runFirst) * size;
        if (everySlot && bytes[0] == rsDeleted) {
          ++recordReads_;
          continue;
        }
        const TPlacedCondition::TAnswer answer = inPlace(context, bytes);
        if (answer != TPlacedCondition::TAnswer::Unknown) {
          ++recordReads_;
          if (answer == TPlacedCondition::TAnswer::Fails) failed.Clear(recNo);
          continue;
        }
        // The copy below may refill the scan buffer: the run is asked again.
        runCount = 0;
      }
    }
    if (!source_.ReadRecord(static_cast<uint32_t>(recNo), *record, false)) {
      restart = true;
      return;
    }
    ++recordReads_;
    // Deleted slots keep their bit: the existing-records bitmap removes them.
    if (everySlot && record->GetStatus() == rsDeleted) continue;
    if (!passes(context, record->GetBuffer(), static_cast<uint32_t>(recNo))) failed.Clear(recNo);
  }
}

void TCursorFilters::EvaluateConditionOverBitmap(const TExpToken& node, TRecordsBitmap& bitmap,
                                                 bool& restart) {
  struct TContext {
    TConditionReader Reader;
    const TExpToken* Node;
    TPlacedCondition Placed;
  } context{source_.ConditionReader(), &node, {}};
  TRecordTest general = [](void* c, const uint8_t* record, uint32_t) {
    auto* ctx = static_cast<TContext*>(c);
    return ctx->Reader.Holds(*ctx->Node, record);
  };
  // Comparisons of placed numeric columns are answered from the record's
  // bytes; a NULL among them goes to the evaluator.
  TRecordTest placed = [](void* c, const uint8_t* record, uint32_t) {
    auto* ctx = static_cast<TContext*>(c);
    const TPlacedCondition::TAnswer answer = ctx->Placed.Evaluate(record);
    if (answer != TPlacedCondition::TAnswer::Unknown)
      return answer == TPlacedCondition::TAnswer::Holds;
    return ctx->Reader.Holds(*ctx->Node, record);
  };
  TInPlaceTest inPlace = [](void* c, const uint8_t* record) {
    return static_cast<TContext*>(c)->Placed.Evaluate(record);
  };
  const bool compiled = context.Placed.Compile(node, context.Reader.Owner, context.Reader.Layout);
  // In place only when the columns lie within the stored record, past its
  // header (whose word at 1 a record read in place does not hold).
  const bool placedInStored =
      compiled && context.Placed.ReadsWithin(kRecordHeaderSize, source_.StoredRecordSize());
  ScanBitmapRecords(bitmap, false, compiled ? placed : general, &context, restart,
                    placedInStored ? inPlace : nullptr);
}

}  // namespace ordo
