#pragma once
// The cache mechanism shared by the table files: records of the data file,
// blocks of the blob file and index pages of the index file.
//
// Pieces:
//   TCacheItem        base of every cached object: number, modified flag,
//                     16-bit pin count and the links of the recency chain.
//   TItemPool<Item>   spare objects of one file (at most maxSpare_ kept).
//   TItemIndex<Item>  the items of one cache by number: an open-addressing
//                     hash table, so lookup, insert and removal cost the
//                     same whatever the order in which numbers arrive
//                     (records of a file cached for the most part: a
//                     direct array by number beside it).
//   TItemCache<Item>  one cache: its items by number (TItemIndex) and
//                     a "capacity" that is the cache budget, a most-recently-
//                     used chain through the same items, a look at the
//                     chain neighbours of the item found last (a walk in
//                     number order) and an MRU probe of the ProbeCount most
//                     recent items before the hash lookup,
//                     the read-ahead region and write-back in runs (sorted
//                     by number only when written or listed).
//   TCacheBackEnd     what the owning file provides: writing one run of
//                     consecutive items, writing dirty items when nothing can
//                     be reused, and its own "buffers corrupt" error.
//   WriteItemRuns     writes an ascending list of dirty items in runs of
//                     consecutive numbers; usable across several caches (the
//                     index file keeps one cache per index and writes the
//                     dirty pages of all of them in one sorted pass).
//
// Contract (every file relies on it):
// - Every cached item is in the number index and in the recency chain; the
//   cache owns it. Numbers are unique within one cache, and only the cache
//   renumbers an item while it is cached.
// - A pinned item (pin count > 0) is never reused, evicted, reloaded by a
//   merge or written back. A modified item is never reused or evicted before
//   it is written; Discard drops items whatever their state.
// - Modified flags are cleared only after the write that carries the item
//   succeeded; a failed write leaves its run (and later runs) modified, so a
//   retried write-back writes them again.
// - While a read-ahead region is set (RegionGuard), dirty items whose
//   numbers fall inside it are not written: the read buffer holds their old
//   bytes, and writing them now would let the merge reload stale bytes over a
//   written change.
// - Add(n) makes the object for a number not cached: a pool object while the
//   cache holds fewer items than its capacity, else the least recently used
//   item that is neither pinned nor modified nor marked referenced (marked
//   items met on the way are moved to the most recent end, unmarked; see
//   TConfig::YoungShare) (after one TCacheBackEnd::
//   WriteForReuse of the least recently used unpinned item when there is
//   none), else the capacity grows by
//   GrowStep and a pool object is taken. The new item is the most recent.
//   The items counted against the capacity are those of BudgetedCount:
//   while the back end keeps its modified items in memory (KeepsModified-
//   Items: a transaction), those are held beyond the capacity, so the
//   capacity stays room for the clean items read meanwhile.
// - The victim search remembers the longest run from the least recent end
//   that it found pinned or modified, and starts after it next time unless
//   an item inside that run has become reusable since (the last pin of an
//   unmodified item let go, or the modified flag of an unpinned item
//   cleared, while the item is cached counts a release). Items newer than
//   the run are looked at by the next search anyway, so their releases do
//   not count: every link at the most recent end gives the item a higher
//   stamp, and a release counts only for an item stamped at or below the
//   run's newest item. A full cache of dirty items that cannot be written
//   (a transaction's) therefore costs each add only the items added since
//   the previous search, not the whole dirty set, even while those items,
//   or clean items read meanwhile, are pinned and let go again.
// - Trim(limit) evicts clean unpinned items down to the limit and sets the
//   capacity back to the limit (the budget is kept, the allocation shrinks).
// - Retained items (a cache configured with RetainLimit > 0): Settle(item)
//   moves an item whose Retainable() answers true out of the recency chain
//   into the retained list, while fewer than RetainLimit are retained, and
//   moves one that no longer answers true back to the most recent end (the
//   next Add first evicts clean items while more than the capacity are
//   cached besides the retained ones).
//   Retained items count neither against the capacity nor as victims, and
//   Trim keeps them: only Evict, DropItemsFrom and Discard remove them. Past
//   RetainLimit the items stay in the recency chain under the budget as any
//   other. Write-back (CollectDirty, WriteDirty) covers them as any item.
//
// Item requirements: derives from TCacheItem; may override Renumber (called
// whenever an object takes a number) and Recycle (called when a pooled or
// reused object is handed out again: clear contents, reset pins).
// One thread at a time (the owning file's callers serialise).

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "engine/files/engine_error.h"

namespace ordo {

template <class Item>
class TItemCache;

class TCacheItem;

// What a cache's items report their releases to: the count of releases that
// may have made an item of the searched run reusable, and the stamp of the
// run's newest item (0: no run); and how many of the cache's items are
// modified, with the last few items marked modified (a post's write-out
// finds its one or two records there instead of looking through the cache).
struct TReleaseWatch {
  uint64_t Count = 0;
  uint64_t MarkStamp = 0;
  size_t Modified = 0;
  void Release(uint64_t stamp) {
    if (stamp <= MarkStamp) ++Count;
  }
  // The item and the number it had when it was last marked modified, the
  // oldest overwritten first. Only hints: an entry may name an item that
  // was written, renumbered or left the cache since (even one freed), so it
  // is only ever compared with the item the cache holds under the number.
  struct TRecent {
    const TCacheItem* Item = nullptr;
    uint32_t Number = 0;
  };
  static constexpr size_t kRecentModified = 4;
  TRecent Recent[kRecentModified];
  size_t RecentNext = 0;
  void NoteModified(const TCacheItem* item, uint32_t number) {
    Recent[RecentNext] = {item, number};
    RecentNext = (RecentNext + 1) % kRecentModified;
  }
};

// The modified flag of a cached item. Clearing it while the item is cached
// and not pinned counts a release in its cache (the item has become
// reusable), however the owning item clears it; while cached, the cache's
// count of modified items follows it.
class TModifiedFlag {
 public:
  TModifiedFlag() = default;
  TModifiedFlag(const TModifiedFlag&) = delete;
  inline TModifiedFlag& operator=(bool value);
  TModifiedFlag& operator=(const TModifiedFlag& other) { return *this = other.value_; }
  operator bool() const { return value_; }

 private:
  friend class TCacheItem;
  // The flag last: the item's next members take the bytes behind it (see
  // TCacheItem).
  TReleaseWatch* watch_ = nullptr;     // of the cache holding the item
  const TCacheItem* owner_ = nullptr;  // the item owning the flag (its number, pins and stamp)
  bool value_ = false;
};

// Base of a cached record, block or page.
class TCacheItem {
 public:
  TCacheItem() { modified_.owner_ = this; }
  TCacheItem(const TCacheItem&) = delete;
  TCacheItem& operator=(const TCacheItem&) = delete;
  virtual ~TCacheItem() = default;

  uint32_t GetNumber() const { return number_; }
  bool IsModified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  uint16_t GetPinCount() const { return pinCount_; }
  bool IsPinned() const { return pinCount_ > 0; }
  void Pin() {
    if (pinCount_ == UINT16_MAX) RaiseEngineError(ORDO_INTERNALLIMIT);
    ++pinCount_;
  }
  // Letting go of the last pin of an unmodified item counts a release; a
  // modified item stays unusable until it is written.
  void Unpin() {
    if (pinCount_ > 0 && --pinCount_ == 0 && !modified_) CountRelease();
  }
  void ResetPins() {
    if (pinCount_ > 0 && !modified_) CountRelease();
    pinCount_ = 0;
  }

