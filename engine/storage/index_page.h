#pragma once
// One 4096-byte index page held in memory with its keys unpacked.
//
// A stored page is a 13-byte header (type, key count, prior page, next page,
// packed size) followed by up to 4083 bytes of entries. In memory an entry of
// an inner or root page or of a compressed leaf takes key size + 10 bytes:
// the key, a 32-bit pointer (record number on a leaf, child page on an inner
// or root page), the 32-bit count of keys in the child's subtree, and the
// leading-duplicate (d) and trailing-zero (t) counts of a compressed leaf. A
// leaf that is not compressed (a plain leaf) holds its entries as they are
// stored, key size + 4 bytes each (the key and the record number): it has no
// counts, d or t, its image's entry area is its entries, and a tree of plain
// leaves takes in memory about what it takes on disk. Entries are numbered
// from 1.
//
// Leaf pages of an index with a compression mode other than 0 are packed
// byte-wise: mode 1 drops the leading bytes an entry shares with the previous
// entry, mode 2 the trailing zero bytes, mode 3 both. The record-id bytes at
// the end of a non-unique key are always stored.
//
// A compressed leaf read from an image keeps the image's entry bytes (its
// packed form) in place of its entries until an entry is asked for: see
// "Leaves kept as read" below.
//
// Invariants: the entry buffer holds at least KeyCount entries and is zero
// past the last one (a leaf kept as read: once it is unpacked); PackedSize
// is the packed length of a compressed leaf after UpdateCompression and 0
// for every other page. Images handed to
// ReadPage are untrusted: every count, length and per-entry d/t is checked
// before anything is copied, and a bad image raises ORDO_INDEXCORRUPT.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/files/engine_error.h"
#include "engine/files/field_types.h"
#include "engine/storage/item_cache.h"

namespace ordo {

class TIndexCursorHooks;
class TKeyCursorHooks;
class TPage;
class TRecordsBitmap;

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
// table's names as context and, for the tree maintenance, the pages of the
// cursor's index (page_cache.h says what each call does) and its root.
class TPageOwner {
 public:
  [[noreturn]] virtual void RaisePageError(uint16_t code, uint8_t indexNumber) const = 0;
  virtual bool GetIndexPage(TIndexCursorHooks* cursor, uint32_t pageNumber, TPage*& page,
                            bool headerOnly) = 0;
  virtual bool AllocatePage(TIndexCursorHooks* cursor, TPage*& page) = 0;
  virtual void FreePage(TIndexCursorHooks* cursor, TPage* page) = 0;
  virtual void UnpinPage(TPage* page) = 0;
  virtual void SetRootPage(uint8_t slot, uint32_t page) = 0;

 protected:
  ~TPageOwner() = default;
};

// The allocator of a page's entry buffer: bytes added by a plain resize are
// left as they are instead of being zeroed, so a page read into a new page
// object (the cache grows during a post) does not write its whole buffer
// twice. The page zeroes what its entries do not cover itself.
template <class T>
class TUninitialisedAllocator : public std::allocator<T> {
 public:
  template <class U>
  struct rebind {
    using other = TUninitialisedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// The page number is the cache item's number; the modified flag, pin count
// and recently-used links are the cache item's too.
class TPage : public TCacheItem {
 public:
  explicit TPage(TPageOwner* owner = nullptr);

  // Index fields taken from the descriptor of slot IndexNumber.
  struct TIndexFields {
    uint8_t IndexNumber = 0;
    uint16_t KeySize = 0;
    bool Descending = false;
    bool Unique = false;
    bool NoKeyCounts = false;
    uint8_t CompressionMode = kcNone;
  };
  void SetIndexFields(const TIndexFields& fields);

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

  uint32_t GetPageNumber() const { return number_; }
  // A pooled or reused page object handed out again: cleared, pins reset.
  void Recycle() override;
  // The same for a page read next (ReadPage): its fields are cleared but
  // not the entry bytes, which the read writes for every entry it loads
  // and zeroes past the last. Until that read the page must not be used.
  void RecycleForLoad() override;
  // The upper levels of a tree (the root with children and the inner pages)
  // stay cached outside the per-index page budget (page_cache.h).
  bool Retainable() const override { return !Free && (PageType == ptRoot || PageType == ptInner); }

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
  // A leaf that is not compressed: its entries are laid out as stored.
  bool IsPlainLeaf() const { return IsLeaf() && CompressionMode == kcNone; }
  // Bytes one entry takes in memory (see the top of this file).
  uint32_t EntrySize() const { return uint32_t(KeySize) + (IsPlainLeaf() ? 4u : 10u); }

