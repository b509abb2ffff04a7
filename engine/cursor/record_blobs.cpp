// BLOB values of a cursor's records (TRecordBlobs): the open-BLOB list and
// the routines a post calls to save, re-identify, empty and free a record's
// values.
//
// A BLOB field in a record buffer is its null byte, a 4-byte reference and
// the 4-byte BLOB id. A stored record holds the first block of the value's
// chain (0: no value); while the value is open in this cursor the buffer
// holds the negated identity of the open value instead, with the null byte
// set exactly when the value is not empty. Reads, writes and truncation work
// on the in-memory copy; only a post (SaveChangedBlobs) reaches the blob file,
// and freeing a value without a post drops its changes.
//
// Sizes and offsets are computed in 64 bits: a value never grows beyond
// 4 GiB - 1 (10029), growth fills the gap with zero bytes, and running out of
// memory answers 11016.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "engine/cursor/record_blobs.h"

#include "engine/cursor/cursor_backend.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/data_session.h"
#include "engine/cursor/data_table.h"
#include "engine/files/engine_error.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/record.h"

namespace ordo {

namespace {

constexpr uint32_t kReferenceOffset = 1;  // after the null byte
constexpr uint32_t kBlobIdOffset = 5;     // after the reference

int32_t LoadReference(const uint8_t* recordBuffer, uint32_t fieldOffset) {
  int32_t reference = 0;
  std::memcpy(&reference, recordBuffer + fieldOffset + kReferenceOffset, 4);
  return reference;
}

// The reference and the null byte: not blank exactly when valuePresent.
void StoreReference(uint8_t* recordBuffer, uint32_t fieldOffset, int32_t reference,
                    bool valuePresent) {
  recordBuffer[fieldOffset] = valuePresent ? 1 : 0;
  std::memcpy(recordBuffer + fieldOffset + kReferenceOffset, &reference, 4);
}

uint32_t LoadBlobId(const uint8_t* recordBuffer, uint32_t fieldOffset) {
  uint32_t id = 0;
  std::memcpy(&id, recordBuffer + fieldOffset + kBlobIdOffset, 4);
  return id;
}

void StoreBlobId(uint8_t* recordBuffer, uint32_t fieldOffset, uint32_t id) {
  std::memcpy(recordBuffer + fieldOffset + kBlobIdOffset, &id, 4);
}

// A stored reference is a block number below 2^31, so it reads the same as
// a signed or an unsigned value.
uint32_t StoredReference(const TOpenBlob& blob) {
  return blob.Value->GetFirstBlock();
}

// Whether the buffer's field holds the value's negated identity: the value
// belongs to the record the buffer holds.
bool NamesOpenBlob(const uint8_t* recordBuffer, const TOpenBlob& blob) {
  return static_cast<int64_t>(LoadReference(recordBuffer, blob.FieldOffset)) ==
         -int64_t{blob.Identity};
}

// The negated identity goes back into the field, blank for an empty value.
void StoreOpenReference(uint8_t* recordBuffer, const TOpenBlob& blob) {
  StoreReference(recordBuffer, blob.FieldOffset, -blob.Identity, blob.Value->GetSize() > 0);
}

}  // namespace

const TFieldDescriptor& TRecordBlobs::BlobFieldAt(uint16_t fieldNo, bool asTableField,
                                                  TFieldDescriptor& scratch) const {
  return asTableField ? cursor_.TableFieldAt(fieldNo, scratch) : cursor_.FieldAt(fieldNo);
}

int32_t TRecordBlobs::NewBlobIdentity() const {
  // Identities are handed out in rising order, so a stale negative reference
  // rarely names a later value; after 2^31 - 1 they start again at 1,
  // skipping those still open.
  int32_t candidate = lastBlobIdentity_;
  for (;;) {
    candidate = candidate >= std::numeric_limits<int32_t>::max() ? 1 : candidate + 1;
    if (!FindOpenBlob(candidate)) return candidate;
  }
}

bool TRecordBlobs::FindOpenBlob(int32_t identity) const {
  return std::any_of(openBlobs_.begin(), openBlobs_.end(),
                     [&](const TOpenBlob& blob) { return blob.Identity == identity; });
}

uint16_t TRecordBlobs::FindBlobOf(uint16_t fieldNo, const uint8_t* recordBuffer, bool asTableField,
                                  TOpenBlob*& blob) {
  blob = nullptr;
  cursor_.CheckOpen();
  TFieldDescriptor scratch{};
  const TFieldDescriptor& field = BlobFieldAt(fieldNo, asTableField, scratch);
  if (field.FieldType != eftBlob) return ORDO_NOTABLOB;
  const int32_t reference = LoadReference(recordBuffer, field.Offset);
  if (reference >= 0 || reference == std::numeric_limits<int32_t>::min()) {
    return ORDO_INVALIDBLOBHANDLE;
  }
  for (TOpenBlob& open : openBlobs_) {
    // The identity must be open for this very field: a reference copied into
    // another field names nothing.
    if (open.Identity == -reference && open.FieldOffset == field.Offset) {
      blob = &open;
      return ORDO_NONE;
    }
  }
  return ORDO_INVALIDBLOBHANDLE;
}

uint16_t TRecordBlobs::OpenBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode,
                                uint32_t& size, const TOpenBlobOptions& options) {
  size = 0;
  cursor_.CheckOpen();
  TFieldDescriptor scratch{};
  const TFieldDescriptor& field = BlobFieldAt(fieldNo, options.AsTableField, scratch);
  if (field.FieldType != eftBlob) return ORDO_NOTABLOB;
  std::unique_ptr<TBlobBuffer> fetched;
  const auto open = [&] {
    return AddOpenBlob(field, fieldNo, recordBuffer, mode, options, std::move(fetched), size);
  };
  // A value read with its record reads nothing of the table now: no lock is
  // taken for it. A value opened to be written is read along as well: its
  // record's next fetch (an edit moving from record to record) brings it
  // under the fetch's lock, with the block numbers its save reuses.
  const int32_t reference = LoadReference(recordBuffer, field.Offset);
  if (reference > 0 && (mode == kBlobRead || mode == kBlobWrite) && !options.AsTableField) {
    NoteBlobRead(field);
    fetched = TakeFetchedBlob(field, recordBuffer);
  }
  if (fetched != nullptr) return open();
  return cursor_.NestedReadFramed(open);
}