  // Gives the object a number; derived items also update stored copies of it.
  virtual void Renumber(uint32_t number) { number_ = number; }
  // Whether a cache that retains items keeps this one outside its budget
  // (see TItemCache::Settle); asked only while the item is cached.
  virtual bool Retainable() const { return false; }
  bool IsRetained() const { return retained_; }
  // Whether a hit marked it for a second chance (see TItemCache::TConfig).
  bool IsReferenced() const { return referenced_; }
  // Makes a pooled or reused object ready to be handed out again.
  virtual void Recycle() {
    modified_ = false;
    ResetPins();
  }
  // The same for an object whose next use is a load that sets every part of
  // it the load reads (or raises, and the object is evicted): what the load
  // overwrites need not be cleared first. By default the same as Recycle.
  virtual void RecycleForLoad() { Recycle(); }

 protected:
  // A cache of a million records holds a million items: the members are
  // packed, the pin count and number in the bytes behind the modified
  // flag's own, the retained mark last (an item kind's first small members
  // follow it in the same word).
  [[no_unique_address]] TModifiedFlag modified_;
  uint16_t pinCount_ = 0;
  uint32_t number_ = 0;

 private:
  template <class>
  friend class TItemCache;
  friend class TModifiedFlag;
  void CountRelease() {
    if (modified_.watch_ != nullptr) modified_.watch_->Release(stamp_);
  }
  void SetReleaseCounter(TReleaseWatch* watch) {
    if (modified_.value_ && modified_.watch_ != nullptr) --modified_.watch_->Modified;
    modified_.watch_ = watch;
    if (modified_.value_ && watch != nullptr) {
      ++watch->Modified;
      watch->NoteModified(this, number_);
    }
  }
  // Rises with every link at the most recent end of its cache's recency
  // chain, so the chain is in stamp order; UINT64_MAX while retained.
  uint64_t stamp_ = 0;
  TCacheItem* older_ = nullptr;  // toward the least recently used end
  TCacheItem* newer_ = nullptr;  // toward the most recently used end
  bool retained_ = false;        // in its cache's retained list, not the recency chain
  // A hit since the item was last linked at the most recent end that left
  // it where it lay (see TItemCache::TConfig::YoungShare): the victim search
  // moves it to the most recent end instead of taking it.
  bool referenced_ = false;
};

inline TModifiedFlag& TModifiedFlag::operator=(bool value) {
  if (value_ != value && watch_ != nullptr) {
    if (value) {
      ++watch_->Modified;
      watch_->NoteModified(owner_, owner_->number_);
    } else {
      --watch_->Modified;
      if (owner_->pinCount_ == 0) watch_->Release(owner_->stamp_);
    }
  }
  value_ = value;
  return *this;
}

// Pool of spare item objects of one file. Objects it hands out are recycled
// (or new from the factory); at most maxSpare_ spares are kept, more are freed.
template <class Item>
class TItemPool {
 public:
  using TFactory = std::function<std::unique_ptr<Item>()>;

  TItemPool(size_t maxSpare, TFactory factory)
      : maxSpare_(maxSpare), factory_(std::move(factory)) {}

  // A spare made ready by Recycle (by RecycleForLoad for an object the
  // caller loads whole at once), or a new object.
  std::unique_ptr<Item> Pop(bool forLoad = false) {
    if (spares_.empty()) return factory_();
    std::unique_ptr<Item> item = std::move(spares_.back());
    spares_.pop_back();
    if (forLoad) {
      item->RecycleForLoad();
    } else {
      item->Recycle();
    }
    return item;
  }

  // Keeps the object unless the pool is full (then frees it); empties the reference.
  void Push(std::unique_ptr<Item>& item) {
    if (!item) return;
    if (spares_.size() < maxSpare_) {
      spares_.push_back(std::move(item));
    }
    item.reset();
  }

  size_t SpareCount() const { return spares_.size(); }
  void Clear() { spares_.clear(); }

 private:
  size_t maxSpare_;
  TFactory factory_;
  std::vector<std::unique_ptr<Item>> spares_;
};

// What the owning file provides to a cache.
template <class Item>
class TCacheBackEnd {
 public:
  virtual ~TCacheBackEnd() = default;
  // Stores the items (consecutive numbers, ascending) one after another and
  // writes them with one write. Raises on failure; never touches the modified
  // flags (the caller clears them after success).
  virtual void WriteRun(std::span<Item* const> run) = 0;
  // Called when the cache is full and nothing can be reused: writes the dirty
  // items the file may write now (none while a transaction keeps its changes
  // in memory) and answers whether anything was written.
  virtual bool WriteDirtyForReuse() = 0;
  // Called by an add when the cache is full and nothing can be reused;
  // oldest is the least recently used unpinned item (modified), or nullptr.
  // Writes what makes room and answers whether anything was written: by
  // default every dirty item, as WriteDirtyForReuse.
  virtual bool WriteForReuse(Item* oldest) {
    (void)oldest;
    return WriteDirtyForReuse();
  }
  // Whether the file keeps every modified item in memory for now (a
  // transaction's changes, written when it commits): none is written to
  // make room, and the cache holds them beyond its budget.
  virtual bool KeepsModifiedItems() const { return false; }
  // How many items the file holds now (0: not known). A cache whose budget
  // reaches past a good share of them gives its number index the room for
  // all of them at once rather than growing it step by step.
  virtual size_t ItemsInFile() const { return 0; }
  // The file's own "buffers corrupt" engine error.
  [[noreturn]] virtual void RaiseCacheCorrupt() = 0;
};

// Transfer buffers of the table files grow in 4 KiB steps and never shrink;
// one write of a run carries at most kMaxWriteBytes.
inline constexpr size_t kIoBufferStep = 4096;
inline constexpr size_t kMaxWriteBytes = size_t(16) << 20;

// An allocator whose elements are left as they are when a vector grows
// (default-initialised): for bytes that are sized and then filled whole
// (a read lands in them, a write-out stores every byte it writes), so
// zeroing them first would be wasted.
template <class T>
struct TUnzeroedAllocator : std::allocator<T> {
  using value_type = T;
  TUnzeroedAllocator() = default;
  template <class U>
  TUnzeroedAllocator(const TUnzeroedAllocator<U>&) noexcept {}
  template <class U>
  struct rebind {
    using other = TUnzeroedAllocator<U>;
  };
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// An allocator for large arrays read at random places (the direct array of
// a record cache's number index, 8 MB for a million records): an allocation
// of kHugePageBytes or more takes whole huge pages, aligned to them and
// advised as such, so that lookups spread over it need a few address
// translations instead of one per 4 KB page (each a page walk once the
// array outgrows the processor's translation cache), and its memory is
// faulted in a few steps. Smaller ones are plain allocations.
template <class T>
struct THugePageAllocator {
  using value_type = T;
  static constexpr size_t kHugePageBytes = size_t(2) << 20;
  THugePageAllocator() = default;
  template <class U>
  THugePageAllocator(const THugePageAllocator<U>&) noexcept {}
  // The bytes an allocation of n elements takes, and whether they are huge pages.
  static bool IsHuge(size_t n) { return n * sizeof(T) >= kHugePageBytes; }
  static size_t HugeBytes(size_t n) {
    return (n * sizeof(T) + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  }
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T) / 2) throw std::bad_array_new_length();
    if (!IsHuge(n)) return static_cast<T*>(::operator new(n * sizeof(T)));
    void* memory = ::operator new(HugeBytes(n), std::align_val_t{kHugePageBytes});
    // Only advice: without huge pages the array is faulted page by page.
    static_cast<void>(madvise(memory, HugeBytes(n), MADV_HUGEPAGE));
    return static_cast<T*>(memory);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (!IsHuge(n)) {
      ::operator delete(p);
    } else {
      ::operator delete(p, std::align_val_t{kHugePageBytes});
    }
  }
  template <class U>
  bool operator==(const THugePageAllocator<U>&) const noexcept {
    return true;
  }
};

