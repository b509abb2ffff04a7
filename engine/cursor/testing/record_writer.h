#pragma once
// A stand-in for the cursor's record changes, for tests and benchmarks of the
// open table until the cursor writes records itself.
//
// TRecordWriter appends, changes and deletes records of an open table the
// way a cursor's post does: under the table's write lock (taken and released
// here unless the caller holds it), it takes or reuses a record slot, writes
// the field values, keeps the key of every index (primary, secondaries and
// "Sys Deleted", one key per record slot: state byte and record id) and the
// table's record count, then writes out as a shared table does (records,
// pages and both headers) or, for an exclusive table, only marks the headers
// changed. Inside a transaction the changes stay buffered. A key that a
// unique index holds already is refused with ORDO_KEYVIOL before anything
// changes.
//
// Keys are ordered byte by byte, which is the engine's order for language 0:
// tables written here use language 0 and ascending indexes (others are
// refused with std::invalid_argument).
//
// Values are given per field position (index 0 is field 1): an integer, a
// float, a text or nothing (null). The auto-increment field takes no value;
// Read gives the record id in its place. Blob fields are null, except in
// the record images of AppendImage and ChangeImage, whose post steps
// (cursor_post.h) save the values.
//
// CheckTableContents walks every index tree and compares it with the keys the
// records give; "" when the table is consistent.
//
// Header-only, so benchmarks can use it without the test library.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/cursor/data_table.h"
#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/storage/data_header.h"
#include "engine/storage/testing/index_tree_check.h"
#include "engine/storage/testing/index_tree_cursor.h"

namespace ordo::test {

using TFieldValue = std::variant<std::monostate, int64_t, double, std::string>;
using TRecordValues = std::vector<TFieldValue>;

inline bool IsAutoIncrement(const TFieldDescriptor& field) {
  return field.FieldType == eftInteger && field.SubType == efsAutoInc;
}

// The record bytes of the values, in the table's layout (record header zero).
inline std::vector<uint8_t> EncodeRecord(const TDataTable& table, const TRecordValues& values) {
  std::vector<uint8_t> image(table.GetRecordSize(), 0);
  for (uint16_t position = 1; position <= table.GetFieldCount(); ++position) {
    TFieldDescriptor field{};
    table.GetFieldDescriptor(position, field);
    if (IsAutoIncrement(field) || position > values.size()) continue;
    const TFieldValue& value = values[position - 1];
    if (std::holds_alternative<std::monostate>(value)) continue;
    uint8_t* at = image.data() + field.Offset;
    uint8_t* data = at + 1;
    const auto integer = [&] {
      if (const int64_t* i = std::get_if<int64_t>(&value)) return *i;
      throw std::invalid_argument("an integer is needed for " + field.Name.Str());
    };
    const auto real = [&] {
      if (const double* d = std::get_if<double>(&value)) return *d;
      if (const int64_t* i = std::get_if<int64_t>(&value)) return double(*i);
      throw std::invalid_argument("a number is needed for " + field.Name.Str());
    };
    switch (field.FieldType) {
      case eftString: {
        const std::string* text = std::get_if<std::string>(&value);
        if (text == nullptr)
          throw std::invalid_argument("a text is needed for " + field.Name.Str());
        std::string stored = text->substr(0, field.PhysicalSize - 1u);
        while (!stored.empty() && stored.back() == ' ') stored.pop_back();
        if (stored.empty()) continue;  // an empty text is stored as null
        std::memcpy(data, stored.data(), stored.size());
        break;
      }
      case eftSmallInt:
      case eftBoolean:
      case eftWord: {
        const uint16_t v = static_cast<uint16_t>(integer());
        std::memcpy(data, &v, 2);
        break;
      }
      case eftInteger:
      case eftDate:
      case eftTime:
      case eftLongWord: {
        const uint32_t v = static_cast<uint32_t>(integer());
        std::memcpy(data, &v, 4);
        break;
      }
      case eftLargeInt: {
        const int64_t v = integer();
        std::memcpy(data, &v, 8);
        break;
      }
      case eftFloat:
      case eftTimeStamp: {
        const double v = real();
        std::memcpy(data, &v, 8);
        break;
      }
      default:
        throw std::invalid_argument("no value form for the type of " + field.Name.Str());
    }
    *at = 1;
  }
  return image;
}

// The values of a stored record (the record id in the auto-increment field).
inline TRecordValues DecodeRecord(const TDataTable& table, const uint8_t* record) {
  TRecordValues values;
  for (uint16_t position = 1; position <= table.GetFieldCount(); ++position) {
    TFieldDescriptor field{};
    table.GetFieldDescriptor(position, field);
    const uint8_t* data = record + field.Offset + 1;
    if (IsAutoIncrement(field)) {
      uint32_t id = 0;
      std::memcpy(&id, record + kRecordIdOffset, 4);
      values.emplace_back(int64_t{id});
      continue;
    }
    if (record[field.Offset] == 0) {
      values.emplace_back(std::monostate());
      continue;
    }
    switch (field.FieldType) {
      case eftString:
        values.emplace_back(
            std::string(reinterpret_cast<const char*>(data),
                        strnlen(reinterpret_cast<const char*>(data), field.PhysicalSize)));
        break;
      case eftSmallInt: {
        int16_t v;
        std::memcpy(&v, data, 2);
        values.emplace_back(int64_t{v});
        break;
      }
      case eftBoolean:
      case eftWord: {
        uint16_t v;
        std::memcpy(&v, data, 2);
        values.emplace_back(int64_t{v});
        break;
      }
      case eftInteger:
      case eftDate:
      case eftTime: {
        int32_t v;
        std::memcpy(&v, data, 4);
        values.emplace_back(int64_t{v});
        break;
      }
      case eftLongWord: {
        uint32_t v;
        std::memcpy(&v, data, 4);
        values.emplace_back(int64_t{v});
        break;
      }
      case eftLargeInt: {
        int64_t v;
        std::memcpy(&v, data, 8);
        values.emplace_back(v);
        break;
      }
      case eftFloat:
      case eftTimeStamp: {
        double v;
        std::memcpy(&v, data, 8);
        values.emplace_back(v);
        break;
      }
      default:
        values.emplace_back(std::monostate());
    }
  }
  return values;
}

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

class TRecordWriter : private TCursorHooks {
 public:
  explicit TRecordWriter(TDataTable& table) : table_(table) {
    if (table.GetLanguageID() != 0) {
      throw std::invalid_argument("the record writer keeps keys of language 0 only");
    }
  }

