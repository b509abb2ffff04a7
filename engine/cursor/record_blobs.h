#pragma once

// The BLOB values of a cursor's records (TRecordBlobs): the values open in
// the cursor, the stored values fetched with a record, the value
// operations (open, read, write, truncate, size, free) and the steps a
// record change takes for them (check, new ids, save, stored references,
// freeing with the record or at a delete).
//
// An open value is an in-memory copy tied to one field of one record
// buffer, which holds the negated identity of the open value; only a post
// saves it (record_blobs.cpp). A remote cursor's values are a
// TRemoteRecordBlobs (record_blobs_remote.cpp), which asks its server: a
// server before 3.11 holds every value itself, a later one hands the value
// over at the open. The cursor makes the one or the other when it is made,
// as it chooses its backend.
//
// One TRecordBlobs belongs to one TDataCursor and reaches the table, the
// record layout and the remote session through it.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/files/field_types.h"
#include "engine/storage/blob_buffer.h"

namespace ordo {

class TDataCursor;

// BLOB access modes of OpenBlob.
inline constexpr uint8_t kBlobRead = 1;
inline constexpr uint8_t kBlobWrite = 2;
// Open BLOB values a cursor holds at once.
inline constexpr size_t kMaxOpenBlobs = 128;

// One open BLOB value of a cursor: the in-memory copy, tied to one field of
// one record buffer, which refers to it by the negated identity.
struct TOpenBlob {
  std::unique_ptr<TBlobBuffer> Value;
  int32_t Identity = 0;      // 1 .. 2^31 - 1, unique among the cursor's open values
  uint16_t FieldNo = 0;      // the table field number
  uint16_t FieldOffset = 0;  // of the field in a record buffer
  uint32_t RecordNo = 0;     // physical record number of the record buffer
  uint8_t Mode = kBlobRead;
  bool FreeWithRecord = false;
};

// How OpenBlob takes a value: fieldNo is a table field number rather than
// one of the cursor's fields (AsTableField); the value is freed with its
// record (FreeWithRecord); a remote cursor asks the server nothing
// (NoServerRequest).
struct TOpenBlobOptions {
  bool AsTableField = false;
  bool FreeWithRecord = false;
  bool NoServerRequest = false;
};

// The values of a local cursor, kept over the table's blob file; the base
// of a remote cursor's (MakeRemoteRecordBlobs).
class TRecordBlobs {
 public:
  explicit TRecordBlobs(TDataCursor& cursor) : cursor_(cursor) {}
  virtual ~TRecordBlobs() = default;
  TRecordBlobs(const TRecordBlobs&) = delete;
  TRecordBlobs& operator=(const TRecordBlobs&) = delete;

