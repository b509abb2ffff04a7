/*
 * Gives stream access to a blob field of the dataset's active record by passing each operation to
 * the dataset's cursor. The constructor opens the blob, reads and writes then work at position_,
 * and the destructor either releases the blob or marks the field modified and announces the
 * change. Cursor calls run through Guarded, so a returned code and a thrown exception are handled
 * in one place; a kept exception is normally rethrown as it was, and a bare code goes through
 * Raise.
 */
#include "engine/dataset/ordo_blob_stream.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include "engine/dataset/ordo_dataset.h"
#include "engine/files/engine_error.h"
#include "toolkit/data/exception_handler.h"
#include "toolkit/data/messages.h"

namespace ordo {

namespace {

// The largest size a value may reach (4 GiB - 1).
constexpr int64_t kMaxBlobEnd = std::numeric_limits<uint32_t>::max();

// The cast gives null both for a field without a dataset and for one in another kind of dataset,
// and both raise the same error. It runs in the initializer list, so no stream comes into being
// then.
TOrdoDataSet& DataSetOf(tk::TBlobField& field) {
  auto* dataSet = dynamic_cast<TOrdoDataSet*>(field.DataSet());
  if (dataSet == nullptr) tk::DatabaseErrorFmt(tk::kFieldNoDataSet, {field.DisplayName()});
  return *dataSet;
}

// Runs a cursor operation that answers a code; an exception becomes its
// engine code and is kept.
template <class Operation>
uint16_t Guarded(Operation&& operation, std::exception_ptr& error) {
  try {
    return operation();
  } catch (...) {
    error = std::current_exception();
    return ExceptionToErrorCode(error);
  }
}

}  // namespace

TOrdoBlobStream::TOrdoBlobStream(tk::TBlobField& field, tk::TBlobStreamMode mode)
    : field_(field),
      dataSet_(DataSetOf(field)),
      fieldNo_(static_cast<uint16_t>(std::clamp<int32_t>(field.FieldNo(), 0, UINT16_MAX))) {
  bool retry = true;
  for (;;) {
    // The buffer is fetched again on each pass, because a refresh may change the active record.
    // Without one the stream stays unopened: reads and writes return 0 and the destructor does
    // nothing.
    record_ = dataSet_.GetActiveRecBuf();
    if (record_ == nullptr) return;
    if (field_.Modified()) break;  // the value is open for this record already
    uint8_t access = kBlobRead;
    if (mode != tk::bmRead) {
      if (field_.ReadOnly()) tk::DatabaseErrorFmt(kFieldCannotBeModified, {field_.FieldName()});
      if (dataSet_.State() != tk::dsEdit && dataSet_.State() != tk::dsInsert)
        tk::DatabaseError(std::string(kNotEditOrInsert));
      access = kBlobWrite;
    }
    TDataCursor* cursor = dataSet_.Handle();
    if (cursor == nullptr) break;
    uint32_t size = 0;
    std::exception_ptr error;
    const uint16_t code =
        Guarded([&] { return cursor->OpenBlob(fieldNo_, record_, access, size); }, error);
    if (code == ORDO_KEYORRECDELETED && access == kBlobRead && retry &&
        dataSet_.State() == tk::dsBrowse) {
      // The value changed under the record: read the record again, once.
      retry = false;
      dataSet_.Refresh();
      continue;
    }
    if (code != 0) {
      // A deleted record or key is reported through Raise even when an exception was kept, so that
      // the error names the field.
      if (error && code != ORDO_KEYORRECDELETED) std::rethrow_exception(error);
      Raise(code);
    }
    break;
  }
  opened_ = true;
  // Write mode starts from an empty value, and this alone marks the stream modified, even if
  // nothing is written afterwards. The other modes keep the existing content.
  if (mode == tk::bmWrite) TruncateAt(0);
}

// The field is marked before its flag is tested, so a value just written is not freed; only an
// unmodified one is released. An exception from the change event is handed to the toolkit's
// handler, since it must not leave a destructor.
TOrdoBlobStream::~TOrdoBlobStream() {
  if (!opened_) return;
  if (modified_) field_.SetModified(true);
  if (!field_.Modified() && dataSet_.Handle() != nullptr)
    static_cast<void>(dataSet_.Handle()->FreeBlob(fieldNo_, record_, false));
  if (modified_) {
    try {
      dataSet_.DataEvent(tk::deFieldChange, reinterpret_cast<intptr_t>(&field_));
    } catch (...) {
      tk::HandleCurrentException(&dataSet_);
    }
  }
}

// The cursor gets the first chance to raise the error; the second call serves when there is no
// cursor or its check returns.
void TOrdoBlobStream::Raise(uint16_t code) const {
  if (TDataCursor* cursor = dataSet_.Handle()) cursor->CheckFieldResult(code, field_.FieldName());
  RaiseEngineError(code, {.Field = field_.FieldName()});
}

void TOrdoBlobStream::Check(uint16_t code) const {
  if (code != 0) Raise(code);
}

// Reaching the end of the value is not an error: the bytes obtained are counted and returned, and
// a start beyond the end gives 0. A count above 4 GiB - 1 is cut to that limit, so callers must
// use the returned number.
int64_t TOrdoBlobStream::Read(void* buffer, int64_t count) {
  TDataCursor* cursor = dataSet_.Handle();
  if (!opened_ || cursor == nullptr || count <= 0) return 0;
  if (position_ > kMaxBlobEnd) Raise(ORDO_INVALIDBLOBLEN);
  const auto wanted = static_cast<uint32_t>(std::min<int64_t>(count, kMaxBlobEnd));
  uint32_t bytesRead = 0;
  std::exception_ptr error;
  const uint16_t code = Guarded(
      [&] {
        return cursor->GetBlob(fieldNo_, record_, static_cast<uint32_t>(position_), buffer, wanted,
                               bytesRead, false);
      },
      error);
  if (code == 0 || code == ORDO_ENDOFBLOB) {
    position_ += bytesRead;
    return bytesRead;
  }
  if (code == ORDO_INVALIDBLOBOFFSET) return 0;
  if (error) std::rethrow_exception(error);
  Raise(code);
}

int64_t TOrdoBlobStream::Write(const void* buffer, int64_t count) {
  if (!opened_ || count <= 0) return 0;
  if (TDataCursor* cursor = dataSet_.Handle()) {
    // Comparing with the remaining room avoids adding first. At position 4294967290, 5 bytes still
    // fit below the limit of 4294967295, and 6 raise the error.
    if (position_ > kMaxBlobEnd || count > kMaxBlobEnd - position_) Raise(ORDO_INVALIDBLOBLEN);
    std::exception_ptr error;
    const uint16_t code = Guarded(
        [&] {
          return cursor->PutBlob(fieldNo_, record_, static_cast<uint32_t>(position_), buffer,
                                 static_cast<uint32_t>(count), false);
        },
        error);
    if (code != 0) {
      if (error) std::rethrow_exception(error);
      Raise(code);
    }
  }
  // Reached only when the whole block was accepted, so a failed write leaves the position and the
  // modified mark as they were.
  position_ += count;
  modified_ = true;
  return count;
}

int64_t TOrdoBlobStream::Seek(int64_t offset, tk::TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case tk::soBeginning:
      break;
    case tk::soCurrent:
      base = position_;
      break;
    case tk::soEnd:
      base = GetBlobSize();
      break;
  }
  // Positions stay inside 0 .. 2^62 so that no sum below can overflow.
  constexpr int64_t kLimit = int64_t{1} << 62;
  // With a value of 100 bytes, -30 from the end gives 70, while -101 would fall before the start
  // and raises. A position past the end is accepted here.
  if (offset > kLimit || offset < -kLimit || base + offset < 0) Raise(ORDO_INVALIDBLOBOFFSET);
  position_ = std::min(base + offset, kLimit);
  return position_;
}

