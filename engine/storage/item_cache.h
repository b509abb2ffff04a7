#pragma once
// The cache mechanism shared by the table files: records of the data file,
// blocks of the blob file and index pages of the index file.
//
// Pieces:
//   TCacheItem        base of every cached object: number, modified flag,
//                     16-bit pin count and the links of the recency chain.
//   TItemPool<Item>   spare objects of one file (at most MaxSpare kept).
//   TItemCache<Item>  one cache: a list of items sorted by ascending number
//                     whose "capacity" is the cache budget, a most-recently-
//                     used chain through the same items, an MRU probe of the
//                     ProbeCount most recent items before the binary search,
//                     the read-ahead region and write-back in runs.
//   TCacheBackEnd     what the owning file provides: writing one run of
//                     consecutive items, writing dirty items when nothing can
//                     be reused, and its own "buffers corrupt" error.
//   WriteItemRuns     writes an ascending list of dirty items in runs of
//                     consecutive numbers; usable across several caches (the
//                     index file keeps one cache per index and writes the
//                     dirty pages of all of them in one sorted pass).
//
// Contract (every file relies on it):
// - Every cached item is in the sorted list and in the recency chain; the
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
//   item that is neither pinned nor modified (after one TCacheBackEnd::
//   WriteDirtyForReuse when there is none), else the capacity grows by
//   GrowStep and a pool object is taken. The new item is the most recent.
// - Trim(limit) evicts clean unpinned items down to the limit and sets the
//   capacity back to the limit (the budget is kept, the allocation shrinks).
//
// Item requirements: derives from TCacheItem; may override Renumber (called
// whenever an object takes a number) and Recycle (called when a pooled or
// reused object is handed out again: clear contents, reset pins).
// One thread at a time (the owning file's callers serialise).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/files/engine_error.h"

namespace ordo {

template <class Item>
class TItemCache;

// Base of a cached record, block or page.
class TCacheItem {
 public:
  TCacheItem() = default;
  TCacheItem(const TCacheItem&) = delete;
  TCacheItem& operator=(const TCacheItem&) = delete;
  virtual ~TCacheItem() = default;

  uint32_t GetNumber() const { return Number; }
  bool IsModified() const { return Modified; }
  void SetModified(bool value) { Modified = value; }
  uint16_t GetPinCount() const { return PinCount; }
  bool IsPinned() const { return PinCount > 0; }
  void Pin() {
    if (PinCount == UINT16_MAX) RaiseEngineError(ORDO_INTERNALLIMIT);
    ++PinCount;
  }
  void Unpin() {
    if (PinCount > 0) --PinCount;
  }
  void ResetPins() { PinCount = 0; }

  // Gives the object a number; derived items also update stored copies of it.
  virtual void Renumber(uint32_t number) { Number = number; }
  // Makes a pooled or reused object ready to be handed out again.
  virtual void Recycle() {
    Modified = false;
    PinCount = 0;
  }

 protected:
  uint32_t Number = 0;
  bool Modified = false;
  uint16_t PinCount = 0;

 private:
  template <class>
  friend class TItemCache;
  TCacheItem* Older = nullptr;  // toward the least recently used end
  TCacheItem* Newer = nullptr;  // toward the most recently used end
};

// Pool of spare item objects of one file. Objects it hands out are recycled
// (or new from the factory); at most MaxSpare spares are kept, more are freed.
template <class Item>
class TItemPool {
 public:
  using TFactory = std::function<std::unique_ptr<Item>()>;

  TItemPool(size_t maxSpare, TFactory factory) : MaxSpare(maxSpare), Factory(std::move(factory)) {}

  std::unique_ptr<Item> Pop() {
    if (Spares.empty()) return Factory();
    std::unique_ptr<Item> item = std::move(Spares.back());
    Spares.pop_back();
    item->Recycle();
    return item;
  }

  // Keeps the object unless the pool is full (then frees it); empties the reference.
  void Push(std::unique_ptr<Item>& item) {
    if (!item) return;
    if (Spares.size() < MaxSpare) {
      Spares.push_back(std::move(item));
    }
    item.reset();
  }

  size_t SpareCount() const { return Spares.size(); }
  void Clear() { Spares.clear(); }