  // --- The value operations -------------------------------------------------
  // They answer an engine code (0 on success) instead of raising: 10753 for
  // a field that is not a BLOB field, 10030 for a reference that names no
  // open value of this cursor, 9494 for the 129th open value, 8711 for a
  // read past the end (the bytes there are still delivered), 10029 for a
  // value that would end beyond 4 GiB - 1, 11016 when memory runs out.
  // Errors of loading a stored value are raised.
  [[nodiscard]] virtual uint16_t OpenBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode,
                                          uint32_t& size, const TOpenBlobOptions& options = {});
  [[nodiscard]] virtual uint16_t FreeBlob(uint16_t fieldNo, uint8_t* recordBuffer,
                                          bool asTableField, bool serverFlag = true);
  [[nodiscard]] virtual uint16_t GetBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                                         void* buffer, uint32_t count, uint32_t& bytesRead,
                                         bool asTableField);
  [[nodiscard]] virtual uint16_t PutBlob(uint16_t fieldNo, uint8_t* recordBuffer, uint32_t offset,
                                         const void* buffer, uint32_t count, bool asTableField);
  [[nodiscard]] virtual uint16_t TruncateBlob(uint16_t fieldNo, uint8_t* recordBuffer,
                                              uint32_t newSize, bool asTableField);
  [[nodiscard]] virtual uint16_t GetBlobSize(uint16_t fieldNo, uint8_t* recordBuffer,
                                             uint32_t& size, bool asTableField);
  // Frees every open value (all) or those opened with their record.
  virtual void FreeAllBlobs(bool all, bool noServerRequest = false);
  uint32_t GetBlobBlockCount() const;
  bool FindOpenBlob(int32_t identity) const;
  const std::vector<TOpenBlob>& GetOpenBlobs() const { return openBlobs_; }
  // The open value a field of the buffer refers to (common checks).
  uint16_t FindBlobOf(uint16_t fieldNo, const uint8_t* recordBuffer, bool asTableField,
                      TOpenBlob*& blob);
  // The value of the current record's BLOB field as a new value of target's.
  void CopyBlobValue(const TFieldDescriptor& field, uint8_t* target);
  // The stored value of source's BLOB field at sourceOffset of sourceRecord
  // saved as a new value of this cursor's table, block by block
  // (TBlobBuffer::SaveCopyOf), whose stored reference and new BLOB id the
  // field at targetOffset of target takes; an empty value leaves that field
  // as it is. For a table being filled by a copy (AppendWithoutKeys with
  // the stored values its own): the value belongs to no record until the
  // record is appended. False, with nothing done, when the field holds no
  // stored reference, either cursor is remote or the blob files' block
  // sizes differ (the caller copies the value through OpenBlob then).
  virtual bool CopyStoredValue(TDataCursor& source, uint16_t sourceOffset,
                               const uint8_t* sourceRecord, uint16_t targetOffset,
                               uint8_t* target);
  // A value and its record read under one short read lock: a fetch that
  // took the lock also reads the stored values of the BLOB fields opened for
  // reading since the fetch before (a reader of one record's memos reads
  // the next record's too), and the first open of such a value for the
  // record image fetched takes it instead of a lock of its own. The values
  // are those of the record image the caller holds; a lock this process
  // takes on the table in between, or dropped caches, give them up, and a
  // value that fails to load is left to its open (which reports it).
  // A fetch whose cursor read a batch of records ahead under its lock
  // (TDataCursor::PrefetchVisibleRecords) also reads those records' values
  // of the same fields, at most kMostAheadBytes of them, held for the steps
  // that follow under the same rules: the first open of such a value for
  // that record's image takes it, until this process locks the table again.
  void FetchRecordBlobs();
  static constexpr uint64_t kMostAheadBytes = uint64_t(256) << 10;
  // Whether BLOB fields were opened for reading since the last fetch (a
  // walk reads its records' values along).
  bool ReadsValuesAlong() const { return !blobFieldsRead_.empty(); }
  // Whether the values of the record were read ahead under the lock still
  // in force (the record had none, or they are held).
  bool HoldsValuesAhead(uint32_t recordNo) const;
  // At close: every open and fetched value goes, unsaved.
  void Clear();

  // --- The steps of a post --------------------------------------------------
  // In this order: CheckBlobReferences and CheckChangedBlobs before
  // anything changes, AssignNewBlobIds, SaveChangedBlobs, PutBlobFields,
  // FreeAllBlobs(false). A stored record never receives a negative
  // reference. AssignNewBlobIds and PutBlobFields work on the values the
  // buffer names (its negative references): values opened from another
  // buffer never reach this record.
  // 10030 when a BLOB field of the buffer holds a negative reference that
  // names no open value of this cursor.
  void CheckBlobReferences(const uint8_t* recordBuffer) const;
  // 8963 when the changed open values belong to more than one record.
  void CheckChangedBlobs() const;
  void AssignNewBlobIds(uint8_t* recordBuffer);
  // Saves every changed value (an empty one frees its chain), or with a
  // buffer those it names; checks all of them first, so an 8963 writes
  // nothing. True when any value was saved.
  virtual bool SaveChangedBlobs(const uint8_t* recordBuffer = nullptr);
  void PutBlobFields(uint8_t* recordBuffer);
  // Before a delete: every BLOB field opened for writing and emptied.
  void TruncateRecordBlobs(uint8_t* recordBuffer);
  // Closes the open values that the buffer's BLOB fields refer to.
  void FreeRecordBlobs(uint8_t* recordBuffer);

  // --- The BLOB steps of the record changes --------------------------------
  // What a post changes of the open values (first block, BLOB id, changed
  // flag), kept before the change and put back when it is undone; values
  // opened during the change go again.
  struct TOpenBlobState {
    int32_t Identity = 0;
    uint32_t FirstBlock = 0;
    uint32_t BlobId = 0;
    bool Modified = false;
  };
  std::vector<TOpenBlobState> KeepOpenBlobStates() const;
  void RestoreOpenBlobStates(const std::vector<TOpenBlobState>& states);
  // 10030 and 8963 of an append or modify, before anything changes.
  void CheckPostBlobs(const uint8_t* recordBuffer) const;
  // An appended record whose buffer holds stored references or values
  // opened from them (a copy of another record) gets values of its own:
  // each is saved as a new chain, never over or shared with a chain of the
  // record it came from.
  void CopyStoredBlobs(uint8_t* record, uint32_t ownerRecordNo);
  // New ids, the save and the stored references of the values the stored
  // record names; true when the blob header changed.
  bool PostRecordBlobs(uint8_t* record);
  // After the post: the caller's buffer takes the stored references of the
  // values freed with the record and the new BLOB ids of those still open.
  void ReturnPostedBlobFields(const uint8_t* record, uint8_t* buffer) const;
  // Before a delete's first change: the edit's open values (this cursor's
  // edit lock, or changed values of the record) are dropped; changed values
  // of another record refuse with 8963 when the record has values to free.
  void PrepareDeleteBlobs(uint32_t recordNo, bool editLocked);

 protected:
  const TFieldDescriptor& BlobFieldAt(uint16_t fieldNo, bool asTableField,
                                      TFieldDescriptor& scratch) const;
  void RemoveOpenBlob(size_t index);
  // The open of a value not yet open here (a value the field already names
  // counts one open more): the new value is listed and the field names it.
  // fetched: the value as read with its record, else it is loaded now.
  uint16_t AddOpenBlob(const TFieldDescriptor& field, uint16_t fieldNo, uint8_t* recordBuffer,
                       uint8_t mode, const TOpenBlobOptions& options,
                       std::unique_ptr<TBlobBuffer> fetched, uint32_t& size);

  // --- What a remote cursor's values do otherwise (record_blobs_remote.cpp)
  // A negative reference naming no open value: a value the server opened
  // unasked, taken as it is (never here).
  virtual bool AdoptsUnaskedValue(const TOpenBlobOptions& options) const;
  // Before a new value is listed: the server's open (nothing here).
  virtual uint16_t RequestOpen(uint16_t fieldNo, uint8_t* recordBuffer, uint8_t mode,
                               const TOpenBlobOptions& options);
  // A new value of the field, not yet loaded: here over the table's blob
  // file.
  virtual std::unique_ptr<TBlobBuffer> NewBlobValue(const TFieldDescriptor& field,
                                                    const uint8_t* recordBuffer);
  // The value just opened: here the full-text index holds it as opened.
  virtual void NoteOpenedValue(TBlobBuffer& value, const TFieldDescriptor& field);
  // Before the last free of a value drops it: the server's free (nothing
  // here); refused, the value stays open.
  virtual uint16_t RequestFree(TOpenBlob& blob, uint16_t fieldNo, uint8_t* recordBuffer,
                               bool asTableField, bool serverFlag);

  TDataCursor& cursor_;
  std::vector<TOpenBlob> openBlobs_;

 private:
  int32_t NewBlobIdentity() const;
  std::unique_ptr<TBlobBuffer> TakeFetchedBlob(const TFieldDescriptor& field,
                                               const uint8_t* recordBuffer);
  void NoteBlobRead(const TFieldDescriptor& field);
  // A value over the table's blob file, not loaded: a spare one when there
  // is one (its byte buffers keep their room), else a new one.
  std::unique_ptr<TBlobBuffer> FileValue();
  // A value no longer used, kept as a spare while the spares stay within
  // kMostSpareValues and kMostSpareBytes of room.
  void KeepSpareValue(std::unique_ptr<TBlobBuffer> value);
  std::vector<std::unique_ptr<TBlobBuffer>> spareValues_;
  size_t spareBytes_ = 0;
  static constexpr size_t kMostSpareValues = 72;
  static constexpr size_t kMostSpareBytes = size_t(512) << 10;

  // Stored values read under the short read lock of the record fetched last
  // (TakeFetchedBlob), the table's lock count then, and the BLOB fields
  // (table number, offset) opened for reading since that fetch.
  struct TFetchedBlob {
    std::unique_ptr<TBlobBuffer> Value;
    uint16_t FieldNo = 0;
    uint32_t RecordNo = 0;
  };
  std::vector<TFetchedBlob> fetchedBlobs_;
  size_t fetchedFirst_ = 0;
  uint64_t fetchedLockSerial_ = 0;
  // The values read ahead for the records of a batch, the numbers of the
  // records whose values were read (ascending) and the lock count then.
  void FetchValuesAhead(const std::vector<std::pair<uint16_t, uint16_t>>& wanted,
                        uint32_t currentRecordNo);
  std::vector<TFetchedBlob> aheadBlobs_;
  size_t aheadFirst_ = 0;
  // Gives up the values of a list not taken (kept as spares).
  void DropFetched(std::vector<TFetchedBlob>& values, size_t& first);
  std::vector<uint32_t> aheadRecords_;
  uint64_t aheadLockSerial_ = 0;
  std::vector<uint8_t> aheadImage_;
  std::vector<std::pair<uint16_t, uint16_t>> blobFieldsRead_;
  int32_t lastBlobIdentity_ = 0;
};

// The values of a remote cursor (record_blobs_remote.cpp).
std::unique_ptr<TRecordBlobs> MakeRemoteRecordBlobs(TDataCursor& cursor);

}  // namespace ordo
