#pragma once
// Runs of table verify and repair for tests of damaged tables, and the
// checks made after them: the run's answer and log lines, a walk over the
// table in physical order and by every index that reads every record and
// every BLOB value, and the comparison of a table's files that allows only
// the change counters and the last-update time to differ (what a repair of
// a sound table may change).
//
// Header-only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/testing/memo_table.h"
#include "engine/files/engine_error.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_file.h"

namespace ordo::test {

struct TRepairOutcome {
  bool Result = false;
  std::vector<std::string> Lines;  // every line, the start and completion ones included
  bool Reported(std::string_view text) const {
    return std::any_of(Lines.begin(), Lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  }
};

inline void PrintTo(const TRepairOutcome& outcome, std::ostream* out) {
  *out << (outcome.Result ? "True" : "False");
  for (const std::string& line : outcome.Lines) *out << "\n  " << line;
}

// RepairTable on a fresh exclusive cursor naming the table; engine errors
// pass on.
inline TRepairOutcome RunRepair(TDataDirectory& directory, std::string_view table, bool verifyOnly,
                                bool stampBlobIds = false, bool backupCopies = true) {
  TRepairOutcome outcome;
  TDataCursor cursor(directory);
  cursor.SetTableName(table);
  cursor.SetExclusive(true);
  cursor.SetRepairLogEvent(
      [&](TDataCursor&, std::string_view line) { outcome.Lines.emplace_back(line); });
  outcome.Result = cursor.RepairTable(
      {.VerifyOnly = verifyOnly, .StampBlobIds = stampBlobIds, .BackupCopies = backupCopies});
  return outcome;
}

// What a walk over the table saw: the record ids in physical order and in
// each index's order (by index number).
struct TTableWalk {
  std::vector<uint32_t> Physical;
  std::vector<std::pair<uint8_t, std::vector<uint32_t>>> ByIndex;
  uint32_t RecordCount = 0;
};

// Opens the table (shared) and reads every record in physical order and by
// every index, each BLOB value read whole; engine errors pass on.
inline TTableWalk WalkTable(TDataDirectory& directory, std::string_view table) {
  TTableWalk walk;
  TDataCursor cursor(directory);
  cursor.SetTableName(table);
  cursor.SetPhysicalOrder(true);
  cursor.OpenCursor();
  std::vector<uint16_t> blobFields;
  for (uint16_t i = 1; i <= cursor.GetTableFieldCount(); ++i) {
    TFieldDescriptor field{};
    cursor.GetTableFieldDesc(i, field);
    if (field.FieldType == eftBlob) blobFields.push_back(i);
  }
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  const auto readAll = [&](std::vector<uint32_t>& ids) {
    cursor.SetToBegin();
    for (;;) {
      const uint16_t code = cursor.GetNextRecord(buffer.data());
      if (code == ORDO_EOF) break;
      cursor.CheckResult(code);
      ids.push_back(TDataCursor::GetRecordID(buffer.data()));
      for (uint16_t field : blobFields) ReadBlobText(cursor, field, buffer.data());
    }
  };
  readAll(walk.Physical);
  walk.RecordCount = cursor.GetRecordCount();
  for (uint8_t index = cursor.HasNoPrimaryIndex() ? 1 : 0; index <= cursor.GetIndexCount();
       ++index) {
    cursor.SetCurrentIndexNumber(index);
    walk.ByIndex.emplace_back(index, std::vector<uint32_t>{});
    readAll(walk.ByIndex.back().second);
  }
  cursor.CloseCursor();
  return walk;
}

// Every order shows the same records, as many as the table counts.
inline void ExpectWalkConsistent(const TTableWalk& walk) {
  std::vector<uint32_t> physical = walk.Physical;
  std::sort(physical.begin(), physical.end());
  EXPECT_EQ(physical.size(), walk.RecordCount);
  for (const auto& [index, ids] : walk.ByIndex) {
    std::vector<uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, physical) << "index " << int(index);
  }
}

// The three files of a table with the change counters of their headers and
// the data header's last-update time blanked: equal images differ in
// nothing else.
inline std::vector<std::vector<uint8_t>> FilesWithoutCounters(const std::string& basePath) {
  std::vector<std::vector<uint8_t>> files = {
      FileBytes(basePath + ".DAT"), FileBytes(basePath + ".IDX"), FileBytes(basePath + ".BLB")};
  const auto blank = [](std::vector<uint8_t>& bytes, size_t at, size_t count) {
    for (size_t i = at; i < at + count && i < bytes.size(); ++i) bytes[i] = 0;
  };
  blank(files[0], offsetof(TDataHeader, ChangeCount), 4);
  blank(files[0], offsetof(TDataHeader, LastUpdate), sizeof(TDataHeader::LastUpdate));
  blank(files[1], offsetof(TIndexFileHeader, ChangeCount), 4);
  blank(files[2], offsetof(TBlobHeader, ChangeCount), 4);
  return files;
}

// Where two images of FilesWithoutCounters differ first ("" when equal),
// for messages.
inline std::string FirstDifference(const std::vector<std::vector<uint8_t>>& a,
                                   const std::vector<std::vector<uint8_t>>& b) {
  const char* names[] = {".DAT", ".IDX", ".BLB"};
  for (size_t f = 0; f < a.size() && f < b.size() && f < 3; ++f) {
    if (a[f].size() != b[f].size()) {
      return std::string(names[f]) + " size " + std::to_string(a[f].size()) + " -> " +
             std::to_string(b[f].size());
    }
    for (size_t i = 0; i < a[f].size(); ++i) {
      if (a[f][i] != b[f][i]) {
        return std::string(names[f]) + " byte " + std::to_string(i) + ": " +
               std::to_string(a[f][i]) + " -> " + std::to_string(b[f][i]);
      }
    }
  }
  return {};
}

}  // namespace ordo::test
