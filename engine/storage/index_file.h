#pragma once
// TIndexFile: the ".IDX" file of one open table.
//
// The file is a 4096-byte header (TIndexFileHeader) followed by 4096-byte
// B-tree pages numbered from 1 (page n at n * 4096), shared by all indexes
// of the table. The header holds 33 index descriptor slots: 0 the primary
// index, 1 .. count the secondary indexes in the order they were added, 31
// "Sys Deleted" and 32 "Sys Text". Each index has its own root page, its own
// chain of free pages and its own small page cache (page_cache.h). When the
// table is encrypted every 4096-byte block, header and pages alike, is
// scrambled on disk.
//
// Invariants:
// - The secondary index count in memory is at most 30: a header whose count
//   byte is above 30 is refused (8961) on open, on taking over another
//   process's header and from an image given from outside (TakeHeaderImage).
//   Only OpenForRepair keeps a count of
//   31 or 32, which RepairIndexFile brings back to 30 or less.
// - A slot keeps its free-page head and data root when it is cleared or
//   reused; only Truncate resets them. A removed secondary index is parked,
//   with its free chain, in the slot just past the new count.
// - Temporary indexes keep their pages in a scratch ".IDX" file and their
//   descriptors never reach the disk: the header image written is a copy
//   from which temporary slots are taken out by moving the later slots down,
//   so a permanent index added after a temporary one is never lost.
// - The caches follow their descriptors: when a descriptor moves to another
//   slot its cached pages move with it.
// - Page modified flags are cleared only after the write carrying them
//   succeeded.
//
// The open table is reached through TIndexTableHooks, the cursor through
// TIndexCursorHooks. One thread at a time; each seek with its read or write
// runs inside the file object's section.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/field_types.h"
#include "engine/files/identifier_rules.h"
#include "engine/storage/index_page.h"
#include "engine/storage/item_cache.h"
#include "engine/storage/key_digest.h"
#include "engine/storage/page_cache.h"
#include "engine/storage/storage_hooks.h"
#include "engine/storage/table_file.h"

namespace ordo {

inline constexpr uint8_t kIndexFileVersion = 5;
inline constexpr uint8_t kMaxSecondaryIndexes = 30;
inline constexpr uint8_t kDeletedIndexSlot = 31;  // "Sys Deleted"
inline constexpr uint8_t kIndexSlotCount = 33;
inline constexpr uint16_t kDeletedIndexKeySize = 5;
inline constexpr uint16_t kTextIndexKeySize = 68;
inline constexpr const char* kDeletedIndexName = "Sys Deleted";
inline constexpr const char* kTextIndexName = "Sys Text";
inline constexpr const char* kPrimaryIndexName = "Primary";
// Key sizes: the key parts of an index (a null byte and the key form of each
// key field) take at most 522 bytes, 526 with the record id that ends the
// keys of an index that is not unique.
inline constexpr uint32_t kMaxKeyPartsSize = 522;
inline constexpr uint32_t kMaxStoredKeySize = kMaxKeyPartsSize + 4;

// Lock bytes of the ".IDX": the write lock covers every read-lock byte.
inline constexpr int64_t kIndexWriteLockOffset = 0xFFFEFFFF;
inline constexpr int64_t kIndexWriteLockLength = 65536;
// A read lock is one byte ReadLockBytePosition(r), r in 1 .. 65535.

// The stored 4096-byte header.
struct TIndexFileHeader {
  TLeU32 ChangeCount;                       // +0    + 1 per write and per marked change
  TLeU32 Reserved4;                         // +4    0 in a new file, never changed
  uint8_t Version;                          // +8    always 5
  TLeU32 NextPage;                          // +9    number of the next appended page
  uint8_t IndexCount;                       // +13   secondary indexes, 0 .. 30
  TIndexDescriptor Slots[kIndexSlotCount];  // +14   0 primary, 1 .. 30, 31, 32
  TLeU32 RecordCount;                       // +3974 active records of the table
  uint8_t NoPrimaryIndex;                   // +3978
  uint8_t HeaderChanged;                    // +3979 1: written because it changed
  uint8_t Reserved[116];                    // +3980
};
static_assert(sizeof(TIndexFileHeader) == kIndexPageSize);
static_assert(alignof(TIndexFileHeader) == 1);
static_assert(offsetof(TIndexFileHeader, Version) == 8);
static_assert(offsetof(TIndexFileHeader, NextPage) == 9);
static_assert(offsetof(TIndexFileHeader, IndexCount) == 13);
static_assert(offsetof(TIndexFileHeader, Slots) == 14);
static_assert(offsetof(TIndexFileHeader, Slots) + 31 * sizeof(TIndexDescriptor) == 3734);
static_assert(offsetof(TIndexFileHeader, RecordCount) == 3974);
static_assert(offsetof(TIndexFileHeader, NoPrimaryIndex) == 3978);
static_assert(offsetof(TIndexFileHeader, HeaderChanged) == 3979);

// Index names compare without regard to letter case, folded over the
// single-byte text of the tables' code page (identifier_rules.h).
inline bool SameIndexName(std::string_view a, std::string_view b) {
  return SameFoldedName(a, b);
}

// What the index file needs from its open table beyond the common hooks.
class TIndexTableHooks : public TTableHooks {
 public:
  // The table's files are scrambled (the data file header's flag).
  virtual bool GetEncrypted() const = 0;
  // The session's private directory, where temporary index files go.
  virtual std::string GetPrivateDir() const = 0;
  // Type and name of the table field numbered fieldNo; False when the table
  // has no such field.
  virtual bool GetFieldInfo(uint16_t fieldNo, uint8_t& fieldType, std::string& name) const = 0;
};

class TRepairLog;  // data_file_repair.h

class TIndexFile final : public TTableFile, public TPageOwner {
 public:
  // Normally the file gets its page pool and the 33 page caches; a header-only
  // index file (its cursor's pages are never read in this process) keeps
  // only the header image.
  explicit TIndexFile(TIndexTableHooks* table, bool headerOnly = false);
  ~TIndexFile() override;

