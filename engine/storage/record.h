#pragma once
// One cached physical record of a data file.
//
// The buffer holds the record's R bytes as laid out in the file (state byte,
// own number or next-deleted link at 1, record id at 5, field area from 9),
// unscrambled. Its allocation grows in steps of 64 bytes and follows the
// owner's record size. Invariants: GetSize() is the owner's R at the time the
// record was sized; an active record's word at 1 is its own number; setters
// of the record header mark the record modified; a pinned record is in use
// by a caller and is neither reused nor written back (see item_cache.h).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/item_cache.h"

namespace ordo {

class TDataFile;

class TRecord : public TCacheItem {
 public:
  explicit TRecord(TDataFile* owner);

  TDataFile* GetOwner() const { return owner_; }
  uint8_t* GetBuffer() { return buffer_.data(); }
  const uint8_t* GetBuffer() const { return buffer_.data(); }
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
  uint32_t GetWord(uint32_t offset) const;
  void PutWord(uint32_t offset, uint32_t value);

  TDataFile* owner_;
  uint32_t size_ = 0;
  std::vector<uint8_t> buffer_;
};

}  // namespace ordo