  // Entry access; n runs from 1 to KeyCount. The reads are inline: a key
  // search reads them at every step.
  uint8_t* GetEntryKey(uint32_t n) {
    CheckPosition(n);
    return Entry(n);
  }
  const uint8_t* GetEntryKey(uint32_t n) const {
    CheckPosition(n);
    return Entry(n);
  }
  // The distance between the keys of entries n and n + 1 as GetEntryKey
  // answers them.
  size_t KeyStride() const { return EntrySize(); }
  void SetEntryKey(uint32_t n, const uint8_t* key);
  uint32_t GetEntryPointer(uint32_t n) const {
    if (KeyCount == 0) return 0;
    CheckPosition(n);
    if (packedOnly_) return PackedPointer(n);
    uint32_t pointer;
    std::memcpy(&pointer, Entry(n) + KeySize, 4);
    return pointer;
  }
  void SetEntryPointer(uint32_t n, uint32_t value);
  uint32_t GetEntryKeyCount(uint32_t n) const;
  void SetEntryKeyCount(uint32_t n, uint32_t value);
  uint8_t GetEntryLeading(uint32_t n) const;
  uint8_t GetEntryTrailing(uint32_t n) const;
  // The raw entry buffer (a data page's payload).
  uint8_t* GetBuffer() {
    if (packedOnly_) Unpack();
    writtenEnd_ = entries_.size();
    MarkEntriesChanged();
    return entries_.data();
  }
  const uint8_t* GetBuffer() const {
    if (packedOnly_) Unpack();
    return entries_.data();
  }
  size_t GetBufferSize() const {
    if (packedOnly_) Unpack();
    return entries_.size();
  }
  // Whether the page holds only the packed form of its entries (a compressed
  // leaf as read, not yet unpacked; see packedOnly_).
  bool IsPackedOnly() const { return packedOnly_; }
  // Makes the entry buffer at least one page long.
  void ReserveBuffer();

  uint32_t GetKeysBefore(uint32_t n) const;
  uint32_t GetTotalKeys() const;

  uint32_t GetCapacity() const;
  bool IsFull() const;
  // Whether one entry more could make the page full (so that its insert
  // splits it). A compressed leaf grows by at most the new entry's stored
  // length and what the entry after it loses of its shared leading bytes,
  // each under key size + 10; one whose packed size is not current may be
  // full already.
  bool MayFillOnInsert() const {
    if (IsCompressed()) {
      return !PackedCurrent() || PackedSize + 2u * (uint32_t(KeySize) + 10u) > kPageEntrySpace;
    }
    return uint32_t(KeyCount) + 1 > GetCapacity();
  }
  // Recomputes each entry's d and t and the packed size of a compressed
  // leaf; sets the packed size to 0 on every other page.
  void UpdateCompression();
  // Whether the d and t of every entry and the packed size are those of
  // the entries as they are: set by UpdateCompression, by the incremental
  // updates after the one change they follow and by reading an image;
  // lost with any other change of the entries or of what their packing
  // depends on (type, key count, key size, mode, uniqueness). A write packs
  // a page with current values as they are instead of working them out
  // again.
  bool PackedCurrent() const {
    return packedAt_ == changes_ && packedShape_ == Shape();
  }
  // The same result as UpdateCompression after InsertEntry at position n, or
  // after RemoveEntry of the entry at n whose stored length was
  // removedLength, when the packed size was current before the change: only
  // the entries next to the change are recomputed.
  void UpdateCompressionAfterInsert(uint32_t n);
  void UpdateCompressionAfterRemove(uint32_t n, uint32_t removedLength);
  // Stored length of compressed entry n with its current d and t.
  uint32_t StoredLength(uint32_t n) const;
  // Whether the next write of a compressed leaf takes the packed bytes of
  // the entries its last read or write left alone from what that stored,
  // packing only the others (see stored_).
  bool PacksFromStored() const;