  void Open() override;
  // Opens like Open but keeps a header whose secondary index count is 31 or
  // 32, for RepairIndexFile to bring back; a count above 32 is refused as by
  // Open.
  void OpenForRepair();
  // Removes the temporary descriptors, drops every cached page unwritten
  // (callers flush first), closes and deletes the temporary index file and
  // closes the file.
  void Close() override;
  // A new empty file and a fresh header image (written at the next WriteHeader).
  void CreateFile() override;
  // Cuts the file to its header, resets the page pointers of every slot and
  // returns slot 32's descriptor. The caller drops the cached pages.
  TIndexDescriptor Truncate();
  // The file handler's cut at a given end.
  using TFileHandler::Truncate;

  // Header.
  void ReadHeader();
  // WriteHeader, MarkHeaderChanged, CheckHeaderChanged: TTableFile.
  void CheckVersion() const;
  // A header image of kIndexPageSize bytes given from outside the file,
  // checked like a header read from disk (ORDO_HEADERCORRUPT, nothing taken).
  void TakeHeaderImage(const uint8_t* image);
  // The record count as given from outside the file, taken without marking
  // the header changed.
  void TakeRecordCount(uint32_t count) { header_.RecordCount = count; }
  const TIndexFileHeader& GetHeader() const { return header_; }
  bool IsHeaderChanged() const { return header_.HeaderChanged != 0; }

  // Accessors (setters mark the header changed only when the value changes).
  uint32_t GetRecordCount() const { return header_.RecordCount; }
  void SetRecordCount(uint32_t count);
  void IncRecordCount();
  void DecRecordCount();
  uint32_t GetChangeCount() const { return header_.ChangeCount; }
  uint8_t GetIndexCount() const { return header_.IndexCount; }
  void SetIndexCount(uint8_t count);
  bool GetNoPrimaryIndex() const { return header_.NoPrimaryIndex != 0; }
  void SetNoPrimaryIndex(bool flag);
  uint32_t GetRootPageNumber(uint8_t slot) const;
  void SetRootPage(uint8_t slot, uint32_t page) override;
  uint32_t GetDataRootPageNumber(uint8_t slot) const;
  void SetDataRootPage(uint8_t slot, uint32_t page);
  uint32_t GetFreePageHead(uint8_t slot) const;
  void SetFreePageHead(uint8_t slot, uint32_t page);
  uint32_t GetFreeOrNextPage(uint8_t slot) const;
  uint32_t GetNextPageNumber(uint8_t slot) const;
  void SetNextPageNumber(uint8_t slot, uint32_t page);
  uint32_t GetLastPageNumber() const { return header_.NextPage - 1; }
  void GetIndexFields(uint8_t slot, uint16_t (&fields)[kMaxIndexFields]) const;
  // Where the header keeps it (changes with the header).
  const TIndexDescriptor& GetIndexDescriptor(uint8_t slot) const;
  void UpdateIndexFields(uint8_t slot, const TIndexDescriptor& definition);
  bool IndexExists(std::string_view name) const;
  bool IsTemporarySlot(uint8_t slot) const;

