#pragma once
// TBlobBuffer: the in-memory copy of one open BLOB value of a cursor's record.
//
// The cursor creates it when a BLOB field of the current record is opened,
// sets the BLOB id, the first block number, the record buffer and (when its
// values travel through a transport) the transport's handle, and loads it. The dataset layer reads
// and changes the data (SetSize, GetData, SetModified); when the record is posted the cursor gives
// a changed value a new BLOB id and saves it, or frees it when empty, and keeps the record's BLOB
// field (first block, BLOB id) in step.
//
// A value lives in the table's blob file (blob_file.h) as a chain of blocks,
// or travels whole through the cursor's transport (TBlobTransport).
// Invariants: the data buffer holds exactly GetSize() bytes; the first block
// number is 0 exactly when the value has no blocks; a save either completes
// or leaves the blob file as it was (the old chain and its id readable).

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/storage/item_cache.h"
#include "engine/storage/storage_hooks.h"

namespace ordo {

class TBlobFile;

class TBlobBuffer {
 public:
  // File is the table's blob file (nullptr when the cursor's values travel
  // through its transport).
  TBlobBuffer(TBlobCursorHooks* cursor, TBlobFile* file);

  // Re-sizes the data to exactly N bytes when N differs, and marks it modified.
  void SetSize(uint32_t size);
  uint32_t GetSize() const { return static_cast<uint32_t>(data_.size()); }
  // The data to change: the old data kept is copied out first.
  uint8_t* GetData() {
    TakeOldData();
    return data_.data();
  }
  const uint8_t* GetData() const { return data_.data(); }
  // The data as it was when KeepOldData was last called.
  const uint8_t* GetOldData() const { return oldPending_ ? data_.data() : oldData_.data(); }
  uint32_t GetOldSize() const {
    return static_cast<uint32_t>(oldPending_ ? data_.size() : oldData_.size());
  }
  // The data as it is now is the old data. The copy is made only when
  // something is about to change the data (GetData, SetSize, a load): a
  // value opened to be read is never copied.
  void KeepOldData() {
    oldPending_ = true;
    oldData_.clear();
  }
  // The value as newly made over cursor and file, keeping only the room of
  // its byte buffers (a value used again for another load).
  void Reuse(TBlobCursorHooks* cursor, TBlobFile* file);
  // The room of the data buffer.
  size_t Capacity() const {
    return data_.capacity() + oldData_.capacity() + storedImages_.capacity();
  }

  bool IsModified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  uint32_t GetBlobID() const { return blobId_; }
  void SetBlobID(uint32_t id) { blobId_ = id; }
  uint32_t GetFirstBlock() const { return firstBlock_; }
  void SetFirstBlock(uint32_t blockNo) {
    if (blockNo != firstBlock_) chain_.clear();
    firstBlock_ = blockNo;
  }
  // A value opened to be changed: its load keeps the block numbers of the
  // stored chain, and a save while the file is as the load found it (the
  // file's view stamp) and keeps its changes in memory (a transaction)
  // rewrites those blocks without reading them again. A value that takes
  // exactly those blocks, lying one after another, is kept whole as one run
  // of the file's until the write-out (TBlobFile::SaveValueAsRun), also
  // outside a transaction when the load kept the blocks' stored images.
  void SetKeepChain(bool keep) { keepChain_ = keep; }
  // A value held whole in memory for its open (read along with its record,
  // or opened): a load of a value stored in consecutive blocks takes its
  // bytes straight from the file, its blocks left out of the cache
  // (TBlobFile::ReadValueDirect); otherwise it is loaded through the cache.
  // A value longer than the first read goes past the cache too; one whose
  // chain is kept for a save written at once (outside a transaction) keeps
  // the stored images of its blocks for that save (which keeps the value
  // whole as a run, or caches those images when it goes block by block).
  void SetReadPastCache(bool on) { readPastCache_ = on; }
  uint8_t* GetRecordBuffer() const { return recordBuffer_; }
  void SetRecordBuffer(uint8_t* buffer) { recordBuffer_ = buffer; }
  // The number the cursor's transport knows the value by.
  uint32_t GetTransportHandle() const { return transportHandle_; }
  void SetTransportHandle(uint32_t handle) { transportHandle_ = handle; }
  uint16_t GetOpenCount() const { return openCount_; }
  void IncOpenCount();
  void DecOpenCount();

