// Filling an empty table held exclusively in runs of records (TAppendFill,
// declared in data_cursor.h).
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_table.h"
#include "engine/files/field_types.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_header.h"
#include "engine/storage/index_loader.h"
#include "platform/try_finally.h"

namespace ordo {

namespace {

// The records laid out in memory before a run is written (a buffer the
// allocator keeps on its heap, so a fill per execution costs no new pages).
constexpr size_t kFillRunBytes = 64 * 1024;

void PutWord(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

TDataCursor::TAppendFill::TAppendFill(TDataCursor& cursor) : cursor_(cursor) {
  cursor.CheckOpen();
  if (!cursor.backend_->WritesTableFiles() || !cursor.exclusive_ || cursor.readOnly_ ||
      cursor.suppressAutoInc_) {
    return;
  }
  TDataTable& table = *cursor.table_;
  TDataFile& data = table.GetDataFile();
  if (table.GetInTransaction() || table.GetReadOnly()) return;
  if (!cursor.KeptIndexNumbers().empty() || data.GetBlobFieldCount() != 0 ||
      cursor.GetIndexDesc(kTextIndexSlot).FieldNumbers[0] != 0) {
    return;
  }
  // Empty: no record, not even a deleted one, and no "Sys Deleted" key.
  if (data.GetNextRecordNumber() != 1 || cursor.GetTableRecordCount() != 0 ||
      table.GetRootPageNumber(kDeletedIndexSlot) != 0) {
    return;
  }
  recordSize_ = data.GetRecordSize();
  if (recordSize_ < kRecordHeaderSize) return;
  firstId_ = data.GetLastRecordID() + 1;
  inRuns_ = true;
}

TDataCursor::TAppendFill::~TAppendFill() {
  if (!inRuns_ || finished_ || count_ == 0) return;
  // The table is emptied again: the records written past its end go, and
  // so does whatever a failed Finish left half made (a temporary result
  // goes whole at its close anyway).
  try {
    cursor_.EmptyTable();
  } catch (...) {
    // The bytes past the end are no record of the table.
  }
}

void TDataCursor::TAppendFill::Append(uint8_t* recordBuffer) {
  // After Finish the table holds records: the plain append goes on.
  if (!inRuns_ || finished_) {
    cursor_.AppendRecord(recordBuffer, false);
    return;
  }
  cursor_.CheckRecordConstraints(recordBuffer);
  // Ids as the table's counter would hand them out, refused where it would.
  if (uint64_t(firstId_) + count_ > kMaxCounterId) cursor_.RaiseCursorError(ORDO_FLDLIMIT);
  const uint32_t id = firstId_ + count_;
  const uint32_t recordNo = count_ + 1;
  SetRecordID(recordBuffer, id);
  recordBuffer[0] = rsActive;
  if (pending_ == nullptr) {
    runRecords_ = static_cast<uint32_t>(std::max<size_t>(1, kFillRunBytes / recordSize_));
    pending_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(runRecords_) * recordSize_);
  }
  uint8_t* image = pending_.get() + size_t(count_ - written_) * recordSize_;
  image[0] = rsActive;
  PutWord(image + 1, recordNo);
  PutWord(image + kRecordIdOffset, id);
  std::memcpy(image + kRecordHeaderSize, recordBuffer + kRecordHeaderSize,
              recordSize_ - kRecordHeaderSize);
  ++count_;
  if (count_ - written_ >= runRecords_) WritePending();
}

void TDataCursor::TAppendFill::WritePending() {
  const uint32_t count = count_ - written_;
  if (count == 0) return;
  cursor_.table_->GetDataFile().WriteAppendedImages(written_ + 1, pending_.get(), count);
  written_ += count;
}

void TDataCursor::TAppendFill::Finish() {
  if (finished_) return;
  if (!inRuns_ || count_ == 0) {
    finished_ = true;
    return;
  }
  // A fill that never reached the file stays in memory: its records go to
  // the cache, as appends of an exclusive table do.
  const bool cached = written_ == 0;
  if (!cached) WritePending();
  TDataCursor& c = cursor_;
  const uint8_t savedIndex = c.indexNumber_;
  const TKeyPath savedPath = c.keyPath_;
  platform::TryFinally(
      [&] {
        // "Sys Deleted": the status byte and id of records 1 .. n, which
        // ascend as the records do.
        c.SelectIndexNumber(kDeletedIndexSlot);
        TIndexLoader loader(c.table_->GetIndexFile(), &c);
        uint8_t header[kRecordHeaderSize] = {};
        uint8_t key[kKeyBufferSize] = {};
        SetRecordID(header, firstId_);
        c.BuildDeletedIndexKey(header, key, header);
        loader.AddRun(count_, 1, [&](uint32_t i) -> const uint8_t* {
          // From key to key only the id after the status byte changes.
          EncodeIntegerKey(static_cast<int32_t>(firstId_ + i), key + 1);
          return key;
        });
        loader.Finish();
      },
      [&] {
        c.SelectIndexNumber(savedIndex);
        c.keyPath_ = savedPath;
      });
  TDataFile& data = c.table_->GetDataFile();
  if (cached) {
    data.CacheAppendedImages(pending_.get(), count_, firstId_ + count_ - 1);
  } else {
    data.AdoptAppendedRecords(count_, firstId_ + count_ - 1);
  }
  c.SetTableRecordCount(count_);
  finished_ = true;
  c.FlushBuffers({.DataHeader = true, .IndexHeader = true});
}

}  // namespace ordo
