#include "engine/storage/page_cache.h"

#include <algorithm>
#include <cstring>

#include "engine/files/engine_error.h"
#include "engine/files/scrambler.h"
#include "engine/storage/index_file.h"
#include "engine/storage/table_journal.h"

namespace ordo {

// ---------------------------------------------------------------------------
// Back ends
// ---------------------------------------------------------------------------

void TPageSlotBackEnd::WriteRun(std::span<TPage* const> run) {
  file_.WritePageRun(run, file_.IsTemporarySlot(Slot));
}

bool TPageSlotBackEnd::WriteDirtyForReuse() {
  // A transaction keeps its changes in memory until it commits.
  if (file_.table_ != nullptr && file_.table_->TransactionLocked()) return false;
  if (file_.WritesForReuseHeld()) return false;
  return file_.WriteDirtyPages(file_.IsTemporarySlot(Slot));
}

bool TPageSlotBackEnd::WriteForReuse(TPage* oldest) {
  // Asked by a full cache with nothing clean to evict: unless this writes,
  // the cache grows.
  file_.trimDue_ = true;
  if (file_.table_ != nullptr && file_.table_->TransactionLocked()) return false;
  if (file_.WritesForReuseHeld()) return false;
  if (oldest == nullptr || !oldest->IsModified()) return false;
  if (file_.NeedsStoredImageBefore(*oldest)) {
    // Writing this page would first read its stored image back as the open
    // change's before-image: the oldest modified page that needs no such
    // read goes instead, when there is one.
    const TItemCache<TPage>& cache = file_.caches_[Slot]->Cache;
    for (TPage* page = cache.MostRecent(); page != nullptr; page = cache.OlderThan(page)) {
      if (page->IsModified() && !page->IsPinned() && !file_.NeedsStoredImageBefore(*page))
        oldest = page;
    }
  }
  TPage* const run[] = {oldest};
  TPageFileBackEnd& writer = file_.IsTemporarySlot(Slot) ? file_.tempWriter_ : file_.mainWriter_;
  return WriteItemRuns<TPage>(std::span<TPage* const>(run), writer);
}

void TPageSlotBackEnd::RaiseCacheCorrupt() {
  file_.RaiseError(ORDO_INDEXCORRUPT);
}

void TPageFileBackEnd::WriteRun(std::span<TPage* const> run) {
  file_.WritePageRun(run, temporary_);
}

void TPageFileBackEnd::RaiseCacheCorrupt() {
  file_.RaiseError(ORDO_INDEXCORRUPT);
}

// ---------------------------------------------------------------------------
// Reading and writing pages
// ---------------------------------------------------------------------------

uint32_t TIndexFile::CacheLimit() const {
  const uint32_t bytes = table_ != nullptr ? table_->GetCacheSettings().IndexBufferSize
                                           : TCacheSettings().IndexBufferSize;
  return bytes / kIndexBufferBytesPerPage;
}

const TItemCache<TPage>& TIndexFile::GetPageCache(uint8_t slot) const {
  if (headerOnly_ || slot >= kIndexSlotCount) RaiseError(ORDO_INDEXCORRUPT);
  return caches_[slot]->Cache;
}

// Defined beside the page fetch, which asks at every call. Slots above the
// secondary ones are never temporary: the slot needs no range check here.
bool TIndexFile::IsTemporarySlot(uint8_t slot) const {
  return slot <= kMaxSecondaryIndexes && header_.Slots[slot].Temporary != 0;
}

uint32_t TIndexFile::GetNextPageNumber(uint8_t slot) const {
  return IsTemporarySlot(slot) ? tempNextPage_ : header_.NextPage.Get();
}

uint8_t TIndexFile::CursorSlot(TIndexCursorHooks* cursor) const {
  const uint8_t slot = cursor->GetCurrentIndexNumber();
  if (headerOnly_ || slot >= kIndexSlotCount) RaiseError(ORDO_INDEXCORRUPT);
  return slot;
}

void TIndexFile::SetPageIndexFields(TPage& page, uint8_t slot) const {
  const TIndexDescriptor& d = header_.Slots[slot];
  page.SetIndexFields({.IndexNumber = slot,
                       .KeySize = d.KeySize,
                       .Descending = d.Descending != 0,
                       .Unique = d.Unique != 0,
                       .NoKeyCounts = d.NoKeyCounts != 0,
                       .CompressionMode = d.KeyCompression});
}

// Reads page n of the slot's file into a plain 4096-byte image. A short read
// is tolerated only where pages added in memory may not have reached the file
// yet; what did not arrive reads as zero bytes.
void TIndexFile::ReadPageImage(uint8_t slot, uint32_t pageNumber, uint8_t* image) {
  const bool temporary = IsTemporarySlot(slot);
  TFileHandler* file = temporary ? tempFile_.get() : this;
  if (file == nullptr) RaiseError(ORDO_INDEXCORRUPT);
  bool tolerate = false;
  if (table_ != nullptr && table_->GetFilesChanged())
    tolerate = temporary || Exclusive || table_->TransactionLocked();
  const int64_t offset = int64_t(pageNumber) * kIndexPageSize;
  const int32_t got = file->ReadAt(offset, image, int32_t(kIndexPageSize), tolerate);
  const uint32_t arrived = uint32_t(std::max<int32_t>(got, 0));
  if (indexTable_ != nullptr && indexTable_->GetEncrypted())
    UnscrambleBuffer(image, arrived, kTableScrambleStart);
  std::memset(image + arrived, 0, kIndexPageSize - arrived);
}

// Packs a run of consecutive pages one after the other and writes them with
// one write at the first page's offset; only a run of more than 16 MB is
// written in pieces, so the write buffer stays bounded however many pages
// are dirty. The modified flags are left to the caller, who clears them once
// the write succeeded.
void TIndexFile::WritePageRun(std::span<TPage* const> run, bool temporary) {
  if (run.empty()) return;
  // A temporary index set into its slot directly gets its file when its
  // first pages are written.
  if (temporary && !tempFile_) CreateTemporaryFile();
  if (!temporary) NoteSizeBeforeWrite();
  TFileHandler* file = temporary ? tempFile_.get() : this;
  KeepStoredPagesBefore(run);
  const bool encrypted = indexTable_ != nullptr && indexTable_->GetEncrypted();
  // A commit's write-out batched by the table's journal: the pages are
  // packed straight into the batch instead of being copied there.
  TTableJournal* const batch = file->Journal == nullptr && file->WriteHook != nullptr
                                   ? dynamic_cast<TTableJournal*>(file->WriteHook)
                                   : nullptr;
  const size_t perWrite = kPagesPerWrite;
  for (size_t start = 0; start < run.size(); start += perWrite) {
    const size_t count = std::min(perWrite, run.size() - start);
    const size_t bytes = count * kIndexPageSize;
    const int64_t offset = int64_t(run[start]->GetNumber()) * kIndexPageSize;
    uint8_t* images =
        batch != nullptr && batch->InBatch() ? batch->ReserveWrite(*file, offset, int32_t(bytes))
                                             : nullptr;
    const bool taken = images != nullptr;
    if (!taken) {
      GrowIoBuffer(writeBuffer_, bytes);
      images = writeBuffer_.data();
    }
    try {
      for (size_t k = 0; k < count; ++k) {
        uint8_t* image = images + k * kIndexPageSize;
        run[start + k]->WritePage(image);
        if (encrypted) ScrambleBuffer(image, kIndexPageSize, kTableScrambleStart);
      }
    } catch (...) {
      if (taken) batch->UnreserveWrite();
      throw;
    }
    if (!taken) file->WriteAt(offset, images, int32_t(bytes));
    if (table_ != nullptr) table_->SetFilesChanged();
  }
}

// ---------------------------------------------------------------------------
// Page access
// ---------------------------------------------------------------------------

bool TIndexFile::GetIndexPage(TIndexCursorHooks* cursor, uint32_t pageNumber, TPage*& page,
                              bool headerOnly) {
  return FetchPage(cursor, pageNumber, page, headerOnly, false);
}

bool TIndexFile::GetPathPage(TIndexCursorHooks* cursor, uint32_t pageNumber, TPage*& page,
                             bool leafInsert) {
  return FetchPage(cursor, pageNumber, page, false, true, leafInsert);
}

void TIndexFile::SetPathKeyCount(TPage& page, uint32_t n, uint32_t value) {
  if (pagesBefore_.HasNoted()) {
    const uint64_t key = uint64_t(page.IndexNumber) << 32 | page.GetNumber();
    if (pagesBefore_.IsNoted(key)) countEdits_.push_back({key, n, page.GetEntryKeyCount(n)});
  }
  page.SetEntryKeyCount(n, value);
}

bool TIndexFile::FetchPage(TIndexCursorHooks* cursor, uint32_t pageNumber, TPage*& page,
                           bool headerOnly, bool path, bool leafInsert) {
  page = nullptr;
  const uint8_t slot = CursorSlot(cursor);
  if (pageNumber == 0) RaiseError(ORDO_INDEXCORRUPT);
  TItemCache<TPage>& cache = caches_[slot]->Cache;

  const uint32_t next = GetNextPageNumber(slot);
  if (pageNumber == next) {
    // Appending: the page starts cleared and is not read.
    if (next > kMaxNextPageNumber ||
        (uint64_t(pageNumber) + 1) * kIndexPageSize >= kIndexFileSizeLimit)
      RaiseError(ORDO_TABLEFULL);
    TPage* added = cache.Add(pageNumber);
    SetPageIndexFields(*added, slot);
    added->Pin();
    SetNextPageNumber(slot, pageNumber + 1);
    page = added;
    return true;
  }

  if (TPage* hit = cache.Find(pageNumber)) {
    KeepPageBefore(slot, *hit, path, leafInsert);
    hit->Pin();
    page = hit;
    return true;
  }

  // A miss: unless every read already holds the read lock, the cursor checks
  // for changes by other processes first and gives up the fetch on one.
  const bool strict = table_ != nullptr && table_->GetCacheSettings().StrictChangeDetection;
  if (!strict && cursor->ReadLockTable()) return false;
  if (TPage* hit = cache.Find(pageNumber)) {
    KeepPageBefore(slot, *hit, path, leafInsert);
    hit->Pin();
    page = hit;
    return true;
  }
  // Pages at or past the next page number do not exist yet.
  if (pageNumber >= GetNextPageNumber(slot)) RaiseError(ORDO_INDEXCORRUPT);

  readBuffer_.resize(std::max<size_t>(readBuffer_.size(), kIndexPageSize));
  ReadPageImage(slot, pageNumber, readBuffer_.data());
  // The page is read whole (or evicted): its entry bytes are not zeroed
  // first.
  TPage* loaded = cache.Add(pageNumber, true);
  SetPageIndexFields(*loaded, slot);
  try {
    loaded->ReadPage(readBuffer_.data(), headerOnly);
  } catch (...) {
    // A page that could not be read never stays in the cache.
    cache.Evict(loaded);
    throw;
  }
  if (!headerOnly) cache.Settle(loaded);
  KeepPageBefore(slot, *loaded, path, leafInsert);
  loaded->Pin();
  page = loaded;
  return true;
}

void TIndexFile::UnpinPage(TPage* page) {
  if (page == nullptr) return;
  page->Unpin();
  // The page may have changed its kind while it was held (a split made it
  // a root with children, a free page or a leaf): its cache places it anew.
  // Most pages let go keep their kind: nothing to look up then.
  if (headerOnly_ || page->IsPinned() || page->IndexNumber >= kIndexSlotCount ||
      page->Retainable() == page->IsRetained())
    return;
  TItemCache<TPage>& cache = caches_[page->IndexNumber]->Cache;
  if (cache.Peek(page->GetNumber()) == page) cache.Settle(page);
}

void TIndexFile::PassLeaf(TIndexCursorHooks* cursor, uint32_t passed, uint32_t next) {
  TItemCache<TPage>& cache = caches_[CursorSlot(cursor)]->Cache;
  if (cache.BudgetedCount() < cache.Capacity() || cache.Peek(next) != nullptr) return;
  TPage* page = cache.Peek(passed);
  if (page == nullptr || page->IsPinned() || page->IsModified() || page->IsRetained() ||
      !page->IsLeaf())
    return;
  cache.Evict(page);
}

bool TIndexFile::AllocatePage(TIndexCursorHooks* cursor, TPage*& page) {
  page = nullptr;
  const uint8_t slot = CursorSlot(cursor);
  const uint32_t number = GetFreeOrNextPage(slot);
  const bool appended = number == GetNextPageNumber(slot);
  if (!GetIndexPage(cursor, number, page, true)) return false;
  if (!appended) {
    // A page taken from the free chain must be free: on its chain in memory,
    // or stored with no keys. Anything else is a broken chain, and reusing
    // the page would overwrite live keys.
    uint16_t storedCount = 0;
    std::memcpy(&storedCount, page->HeaderImage + 1, 2);
    if (!page->Free && (storedCount != 0 || page->KeyCount != 0)) {
      // A page read here was read without its entries: it must not stay
      // cached as an empty page.
      UnpinPage(page);
      if (!page->IsPinned() && !page->IsModified()) caches_[slot]->Cache.Evict(page);
      page = nullptr;
      RaiseError(ORDO_INDEXCORRUPT);
    }
  }
  SetFreePageHead(slot, appended ? 0 : page->NextPage);
  SetPageIndexFields(*page, slot);
  page->Clear();
  // The stored image of an allocated page (free, or not written yet) no
  // longer matches it: it is written at the next write-back.
  page->SetModified(true);
  return true;
}

void TIndexFile::FreePage(TIndexCursorHooks* cursor, TPage* page) {
  if (page == nullptr) return;
  const uint8_t slot = CursorSlot(cursor);
  page->SetNextPage(GetFreePageHead(slot));
  page->Free = true;
  page->SetModified(true);
  SetFreePageHead(slot, page->GetNumber());
}

bool TIndexFile::GetRootPage(TIndexCursorHooks* cursor, TPage*& page, bool& restart) {
  page = nullptr;
  restart = false;
  const uint32_t root = GetRootPageNumber(CursorSlot(cursor));
  if (root == 0) return false;
  if (GetIndexPage(cursor, root, page, false)) return true;
  restart = true;
  return false;
}

bool TIndexFile::GetDataRootPage(TIndexCursorHooks* cursor, TPage*& page, bool& restart) {
  page = nullptr;
  restart = false;
  const uint32_t root = GetDataRootPageNumber(CursorSlot(cursor));
  if (root == 0) return false;
  restart = !GetIndexPage(cursor, root, page, false);
  return true;
}

std::unique_ptr<TPage> TIndexFile::NewPageObject() {
  if (headerOnly_) return std::make_unique<TPage>(this);
  return pool_->Pop();
}

void TIndexFile::DisposePageObject(std::unique_ptr<TPage>& page) {
  if (headerOnly_) {
    page.reset();
    return;
  }
  pool_->Push(page);
}

// ---------------------------------------------------------------------------
// Before-images of one record change
// ---------------------------------------------------------------------------

void TIndexFile::KeepPageBefore(uint8_t slot, const TPage& page, bool path, bool leafInsert) {
  if (!pagesBefore_.IsOpen()) return;
  // Pages appended by the change have no earlier state: a restore drops them.
  const uint32_t next = IsTemporarySlot(slot) ? tempNextPageBefore_ : headerBefore_.NextPage.Get();
  if (page.GetNumber() >= next) return;
  const uint64_t key = uint64_t(slot) << 32 | page.GetNumber();
  // An inner page of any walk down changes only in its noted counts, a leaf
  // of an insert walk only in its noted keys.
  const bool notes = path && (!page.IsLeaf() || leafInsert);
  if (pagesBefore_.HasNoted() && pagesBefore_.IsNoted(key)) {
    // A noted page handed out for other changes: copied now, as it was
    // before the walks' counts and keys.
    if (notes) return;
    KeepNotedPage(key, page);
    return;
  }
  if (page.IsModified()) {
    if (notes) {
      pagesBefore_.Note(key);
    } else {
      pagesBefore_.Keep(page, key);
    }
  } else {
    pagesBefore_.Defer(key);
  }
}

void TIndexFile::KeepNotedPage(uint64_t key, const TPage& page) {
  pagesBefore_.KeepNoted(key, [&](TPage& copy) {
    copy.Assign(page);
    PutNotedCountsBack(key, copy);
    TakeLeafInsertsOut(key, copy);
  });
}

void TIndexFile::PutNotedCountsBack(uint64_t key, TPage& page) const {
  for (auto edit = countEdits_.rbegin(); edit != countEdits_.rend(); ++edit) {
    if (edit->Key == key) page.SetEntryKeyCount(edit->Entry, edit->Count);
  }
}

bool TIndexFile::BeforeLeafInsert(TPage& leaf, const uint8_t* key, uint32_t pointer,
                                  bool mayOverflow) {
  if (!pagesBefore_.IsOpen() || !pagesBefore_.HasNoted()) return false;
  const uint64_t pageKey = uint64_t(leaf.IndexNumber) << 32 | leaf.GetNumber();
  if (!pagesBefore_.IsNoted(pageKey)) return false;
  if (mayOverflow) {
    // A split changes more than the one entry: the leaf is copied whole.
    KeepNotedPage(pageKey, leaf);
    return false;
  }
  // Nothing fails once the key is noted (the leaf has not changed yet).
  const size_t at = leafInsertKeys_.size();
  leafInsertKeys_.insert(leafInsertKeys_.end(), key, key + leaf.KeySize);
  try {
    leafInserts_.push_back({pageKey, pointer, uint32_t(at)});
  } catch (...) {
    leafInsertKeys_.resize(at);
    throw;
  }
  return true;
}

void TIndexFile::DropLeafInsert() {
  if (leafInserts_.empty()) return;
  leafInsertKeys_.resize(leafInserts_.back().KeyAt);
  leafInserts_.pop_back();
}

void TIndexFile::TakeLeafInsertsOut(uint64_t key, TPage& page) const {
  const uint32_t size = page.KeySize;
  for (auto insert = leafInserts_.rbegin(); insert != leafInserts_.rend(); ++insert) {
    if (insert->Key != key) continue;
    const uint8_t* bytes = leafInsertKeys_.data() + insert->KeyAt;
    // Equal entries (key and pointer) are alike: taking out any one of them
    // leaves the same leaf. An entry not found never went in.
    for (uint32_t n = page.KeyCount; n >= 1; --n) {
      if (page.GetEntryPointer(n) != insert->Pointer ||
          std::memcmp(page.GetEntryKey(n), bytes, size) != 0)
        continue;
      uint32_t position = n;
      page.RemoveEntry(position);
      page.UpdateCompression();
      break;
    }
  }
}

// Whether writing the page now makes KeepStoredPagesBefore read its stored
// image back first: the open change handed it out unmodified.
bool TIndexFile::NeedsStoredImageBefore(const TPage& page) const {
  if (!pagesBefore_.IsOpen() || !pagesBefore_.HasDeferred()) return false;
  return pagesBefore_.IsDeferred(uint64_t(page.IndexNumber) << 32 | page.GetNumber());
}

// The pages of a run about to be written that are still deferred: their
// stored images are the state before the change, kept before they are
// overwritten. A read that fails raises before anything is written.
void TIndexFile::KeepStoredPagesBefore(std::span<TPage* const> run) {
  if (!pagesBefore_.IsOpen() || !pagesBefore_.HasDeferred()) return;
  for (TPage* page : run) {
    const uint8_t slot = page->IndexNumber;
    const uint32_t number = page->GetNumber();
    const uint64_t key = uint64_t(slot) << 32 | number;
    if (!pagesBefore_.IsDeferred(key)) continue;
    pagesBefore_.KeepDeferred(key, [&](TPage& copy) {
      copy.Clear();
      copy.Renumber(number);
      ReadStoredPage(slot, number, copy);
    });
  }
}

// Loads page n of the slot as stored, entries included; the page is left
// unmodified.
void TIndexFile::ReadStoredPage(uint8_t slot, uint32_t pageNumber, TPage& page) {
  if (slot >= kIndexSlotCount) RaiseError(ORDO_INDEXCORRUPT);
  GrowIoBuffer(storedBuffer_, kIndexPageSize);
  ReadPageImage(slot, pageNumber, storedBuffer_.data());
  SetPageIndexFields(page, slot);
  page.Free = false;
  page.ReadPage(storedBuffer_.data(), false);
}

void TIndexFile::OpenBeforeImages() {
  if (headerOnly_) return;
  OpenOperation();
  headerBefore_ = header_;
  tempNextPageBefore_ = tempNextPage_;
  pagesBefore_.Open();
  countEdits_.clear();
  leafInserts_.clear();
  leafInsertKeys_.clear();
}

void TIndexFile::RestoreBeforeImages() {
  if (headerOnly_ || !pagesBefore_.IsOpen()) return;
  pagesBefore_.ForEach([&](const TPage& image) {
    if (image.IndexNumber >= kIndexSlotCount) RaiseError(ORDO_INDEXCORRUPT);
    PutBackImage(caches_[image.IndexNumber]->Cache, image,
                 [](TPage& page, const TPage& kept) { page.Assign(kept); });
  });
  // A deferred page was not written by the change: the file still holds it
  // as it was, and a cached copy the change modified is read back from there.
  pagesBefore_.ForEachDeferred([&](uint64_t key) {
    const uint8_t slot = uint8_t(key >> 32);
    if (slot >= kIndexSlotCount) RaiseError(ORDO_INDEXCORRUPT);
    TPage* page = caches_[slot]->Cache.Peek(uint32_t(key));
    if (page != nullptr && page->IsModified()) ReadStoredPage(slot, uint32_t(key), *page);
  });
  // A noted page changed only in the counts noted: they go back. One no
  // longer cached (written and evicted) is read back from the file, which
  // holds it as the change left it.
  pagesBefore_.ForEachNoted([&](uint64_t key) {
    const uint8_t slot = uint8_t(key >> 32);
    if (slot >= kIndexSlotCount) RaiseError(ORDO_INDEXCORRUPT);
    TItemCache<TPage>& cache = caches_[slot]->Cache;
    TPage* page = cache.Peek(uint32_t(key));
    if (page == nullptr) {
      const size_t capacity = cache.Capacity();
      if (cache.Count() >= capacity) cache.SetCapacity(cache.Count() + 1);
      page = cache.Add(uint32_t(key));
      cache.SetCapacity(capacity);
      try {
        ReadStoredPage(slot, uint32_t(key), *page);
      } catch (...) {
        cache.Evict(page);
        throw;
      }
    }
    PutNotedCountsBack(key, *page);
    TakeLeafInsertsOut(key, *page);
    page->SetModified(true);
  });
  for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
    const uint32_t next =
        IsTemporarySlot(slot) ? tempNextPageBefore_ : headerBefore_.NextPage.Get();
    DropItemsFrom(caches_[slot]->Cache, next);
  }
  const uint32_t count = std::max<uint32_t>(header_.ChangeCount, headerBefore_.ChangeCount);
  header_ = headerBefore_;
  header_.ChangeCount = count;
  tempNextPage_ = tempNextPageBefore_;
  MarkHeaderChanged();
  CutOperationWrites(int64_t(header_.NextPage.Get()) * kIndexPageSize);
}

