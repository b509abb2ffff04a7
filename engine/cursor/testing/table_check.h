#pragma once
// The table check of tests: CheckTableContents verifies the table's files,
// walks every index tree and compares it with the keys the records give;
// "" when the table is consistent.
//
// Keys are built byte by byte, which is the engine's order for language 0
// and ascending indexes (others are refused with std::invalid_argument).
//
// Header-only, so benchmarks can use it without the test library.

#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/storage/data_header.h"
#include "engine/storage/testing/index_tree_check.h"
#include "engine/storage/testing/index_tree_cursor.h"

namespace ordo::test {

// The key of one index (a descriptor slot) for a stored record.
inline std::vector<uint8_t> BuildRecordKey(const TDataTable& table, uint8_t slot,
                                           const uint8_t* record) {
  const TIndexDescriptor index = table.GetIndexDescriptor(slot);
  std::vector<uint8_t> key(index.KeySize, 0);
  uint32_t id = 0;
  std::memcpy(&id, record + kRecordIdOffset, 4);
  if (slot == kDeletedIndexSlot) {
    key[0] = record[0];
    EncodeIntegerKey(static_cast<int32_t>(id), key.data() + 1);
    return key;
  }
  if (index.Descending != 0) throw std::invalid_argument("descending indexes are not kept here");
  size_t at = 0;
  for (uint8_t i = 0; i < index.FieldCount && i < kMaxIndexFields; ++i) {
    TFieldDescriptor field{};
    if (!table.FindFieldDescriptor(index.FieldNumbers[i], field)) {
      throw std::invalid_argument("index field missing");
    }
    const uint16_t size = FieldKeySize(field);
    if (at + 1 + size > key.size()) throw std::invalid_argument("key size too small");
    uint8_t* part = key.data() + at;
    const bool autoIncrement = IsAutoIncrement(field);
    part[0] = autoIncrement ? 1 : record[field.Offset];
    if (part[0] != 0) {
      const uint8_t* value = autoIncrement ? record + kRecordIdOffset : record + field.Offset + 1;
      FieldValueToKey(field, value, part, index.CaseInsensitive != 0, false, 0, 0);
    }
    at += 1 + size;
  }
  if (index.Unique == 0 && key.size() >= 4) {
    EncodeIntegerKey(static_cast<int32_t>(id), key.data() + key.size() - 4);
  }
  return key;
}

// The slots holding an index tree: the primary index (unless the table has
// none), the secondary indexes and "Sys Deleted".
inline std::vector<uint8_t> KeptIndexSlots(const TDataTable& table) {
  std::vector<uint8_t> slots;
  if (!table.HasNoPrimaryIndex() && table.GetIndexDescriptor(0).KeySize.Get() > 0) {
    slots.push_back(0);
  }
  for (uint8_t slot = 1; slot <= table.GetIndexCount(); ++slot) slots.push_back(slot);
  slots.push_back(kDeletedIndexSlot);
  return slots;
}

// "" when the table's files verify and every index tree is sound and holds
// exactly the keys its records give (one "Sys Deleted" key per slot), and the
// record count is the number of active records; else the first fault.
inline std::string CheckTableContents(TDataTable& table) {
  try {
    table.VerifyDataFile();
    table.VerifyIndexFile();
    table.VerifyBlobFile();
  } catch (const EOrdoEngineError& e) {
    return "verify: " + std::string(e.what());
  }
  const std::vector<uint8_t> slots = KeptIndexSlots(table);
  std::vector<std::set<std::pair<std::vector<uint8_t>, uint32_t>>> expected(slots.size());
  uint32_t active = 0;
  for (uint32_t n = 1; n <= table.GetPhysicalRecordCount(); ++n) {
    TRecord* record = nullptr;
    if (!table.GetRecordBuffer(nullptr, n, record, {.Forward = true})) return "record unavailable";
    const std::vector<uint8_t> image(record->GetBuffer(), record->GetBuffer() + record->GetSize());
    table.UnpinRecord(record);
    const bool isActive = image[0] == rsActive;
    if (isActive) ++active;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (!isActive && slots[i] != kDeletedIndexSlot) continue;
      expected[i].emplace(BuildRecordKey(table, slots[i], image.data()), n);
    }
  }
  if (table.GetRecordCount() != active) {
    return "record count " + std::to_string(table.GetRecordCount()) + ", active records " +
           std::to_string(active);
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    TTreeTestCursor cursor(table.GetIndexFile(), slots[i]);
    TTreeCheck check(table.GetIndexFile(), cursor, slots[i]);
    const std::string error = check.Run(false);
    const std::string where = "index slot " + std::to_string(slots[i]) + ": ";
    if (!error.empty()) return where + error;
    const std::set<std::pair<std::vector<uint8_t>, uint32_t>> found(check.Entries.begin(),
                                                                    check.Entries.end());
    if (found.size() != check.Entries.size()) return where + "a key twice";
    if (found != expected[i]) {
      return where + std::to_string(found.size()) + " keys, the records give " +
             std::to_string(expected[i].size());
    }
  }
  return {};
}

}  // namespace ordo::test
