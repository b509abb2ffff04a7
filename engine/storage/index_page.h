#pragma once
// One 4096-byte index page held in memory with its keys unpacked.
//
// A stored page is a 13-byte header (type, key count, prior page, next page,
// packed size) followed by up to 4083 bytes of entries. In memory every entry
// takes key size + 10 bytes: the key, a 32-bit pointer (record number on a
// leaf, child page on an inner or root page), the 32-bit count of keys in the
// child's subtree, and the leading-duplicate (d) and trailing-zero (t) counts
// of a compressed leaf. Entries are numbered from 1.
//
// Leaf pages of an index with a compression mode other than 0 are packed
// byte-wise: mode 1 drops the leading bytes an entry shares with the previous
// entry, mode 2 the trailing zero bytes, mode 3 both. The record-id bytes at
// the end of a non-unique key are always stored.
//
// Invariants: the entry buffer holds at least KeyCount entries and is zero
// past the last one; PackedSize is the packed length of a compressed leaf
// after UpdateCompression and 0 for every other page. Images handed to
// ReadPage are untrusted: every count, length and per-entry d/t is checked
// before anything is copied, and a bad image raises ORDO_INDEXCORRUPT.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/files/field_types.h"
#include "engine/storage/item_cache.h"

namespace ordo {

inline constexpr uint32_t kIndexPageSize = 4096;
inline constexpr uint32_t kPageHeaderSize = 13;
inline constexpr uint32_t kPageEntrySpace = kIndexPageSize - kPageHeaderSize;  // 4083
// The highest d or t a compressed entry can carry.
inline constexpr uint8_t kMaxCompressCount = 254;
// Slot of the full-text index, whose inner pages never carry key counts.
inline constexpr uint8_t kTextIndexSlot = 32;

// Page types.
inline constexpr uint8_t ptRoot = 0;      // root with children
inline constexpr uint8_t ptInner = 1;     // inner page
inline constexpr uint8_t ptLeaf = 2;      // leaf
inline constexpr uint8_t ptRootLeaf = 3;  // root that is a leaf
inline constexpr uint8_t ptData = 4;      // raw payload

// What a page needs from the file that owns it: raising an error with the
// table's names as context.
class TPageOwner {
 public:
  [[noreturn]] virtual void RaisePageError(uint16_t code, uint8_t indexNumber) const = 0;

 protected:
  ~TPageOwner() = default;
};

// The page number is the cache item's number; the modified flag, pin count
// and recently-used links are the cache item's too.
class TPage : public TCacheItem {
 public:
  explicit TPage(TPageOwner* owner = nullptr);

  // Index fields taken from the descriptor of slot indexNumber.
  void SetIndexFields(uint8_t indexNumber, uint16_t keySize, bool descending, bool unique,
                      bool noKeyCounts, uint8_t compressionMode);

  TPageOwner* Owner = nullptr;
  // Packed length of a compressed leaf's entries; may pass 4083 while the
  // page waits to be split, so it is wider than the stored field.
  uint32_t PackedSize = 0;
  uint16_t KeyCount = 0;
  uint16_t KeySize = 0;
  uint8_t IndexNumber = 0;
  bool Descending = false;
  bool Unique = false;
  bool NoKeyCounts = false;
  uint8_t CompressionMode = kcNone;
  uint8_t HeaderImage[kPageHeaderSize] = {};
  uint32_t PriorPage = 0;
  uint32_t NextPage = 0;
  uint8_t PageType = ptRoot;
  bool Free = false;

  uint32_t GetPageNumber() const { return Number; }
  // A pooled or reused page object handed out again: cleared, pins reset.
  void Recycle() override;

