#pragma once
// TRowFold: folds the rows of a grouped or DISTINCT SELECT in memory before
// they reach the canned result table, so that the table and its record sort
// see one record per group or per distinct row instead of every row.
//
// A row's fold key is its record-sort key over the grouping (or DISTINCT)
// columns without the record id: rows with equal keys are rows the sort
// takes as equal.
//  - Grouping: the first row of a key becomes that key's partial group
//    record (started as the sort starts a group); later rows of the key are
//    folded into it by the query's AccumulateRow, in the order they are
//    read. Partial group records go to the result table in the order of
//    their keys' first rows when the fold ends, or when it has outgrown its
//    memory bound (it then starts empty again). The grouping sort that
//    follows folds partial records of one key as it folds rows, so a key
//    written twice still gives one group.
//  - DISTINCT: a row whose key was seen is dropped; the others are written
//    at once. Past the memory bound the seen keys are forgotten (the
//    DISTINCT sort still drops what comes again).
// Invariant: every row given to Add reaches the result table, as itself or
// folded into a partial group record, once Flush has run.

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
  enum class TMode : uint8_t { Group, Distinct };

  // fields: the sort fields of the grouping or DISTINCT sort (descriptors of
  // the result table's columns); memoryLimit: bytes of records and keys held
  // at most.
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

  // Takes one row's result record (the caller's buffer is not kept).
  void Add(uint8_t* record);
  // Writes the partial group records held (grouping) and forgets every key.
  void Flush();

  // Times the memory bound was reached (statistics for tests).
  uint32_t Spills = 0;

 private:
  // Builds the fold key of record into key_.
  void BuildKey(const uint8_t* record);
  // The number of the held key equal to key_, or kNone; slot receives the
  // slot where key_ would go.
  uint32_t Find(uint64_t hash, size_t& slot) const;
  // Holds key_ as the next key number in slot (from Find).
  void Hold(size_t slot);
  void Forget();

  static constexpr uint32_t kNone = UINT32_MAX;

  TDataQuery& query_;
  TDataCursor& result_;
  TMode mode_;
  TSortKeys keys_;
  uint64_t memoryLimit_;
  uint32_t recordSize_;
  uint32_t keyLength_;
  std::vector<uint8_t> key_;
  // The held keys one after another, key n at n * keyLength_.
  std::vector<uint8_t> heldKeys_;
  uint32_t count_ = 0;
  // Open addressing: each slot holds a key number + 1 (0: empty); the
  // table is a power of two at least twice the keys held.
  std::vector<uint32_t> slots_;
  // Grouping: the partial group records, record n at n * recordSize_.
  std::vector<uint8_t> groups_;
};

}  // namespace ordo::sql
