#pragma once
// TFilter: one filter of a cursor, either a prepared boolean expression or a
// record callback that the dataset layer supplies.
//
// A local filter owns a pooled bitmap of the records that pass it. The
// cursor fills the bitmap with the candidate records (its range and the
// existing records, and for an evaluate-last filter the records the active
// filters before it pass) and the filter narrows it to those that pass
// (BuildFilterBitmap). After single-record writes the filter keeps the bit
// of that record current (UpdateRecord, RemoveRecord) instead of building
// again.
//
// A filter is created inactive; activation only sets the flag (the cursor
// rebuilds and combines its bitmaps). A filter that owns its tree frees it
// when it is destroyed; the bitmap goes back to the pool either way.
//
// The optimisation level of the whole filter (0 not answerable through
// indexes, 1 partly, 2 wholly) is kept for the cursor's bitmap build, which
// places and combines filters by it; a callback filter and a remote
// cursor's filter have level 0.
//
// A lazy filter's bitmap is exact only in the stretches of record slots the
// cursor has evaluated; elsewhere it still holds its candidates (the cursor
// keeps the list of stretches still to evaluate). Only a self-contained
// filter can be lazy: one whose tree reads nothing but the record and its
// own constants (the cursor's parse of a filter text, or a tree its maker
// vouches for), so that evaluating it later gives what evaluating it now
// would.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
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

class TFilter {
 public:
  // With a callback a callback filter (the tree is ignored and must be
  // null); otherwise an expression filter over tree (freed with the filter
  // when ownsTree). Local cursors' filters take a bitmap from the pool.
  TFilter(TDataCursor& cursor, TExpToken* tree, bool ownsTree, bool evaluateLast, bool estimate,
          bool limit, void* callbackData, TFilterCallback callback);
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

  // On entry the bitmap holds the candidate records, on return those that
  // pass. Restart is set when a read saw a change by another process; the
  // bitmap is then incomplete and the caller builds again.
  void BuildFilterBitmap(bool& restart);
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

  // Narrows bitmap (the candidates) to those of its records that satisfy
  // node. A node marked resolvable is answered from its index when the
  // keys cost no more than reading the candidates (UseIndexForNode): AND
  // hands its left side's result to its right side, OR evaluates its right
  // side only over the candidates its left side refused, NOT inverts within
  // the candidates. Anything else is evaluated record by record over the
  // candidates alone. Restart as for BuildFilterBitmap.
  void EvaluateFilterNode(TRecordsBitmap& bitmap, TExpToken& node, bool& restart);
  // Whether node is answered from an index over these candidates: a level
  // above 0 and a cost of -1 or at most the record size x the candidates.
  bool UseIndexForNode(const TExpToken& node, const TRecordsBitmap& bitmap) const;

 private:
  TDataCursor& cursor_;
  bool ownsExpression_ = false;
  TExpToken* expression_ = nullptr;
  void* callbackData_ = nullptr;
  TFilterCallback callback_ = nullptr;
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