 private:
  size_t MaxSpare;
  TFactory Factory;
  std::vector<std::unique_ptr<Item>> Spares;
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
  // The file's own "buffers corrupt" engine error.
  [[noreturn]] virtual void RaiseCacheCorrupt() = 0;
};

// Transfer buffers of the table files grow in 4 KiB steps and never shrink;
// one write of a run carries at most kMaxWriteBytes.
inline constexpr size_t kIoBufferStep = 4096;
inline constexpr size_t kMaxWriteBytes = size_t(16) << 20;

inline void GrowIoBuffer(std::vector<uint8_t>& buffer, size_t size) {
  if (buffer.size() < size) {
    buffer.resize((size + kIoBufferStep - 1) / kIoBufferStep * kIoBufferStep, 0);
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

template <class Item>
class TItemCache {
 public:
  struct TConfig {
    uint32_t ProbeCount = 4;  // most recent items looked at before the binary search
    uint32_t GrowStep = 64;   // capacity growth when nothing can be reused
  };

  TItemCache(TItemPool<Item>& pool, TCacheBackEnd<Item>& backEnd, TConfig config)
      : Pool(pool), BackEnd(backEnd), Config(config) {}
  TItemCache(const TItemCache&) = delete;
  TItemCache& operator=(const TItemCache&) = delete;
  ~TItemCache() { Discard(); }

  size_t Count() const { return Sorted.size(); }
  size_t Capacity() const { return CapacityValue; }
  void SetCapacity(size_t capacity) { CapacityValue = capacity; }

  // The cached item numbered n, or nullptr. A hit becomes the most recent.
  Item* Find(uint32_t number) {
    TCacheItem* probe = Head;
    for (uint32_t i = 0; probe != nullptr && i < Config.ProbeCount; ++i, probe = probe->Older) {
      if (probe->Number == number) {
        MoveToHead(probe);
        return static_cast<Item*>(probe);
      }
    }
    Item* item = Peek(number);
    if (item != nullptr) MoveToHead(item);
    return item;
  }

  // The cached item numbered n without touching the recency chain.
  Item* Peek(uint32_t number) const {
    const size_t at = LowerBound(number);
    return at < Sorted.size() && Sorted[at].Number == number ? Sorted[at].Ptr : nullptr;
  }

  // Items in ascending number (read-only view for owners and tests).
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (const TEntry& entry : Sorted) fn(static_cast<const Item&>(*entry.Ptr));
  }

  // The most and least recently used items (nullptr when empty).
  Item* MostRecent() const { return static_cast<Item*>(Head); }
  Item* LeastRecent() const { return static_cast<Item*>(Tail); }
  Item* OlderThan(const Item* item) const { return static_cast<Item*>(item->Older); }

  // Makes the object for a number not cached yet (see the contract above),
  // puts it at its place in the sorted list and at the most recent end.
  Item* Add(uint32_t number) {
    if (Peek(number) != nullptr) BackEnd.RaiseCacheCorrupt();
    std::unique_ptr<Item> item;
    if (Sorted.size() >= CapacityValue) {
      Item* victim = FindVictim();
      if (victim == nullptr && BackEnd.WriteDirtyForReuse()) victim = FindVictim();
      if (victim != nullptr) {
        item = Detach(victim);
        item->Recycle();
      } else {
        CapacityValue += Config.GrowStep;
      }
    }
    if (!item) item = Pool.Pop();
    item->Renumber(number);
    // Room for the new entry is made before the item is released, so the
    // insert below cannot throw; the room grows geometrically, as a plain
    // reserve(size + 1) would copy the whole list on every add.
    if (Sorted.size() == Sorted.capacity())
      Sorted.reserve(std::max<size_t>(16, Sorted.capacity() * 2));
    const size_t place = LowerBound(number);  // the list may have lost an entry
    Item* raw = item.release();
    Sorted.insert(Sorted.begin() + static_cast<std::ptrdiff_t>(place), TEntry{number, raw});
    LinkHead(raw);
    return raw;
  }

  // Removes one item from the cache and gives it back to the pool.
  void Evict(Item* item) {
    std::unique_ptr<Item> owned = Detach(item);
    Pool.Push(owned);
  }

  // Every cached item back to the pool, modified or not.
  void Discard() {
    for (TEntry& entry : Sorted) {
      entry.Ptr->Older = entry.Ptr->Newer = nullptr;
      std::unique_ptr<Item> owned(entry.Ptr);
      entry.Ptr = nullptr;
      Pool.Push(owned);
    }
    Sorted.clear();
    Head = Tail = nullptr;
  }

  // Appends the items that write-back may write now (modified, not pinned,
  // outside the read-ahead region) in ascending number.
  void CollectDirty(std::vector<Item*>& out) const {
    for (const TEntry& entry : Sorted) {
      Item* item = entry.Ptr;
      if (item->IsModified() && !item->IsPinned() && !InRegion(entry.Number)) {
        out.push_back(item);
      }
    }
  }

  // Writes the dirty items of this cache in runs; answers whether anything was written.
  bool WriteDirty() {
    WriteList.clear();
    CollectDirty(WriteList);
    return WriteItemRuns<Item>(std::span<Item* const>(WriteList), BackEnd);
  }

  // Evicts least recently used clean unpinned items while more than limit are
  // cached (writing dirty ones once through the back end when nothing clean is
  // left), then sets the capacity to the limit and shrinks the allocation.
  void Trim(size_t limit) {
    bool wrote = false;
    while (Sorted.size() > limit) {
      Item* victim = FindVictim();
      if (victim == nullptr && !wrote) {
        wrote = true;
        if (BackEnd.WriteDirtyForReuse()) victim = FindVictim();
      }
      if (victim == nullptr) break;
      Evict(victim);
    }
    CapacityValue = limit;
    Sorted.shrink_to_fit();
    WriteList.clear();
    WriteList.shrink_to_fit();
  }

  // The read-ahead region: numbers first .. first + count - 1 of a read in progress.
  void SetRegion(uint32_t first, uint32_t count) {
    RegionFirst = first;
    RegionCount = count;
  }
  void ClearRegion() { RegionFirst = RegionCount = 0; }
  bool InRegion(uint32_t number) const {
    return RegionCount != 0 && number >= RegionFirst &&
           static_cast<uint64_t>(number) < static_cast<uint64_t>(RegionFirst) + RegionCount;
  }

  // Sets the region for its lifetime and clears it on every path out.
  class RegionGuard {
   public:
    RegionGuard(TItemCache& cache, uint32_t first, uint32_t count) : Cache(cache) {
      Cache.SetRegion(first, count);
    }
    ~RegionGuard() { Cache.ClearRegion(); }
    RegionGuard(const RegionGuard&) = delete;
    RegionGuard& operator=(const RegionGuard&) = delete;

   private:
    TItemCache& Cache;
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
        item = Add(number);
        load(*item, index);
      } else if (!item->IsPinned() && !item->IsModified()) {
        load(*item, index);
      }
    }
    Item* result = Peek(target);
    if (result != nullptr) MoveToHead(result);
    return result;
  }