  void SetPageType(uint8_t type);
  void SetPriorPage(uint32_t page);
  void SetNextPage(uint32_t page);
  // Sizes the entry buffer for count entries and zeroes it past the last.
  void SetKeyCount(uint16_t count);
  // Empties the page: entries, type, packed size, key count, links and the
  // free and modified flags.
  void Clear();
  // Copies everything but the owner, pins and recently-used links, the page
  // number included: the target is a free-standing copy (a cursor's private
  // page), never a page held by a cache, whose number only the cache sets.
  void Assign(const TPage& source);

  bool IsLeaf() const { return PageType == ptLeaf || PageType == ptRootLeaf; }
  bool IsRoot() const { return PageType == ptRoot || PageType == ptRootLeaf; }
  // Inner and root entries carry keys-below counts unless the index is the
  // full-text index or has the no-key-counts flag.
  bool KeepsCounts() const { return IndexNumber != kTextIndexSlot && !NoKeyCounts; }
  bool IsCompressed() const { return IsLeaf() && CompressionMode != kcNone; }
  uint32_t EntrySize() const { return uint32_t(KeySize) + 10; }

  // Entry access; n runs from 1 to KeyCount.
  uint8_t* GetEntryKey(uint32_t n);
  const uint8_t* GetEntryKey(uint32_t n) const;
  void SetEntryKey(uint32_t n, const uint8_t* key);
  uint32_t GetEntryPointer(uint32_t n) const;
  void SetEntryPointer(uint32_t n, uint32_t value);
  uint32_t GetEntryKeyCount(uint32_t n) const;
  void SetEntryKeyCount(uint32_t n, uint32_t value);
  uint8_t GetEntryLeading(uint32_t n) const;
  uint8_t GetEntryTrailing(uint32_t n) const;
  // The raw entry buffer (a data page's payload).
  uint8_t* GetBuffer() { return Entries.data(); }
  const uint8_t* GetBuffer() const { return Entries.data(); }
  size_t GetBufferSize() const { return Entries.size(); }
  // Makes the entry buffer at least one page long.
  void ReserveBuffer();

  uint32_t GetKeysBefore(uint32_t n) const;
  uint32_t GetTotalKeys() const;

  uint32_t GetCapacity() const;
  bool IsFull() const;
  // Recomputes each entry's d and t and the packed size of a compressed
  // leaf; sets the packed size to 0 on every other page.
  void UpdateCompression();

  // Opens a gap after entry position (0 = before the first), copies the key
  // into it and advances position to the new entry.
  void InsertEntry(const uint8_t* key, uint32_t& position);
  // Removes entry position and lowers position to the new key count when it
  // lies beyond it.
  void RemoveEntry(uint32_t& position);

  // Loads the page from a plain (unscrambled) 4096-byte image. With
  // headerOnly the entries are left empty. Clears the modified flag.
  void ReadPage(const uint8_t* image, bool headerOnly);
  // Packs the page into a 4096-byte image (a free page with key count 0 and
  // no entries). The modified flag is left to the caller, who clears it once
  // the image has reached the file.
  void WritePage(uint8_t* image);

  [[noreturn]] void RaiseError(uint16_t code) const;

 private:
  friend void PackPage(const TPage& page, uint8_t* entryArea);
  friend void UnpackPage(TPage& page, const uint8_t* image);

  uint8_t* Entry(uint32_t n) { return Entries.data() + size_t(n - 1) * EntrySize(); }
  const uint8_t* Entry(uint32_t n) const { return Entries.data() + size_t(n - 1) * EntrySize(); }
  void CheckPosition(uint32_t n) const;
  void GrowBuffer(size_t bytes);

  std::vector<uint8_t> Entries;
};

// Packs the page's entries into the 4083-byte entry area of an image.
// Raises ORDO_INDEXCORRUPT when they do not fit.
void PackPage(const TPage& page, uint8_t* entryArea);
// Unpacks the entries of a stored image whose header fields the page has
// already taken; raises ORDO_INDEXCORRUPT for any count, length, d or t that
// the image cannot hold.
void UnpackPage(TPage& page, const uint8_t* image);

}  // namespace ordo