  // Appends a record (reusing a deleted slot when the table has a primary
  // index); answers its record number.
  uint32_t Append(const TRecordValues& values) {
    const std::vector<uint8_t> image = EncodeRecord(table_, values);
    return AppendImage(image.data());
  }

  // Appends the record bytes of image (its 9-byte header aside). Complete
  // runs under the write lock on the taken record, its header (physical
  // number, new record id) and field data in place, before the keys are
  // made: a post's BLOB and word steps, whose blob header is written too.
  uint32_t AppendImage(const uint8_t* image, const std::function<void(uint8_t*)>& complete = {}) {
    uint32_t number = 0;
    blobHeader_ = complete && table_.HasBlobFields();
    Frame(true, [&] {
      CheckUnique(image, 0);
      const uint32_t next = table_.GetDataFile().GetNextRecordNumber();
      TRecord* record = nullptr;
      while (!table_.TakeFreeRecord(this, record)) {
      }
      TPin pin(table_, record);
      number = record->GetNumber();
      if (number != next) RemoveKey(kDeletedIndexSlot, record->GetBuffer(), number);
      record->Clear(true);
      record->CopyFieldData(image);
      if (complete) complete(record->GetBuffer());
      for (uint8_t slot : KeptIndexSlots(table_)) AddKey(slot, record->GetBuffer(), number);
      table_.IncRecordCount();
    });
    return number;
  }

  // Gives an active record new values, moving the keys that change.
  void Change(uint32_t recordNo, const TRecordValues& values) {
    const std::vector<uint8_t> image = EncodeRecord(table_, values);
    ChangeImage(recordNo, image.data());
  }

  // Gives an active record the field data of image; complete runs on the
  // record (new field data, stored header) with its bytes before the change
  // (a post's word and BLOB steps, which change index pages and the blob
  // header).
  void ChangeImage(uint32_t recordNo, const uint8_t* image,
                   const std::function<void(uint8_t*, const uint8_t*)>& complete = {}) {
    bool keysMoved = static_cast<bool>(complete);
    blobHeader_ = complete && table_.HasBlobFields();
    Frame(keysMoved, [&] {
      TRecord* record = Active(recordNo);
      TPin pin(table_, record);
      std::vector<uint8_t> full(image, image + record->GetSize());
      std::memcpy(full.data(), record->GetBuffer(), kRecordHeaderSize);
      CheckUnique(full.data(), recordNo);
      const std::vector<uint8_t> before(record->GetBuffer(),
                                        record->GetBuffer() + record->GetSize());
      record->CopyFieldData(image);
      if (complete) complete(record->GetBuffer(), before.data());
      for (uint8_t slot : KeptIndexSlots(table_)) {
        if (BuildRecordKey(table_, slot, before.data()) ==
            BuildRecordKey(table_, slot, record->GetBuffer())) {
          continue;
        }
        keysMoved = true;
        RemoveKey(slot, before.data(), recordNo);
        AddKey(slot, record->GetBuffer(), recordNo);
      }
    });
  }

