#pragma once
// TFilter: one filter of a cursor, either a prepared boolean expression or a
// record callback that the dataset layer supplies.
//
// A local filter owns a pooled bitmap of the records that pass it. The
// filter engine (TCursorFilters) fills the bitmap with the candidate
// records (the range and the existing records, and for an evaluate-last
// filter the records the active filters before it pass) and narrows it to
// those that pass. After single-record writes the filter keeps the bit of
// that record current (UpdateRecord, RemoveRecord) instead of building
// again. A filter answers for one record by itself (Passes): its callback,
// or its condition through the condition reader it was made with.
//
// A filter is created inactive; activation only sets the flag (the cursor
// rebuilds and combines its bitmaps). A filter that owns its tree frees it
// when it is destroyed; the bitmap goes back to the pool either way.
//
// The optimisation level of the whole filter (0 not answerable through
// indexes, 1 partly, 2 wholly) is kept for the filter engine's bitmap
// build, which places and combines filters by it; a callback filter and a
// remote cursor's filter have level 0.
//
// A lazy filter's bitmap is exact only in the stretches of record slots the
// filter engine has evaluated; elsewhere it still holds its candidates
// (the engine keeps the list of stretches still to evaluate). Only a self-contained
// filter can be lazy: one whose tree reads nothing but the record and its
// own constants (the cursor's parse of a filter text, or a tree its maker
// vouches for), so that evaluating it later gives what evaluating it now
// would.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/placed_condition.h"
#include "engine/expr/sql_services.h"
#include "engine/files/records_bitmap.h"

namespace ordo {

class TDataCursor;

// The evaluation mode of a filter's top node (that of AND): only the
// records set in the bitmap are read.
inline constexpr uint8_t kFilterTopMode = eoAnd;
// At most this many filters on one cursor.
inline constexpr size_t kMaxCursorFilters = 64;

// The record callback of a callback filter: True keeps the record.
using TFilterCallback = bool (*)(void* callbackData, TDataCursor& cursor,
                                 const uint8_t* recordBuffer, uint32_t physicalRecordNo);

// How a prepared condition reads a record: the owner and column reader its
// tree was prepared with, and the table's collation.
struct TConditionReader {
  TExpressionOwner* Owner = nullptr;
  TColumnReader Columns = nullptr;
  uint16_t LanguageId = 0;
  uint16_t SortId = 0;
  // Where columns lie in the record buffer (optional).
  TColumnPlacer Places = nullptr;
  // Where columns lie in every record (optional): conditions of placed
  // numeric comparisons are then compiled (TPlacedCondition).
  TColumnLayout Layout = nullptr;
  // Whether a record buffer satisfies the condition (NULL fails).
  bool Holds(const TExpToken& tree, const uint8_t* recordBuffer) const {
    return EvaluateCondition(&tree, const_cast<uint8_t*>(recordBuffer), Owner, Columns, Places,
                             LanguageId, SortId);
  }
};

// How a filter is made: whether it owns the tree given, whether it sees
// only the records the filters before it pass, whether its conditions'
// keys are estimated, and whether a condition matching most records is left
// to the record-by-record pass (limit); for a filter text, how its
// comparisons are prepared.
struct TFilterOptions {
  bool OwnsTree = false;
  bool EvaluateLast = false;
  bool Estimate = false;
  bool Limit = false;
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

class TFilter {
 public:
  // With a callback a callback filter (the tree is ignored and must be
  // null); otherwise an expression filter over tree (freed with the filter
  // when options.OwnsTree), read through reader. Local cursors' filters
  // (withBitmap) take a bitmap from the pool.
  TFilter(TDataCursor& cursor, TExpToken* tree, void* callbackData, TFilterCallback callback,
          const TFilterOptions& options, const TConditionReader& reader, bool withBitmap);
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  void Activate() { active_ = true; }
  void Deactivate() { active_ = false; }
  bool GetActive() const { return active_; }
  bool IsCallbackFilter() const { return callbackFilter_; }
  bool GetEvaluateLast() const { return evaluateLast_; }
  bool GetEstimate() const { return estimate_; }
  bool GetLimit() const { return limit_; }
  uint8_t GetOptimizeLevel() const { return optimizeLevel_; }
  void SetOptimizeLevel(uint8_t level) { optimizeLevel_ = level; }
  bool GetLazy() const { return lazy_; }
  void SetLazy(bool lazy) { lazy_ = lazy; }
  // Whether the tree reads nothing but the record and its constants (set
  // for the cursor's parse of a text; a maker of a tree may set it before
  // activation). Replacing the tree clears it.
  bool GetSelfContained() const { return selfContained_; }
  void SetSelfContained(bool selfContained) { selfContained_ = selfContained; }
  const TExpToken* GetExpression() const { return expression_; }
  TDataCursor& GetCursor() const { return cursor_; }
  // The records passing the filter (null on a remote cursor).
  TRecordsBitmap* GetBitmap() const { return bitmap_.get(); }
  // The server's handle of a remote cursor's filter.
  uint32_t GetRemoteHandle() const { return remoteHandle_; }
  void SetRemoteHandle(uint32_t handle) { remoteHandle_ = handle; }

  // After record recordNo was written: its bit is set (the bitmap grown to
  // it first) and cleared again when the record fails the filter. A record
  // that is no candidate (an evaluate-last filter's record that an earlier
  // filter refuses) is only cleared, never evaluated.
  void UpdateRecord(uint32_t recordNo, const uint8_t* recordBuffer, bool candidate = true);
  // After record recordNo was deleted: its bit is cleared.
  void RemoveRecord(uint32_t recordNo);
  // Frees the old tree (when owned) and takes tree in its place, owned as
  // before (no longer self-contained).
  void SetExpression(TExpToken* tree);
  // Whether one record passes: the callback's answer, or the condition's
  // (a NULL result fails).
  bool Passes(const uint8_t* recordBuffer, uint32_t recordNo);

 private:
  TDataCursor& cursor_;
  bool ownsExpression_ = false;
  TExpToken* expression_ = nullptr;
  void* callbackData_ = nullptr;
  TFilterCallback callback_ = nullptr;
  TConditionReader reader_;
  TPooledRecordsBitmap bitmap_;
  bool active_ = false;
  bool callbackFilter_ = false;
  uint8_t optimizeLevel_ = 0;
  bool evaluateLast_ = false;
  bool estimate_ = false;
  bool limit_ = false;
  bool lazy_ = false;
  bool selfContained_ = false;
  uint32_t remoteHandle_ = 0;
};

// What a filter's column tokens carry as their source: the cursor itself,
// for TEXTSEARCH and TEXTOCCURS over its fields.
class TFilterSource final : public TSourceTable, public TEvaluationSource {
 public:
  explicit TFilterSource(TEvaluationCursor& cursor) : cursor_(cursor) {}
  void SetTableName(const std::string&) override {}
  TEvaluationCursor* SourceCursor() override { return &cursor_; }
  bool IsSqlSourceTable() const override { return false; }

 private:
  TEvaluationCursor& cursor_;
};

}  // namespace ordo
