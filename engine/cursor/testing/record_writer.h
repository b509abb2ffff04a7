#pragma once
// A writer of records below the cursor (record_values.h for the values,
// table_check.h for the table check), for what a cursor cannot write: the
// tests of the open table itself (TDataTable with no cursor on it, and the
// child's append, change and erase commands they use) and records that break
// the table's constraints, as old data may. Everything else writes through
// the cursor's own posts (cursor_rows.h).
//
// TRecordWriter appends, changes and deletes records of an open table:
// under the table's write lock (taken and released here unless the caller
// holds it), it takes or reuses a record slot, writes the field values, keeps
// the key of every index (primary, secondaries and "Sys Deleted", one key per
// record slot: state byte and record id) and the table's record count, then
// writes out as a shared table does (records, pages and both headers) or,
// for an exclusive table, only marks the headers changed. Inside a
// transaction the changes stay buffered. A key that a unique index holds
// already is refused with ORDO_KEYVIOL before anything changes. Tables
// written here use language 0 and ascending indexes. Blob fields are null.
//
// Header-only, so benchmarks can use it without the test library.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/record_values.h"
#include "engine/cursor/testing/table_check.h"
#include "engine/files/engine_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/testing/index_tree_cursor.h"

namespace ordo::test {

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
    uint32_t number = 0;
    Frame(true, [&] {
      CheckUnique(image.data(), 0);
      const uint32_t next = table_.GetDataFile().GetNextRecordNumber();
      TRecord* record = nullptr;
      while (!table_.TakeFreeRecord(this, record)) {
      }
      TPin pin(table_, record);
      number = record->GetNumber();
      if (number != next) RemoveKey(kDeletedIndexSlot, record->GetBuffer(), number);
      record->Clear(true);
      record->CopyFieldData(image.data());
      for (uint8_t slot : KeptIndexSlots(table_)) AddKey(slot, record->GetBuffer(), number);
      table_.IncRecordCount();
    });
    return number;
  }

  // Gives an active record new values, moving the keys that change.
  void Change(uint32_t recordNo, const TRecordValues& values) {
    const std::vector<uint8_t> image = EncodeRecord(table_, values);
    bool keysMoved = false;
    Frame(keysMoved, [&] {
      TRecord* record = Active(recordNo);
      TPin pin(table_, record);
      std::vector<uint8_t> full(image.begin(), image.begin() + record->GetSize());
      std::memcpy(full.data(), record->GetBuffer(), kRecordHeaderSize);
      CheckUnique(full.data(), recordNo);
      const std::vector<uint8_t> before(record->GetBuffer(),
                                        record->GetBuffer() + record->GetSize());
      record->CopyFieldData(image.data());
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
  void Delete(uint32_t recordNo) {
    Frame(true, [&] {
      TRecord* record = Active(recordNo);
      TPin pin(table_, record);
      for (uint8_t slot : KeptIndexSlots(table_)) RemoveKey(slot, record->GetBuffer(), recordNo);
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
      while (!table_.GetRecordBuffer(this, recordNo, record, {.Forward = true})) {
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
    try {
      change();
      if (table_.GetExclusive()) {
        table_.MarkHeadersChanged({.Data = true, .Index = indexHeader});
      } else {
        table_.FlushTableBuffers({.DataHeader = true, .IndexHeader = indexHeader});
      }
    } catch (...) {
      if (lockedHere) table_.WriteUnlockTable();
      throw;
    }
    if (lockedHere) table_.WriteUnlockTable();
  }

  TRecord* Active(uint32_t recordNo) {
    TRecord* record = nullptr;
    while (!table_.GetRecordBuffer(this, recordNo, record, {.Forward = true})) {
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
};

}  // namespace ordo::test
