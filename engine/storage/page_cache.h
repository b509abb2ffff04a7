#pragma once
// The pieces of the index page cache that live inside TIndexFile
// (index_file.h), built on the shared cache mechanism (item_cache.h).
//
// Every descriptor slot 0 .. 32 has its own cache of pages: a list sorted by
// page number whose capacity is the per-index budget (IndexBufferSize div
// 8192 pages), a most-recently-used chain probed two deep before the binary
// search, and a growth step of 4 when nothing can be reused. The page
// objects of all slots come from one pool of at most 4 spares (TPageStack).
//
// The upper levels of every tree (pages whose type is root with children or
// inner) are kept outside that budget: once loaded, or when let go with that
// type, a page moves to the slot's retained list (TItemCache::Settle), up to
// kRetainedPagesPerIndex pages (4 MiB of page images); past that cap the old
// policy holds for them. A key walk then reads only its leaf, and the key
// counts an insert or delete changes along the path stay modified in memory
// instead of being written out and read back at every miss. Retained pages
// go with every discard of the caches (another process's change, a closed or
// emptied file) like any other, and write-back writes them like any other.
//
// A full slot cache that must write to make room writes its least recently
// used modified page unless the open record change handed that page out
// unmodified: its before-image would have to be read back from the file
// first. A later modified page whose before-image is in memory (or which the
// change did not touch) is written instead when there is one.
//
// What differs from the other file caches:
// - a slot's cache writes its dirty pages through WriteDirtyPages of the
//   whole index file (all slots of the same kind, sorted, one write per run
//   of consecutive pages), because pages of every index share one numbering;
// - pages of temporary indexes live in the temporary index file and are
//   written and dropped only when temporary pages are asked for;
// - nothing is written to make room while the table keeps a transaction in
//   memory.
//
// The cursor is reached through TIndexCursorHooks: its change check before a
// disk read and its current index number, which names the slot. The page
// searches and the tree maintenance (index_page.h) also use its key path and
// key comparison (TKeyCursorHooks).

#include <cstddef>
#include <cstdint>

#include "engine/storage/index_page.h"
#include "engine/storage/item_cache.h"
#include "engine/storage/storage_hooks.h"

namespace ordo {

class TIndexFile;

inline constexpr size_t kPagePoolSize = 4;
inline constexpr uint32_t kPageProbeCount = 2;
inline constexpr uint32_t kPageCacheGrowStep = 4;
// IndexBufferSize div this = pages each index keeps.
inline constexpr uint32_t kIndexBufferBytesPerPage = 8192;
// Upper-level pages each index keeps outside that budget.
inline constexpr uint32_t kRetainedPagesPerIndex = 1024;
// Pages each index keeps cached after an interval commit of a transaction
// that goes on (TIndexFile::KeepWrittenPages), at most.
inline constexpr uint32_t kKeptPagesPerIndex = 1024;
// Pages packed into the write buffer for one write of a run: a write-out of
// a whole tree (every page new and consecutive) goes in runs of 256 KiB
// through a buffer that stays that small, not one as large as the tree.
inline constexpr size_t kPagesPerWrite = 64;
// Appending stops at these limits (the highest page is 976,561).
inline constexpr uint32_t kMaxNextPageNumber = 2000000000;
inline constexpr uint64_t kIndexFileSizeLimit = 4000000001;

// The pool of spare page objects of one index file.
using TPageStack = TItemPool<TPage>;

// The cursor as the index page cache sees it.
class TIndexCursorHooks : public TCursorHooks {
 public:
  // The descriptor slot (0 .. 32) of the index the cursor works on.
  virtual uint8_t GetCurrentIndexNumber() const = 0;
};

// The cursor's key path: one entry per tree level, 1 (the root) .. 64. Each
// level records the page number of its parent page (0 at level 1) and the
// position of the key within the page of that level (0 = before the first
// entry, while an insert position is being carried down).
//
// Invariants: 1 <= Level <= Depth <= 64; levels above Depth are unused.
// Up never goes below level 1; callers that go up save the level first and
// restore it afterwards.
class TKeyPath {
 public:
  static constexpr uint32_t kMaxLevels = 64;