uint16_t TRecordBlobs::AddOpenBlob(const TFieldDescriptor& field, uint16_t fieldNo,
                                   uint8_t* recordBuffer, uint8_t mode,
                                   const TOpenBlobOptions& options,
                                   std::unique_ptr<TBlobBuffer> fetched, uint32_t& size) {
  const bool asTableField = options.AsTableField;
  const bool freeWithRecord = options.FreeWithRecord;
  const int32_t reference = LoadReference(recordBuffer, field.Offset);
  if (reference < 0) {
    TOpenBlob* open = nullptr;
    const uint16_t code = FindBlobOf(fieldNo, recordBuffer, asTableField, open);
    if (code == ORDO_NONE) {
      if (mode == kBlobWrite) open->FreeWithRecord = freeWithRecord;
      open->Value->IncOpenCount();
      size = open->Value->GetSize();
      return ORDO_NONE;
    }
    if (!AdoptsUnaskedValue(options)) return code;
  }
  if (openBlobs_.size() >= kMaxOpenBlobs) return ORDO_OPENBLOBLIMIT;
  const uint16_t code = RequestOpen(fieldNo, recordBuffer, mode, options);
  if (code != ORDO_NONE) return code;
  TOpenBlob blob;
  try {
    const bool loaded = fetched != nullptr;
    blob.Value = loaded ? std::move(fetched) : NewBlobValue(field, recordBuffer);
    blob.Value->SetFirstBlock(static_cast<uint32_t>(reference));
    blob.Value->SetBlobID(LoadBlobId(recordBuffer, field.Offset));
    blob.Value->SetRecordBuffer(recordBuffer);
    // A value opened to be written keeps its stored chain for the save.
    // The value is held whole in memory while open: its load reads it past
    // the cache where it can, as a value read with its record is (the save
    // rewrites the blocks, or reads them again under the write lock).
    blob.Value->SetKeepChain(mode == kBlobWrite);
    blob.Value->SetReadPastCache(true);
    blob.FieldNo = field.FieldNumber;
    blob.FieldOffset = field.Offset;
    blob.RecordNo = cursor_.GetRecordLink(recordBuffer);
    blob.Mode = mode;
    blob.FreeWithRecord = freeWithRecord;
    // A stored value is loaded with its BLOB id checked in every block
    // (remotely: from the reply); a failure frees the half-made value (it
    // is not in the list yet) and gives the field its reference back.
    if (reference != 0 && !loaded) blob.Value->LoadBlob();
    blob.Value->IncOpenCount();
    NoteOpenedValue(*blob.Value, field);
    openBlobs_.reserve(kMaxOpenBlobs);
  } catch (const std::bad_alloc&) {
    StoreReference(recordBuffer, field.Offset, reference, recordBuffer[field.Offset] != 0);
    return ORDO_OSENOMEM;
  } catch (...) {
    StoreReference(recordBuffer, field.Offset, reference, recordBuffer[field.Offset] != 0);
    throw;
  }
  blob.Identity = NewBlobIdentity();
  lastBlobIdentity_ = blob.Identity;
  size = blob.Value->GetSize();
  openBlobs_.push_back(std::move(blob));
  StoreOpenReference(recordBuffer, openBlobs_.back());
  return ORDO_NONE;
}