  // Descriptor maintenance.
  void SetIndexDescriptor(uint8_t slot, const TIndexDescriptor& definition);
  void DefinePrimaryIndex(const TIndexDescriptor& definition);
  void AddIndexDescriptor(const TIndexDescriptor& definition);
  void DeleteIndexDescriptor(uint8_t slot, bool remove);
  void ClearIndexDescriptor(uint8_t slot);

  // Verify and repair of the header's descriptors (index_file_repair.cpp),
  // against the table's field descriptors (positions 1 .. count). Neither
  // reads a page: page pointers are checked for range only.
  // A page pointer is valid when it is 0 or names a page of the file.
  bool IsValidPagePointer(uint32_t page) const;
  // The slot's temporary flag is set while this object holds no temporary
  // index file: a flag read from disk, where no temporary descriptor goes.
  bool HasStrayTemporaryFlag(uint8_t slot) const;
  // Raises ORDO_OLDVERSION for a wrong version and ORDO_HEADERCORRUPT at the
  // first other fault; changes nothing.
  void VerifyIndexFile(std::span<const TFieldDescriptor> fields) const;
  // Logs every fault as one line through the cursor's repair log and, unless
  // verifyOnly, mends the header image (marked changed; written with the
  // table's next header write). True when nothing was found. What a repair
  // leaves passes VerifyIndexFile.
  bool RepairIndexFile(TRepairLog* cursor, bool verifyOnly,
                       std::span<const TFieldDescriptor> fields);
  // Walks the tree of one slot (the cursor's current index, whose key
  // order CompareKeys gives) from its root and answers whether it is sound:
  // every page of the file reached at most once, the root of type 0 or 3
  // and every other page 1 or 2, every leaf at one depth, keys in order
  // within each page and along the leaves, each inner entry holding its
  // child's first key and (where the index keeps counts) the count of its
  // subtree, each level one chain of prior and next links, and leaf record
  // numbers in 1 .. maxRecord (0: not checked). keyCount gets the number of
  // leaf entries. Pages are only read; a page that cannot be read makes the
  // tree unsound. The file must hold every page its header counts. With a
  // digest, the leaf entries (key bytes and record number) are summarised
  // into it (emptied first).
  bool CheckIndexTree(TKeyCursorHooks* cursor, uint8_t slot, uint32_t maxRecord, uint64_t& keyCount,
                      TKeyDigest* digest = nullptr);
  // Whether the file holds the header and every whole page below the next
  // page number.
  bool HoldsEveryPage();

  // Locks; each answers whether it succeeded (the open table raises). The
  // write lock (TTableFile) is the 65536-byte range; a read lock one random
  // byte, whose r is handed back for the unlock (0 when none was taken).
  bool ReadLock(uint32_t& r) { return TakeReadLockByte(r); }
  bool ReadUnlock(uint32_t r) { return ReleaseReadLockByte(r); }