// A transfer buffer whose growth leaves the new bytes unset: only the bytes
// a read brought or a store set are ever used.
using TIoBytes = std::vector<uint8_t, TUnzeroedAllocator<uint8_t>>;

// Sizes bytes to size, keeping the bytes it holds and leaving added ones
// unset. A growth past its room moves the held bytes with one copy into room
// at least doubled: the vector's own move goes element by element through
// the allocator, a loop over every byte held.
inline void ResizeUnzeroed(TIoBytes& bytes, size_t size) {
  if (size > bytes.capacity()) {
    TIoBytes larger;
    larger.reserve(std::max(size, bytes.capacity() * 2));
    larger.resize(bytes.size());
    if (!bytes.empty()) std::memcpy(larger.data(), bytes.data(), bytes.size());
    bytes.swap(larger);
  }
  bytes.resize(size);
}

// Bytes grows the way its allocator constructs: a std::vector<uint8_t> with
// zeros, a TIoBytes leaving the bytes as they are.
template <class Bytes>
void GrowIoBuffer(Bytes& buffer, size_t size) {
  if (buffer.size() >= size) return;
  const size_t rounded = (size + kIoBufferStep - 1) / kIoBufferStep * kIoBufferStep;
  if constexpr (std::is_same_v<Bytes, TIoBytes>) {
    ResizeUnzeroed(buffer, rounded);
  } else {
    buffer.resize(rounded);
  }
}

// Writes ascending dirty items in runs of consecutive numbers, one WriteRun per
// run, clearing each run's modified flags only after its write succeeded.
// Answers whether anything was written.
template <class Item>
bool WriteItemRuns(std::span<Item* const> items, TCacheBackEnd<Item>& backEnd) {
  size_t start = 0;
  while (start < items.size()) {
    size_t end = start + 1;
    while (end < items.size() && items[end]->GetNumber() == items[end - 1]->GetNumber() + 1 &&
           items[end - 1]->GetNumber() != UINT32_MAX) {
      ++end;
    }
    std::span<Item* const> run = items.subspan(start, end - start);
    backEnd.WriteRun(run);
    for (Item* item : run) item->SetModified(false);
    start = end;
  }
  return !items.empty();
}

// How many low bits of a number an item index keeps together: the numbers
// of one group take neighbouring slots (see TItemIndex::Home). An item kind
// may choose its own (a specialisation declared with the item, before its
// cache).
template <class Item>
inline constexpr uint32_t kItemIndexGroupBits = 4;

// Whether an item index may keep the numbers 0 .. n - 1 of a file whose
// items a cache's budget holds for the most part in a plain array instead
// of its hash table (see TItemIndex::ReserveToward). An item kind numbered
// densely from 1 (records) may choose it (a specialisation as above).
template <class Item>
inline constexpr bool kItemIndexDirect = false;

// The items of one cache by number. Linear probing over a power-of-two
// table kept at most three quarters full; removal shifts the following
// entries of the probe run back, so no tombstones accumulate. Room is made
// by Reserve before an insert, so Insert itself never allocates or throws.
//
// An index of an item kind that allows it (kItemIndexDirect) keeps, once a
// cache is filling with most of a file's items, the numbers below the
// file's count at the time in a direct array (one pointer a number, empty
// ones null) and only the others (items appended since) in the hash table:
// a lookup is one load, consecutive numbers are neighbours, and the array
// is made once at its full size instead of a table growing and moving its
// entries step by step.
template <class Item>
class TItemIndex {
 public:
  struct TEntry {
    uint32_t Number = 0;
    Item* Ptr = nullptr;  // nullptr: an empty slot
  };
  using TDirect = std::vector<Item*, THugePageAllocator<Item*>>;

  size_t Count() const { return directCount_ + count_; }

  // Asks the processor to bring the slot a lookup of number starts at
  // into its cache (a hint: nothing changes, nothing is read now).
  void PrefetchSlot(uint32_t number) const {
    uintptr_t at = 0;
    if (number < direct_.size()) {
      at = reinterpret_cast<uintptr_t>(direct_.data() + number);
    } else {
      // A table not yet sized has no slot to hint (and no shift to hash by).
      if (slots_.empty()) return;
      at = reinterpret_cast<uintptr_t>(slots_.data()) + Home(number) * sizeof(TEntry);
    }
    asm volatile("" : "+r"(at));  // keeps the prefetch (see TItemCache::PrefetchItem)
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }

  Item* Find(uint32_t number) const {
    if (number < direct_.size()) return direct_[number];
    if (count_ == 0) return nullptr;
    for (size_t at = Home(number);; at = (at + 1) & mask_) {
      const TEntry& entry = slots_[at];
      if (entry.Ptr == nullptr) return nullptr;
      if (entry.Number == number) return entry.Ptr;
    }
  }

  // Makes room for `count` entries (may allocate and throw).
  void Reserve(size_t count) { ReserveToward(count, 0); }

  // Reserve for an index expected to come to `expected` entries: once the
  // room must grow while it holds an eighth of them or more, it takes the
  // room for all of them at once. A cache filled in random order (records
  // met through an index) then moves its entries to a new table a few
  // times while small, instead of at every doubling up to its full size,
  // each move a cache miss per entry. `numbers`: the file's items are
  // numbered 1 .. numbers (0: not known). An index that may keep a direct
  // array (kItemIndexDirect) makes one for them when the expected entries
  // are half of them or more, once it holds a sixty-fourth of them: the
  // array (8 bytes a number) then costs no more than the items cached.
  void ReserveToward(size_t count, size_t expected, size_t numbers = 0) {
    if (HasRoomFor(count)) return;
    if constexpr (kItemIndexDirect<Item>) {
      if (direct_.empty() && numbers >= kDirectFrom && expected >= numbers / 2 &&
          count >= numbers / 64) {
        MakeDirect(numbers + 1);
        if (HasRoomFor(count)) return;
      }
    }
    const size_t inTable = InTable(count);
    const size_t wanted = direct_.empty() && expected > inTable && inTable >= expected / 8
                              ? expected
                              : inTable;
    size_t size = std::max<size_t>(kMinSlots, slots_.size());
    while (wanted * 4 > size * 3) size *= 2;
    Rehash(size);
  }

  // Whether an insert finds room while the index holds count - 1 entries.
  bool HasRoomFor(size_t count) const { return InTable(count) * 4 <= slots_.size() * 3; }

  // The room of the table in slots (for tests: a table is never fuller than
  // three quarters of it), and of the direct array in numbers.
  size_t SlotCount() const { return slots_.size(); }
  size_t DirectCount() const { return direct_.size(); }

  // Adds an entry for a number not in the index; Reserve(Count() + 1) made room.
  void Insert(uint32_t number, Item* item) {
    if (number < direct_.size()) {
      direct_[number] = item;
      ++directCount_;
      return;
    }
    size_t at = Home(number);
    while (slots_[at].Ptr != nullptr) at = (at + 1) & mask_;
    slots_[at] = TEntry{number, item};
    ++count_;
  }

  // Removes the entry of number when it names item; answers whether it did.
  bool Erase(uint32_t number, const Item* item) {
    if (number < direct_.size()) {
      if (direct_[number] == nullptr || direct_[number] != item) return false;
      direct_[number] = nullptr;
      --directCount_;
      return true;
    }
    if (count_ == 0) return false;
    size_t at = Home(number);
    for (;; at = (at + 1) & mask_) {
      if (slots_[at].Ptr == nullptr) return false;
      if (slots_[at].Number == number) break;
    }
    if (slots_[at].Ptr != item) return false;
    // Backward shift: every later entry of the run whose home does not lie
    // cyclically in (hole, entry] moves into the hole.
    size_t hole = at;
    for (size_t next = (hole + 1) & mask_; slots_[next].Ptr != nullptr; next = (next + 1) & mask_) {
      const size_t home = Home(slots_[next].Number);
      if (((next - home) & mask_) >= ((next - hole) & mask_)) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole] = TEntry{};
    --count_;
    return true;
  }