void TIndexFile::TrimGrownCaches() {
  if (headerOnly_) return;
  const uint32_t limit = CacheLimit();
  // Most record changes grow no cache.
  if (!trimDue_ && limit == trimmedLimit_) return;
  for (auto& slot : caches_) {
    const uint32_t keep = std::max(limit, slot->KeptFloor);
    if (slot->Cache.Capacity() > keep) slot->Cache.Trim(keep);
  }
  trimDue_ = false;
  trimmedLimit_ = limit;
}

void TIndexFile::CloseBeforeImages() {
  if (headerOnly_) return;
  pagesBefore_.Close();
  countEdits_.clear();
  leafInserts_.clear();
  leafInsertKeys_.clear();
  CloseOperation();
}

// ---------------------------------------------------------------------------
// Cache maintenance
// ---------------------------------------------------------------------------

bool TIndexFile::WriteDirtyPages(bool temporaryOnly) {
  if (headerOnly_ || header_.IndexCount > kMaxSecondaryIndexes) return false;
  writeList_.clear();
  for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
    // Most slots hold no modified page (a post changes one or two indexes).
    TItemCache<TPage>& cache = caches_[slot]->Cache;
    if (cache.ModifiedCount() == 0) continue;
    const bool take =
        slot <= kMaxSecondaryIndexes ? IsTemporarySlot(slot) == temporaryOnly : !temporaryOnly;
    if (take) cache.CollectDirty(writeList_);
  }
  if (writeList_.empty()) return false;
  std::stable_sort(writeList_.begin(), writeList_.end(),
                   [](const TPage* a, const TPage* b) { return a->GetNumber() < b->GetNumber(); });
  TPageFileBackEnd& writer = temporaryOnly ? tempWriter_ : mainWriter_;
  return WriteItemRuns<TPage>(std::span<TPage* const>(writeList_), writer);
}