  // Opens a gap after entry position (0 = before the first), copies the key
  // into it and advances position to the new entry.
  void InsertEntry(const uint8_t* key, uint32_t& position);
  // Removes entry position and lowers position to the new key count when it
  // lies beyond it.
  void RemoveEntry(uint32_t& position);
  // On a page that is not a compressed leaf: the entry after the last, with
  // its pointer and keys-below count (kept on inner pages that keep
  // counts), as InsertEntry at the end then SetEntryPointer and
  // SetEntryKeyCount give it. False (the page unchanged) when the page
  // holds its capacity already.
  bool AppendEntry(const uint8_t* key, uint32_t pointer, uint32_t keysBelow);
  // On a leaf that is not compressed: up to count entries more at the end,
  // all bytes zero, as many as the page has room for (taken; 0 on a full
  // page, and then nil). Answers where the first of them lies; the caller
  // writes each one's key and pointer.
  uint8_t* AppendBlankEntries(uint32_t count, uint32_t& taken);

  // One key inserted into or removed from a leaf held as read (a compressed
  // leaf not unpacked since it was read or last changed so), on its packed
  // form, with the same result as the entries unpacked, InsertPageKey or
  // DeletePageKey and the packing of the next write: a post changes one or
  // two entries of each leaf it reaches, and unpacking every entry cost
  // more than the change. The cursor has walked down to this leaf along its
  // key path; on a change the path's position is the one the tree
  // maintenance leaves. NotPacked, with nothing changed, when the change
  // needs more than that leaf (a new first entry, a split, a page left with
  // one entry, an equal entry after the one removed) or the page is not so
  // held: the caller makes it the usual way.
  // Splits (nothing changed, no entry equals the key): the key would
  // overflow a leaf that is not the root; InsertPackedSplit makes that
  // insert.
  enum class TPackedChange { Changed, Present, Absent, NotPacked, Splits };
  // Present (nothing changed) when an equal entry is there and onlyIfAbsent
  // is set; NotPacked when it is there and onlyIfAbsent is clear.
  TPackedChange InsertPackedKey(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t pointer,
                                bool onlyIfAbsent);
  // The insert InsertPackedKey answered Splits for, made on the packed form:
  // the leaf with the key is divided as InsertPageKey and SplitPage divide
  // it (the same entries on each side, each with the d and t it is stored
  // with there), the new right leaf is linked in and its first key goes up
  // into the parent through InsertPageKey, with the same pages and key path
  // as the unpacked way; both halves stay held packed, so neither is
  // unpacked for the split nor packed again at their write (index_page_tree.cpp).
  // False, with nothing changed, when that needs more than a plain split
  // (the usual way balances the halves by packed size).
  bool InsertPackedSplit(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t pointer);
  // Absent (nothing changed) when no entry equals the key.
  TPackedChange RemovePackedKey(TKeyCursorHooks* cursor, const uint8_t* key);

  // Tree maintenance (index_page_tree.cpp). The cursor has walked from the
  // root to this page along its key path, adjusting the keys-below count of
  // every inner entry it passed through, and left at this page's level the
  // position after which a key is inserted (0 = before the first entry) or
  // the position of the key to delete. Pages are taken from and given back
  // to the owning index file (the page's owner), whose root page and
  // free-page chains change with the tree.
  void InsertPageKey(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t keyCount,
                     uint32_t pointer);
  void DeletePageKey(TKeyCursorHooks* cursor);
  // Carries a new first key up while the path position is 1; a stored
  // parent position of 0 becomes 1 in the path.
  void UpdateParentKey(TKeyCursorHooks* cursor, const uint8_t* key);
  // Moves the upper entries to newPage, the page's new right sibling: as
  // many as SplitMoves answers for the entry just inserted at position.
  void SplitPage(TKeyCursorHooks* cursor, TPage& newPage, uint32_t position);
  // How many of count entries (the one just inserted at position among
  // them) a split of this page moves to the new right page: the upper
  // half; only the new entry when it went in after every other entry of
  // the last leaf (no next page), as each key of an ascending run does, so
  // that the run leaves full leaves behind it instead of half full ones.
  // The last leaf may then hold fewer than half its capacity, which a
  // delete's rebalancing takes as it is (its parent, an inner page at
  // least half full or the root, always holds its left sibling too);
  // inner pages split in halves, so every parent keeps two entries or more.
  uint32_t SplitMoves(uint32_t count, uint32_t position) const {
    return IsLeaf() && position == count && NextPage == 0 && count > 1 ? 1 : count / 2;
  }
  void BorrowFromPrior(TPage& prior);
  void BorrowFromNext(TPage& next);
  // Moves every entry to the sibling and unlinks this page from its level.
  void MergeIntoPrior(TKeyCursorHooks* cursor, TPage& prior);
  void MergeIntoNext(TKeyCursorHooks* cursor, TPage& next);

