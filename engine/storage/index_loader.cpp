#include "engine/storage/index_loader.h"

#include <cstring>

#include "engine/files/engine_error.h"

namespace ordo {

TIndexLoader::TIndexLoader(TPageOwner& owner, TKeyCursorHooks* cursor)
    : owner_(owner), cursor_(cursor), slot_(cursor->GetCurrentIndexNumber()) {}

TIndexLoader::~TIndexLoader() {
  for (TLevel& level : levels_) Release(level.Current);
  if (!finished_) FreeTakenPages();
}

void TIndexLoader::Release(TPage*& page) noexcept {
  if (page == nullptr) return;
  owner_.UnpinPage(page);
  page = nullptr;
}

void TIndexLoader::FreeTakenPages() noexcept {
  // Every page taken goes back onto the index's free chain: none of them is
  // part of the index, whose root was never set.
  for (const uint32_t number : taken_) {
    try {
      TPage* page = nullptr;
      if (!owner_.GetIndexPage(cursor_, number, page, true) || page == nullptr) continue;
      owner_.FreePage(cursor_, page);
      owner_.UnpinPage(page);
    } catch (...) {
      // A page that cannot be had stays off the chain; the others still go.
    }
  }
  taken_.clear();
}

TPage* TIndexLoader::NewPage(uint32_t level) {
  taken_.reserve(taken_.size() + 1);
  TPage* page = nullptr;
  if (!owner_.AllocatePage(cursor_, page) || page == nullptr)
    owner_.RaisePageError(ORDO_INDEXCORRUPT, slot_);
  taken_.push_back(page->GetNumber());
  page->SetPageType(level == 0 ? ptLeaf : ptInner);
  return page;
}

bool TIndexLoader::Append(TPage& page, const uint8_t* key, uint32_t pointer, uint32_t keysBelow) {
  if (!page.IsCompressed()) return page.AppendEntry(key, pointer, keysBelow);
  uint32_t position = page.KeyCount;
  page.InsertEntry(key, position);
  page.SetEntryPointer(position, pointer);
  page.SetEntryKeyCount(position, keysBelow);
  if (!page.IsCompressed()) return true;
  page.UpdateCompressionAfterInsert(position);
  if (!page.IsFull()) return true;
  // The entry does not fit the packed page: taken out again.
  if (page.KeyCount == 1) page.RaiseError(ORDO_INDEXCORRUPT);
  const uint32_t removedAt = position;
  const uint32_t length = page.StoredLength(removedAt);
  page.RemoveEntry(position);
  page.UpdateCompressionAfterRemove(removedAt, length);
  return false;
}

void TIndexLoader::AddEntry(uint32_t level, const uint8_t* key, uint32_t pointer,
                            uint32_t keysBelow) {
  if (level >= TKeyPath::kMaxLevels) owner_.RaisePageError(ORDO_TABLEFULL, slot_);
  if (levels_.size() <= level) levels_.resize(level + 1);
  if (levels_[level].Current == nullptr) levels_[level].Current = NewPage(level);
  if (Append(*levels_[level].Current, key, pointer, keysBelow)) return;

  // The page is full: the next one of the level starts, linked after it,
  // and the full page goes up.
  TPage* next = NewPage(level);
  TPage* full = levels_[level].Current;
  full->SetNextPage(next->GetNumber());
  next->SetPriorPage(full->GetNumber());
  levels_[level].Current = next;
  levels_[level].Prior = full->GetNumber();
  Emit(level, full);
  if (!Append(*levels_[level].Current, key, pointer, keysBelow))
    levels_[level].Current->RaiseError(ORDO_INDEXCORRUPT);
}

void TIndexLoader::Emit(uint32_t level, TPage* page) {
  uint8_t key[kIndexPageSize];
  std::memcpy(key, page->GetEntryKey(1), page->KeySize);
  const uint32_t total = page->GetTotalKeys();
  const uint32_t number = page->GetNumber();
  // Only the current page of each level stays pinned; the caller no longer
  // holds this one.
  Release(page);
  AddEntry(level + 1, key, number, total);
}

void TIndexLoader::Add(const uint8_t* key, uint32_t recordNo) {
  if (finished_) owner_.RaisePageError(ORDO_INDEXCORRUPT, slot_);
  if (keys_ > 0) {
    const uint32_t keySize = uint32_t(lastKey_.size());
    if (cursor_->CompareKeys(lastKey_.data(), key, keySize) >= 0)
      owner_.RaisePageError(ORDO_INDEXCORRUPT, slot_);
  }
  // The leaf filling now takes the entry at its end when it can; a new
  // page, a full one or a compressed leaf goes the general way.
  TPage* leaf = levels_.empty() ? nullptr : levels_[0].Current;
  if (leaf == nullptr || leaf->IsCompressed() || !leaf->AppendEntry(key, recordNo, 1))
    AddEntry(0, key, recordNo, 1);
  if (keys_ == 0) lastKey_.resize(levels_[0].Current->KeySize);
  std::memcpy(lastKey_.data(), key, lastKey_.size());
  ++keys_;
}

uint32_t TIndexLoader::Finish() {
  if (finished_) owner_.RaisePageError(ORDO_INDEXCORRUPT, slot_);
  uint32_t root = 0;
  for (uint32_t level = 0; level < levels_.size(); ++level) {
    TPage& last = *levels_[level].Current;
    if (levels_[level].Prior == 0) {
      // The only page of the level, which is the top one.
      last.SetPageType(level == 0 ? ptRootLeaf : ptRoot);
      last.UpdateCompression();
      root = last.GetNumber();
      break;
    }
    // The last page takes entries from the one before it when it holds
    // fewer than half (a compressed leaf needs only one); the parent's
    // entry of that page, the last it holds, takes the page's new count.
    if (!last.IsCompressed() && last.KeyCount < last.GetCapacity() / 2) {
      TPage* prior = nullptr;
      if (!owner_.GetIndexPage(cursor_, levels_[level].Prior, prior, false) || prior == nullptr)
        owner_.RaisePageError(ORDO_INDEXCORRUPT, slot_);
      try {
        last.BorrowFromPrior(*prior);
        TPage& parent = *levels_[level + 1].Current;
        parent.SetEntryKeyCount(parent.KeyCount, prior->GetTotalKeys());
      } catch (...) {
        owner_.UnpinPage(prior);
        throw;
      }
      owner_.UnpinPage(prior);
    }
    levels_[level].Current = nullptr;
    Emit(level, &last);
  }
  owner_.SetRootPage(slot_, root);
  finished_ = true;
  for (TLevel& level : levels_) Release(level.Current);
  return root;
}

}  // namespace ordo