  // Page cache (page_cache.cpp). Pages handed out are pinned; the caller
  // unpins them on every path out.
  // False, with no page, only when the cursor's change check before a disk
  // read reports that the table changed.
  bool GetIndexPage(TIndexCursorHooks* cursor, uint32_t pageNumber, TPage*& page,
                    bool headerOnly) override;
  void UnpinPage(TPage* page) override;
  // A page of a key insert's or delete's walk down the tree, which changes
  // nothing of an inner page but its keys-below counts on the way, through
  // SetPathKeyCount; as GetIndexPage, except that an inner page the open
  // record change already modified is not copied whole for its
  // before-image: each count SetPathKeyCount changes is noted instead and a
  // restore puts it back. Should the page be handed out through
  // GetIndexPage in the same change (the tree's maintenance after a split
  // or a merge), it is copied then, with the noted counts put back in the
  // copy. A leaf is kept as GetIndexPage keeps it, unless leafInsert: the
  // walk of a key insert, which changes the leaf only through one of the
  // two calls below, made before the leaf changes.
  bool GetPathPage(TIndexCursorHooks* cursor, uint32_t pageNumber, TPage*& page,
                   bool leafInsert = false);
  // The leaf of an insert walk is about to take key (pointing at pointer).
  // A leaf the open change already modified before the walk is noted, not
  // copied: when the insert cannot split it (mayOverflow false), the key is
  // noted and a restore (or a copy made later in the same change) removes
  // the entry it finds with the key's bytes and pointer again; else the
  // leaf is copied now, as it is. Answers whether the key was noted.
  bool BeforeLeafInsert(TPage& leaf, const uint8_t* key, uint32_t pointer, bool mayOverflow);
  // The key BeforeLeafInsert noted last did not go in after all.
  void DropLeafInsert();
  // Sets the keys-below count of entry n of a page GetPathPage handed out,
  // noting the count it had when the open change keeps no copy of the page.
  void SetPathKeyCount(TPage& page, uint32_t n, uint32_t value);
  // A walk along the leaves of the cursor's index is done with leaf
  // `passed` (no longer pinned) and goes on to leaf `next`. When next must
  // be read from the file into a full cache, the passed leaf makes room for
  // it (it is evicted while clean and unpinned) instead of the least
  // recently used page: that may be a leaf the walk still reaches, such as
  // the last leaf of a range whose count read it just before. Nothing is
  // evicted while next is cached or the cache has room.
  void PassLeaf(TIndexCursorHooks* cursor, uint32_t passed, uint32_t next);
  // A cleared, pinned, modified page of the cursor's index, from its free
  // chain or appended; False as GetIndexPage.
  bool AllocatePage(TIndexCursorHooks* cursor, TPage*& page) override;
  void FreePage(TIndexCursorHooks* cursor, TPage* page) override;
  bool GetRootPage(TIndexCursorHooks* cursor, TPage*& page, bool& restart);
  bool GetDataRootPage(TIndexCursorHooks* cursor, TPage*& page, bool& restart);
  std::unique_ptr<TPage> NewPageObject();
  void DisposePageObject(std::unique_ptr<TPage>& page);
  bool WriteDirtyPages(bool temporaryOnly);
  void DiscardPages(bool temporaryOnly);
  void TrimPageCache();
  // After an interval commit of a transaction that goes on: the pages just
  // written stay cached clean, each index's capacity raised to the pages it
  // holds (at most kKeptPagesPerIndex), instead of the next reads evicting
  // them down to the budget. The transaction lock keeps other writers out
  // until the transaction ends; its final commit trims the caches back
  // (TrimPageCache) and a rollback drops them.
  void KeepWrittenPages();
  // Pages each index keeps: IndexBufferSize div 8192.
  uint32_t CacheLimit() const;
  // Read-only view of one slot's cache (owners and tests).
  const TItemCache<TPage>& GetPageCache(uint8_t slot) const;
  // The temporary index file, or nullptr when none was needed yet.
  const TFileHandler* GetTemporaryFile() const { return tempFile_.get(); }

  [[noreturn]] void RaisePageError(uint16_t code, uint8_t indexNumber) const override;

  // Before-images of one record change (TTableFile): the header, the next
  // temporary page and the pages handed out while it is open.
  void OpenBeforeImages() override;
  void RestoreBeforeImages() override;
  void CloseBeforeImages() override;
  void TrimGrownCaches() override;

 private:
  // The header-change protocol's view of this kind's header (TTableFile).
  THeaderImage HeaderImage() override;
  void ShapeStoredHeader(uint8_t* stored) override;
  const char* StoredHeaderFault(const uint8_t* stored) const override;
  friend class TPageSlotBackEnd;
  friend class TPageFileBackEnd;