  // Searches (index_page_search.cpp). Positions are 1-based; every
  // comparison is the cursor's comparison of an entry with the key over the
  // key size. The searches that take count add the keys before the found
  // entry to it, so that a descent from the root with count 0 ends with the
  // number of keys before the leaf entry.
  //
  // Equal entry, else the last entry below the key (1 when none is below);
  // True only for an equal entry on a leaf.
  bool FindKey(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t& pos) const;
  // Equal entry, else the last entry below the key, 0 when none is below.
  void FindInsertPosition(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t& pos) const;
  // Whether the key sorts above the page's last entry in the cursor's order:
  // the binary search would then answer the last entry, unequal. One
  // comparison, for keys that arrive in order (an append's record id). A
  // page held only packed, or without entries, answers False.
  bool KeyAboveLast(TKeyCursorHooks* cursor, const uint8_t* key) const;
  // As FindKey.
  void FindDeletePosition(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t& pos) const;
  // As FindKey, except on a leaf with after set: the equal entry, else the
  // first entry above the key (the last when all are below). True for an
  // equal entry on any page.
  bool SearchKey(TKeyCursorHooks* cursor, const uint8_t* key, bool after, uint32_t& pos,
                 uint32_t& count) const;
  // The same answer found by scanning from entry 1, stopping early at
  // entries above upperKey (nullptr: no upper key).
  bool SearchKeyLinear(TKeyCursorHooks* cursor, const uint8_t* key, bool after, uint32_t& pos,
                       uint32_t& count, const uint8_t* upperKey) const;
  void GetFirstEntry(uint32_t& count, uint32_t& pos) const;
  void GetLastEntry(uint32_t& count, uint32_t& pos) const;
  // Inner and root pages as FindKey; leaves: the equal entry, else the first
  // above (the last when all are below). An empty page gives position 1.
  void FindFirstKeyPosition(TKeyCursorHooks* cursor, uint32_t& count, const uint8_t* key,
                            uint32_t& pos) const;
  void FindRangeStartPosition(TKeyCursorHooks* cursor, uint32_t& count, const uint8_t* key,
                              uint32_t& pos) const {
    FindFirstKeyPosition(cursor, count, key, pos);
  }
  // As FindKey on every page; an empty page gives position 1.
  void FindLastKeyPosition(TKeyCursorHooks* cursor, uint32_t& count, const uint8_t* key,
                           uint32_t& pos) const;
  void FindRangeEndPosition(TKeyCursorHooks* cursor, uint32_t& count, const uint8_t* key,
                            uint32_t& pos) const {
    FindLastKeyPosition(cursor, count, key, pos);
  }
  // Entries from pos on (direction 1: forward, else backward) whose record
  // numbers continue one by one, entry pos included, at most max.
  uint32_t CountRecordRun(uint32_t max, int direction, uint32_t pos) const;
  // Steps from pos to the next (prior) entry whose record is in the bitmap,
  // moving count with each step; False at the last (first) entry.
  bool NextEntryInBitmap(uint32_t& count, uint32_t& pos, const TRecordsBitmap& bitmap) const;
  bool PriorEntryInBitmap(uint32_t& count, uint32_t& pos, const TRecordsBitmap& bitmap) const;
  // The same, also False at an entry outside the bitmap that lies above
  // upperKey (below lowerKey).
  bool NextEntryInBitmapRange(TKeyCursorHooks* cursor, uint32_t& count,
                              const TRecordsBitmap& bitmap, const uint8_t* upperKey,
                              uint32_t& pos) const;
  bool PriorEntryInBitmapRange(TKeyCursorHooks* cursor, uint32_t& count,
                               const TRecordsBitmap& bitmap, const uint8_t* lowerKey,
                               uint32_t& pos) const;
  // Sets the bits of the records of the entries from pos on up to upperKey.
  // True when every entry from pos on was set (pos is then past the last
  // entry: the caller goes on with the next page); False at the first entry
  // above upperKey.
  bool AddEntriesToBitmap(TKeyCursorHooks* cursor, const uint8_t* upperKey, uint32_t& pos,
                          TRecordsBitmap& bitmap) const;