bool TRecordBlobs::AdoptsUnaskedValue(const TOpenBlobOptions&) const {
  return false;
}

uint16_t TRecordBlobs::RequestOpen(uint16_t, uint8_t*, uint8_t, const TOpenBlobOptions&) {
  return ORDO_NONE;
}

std::unique_ptr<TBlobBuffer> TRecordBlobs::NewBlobValue(const TFieldDescriptor&, const uint8_t*) {
  return FileValue();
}

std::unique_ptr<TBlobBuffer> TRecordBlobs::FileValue() {
  TBlobFile* file = &cursor_.table_->GetBlobFile();
  if (spareValues_.empty()) return std::make_unique<TBlobBuffer>(&cursor_.blobHooks_, file);
  std::unique_ptr<TBlobBuffer> value = std::move(spareValues_.back());
  spareValues_.pop_back();
  spareBytes_ -= value->Capacity();
  value->Reuse(&cursor_.blobHooks_, file);
  return value;
}

void TRecordBlobs::KeepSpareValue(std::unique_ptr<TBlobBuffer> value) {
  if (value == nullptr) return;
  const size_t bytes = value->Capacity();
  if (spareValues_.size() >= kMostSpareValues || spareBytes_ + bytes > kMostSpareBytes) return;
  spareBytes_ += bytes;
  spareValues_.push_back(std::move(value));
}

void TRecordBlobs::NoteOpenedValue(TBlobBuffer& value, const TFieldDescriptor& field) {
  // The value as opened is what the full-text index holds for it.
  if (cursor_.IsTextIndexField(field.FieldNumber)) value.KeepOldData();
}

uint16_t TRecordBlobs::RequestFree(TOpenBlob&, uint16_t, uint8_t*, bool, bool) {
  return ORDO_NONE;
}

void TRecordBlobs::NoteBlobRead(const TFieldDescriptor& field) {
  constexpr size_t kMostNoted = 16;
  const std::pair<uint16_t, uint16_t> noted{field.FieldNumber, field.Offset};
  if (blobFieldsRead_.size() >= kMostNoted ||
      std::find(blobFieldsRead_.begin(), blobFieldsRead_.end(), noted) != blobFieldsRead_.end()) {
    return;
  }
  blobFieldsRead_.push_back(noted);
}

void TRecordBlobs::FetchRecordBlobs() {
  DropFetched(fetchedBlobs_, fetchedFirst_);
  // The records the cursor read ahead under its lock for this fetch.
  std::vector<uint32_t> batch;
  batch.swap(cursor_.visibleBatch_);
  // The usual case of a read: no BLOB field was read from the last record.
  if (blobFieldsRead_.empty()) return;
  std::vector<std::pair<uint16_t, uint16_t>> wanted;
  wanted.swap(blobFieldsRead_);
  // Only a fetch that took the short read lock itself saves the values a
  // lock of their own: without one the opens take none either.
  if (wanted.empty() || !cursor_.readLockTaken_ || cursor_.table_ == nullptr ||
      cursor_.currentRecord_ == nullptr || !cursor_.table_->HasBlobFields() ||
      !cursor_.table_->GetBlobFile().IsOpen) {
    return;
  }
  const uint8_t* record = cursor_.currentRecord_->GetBuffer();
  for (const auto& [fieldNo, offset] : wanted) {
    const int32_t reference = LoadReference(record, offset);
    if (reference <= 0) continue;
    try {
      TFetchedBlob value;
      value.Value = FileValue();
      value.Value->SetFirstBlock(static_cast<uint32_t>(reference));
      value.Value->SetBlobID(LoadBlobId(record, offset));
      value.Value->SetKeepChain(true);
      value.Value->SetReadPastCache(true);
      value.FieldNo = fieldNo;
      value.RecordNo = cursor_.GetRecordLink(record);
      value.Value->LoadBlob();
      fetchedBlobs_.push_back(std::move(value));
    } catch (...) {
      // The open reads the value again under its own lock and reports.
    }
  }
  fetchedLockSerial_ = cursor_.table_->GetLockSerial();
  // Values read ahead under an earlier lock are given up with it.
  DropFetched(aheadBlobs_, aheadFirst_);
  aheadRecords_.clear();
  if (batch.size() > 1) {
    // Kept for the next batch's numbers, so the vector keeps its room.
    cursor_.visibleBatch_.swap(batch);
    FetchValuesAhead(wanted, cursor_.GetRecordLink(record));
    cursor_.visibleBatch_.clear();
  }
}