void TOrdoBlobStream::SetSize(int64_t size) {
  if (size < 0) Raise(ORDO_INVALIDBLOBOFFSET);
  TruncateAt(size);
}

void TOrdoBlobStream::Truncate() {
  TruncateAt(position_);
}

// Shared by write mode, SetSize and Truncate. It leaves position_ alone, so after a cut the
// position may lie beyond the new end.
void TOrdoBlobStream::TruncateAt(int64_t size) {
  if (!opened_) return;
  if (TDataCursor* cursor = dataSet_.Handle()) {
    if (size > kMaxBlobEnd) Raise(ORDO_INVALIDBLOBLEN);
    std::exception_ptr error;
    const uint16_t code = Guarded(
        [&] { return cursor->TruncateBlob(fieldNo_, record_, static_cast<uint32_t>(size), false); },
        error);
    if (code != 0) {
      if (error) std::rethrow_exception(error);
      Raise(code);
    }
  }
  modified_ = true;
}

// An unopened stream or a missing cursor counts as size 0, so seeking from the end then works as
// from the beginning.
int64_t TOrdoBlobStream::GetBlobSize() {
  TDataCursor* cursor = dataSet_.Handle();
  if (!opened_ || cursor == nullptr) return 0;
  uint32_t size = 0;
  std::exception_ptr error;
  const uint16_t code =
      Guarded([&] { return cursor->GetBlobSize(fieldNo_, record_, size, false); }, error);
  if (code != 0) {
    if (error) std::rethrow_exception(error);
    Raise(code);
  }
  return size;
}

}  // namespace ordo