  // Loads the page from a plain (unscrambled) 4096-byte image. With
  // headerOnly the entries are left empty. Clears the modified flag.
  void ReadPage(const uint8_t* image, bool headerOnly);
  // Packs the page into a 4096-byte image (a free page with key count 0 and
  // no entries). The modified flag is left to the caller, who clears it once
  // the image has reached the file.
  void WritePage(uint8_t* image);

  [[noreturn]] void RaiseError(uint16_t code) const;

 private:
  friend uint32_t PackPage(const TPage& page, uint8_t* entryArea);
  friend void UnpackPage(TPage& page, const uint8_t* image);

  uint8_t* Entry(uint32_t n) {
    if (packedOnly_) [[unlikely]]
      Unpack();
    return entries_.data() + size_t(n - 1) * EntrySize();
  }
  const uint8_t* Entry(uint32_t n) const {
    if (packedOnly_) [[unlikely]]
      Unpack();
    return entries_.data() + size_t(n - 1) * EntrySize();
  }
  void CheckPosition(uint32_t n) const {
    if (n < 1 || n > KeyCount) [[unlikely]]
      RaiseError(ORDO_INDEXCORRUPT);
  }
  // Recomputes d and t of compressed entry n against entry n - 1 (d = 0 on
  // the first entry); answers the entry's stored length.
  uint32_t CompressEntry(uint32_t n);
  // The cursor's comparison of entry n with key.
  int CompareEntry(TKeyCursorHooks* cursor, uint32_t n, const uint8_t* key) const;
  // Binary search: the equal entry (True) or, without one, the last entry
  // below the key (0 when none) in pos.
  bool BinarySearch(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t& pos) const;
  // The same answer on a packed-only page under a byte order (1, or -1 for
  // its reverse), read from the packed form in one pass.
  bool PackedSearch(int byteOrder, const uint8_t* key, uint32_t& pos) const;
  template <class Visit>
  void WalkPacked(int byteOrder, const uint8_t* key, Visit&& visit) const;
  // Where a key falls among the entries of a packed-only compressed leaf
  // under a byte order: the first entry at or above it (KeyCount + 1 and
  // the packed length when none is), where that entry starts in stored_,
  // how it compares with the key, and the leading bytes it and the entry
  // before it (0 for none) have in common with the key, exactly.
  struct TPackedPlace {
    uint32_t Entry = 0;
    uint32_t Offset = 0;
    int Sign = 1;
    uint32_t SharedBefore = 0;
    uint32_t SharedAt = 0;
  };
  TPackedPlace LocatePacked(int byteOrder, const uint8_t* key) const;
  // The entries after inserting a key at a place found by LocatePacked: the
  // key's stored entry and the new stored form of the entry that was at the
  // place (none past the last), which replaces its old bytes.
  struct TPackedInsert {
    uint8_t Added[kIndexPageSize + 8];
    uint32_t AddedLength = 0;
    uint8_t Next[kIndexPageSize + 8];
    uint32_t NextOld = 0;
    uint32_t NextNew = 0;
  };
  void EncodePackedInsert(const TPackedPlace& place, const uint8_t* key, uint32_t pointer,
                          TPackedInsert& insert) const;
  // The two halves of the leaf with the key inserted, as SplitPackedHalves
  // divides it: the left's stored form is All's first LeftLength bytes, the
  // right's is Right.
  struct TPackedHalves {
    TPackedInsert Insert;
    uint8_t All[kPageEntrySpace + 2 * (kIndexPageSize + 8)];
    uint8_t Right[kPageEntrySpace];
    uint8_t RightFirstKey[2 * kIndexPageSize];
    uint32_t LeftCount = 0;
    uint32_t LeftLength = 0;
    uint32_t RightCount = 0;
    uint32_t RightLength = 0;
    // The new entry's position in the leaf before it was divided.
    uint32_t Position = 0;
  };
  // False (halves unset) when the insert fits the leaf, needs the usual way
  // (a new first entry, an equal entry, a root) or leaves a half over a
  // page.
  bool SplitPackedHalves(TKeyCursorHooks* cursor, const uint8_t* key, uint32_t pointer,
                         TPackedHalves& halves) const;
  // The page holds count entries as the packed bytes given (a half of a
  // packed split): modified and held packed.
  void TakePackedEntries(const uint8_t* packed, uint32_t length, uint32_t count);
  // Whether a key change can be made on the packed form: a compressed leaf
  // held as read, searched under a byte order.
  bool EditsPacked(TKeyCursorHooks* cursor) const;
  // The stored form now holds count entries in length bytes, written by a
  // packed edit: the page is modified and stays held as packed.
  void SettlePackedEdit(uint32_t count, uint32_t length);
  // The record number (child page) of entry n of a packed-only page.
  uint32_t PackedPointer(uint32_t n) const;
  // Fills the entries from the packed form of a packed-only page (see
  // packedOnly_ for why a const read may do it). No TPage object is ever
  // defined const (pages are made by their file's pool, a cursor or a
  // before-image list), so the cast inside is defined.
  void Unpack() const;
  void UnpackStored();
  // A compressed leaf is unpacked before the searches of a key insert or
  // delete, which a change of the leaf follows.
  void UnpackForChange() const;
  // Keeps a compressed leaf's packed entry area (length bytes) as the
  // page's only entries.
  void KeepImage(const uint8_t* area, uint32_t length);
  // Lays the entries out again for an entry size that changed from oldSize
  // (a page's type or compression mode changed while it held entries): the
  // key and pointer of each are kept, what follows them is zero.
  void ResizeEntries(uint32_t oldSize);
  // Copies count entries of source starting at entry from into this page
  // after entry at (0 = in front), opening the gap.
  void TakeEntries(const TPage& source, uint32_t from, uint32_t count, uint32_t at);
  // Makes the buffer at least bytes long; what it adds is zeroed except its
  // first callerWrites bytes, which the caller writes itself.
  void GrowBuffer(size_t bytes, size_t callerWrites = 0);
  // The entry bytes of the most entries an inner page holds before it
  // splits (0 for a leaf).
  size_t SplitBound() const;
  // Makes the buffer size bytes long (more than now) keeping its bytes; the
  // bytes it adds are left unset.
  void GrowEntries(size_t size);
  // Zeroes the entry buffer from `from` on (as far as it was ever written).
  void ZeroFrom(size_t from);
  // Sets the key count for entries that the caller writes whole, every byte
  // of each: the buffer grows as needed and is zeroed past the last entry.
  // Bytes before writtenEnd_ need not be zero beforehand.
  void ResetEntries(uint16_t count);
  // Clear without zeroing the entry bytes.
  void ClearFields();