  // Visits every entry: the direct array's in number order, then the
  // table's in slot order (no particular number order).
  template <class Fn>
  void ForEachEntry(Fn&& fn) const {
    ForEachEntryWhile([&](const TEntry& entry) {
      fn(entry);
      return true;
    });
  }
  // The same while fn answers true.
  template <class Fn>
  void ForEachEntryWhile(Fn&& fn) const {
    for (size_t n = 0, left = directCount_; left > 0 && n < direct_.size(); ++n) {
      if (direct_[n] == nullptr) continue;
      --left;
      if (!fn(TEntry{static_cast<uint32_t>(n), direct_[n]})) return;
    }
    if (count_ == 0) return;
    for (const TEntry& entry : slots_) {
      if (entry.Ptr != nullptr && !fn(entry)) return;
    }
  }

  // The entries in ascending number.
  std::vector<TEntry> Sorted() const {
    std::vector<TEntry> entries;
    entries.reserve(Count());
    ForEachEntry([&](const TEntry& entry) { entries.push_back(entry); });
    std::sort(entries.begin(), entries.end(),
              [](const TEntry& a, const TEntry& b) { return a.Number < b.Number; });
    return entries;
  }

  // Forgets every entry, keeping the table's room (and the direct array).
  void Clear() {
    if (directCount_ != 0) std::fill(direct_.begin(), direct_.end(), nullptr);
    directCount_ = 0;
    if (count_ != 0) std::fill(slots_.begin(), slots_.end(), TEntry{});
    count_ = 0;
  }

  // Sets the table's room to what `count` entries need (at least Count()).
  // A direct array goes once count is below a quarter of its numbers (its
  // entries move to the table).
  void ShrinkTo(size_t count) {
    count = std::max(count, Count());
    if (!direct_.empty() && count < direct_.size() / 4) {
      TDirect direct;
      direct.swap(direct_);
      directCount_ = 0;
      Rehash(SlotsFor(count), direct);
      return;
    }
    const size_t size = SlotsFor(InTable(count));
    if (size < slots_.size()) Rehash(size);
  }

 private:
  // Numbers are hashed in groups of kGroup consecutive ones: a group's
  // numbers take neighbouring slots (four cache lines), so a walk in number
  // order (a scan in physical order, the pages a read-ahead brings) touches
  // a new line of the table every few lookups instead of at each one, while
  // Fibonacci hashing of the group number spreads the groups over the table.
  // Whole groups cached at once (a file's items cached in long runs) make
  // probe runs of many groups, which a removal walks to their end: an item
  // kind cached by the hundred thousand and evicted one by one hashes each
  // number alone (kItemIndexGroupBits 0).
  static constexpr uint32_t kGroupBits = kItemIndexGroupBits<Item>;
  // The smallest table: two groups (the group hash shifts by less than 64).
  static constexpr size_t kMinSlots = size_t(2) << kGroupBits;
  // The fewest numbers a direct array is made for.
  static constexpr size_t kDirectFrom = 4096;
  size_t Home(uint32_t number) const {
    const uint64_t group = (uint64_t(number >> kGroupBits) * 0x9E3779B97F4A7C15ull) >> shift_;
    return static_cast<size_t>((group << kGroupBits) | (number & ((1u << kGroupBits) - 1))) &
           mask_;
  }

  // The entries of `count` the table holds (the others are in the direct
  // array, or are the one about to be inserted there or in the table).
  size_t InTable(size_t count) const { return count - std::min(count, directCount_); }

  static size_t SlotsFor(size_t count) {
    size_t size = kMinSlots;
    while (count * 4 > size * 3) size *= 2;
    return size;
  }

  // A direct array for numbers 0 .. size - 1; the table's entries among
  // them move into it.
  void MakeDirect(size_t size) {
    direct_.assign(size, nullptr);
    size_t left = 0;
    for (const TEntry& entry : slots_) {
      if (entry.Ptr != nullptr && entry.Number >= size) ++left;
    }
    Rehash(SlotsFor(left));
  }

  // A table of `size` slots holding the table's entries and those of
  // `direct` (an array given up), the ones below the direct array's end
  // going into it.
  void Rehash(size_t size, const TDirect& direct = {}) {
    std::vector<TEntry> old(size);
    old.swap(slots_);
    mask_ = size - 1;
    // The group number picks one of size >> kGroupBits groups (at least two).
    shift_ = 64 - static_cast<uint32_t>(std::countr_zero(size)) + kGroupBits;
    count_ = 0;
    for (const TEntry& entry : old) {
      if (entry.Ptr != nullptr) Insert(entry.Number, entry.Ptr);
    }
    for (size_t n = 0; n < direct.size(); ++n) {
      if (direct[n] != nullptr) Insert(static_cast<uint32_t>(n), direct[n]);
    }
  }

  std::vector<TEntry> slots_;
  size_t mask_ = 0;
  uint32_t shift_ = 64;
  size_t count_ = 0;  // entries in slots_
  // Item of number n at [n] (nullptr: not cached); empty when not kept.
  TDirect direct_;
  size_t directCount_ = 0;
};

template <class Item>
class TItemCache {
 public:
  struct TConfig {
    uint32_t ProbeCount = 4;   // most recent items looked at before the binary search
    uint32_t GrowStep = 64;    // capacity growth when nothing can be reused
    uint32_t RetainLimit = 0;  // retained items kept outside the capacity (0: none)
    // A hit on an item linked among the newest capacity / YoungShare items
    // leaves it where it is (0: every hit becomes the most recent), and so
    // does a hit on an older one past the ProbeCount most recent: that one
    // is only marked referenced, and the victim search gives a marked item
    // a second chance (moves it to the most recent end, unmarked) instead
    // of taking it. Recency is then kept to within the young share and the
    // marks, and a hit touches none of the item's neighbours in the chain (a
    // pass over a cache of a million items reads each at a random place:
    // moving it would write two more items at random places). Caches of
    // fewer than kExactRecency items keep exact recency.
    uint32_t YoungShare = 0;
  };
  static constexpr size_t kExactRecency = 4096;

  TItemCache(TItemPool<Item>& pool, TCacheBackEnd<Item>& backEnd, TConfig config)
      : pool_(pool), backEnd_(backEnd), config_(config) {}
  TItemCache(const TItemCache&) = delete;
  TItemCache& operator=(const TItemCache&) = delete;
  ~TItemCache() { Discard(); }

  size_t Count() const { return index_.Count(); }
  // Items held outside the budget (see Settle).
  size_t RetainedCount() const { return retainedCount_; }
  size_t Capacity() const { return capacityValue_; }
  // The room of the number index in slots (it grows before it is three
  // quarters full).
  size_t IndexSlots() const { return index_.SlotCount(); }
  // The numbers the number index keeps in a direct array (0: none).
  size_t IndexDirectNumbers() const { return index_.DirectCount(); }
  void SetCapacity(size_t capacity) { capacityValue_ = capacity; }
  // Items looked at by victim searches so far (shows the cost of a search).
  uint64_t SearchVisits() const { return searchVisits_; }

  // The cached item numbered n, or nullptr. A hit becomes the most recent.
  Item* Find(uint32_t number) {
    // The most recent item asked for again (it stays where it is).
    if (head_ != nullptr && head_->number_ == number) return static_cast<Item*>(head_);
    return FindPastHead(number);
  }