void TRecordBlobs::FetchValuesAhead(const std::vector<std::pair<uint16_t, uint16_t>>& wanted,
                                    uint32_t currentRecordNo) {
  TDataTable& table = *cursor_.table_;
  TDataFile& data = table.GetDataFile();
  // The images are read as the cursor's records when the two layouts agree.
  const uint32_t size = data.GetRecordSize();
  if (cursor_.recordSize_ != size || size < kRecordHeaderSize) return;
  aheadImage_.resize(size);
  uint64_t bytes = 0;
  for (const uint32_t recordNo : cursor_.visibleBatch_) {
    if (recordNo == currentRecordNo || !table.HoldsRecord(recordNo)) continue;
    // A cached record: no read and no change check (the lock is held).
    if (!data.ReadRecordImage(&cursor_, recordNo, aheadImage_.data(), true, false)) break;
    if (aheadImage_[0] != rsActive) continue;
    for (const auto& [fieldNo, offset] : wanted) {
      const int32_t reference = LoadReference(aheadImage_.data(), offset);
      if (reference <= 0) continue;
      try {
        TFetchedBlob value;
        value.Value = FileValue();
        value.Value->SetFirstBlock(static_cast<uint32_t>(reference));
        value.Value->SetBlobID(LoadBlobId(aheadImage_.data(), offset));
        value.Value->SetKeepChain(true);
        value.Value->SetReadPastCache(true);
        value.FieldNo = fieldNo;
        value.RecordNo = recordNo;
        value.Value->LoadBlob();
        bytes += value.Value->GetSize();
        aheadBlobs_.push_back(std::move(value));
      } catch (...) {
        // The open reads the value again under its own lock and reports.
      }
    }
    aheadRecords_.push_back(recordNo);
    if (bytes >= kMostAheadBytes) break;
  }
  std::sort(aheadRecords_.begin(), aheadRecords_.end());
  aheadLockSerial_ = table.GetLockSerial();
}

bool TRecordBlobs::HoldsValuesAhead(uint32_t recordNo) const {
  return !aheadRecords_.empty() && cursor_.table_ != nullptr &&
         cursor_.table_->GetLockSerial() == aheadLockSerial_ &&
         std::binary_search(aheadRecords_.begin(), aheadRecords_.end(), recordNo);
}

std::unique_ptr<TBlobBuffer> TRecordBlobs::TakeFetchedBlob(const TFieldDescriptor& field,
                                                           const uint8_t* recordBuffer) {
  if (fetchedBlobs_.empty() && aheadBlobs_.empty()) return nullptr;
  const auto reference = static_cast<uint32_t>(LoadReference(recordBuffer, field.Offset));
  const uint32_t id = LoadBlobId(recordBuffer, field.Offset);
  const uint32_t recordNo = cursor_.GetRecordLink(recordBuffer);
  // A value taken leaves its entry empty; first is the first entry not
  // taken yet (a walk takes them in order).
  const auto take = [&](std::vector<TFetchedBlob>& values, size_t& first,
                        uint64_t serial) -> std::unique_ptr<TBlobBuffer> {
    if (values.empty()) return nullptr;
    if (cursor_.table_ == nullptr || cursor_.table_->GetLockSerial() != serial) {
      DropFetched(values, first);
      return nullptr;
    }
    for (size_t i = first; i < values.size(); ++i) {
      TFetchedBlob& entry = values[i];
      if (entry.Value != nullptr && entry.FieldNo == field.FieldNumber &&
          entry.RecordNo == recordNo && entry.Value->GetFirstBlock() == reference &&
          entry.Value->GetBlobID() == id) {
        std::unique_ptr<TBlobBuffer> value = std::move(entry.Value);
        while (first < values.size() && values[first].Value == nullptr) ++first;
        return value;
      }
    }
    return nullptr;
  };
  if (auto value = take(fetchedBlobs_, fetchedFirst_, fetchedLockSerial_)) return value;
  return take(aheadBlobs_, aheadFirst_, aheadLockSerial_);
}

