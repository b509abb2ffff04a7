#pragma once
// TRowFold: holds the rows of a grouped, DISTINCT or ordered SELECT in
// memory before they reach the canned result table, so that the table sees
// the finished rows, or at least one record per group or per distinct row
// instead of every row.
//
// A row's fold key is its record-sort key over the grouping (or DISTINCT)
// columns without the record id: rows with equal keys are rows the sort
// takes as equal.
//  - Grouping: the first row of a key becomes that key's partial group
//    record (started as the sort starts a group); later rows of the key are
//    folded into it by the query's AccumulateRow, in the order they are
//    read.
//  - DISTINCT: a row whose key was seen is dropped.
//  - Ordering (ORDER BY alone): every row is held.
// When everything read fits in the memory bound, Finish does what the
// result table's sorts would do (grouping with its finish, HAVING and TOP
// steps, DISTINCT, then ORDER BY and TOP) on the held records, in the same
// order (a stable sort by the same keys, as the table's sort orders equal
// keys by record id, that is by arrival), and writes only the finished
// rows. Once the bound is reached the held records go to the table in
// arrival order (the fold then starts empty again) and the table's sorts
// run as without the fold: the grouping sort folds partial records of one
// key as it folds rows, so a key written twice still gives one group.
// Invariant: every row given to Add reaches the result table, as itself,
// folded into a partial group record, or as the sorts leave it.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/files/field_types.h"
#include "engine/storage/record_sort.h"

namespace ordo {
class TDataCursor;
}

namespace ordo::sql {

class TDataQuery;

class TRowFold {
 public:
  enum class TMode : uint8_t { Group, Distinct, Order };

  // What the result table's sorts would do after the rows: the grouping or
  // DISTINCT sort's limit (-1: none), and the ORDER BY sort when it runs.
  struct TSortPlan {
    int64_t FoldLimit = -1;
    bool Order = false;
    std::vector<TFieldDescriptor> OrderFields;
    bool OrderNoCase = false;
    int64_t OrderLimit = -1;
    // Nothing sorts the result table after the fold's rows (no union):
    // they go in as one fill of the empty table.
    bool Last = false;
  };

  // fields: the sort fields of the grouping or DISTINCT sort (descriptors of
  // the result table's columns; none for ordering); memoryLimit: bytes of
  // records and keys held at most.
  TRowFold(TDataQuery& query, TDataCursor& result, TMode mode,
           std::span<const TFieldDescriptor> fields, uint16_t languageId, uint16_t sortId,
           uint64_t memoryLimit);
  TRowFold(const TRowFold&) = delete;
  TRowFold& operator=(const TRowFold&) = delete;

  // Whether folding by these sort fields keeps the sort's result exactly:
  // no auto-increment key (keyed by the record id, not yet given), and for
  // grouping no text key compared by a language (texts a language takes as
  // equal may differ in their bytes).
  static bool Suits(TMode mode, std::span<const TFieldDescriptor> fields, uint16_t languageId);

  // Makes room at once for about rows rows (a count known before the walk;
  // never past the memory bound), so that holding them copies none twice.
  void Expect(uint64_t rows);
  // Takes one row's result record (the caller's buffer is not kept).
  void Add(uint8_t* record);
  // After the last row: when the bound was never reached, sorts the held
  // records as plan says and writes the finished rows (true: the table's
  // sorts have nothing left to do); otherwise writes the held records as
  // they are (false).
  bool Finish(const TSortPlan& plan);

  // Times the memory bound was reached (statistics for tests).
  uint32_t Spills = 0;

 private:
  // A grouped or DISTINCT row waits in a small batch: its key and hash are
  // taken and the slot it probes first is fetched into the cache while the
  // next rows are read, then the batch is folded in arrival order (the
  // held key each row meets first fetched the same way), so the rows' table
  // lookups overlap their memory misses instead of paying them one by one.
  // Folding stays row by row in arrival order: the batch changes only when
  // a row is looked at, never the outcome.
  static constexpr uint32_t kBatch = 16;
  // Folds the waiting rows.
  void Drain();
  // Folds one row (record with its key and the key's hash).
  void Fold(uint8_t* record, const uint8_t* key, uint64_t hash);
  // The number of the held key equal to key, or kNone; slot receives the
  // slot where key would go.
  uint32_t Find(const uint8_t* key, uint64_t hash, size_t& slot) const;
  // Holds key as the next key number in slot (from Find).
  void Hold(const uint8_t* key, size_t slot);
  // Past the memory bound, writes the held records (Flush).
  void CheckMemory();
  // Writes the held records in arrival order and forgets every key.
  void Flush();
  void Forget();
  // The held records' numbers in the order of the grouping or DISTINCT
  // sort, groups finished and HAVING and the limit applied (AccumulateRow,
  // FinishAverages and HavingHolds as the sort calls them).
  std::vector<uint32_t> FoldInOrder(int64_t limit);
  uint8_t* Held(uint32_t n) { return rows_.data() + size_t(n) * recordSize_; }
  const uint8_t* HeldKey(uint32_t n) const {
    return heldKeys_.data() + size_t(n) * keyLength_;
  }

  static constexpr uint32_t kNone = UINT32_MAX;

  TDataQuery& query_;
  TDataCursor& result_;
  TMode mode_;
  TSortKeys keys_;
  uint16_t languageId_;
  uint64_t memoryLimit_;
  uint32_t recordSize_;
  uint32_t keyLength_;
  // The waiting rows: record i at i * recordSize_, its sort key at
  // i * sortKeyLength_ and its hash.
  uint32_t sortKeyLength_;
  std::vector<uint8_t> batchRows_;
  std::vector<uint8_t> batchKeys_;
  uint64_t batchHashes_[kBatch] = {};
  uint32_t batchCount_ = 0;
  // The held keys one after another, key n at n * keyLength_.
  std::vector<uint8_t> heldKeys_;
  uint32_t count_ = 0;
  // Open addressing: each slot holds a key number + 1 (0: empty); the
  // table is a power of two at least twice the keys held.
  std::vector<uint32_t> slots_;
  // The held records (partial group records when grouping), record n at
  // n * recordSize_.
  std::vector<uint8_t> rows_;
  uint32_t rowCount_ = 0;
};

}  // namespace ordo::sql