  // Hints for a lookup of number soon: the slot of the number index it
  // starts at, or, once that slot is at hand, the item itself and the bytes
  // behind it (a slab record's buffer). Nothing changes.
  void PrefetchSlot(uint32_t number) const { index_.PrefetchSlot(number); }
  // bytes: how far from the item on its lines are wanted (the item and the
  // bytes it keeps behind it), at most 256.
  void PrefetchItem(uint32_t number, size_t bytes = 256) const {
    // The lines of the first bytes from the item on (a missing item:
    // address 0, which a prefetch never reads).
    uintptr_t at = reinterpret_cast<uintptr_t>(Peek(number));
    // GCC drops a prefetch whose address it can trace back to loads under
    // branches; the empty volatile statement hides where the address came
    // from and keeps the prefetch.
    asm volatile("" : "+r"(at));
    const uintptr_t last = at + std::clamp<size_t>(bytes, 1, 256) - 1;
    for (uintptr_t line = at & ~uintptr_t{63}; line <= last; line += 64) {
      __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
  }

  // Puts the item where its Retainable() says it belongs: into the retained
  // list (while fewer than RetainLimit are retained), or back from it to the
  // most recent end of the recency chain. The owner calls it whenever the
  // item may have changed its kind (after it was loaded and when it is let
  // go). Answers whether the item is retained.
  bool Settle(Item* item) {
    const bool wanted = item->Retainable();
    if (wanted == item->retained_) return wanted;
    if (wanted) {
      if (retainedCount_ >= config_.RetainLimit) return false;
      Unlink(item);
      item->retained_ = true;
      item->stamp_ = UINT64_MAX;
      LinkRetained(item);
      ++retainedCount_;
    } else {
      UnlinkRetained(item);
      item->retained_ = false;
      --retainedCount_;
      LinkHead(item);
      // The item joins the chain of victims the last search did not see.
      ++watch_.Count;
    }
    return item->retained_;
  }

  // The cached item numbered n without touching the recency chain.
  Item* Peek(uint32_t number) const { return index_.Find(number); }

  // Modified items cached (retained or not).
  size_t ModifiedCount() const { return watch_.Modified; }
  // The items the budget counts: all but the retained ones and, while the
  // back end keeps its modified items in memory, the modified ones. A
  // transaction's changes thus never squeeze out the items read meanwhile:
  // the budget's room for them stays, and the blocks or records a
  // read-ahead brings are not evicted by the next ones of the same read.
  size_t BudgetedCount() const {
    const size_t count = index_.Count() - retainedCount_;
    if (watch_.Modified == 0 || !backEnd_.KeepsModifiedItems()) return count;
    return count - std::min(count, watch_.Modified);
  }

  // The least recently used item that is not pinned (modified or not), or nullptr.
  Item* LeastRecentUnpinned() const {
    for (TCacheItem* item = tail_; item != nullptr; item = item->newer_) {
      if (!item->IsPinned()) return static_cast<Item*>(item);
    }
    return nullptr;
  }

  // Items in ascending number (read-only view for owners and tests).
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (const TEntry& entry : index_.Sorted()) fn(static_cast<const Item&>(*entry.Ptr));
  }
  // Every item, retained or not, in no particular order; fn may change the
  // items but not their numbers nor the cache.
  template <class Fn>
  void ForEachItem(Fn&& fn) {
    index_.ForEachEntry([&](const TEntry& entry) { fn(*entry.Ptr); });
  }

  // The most and least recently used items (nullptr when empty).
  Item* MostRecent() const { return static_cast<Item*>(head_); }
  Item* LeastRecent() const { return static_cast<Item*>(tail_); }
  Item* OlderThan(const Item* item) const { return static_cast<Item*>(item->older_); }

  // Makes the object for a number not cached yet (see the contract above),
  // puts it into the number index and at the most recent end. With forLoad
  // the caller loads the item whole before anything else uses it, and
  // evicts it when the load raises: the object is made ready by
  // RecycleForLoad.
  Item* Add(uint32_t number, bool forLoad = false) {
    if (Peek(number) != nullptr) backEnd_.RaiseCacheCorrupt();
    return AddAbsent(number, forLoad);
  }

  // Add for a number the caller has just found not cached.
  Item* AddAbsent(uint32_t number, bool forLoad = false) {
    std::unique_ptr<Item> item;
    // An item back from the retained list may have left the cache above its
    // budget: clean items go until it is full again.
    while (BudgetedCount() > capacityValue_) {
      Item* extra = FindVictim();
      if (extra == nullptr) break;
      Evict(extra);
    }
    if (BudgetedCount() >= capacityValue_) {
      Item* victim = FindVictim();
      if (victim == nullptr && backEnd_.WriteForReuse(LeastRecentUnpinned())) victim = FindVictim();
      if (victim != nullptr) {
        item = Detach(victim);
        if (forLoad) {
          item->RecycleForLoad();
        } else {
          item->Recycle();
        }
      } else {
        capacityValue_ += config_.GrowStep;
      }
    }
    if (!item) item = pool_.Pop(forLoad);
    item->Renumber(number);
    item->SetReleaseCounter(&watch_);
    // Room for the new entry is made before the item is released, so the
    // insert below cannot throw (the index grows geometrically, or at once
    // to what the budget lets it hold of the file's items).
    if (!index_.HasRoomFor(index_.Count() + 1)) {
      const size_t inFile = backEnd_.ItemsInFile();
      index_.ReserveToward(index_.Count() + 1, std::min(capacityValue_, inFile), inFile);
    }
    Item* raw = item.release();
    index_.Insert(number, raw);
    LinkHead(raw);
    return raw;
  }

  // Removes one item from the cache and gives it back to the pool.
  void Evict(Item* item) {
    std::unique_ptr<Item> owned = Detach(item);
    pool_.Push(owned);
  }

  // Every cached item back to the pool, modified or not.
  void Discard() {
    index_.ForEachEntry([&](const TEntry& entry) {
      entry.Ptr->older_ = entry.Ptr->newer_ = nullptr;
      entry.Ptr->retained_ = false;
      entry.Ptr->SetReleaseCounter(nullptr);
      std::unique_ptr<Item> owned(entry.Ptr);
      pool_.Push(owned);
    });
    index_.Clear();
    lastNewer_ = lastOlder_ = nullptr;
    head_ = tail_ = nullptr;
    retainedHead_ = nullptr;
    retainedCount_ = 0;
    searchMark_ = nullptr;
    watch_.MarkStamp = 0;
  }

  // Appends the items that write-back may write now (modified, not pinned,
  // outside the read-ahead region) in ascending number.
  void CollectDirty(std::vector<Item*>& out) const {
    const size_t start = out.size();
    // The cache counts its modified items: the look ends at the last one
    // (a post's write-out finds its one or two records among hundreds).
    size_t left = watch_.Modified;
    if (left == 0) return;
    if (CollectRecentModified(out)) {
      SortByNumber(out, start);
      return;
    }
    index_.ForEachEntryWhile([&](const TEntry& entry) {
      Item* item = entry.Ptr;
      if (!item->IsModified()) return true;
      if (!item->IsPinned() && !InRegion(entry.Number)) out.push_back(item);
      return --left > 0;
    });
    SortByNumber(out, start);
  }

  // Writes the dirty items of this cache in runs; answers whether anything was written.
  bool WriteDirty() {
    writeList_.clear();
    CollectDirty(writeList_);
    return WriteItemRuns<Item>(std::span<Item* const>(writeList_), backEnd_);
  }

  // Evicts least recently used clean unpinned items while more than limit are
  // cached besides the retained ones (writing dirty ones once through the
  // back end when nothing clean is left), then sets the capacity to the
  // limit and shrinks the allocation.
  void Trim(size_t limit) {
    bool wrote = false;
    while (BudgetedCount() > limit) {
      Item* victim = FindVictim();
      if (victim == nullptr && !wrote) {
        wrote = true;
        if (backEnd_.WriteDirtyForReuse()) victim = FindVictim();
      }
      if (victim == nullptr) break;
      Evict(victim);
    }
    capacityValue_ = limit;
    index_.ShrinkTo(limit + retainedCount_);
    writeList_.clear();
    writeList_.shrink_to_fit();
  }