void TRecordBlobs::DropFetched(std::vector<TFetchedBlob>& values, size_t& first) {
  for (size_t i = first; i < values.size(); ++i) KeepSpareValue(std::move(values[i].Value));
  values.clear();
  first = 0;
}

void TRecordBlobs::Clear() {
  openBlobs_.clear();
  fetchedBlobs_.clear();
  fetchedFirst_ = 0;
  aheadBlobs_.clear();
  aheadFirst_ = 0;
  aheadRecords_.clear();
  blobFieldsRead_.clear();
  spareValues_.clear();
  spareBytes_ = 0;
}

void TRecordBlobs::RemoveOpenBlob(size_t index) {
  std::unique_ptr<TBlobBuffer> value = std::move(openBlobs_[index].Value);
  openBlobs_.erase(openBlobs_.begin() + static_cast<std::ptrdiff_t>(index));
  KeepSpareValue(std::move(value));
}

uint16_t TRecordBlobs::FreeBlob(uint16_t fieldNo, uint8_t* recordBuffer, bool asTableField,
                                bool serverFlag) {
  TOpenBlob* blob = nullptr;
  uint16_t code = FindBlobOf(fieldNo, recordBuffer, asTableField, blob);
  if (code != ORDO_NONE) return code;
  blob->Value->DecOpenCount();
  if (blob->Value->GetOpenCount() > 0) return ORDO_NONE;
  code = RequestFree(*blob, fieldNo, recordBuffer, asTableField, serverFlag);
  if (code != ORDO_NONE) return code;
  // The stored reference returns to the buffer; unsaved changes are dropped.
  const uint32_t stored = StoredReference(*blob);
  StoreReference(recordBuffer, blob->FieldOffset, static_cast<int32_t>(stored), stored != 0);
  RemoveOpenBlob(static_cast<size_t>(blob - openBlobs_.data()));
  return ORDO_NONE;
}

uint16_t TRecordBlobs::GetBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                               void* buffer, uint32_t count, uint32_t& bytesRead,
                               bool asTableField) {
  bytesRead = 0;
  TOpenBlob* blob = nullptr;
  const uint16_t code = FindBlobOf(fieldNo, recordBuffer, asTableField, blob);
  if (code != ORDO_NONE) return code;
  const uint64_t size = blob->Value->GetSize();
  const uint64_t end = uint64_t(offset) + count;
  uint16_t result = ORDO_NONE;
  if (end > size) {
    result = ORDO_ENDOFBLOB;
    bytesRead = size > offset ? static_cast<uint32_t>(size - offset) : 0;
  } else {
    bytesRead = count;
  }
  const TBlobBuffer& value = *blob->Value;
  if (bytesRead > 0) std::memcpy(buffer, value.GetData() + offset, bytesRead);
  return result;
}

uint16_t TRecordBlobs::PutBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                               const void* buffer, uint32_t count, bool asTableField) {
  TOpenBlob* blob = nullptr;
  const uint16_t code = FindBlobOf(fieldNo, recordBuffer, asTableField, blob);
  if (code != ORDO_NONE) return code;
  const uint64_t end = uint64_t(offset) + count;
  if (end > std::numeric_limits<uint32_t>::max()) return ORDO_INVALIDBLOBLEN;
  try {
    // Growing fills the bytes between the old end and the offset with zeros.
    if (end > blob->Value->GetSize()) blob->Value->SetSize(static_cast<uint32_t>(end));
  } catch (const std::bad_alloc&) {
    return ORDO_OSENOMEM;
  }
  if (count > 0) {
    std::memcpy(blob->Value->GetData() + offset, buffer, count);
    // Every write is saved by the post, one that keeps the size too.
    blob->Value->SetModified(true);
  }
  StoreOpenReference(recordBuffer, *blob);
  return ORDO_NONE;
}

uint16_t TRecordBlobs::TruncateBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t newSize,
                                    bool asTableField) {
  TOpenBlob* blob = nullptr;
  const uint16_t code = FindBlobOf(fieldNo, recordBuffer, asTableField, blob);
  if (code != ORDO_NONE) return code;
  try {
    blob->Value->SetSize(newSize);
  } catch (const std::bad_alloc&) {
    return ORDO_OSENOMEM;
  }
  StoreOpenReference(recordBuffer, *blob);
  return ORDO_NONE;
}

