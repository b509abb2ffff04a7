#pragma once
// TCursorFilters: the filter engine of one cursor. It owns the cursor's
// filters (in evaluation order, evaluate-last ones at the end) and the
// bitmaps navigation walks: the range bitmap (the records whose keys lie
// in the cursor's key range; empty without one), the existing-records
// bitmap (the records that are not deleted), one bitmap per active filter
// and the visible bitmap, the AND of them all. It answers a filter's
// conditions from indexes where it can (cursor_filters_index.cpp) and
// record by record elsewhere (cursor_filters.cpp). It reaches the table
// only through its record source.
//
// Filtering is active in physical order and while a filter is active;
// while it is, the visible bitmap is sized to the table's physical record
// slots after every rebuild and the filtered count is the number of
// records it shows. No bitmap is built while a rebuild runs or the cursor
// computes its range positions (the re-entry guards).
//
// In index order a filter evaluated record by record may be lazy:
// activation only takes its candidates, and the stretches of record slots
// still to evaluate are evaluated when a walk meets one of their records;
// the whole bitmap is completed before a count or a visible bitmap is
// handed out. A change by another process seen while a stretch is read is
// left pending: the walk that asked re-synchronises once it holds no page.
//
// Single-record writes keep every bitmap current record by record
// (RecordWritten, RecordDeleted).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/cursor/filter.h"
#include "engine/cursor/filter_record_source.h"
#include "engine/files/records_bitmap.h"

namespace ordo {

// The records of the conditions one index range answers (ReadConditionRecords).
struct TConditionRecords {
  // The range's index and keys (its key count when it was found).
  uint8_t IndexNumber = 0;
  TKeyRange Range;
  int64_t Keys = 0;
  // Whether the range answers every condition given (else it holds the
  // records that satisfy some of them, a superset).
  bool Whole = false;
  // The records of the range in record-number order (deleted slots left
  // out): their numbers and their images, the cursor's record size each,
  // computed fields computed.
  std::vector<uint32_t> Numbers;
  std::vector<uint8_t> Images;
};

// What ReadConditionRecords reads: only a range that answers every
// condition (Whole), only its key count (CountOnly), at most MostRecords
// records.
struct TConditionReadOptions {
  bool Whole = false;
  bool CountOnly = false;
  uint32_t MostRecords = 0;
  // The cursor's read (TDataCursor::ReadConditionRecords) only: the table's
  // read lock and change check first.
  bool CheckChanges = false;
};

// What a change of the filter list leaves to rebuild.
enum class TFilterRebuild : uint8_t { kNone, kOne, kAll };

class TCursorFilters {
 public:
  explicit TCursorFilters(TFilterRecordSource& source);
  ~TCursorFilters();
  TCursorFilters(const TCursorFilters&) = delete;
  TCursorFilters& operator=(const TCursorFilters&) = delete;

  // --- The list --------------------------------------------------------------------------
  // Makes a filter (not yet listed): from text (parsed, type-checked and
  // prepared with the options; owned by the filter), else over tree, else
  // a callback filter. Text problems raise 10051 with their message, the
  // 65th filter 9482. A remote cursor's filter takes no bitmap.
  std::unique_ptr<TFilter> Make(TDataCursor& cursor, std::optional<std::string_view> text,
                                TExpToken* tree, TFilterCallback callback, void* callbackData,
                                const TFilterOptions& options, bool remote);
  // Marks an expression filter's tree for the index-answered path and keeps
  // its level (limited: the 0.9 rule applies).
  void Optimize(TFilter& filter, bool limited);
  // Lists a filter: evaluate-last filters follow all others.
  TFilter* Insert(std::unique_ptr<TFilter> filter);
  const std::vector<std::unique_ptr<TFilter>>& List() const { return filters_; }
  // The position of a filter in the list; 10050 when absent.
  size_t IndexOf(const TFilter* filter) const;
  // Takes a filter (nil: every filter) out of the list.
  void Erase(const TFilter* filter);
  // Drop, activate, deactivate (nil: every filter): the list and the
  // filtering state change at once (a filter not in the list raises 10050
  // after the state is recomputed); what is left to rebuild comes back for
  // Rebuild, which the caller runs inside a read frame.
  TFilterRebuild Drop(TFilter* filter);
  TFilterRebuild Activate(TFilter* filter);
  TFilterRebuild Deactivate(TFilter* filter);
  // 10050 unless filter is listed, active and an expression filter.
  size_t CheckReplaceable(const TFilter* filter) const;
  // Replaces the tree of the filter at index (inside a read frame).
  TFilterRebuild ReplaceExpression(size_t index, TExpToken* tree);
  // Rebuilds what a change left (one: filter's bitmap) and combines.
  void Rebuild(TFilterRebuild what, TFilter* filter);
  // Drops every filter and empties every bitmap (the cursor closes).
  void Close();
  void ReleaseBitmaps();