  // The read-ahead region: numbers first .. first + count - 1 of a read in progress.
  void SetRegion(uint32_t first, uint32_t count) {
    regionFirst_ = first;
    regionCount_ = count;
  }
  void ClearRegion() { regionFirst_ = regionCount_ = 0; }
  bool InRegion(uint32_t number) const {
    return regionCount_ != 0 && number >= regionFirst_ &&
           static_cast<uint64_t>(number) < static_cast<uint64_t>(regionFirst_) + regionCount_;
  }

  // Sets the region for its lifetime and clears it on every path out.
  class RegionGuard {
   public:
    RegionGuard(TItemCache& cache, uint32_t first, uint32_t count) : cache_(cache) {
      cache_.SetRegion(first, count);
    }
    ~RegionGuard() { cache_.ClearRegion(); }
    RegionGuard(const RegionGuard&) = delete;
    RegionGuard& operator=(const RegionGuard&) = delete;

   private:
    TItemCache& cache_;
  };

  // Merges a run read from the file: numbers first .. first + arrived - 1, in
  // the order that leaves `target` handled last (forward reads from the last
  // number down, backward reads from the first up). A cached item is
  // reloaded only when neither pinned nor modified; a missing one is added
  // and loaded. load(item, indexInRun) copies the bytes. Answers the cached
  // item numbered target, or nullptr when its bytes did not arrive.
  template <class LoadFn>
  Item* MergeRun(uint32_t first, uint32_t arrived, bool forward, uint32_t target, LoadFn&& load) {
    for (uint32_t k = 0; k < arrived; ++k) {
      uint32_t index = forward ? arrived - 1 - k : k;
      uint32_t number = first + index;
      Item* item = Peek(number);
      if (item == nullptr) {
        // Loaded whole at once: nothing of it needs clearing first.
        item = AddAbsent(number, true);
        try {
          load(*item, index);
        } catch (...) {
          Evict(item);
          throw;
        }
      } else if (!item->IsPinned() && !item->IsModified()) {
        load(*item, index);
      }
    }
    Item* result = Peek(target);
    if (result != nullptr && !result->retained_) MoveToHead(result);
    return result;
  }

 private:
  // One entry of the number index: the number beside the (owned) item, so
  // a lookup never touches the items themselves.
  using TEntry = typename TItemIndex<Item>::TEntry;

  // The least recently used item that is neither pinned nor modified. The
  // items from the least recent end up to searchMark_ were all found pinned
  // or modified by an earlier search; unless a release was counted since,
  // they still are and the search starts after them. Items only leave that
  // run (Unlink moves the mark back) or stay in it; new items go to the most
  // recent end, past the mark. A reusable item marked referenced is moved
  // to the most recent end, unmarked, and the search goes on (it takes the
  // item when it meets it there).
  Item* FindVictim() {
    TCacheItem* skipped = nullptr;  // newest item known to be unusable
    if (searchMark_ != nullptr && markReleases_ == watch_.Count) skipped = searchMark_;
    for (TCacheItem* item = skipped ? skipped->newer_ : tail_; item != nullptr;) {
      ++searchVisits_;
      TCacheItem* const newer = item->newer_;
      if (!item->IsPinned() && !item->IsModified()) {
        if (!item->referenced_) {
          SetSearchMark(skipped);
          return static_cast<Item*>(item);
        }
        // Its second chance: the search meets it again, unmarked, at the
        // most recent end (the most recent item itself is taken now).
        item->referenced_ = false;
        if (newer == nullptr) continue;
        MoveToHead(item);
        item = newer;
        continue;
      }
      skipped = item;
      item = newer;
    }
    SetSearchMark(skipped);
    return nullptr;
  }

  // Find for a number that is not the most recent item's.
  Item* FindPastHead(uint32_t number) {
    // A walk in number order over items cached in that order asks next for
    // a chain neighbour of the item it found last: found without a lookup,
    // and moved as the ways below would move it (a young item only when it
    // lies among the probed ones).
    if (TCacheItem* near = NeighbourNumbered(number)) {
      if (near->retained_) return Found(near, false);
      if (AmongProbed(near)) return Found(near, true);
      return FoundPastProbes(near);
    }
    TCacheItem* probe = head_;
    for (uint32_t i = 0; probe != nullptr && i < config_.ProbeCount; ++i, probe = probe->older_) {
      if (probe->number_ == number) return Found(probe, true);
    }
    Item* item = Peek(number);
    if (item != nullptr) {
      // A lookup that lands on a neighbour of the item found last: the
      // walk follows the chain (a pass in the order of an earlier one).
      chainWalk_ = item == lastNewer_ || item == lastOlder_;
      if (item->retained_) return Found(item, false);
      FoundPastProbes(item);
    }
    return item;
  }

  // A hit on an item of the chain past the ProbeCount most recent: an old
  // one becomes the most recent, or, in a cache that keeps recency to
  // within a young share, is marked referenced where it lies; a young one
  // stays.
  Item* FoundPastProbes(TCacheItem* item) {
    if (config_.YoungShare == 0 || capacityValue_ < kExactRecency) return Found(item, true);
    // Stored only when it changes: a pass over items marked already leaves
    // their lines clean.
    if (!item->referenced_ && !IsYoung(*item)) item->referenced_ = true;
    return Found(item, false);
  }

  // The neighbour in the chain (or retained list) that the item found last
  // had when it was found, when it is numbered n; nullptr otherwise. The
  // neighbours are looked at only for a number next to the last one found
  // (a walk in number order over items cached in runs) or while the walk
  // follows the chain: a walk in any other order (an index over records
  // cached in file order) would read two items far apart at every step,
  // neither of them asked for.
  TCacheItem* NeighbourNumbered(uint32_t number) {
    if (!chainWalk_ && number != lastNumber_ + 1 && number + 1 != lastNumber_) return nullptr;
    TCacheItem* near = nullptr;
    if (lastNewer_ != nullptr && lastNewer_->number_ == number) {
      near = lastNewer_;
    } else if (lastOlder_ != nullptr && lastOlder_->number_ == number) {
      near = lastOlder_;
    }
    chainWalk_ = near != nullptr;
    return near;
  }

  // Whether the item is one of the ProbeCount most recent ones.
  bool AmongProbed(const TCacheItem* item) const {
    const TCacheItem* probe = head_;
    for (uint32_t i = 0; probe != nullptr && i < config_.ProbeCount; ++i, probe = probe->older_) {
      if (probe == item) return true;
    }
    return false;
  }

  // A hit: its neighbours kept for the next Find, then moved to the most
  // recent end when asked.
  Item* Found(TCacheItem* item, bool move) {
    lastNewer_ = item->newer_;
    lastOlder_ = item->older_;
    lastNumber_ = item->number_;
    if (move) MoveToHead(item);
    return static_cast<Item*>(item);
  }

  bool IsYoung(const TCacheItem& item) const {
    if (config_.YoungShare == 0 || capacityValue_ < kExactRecency) return false;
    return nextStamp_ - item.stamp_ < capacityValue_ / config_.YoungShare;
  }

  void SetSearchMark(TCacheItem* mark) {
    searchMark_ = mark;
    watch_.MarkStamp = mark != nullptr ? mark->stamp_ : 0;
    markReleases_ = watch_.Count;
  }

  // An item leaving the cache is no longer a neighbour to look at.
  void ForgetNeighbour(const TCacheItem* item) {
    if (item == lastNewer_) lastNewer_ = nullptr;
    if (item == lastOlder_) lastOlder_ = nullptr;
  }

