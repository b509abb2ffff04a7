#pragma once
// The BLOB and full-text steps of a post, run through a cursor around the
// record writer (record_writer.h), for tests and benchmarks until the cursor
// writes records itself.
//
// TCursorPost appends, changes and deletes a record from a record buffer
// the way a post does: before anything changes, the buffer's BLOB
// references are checked (10030 for a negative one naming no open value)
// and the changed open values must belong to one record (8963); then, under
// the table's write lock, the record is written and its words go into the
// "Sys Text" index, the changed values get new BLOB ids and are saved, the
// record receives their stored references and the values opened with the
// record are freed. A delete first empties every BLOB value of the record.
//
// Header-only, so benchmarks can use it without the test library.

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/cursor/testing/record_writer.h"

namespace ordo::test {

class TCursorPost {
 public:
  explicit TCursorPost(TDataCursor& cursor) : cursor_(cursor) {}

  // A new record from the buffer, which then holds the record as stored;
  // answers its physical record number.
  uint32_t Append(uint8_t* buffer) {
    Check(buffer);
    TRecordWriter writer(*cursor_.GetTable());
    return writer.AppendImage(buffer, [&](uint8_t* record) {
      cursor_.InsertRecordWords(record);
      SaveBlobs(record, false);
      std::memcpy(buffer, record, cursor_.GetRecordSize());
    });
  }

  // The stored record recordNo takes the buffer's field data.
  void Modify(uint32_t recordNo, uint8_t* buffer) {
    Check(buffer);
    TRecordWriter writer(*cursor_.GetTable());
    writer.ChangeImage(recordNo, buffer, [&](uint8_t* record, const uint8_t* before) {
      cursor_.UpdateRecordWords(record, before);
      SaveBlobs(record, false);
      std::memcpy(buffer, record, cursor_.GetRecordSize());
    });
  }

  void Delete(uint32_t recordNo) {
    TRecordWriter writer(*cursor_.GetTable());
    writer.Delete(recordNo, [&](uint8_t* record) {
      cursor_.TruncateRecordBlobs(record);
      cursor_.DeleteRecordWords(record);
      SaveBlobs(record, true);
    });
  }

 private:
  void Check(const uint8_t* buffer) {
    cursor_.CheckBlobReferences(buffer);
    cursor_.CheckChangedBlobs();
  }

  void SaveBlobs(uint8_t* record, bool asTableField) {
    cursor_.AssignNewBlobIds(record, asTableField);
    cursor_.SaveChangedBlobs();
    cursor_.PutBlobFields(record, asTableField);
    cursor_.FreeAllBlobs(false);
  }

  TDataCursor& cursor_;
};

}  // namespace ordo::test