  // --- Filtering state and bitmaps -------------------------------------------------------
  bool Active() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  // Filtering is active in physical order and while a filter is active.
  void UpdateState();
  bool Rebuilding() const { return rebuilding_; }
  void RefreshAll();
  // Rebuilds one active filter's bitmap (all of them while the shared
  // bitmaps are not built).
  void RefreshOne(TFilter& filter);
  void Combine();
  TRecordsBitmap& Visible() { return *visible_; }
  const TRecordsBitmap& Existing() const { return *existing_; }
  // The filtered count as it stands, and completed first.
  uint32_t FilteredCount() const { return filteredCount_; }
  void ResetFilteredCount() { filteredCount_ = 0; }
  uint32_t CompletedCount();
  const TRecordsBitmap& CompletedVisible();
  // After record recordNo was written (insideRange: its key lies in the
  // range, when ranged) or deleted: its bits and the visible count.
  void RecordWritten(uint32_t recordNo, const uint8_t* recordBuffer, bool insideRange);
  void RecordDeleted(uint32_t recordNo);
  uint64_t RecordReads() const { return recordReads_; }

  // --- Lazy filters ----------------------------------------------------------------------
  static constexpr int32_t kLazyChunkSlots = 512;
  bool LazyPending() const { return lazyPendingChunks_ > 0; }
  void ClearLazyChunks();
  // Completion inside a read frame, re-synchronising on a change.
  void EnsureComplete();
  // Whether the visible bitmap, its pending stretches' candidates
  // included, holds no record (nothing is completed).
  bool NoCandidates() const;
  // The visible bit of a record as an index walk asks it (False, with the
  // re-synchronisation pending, when the read saw a change).
  bool LazyVisible(uint32_t recordNo) {
    if (recordNo == 0 || recordNo > uint32_t(INT32_MAX)) return false;
    if (lazyPendingChunks_ > 0 && !EvaluateLazyChunk(recordNo)) return false;
    return visible_->GetBit(static_cast<int32_t>(recordNo));
  }

  // --- Conditions answered from indexes (cursor_filters_index.cpp) ------------------------
  // Marks every node of a filter's tree with its level (ExtraByte1: 0 record
  // by record, 1 an AND whose left side comes from an index, 2 wholly from
  // indexes), the refused-by-limit flag and would-be level (ExtraByte2,
  // ExtraByte3), the matching keys (ExtraInt1) and the cost in key bytes
  // (ExtraInt2), both -1 unless estimated; returns the root's level. With
  // limit a condition matching more than 0.9 x the record count keys is
  // refused unless its AND or OR sibling is wholly resolvable. An AND puts
  // its resolvable side on the left. The current index is kept.
  uint8_t OptimizeFilterCondition(TExpToken* node, bool estimate, bool limit);
  // Makes current the primary index (when the table has one) or the first
  // secondary index whose first key field is fieldNo and, for a string
  // field unless anyCase, whose case-insensitivity is caseInsensitive.
  bool SelectIndexForField(uint16_t fieldNo, bool caseInsensitive, bool anyCase);
  // The keys of the current index that a resolvable condition node matches
  // (for <>, NOT BETWEEN and NOT IN those of the condition without the
  // negation; for IN the sum over its values, at most the record count).
  int64_t EstimateMatchingKeys(const TExpToken& node);
  // The keys of the current index whose first field satisfies code against
  // the constant key part (the null byte and the field's key bytes at the
  // start of constantKey) over compareLength bytes: eoIsNull, eoIsNotNull,
  // eoEqual and the orderings. With nullAsEmpty (strings) a NULL orders as
  // the empty text, the lowest value.
  void BuildConditionKeyRange(uint8_t code, const uint8_t* constantKey, uint32_t compareLength,
                              bool nullAsEmpty, bool emptyConstant, TKeyRange& range) const;
  // Sets the bits of the records of a range's keys (AddKeyRangeToBitmap
  // clears the bitmap first, MarkKeyRange adds to it): one descent and one
  // leaf walk. Restart is set when a page read saw a change by another
  // process.
  void AddKeyRangeToBitmap(const TKeyRange& range, bool& restart, TRecordsBitmap& bitmap);
  void MarkKeyRange(const TKeyRange& range, bool& restart, TRecordsBitmap& bitmap);
  // The records satisfying a resolvable condition node, read from its index
  // (the index current only meanwhile): an absolute set, deleted slots and
  // records outside any candidate set included where a negation puts them.
  // With countKeys a range holding most keys is marked by its complement.
  // False when the node cannot be answered from an index.
  bool IndexConditionBitmap(const TExpToken& node, bool countKeys, TRecordsBitmap& bitmap,
                            bool& restart);
  // TEXTSEARCH(text IN column) answered from "Sys Text" (byte-order tables,
  // a column of the full-text index): the records holding every word of
  // the text that is no stop word (a word ending in "*" as a prefix); every
  // record when no word is left.
  bool TextSearchUsesIndex(const TExpToken& node);
  void TextSearchBitmap(uint16_t fieldNo, std::string_view text, TRecordsBitmap& bitmap,
                        bool& restart);
  // The narrowest key range that the conjuncts of the prepared conditions
  // (each tree, or the operands of the ANDs reached from it) give where
  // they compare the first field of one index with constants (=, the
  // orderings, BETWEEN, the null tests), the conjuncts over one index
  // intersected; with CountOnly its key count, else its records read. False,
  // nothing read, when no conjunct is such a comparison, when Whole is asked
  // and the range does not answer every condition, or when the range holds
  // more than MostRecords keys. The current index is kept; the caller holds
  // the read frame.
  bool ReadConditionRecords(std::span<const TExpToken* const> conditions,
                            const TConditionReadOptions& options, TConditionRecords& out);