  // The page's entries changed in a way that can change their packing.
  void MarkEntriesChanged() { ++changes_; }
  // Takes the one change an incremental update may build on (see
  // index_page.cpp).
  bool TakeOneChange();

  // The stored form of a compressed leaf (its packed entries) as last read
  // or written, kept so that a write after a few inserts and removes copies
  // the packed bytes of the entries they left alone instead of packing every
  // entry again (a post changes one or two entries of each leaf it reaches).
  // With storedFrom_ 0 the entries are the stored form's; else the entries
  // from storedFrom_ up to storedTo_ (not included, maybe none) may differ
  // from it: those before are the stored form's first ones and those from
  // storedTo_ on its last ones, each with the d and t it was stored with,
  // and what the stored form holds between them is left out. Valid while
  // storedChanges_ is the change count: a change other than InsertEntry,
  // RemoveEntry and SetEntryPointer loses it, and so does a recompression
  // of every entry.
  std::unique_ptr<uint8_t[]> stored_;
  // Leaves kept as read. A compressed leaf read from an image (or copied
  // from one so held) keeps only that image's packed entry bytes, in
  // stored_, until an entry is asked for. A search under a byte order and
  // the record numbers read that form itself: most leaves a key search reads
  // (and a page read again after it left the cache) are searched once and
  // let go, and unpacking every entry of the leaf cost more than the search.
  // (A plain leaf needs none of this: its entries are its image's.)
  //
  // The unpacked entries are a cache of that form, filled on first need,
  // also by a read through a const page (Entry, a search under the cursor's
  // own comparison, a record number read going back, the buffer): Unpack
  // writes entries_ and writtenEnd_ and clears packedOnly_, and
  // PackedPointer moves seekPos_ and seekOffset_. Neither changes anything a
  // reader of the page sees: every entry, count and record number reads the
  // same before and after, the modified flag and the change count stay as
  // they are (a page read stays clean, its packing current, and a write
  // still takes the stored form). A key a read handed out stays where it
  // is across further reads: it lies in stored_, which no read touches, or
  // in entries_ once they are unpacked, which no read unpacks again.
  //
  // One thread at a time, as the page's cache (item_cache.h): every fetch
  // of a page already changes its cache (recency links, pins), so the rule
  // that keeps two threads from one cache at once (the callers of a table,
  // its files and their caches serialise: data_table.h, index_file.h) keeps
  // them from these fields too. Nothing in the engine reads pages on a
  // thread of its own: its current session is one process-wide pointer
  // (engine_start.h), a table server is another process, and the threads
  // the report's pictures are decoded on read their files, not tables.
  mutable bool packedOnly_ = false;
  // The entry PackedPointer found last and where it starts in stored_ (0:
  // none), so that reading entries one after the other walks the packed
  // form once. A read of an entry before it unpacks the leaf instead.
  mutable uint32_t seekPos_ = 0;
  mutable uint32_t seekOffset_ = 0;
  uint32_t storedPacked_ = 0;
  uint64_t storedShape_ = 0;
  uint64_t storedChanges_ = 0;
  uint32_t storedFrom_ = 0;
  uint32_t storedTo_ = 0;
  bool StoredInStep() const { return storedChanges_ == changes_ && changes_ != 0; }
  // The stored form is the packing of the entries as they are now.
  void KeepStored(const uint8_t* packed, uint32_t length);
  // The length bytes already in stored_ are that packing (KeepStored after
  // its copy; a packed edit, which wrote them in place).
  void StoredMatchesEntries(uint32_t length);
  // Entries [from, to) may differ from the stored form from now on.
  void WidenStored(uint32_t from, uint32_t to);
  // Packs the page from the stored form and the entries that differ from it
  // (as PackPage packs it); 0 when the stored form cannot serve.
  uint32_t PackFromStored(uint8_t* area) const;
  // Packs compressed entries first .. last (1-based) into out with their
  // current d and t; room is what out can take.
  uint32_t PackCompressed(uint32_t first, uint32_t last, uint8_t* out, uint32_t room) const;
  // The packing is current for the entries as they are now.
  void MarkPacked() {
    packedAt_ = changes_;
    packedShape_ = Shape();
  }
  // What the packing of the entries depends on besides their bytes.
  uint64_t Shape() const {
    return uint64_t(KeyCount) | uint64_t(KeySize) << 16 | uint64_t(CompressionMode) << 32 |
           uint64_t(Unique) << 40 | uint64_t(PageType) << 48;
  }
  std::vector<uint8_t, TUninitialisedAllocator<uint8_t>> entries_;
  // Bytes of the entry buffer from here on are zero: clearing, copying and
  // reading a page touch only what was written before, not the whole buffer.
  size_t writtenEnd_ = 0;
  // Changes of the entries so far; the count at which the packing was last
  // current (see PackedCurrent) and the shape it was current for; the count
  // right after an InsertEntry or RemoveEntry that followed a current
  // packing (what the incremental updates may build on).
  uint64_t changes_ = 1;
  uint64_t packedAt_ = 0;
  uint64_t packedShape_ = 0;
  uint64_t oneChangeFrom_ = 0;
};

// Packs the page's entries into the 4083-byte entry area of an image and
// answers the bytes written; the rest of the area is left as it was.
// Raises ORDO_INDEXCORRUPT when they do not fit.
uint32_t PackPage(const TPage& page, uint8_t* entryArea);
// Unpacks the entries of a stored image whose header fields the page has
// already taken; raises ORDO_INDEXCORRUPT for any count, length, d or t that
// the image cannot hold.
void UnpackPage(TPage& page, const uint8_t* image);

}  // namespace ordo
