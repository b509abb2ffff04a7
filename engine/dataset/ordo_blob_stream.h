#pragma once
// TOrdoBlobStream: the stream through which a BLOB field (memo, graphic,
// binary) of a TOrdoDataSet reads and writes its value for the record
// buffer of the dataset's current state. It works on the cursor's open
// in-memory copy of the value, so nothing reaches the table files before
// the record is posted, and a cancel drops what was written.
//
// Opening: bmRead opens the value for reading; bmWrite and bmReadWrite need
// a field that is not read-only and a dataset in dsEdit or dsInsert ("Field
// %s cannot be modified.", "Table is not in edit or insert mode."), and
// bmWrite starts from an empty value. A field already marked modified for
// the active record has its value open: the stream shares it. A value that
// changed under a browsed record is read again once after a refresh; a
// second change (or an edit in progress, which a refresh would end) raises
// the engine's 8708. A state without a record buffer gives a closed stream
// (reads 0 bytes, writes nothing).
//
// Positions are 64-bit and never negative (a seek before the start raises
// 9998 and keeps the position); a transfer that would reach 4 GiB raises
// 10029 before the engine is called. Engine codes are raised with the
// table's and the field's names.
//
// Destruction: a stream that wrote marks the field modified for the active
// record (the value stays open until post or cancel) and sends the field
// change event (an exception there goes to the application's exception
// hook); a value that is not marked modified is released.

#include <cstdint>

#include "toolkit/data/blob_field.h"
#include "toolkit/data/data_set.h"
#include "toolkit/data/stream.h"

namespace ordo {

class TOrdoDataSet;

class TOrdoBlobStream : public tk::TStream {
 public:
  TOrdoBlobStream(tk::TBlobField& field, tk::TBlobStreamMode mode);
  ~TOrdoBlobStream() override;
  TOrdoBlobStream(const TOrdoBlobStream&) = delete;
  TOrdoBlobStream& operator=(const TOrdoBlobStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, tk::TSeekOrigin origin) override;
  int64_t Size() override { return GetBlobSize(); }
  // Cuts (or zero-extends) the value to size bytes; the position stays.
  void SetSize(int64_t size) override;
  // Cuts the value at the position.
  void Truncate();
  int64_t GetBlobSize();

  bool Opened() const noexcept { return opened_; }

 private:
  void TruncateAt(int64_t size);
  [[noreturn]] void Raise(uint16_t code) const;
  void Check(uint16_t code) const;

  tk::TBlobField& field_;
  TOrdoDataSet& dataSet_;
  tk::TRecordBuffer record_ = nullptr;
  uint16_t fieldNo_ = 0;
  bool opened_ = false;
  bool modified_ = false;
  int64_t position_ = 0;
};

}  // namespace ordo