 private:
  // What a resolvable condition node needs of its index.
  struct TLeafPlan {
    uint8_t Kind = ekNone;
    uint8_t Code = eoNone;
    bool Upper = false;  // UPPER(column)
    const TExpToken* Column = nullptr;
    std::vector<const TExpToken*> Constants;  // one, two (BETWEEN) or the IN list
    bool NullAsEmpty = false;                 // string orderings
    uint32_t CompareLength = 0;               // null byte and the compared key bytes
    TFieldDescriptor Field{};
  };
  // The plan of a one-key seek (a lone column = constant read by
  // ReadConditionRecords), kept from one read to the next while the reads
  // compare the same column: a join reads one per outer row, a prepared
  // statement one per execution, each with only the constant changed. The
  // index it chose and its leaf plan hold while the table's definitions
  // (the stamp) and the chosen index's descriptor stay as they were.
  struct TSeekPlan {
    bool Valid = false;
    uint64_t Stamp = 0;
    uint16_t FieldNo = 0;
    const TSourceTable* Columns = nullptr;
    uint8_t Index = 0;
    TIndexDescriptor IndexDesc{};
    TLeafPlan Leaf;
  };

  // IndexOf for drop, activate and deactivate, which recompute the
  // filtering state before they raise.
  size_t ListedIndexOf(const TFilter* filter);
  void UpdateFilteredCount();
  void UpdateFiltersAfterWrite(uint32_t recordNo, const uint8_t* recordBuffer);
  void CombineBitsOf(int32_t n);
  void BuildBaseBitmaps(int32_t slots, bool& restart);
  void BuildOneFilterBitmap(size_t index, bool& restart);
  // The records that pass a filter: on entry its bitmap holds the candidate
  // records, on return those that pass. Restart is set when a read saw a
  // change by another process; the bitmap is then incomplete and the caller
  // builds again.
  void BuildFilterBitmap(TFilter& filter, bool& restart);
  // Narrows bitmap (the candidates) to those of its records that satisfy
  // node. A node marked resolvable is answered from its index when the
  // keys cost no more than reading the candidates (UseIndexForNode): AND
  // hands its left side's result to its right side, OR evaluates its right
  // side only over the candidates its left side refused, NOT inverts within
  // the candidates. Anything else is evaluated record by record over the
  // candidates alone. Restart as for BuildFilterBitmap.
  void EvaluateFilterNode(const TFilter& filter, TRecordsBitmap& bitmap, TExpToken& node,
                          bool& restart);
  // Whether node is answered from an index over these candidates: a level
  // above 0 and a cost of -1 or at most the record size x the candidates.
  bool UseIndexForNode(const TExpToken& node, const TRecordsBitmap& bitmap) const;
  // Reads the records set in bitmap (every slot with everySlot, deleted
  // slots then left set) and clears those passes refuses.
  // With inPlace, records the scan buffer holds are first tested where they
  // lie (TFilterRecordSource::RecordRunInPlace), without a copy; only those
  // it leaves Unknown are copied and given to passes. inPlace reads no byte
  // of the record's header but its status.
  using TRecordTest = bool (*)(void* context, const uint8_t* recordBuffer, uint32_t recordNo);
  using TInPlaceTest = TPlacedCondition::TAnswer (*)(void* context, const uint8_t* recordBytes);
  void ScanBitmapRecords(TRecordsBitmap& bitmap, bool everySlot, TRecordTest passes, void* context,
                         bool& restart, TInPlaceTest inPlace = nullptr);
  // Clears the bits of the records set in bitmap that fail node, reading
  // only those records.
  void EvaluateConditionOverBitmap(const TExpToken& node, TRecordsBitmap& bitmap, bool& restart);
  // The range bitmap: the records whose current-index keys lie between the
  // range's start and end keys; in a byte-order table a range holding more
  // keys than lie outside it is marked by its complement.
  void BuildRangeBitmap(bool& restart);