uint16_t TRecordBlobs::GetBlobSize(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t& size,
                                   bool asTableField) {
  size = 0;
  TOpenBlob* blob = nullptr;
  const uint16_t code = FindBlobOf(fieldNo, recordBuffer, asTableField, blob);
  if (code != ORDO_NONE) return code;
  size = blob->Value->GetSize();
  return ORDO_NONE;
}

void TRecordBlobs::FreeAllBlobs(bool all, bool) {
  if (openBlobs_.empty()) return;
  for (size_t i = openBlobs_.size(); i-- > 0;) {
    if (all || openBlobs_[i].FreeWithRecord) RemoveOpenBlob(i);
  }
}

uint32_t TRecordBlobs::GetBlobBlockCount() const {
  cursor_.CheckOpen();
  return cursor_.table_->GetBlobBlockCount();
}

void TRecordBlobs::CopyBlobValue(const TFieldDescriptor& field, uint8_t* target) {
  uint8_t* source = cursor_.currentRecord_->GetBuffer();
  const uint16_t fieldNo = field.FieldNumber;
  const std::string name = field.Name.Str();
  uint32_t size = 0;
  cursor_.CheckFieldResult(OpenBlob(fieldNo, source, kBlobRead, size, {.FreeWithRecord = true}),
                           name);
  platform::TryFinally(
      [&] {
        // The target field of a zeroed buffer opens as a new, empty value.
        uint32_t targetSize = 0;
        cursor_.CheckFieldResult(
            OpenBlob(fieldNo, target, kBlobWrite, targetSize, {.FreeWithRecord = true}), name);
        TOpenBlob* from = nullptr;
        cursor_.CheckFieldResult(FindBlobOf(fieldNo, source, false, from), name);
        cursor_.CheckFieldResult(PutBlob(fieldNo, target, 0, from->Value->GetData(), size, false),
                                 name);
      },
      [&] { static_cast<void>(FreeBlob(fieldNo, source, false, true)); });
}

bool TRecordBlobs::CopyStoredValue(TDataCursor& source, uint16_t sourceOffset,
                                   const uint8_t* sourceRecord, uint16_t targetOffset,
                                   uint8_t* target) {
  const int32_t reference = LoadReference(sourceRecord, sourceOffset);
  if (reference <= 0 || !source.backend_->WritesTableFiles()) return false;
  TBlobFile& from = source.table_->GetBlobFile();
  TBlobFile& to = cursor_.table_->GetBlobFile();
  if (from.GetBlockSize() != to.GetBlockSize()) return false;
  TBlobBuffer stored(&source.blobHooks_, &from);
  stored.SetFirstBlock(static_cast<uint32_t>(reference));
  stored.SetBlobID(LoadBlobId(sourceRecord, sourceOffset));
  TBlobBuffer copy(&cursor_.blobHooks_, &to);
  copy.SaveCopyOf(stored, [this] { return cursor_.NextBlobID(); });
  // An empty value leaves the field blank, as a save of it would.
  if (copy.GetFirstBlock() == 0) return true;
  StoreReference(target, targetOffset, static_cast<int32_t>(copy.GetFirstBlock()), true);
  StoreBlobId(target, targetOffset, copy.GetBlobID());
  return true;
}

// ---------------------------------------------------------------------------
// The steps of a post
// ---------------------------------------------------------------------------

void TRecordBlobs::CheckBlobReferences(const uint8_t* recordBuffer) const {
  cursor_.CheckOpen();
  TFieldDescriptor spare{};
  for (uint16_t n = 1; n <= cursor_.GetTableFieldCount(); ++n) {
    const TFieldDescriptor& field = cursor_.TableFieldAt(n, spare);
    if (field.FieldType != eftBlob) continue;
    const int32_t reference = LoadReference(recordBuffer, field.Offset);
    if (reference >= 0) continue;
    const bool named = std::any_of(openBlobs_.begin(), openBlobs_.end(), [&](const TOpenBlob& b) {
      return b.Identity == -static_cast<int64_t>(reference) && b.FieldOffset == field.Offset;
    });
    if (!named) {
      const std::string name = field.Name.Str();
      RaiseEngineError(
          ORDO_INVALIDBLOBHANDLE,
          {.Table = cursor_.tableName_, .Database = cursor_.GetDirectoryName(), .Field = name});
    }
  }
}

void TRecordBlobs::CheckChangedBlobs() const {
  const TOpenBlob* first = nullptr;
  for (const TOpenBlob& blob : openBlobs_) {
    if (!blob.Value->IsModified()) continue;
    if (first == nullptr) {
      first = &blob;
    } else if (blob.RecordNo != first->RecordNo) {
      cursor_.RaiseCursorError(ORDO_MEMOCORRUPT);
    }
  }
}