  // Deletes an active record: its keys go, its "Sys Deleted" key takes the
  // deleted state and the slot joins the free chain.
  // BeforeFree runs on the record once its keys are gone (a post's BLOB and
  // word steps).
  void Delete(uint32_t recordNo, const std::function<void(uint8_t*)>& beforeFree = {}) {
    blobHeader_ = beforeFree && table_.HasBlobFields();
    Frame(true, [&] {
      TRecord* record = Active(recordNo);
      TPin pin(table_, record);
      for (uint8_t slot : KeptIndexSlots(table_)) RemoveKey(slot, record->GetBuffer(), recordNo);
      if (beforeFree) beforeFree(record->GetBuffer());
      table_.FreeRecord(record);
      AddKey(kDeletedIndexSlot, record->GetBuffer(), recordNo);
      table_.DecRecordCount();
    });
  }

  // The values of a record (under the table's short read lock when the
  // caller holds no lock); empty for a deleted record.
  TRecordValues Read(uint32_t recordNo) {
    const bool wasLocked = table_.GetReadLocked();
    table_.ReadLockTable();
    const bool locked = !wasLocked && table_.GetReadLocked();
    try {
      TRecordValues values;
      TRecord* record = nullptr;
      while (!table_.GetRecordBuffer(this, recordNo, record, true, false, false)) {
      }
      TPin pin(table_, record);
      if (record->GetStatus() == rsActive) values = DecodeRecord(table_, record->GetBuffer());
      if (locked) table_.ReadUnlockTable();
      return values;
    } catch (...) {
      if (locked) table_.ReadUnlockTable();
      throw;
    }
  }

 private:
  struct TPin {
    TPin(TDataTable& table, TRecord* record) : Table(table), Record(record) {}
    ~TPin() { Table.UnpinRecord(Record); }
    TDataTable& Table;
    TRecord* Record;
  };

  // TCursorHooks: under the write lock the table's read lock does nothing.
  bool ReadLockTable() override { return table_.ReadLockTable(); }
  uint32_t GetReadAheadCount(uint32_t max, bool) override { return max; }

  // Runs a change under the write lock and writes it out; the data header
  // always goes with it, the index header when indexHeader is (or has by
  // then become) true.
  template <class F>
  void Frame(const bool& indexHeader, F&& change) {
    const bool lockedHere = !table_.GetWriteLocked() && !table_.GetExclusive();
    if (lockedHere) table_.WriteLockTable();
    const bool blobHeader = blobHeader_;
    blobHeader_ = false;
    try {
      change();
      if (table_.GetExclusive()) {
        table_.MarkHeadersChanged(true, indexHeader, blobHeader);
      } else {
        table_.FlushTableBuffers(false, true, indexHeader, blobHeader, false);
      }
    } catch (...) {
      if (lockedHere) table_.WriteUnlockTable();
      throw;
    }
    if (lockedHere) table_.WriteUnlockTable();
  }

  TRecord* Active(uint32_t recordNo) {
    TRecord* record = nullptr;
    while (!table_.GetRecordBuffer(this, recordNo, record, true, false, false)) {
    }
    if (record->GetStatus() != rsActive) {
      table_.UnpinRecord(record);
      RaiseEngineError(ORDO_RECNOTFOUND,
                       {.Table = table_.GetTableName(), .Database = table_.GetDirectoryName()});
    }
    return record;
  }

  // A unique index that holds the record's key for another record refuses it.
  void CheckUnique(const uint8_t* image, uint32_t self) {
    for (uint8_t slot : KeptIndexSlots(table_)) {
      if (slot == kDeletedIndexSlot || table_.GetIndexDescriptor(slot).Unique == 0) continue;
      const std::vector<uint8_t> key = BuildRecordKey(table_, slot, image);
      TTreeTestCursor cursor(table_.GetIndexFile(), slot);
      uint32_t pointer = 0, before = 0;
      if (cursor.FindKey(key.data(), pointer, before) && pointer != self) {
        const std::string index = table_.GetIndexDescriptor(slot).Name.Str();
        RaiseEngineError(ORDO_KEYVIOL, {.Table = table_.GetTableName(),
                                        .Database = table_.GetDirectoryName(),
                                        .Index = index});
      }
    }
  }

  void AddKey(uint8_t slot, const uint8_t* record, uint32_t recordNo) {
    const std::vector<uint8_t> key = BuildRecordKey(table_, slot, record);
    TTreeTestCursor cursor(table_.GetIndexFile(), slot);
    cursor.InsertKey(key.data(), recordNo);
  }

  void RemoveKey(uint8_t slot, const uint8_t* record, uint32_t) {
    const std::vector<uint8_t> key = BuildRecordKey(table_, slot, record);
    TTreeTestCursor cursor(table_.GetIndexFile(), slot);
    if (!cursor.DeleteKey(key.data())) {
      RaiseEngineError(ORDO_INDEXCORRUPT,
                       {.Table = table_.GetTableName(), .Database = table_.GetDirectoryName()});
    }
  }

  TDataTable& table_;
  bool blobHeader_ = false;
};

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
    if (!table.GetRecordBuffer(nullptr, n, record, true, false, false)) return "record unavailable";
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