  // Lazy filters: whether the filter at index may be built lazily; the
  // stretches (kLazyChunkSlots record slots each) still to evaluate; the
  // evaluation of the stretch of a record and of every stretch (False when
  // a read saw a change by another process: the re-synchronisation is then
  // pending).
  bool MayBuildLazily(const TFilter& filter, size_t index) const;
  void MarkLazyChunksPending();
  bool EvaluateLazyChunk(uint32_t recordNo);
  bool EvaluateLazyChunkAt(size_t chunk);
  bool CompleteLazyFilters();
  bool Guarded() const { return rebuilding_ || source_.ComputingRange(); }
  // code with the table's context (and message when not empty); the index
  // file contradicting itself.
  [[noreturn]] void RaiseFilterError(uint16_t code, std::string_view message = {}) const;
  [[noreturn]] void RaiseIndexCorrupt() const;

  // Index leaves (cursor_filters_index.cpp).
  // SelectIndexForField for a field whose type is known (isString).
  bool SelectIndexForField(uint16_t fieldNo, bool isString, bool caseInsensitive, bool anyCase);
  bool PlanIndexLeaf(const TExpToken& node, TLeafPlan& plan);
  int64_t CountLeafKeys(const TLeafPlan& plan, bool& restart);
  void LeafRange(const TLeafPlan& plan, uint8_t code, const TExpToken* constant,
                 TKeyRange& range) const;
  // The keys of a leaf's BETWEEN (NOT BETWEEN without the negation): the
  // intersection of its two orderings.
  void BetweenRange(const TLeafPlan& plan, TKeyRange& range, bool& restart);
  void IntersectRanges(const TKeyRange& a, const TKeyRange& b, TKeyRange& result, bool& restart);
  uint8_t MarkFilterNode(TExpToken* node, bool estimate, bool limit);
  // The one-key seek (TSeekPlan): whether node is such a seek and its
  // kept plan, made again when it does not hold, answers it (the index
  // selected); False sends the read the general way.
  bool PlanSeek(const TExpToken& node);
  // The records (or with CountOnly the key count) of a range of the current
  // index into out, at most MostRecords of them: False when there are more.
  bool ReadRangeRecords(const TKeyRange& range, const TConditionReadOptions& options,
                        TConditionRecords& out, bool& restart);

  // What ReadConditionRecords works in, kept from one read to the next:
  // the conjuncts of the conditions and the key range of each index they
  // compare.
  struct TConditionBuffers {
    struct TGroup {
      uint8_t Index = 0;
      TKeyRange Range;
      size_t Members = 0;
      int64_t Keys = -1;
    };
    std::vector<const TExpToken*> Conjuncts;
    std::vector<TGroup> Groups;
    TLeafPlan Plan;
  };

  TFilterRecordSource& source_;
  TConditionBuffers conditionBuffers_;
  TSeekPlan seek_;
  // The record object range reads copy records into, kept between reads
  // and given back when the cursor closes.
  TRecord* rangeRecord_ = nullptr;
  uint64_t rangeRecordStamp_ = 0;
  std::vector<std::unique_ptr<TFilter>> filters_;
  TPooledRecordsBitmap visible_;
  TPooledRecordsBitmap range_;
  TPooledRecordsBitmap existing_;
  bool active_ = false;
  uint32_t filteredCount_ = 0;
  bool rebuilding_ = false;
  // One flag per stretch of record slots still to evaluate, how many are
  // set, and the evaluation's re-entry guard.
  std::vector<uint8_t> lazyChunks_;
  int32_t lazyPendingChunks_ = 0;
  bool lazyEvaluating_ = false;
  // Records read to evaluate (a statistic for tests and benchmarks).
  uint64_t recordReads_ = 0;
};

}  // namespace ordo
