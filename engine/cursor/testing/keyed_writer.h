#pragma once
// Records written with the keys the cursor itself builds, for tests and
// benchmarks of index order in every language and key direction (the
// record writer of record_writer.h keeps byte-order keys only).
//
// TKeyedWriter works through an open cursor: Append takes a record slot,
// writes the values, and inserts the record's key into every index of the
// table (primary unless the table has none, the secondaries and "Sys
// Deleted") with the cursor's BuildKey and InsertKey; the cursor's current
// index is restored afterwards. Finish writes everything out and makes the
// cursor recompute its range positions and bitmaps. The caller holds the
// table exclusively or under its write lock.
//
// Header-only, so benchmarks can use it without the test library.

#include <cstdint>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/record_writer.h"
#include "engine/storage/record.h"

namespace ordo::test {

class TKeyedWriter {
 public:
  explicit TKeyedWriter(TDataCursor& cursor) : cursor_(cursor), table_(*cursor.GetTable()) {}

  uint32_t Append(const TRecordValues& values) {
    const std::vector<uint8_t> image = EncodeRecord(table_, values);
    TRecord* record = nullptr;
    while (!table_.TakeFreeRecord(nullptr, record)) {
    }
    record->Clear(true);
    record->CopyFieldData(image.data());
    const uint32_t number = record->GetNumber();
    const std::vector<uint8_t> stored(record->GetBuffer(), record->GetBuffer() + record->GetSize());
    table_.UnpinRecord(record);
    const uint8_t saved = cursor_.GetCurrentIndexNumber();
    std::vector<uint8_t> key(kKeyBufferSize, 0);
    for (uint8_t slot : KeptIndexSlots(table_)) {
      cursor_.SelectIndexNumber(slot);
      cursor_.BuildKey(stored.data(), key.data(), stored.data());
      cursor_.InsertKey(key.data(), number);
    }
    cursor_.SelectIndexNumber(saved);
    table_.IncRecordCount();
    return number;
  }

  void Finish() {
    table_.FlushTableBuffers(false, true, true, false, false);
    cursor_.RecalcRangeAndFilters();
  }

 private:
  TDataCursor& cursor_;
  TDataTable& table_;
};

}  // namespace ordo::test