 private:
  // One entry of the sorted list: the number beside the (owned) item, so the
  // binary search never touches the items themselves.
  struct TEntry {
    uint32_t Number;
    Item* Ptr;
  };

  size_t LowerBound(uint32_t number) const {
    size_t low = 0, high = Sorted.size();
    // Appends and forward reads land at the end: try it first.
    if (high > 0 && Sorted[high - 1].Number < number) return high;
    while (low < high) {
      const size_t mid = (low + high) / 2;
      if (Sorted[mid].Number < number)
        low = mid + 1;
      else
        high = mid;
    }
    return low;
  }

  Item* FindVictim() const {
    for (TCacheItem* item = Tail; item != nullptr; item = item->Newer) {
      if (!item->IsPinned() && !item->IsModified()) return static_cast<Item*>(item);
    }
    return nullptr;
  }

  // Takes an item out of the sorted list and the recency chain.
  std::unique_ptr<Item> Detach(Item* item) {
    const size_t at = LowerBound(item->GetNumber());
    if (at >= Sorted.size() || Sorted[at].Ptr != item) BackEnd.RaiseCacheCorrupt();
    std::unique_ptr<Item> owned(Sorted[at].Ptr);
    Sorted.erase(Sorted.begin() + static_cast<std::ptrdiff_t>(at));
    Unlink(owned.get());
    return owned;
  }

  void Unlink(TCacheItem* item) {
    if (item->Older != nullptr)
      item->Older->Newer = item->Newer;
    else if (Tail == item)
      Tail = item->Newer;
    if (item->Newer != nullptr)
      item->Newer->Older = item->Older;
    else if (Head == item)
      Head = item->Older;
    item->Older = item->Newer = nullptr;
  }

  void LinkHead(TCacheItem* item) {
    item->Newer = nullptr;
    item->Older = Head;
    if (Head != nullptr) Head->Newer = item;
    Head = item;
    if (Tail == nullptr) Tail = item;
  }

  void MoveToHead(TCacheItem* item) {
    if (Head == item) return;
    Unlink(item);
    LinkHead(item);
  }

  TItemPool<Item>& Pool;
  TCacheBackEnd<Item>& BackEnd;
  TConfig Config;
  std::vector<TEntry> Sorted;
  size_t CapacityValue = 0;
  TCacheItem* Head = nullptr;  // most recently used
  TCacheItem* Tail = nullptr;  // least recently used
  std::vector<Item*> WriteList;
  uint32_t RegionFirst = 0;
  uint32_t RegionCount = 0;
};

}  // namespace ordo