  // When the items last marked modified that are still cached under the
  // number noted and modified are every modified item of the cache, appends
  // those write-back may write now (unsorted) and answers true; false (out
  // as it was) when the cache holds modified items the hints do not name.
  bool CollectRecentModified(std::vector<Item*>& out) const {
    if (watch_.Modified > TReleaseWatch::kRecentModified) return false;
    Item* found[TReleaseWatch::kRecentModified];
    size_t count = 0;
    for (const TReleaseWatch::TRecent& recent : watch_.Recent) {
      if (recent.Item == nullptr) continue;
      Item* item = index_.Find(recent.Number);
      if (item == nullptr || static_cast<const TCacheItem*>(item) != recent.Item ||
          !item->IsModified() || std::find(found, found + count, item) != found + count) {
        continue;
      }
      found[count++] = item;
    }
    if (count != watch_.Modified) return false;
    for (size_t i = 0; i < count; ++i) {
      if (!found[i]->IsPinned() && !InRegion(found[i]->GetNumber())) out.push_back(found[i]);
    }
    return true;
  }

  // Takes an item out of the number index and the recency chain.
  std::unique_ptr<Item> Detach(Item* item) {
    if (!index_.Erase(item->GetNumber(), item)) backEnd_.RaiseCacheCorrupt();
    ForgetNeighbour(item);
    std::unique_ptr<Item> owned(item);
    if (owned->retained_) {
      UnlinkRetained(owned.get());
      owned->retained_ = false;
      --retainedCount_;
    } else {
      Unlink(owned.get());
    }
    owned->SetReleaseCounter(nullptr);
    return owned;
  }

  // The retained list is doubly linked through the same links, unordered.
  void LinkRetained(TCacheItem* item) {
    item->newer_ = nullptr;
    item->older_ = retainedHead_;
    if (retainedHead_ != nullptr) retainedHead_->newer_ = item;
    retainedHead_ = item;
  }

  void UnlinkRetained(TCacheItem* item) {
    if (item->older_ != nullptr) item->older_->newer_ = item->newer_;
    if (item->newer_ != nullptr)
      item->newer_->older_ = item->older_;
    else if (retainedHead_ == item)
      retainedHead_ = item->older_;
    item->older_ = item->newer_ = nullptr;
  }

  void Unlink(TCacheItem* item) {
    // The run behind the mark stays known unusable without this item.
    if (item == searchMark_) {
      searchMark_ = item->older_;
      watch_.MarkStamp = searchMark_ != nullptr ? searchMark_->stamp_ : 0;
    }
    if (item->older_ != nullptr)
      item->older_->newer_ = item->newer_;
    else if (tail_ == item)
      tail_ = item->newer_;
    if (item->newer_ != nullptr)
      item->newer_->older_ = item->older_;
    else if (head_ == item)
      head_ = item->older_;
    item->older_ = item->newer_ = nullptr;
  }

  void LinkHead(TCacheItem* item) {
    item->stamp_ = ++nextStamp_;
    item->referenced_ = false;
    item->newer_ = nullptr;
    item->older_ = head_;
    if (head_ != nullptr) head_->newer_ = item;
    head_ = item;
    if (tail_ == nullptr) tail_ = item;
  }

  void MoveToHead(TCacheItem* item) {
    if (head_ == item) return;
    Unlink(item);
    LinkHead(item);
  }

  TItemPool<Item>& pool_;
  TCacheBackEnd<Item>& backEnd_;
  TConfig config_;
  TItemIndex<Item> index_;
  size_t capacityValue_ = 0;
  TCacheItem* head_ = nullptr;          // most recently used
  TCacheItem* tail_ = nullptr;          // least recently used
  TCacheItem* retainedHead_ = nullptr;  // the retained list (see Settle)
  // The neighbours the item found last had then (Find): cached items, or
  // nullptr (an item leaving the cache is forgotten here).
  TCacheItem* lastNewer_ = nullptr;
  TCacheItem* lastOlder_ = nullptr;
  uint32_t lastNumber_ = 0;  // the number of the item found last
  bool chainWalk_ = false;   // the last lookup found a chain neighbour of the one before
  size_t retainedCount_ = 0;
  std::vector<Item*> writeList_;
  // Room for the radix passes of SortByNumber.
  mutable std::vector<uint64_t> sortKeys_;

  // Sorts out[start ..] by number. A transaction's write-out collects
  // hundreds of thousands of items: those go by their numbers' bytes (each
  // number read once, with the item's place below it; four passes, each
  // skipped when every number has the same byte there).
  void SortByNumber(std::vector<Item*>& out, size_t start) const {
    const auto first = out.begin() + static_cast<std::ptrdiff_t>(start);
    const size_t count = out.size() - start;
    constexpr size_t kRadixFrom = 4096;
    if (count < kRadixFrom || count > UINT32_MAX) {
      std::sort(first, out.end(),
                [](const Item* a, const Item* b) { return a->GetNumber() < b->GetNumber(); });
      return;
    }
    sortKeys_.resize(2 * count);
    uint64_t* from = sortKeys_.data();
    uint64_t* to = from + count;
    for (size_t i = 0; i < count; ++i) {
      from[i] = uint64_t(first[static_cast<std::ptrdiff_t>(i)]->GetNumber()) << 32 | i;
    }
    for (uint32_t shift = 32; shift < 64; shift += 8) {
      size_t counts[256] = {};
      for (size_t i = 0; i < count; ++i) ++counts[(from[i] >> shift) & 0xFF];
      if (counts[(from[0] >> shift) & 0xFF] == count) continue;
      size_t at = 0;
      for (size_t& n : counts) at += std::exchange(n, at);
      for (size_t i = 0; i < count; ++i) to[counts[(from[i] >> shift) & 0xFF]++] = from[i];
      std::swap(from, to);
    }
    // The items in the order of their keys.
    std::vector<Item*> items(first, out.end());
    for (size_t i = 0; i < count; ++i) {
      first[static_cast<std::ptrdiff_t>(i)] = items[static_cast<size_t>(from[i] & 0xFFFFFFFFu)];
    }
    sortKeys_.clear();
    sortKeys_.shrink_to_fit();
  }
  uint32_t regionFirst_ = 0;
  uint32_t regionCount_ = 0;
  // Releases that may have made an item of the searched run reusable (see
  // TModifiedFlag) and the stamp of the run's newest item.
  TReleaseWatch watch_;
  uint64_t nextStamp_ = 0;  // the stamp of the item linked last
  TCacheItem* searchMark_ = nullptr;
  uint64_t markReleases_ = 0;  // watch_.Count when searchMark_ was set
  uint64_t searchVisits_ = 0;
};

// ---------------------------------------------------------------------------
// Before-images of one operation
// ---------------------------------------------------------------------------
// A change that touches several cached items (one record change of the
// cursor above) may fail half-way while the caches still hold its changes.
// While the operation is open the owning file calls Keep where it hands an
// item out for change; the first call for an item keeps a free-standing copy
// of it as it was then (contents, number and modified flag). A failed
// operation hands the copies back (ForEach) and the file puts each into its
// cache with PutBackImage; Close drops them. The copy objects are reused from
// one operation to the next (a few are kept beyond kSpareImages).
//
// A file whose unmodified items equal their stored bytes may Defer an item
// instead: only its key is remembered, since the file holds its earlier
// state until the operation writes the item. Before such a write the file
// keeps the stored state with KeepDeferred; a restore reads the items still
// deferred (ForEachDeferred) back from the file.
//
// A file may also Note an item whose changes it records itself (a few small
// edits, put back in reverse on a restore) instead of copying it whole;
// should the item be handed out for other changes later, the file keeps a
// copy then (KeepNoted), filled with the item as it was at the Note.
template <class Item>
class TBeforeImages {
 public:
  using TFactory = std::function<std::unique_ptr<Item>()>;
  using TCopy = std::function<void(Item& target, const Item& source)>;
  static constexpr size_t kSpareImages = 64;