void TRecordBlobs::AssignNewBlobIds(uint8_t* recordBuffer) {
  for (TOpenBlob& blob : openBlobs_) {
    if (!blob.Value->IsModified() || !NamesOpenBlob(recordBuffer, blob)) continue;
    const uint32_t id = cursor_.NextBlobID();
    blob.Value->SetBlobID(id);
    StoreBlobId(recordBuffer, blob.FieldOffset, id);
  }
}

bool TRecordBlobs::SaveChangedBlobs(const uint8_t* recordBuffer) {
  // Every changed value must belong to the one record before any block is
  // written, so a refused post leaves the blob file as it was.
  CheckChangedBlobs();
  bool changed = false;
  for (TOpenBlob& blob : openBlobs_) {
    if (!blob.Value->IsModified()) continue;
    if (recordBuffer != nullptr && !NamesOpenBlob(recordBuffer, blob)) continue;
    changed = true;
    if (blob.Value->GetSize() < 1) {
      // An emptied value gives its chain back; the stored reference becomes 0.
      blob.Value->FreeBlob();
      blob.Value->SetFirstBlock(0);
      blob.Value->SetModified(false);
    } else {
      blob.Value->SaveBlob();
    }
  }
  return changed;
}

void TRecordBlobs::PutBlobFields(uint8_t* recordBuffer) {
  for (const TOpenBlob& blob : openBlobs_) {
    // Values of other buffers (another record read meanwhile) stay theirs.
    if (!NamesOpenBlob(recordBuffer, blob)) continue;
    const uint32_t stored = StoredReference(blob);
    StoreReference(recordBuffer, blob.FieldOffset, static_cast<int32_t>(stored), stored != 0);
  }
}

void TRecordBlobs::TruncateRecordBlobs(uint8_t* recordBuffer) {
  cursor_.CheckOpen();
  TFieldDescriptor spare{};
  for (uint16_t n = 1; n <= cursor_.GetTableFieldCount(); ++n) {
    const TFieldDescriptor& field = cursor_.TableFieldAt(n, spare);
    if (field.FieldType != eftBlob) continue;
    uint32_t size = 0;
    cursor_.CheckFieldResult(
        OpenBlob(n, recordBuffer, kBlobWrite, size, {.AsTableField = true, .FreeWithRecord = true}),
        field.Name.Str());
    cursor_.CheckFieldResult(TruncateBlob(n, recordBuffer, 0, true), field.Name.Str());
  }
}

void TRecordBlobs::FreeRecordBlobs(uint8_t* recordBuffer) {
  for (uint16_t n = 1; n <= cursor_.fieldCount_; ++n) {
    const TFieldDescriptor& field = cursor_.FieldAt(n);
    if (field.FieldType != eftBlob || recordBuffer[field.Offset] == 0) continue;
    if (LoadReference(recordBuffer, field.Offset) >= 0) continue;
    cursor_.CheckFieldResult(FreeBlob(n, recordBuffer, false, true), field.Name.Str());
  }
}

// ---------------------------------------------------------------------------
// The BLOB steps of the record changes
// ---------------------------------------------------------------------------

std::vector<TRecordBlobs::TOpenBlobState> TRecordBlobs::KeepOpenBlobStates() const {
  std::vector<TOpenBlobState> states;
  states.reserve(openBlobs_.size());
  for (const TOpenBlob& blob : openBlobs_) {
    states.push_back({blob.Identity, blob.Value->GetFirstBlock(), blob.Value->GetBlobID(),
                      blob.Value->IsModified()});
  }
  return states;
}

void TRecordBlobs::RestoreOpenBlobStates(const std::vector<TOpenBlobState>& states) {
  for (size_t i = openBlobs_.size(); i-- > 0;) {
    TOpenBlob& blob = openBlobs_[i];
    const auto kept = std::find_if(states.begin(), states.end(), [&](const TOpenBlobState& s) {
      return s.Identity == blob.Identity;
    });
    if (kept == states.end()) {
      RemoveOpenBlob(i);
      continue;
    }
    blob.Value->SetFirstBlock(kept->FirstBlock);
    blob.Value->SetBlobID(kept->BlobId);
    blob.Value->SetModified(kept->Modified);
  }
}

void TRecordBlobs::CheckPostBlobs(const uint8_t* recordBuffer) const {
  if (!cursor_.table_->HasBlobFields()) return;
  CheckBlobReferences(recordBuffer);
  CheckChangedBlobs();
}

