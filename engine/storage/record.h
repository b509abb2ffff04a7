#pragma once
// One cached physical record of a data file, and the slab its cache takes
// record objects from.
//
// The buffer holds the record's R bytes as laid out in the file (state byte,
// own number or next-deleted link at 1, record id at 5, field area from 9),
// unscrambled. It follows the owner's record size; an allocation of its own
// grows in steps of 64 bytes (a slab slot's holds the record size rounded
// to the records' alignment). Invariants: GetSize() is the owner's R at the time the
// record was sized; an active record's word at 1 is its own number; setters
// of the record header mark the record modified; a pinned record is in use
// by a caller and is neither reused nor written back (see item_cache.h).
//
// A record made by a TRecordSlab lives in one of the slab's blocks with its
// buffer right behind it: a cache that fills with a million records makes a
// few thousand allocations instead of two per record, and a record and its
// bytes share their cache lines. Deleting such a record hands its slot back
// to the slab (the class's destroying delete), so the caches and pools that
// own records through std::unique_ptr need not know where one came from. A
// buffer that outgrows its slot moves to the heap; the slot stays the
// record's until it is deleted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engine/storage/item_cache.h"

namespace ordo {

class TDataFile;
class TRecordSlab;

class TRecord final : public TCacheItem {
 public:
  explicit TRecord(TDataFile* owner);
  ~TRecord() override;
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;
  // A slab's record goes back to its slab, any other to the heap.
  static void operator delete(TRecord* record, std::destroying_delete_t);

  TDataFile* GetOwner() const { return owner_; }
  uint8_t* GetBuffer() { return buffer_; }
  const uint8_t* GetBuffer() const { return buffer_; }
  uint32_t GetSize() const { return size_; }

  // Zeroes the buffer; with newId gives it the owner's next record id; the
  // word at 1 becomes the own number; not modified. The id is taken before
  // anything changes, so a refused id leaves the record as it was.
  void Clear(bool newId);
  // Takes R bytes from the file image at source (unscrambled in place first
  // for an encrypted table); an active record's word at 1 becomes the own
  // number; not modified.
  void LoadFrom(uint8_t* source);
  // Takes the number and min(R, size) bytes of an unscrambled file image of
  // size bytes (the word at 1 of an active record becomes the number); not
  // modified.
  void LoadImage(uint32_t number, const uint8_t* image, uint32_t size);
  // Copies R bytes to target, scrambled for an encrypted table. The modified
  // flag is left to the cache, which clears it once the write succeeded.
  void StoreTo(uint8_t* target) const;
  // Whether StoreTo gives the bytes the file took at the record's last
  // write (MarkStored) or held at its load from the file (LoadFrom), byte
  // for byte: neither changed, renumbered, cleared, assigned nor loaded from
  // an image since. A load that put the own number into the word at 1 (the
  // file held another there) does not count.
  bool SameAsStored() const { return sameAsStored_ && !modified_; }
  // The file took what StoreTo gives.
  void MarkStored() { sameAsStored_ = true; }

  uint8_t GetStatus() const { return buffer_[0]; }
  void SetStatus(uint8_t status);
  // 0 for an active record, else the next deleted record.
  uint32_t GetNextDeleted() const;
  void SetNextDeleted(uint32_t next);
  uint32_t GetRecordID() const;
  void SetRecordID(uint32_t id);
  // Number := n; an active record's word at 1 follows (not marked modified).
  void SetRecordNumber(uint32_t n) { Renumber(n); }
  void SetSize(uint32_t size);
  // Copies owner, modified flag, number and min(R, other's R) bytes.
  void Assign(const TRecord& other);
  // Whether the R buffer bytes equal buffer's.
  bool SameBuffer(const uint8_t* buffer) const;
  // Copies bytes 9 .. R - 1 from buffer; modified.
  void CopyFieldData(const uint8_t* buffer);

  void Renumber(uint32_t number) override;
  void Recycle() override;

 private:
  friend class TRecordSlab;
  struct TSlabBlock;
  // A record in a slab block: storage is the room bytes behind it.
  TRecord(TDataFile* owner, TSlabBlock* block, uint8_t* storage, uint32_t room);

  uint32_t GetWord(uint32_t offset) const;
  void PutWord(uint32_t offset, uint32_t value);

  // The bytes usable at buffer_: a slab slot's room (its block's); for a
  // heap buffer the allocation the present size takes, never more than it
  // holds (it was allocated for a size at or above the present one); none
  // without a buffer. Not stored: the object stays at 88 bytes.
  uint32_t Room() const;

  // The flags first: they take the bytes behind the cache item's last
  // member, so a record object is 88 bytes, and a slab slot of a 40-byte
  // record (object and buffer) is 128 bytes: two cache lines exactly.
  bool sameAsStored_ = false;
  bool heapBuffer_ = false;  // buffer_ was allocated with new[] and is the record's
  uint32_t size_ = 0;
  TDataFile* owner_;
  uint8_t* buffer_ = nullptr;    // the slot's storage or the record's own allocation
  TSlabBlock* block_ = nullptr;  // the slab block holding the record, if any
};

// Record objects of one data file in blocks of about kBlockBytes, each slot
// a record and the buffer its owner's record size needs. A slab that holds
// kSmallBlocks blocks belongs to a cache filling with many records: its
// next blocks are of kLargeBlockBytes, advised as huge pages, so that their
// memory is faulted in a few steps instead of one per page. Free slots are
// kept per block; a block whose slots are all free again is released unless
// it is the only one with room, so a cache that shrinks (a trim, a discard,
// a close) gives its memory back. One thread at a time, as its file.
class TRecordSlab {
 public:
  static constexpr size_t kBlockBytes = 64 * 1024;
  // Blocks past the first kSmallBlocks are of kLargeBlockBytes.
  static constexpr size_t kSmallBlocks = 32;
  static constexpr size_t kLargeBlockBytes = 2 * 1024 * 1024;

  TRecordSlab() = default;
  TRecordSlab(const TRecordSlab&) = delete;
  TRecordSlab& operator=(const TRecordSlab&) = delete;
  // Every record made here must have been deleted first.
  ~TRecordSlab();

  // A new record of owner, sized to its record size, its buffer zeroed.
  std::unique_ptr<TRecord> Make(TDataFile* owner);
  size_t BlockCount() const { return blockCount_; }
  size_t LiveCount() const { return live_; }

 private:
  friend class TRecord;
  void Release(TRecord::TSlabBlock* block, void* slot);
  void Unlink(TRecord::TSlabBlock* block);

  TRecord::TSlabBlock* open_ = nullptr;  // blocks with a free slot
  size_t blockCount_ = 0;
  size_t live_ = 0;
};

// A record cache fills in runs of consecutive numbers at random places (the
// groups a read around a record brings) and is walked in number order
// through the chain neighbours (TItemCache::Find), not the index: each
// number is hashed alone, so runs cached side by side make no long probe
// runs (see TItemIndex).
template <>
inline constexpr uint32_t kItemIndexGroupBits<TRecord> = 0;
// Records are numbered densely from 1: a cache whose budget holds most of
// its file's records finds them through a direct array.
template <>
inline constexpr bool kItemIndexDirect<TRecord> = true;

}  // namespace ordo