  TBeforeImages(TFactory factory, TCopy copy)
      : factory_(std::move(factory)), copy_(std::move(copy)) {}

  bool IsOpen() const { return open_; }
  void Open() {
    Close();
    open_ = true;
  }
  void Close() {
    open_ = false;
    count_ = 0;
    keys_.clear();
    // Most operations never use the slots: only a set in use is emptied,
    // and a large one is let go rather than wiped at every operation.
    if (many_) {
      many_ = false;
      slotCount_ = 0;
      holdsNoKey_ = false;
      if (slots_.size() > kKeptSlots) {
        slots_ = {};
      } else {
        std::fill(slots_.begin(), slots_.end(), kNoKey);
      }
    }
    deferred_.clear();
    noted_.clear();
    if (copies_.size() > kSpareImages) copies_.resize(kSpareImages);
  }
  // Keeps the item as it is unless a copy was kept for key (what tells the
  // file's items apart: the number, with the index slot for pages).
  void Keep(const Item& item, uint64_t key) {
    if (!open_ || !Remember(key)) return;
    if (count_ == copies_.size()) copies_.push_back(factory_());
    copy_(*copies_[count_], item);
    ++count_;
  }
  // Remembers key without a copy unless it was kept or deferred before.
  void Defer(uint64_t key) {
    if (open_ && Remember(key)) deferred_.push_back(key);
  }
  bool HasDeferred() const { return !deferred_.empty(); }
  bool IsDeferred(uint64_t key) const {
    return std::find(deferred_.begin(), deferred_.end(), key) != deferred_.end();
  }
  // Keeps a copy for a deferred key, filled by fill(copy) with the item's
  // earlier state; the key is no longer deferred. When fill raises, the key
  // stays deferred and nothing is kept.
  template <class Fill>
  void KeepDeferred(uint64_t key, Fill&& fill) {
    KeepListed(deferred_, key, fill);
  }
  template <class Fn>
  void ForEachDeferred(Fn&& fn) const {
    for (uint64_t key : deferred_) fn(key);
  }
  // Remembers key as noted unless it was kept, deferred or noted before;
  // answers whether it is noted now.
  bool Note(uint64_t key) {
    if (!open_ || !Remember(key)) return false;
    noted_.push_back(key);
    return true;
  }
  bool HasNoted() const { return !noted_.empty(); }
  template <class Fn>
  void ForEachNoted(Fn&& fn) const {
    for (uint64_t key : noted_) fn(key);
  }
  bool IsNoted(uint64_t key) const {
    return std::find(noted_.begin(), noted_.end(), key) != noted_.end();
  }
  // Keeps a copy for a noted key, filled by fill(copy) with the item's
  // state at the Note; the key is no longer noted. When fill raises, the
  // key stays noted and nothing is kept.
  template <class Fill>
  void KeepNoted(uint64_t key, Fill&& fill) {
    KeepListed(noted_, key, fill);
  }
  size_t Count() const { return count_; }
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (size_t i = 0; i < count_; ++i) fn(static_cast<const Item&>(*copies_[i]));
  }

 private:
  // Answers whether key is new, remembering it. A record change keeps a few
  // items: their keys are looked up in a short list that keeps its room from
  // one operation to the next; past kListedKeys they go to an open-addressed
  // set of slots (a value of many blocks changed in a transaction notes
  // each of them: no allocation per key).
  bool Remember(uint64_t key) {
    if (!many_) {
      if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return false;
      if (keys_.size() < kListedKeys) {
        keys_.push_back(key);
        return true;
      }
      if (slots_.size() < kFirstSlots) GrowSlots(kFirstSlots);
      many_ = true;
      for (const uint64_t listed : keys_) InsertSlot(listed);
    }
    return InsertSlot(key);
  }
  // Adds key to the slots; false when it was there. The slots stay at most
  // half full; kNoKey (an empty slot) is remembered apart.
  bool InsertSlot(uint64_t key) {
    if (key == kNoKey) return !std::exchange(holdsNoKey_, true);
    if ((slotCount_ + 1) * 2 > slots_.size()) GrowSlots(slots_.size() * 2);
    const size_t mask = slots_.size() - 1;
    for (size_t i = SlotOf(key, mask);; i = (i + 1) & mask) {
      if (slots_[i] == key) return false;
      if (slots_[i] == kNoKey) {
        slots_[i] = key;
        ++slotCount_;
        return true;
      }
    }
  }
  static size_t SlotOf(uint64_t key, size_t mask) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
  }
  // Moves the keys into size slots (a power of two); what raises leaves the
  // slots as they were.
  void GrowSlots(size_t size) {
    std::vector<uint64_t> larger(size, kNoKey);
    const size_t mask = size - 1;
    for (const uint64_t key : slots_) {
      if (key == kNoKey) continue;
      size_t i = SlotOf(key, mask);
      while (larger[i] != kNoKey) i = (i + 1) & mask;
      larger[i] = key;
    }
    slots_.swap(larger);
  }

  // Keeps a copy for key, listed as deferred or noted, filled by
  // fill(copy); the key leaves the list. When fill raises, the key stays
  // listed and nothing is kept.
  template <class Fill>
  void KeepListed(std::vector<uint64_t>& listed, uint64_t key, Fill& fill) {
    const auto at = std::find(listed.begin(), listed.end(), key);
    if (at == listed.end()) return;
    if (count_ == copies_.size()) copies_.push_back(factory_());
    fill(*copies_[count_]);
    ++count_;
    listed.erase(at);
  }

  static constexpr size_t kListedKeys = 32;
  static constexpr uint64_t kNoKey = UINT64_MAX;
  static constexpr size_t kFirstSlots = 256;
  // Slots kept from one operation to the next (32 KB); a larger set goes.
  static constexpr size_t kKeptSlots = 4096;

  TFactory factory_;
  TCopy copy_;
  bool open_ = false;
  size_t count_ = 0;
  std::vector<std::unique_ptr<Item>> copies_;
  std::vector<uint64_t> keys_;
  // Past kListedKeys (many_): the slots, kNoKey where empty, and every
  // slot empty otherwise.
  bool many_ = false;
  bool holdsNoKey_ = false;
  size_t slotCount_ = 0;
  std::vector<uint64_t> slots_;
  std::vector<uint64_t> deferred_;
  std::vector<uint64_t> noted_;
};

// Puts a kept copy back: the cached item of its number (added when it was
// evicted meanwhile, without writing anything to make room) takes the copy's
// contents through assign and is marked modified, so the next write-back
// writes it over whatever the operation wrote to the file.
template <class Item, class Assign>
Item* PutBackImage(TItemCache<Item>& cache, const Item& image, Assign&& assign) {
  Item* item = cache.Peek(image.GetNumber());
  if (item == nullptr) {
    const size_t capacity = cache.Capacity();
    if (cache.Count() >= capacity) cache.SetCapacity(cache.Count() + 1);
    item = cache.Add(image.GetNumber());
    cache.SetCapacity(capacity);
  }
  assign(*item, image);
  item->SetModified(true);
  return item;
}

// Drops the cached items numbered from `first` on (items an operation
// appended), pinned or not.
template <class Item>
void DropItemsFrom(TItemCache<Item>& cache, uint32_t first) {
  std::vector<uint32_t> numbers;
  cache.ForEach([&](const Item& item) {
    if (item.GetNumber() >= first) numbers.push_back(item.GetNumber());
  });
  for (uint32_t number : numbers) {
    Item* item = cache.Peek(number);
    item->ResetPins();
    cache.Evict(item);
  }
}

}  // namespace ordo