void TIndexFile::DiscardPages(bool temporaryOnly) {
  if (headerOnly_) return;
  for (uint8_t slot = 0; slot < kIndexSlotCount; ++slot) {
    const bool take =
        slot <= kMaxSecondaryIndexes ? IsTemporarySlot(slot) == temporaryOnly : !temporaryOnly;
    if (!take) continue;
    caches_[slot]->Cache.Discard();
    caches_[slot]->KeptFloor = 0;
    trimDue_ = true;
  }
}

void TIndexFile::TrimPageCache() {
  if (headerOnly_) return;
  // The transaction the floors were kept for is over.
  for (auto& slot : caches_) slot->KeptFloor = 0;
  trimDue_ = true;
  if (header_.IndexCount > kMaxSecondaryIndexes) return;
  const uint32_t limit = CacheLimit();
  for (auto& slot : caches_) slot->Cache.Trim(limit);
}

void TIndexFile::KeepWrittenPages() {
  if (headerOnly_) return;
  const uint32_t limit = CacheLimit();
  for (auto& slot : caches_) {
    TItemCache<TPage>& cache = slot->Cache;
    const size_t held = cache.BudgetedCount();
    if (held == 0) continue;
    // An index that held more than its budget grew with the transaction's
    // changes: it keeps up to kKeptPagesPerIndex pages while the
    // transaction goes on, read or written, so that its next intervals
    // find them again (the transaction lock keeps other writers out).
    // Trims of the record changes leave it that many (TrimGrownCaches).
    const uint32_t floor = held > limit
                               ? kKeptPagesPerIndex
                               : static_cast<uint32_t>(std::min<size_t>(held, kKeptPagesPerIndex));
    slot->KeptFloor = std::max(slot->KeptFloor, floor);
    if (cache.Capacity() < slot->KeptFloor) cache.SetCapacity(slot->KeptFloor);
  }
}

// The descriptor of slot `from` moved to slot `to` and the ones between moved
// down by one: their caches move with them and their pages take the new
// index numbers.
void TIndexFile::MoveSlotCaches(uint8_t from, uint8_t to) {
  if (from >= to || to >= kIndexSlotCount) return;
  std::rotate(caches_.begin() + from, caches_.begin() + from + 1, caches_.begin() + to + 1);
  for (uint8_t slot = from; slot <= to; ++slot) {
    caches_[slot]->BackEnd.Slot = slot;
    caches_[slot]->Cache.ForEachItem([slot](TPage& page) { page.IndexNumber = slot; });
  }
}

}  // namespace ordo