  // Back to level 1 (the root) with position 0 and no parent.
  void Reset() {
    level_ = 1;
    depth_ = 1;
    parents_[1] = 0;
    positions_[1] = 0;
  }
  // Steps down to the child level under parentPage, position 0. False when
  // the path already holds 64 levels.
  bool Down(uint32_t parentPage) {
    if (level_ >= kMaxLevels) return false;
    ++level_;
    depth_ = level_;
    parents_[level_] = parentPage;
    positions_[level_] = 0;
    return true;
  }
  void Up() {
    if (level_ > 1) --level_;
  }
  uint32_t GetLevel() const { return level_; }
  // The deepest level walked since the last Reset: the tree's height.
  uint32_t GetDepth() const { return depth_; }
  // Goes back to a level saved before going up (never past the deepest
  // level walked).
  void SetLevel(uint32_t level) { level_ = level < 1 ? 1 : (level > depth_ ? depth_ : level); }
  uint32_t GetPosition() const { return positions_[level_]; }
  void SetPosition(uint32_t position) { positions_[level_] = position; }
  // The parent page of the current level's page; 0 at the root.
  uint32_t GetParent() const { return parents_[level_]; }
  bool HasParent() const { return level_ > 1 && parents_[level_] != 0; }

 private:
  uint32_t level_ = 1;
  uint32_t depth_ = 1;
  uint32_t parents_[kMaxLevels + 1] = {};
  uint32_t positions_[kMaxLevels + 1] = {};
};

// The cursor as the page searches and the tree maintenance see it: its key
// path, and its key comparison, which answers -1, 0 or 1 as the entry's key
// sorts before, equal to or after the search key over length bytes (the
// index's order: key forms, descending and case rules are the cursor's).
class TKeyCursorHooks : public TIndexCursorHooks {
 public:
  virtual TKeyPath& GetKeyPath() = 0;
  virtual int CompareKeys(const uint8_t* entryKey, const uint8_t* searchKey, uint32_t length) = 0;
  // 1 when CompareKeys is the plain byte order of its keys for the current
  // index, -1 when it is that order reversed, 0 otherwise: a page's search
  // then compares the bytes itself, without a call per entry.
  virtual int KeyByteOrder() const { return 0; }
};

// Back end of one slot's cache: runs go to the slot's file, and making room
// writes the dirty pages of the slot's kind (temporary or not).
class TPageSlotBackEnd final : public TCacheBackEnd<TPage> {
 public:
  TPageSlotBackEnd(TIndexFile& file, uint8_t slot) : Slot(slot), file_(file) {}
  void WriteRun(std::span<TPage* const> run) override;
  bool WriteDirtyForReuse() override;
  // A full slot cache writes only its least recently used modified page to
  // make room: the other pages of the file, such as the last leaf of an
  // index that grows at its end, stay modified in memory instead of being
  // written again at every miss of any index.
  bool WriteForReuse(TPage* oldest) override;
  [[noreturn]] void RaiseCacheCorrupt() override;

  uint8_t Slot;

 private:
  TIndexFile& file_;
};

// Back end used by WriteDirtyPages: runs of pages of several slots go to one
// file, the index file or the temporary index file.
class TPageFileBackEnd final : public TCacheBackEnd<TPage> {
 public:
  TPageFileBackEnd(TIndexFile& file, bool temporary) : file_(file), temporary_(temporary) {}
  void WriteRun(std::span<TPage* const> run) override;
  bool WriteDirtyForReuse() override { return false; }
  [[noreturn]] void RaiseCacheCorrupt() override;

 private:
  TIndexFile& file_;
  bool temporary_;
};

// The cache of one descriptor slot.
struct TSlotPageCache {
  TSlotPageCache(TIndexFile& file, TPageStack& pool, uint8_t slot)
      : BackEnd(file, slot),
        Cache(pool, BackEnd, {kPageProbeCount, kPageCacheGrowStep, kRetainedPagesPerIndex}) {}

  TPageSlotBackEnd BackEnd;
  TItemCache<TPage> Cache;
  // The pages an interval commit left cached (TIndexFile::KeepWrittenPages):
  // the capacity a record change's trim (TrimGrownCaches) leaves the cache
  // while the transaction goes on; 0 outside one.
  uint32_t KeptFloor = 0;
};

}  // namespace ordo