  // Reads the value: through the cursor's transport when it has one;
  // otherwise by following its chain from the first block (nothing
  // for first block 0), starting again when the cursor's change check
  // reports a change by another process. Not modified afterwards.
  // Errors: first block carrying another id, or a block of the chain
  // carrying another id, ORDO_KEYORRECDELETED; a chain ending before the
  // size is reached ORDO_ENDOFBLOB; a block number outside the file, a chain
  // running back onto itself or a stored size larger than the file can hold
  // ORDO_MEMOCORRUPT (checked before anything is allocated).
  void LoadBlob();
  // Writes the value: through the cursor's transport when it has one;
  // otherwise a value of size above 0 over the old chain in order, then blocks from the
  // free chain or appended, freeing the surplus of a longer old value (the
  // old second block first, so the last surplus block heads the free chain).
  // Every block saved carries the buffer's BLOB id. Locally the save is
  // all-or-nothing. Not modified afterwards.
  void SaveBlob();
  // Saves the value source names in its file (local, of this file's block
  // size, else ORDO_INVALIDBLOBLEN) as a new chain of this file, block by
  // block as it is read, without loading it whole: the source's chain is
  // checked as LoadBlob checks it, and the blocks are written as SaveBlob
  // writes a new value (each block's data, one block of this file per
  // block of the source), all-or-nothing. A value that is not empty takes
  // the BLOB id newId hands out and its first block; an empty one (no
  // chain, or a stored size of 0) leaves the first block 0 and the id as it
  // was. Not modified afterwards.
  void SaveCopyOf(const TBlobBuffer& source, const std::function<uint32_t()>& newId);
  // Frees the value: through the cursor's transport when it has one;
  // otherwise its chain (first block number 0 afterwards).
  void FreeBlob();

  // Raises code with the cursor's table and directory as context.
  [[noreturn]] void RaiseError(uint16_t code) const;

 private:
  TBlobTransport* Transport() const {
    return cursor_ != nullptr ? cursor_->GetTransport() : nullptr;
  }
  void CheckFile() const;
  // Follows the stored chain from the first block: sized(value size) once
  // the first block is read, then piece(block, offset, bytes) for each
  // block's part of the value, in order. False when the cursor's change
  // check reports a change (the walk starts over); the errors of LoadBlob.
  template <class Sized, class Piece>
  bool WalkChain(Sized&& sized, Piece&& piece) const;
  bool LoadLocal();
  // Whether the chain kept by the last load still describes the file.
  bool KeptChainHolds() const;
  void SaveLocal();

  TBlobCursorHooks* cursor_;
  TBlobFile* file_;
  bool modified_ = false;
  bool keepChain_ = false;
  bool readPastCache_ = false;
  uint32_t blobId_ = 0;
  uint8_t* recordBuffer_ = nullptr;
  uint32_t firstBlock_ = 0;
  // Sizes the data as SetSize does, leaving added bytes unset (the caller
  // fills them all).
  void SizeUnzeroed(uint32_t size);
  // One copy of the bytes kept by KeepOldData, before the data changes (the
  // unzeroed vector's own copy goes element by element).
  void TakeOldData() {
    if (!oldPending_) return;
    ResizeUnzeroed(oldData_, data_.size());
    if (!data_.empty()) std::memcpy(oldData_.data(), data_.data(), data_.size());
    oldPending_ = false;
  }
  using TBytes = std::vector<uint8_t, TUnzeroedAllocator<uint8_t>>;
  TBytes data_;
  TBytes oldData_;
  // The old data is the data itself (not copied yet).
  bool oldPending_ = false;
  uint16_t openCount_ = 0;
  uint32_t transportHandle_ = 0;
  // The stored chain the last load walked (first block first), and the
  // file's view stamp then; empty when none is kept.
  std::vector<uint32_t> chain_;
  // The kept chain's stored block images, for a save written at once (see
  // TBlobFile::KeepsStoredImagesForSaves); empty when none are kept.
  TIoBytes storedImages_;
  uint64_t chainSerial_ = 0;
  uint32_t chainChangeCount_ = 0;
};

}  // namespace ordo