  TIndexDescriptor& Slot(uint8_t slot);
  const TIndexDescriptor& Slot(uint8_t slot) const;
  void SetChanged() { header_.HeaderChanged = 1; }
  void OpenWithCountLimit(uint8_t maxCount);
  void TakeHeader(const uint8_t* image);
  void FreshHeader();
  void CheckKeyFields(const TIndexDescriptor& definition, std::string_view indexName) const;
  void CreateTemporaryFile();
  void CloseTemporaryFile();

  // Page cache internals (page_cache.cpp).
  uint8_t CursorSlot(TIndexCursorHooks* cursor) const;
  void SetPageIndexFields(TPage& page, uint8_t slot) const;
  void ReadPageImage(uint8_t slot, uint32_t pageNumber, uint8_t* image);
  void WritePageRun(std::span<TPage* const> run, bool temporary);
  void MoveSlotCaches(uint8_t from, uint8_t to);

  TIndexTableHooks* const indexTable_;  // the owning table (table_) with its index calls
  bool headerOnly_;
  TIndexFileHeader header_{};
  std::vector<uint8_t> readBuffer_;
  std::vector<uint8_t> writeBuffer_;
  std::unique_ptr<TFileHandler> tempFile_;
  uint32_t tempNextPage_ = 1;
  // The pool outlives the caches, which give their pages back to it.
  std::unique_ptr<TPageStack> pool_;
  std::array<std::unique_ptr<TSlotPageCache>, kIndexSlotCount> caches_;
  // A cache may hold more than its trim keeps: set where one can grow (a
  // full cache asked to write for room, which grows when it may not) or
  // its kept floor drops; TrimGrownCaches looks at the caches only then,
  // or when the limit it trims to is not the one it last trimmed to.
  bool trimDue_ = true;
  uint32_t trimmedLimit_ = 0;
  TPageFileBackEnd mainWriter_;
  TPageFileBackEnd tempWriter_;
  std::vector<TPage*> writeList_;

  // Before-images of one record change. A page handed out unmodified equals
  // its stored image: it is only deferred, and its image is kept (read from
  // the file) just before the change writes it, or read back on a restore.
  // path: the page is handed out by GetPathPage.
  // leafInsert: the page is the leaf of an insert walk (GetPathPage).
  void KeepPageBefore(uint8_t slot, const TPage& page, bool path = false,
                      bool leafInsert = false);
  bool FetchPage(TIndexCursorHooks* cursor, uint32_t pageNumber, TPage*& page, bool headerOnly,
                 bool path, bool leafInsert = false);
  // A keys-below count of a noted page as it was before SetPathKeyCount
  // changed it: key as the before-images' (slot and page number).
  struct TCountEdit {
    uint64_t Key;
    uint32_t Entry;
    uint32_t Count;
  };
  std::vector<TCountEdit> countEdits_;
  // Puts the counts noted for key back in page, the last first.
  void PutNotedCountsBack(uint64_t key, TPage& page) const;
  // Keys inserted into a noted leaf (BeforeLeafInsert): the leaf's key as
  // the before-images', the entry's pointer and where its key bytes start
  // in leafInsertKeys_.
  struct TLeafInsert {
    uint64_t Key;
    uint32_t Pointer;
    uint32_t KeyAt;
  };
  std::vector<TLeafInsert> leafInserts_;
  std::vector<uint8_t> leafInsertKeys_;
  // Takes the keys noted for key out of page again, the last first.
  void TakeLeafInsertsOut(uint64_t key, TPage& page) const;
  // Copies a noted page now, as it was before the change.
  void KeepNotedPage(uint64_t key, const TPage& page);
  void KeepStoredPagesBefore(std::span<TPage* const> run);
  bool NeedsStoredImageBefore(const TPage& page) const;
  void ReadStoredPage(uint8_t slot, uint32_t pageNumber, TPage& page);
  std::vector<uint8_t> storedBuffer_;
  TIndexFileHeader headerBefore_{};
  uint32_t tempNextPageBefore_ = 1;
  TBeforeImages<TPage> pagesBefore_;
};

}  // namespace ordo
