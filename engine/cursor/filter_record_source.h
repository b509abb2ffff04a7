#pragma once
// TFilterRecordSource: what the filter engine (TCursorFilters) needs of the
// table it filters, and nothing more: the records (read one, its columns
// through the condition reader), the cursor's order and key range, the
// fields and indexes a condition may be answered from, and the keys of the
// current index (count them before a place, walk a range of them).
//
// The cursor implements it through a small adapter; the filter engine
// never sees the cursor itself. Every read that reports a change by another
// process answers False (or sets restart): the engine then builds again.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/filter.h"
#include "engine/files/field_types.h"
#include "engine/files/records_bitmap.h"
#include "engine/storage/index_file.h"

namespace ordo {

class TRecord;
class TSourceTable;

// A place in the current index's order: the start or the end of the index,
// or just before (after, with AfterEqual) the keys that equal Key over its
// first Length bytes in the index's own comparison.
struct TKeyBound {
  enum TKind : uint8_t { kStart, kKey, kEnd };
  TKind Kind = kStart;
  bool AfterEqual = false;
  uint32_t Length = 0;
  std::array<uint8_t, kMaxStoredKeySize> Key{};
};
// The keys from Low up to High (High itself a place between keys).
struct TKeyRange {
  TKeyBound Low;
  TKeyBound High;
};

// The start or the end of the index.
inline TKeyBound Place(TKeyBound::TKind kind) {
  TKeyBound bound;
  bound.Kind = kind;
  return bound;
}

// Before (after) the keys equal to key over length bytes.
inline TKeyBound PlaceAt(const uint8_t* key, uint32_t length, bool after) {
  TKeyBound bound;
  bound.Kind = TKeyBound::kKey;
  bound.AfterEqual = after;
  bound.Length = std::min<uint32_t>(length, kMaxStoredKeySize);
  std::memcpy(bound.Key.data(), key, bound.Length);
  return bound;
}

class TFilterRecordSource {
 public:
  virtual ~TFilterRecordSource() = default;

  // --- Records ---
  virtual uint32_t PhysicalRecordCount() const = 0;
  virtual uint32_t TableRecordCount() const = 0;
  // The cursor's record size (computed fields included) and the table's.
  virtual uint32_t CursorRecordSize() const = 0;
  virtual uint32_t StoredRecordSize() const = 0;
  // Scratch record objects of the table's pool.
  virtual TRecord* NewRecord() = 0;
  virtual void DisposeRecord(TRecord* record) = 0;
  // Copies record recordNo out of the cache or the scan buffer. False when
  // the read saw a change by another process; with deferResync that change
  // is left pending (ResyncPending) rather than acted on.
  virtual bool ReadRecord(uint32_t recordNo, TRecord& record, bool deferResync) = 0;
  // Records recordNo, recordNo + 1, ... (at most `most`) as they lie in the
  // table's scan buffer, read in place (TDataFile::ScanRunInPlace): their
  // bytes but the word at 1 are those ReadRecord would copy. Nullptr when
  // recordNo must be read by ReadRecord. Valid until the next read.
  virtual const uint8_t* RecordRunInPlace(uint32_t recordNo, uint32_t most, uint32_t& count) = 0;
  virtual void ComputeFields(uint8_t* recordBuffer) = 0;
  // How prepared conditions read this table's columns.
  virtual TConditionReader ConditionReader() = 0;
  // The source the column tokens of this table's own fields carry.
  virtual const TSourceTable* OwnColumns() const = 0;

  // --- Order, range and re-synchronisation ---
  virtual bool PhysicalOrder() const = 0;
  // A key range in index order.
  virtual bool Ranged() const = 0;
  // The key range's places; False when its start lies after its end.
  virtual bool RangeKeys(TKeyRange& range) = 0;
  // Set while the cursor computes its range positions: no bitmap is built.
  virtual bool ComputingRange() const = 0;
  // The visible bitmap changed: counts the cursor kept from it are stale.
  virtual void VisibleChanged() = 0;
  // The records that are not deleted among slots record slots.
  virtual void MarkExistingRecords(TRecordsBitmap& existing, int32_t slots, bool& restart) = 0;
  // A change another process made, left pending by a deferred read, and
  // the re-synchronisation that acts on it (rebuilding every bitmap).
  virtual bool ResyncPending() const = 0;
  virtual void ResyncNow() = 0;
  // Runs body inside the table's read frame (the outer one when held).
  virtual void NestedRead(const std::function<void()>& body) = 0;

  // --- Fields and indexes ---
  virtual const std::string& TableName() const = 0;
  virtual uint16_t LanguageId() const = 0;
  virtual uint16_t FieldCount() const = 0;
  virtual void FieldDesc(uint16_t fieldNo, TFieldDescriptor& field) const = 0;
  virtual bool IsTextIndexField(uint16_t fieldNo) const = 0;
  virtual bool HasNoPrimaryIndex() const = 0;
  virtual uint8_t IndexCount() const = 0;
  virtual TIndexDescriptor IndexDesc(uint8_t indexNumber) const = 0;
  virtual uint8_t CurrentIndex() const = 0;
  virtual void SelectIndex(uint8_t indexNumber) = 0;
  // Changes whenever the table's fields or indexes may have changed (an
  // index added or dropped by any process, a restructure): what a plan
  // kept between reads is checked against.
  virtual uint64_t DefinitionStamp() const = 0;

  // --- Keys of the current index ---
  virtual bool KeyCountsKept() const = 0;
  virtual uint32_t KeySize() const = 0;
  // Whether the first key field runs backwards in the index's order.
  virtual bool FirstFieldReversed() const = 0;
  // The key part of a field value as the current index stores it.
  virtual void ValueKey(const TFieldDescriptor& field, const uint8_t* value,
                        uint8_t* key) const = 0;
  // How many keys lie before a place (in a range): O(depth) pages from the
  // keys-below counts, a leaf walk without them.
  virtual int64_t CountKeysBefore(const TKeyBound& bound, bool& restart) = 0;
  virtual int64_t CountKeysInRange(const TKeyRange& range, bool& restart) = 0;
  // Whether the root's entries that the range touches hold at most half of
  // the keys (False when the root keeps no counts).
  virtual bool RangeWithinHalf(const TKeyRange& range, bool& restart) = 0;
  // Calls visit with the record numbers of the keys of the range, in index
  // order, a run at a time (the range's keys on one leaf), until it answers
  // False.
  virtual void WalkKeyRange(const TKeyRange& range, bool& restart,
                            bool (*visit)(void*, std::span<const uint32_t>), void* context) = 0;
  // The ranges of "Sys Text" keys of the words of a TEXTSEARCH text that
  // are no stop words (a word ending in "*" as a prefix).
  virtual std::vector<TKeyRange> TextWordRanges(uint16_t fieldNo, std::string_view text) = 0;

  // --- The context of errors ---
  virtual std::string DirectoryName() const = 0;
  virtual const std::string& IndexName() const = 0;
};

}  // namespace ordo