bool TRecordBlobs::PostRecordBlobs(uint8_t* record) {
  if (!cursor_.table_->HasBlobFields()) return false;
  AssignNewBlobIds(record);
  const bool changed = SaveChangedBlobs(record);
  PutBlobFields(record);
  return changed;
}

void TRecordBlobs::CopyStoredBlobs(uint8_t* record, uint32_t ownerRecordNo) {
  if (!cursor_.table_->HasBlobFields()) return;
  TFieldDescriptor spare{};
  for (uint16_t n = 1; n <= cursor_.GetTableFieldCount(); ++n) {
    const TFieldDescriptor& field = cursor_.TableFieldAt(n, spare);
    if (field.FieldType != eftBlob || LoadReference(record, field.Offset) <= 0) continue;
    // Opened from a copy naming the caller's record, the value belongs to
    // the same record as the buffer's changed values.
    std::vector<uint8_t> scratch(record, record + cursor_.recordSize_);
    for (int i = 0; i < 4; ++i) scratch[1 + i] = static_cast<uint8_t>(ownerRecordNo >> (8 * i));
    const std::string name = field.Name.Str();
    uint32_t size = 0;
    cursor_.CheckFieldResult(OpenBlob(n, scratch.data(), kBlobWrite, size,
                                      {.AsTableField = true, .FreeWithRecord = true}),
                             name);
    TOpenBlob* blob = nullptr;
    cursor_.CheckFieldResult(FindBlobOf(n, scratch.data(), true, blob), name);
    // Saved as a new chain of its own.
    blob->Value->SetRecordBuffer(record);
    blob->Value->SetFirstBlock(0);
    blob->Value->SetModified(true);
    std::memcpy(record + field.Offset, scratch.data() + field.Offset, kBlobIdOffset + 4);
  }
  // A value opened from the other record's buffer would be saved over that
  // record's chain: it too goes to a new chain.
  for (TOpenBlob& blob : openBlobs_) {
    if (blob.Value->GetFirstBlock() == 0 || !NamesOpenBlob(record, blob)) continue;
    blob.Value->SetFirstBlock(0);
    blob.Value->SetModified(true);
  }
}

void TRecordBlobs::ReturnPostedBlobFields(const uint8_t* record, uint8_t* buffer) const {
  if (!cursor_.table_->HasBlobFields()) return;
  TFieldDescriptor spare{};
  for (uint16_t n = 1; n <= cursor_.GetTableFieldCount(); ++n) {
    const TFieldDescriptor& field = cursor_.TableFieldAt(n, spare);
    if (field.FieldType != eftBlob) continue;
    const int32_t reference = LoadReference(buffer, field.Offset);
    if (reference >= 0) continue;  // the record took the buffer's reference
    const bool open = std::any_of(openBlobs_.begin(), openBlobs_.end(), [&](const TOpenBlob& b) {
      return b.FieldOffset == field.Offset && NamesOpenBlob(buffer, b);
    });
    if (open) {
      // Still open: its later free puts the stored reference back, which
      // must go with the new id.
      StoreBlobId(buffer, field.Offset, LoadBlobId(record, field.Offset));
    } else {
      std::memcpy(buffer + field.Offset, record + field.Offset, kBlobIdOffset + 4);
    }
  }
}

void TRecordBlobs::PrepareDeleteBlobs(uint32_t recordNo, bool editLocked) {
  if (!cursor_.table_->HasBlobFields() || openBlobs_.empty()) return;
  const bool ownChanged = std::any_of(
      openBlobs_.begin(), openBlobs_.end(),
      [&](const TOpenBlob& b) { return b.Value->IsModified() && b.RecordNo == recordNo; });
  if (editLocked || ownChanged) {
    // The record goes, and the edit's unsaved values with it.
    FreeAllBlobs(true);
    return;
  }
  const bool otherChanged = std::any_of(openBlobs_.begin(), openBlobs_.end(),
                                        [](const TOpenBlob& b) { return b.Value->IsModified(); });
  if (!otherChanged) return;
  // Emptying the record's stored values would make changed values of two
  // records.
  const uint8_t* current = cursor_.currentRecord_->GetBuffer();
  TFieldDescriptor spare{};
  for (uint16_t n = 1; n <= cursor_.GetTableFieldCount(); ++n) {
    const TFieldDescriptor& field = cursor_.TableFieldAt(n, spare);
    if (field.FieldType == eftBlob && LoadReference(current, field.Offset) != 0) {
      cursor_.RaiseCursorError(ORDO_MEMOCORRUPT);
    }
  }
}

}  // namespace ordo
