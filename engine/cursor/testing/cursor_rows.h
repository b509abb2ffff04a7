#pragma once
// Records written through the cursor's own posts, for tests and benchmarks:
// values (record_values.h) put into a cursor's record buffer, and append,
// change and delete by physical record number through AppendRecord,
// ModifyRecord and DeleteRecord, so every index, "Sys Deleted", the
// deleted-record chain, the record count, the record locks and the cursor's
// bitmaps and position are kept as a program's post keeps them.
//
// The cursor is one in physical record order on a table without computed
// fields (its record buffer is the stored record). Each change is a post of
// its own under the session's lock protocol: a record another cursor holds
// is refused with 10258, a key a unique index holds with 9729.
//
// Header-only, so benchmarks can use it without the test library.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_directory.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/record_values.h"

namespace ordo::test {

// Writes the values into the record buffer: field position p takes
// values[p - 1] (std::monostate: blank) for each p up to values.size(),
// except the auto-increment field and the positions keep marks.
inline void PutValues(const TDataTable& table, uint8_t* buffer, const TRecordValues& values,
                      const std::vector<bool>& keep = {}) {
  const std::vector<uint8_t> image = EncodeRecord(table, values);
  for (uint16_t position = 1; position <= table.GetFieldCount() && position <= values.size();
       ++position) {
    TFieldDescriptor field{};
    table.GetFieldDescriptor(position, field);
    if (IsAutoIncrement(field) || (position <= keep.size() && keep[position - 1])) continue;
    std::memcpy(buffer + field.Offset, image.data() + field.Offset, 1u + field.PhysicalSize);
  }
}

// Stands the cursor on physical record recordNo (ORDO_RECNOTFOUND when it
// is no visible record).
inline void StandOnSlot(TDataCursor& cursor, uint32_t recordNo) {
  if (!cursor.IsPhysicalOrder()) throw std::invalid_argument("a cursor in physical order");
  if (!cursor.SetToBookmark(&recordNo, false, false) ||
      cursor.GetPhysicalRecordNumber() != recordNo) {
    RaiseEngineError(ORDO_RECNOTFOUND, {.Table = cursor.GetTableName()});
  }
}

// Stands the cursor on physical record recordNo and reads it into buffer.
inline void ReadAtSlot(TDataCursor& cursor, uint32_t recordNo, std::vector<uint8_t>& buffer) {
  StandOnSlot(cursor, recordNo);
  buffer.assign(cursor.GetRecordSize(), 0);
  if (const uint16_t code = cursor.GetCurrentRecord(buffer.data()); code != 0) {
    RaiseEngineError(code, {.Table = cursor.GetTableName()});
  }
}

// Appends a record made by InitRecord with the values; answers its physical
// record number (the cursor stands on it).
inline uint32_t AppendRow(TDataCursor& cursor, const TRecordValues& values) {
  std::vector<uint8_t> buffer(cursor.GetRecordSize());
  cursor.InitRecord(buffer.data());
  PutValues(*cursor.GetTable(), buffer.data(), values);
  cursor.AppendRecord(buffer.data());
  return cursor.GetPhysicalRecordNumber();
}

// Writes the values over physical record recordNo.
inline void ChangeRow(TDataCursor& cursor, uint32_t recordNo, const TRecordValues& values) {
  std::vector<uint8_t> buffer;
  ReadAtSlot(cursor, recordNo, buffer);
  PutValues(*cursor.GetTable(), buffer.data(), values);
  cursor.ModifyRecord(buffer.data());
}

// Deletes physical record recordNo.
inline void DeleteRow(TDataCursor& cursor, uint32_t recordNo) {
  std::vector<uint8_t> buffer;
  ReadAtSlot(cursor, recordNo, buffer);
  cursor.DeleteRecord(buffer.data());
}

// --- Posts of a record buffer the caller made (its BLOB values opened with
// it, InitRecord or EncodeRecord for a new one), by physical record number
// (DeleteRow deletes).

// Appends the buffer, which then holds the record as stored; answers its
// physical record number.
inline uint32_t AppendBuffer(TDataCursor& cursor, uint8_t* buffer) {
  cursor.AppendRecord(buffer);
  return cursor.GetPhysicalRecordNumber();
}

// Writes the buffer over physical record recordNo.
inline void ModifyAtSlot(TDataCursor& cursor, uint32_t recordNo, uint8_t* buffer) {
  StandOnSlot(cursor, recordNo);
  cursor.ModifyRecord(buffer);
}

// Appends rows rowOf(1) .. rowOf(count) to the closed table name through a
// cursor holding it exclusively (written out as the cursor closes).
template <class RowOf>
void FillTable(TDataDirectory& directory, std::string_view name, uint32_t count, RowOf&& rowOf) {
  TDataCursor cursor(directory);
  cursor.SetTableName(name);
  cursor.SetPhysicalOrder(true);
  cursor.SetExclusive(true);
  cursor.OpenCursor();
  for (uint32_t i = 1; i <= count; ++i) AppendRow(cursor, rowOf(i));
  cursor.CloseCursor();
}

}  // namespace ordo::test
