#pragma once
// Support for the tests of record changes with BLOB values and words: the
// memo table (memo_table.h) with 64-byte blocks, so values of a few hundred
// bytes take several, and a unique index "PorNombre" on NOMBRE; records made
// and found through a cursor on that index; texts of many distinct words;
// the table check of records, indexes, values and words; the files as bytes
// beside their change counters; the ways a write fails; and the table verify
// of the closed table.
//
// Header-only, like the rest of the kit.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/blob_word_check.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/storage/blob_file.h"

namespace ordo::test {

inline TTableLayout MemoChangesLayout() {
  TTableLayout layout = MemoTableLayout(kMinBlockSize);
  layout.Secondary = {{"PorNombre", {kMemoName}, true}};
  return layout;
}

// A text of n words "w<seed>x<i>": no stop words, each word its own key.
inline std::string MemoWords(int seed, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "w" + std::to_string(seed) + "x" + std::to_string(i) + " ";
  return text;
}

// The table's files (data, index, blob) with their change counters (the
// first four bytes of each) blanked; pathOf maps an extension to a path.
template <class PathOf>
std::vector<std::vector<uint8_t>> FilesBesideCounters(PathOf&& pathOf) {
  std::vector<std::vector<uint8_t>> files = {FileBytes(pathOf(".DAT")), FileBytes(pathOf(".IDX")),
                                             FileBytes(pathOf(".BLB"))};
  for (auto& file : files) std::fill_n(file.begin(), std::min<size_t>(4, file.size()), 0);
  return files;
}

// The ways a write fails at the OS-call seam: an error, or nothing written.
struct TWriteFault {
  const char* Name;
  int Error;
  int64_t ShortCount;  // -1: the error; else the bytes written
};
inline std::vector<TWriteFault> WriteFaults() {
  return {{"EIO", EIO, -1}, {"ENOSPC", ENOSPC, -1}, {"nothing written", 0, 0}};
}

// The table verify of a closed table (RepairTable, verify only); "" when it
// finds nothing, else its findings.
inline std::string VerifyClosedTable(TDataDirectory& directory, std::string_view name) {
  TDataCursor cursor(directory);
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  std::string findings;
  cursor.SetRepairLogEvent(
      [&](TDataCursor&, std::string_view line) { findings += std::string(line) + "\n"; });
  return cursor.RepairTable({.VerifyOnly = true}) ? std::string() : findings;
}

// Records of the memo table through a cursor set to "PorNombre".
class TMemoRecords {
 public:
  explicit TMemoRecords(TDataCursor& cursor) : cursor_(cursor) {}

  // A new record (defaults in place) with its values written, opened with
  // the record (freed by the post).
  std::vector<uint8_t> New(std::string_view name, std::string_view notes,
                           std::string_view data = {}) {
    std::vector<uint8_t> buffer(cursor_.GetRecordSize());
    cursor_.InitRecord(buffer.data());
    cursor_.PutField(kMemoName, buffer.data(), name.data(), uint32_t(name.size()));
    if (!notes.empty()) WriteBlobText(cursor_, kMemoNotes, buffer.data(), notes);
    if (!data.empty()) WriteBlobText(cursor_, kMemoData, buffer.data(), data);
    return buffer;
  }

  // The cursor on the record with that name (false when there is none); its
  // record into buffer.
  bool Find(std::string_view name, std::vector<uint8_t>& buffer) {
    std::vector<uint8_t> key(cursor_.GetRecordSize());
    cursor_.InitRecordBuffer(key.data());
    cursor_.PutField(kMemoName, key.data(), name.data(), uint32_t(name.size()));
    if (!cursor_.FindKey(false, key.data(), 1, false, 0, nullptr)) return false;
    buffer.assign(cursor_.GetRecordSize(), 0);
    return cursor_.GetCurrentRecord(buffer.data()) == 0;
  }

  // The name of the cursor's record; "<none>" off a record.
  std::string CurrentName() {
    std::vector<uint8_t> buffer(cursor_.GetRecordSize());
    if (cursor_.GetCurrentRecord(buffer.data()) != 0) return "<none>";
    char value[kFieldValueBufferSize + 1] = {};
    bool blank = false;
    cursor_.GetField(kMemoName, buffer.data(), value, kFieldValueBufferSize, blank);
    return value;
  }

  // "" when the records, every index, the values and the words are sound
  // (CheckBlobsAndWords; blocksOnDisk as there).
  std::string Check(bool blocksOnDisk = true) {
    const std::string rows = CheckTableContents(*cursor_.GetTable());
    return rows.empty() ? CheckBlobsAndWords(cursor_, blocksOnDisk) : rows;
  }

 private:
  TDataCursor& cursor_;
};

}  // namespace ordo::test
