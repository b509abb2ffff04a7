#pragma once
// The record sort of a data file (TDataFile::SortRecords): its key and the
// services of the open table it needs.
//
// TSortKeys  the sort key of a record: for each sort field its null byte as
//            stored, then FieldKeySize bytes of its value in index-key form
//            (case-insensitive when asked; for language id 0 the bytes of a
//            descending field are inverted), then the record id as a 4-byte
//            integer key. With language id 0 keys compare as plain bytes;
//            otherwise string parts compare by the table's locale (reversed
//            for descending fields) and other parts by their bytes (reversed
//            for descending fields). With the record id a comparison is a
//            total order; equal-key tests (DISTINCT, grouping) leave it out.
// TSortTableHooks  what the sort asks of the open table besides TTableHooks:
//            where run files go and the table's new record count.
//
// Memory: a sort holds at most a run of records at once (min(1 MB of
// records, DataBufferCount records)), their keys, and in the merge a small
// buffer per run; a merge reads at most a fan-in of runs at once, below the
// process's open-file limit, and merges in several passes when there are
// more runs.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/files/field_types.h"

namespace ordo {

// Bytes' worth of records a run holds at most.
inline constexpr uint32_t kSortRunBytes = 1048576;
inline constexpr size_t kMaxSortFields = 1024;
// Run files a merge reads at once at most (fewer when the process's open-file
// limit leaves less room).
inline constexpr uint32_t kMaxMergeRuns = 64;
inline constexpr const char* kSortRunExtension = ".TMP";

// Callbacks of the grouped record sort (record buffers in the data file's
// record layout). Init set starts the target's aggregate columns for a new
// group; clear folds the source record into the target.
using TSortGroupCallback = void (*)(void* callbackData, bool init, const uint8_t* source,
                                    uint8_t* target);
// Completes the aggregate columns of a finished group record in place.
using TSortFinishCallback = void (*)(void* callbackData, bool init, uint8_t* record, uint8_t* same);
// Evaluates the group condition on a finished group record; False drops it.
using TSortFilterCallback = bool (*)(void* callbackData, bool init, uint8_t* record, uint8_t* same);

// How SortRecords orders and cuts: key comparison without regard to case,
// equal keys dropped (Distinct) or folded through the callbacks (each used
// only when enabled, all called with CallbackData), at most Limit records
// or groups (-1: all).
struct TSortOptions {
  bool CaseInsensitive = false;
  bool Distinct = false;
  void* CallbackData = nullptr;
  bool Grouping = false;
  TSortGroupCallback GroupCallback = nullptr;
  bool FinishEnabled = false;
  TSortFinishCallback FinishCallback = nullptr;
  bool FilterEnabled = false;
  TSortFilterCallback FilterCallback = nullptr;
  int64_t Limit = -1;
};

class TSortTableHooks {
 public:
  virtual ~TSortTableHooks() = default;
  // The session's private directory: run files are made there.
  virtual std::string GetPrivateDirectory() const = 0;
  // The open table's record count after a sort that changed it.
  virtual void SetRecordCount(uint32_t count) = 0;
};

class TSortKeys {
 public:
  // Copies the sort-field descriptors. The caller has checked that each one
  // lies inside the records.
  TSortKeys(std::span<const TFieldDescriptor> fields, bool caseInsensitive, uint16_t languageId,
            uint16_t sortId);

  uint32_t KeyLength() const { return length_; }
  // Writes the key of a record (its R bytes, unscrambled) at key.
  void BuildSortKey(const uint8_t* record, uint8_t* key) const;
  // Negative, 0 or positive as key1 sorts before, with or after key2.
  int CompareSortKeys(const uint8_t* key1, const uint8_t* key2, bool withRecordID) const;

 private:
  struct TPart {
    TFieldDescriptor Field;
    uint32_t KeyOffset;  // of the part's null byte within the key
    uint16_t KeySize;    // FieldKeySize
    bool Descending;
    bool AutoInc;
    bool IsString;
  };
  std::vector<TPart> parts_;
  bool caseInsensitive_;
  uint16_t languageId_;
  uint16_t sortId_;
  uint32_t length_ = 4;
};

}  // namespace ordo
